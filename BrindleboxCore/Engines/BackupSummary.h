#pragma once
// What a finished backup run hands back.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bx {

// A list of texts kept in one front-coded block: a run over a large account
// lists every stored path, and one string object per path would cost more
// than the paths themselves. Paths stored one after another share most of
// their beginning (directory, year, day), so each text is kept as the length
// it shares with the one before it and the rest; every 64th is kept whole,
// so that any one is found by decoding at most 64, and a whole one costs a
// byte a text rather than a few. Walking the list decodes each text once.
class TextList {
public:
    using value_type = std::string;
    class const_iterator {
    public:
        using value_type = std::string;
        using difference_type = std::ptrdiff_t;
        const_iterator() = default;
        const_iterator(const TextList* list, std::size_t at) : list_(list), at_(at) {}
        std::string operator*() const {
            // Going on from the text decoded last when this is the one after it.
            if (decoded_ && decodedAt_ + 1 == at_) {
                list_->decodeNext(next_, text_);
            } else if (!decoded_ || decodedAt_ != at_) {
                next_ = list_->restarts_[at_ / kRestartEvery];
                for (std::size_t k = at_ - at_ % kRestartEvery; k <= at_; ++k) list_->decodeNext(next_, text_);
            }
            decoded_ = true;
            decodedAt_ = at_;
            return text_;
        }
        const_iterator& operator++() { return ++at_, *this; }
        const_iterator operator++(int) { return const_iterator(list_, at_++); }
        friend bool operator==(const const_iterator& a, const const_iterator& b) {
            return a.list_ == b.list_ && a.at_ == b.at_;
        }

    private:
        const TextList* list_ = nullptr;
        std::size_t at_ = 0;
        mutable bool decoded_ = false;
        mutable std::size_t decodedAt_ = 0, next_ = 0;  // the text held, and where the one after it starts
        mutable std::string text_;
    };
    using iterator = const_iterator;

    void push_back(std::string_view text) {
        std::size_t shared = 0;
        if (count_ % kRestartEvery == 0) {
            restarts_.push_back(block_.size());
        } else {
            const std::size_t most = std::min(last_.size(), text.size());
            while (shared < most && last_[shared] == text[shared]) ++shared;
        }
        putVarint(shared);
        putVarint(text.size() - shared);
        block_.append(text.substr(shared));
        last_.assign(text);
        ++count_;
    }
    // Room for `count` more texts of `bytes` more bytes in all (an upper
    // bound: what is shared with the text before takes no room).
    void reserveMore(std::size_t count, std::size_t bytes) {
        restarts_.reserve(restarts_.size() + count / kRestartEvery + 1);
        block_.reserve(block_.size() + bytes + 2 * count);
    }
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    std::string operator[](std::size_t i) const {
        std::size_t at = restarts_[i / kRestartEvery];
        std::string text;
        for (std::size_t k = i - i % kRestartEvery; k <= i; ++k) decodeNext(at, text);
        return text;
    }
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, size()); }

    friend bool operator==(const TextList& a, const TextList& b) {
        return a.count_ == b.count_ && a.block_ == b.block_;
    }
    friend bool operator==(const TextList& list, const std::vector<std::string>& texts) {
        if (list.size() != texts.size()) return false;
        for (std::size_t i = 0; i < texts.size(); ++i)
            if (list[i] != texts[i]) return false;
        return true;
    }

private:
    static constexpr std::size_t kRestartEvery = 64;
    // `text` holding the text before the one at `at`: makes it that one, and
    // moves `at` to the next.
    void decodeNext(std::size_t& at, std::string& text) const {
        const std::size_t shared = getVarint(at), rest = getVarint(at);
        text.resize(shared);
        text.append(block_, at, rest);
        at += rest;
    }
    void putVarint(std::size_t v) {
        while (v >= 0x80) {
            block_ += static_cast<char>(static_cast<unsigned char>(v | 0x80));
            v >>= 7;
        }
        block_ += static_cast<char>(static_cast<unsigned char>(v));
    }
    std::size_t getVarint(std::size_t& at) const {
        std::size_t v = 0;
        for (int shift = 0;; shift += 7) {
            const auto byte = static_cast<unsigned char>(block_[at++]);
            v |= static_cast<std::size_t>(byte & 0x7F) << shift;
            if (!(byte & 0x80)) return v;
        }
    }

    std::string block_;
    std::vector<std::size_t> restarts_;  // where every 64th text starts
    std::string last_;                   // the last text pushed
    std::size_t count_ = 0;
};

// A new message left on the server because the server announced it larger
// than a reply can be received (IMAPResponseReader::maxLiteralLength). The
// rest of its folder is backed up; the next run finds it again.
struct SkippedMessage {
    std::string mailbox;  // raw name
    std::string folder;   // display name
    std::string subject;  // decoded; empty when it has none
    std::uint32_t uid = 0;
    std::int64_t size = 0;  // RFC822.SIZE
    friend bool operator==(const SkippedMessage&, const SkippedMessage&) = default;
};

// A chosen folder the server refused to open; the run went on with the others.
struct RefusedFolder {
    std::string mailbox;      // raw name
    std::string folder;       // display name
    std::string title;        // the refusal in the words of FriendlyError::describe
    std::string advice;
    friend bool operator==(const RefusedFolder&, const RefusedFolder&) = default;
};

// Messages an interrupted release had left flagged \Deleted in a folder,
// whose flag the backup took off.
struct UnflaggedLeftovers {
    std::string mailbox;  // raw name
    std::string folder;   // display name
    std::int64_t count = 0;
    friend bool operator==(const UnflaggedLeftovers&, const UnflaggedLeftovers&) = default;
};

struct BackupSummary {
    std::int64_t newMessages = 0;  // stored in this run, written or recognised as present
    std::int64_t bytes = 0;        // their byte lengths, summed
    std::int64_t folders = 0;      // mailboxes finished, those with nothing new included
    TextList files;                // vault-relative paths of all stored messages, in order
    // Requested messages the server did not deliver. They are not given up on:
    // the next run asks for them again. The caller may tell the user.
    std::int64_t missing = 0;
    // What this run left out; each is a failure of its folder only.
    std::vector<SkippedMessage> skipped;
    std::vector<RefusedFolder> refused;
    std::vector<UnflaggedLeftovers> unflagged;
    // The account's record of what was backed up could not be read: every
    // folder started afresh, and the record was written anew.
    bool syncStateDamaged = false;
    // Lines of the record's journal could not be read: the folders' marks
    // were held where nothing was missing, the messages those lines named
    // were looked for again, and the record was written anew.
    bool syncJournalDamaged = false;
    // The account's note of an interrupted release was there but could not
    // be read: messages in these folders (display names) may still be marked
    // for deletion. The note was set aside, kept, and releases run again.
    bool releaseNoteDamaged = false;
    std::vector<std::string> releaseNoteFolders;
};

}  // namespace bx
