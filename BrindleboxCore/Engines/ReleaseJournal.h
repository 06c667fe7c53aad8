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
//
// A note file that is there but cannot be read (cut short, overwritten,
// emptied) is never taken for no note and never written over: the messages
// it named may still carry the mark, and nothing says which. The backup says
// so and then sets the file aside ("release-<account id>.damaged.json", or
// "...damaged-2.json" and on); until then no release runs in the account.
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
    // are set. A note file that cannot be read is set aside first, never
    // written over. Throws std::system_error.
    static void write(const ArchiveLayout& layout, const UUID& account, const ReleaseJournal& journal);
    // Every folder's note, in the order they were first written; empty when
    // there is none or the file cannot be read. `damaged`, when given, is set
    // when a note file is there but cannot be read. Never throws.
    static std::vector<ReleaseJournal> readAll(const ArchiveLayout& layout, const UUID& account,
                                               bool* damaged = nullptr);
    // True when the account's note file is there but cannot be read.
    static bool isDamaged(const ArchiveLayout& layout, const UUID& account);
    // Moves a note file that cannot be read out of the way, keeping it beside
    // under a name of its own; returns whether it did. Never throws.
    static bool setAsideDamaged(const ArchiveLayout& layout, const UUID& account);
    // The note of `mailbox`; absent when there is none. Never throws.
    static std::optional<ReleaseJournal> read(const ArchiveLayout& layout, const UUID& account,
                                              const std::string& mailbox);
    // Removes the note of `mailbox` only (the file goes with the last note;
    // a file that cannot be read stays as it is). Never throws; a note that
    // cannot be removed is taken up again next time.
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
