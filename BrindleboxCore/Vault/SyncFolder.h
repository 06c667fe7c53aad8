#pragma once
// What the vault remembers about one mail folder between backups, in the one
// form in which it is read, written and worked on: the two per-UID maps of
// the stored record ("files" and "sizes") are held as one sorted array of
// 12-byte entries with the paths in a single front-coded text block
// (each path stored as the length it shares with the path before it and the
// rest). A folder's paths share their directory, year and day, so a folder
// of 100,000 messages costs about 4 MB instead of two maps of strings, which
// matters because a backup keeps the whole account's state for the run.
#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Util/Date.h"

namespace bx {

// The decimal text of `uid`, in `buf`.
std::string_view uidKey(std::uint32_t uid, char (&buf)[16]);

// UID -> vault-relative path and UID -> recorded size, as the "files" and
// "sizes" members of a folder state: an entry may have either or both. Keys
// that are not a UID's plain decimal text (a hand-edited file) are kept aside
// as text, so that a rewrite keeps them.
class SyncEntries {
public:
    // Sets or replaces; appends cheaply when `uid` is above every UID held.
    void setPath(std::uint32_t uid, std::string_view path);
    void setSize(std::uint32_t uid, std::int64_t size);
    void setPath(std::string_view key, std::string_view path);
    void setSize(std::string_view key, std::int64_t size);

    // The path is put together from the block: a copy, not a view.
    std::optional<std::string> path(std::uint32_t uid) const;
    std::optional<std::int64_t> size(std::uint32_t uid) const;
    bool hasPath(std::uint32_t uid) const { return path(uid).has_value(); }

    // Forgets every path or every size (a member given twice: the last counts).
    void clearPaths();
    void clearSizes();
    void clear();
    // Drops the paths that would leave the vault; their sizes stay.
    void dropUnsafePaths();

    // f(key, value) for each path or size, UIDs in ascending order, then the
    // other keys in text order.
    template <class F>
    void forEachPath(F&& f) const;
    template <class F>
    void forEachSize(F&& f) const;
    // f(key, path, size) for each entry with a path, in the same order; the
    // size is nullopt where none is recorded.
    template <class F>
    void forEachFile(F&& f) const;

    // f(path) for each of `uids` that has a path, in the order given; UIDs
    // in ascending order read the block straight through.
    template <class F>
    void forEachPathOf(const std::vector<std::uint32_t>& uids, F&& f) const;

    std::size_t pathCount() const;

    // Room for `more` entries with paths of about `pathBytes` each, so that
    // a folder growing by a known number does not copy itself as it grows.
    void reserve(std::size_t more, std::size_t pathBytes);

    // For decoders: entries given in any order (a later one for the same key
    // wins) are put in order by finish(), which must come before any other
    // call.
    void appendUnordered(std::string_view key, std::optional<std::string_view> path, std::optional<std::int64_t> size);
    void finish();

    // A folder whose work is done is only read again in UID order (saving,
    // listing): freeze() packs its entries into a few bytes each, where an
    // entry otherwise costs 12, and gives back the room its paths were
    // given. Every reader works on the packed form; the first change, or
    // thaw(), unpacks it. Entries whose paths do not lie in UID order in the
    // block stay as they are.
    void freeze();
    void thaw();
    bool frozen() const { return frozen_; }

private:
    // 12 bytes: an account holds one per message, and a first backup holds
    // all of them at once. A size of 256 MiB or more (or a negative one)
    // lives in wideSizes_. A path is a record in paths_ at pathOffset.
    struct Entry {
        std::uint32_t uid;
        std::uint32_t pathOffset;
        std::uint32_t size : 28;
        std::uint32_t flags : 4;
    };
    static_assert(sizeof(Entry) == 12);
    // kUidTail: the path ends in " <uid>.eml", as the backup names every
    // file; the record leaves that out and reading puts it back.
    static constexpr std::uint8_t kPath = 1, kSize = 2, kWideSize = 4, kUidTail = 8;
    struct Other {
        std::optional<std::string> path;
        std::optional<std::int64_t> size;
    };
    // Decodes records in the order they lie in paths_, from the last restart
    // point at or before the record asked for, or on from where it stopped.
    class Reader {
    public:
        explicit Reader(const SyncEntries& owner) : owner_(owner) {}
        // The path of an entry that has one.
        std::string_view path(const Entry& e);

    private:
        std::string_view at(std::uint32_t offset);

        const SyncEntries& owner_;
        std::size_t current_ = 0, next_ = 0;  // the record `text_` holds, and the one after it
        bool valid_ = false;
        std::string text_, out_;
    };

    // f(uid, flags, size, path) for each entry of the packed form, in UID
    // order; the path is empty for an entry without one. Stops when f
    // returns false.
    template <class F>
    void walkFrozen(F&& f) const;

    Entry& slot(std::uint32_t uid);
    const Entry* find(std::uint32_t uid) const;
    void storePath(Entry& e, std::string_view path);
    void storeSize(Entry& e, std::int64_t size);
    std::int64_t sizeOf(const Entry& e) const;
    std::string_view decode(std::size_t offset, std::string& text, std::size_t* next) const;
    std::size_t skipRecord(std::size_t offset) const;

    std::vector<Entry> entries_;  // by uid, ascending, once each
    std::size_t next_ = 0;        // the entry after the last slot() found: a hint, checked before use
    // Records: varint shared prefix length, varint suffix length, suffix. A
    // record with no shared prefix starts every 64th record; its offset is
    // in restarts_.
    std::string paths_;
    std::vector<std::uint32_t> restarts_;
    std::string last_;            // the text of the last record
    std::uint32_t sinceRestart_ = 0;
    std::map<std::uint32_t, std::int64_t> wideSizes_;
    std::map<std::string, Other> other_;
    // The packed form, while frozen_: per entry a varint of the UID's step
    // from the one before, shifted left by four, with the flags in the low
    // bits, then a varint of the size when it is held in the entry. The
    // paths are the block's records one after another from packedPathsFrom_.
    bool frozen_ = false;
    std::string packed_;
    std::uint32_t packedPathsFrom_ = 0;
};

struct SyncFolder {
    std::string mailbox;    // raw mailbox name on the server
    std::string directory;  // vault-relative: account folder "/" mail folder
    std::uint32_t uidValidity = 0;
    std::uint32_t highestUID = 0;  // every new UID up to this one is stored
    std::optional<Date> lastRun;
    bool hasSizes = false;  // the "sizes" member is present (possibly empty)
    SyncEntries entries;

    SyncFolder() = default;
    SyncFolder(std::string mailbox, std::string directory, std::uint32_t uidValidity)
        : mailbox(std::move(mailbox)), directory(std::move(directory)), uidValidity(uidValidity) {}
};

// Raw mailbox name -> folder: the whole sync state of one account.
using SyncFolders = std::map<std::string, SyncFolder>;

// An account's sync state as a load found it. A record that cannot be read
// must never pass for an empty one (every message would look never backed
// up), so what was lost travels with the folders to every reader.
struct SyncState {
    SyncFolders folders;
    bool damaged = false;         // a sync file was there and could not be decoded: `folders` is empty
    bool journalDamaged = false;  // a complete journal line could not be (see applySyncJournal)
};

namespace detail {
inline std::size_t readVarint(std::string_view in, std::size_t& at) {
    std::size_t v = 0;
    for (int shift = 0;; shift += 7) {
        const auto byte = static_cast<unsigned char>(in[at++]);
        v |= static_cast<std::size_t>(byte & 0x7F) << shift;
        if (!(byte & 0x80)) return v;
    }
}
}  // namespace detail

template <class F>
void SyncEntries::walkFrozen(F&& f) const {
    std::size_t at = 0, record = packedPathsFrom_;
    std::uint32_t uid = 0;
    std::string text, out;
    char buf[16];
    while (at < packed_.size()) {
        const std::size_t head = detail::readVarint(packed_, at);
        uid += static_cast<std::uint32_t>(head >> 4);
        const auto flags = static_cast<std::uint8_t>(head & 0xF);
        std::int64_t size = 0;
        if (flags & kWideSize) {
            const auto it = wideSizes_.find(uid);
            size = it != wideSizes_.end() ? it->second : 0;
        } else if (flags & kSize) {
            size = static_cast<std::int64_t>(detail::readVarint(packed_, at));
        }
        std::string_view path;
        if (flags & kPath) {
            path = decode(record, text, &record);
            if (flags & kUidTail) {
                out.assign(path);
                out += ' ';
                out += uidKey(uid, buf);
                out += ".eml";
                path = out;
            }
        }
        if (!f(uid, flags, size, path)) return;
    }
}

template <class F>
void SyncEntries::forEachPath(F&& f) const {
    char buf[16];
    if (frozen_) {
        walkFrozen([&](std::uint32_t uid, std::uint8_t flags, std::int64_t, std::string_view path) {
            if (flags & kPath) f(uidKey(uid, buf), path);
            return true;
        });
        for (const auto& [key, o] : other_)
            if (o.path) f(std::string_view(key), std::string_view(*o.path));
        return;
    }
    Reader reader(*this);
    for (const auto& e : entries_) {
        if (!(e.flags & kPath)) continue;
        f(uidKey(e.uid, buf), reader.path(e));
    }
    for (const auto& [key, o] : other_)
        if (o.path) f(std::string_view(key), std::string_view(*o.path));
}

template <class F>
void SyncEntries::forEachPathOf(const std::vector<std::uint32_t>& uids, F&& f) const {
    if (frozen_) {
        if (!std::is_sorted(uids.begin(), uids.end())) {
            // Out of order, each would be a walk of its own: an unpacked
            // copy answers them.
            SyncEntries copy = *this;
            copy.thaw();
            copy.forEachPathOf(uids, f);
            return;
        }
        auto wanted = uids.begin();
        walkFrozen([&](std::uint32_t uid, std::uint8_t flags, std::int64_t, std::string_view path) {
            while (wanted != uids.end() && *wanted < uid) ++wanted;
            for (; wanted != uids.end() && *wanted == uid; ++wanted)
                if (flags & kPath) f(path);
            return wanted != uids.end();
        });
        return;
    }
    Reader reader(*this);
    for (const auto uid : uids) {
        const Entry* e = find(uid);
        if (e && (e->flags & kPath)) f(reader.path(*e));
    }
}

template <class F>
void SyncEntries::forEachFile(F&& f) const {
    char buf[16];
    const auto otherFiles = [&] {
        for (const auto& [key, o] : other_)
            if (o.path) f(std::string_view(key), std::string_view(*o.path), o.size);
    };
    if (frozen_) {
        walkFrozen([&](std::uint32_t uid, std::uint8_t flags, std::int64_t size, std::string_view path) {
            if (flags & kPath)
                f(uidKey(uid, buf), path, (flags & kSize) ? std::optional<std::int64_t>(size) : std::nullopt);
            return true;
        });
        otherFiles();
        return;
    }
    Reader reader(*this);
    for (const auto& e : entries_) {
        if (!(e.flags & kPath)) continue;
        f(uidKey(e.uid, buf), reader.path(e), (e.flags & kSize) ? std::optional<std::int64_t>(sizeOf(e)) : std::nullopt);
    }
    otherFiles();
}

template <class F>
void SyncEntries::forEachSize(F&& f) const {
    char buf[16];
    if (frozen_) {
        walkFrozen([&](std::uint32_t uid, std::uint8_t flags, std::int64_t size, std::string_view) {
            if (flags & kSize) f(uidKey(uid, buf), size);
            return true;
        });
        for (const auto& [key, o] : other_)
            if (o.size) f(std::string_view(key), *o.size);
        return;
    }
    for (const auto& e : entries_) {
        if (!(e.flags & kSize)) continue;
        f(uidKey(e.uid, buf), sizeOf(e));
    }
    for (const auto& [key, o] : other_)
        if (o.size) f(std::string_view(key), *o.size);
}

}  // namespace bx
