#pragma once
// Sync state as plain maps, for tests: built by hand, compared whole, and
// shown readably when a comparison fails. The vault and the engines know
// only the compact form (Vault/SyncFolder.h); this is converted to and from
// it at the edge of a test.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "Vault/ArchiveLayout.h"
#include "Vault/MailAccount.h"
#include "Vault/SyncFolder.h"
#include "Vault/SyncStateCodec.h"

namespace bx::test {

struct PlainFolder {
    std::string mailbox;
    std::string directory;
    std::uint32_t uidValidity = 0;
    std::uint32_t highestUID = 0;
    std::map<std::string, std::string> files;  // decimal UID -> vault-relative .eml path
    std::optional<Date> lastRun;
    std::optional<std::map<std::string, std::int64_t>> sizes;  // decimal UID -> recorded size

    PlainFolder() = default;
    PlainFolder(std::string mailbox, std::string directory, std::uint32_t uidValidity)
        : mailbox(std::move(mailbox)), directory(std::move(directory)), uidValidity(uidValidity) {}

    static PlainFolder from(const SyncFolder& f) {
        PlainFolder p(f.mailbox, f.directory, f.uidValidity);
        p.highestUID = f.highestUID;
        p.lastRun = f.lastRun;
        f.entries.forEachPath([&](std::string_view key, std::string_view path) { p.files.emplace(key, path); });
        if (f.hasSizes) {
            p.sizes.emplace();
            f.entries.forEachSize([&](std::string_view key, std::int64_t size) { p.sizes->emplace(key, size); });
        }
        return p;
    }

    SyncFolder compact() const {
        SyncFolder f(mailbox, directory, uidValidity);
        f.highestUID = highestUID;
        f.lastRun = lastRun;
        f.hasSizes = sizes.has_value();
        for (const auto& [key, path] : files) f.entries.appendUnordered(key, std::string_view(path), std::nullopt);
        if (sizes)
            for (const auto& [key, size] : *sizes) f.entries.appendUnordered(key, std::nullopt, size);
        f.entries.finish();
        return f;
    }

    friend bool operator==(const PlainFolder&, const PlainFolder&) = default;
};

struct PlainSync {
    std::map<std::string, PlainFolder> folders;

    static PlainSync from(const SyncFolders& compact) {
        PlainSync s;
        for (const auto& [name, folder] : compact) s.folders.emplace(name, PlainFolder::from(folder));
        return s;
    }
    SyncFolders compact() const {
        SyncFolders out;
        for (const auto& [name, folder] : folders) out.emplace(name, folder.compact());
        return out;
    }
    // So that a hand-built state can be saved as the vault saves one.
    operator SyncFolders() const { return compact(); }

    std::string toJSON() const {
        std::string out;
        writeSyncFile(compact(), [&](std::string_view piece) { out += piece; });
        return out;
    }
    // Throws JSONDecodeError.
    static PlainSync fromJSON(std::string_view text) { return from(decodeSyncFile(text)); }

    friend bool operator==(const PlainSync&, const PlainSync&) = default;
};

inline PlainSync loadPlain(const ArchiveLayout& layout, const UUID& accountID) {
    return PlainSync::from(layout.loadSync(accountID).folders);
}
inline PlainSync loadPlain(const ArchiveLayout& layout, const MailAccount& account) {
    return loadPlain(layout, account.id);
}

}  // namespace bx::test
