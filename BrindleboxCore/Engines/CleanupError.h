#pragma once
// What a release reports when it does not release everything it was asked to.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace bx {

class CleanupError : public std::exception {
public:
    enum class Kind {
        otherDeletedMessages,
        stopped,
        uidValidityChanged,
        nothingVerified,
        goneFromServer,
        releaseNoteDamaged,
        backupRecordDamaged
    };
    // Where the problem that stopped a release arose.
    enum class Where { server, thisComputer };

    // n other messages of the folder already carry \Deleted and the server
    // cannot expunge selectively.
    static CleanupError otherDeletedMessages(std::int64_t n);
    // The release ended early. `released` messages are confirmed gone.
    // `unknown` counts messages whose fate could not be established (the
    // connection broke while they were being removed and no later check
    // succeeded); they are neither counted as released nor as untouched.
    // `marked` counts messages that may still carry the deletion mark (the
    // connection broke while it was being set and none could be asked
    // since); the note of the release stays, so the next backup takes the
    // marks off. `where` says whether the server or this computer failed.
    static CleanupError stopped(std::int64_t released, std::int64_t total, std::optional<std::string> problem,
                                std::int64_t unknown = 0, std::int64_t marked = 0, Where where = Where::server);
    static CleanupError uidValidityChanged();
    static CleanupError nothingVerified();
    // None of the messages whose copies still verify is on the server any
    // more (an earlier release, or another mail program, took them).
    static CleanupError goneFromServer();
    // The account's note of an interrupted release is there but cannot be
    // read: messages in `folders` (display names) may still carry the mark,
    // and no release runs until a backup has said so and set the note aside.
    static CleanupError releaseNoteDamaged(const std::vector<std::string>& folders);
    // The account's record of what was backed up cannot be read: no copy can
    // be matched to its message until a backup has written it anew.
    static CleanupError backupRecordDamaged();

    Kind kind() const { return kind_; }
    std::int64_t otherDeleted() const { return count_; }                    // otherDeletedMessages
    std::int64_t released() const { return released_; }                     // stopped
    std::int64_t total() const { return total_; }                           // stopped
    std::int64_t unknown() const { return unknown_; }                       // stopped
    std::int64_t marked() const { return marked_; }                         // stopped
    Where where() const { return where_; }                                  // stopped
    const std::optional<std::string>& problem() const { return problem_; }  // stopped

    // The one-sentence text shown to the user; what() returns the same text.
    const std::string& errorDescription() const { return description_; }
    const std::string& description() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    bool operator==(const CleanupError& other) const {
        return kind_ == other.kind_ && count_ == other.count_ && released_ == other.released_ &&
               total_ == other.total_ && problem_ == other.problem_ && unknown_ == other.unknown_ &&
               marked_ == other.marked_ && where_ == other.where_;
    }

private:
    explicit CleanupError(Kind k) : kind_(k) {}
    void describe();

    Kind kind_;
    std::int64_t count_ = 0;
    std::int64_t released_ = 0;
    std::int64_t total_ = 0;
    std::int64_t unknown_ = 0;
    std::int64_t marked_ = 0;
    Where where_ = Where::server;
    std::optional<std::string> problem_;
    std::string description_;
};

}  // namespace bx
