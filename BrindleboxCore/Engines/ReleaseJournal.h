#pragma once
// The release's note of the messages it has flagged \Deleted and not yet
// expunged or unflagged. A release killed between the two leaves the note
// behind; the next release or backup of that folder finds the messages by it
// and takes their flag off (a release then flags and expunges those it still
// releases), so no message stays marked for deletion where another mail
// program's expunge would take it.
//
// One file per account, in the state folder: "release-<account id>.json",
// holding one note per folder. A release of one folder never touches the
// note of another: a run killed in folder A keeps its note while folder B is
// released to the end.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Util/UUID.h"
#include "Vault/ArchiveLayout.h"

namespace bx {

class IMAPClient;

struct ReleaseJournal {
    std::string mailbox;  // raw name
    std::uint32_t uidValidity = 0;
    std::vector<std::uint32_t> uids;

    friend bool operator==(const ReleaseJournal&, const ReleaseJournal&) = default;

    // Records the note of `journal.mailbox`, replacing that folder's earlier
    // note and keeping every other folder's; written whole before the flags
    // are set. Throws std::system_error.
    static void write(const ArchiveLayout& layout, const UUID& account, const ReleaseJournal& journal);
    // Every folder's note, in the order they were first written; empty when
    // there is none or the file cannot be read. Never throws.
    static std::vector<ReleaseJournal> readAll(const ArchiveLayout& layout, const UUID& account);
    // The note of `mailbox`; absent when there is none. Never throws.
    static std::optional<ReleaseJournal> read(const ArchiveLayout& layout, const UUID& account,
                                              const std::string& mailbox);
    // Removes the note of `mailbox` only (the file goes with the last note).
    // Never throws; a note that cannot be removed is taken up again next time.
    static void clear(const ArchiveLayout& layout, const UUID& account, const std::string& mailbox);

    // With `mailbox` selected read-write under `uidValidity`: takes the flag
    // off the noted messages the folder still holds, removes the folder's
    // note, and returns the UIDs unflagged, ascending. Nothing happens (none)
    // when the folder has no note; a note of another numbering names no
    // message any more and is removed. Throws what the client throws, leaving
    // the note.
    static std::vector<std::uint32_t> unflagLeftovers(IMAPClient& client, const ArchiveLayout& layout,
                                                      const UUID& account, const std::string& mailbox,
                                                      std::uint32_t uidValidity);
};

}  // namespace bx
