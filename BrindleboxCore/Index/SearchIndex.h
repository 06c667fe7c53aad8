#pragma once
// The offline search index of a vault: one MessageRecord per message file,
// an inverted index from folded word tokens to record slots, and a map from
// path to slot. A query finds the records that hold every query word as the
// start of some indexed word, newest first. Stored as index.json.
//
// Not thread-safe: one thread at a time per instance.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Index/IndexStorage.h"
#include "Index/MessageRecord.h"
#include "Safety/AuthservTrust.h"

namespace bx {

// Hashing that lets the maps be searched with a string_view.
struct StringKeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

class SearchIndex {
public:
    using Slot = uint32_t;
    using Postings = std::vector<Slot>;
    using PostingsMap = std::unordered_map<std::string, Postings, StringKeyHash, std::equal_to<>>;

    SearchIndex() = default;

    // Never fails: a missing, unreadable, damaged, inconsistent or
    // differently versioned file gives an empty index, and `error` (when
    // given) says why it was not read.
    static std::unique_ptr<SearchIndex> load(const std::filesystem::path& file, std::string* error = nullptr);
    // Writes index.json atomically; throws on any failure (the old file stays whole).
    // `written`, when given, runs once every byte is written and before they
    // are synced to disk: from then on the save reads the index no more.
    void save(const std::filesystem::path& file, const std::function<void()>& written = {}) const;
    // The exact bytes save writes.
    std::string encode() const;
    // The same bytes handed to `sink` in pieces of about a megabyte, so that
    // saving never holds the whole text beside the index.
    void encode(const std::function<void(std::string_view)>& sink) const;
    // The version index.json is written with. It goes up whenever what a
    // record holds is worked out anew (4: sender verdicts believe only the
    // account's own receiving servers), so that an older file is rebuilt.
    static constexpr int64_t fileVersion = 4;
    // Decodes index.json text; nullopt when it is damaged or inconsistent.
    // A version other than fileVersion gives an empty index.
    static std::unique_ptr<SearchIndex> decode(std::string_view json, std::string* error = nullptr);

    // Every slot, empty where a record was removed. Empty altogether once
    // takeLiveRecords or dropRecords has run: use slotCount, pathAt and
    // dateAt there. A caller that keeps a record shares it: the index never
    // changes a stored record, it stores a new one instead. The records of
    // a loaded index share the one block they were read into, so a record
    // kept from it keeps the whole block.
    const std::vector<SharedRecord>& records() const { return records_; }
    std::vector<MessageRecord> liveRecords() const;
    // liveRecords() without copying where the index alone holds a record:
    // each live record is moved out (copied when shared), and the
    // index keeps per slot only what searching and path lookups read (path
    // and date), compactly. Queries, slot(), pathAt() and dateAt() answer as
    // before; the records the index hands out afterwards carry only id,
    // path and date, so it is for an index kept only to search, never to be
    // saved again.
    std::vector<MessageRecord> takeLiveRecords();
    // The same for a caller that holds the records already (shares them):
    // the index lets go of them without handing them out.
    void dropRecords();
    size_t slotCount() const { return thin_ ? thin_->ends.size() : records_.size(); }
    // The path and date of the live record at `slot`; nullopt for an empty or unknown slot.
    std::optional<std::string_view> pathAt(Slot slot) const;
    std::optional<Date> dateAt(Slot slot) const;
    size_t count() const { return byPath_.size(); }
    std::optional<MessageRecord> record(std::string_view path) const;
    // The slot that holds the live record of `path`.
    std::optional<Slot> slot(std::string_view path) const;
    // Every token with its slots. The index keeps its lists compressed; this
    // expands them all into a copy (kept until the next change), so it is
    // for tests and tools rather than for queries.
    const PostingsMap& postings() const;
    size_t tokenCount() const { return lists_.size(); }

    void add(MessageRecord record, std::string_view text);
    // add() in two steps, so that the costly one can run on other threads:
    // distinctTokens (thread-safe) gives each token of the text once, in
    // order; addTokenized stores the record under them.
    static std::vector<std::string> distinctTokens(std::string_view text);
    void addTokenized(MessageRecord record, std::vector<std::string> tokens);
    void remove(std::string_view path);
    void compact();

    // Matching records, newest first.
    std::vector<MessageRecord> search(std::string_view query) const;
    // The same matches as slots, newest first, without copying records.
    std::vector<Slot> searchSlots(std::string_view query) const;
    // The same into `out`, which keeps its capacity: a caller that searches
    // on every key reuses one buffer instead of taking new memory each time.
    void searchSlots(std::string_view query, std::vector<Slot>& out) const;
    // The same matches as one bit a slot (slot s is bit s % 64 of word
    // s / 64), in no order: for a caller that has hits of an earlier query
    // already and keeps those that still match. All clear when nothing
    // matches; `out` keeps its capacity.
    void hitBits(std::string_view query, std::vector<uint64_t>& out) const;
    // searchSlots and hitBits for a query its caller has tokenized already
    // (the words as tokenize gives them, in any order, repeats allowed): a
    // caller that needs the words itself tokenizes the query once.
    void searchTokens(const std::vector<std::string>& tokens, std::vector<Slot>& out) const;
    // The same matches as their places in slotsNewestFirst(), rising: a
    // caller that keeps what it needs of each slot in that order reads it
    // front to back rather than scattered over the slots.
    void searchPlaces(const std::vector<std::string>& tokens, std::vector<uint32_t>& out) const;
    // Every slot that held a live record when the order was made (since
    // then, a removed record's slot stays), newest first; a slot's place is
    // its position here. Made on the first query after a change.
    const std::vector<Slot>& slotsNewestFirst() const { return newestFirst(); }
    void hitBitsOfTokens(const std::vector<std::string>& tokens, std::vector<uint64_t>& out) const;
    // Whether every match of the words `after` is a match of the words
    // `before` in one unchanged index: each word of `before` begins some word
    // of `after`. Words as tokenize gives them; a query without words finds
    // nothing, so nothing narrows it.
    static bool narrows(const std::vector<std::string>& before, const std::vector<std::string>& after);

    static std::vector<std::string> tokenize(std::string_view text);
    // The record of one message file and the text to index for it. Never
    // fails. `trusted` says whose authentication results each account's
    // folder believes; a message in no folder named there has an `unknown`
    // sender verdict.
    static std::pair<MessageRecord, std::string> makeRecord(std::string_view data, std::string_view path, double mtime,
                                                            const AuthservTrustByFolder& trusted);

    // The contiguous run of sorted tokens that begin with prefix.
    std::vector<std::string_view> tokensWithPrefix(std::string_view prefix) const;
    bool hasSortedTokens() const { return sortedTokens_.has_value(); }
    // Builds what queries read (the sorted tokens, the slots newest first,
    // and the slots of the short prefixes that begin many words) now, on
    // the calling thread, rather than on the first query after a change.
    // Not concurrently with other calls.
    void prepareQueries() const;
    bool queriesPrepared() const { return sortedTokens_.has_value() && newestFirst_.has_value(); }

private:
    using ListMap = indexstorage::ListMap;
    using Entry = const ListMap::value_type*;
    const std::vector<Entry>& sortedTokens() const;
    const std::vector<Slot>& newestFirst() const;
    // One bit a slot, set where a record is live: a query masks its hits
    // with it once instead of asking each slot, which in a large index
    // would read a scattered pointer per hit.
    const std::vector<uint64_t>& liveBits() const;
    // Newest first; between equal dates, the earlier slot first. Every
    // order of hits is this one, whether sorted or read off newestFirst().
    bool newer(Slot a, Slot b) const;
    static bool newer(const std::pair<Date, Slot>& a, const std::pair<Date, Slot>& b);
    std::pair<size_t, size_t> prefixRange(std::string_view prefix) const;
    // The slots of every token that begins with `prefix`, one bit each, in
    // `words` 64-bit words; the last few are kept per thread, so a key taken
    // back or typed again costs no walk of the posting lists.
    const std::vector<uint64_t>& prefixBits(std::string_view prefix, size_t words) const;
    // The bits of every two- and three-byte prefix whose words hold many
    // postings (about half as many as there are slots, or more): the first
    // keys of a word would otherwise walk thousands of posting lists. What
    // they take grows with the slots, since the prefixes that qualify are
    // few in any index; each is one bit a slot.
    void buildShortPrefixes() const;
    // The live matches of `tokens` into `result`, one bit a slot; their count.
    size_t markHits(const std::vector<std::string>& tokens, std::vector<uint64_t>& result) const;
    void changed();
    bool isLive(Slot s) const { return thin_ ? bool(thin_->live[s]) : bool(records_[s]); }
    std::string_view pathOf(Slot s) const { return thin_ ? thin_->path(s) : std::string_view(records_[s]->path); }
    Date dateOf(Slot s) const { return thin_ ? thin_->dates[s] : records_[s]->date; }
    MessageRecord thinRecord(Slot s) const;
    auto pathLookup() const {
        return [this](Slot s) { return pathOf(s); };
    }
    // To thin storage; the live records are moved to `out` when given.
    void thinOut(std::vector<MessageRecord>* out);
    // Back from thin storage to records (of id, path and date) before a change.
    void thicken();
    friend struct IndexFileReader;

    std::vector<SharedRecord> records_;
    ListMap lists_;
    indexstorage::PathSlots byPath_;
    // Instead of records_ once takeLiveRecords has run.
    std::optional<indexstorage::ThinRecords> thin_;
    // Built on the first prefix lookup or encode; the map's nodes never
    // move, so the entries stay valid until the set of tokens changes.
    mutable std::optional<std::vector<Entry>> sortedTokens_;
    // Every slot that held a live record when it was built, newest first: a
    // large result is read off in this order instead of being sorted. Dropped
    // with sortedTokens; a removal only leaves an empty slot in it.
    mutable std::optional<std::vector<Slot>> newestFirst_;
    // Per slot, its place in newestFirst_ (built with it): a few hits are
    // sorted by it rather than by dates read from their scattered records.
    mutable std::vector<uint32_t> placeByDate_;
    // Dropped with newestFirst; a removal clears its bit.
    mutable std::optional<std::vector<uint64_t>> liveBits_;
    // Built by prepareQueries, dropped with sortedTokens; like the posting
    // lists, they keep the slots of removed records.
    mutable std::unordered_map<std::string, std::vector<uint64_t>, StringKeyHash, std::equal_to<>> shortPrefixes_;
    // The expanded copy postings() hands out.
    mutable std::optional<PostingsMap> expanded_;
    // Names this state of the posting lists among all indexes of the
    // process; a new one after every change to them.
    uint64_t generation_ = nextGeneration();
    static uint64_t nextGeneration();
};

}  // namespace bx
