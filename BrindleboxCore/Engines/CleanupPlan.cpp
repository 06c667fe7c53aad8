/*
 * Turns a plan's item statuses into the reasons and totals the free-up view shows, and builds each
 * CleanupError together with its user-facing sentence. Each plan query makes one pass over items:
 * verified and unverified copy out matching items, while pending and verifiedBytes tally them.
 * Every error factory sets its fields first and calls describe last, because describe reads those
 * fields. releaseNoteDamaged then splices the folder names into the finished text.
 */
#include "Engines/CleanupPlan.h"

#include "Engines/CleanupError.h"
#include "Engines/CleanupItem.h"

namespace bx {

// Only the four kept statuses have a reason. A size mismatch quotes both sizes: local 1200 and
// server 1180 give "Local copy is 1200 bytes, the server's is 1180". Pending and verified fall
// through to nullopt, so a caller shows text only for messages that stay.
std::optional<std::string> CleanupItem::keptReason() const {
    using K = Status::Kind;
    switch (status.kind()) {
        case K::sizeMismatch:
            return "Local copy is " + std::to_string(status.local()) + " bytes, the server's is " +
                   std::to_string(status.server());
        case K::notBackedUp: return "Not in your vault yet \u2014 run a backup first";
        case K::unreadable: return "Local copy doesn't read as a complete email";
        case K::differs: return "Local copy differs from the server's";
        case K::pending:
        case K::verified: break;
    }
    return std::nullopt;
}

// Copies out, in plan order, the only items a release may act on.
std::vector<CleanupItem> CleanupPlan::verified() const {
    std::vector<CleanupItem> out;
    for (const auto& item : items)
        if (item.status.is(CleanupItem::Status::Kind::verified)) out.push_back(item);
    return out;
}

// The items the copy check kept back are every status except verified and pending, so each has a
// keptReason. Items still pending count in neither list.
std::vector<CleanupItem> CleanupPlan::unverified() const {
    std::vector<CleanupItem> out;
    for (const auto& item : items) {
        auto k = item.status.kind();
        if (k != CleanupItem::Status::Kind::verified && k != CleanupItem::Status::Kind::pending) out.push_back(item);
    }
    return out;
}

// Counts items not yet checked; a plan straight from survey has all its items here.
std::int64_t CleanupPlan::pending() const {
    std::int64_t n = 0;
    for (const auto& item : items)
        if (item.status.is(CleanupItem::Status::Kind::pending)) ++n;
    return n;
}

// The space a release could free, summed from the sizes the server reported at survey time rather
// than from the local copies.
std::int64_t CleanupPlan::verifiedBytes() const {
    std::int64_t sum = 0;
    for (const auto& item : items)
        if (item.status.is(CleanupItem::Status::Kind::verified)) sum += item.serverSize;
    return sum;
}

CleanupError CleanupError::otherDeletedMessages(std::int64_t n) {
    CleanupError e(Kind::otherDeletedMessages);
    e.count_ = n;
    e.describe();
    return e;
}

// Unknown and marked counts below zero are stored as zero, so the sentences never print a negative
// "more".
CleanupError CleanupError::stopped(std::int64_t released, std::int64_t total, std::optional<std::string> problem,
                                   std::int64_t unknown, std::int64_t marked, Where where) {
    CleanupError e(Kind::stopped);
    e.released_ = released;
    e.total_ = total;
    e.problem_ = std::move(problem);
    e.unknown_ = unknown < 0 ? 0 : unknown;
    e.marked_ = marked < 0 ? 0 : marked;
    e.where_ = where;
    e.describe();
    return e;
}

CleanupError CleanupError::uidValidityChanged() {
    CleanupError e(Kind::uidValidityChanged);
    e.describe();
    return e;
}

CleanupError CleanupError::goneFromServer() {
    CleanupError e(Kind::goneFromServer);
    e.describe();
    return e;
}

CleanupError CleanupError::releaseNoteDamaged(const std::vector<std::string>& folders) {
    CleanupError e(Kind::releaseNoteDamaged);
    e.describe();
    std::string named;
    for (const auto& folder : folders) named += (named.empty() ? "" : ", ") + folder;
    // Puts the names just before the first full stop of the text describe wrote, which ends its
    // first clause: folders Inbox and Sent give "...marked for deletion: Inbox, Sent. Back up...".
    // An empty list leaves the text as written.
    if (!named.empty()) e.description_.insert(e.description_.find('.'), ": " + named);
    return e;
}

CleanupError CleanupError::backupRecordDamaged() {
    CleanupError e(Kind::backupRecordDamaged);
    e.describe();
    return e;
}

CleanupError CleanupError::nothingVerified() {
    CleanupError e(Kind::nothingVerified);
    e.describe();
    return e;
}

// Builds the text from fields the factory has already set, so each factory must call it after
// filling them in.
void CleanupError::describe() {
    auto n = [](std::int64_t v) { return std::to_string(v); };
    switch (kind_) {
        case Kind::otherDeletedMessages:
            description_ = "This server can only remove all messages marked for deletion at once, and " + n(count_) +
                           " other message(s) in the folder are already marked. Nothing was deleted.";
            break;
        case Kind::stopped:
            // With a problem, the sentence uses `where` to name what failed. Without one, the
            // release ended on a stop and the text says only how far it got.
            if (problem_) {
                description_ = "Released " + n(released_) + " of " + n(total_) + " messages, then " +
                               (where_ == Where::thisComputer ? "writing to this computer\u2019s disk failed ("
                                                              : "the server reported a problem (") +
                               *problem_ + ").";
                // Marked takes precedence over unknown: when both are set, only the marked count
                // is named and only those are left out of the untouched count. For example,
                // released 400 of 1000 with 200 marked says 200 may still be marked and the other
                // 400 are untouched.
                if (marked_ > 0) {
                    // Never call messages untouched that may carry the mark.
                    description_ += " " + n(marked_) +
                                    " more may still be marked for deletion on the server; the next backup of this "
                                    "account takes those marks off. The other " +
                                    n(total_ - released_ - marked_) + " are still on the server, untouched.";
                } else if (unknown_ > 0) {
                    // Never call messages untouched that may already be gone.
                    description_ += " " + n(unknown_) + " more may have been removed as well; the other " +
                                    n(total_ - released_ - unknown_) + " are still on the server, untouched.";
                } else {
                    description_ += " The other " + n(total_ - released_) + " are still on the server, untouched.";
                }
            } else if (released_ == 0) {
                // Reached by a stop with no problem and nothing released.
                description_ = "Stopped before anything was released.";
            } else {
                description_ = "Stopped after releasing " + n(released_) + " of " + n(total_) +
                               " messages. The other " + n(total_ - released_) + " stay on the server.";
            }
            break;
        case Kind::uidValidityChanged:
            description_ =
                "The folder was renumbered on the server since it was checked. Run a backup, then "
                "check again.";
            break;
        case Kind::goneFromServer:
            description_ =
                "The selected messages are no longer on the server, so there was nothing to release. Their copies "
                "stay in your vault.";
            break;
        case Kind::nothingVerified:
            description_ = "No message in the selection has a verified copy in your vault. Nothing was deleted.";
            break;
        case Kind::releaseNoteDamaged:
            description_ =
                "A record of an interrupted Free Up Space is damaged; messages in these folders may still be marked "
                "for deletion. Back up this account once before freeing up space in it. Nothing was deleted.";
            break;
        case Kind::backupRecordDamaged:
            description_ =
                "The backup record couldn\u2019t be read; back up once to rebuild it. Nothing was deleted.";
            break;
    }
}

}  // namespace bx
