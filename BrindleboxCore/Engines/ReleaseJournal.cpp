/*
 * Keeps, per account, one JSON file that holds a note per mailbox: the UIDs flagged \Deleted under
 * one UIDVALIDITY. Every change reads the whole file through readAll, edits the list in memory and
 * writes it back whole through writeAll, which removes the file once the list is empty. A file
 * that is present but fails to read or decode is reported as damaged rather than as empty. write
 * moves such a file aside before writing, and clear leaves it as it is. unflagLeftovers ties a
 * note to a live IMAPClient session: it looks up which noted UIDs still carry the flag, takes the
 * flag off them and only then drops the note.
 */
#include "Engines/ReleaseJournal.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <set>
#include <system_error>

#include "Imap/IMAPClient.h"
#include "Imap/UIDSet.h"
#include "Util/AtomicFile.h"
#include "Util/Json.h"

namespace bx {

namespace {

std::filesystem::path fileFor(const ArchiveLayout& layout, const UUID& account) {
    return layout.metaDirectory() / ("release-" + account.string() + ".json");
}

// `at` is a JSON path such as "$.folders[2]", so a decode error names where it failed; j.at throws
// on a missing key, and readAll catches that as damage.
ReleaseJournal decodeNote(const json& j, const std::string& at) {
    ReleaseJournal out;
    out.mailbox = decodeJSON<std::string>(j.at("mailbox"), at + ".mailbox");
    out.uidValidity = decodeJSON<std::uint32_t>(j.at("uidValidity"), at + ".uidValidity");
    out.uids = decodeJSON<std::vector<std::uint32_t>>(j.at("uids"), at + ".uids");
    return out;
}

json encodeNote(const ReleaseJournal& note) {
    return {{"mailbox", note.mailbox}, {"uidValidity", note.uidValidity}, {"uids", note.uids}};
}

// An empty list removes the file rather than writing an empty array, so no file means no notes; a
// failed removal is ignored. Otherwise the whole list replaces the file in one atomic write.
void writeAll(const ArchiveLayout& layout, const UUID& account, const std::vector<ReleaseJournal>& notes) {
    if (notes.empty()) {
        std::error_code ignored;
        std::filesystem::remove(fileFor(layout, account), ignored);
        return;
    }
    layout.ensure();
    json folders = json::array();
    for (const auto& note : notes) folders.push_back(encodeNote(note));
    writeFileAtomically(fileFor(layout, account), json{{"folders", folders}}.dump());
}

// n of 1 gives "...damaged.json"; n of 3 gives "...damaged-3.json".
std::filesystem::path setAsideName(const ArchiveLayout& layout, const UUID& account, int n) {
    return layout.metaDirectory() / ("release-" + account.string() + ".damaged" +
                                     (n > 1 ? "-" + std::to_string(n) : std::string()) + ".json");
}

}  // namespace

std::vector<ReleaseJournal> ReleaseJournal::readAll(const ArchiveLayout& layout, const UUID& account,
                                                    bool* damaged) {
    if (damaged) *damaged = false;
    const std::filesystem::path file = fileFor(layout, account);
    std::error_code ec;
    // With the error_code overload, a file that cannot be examined yields file_type::none, while a
    // missing file yields not_found.
    const auto type = std::filesystem::symlink_status(file, ec).type();
    // Only a file that is surely absent counts as having no notes.
    if (type == std::filesystem::file_type::not_found) return {};
    try {
        // The state folder cannot be looked into: nothing can be said about
        // the note, so it counts as one that cannot be read.
        if (type == std::filesystem::file_type::none) throw std::runtime_error("unreadable");
        const auto text = readFile(file);
        if (!text) throw std::runtime_error("unreadable");
        const json j = json::parse(*text);
        // Notes written before there was one per folder are a single note.
        if (!j.contains("folders")) return {decodeNote(j, "$")};
        std::vector<ReleaseJournal> out;
        for (std::size_t i = 0; i < j.at("folders").size(); ++i)
            out.push_back(decodeNote(j.at("folders").at(i), "$.folders[" + std::to_string(i) + "]"));
        return out;
    } catch (...) {
        if (damaged) *damaged = true;
        return {};
    }
}

bool ReleaseJournal::isDamaged(const ArchiveLayout& layout, const UUID& account) {
    bool damaged = false;
    readAll(layout, account, &damaged);
    return damaged;
}

bool ReleaseJournal::setAsideDamaged(const ArchiveLayout& layout, const UUID& account) {
    // Damage is checked again here, so a readable or absent file is never moved.
    if (!isDamaged(layout, account)) return false;
    std::error_code ec;
    for (int n = 1; n < 1000; ++n) {
        const std::filesystem::path aside = setAsideName(layout, account, n);
        // Names already taken are skipped; 999 candidates are tried.
        if (std::filesystem::symlink_status(aside, ec).type() != std::filesystem::file_type::not_found) continue;
        // link, then unlink: a name already taken meanwhile is never replaced.
        if (::link(fileFor(layout, account).c_str(), aside.c_str()) != 0) {
            // The name was taken between the check and the link, so the next n is tried; any other
            // link error gives up.
            if (errno == EEXIST) continue;
            return false;
        }
        // The damaged content now lives under the new name; true only when the old name is also
        // gone.
        std::filesystem::remove(fileFor(layout, account), ec);
        return !ec;
    }
    return false;
}

std::optional<ReleaseJournal> ReleaseJournal::read(const ArchiveLayout& layout, const UUID& account,
                                                   const std::string& mailbox) {
    // write keeps at most one note per mailbox, so the first match is the only one.
    for (auto& note : readAll(layout, account))
        if (note.mailbox == mailbox) return std::move(note);
    return std::nullopt;
}

void ReleaseJournal::write(const ArchiveLayout& layout, const UUID& account, const ReleaseJournal& journal) {
    bool damaged = false;
    std::vector<ReleaseJournal> notes = readAll(layout, account, &damaged);
    // Once the damaged file is set aside, `notes` is empty, so the new file holds only this
    // journal.
    if (damaged && !setAsideDamaged(layout, account))
        throw std::system_error(std::make_error_code(std::errc::file_exists),
                                "cannot set aside " + fileFor(layout, account).string());
    // Replacing in place keeps the order in which folders were first written.
    const auto same = std::find_if(notes.begin(), notes.end(),
                                   [&](const ReleaseJournal& n) { return n.mailbox == journal.mailbox; });
    if (same != notes.end())
        *same = journal;
    else
        notes.push_back(journal);
    writeAll(layout, account, notes);
}

void ReleaseJournal::clear(const ArchiveLayout& layout, const UUID& account, const std::string& mailbox) {
    bool damaged = false;
    std::vector<ReleaseJournal> notes = readAll(layout, account, &damaged);
    if (damaged) return;
    const auto before = notes.size();
    std::erase_if(notes, [&](const ReleaseJournal& n) { return n.mailbox == mailbox; });
    // With no note for this mailbox and others still kept, there is nothing to write; an empty
    // list still goes to writeAll, which removes the file.
    if (notes.size() == before && !notes.empty()) return;
    // A write failure is swallowed: the note stays and is taken up on the next run.
    try {
        writeAll(layout, account, notes);
    } catch (...) {
    }
}

std::vector<std::uint32_t> ReleaseJournal::unflagLeftovers(IMAPClient& client, const ArchiveLayout& layout,
                                                           const UUID& account, const std::string& mailbox,
                                                           std::uint32_t uidValidity) {
    const std::optional<ReleaseJournal> note = read(layout, account, mailbox);
    if (!note) return {};
    // Under another UIDVALIDITY the noted numbers name other messages; an empty note has nothing
    // to unflag. Either way only the note goes.
    if (note->uidValidity != uidValidity || note->uids.empty()) {
        clear(layout, account, mailbox);
        return {};
    }
    const std::set<std::uint32_t> noted(note->uids.begin(), note->uids.end());
    std::set<std::uint32_t> flagged;
    // The server is asked which noted UIDs still carry \Deleted; keeping only noted ones limits
    // unflagging to this note. Example: noted {4,7,9}, server answers 7 and 12, so left is [7].
    for (auto uid : client.uidSearch("UID " + UIDSet::string(note->uids) + " DELETED"))
        if (noted.count(uid)) flagged.insert(uid);
    const std::vector<std::uint32_t> left(flagged.begin(), flagged.end());
    // If the client throws here, clear below is never reached and the note stays for the next run.
    client.unmarkDeleted(left);
    clear(layout, account, mailbox);
    return left;
}

}  // namespace bx
