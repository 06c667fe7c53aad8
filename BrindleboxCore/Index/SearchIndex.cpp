#include "Index/SearchIndex.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <thread>
#include <unordered_map>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "Index/JSONWriter.h"
#include "Mime/MIMEParser.h"
#include "Mime/ParsedMessage.h"
#include "Isolation/IsolatedHTML.h"
#include "Safety/ReplyToCheck.h"
#include "Safety/SenderCheck.h"
#include "Safety/SenderTrust.h"
#include "Util/AtomicFile.h"
#include "Util/LargePages.h"
#include "Util/Unicode.h"

namespace bx {

namespace {

constexpr size_t maxIndexedCharacters = 40000;
constexpr size_t snippetCharacters = 180;

// Every run of white space becomes one blank.
std::string collapseWhiteSpace(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const int32_t n = static_cast<int32_t>(s.size());
    bool inRun = false;
    for (int32_t i = 0; i < n;) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(p, i, n, c);
        if (c >= 0 && isRegexSpace(c)) {
            if (!inRun) out += ' ';
            inRun = true;
        } else {
            out.append(s.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
            inRun = false;
        }
    }
    return out;
}

std::string makeSnippet(std::string_view plain) {
    // Most of a long text cannot reach the snippet; look at its start first.
    constexpr size_t window = 8192;
    if (plain.size() > window) {
        size_t cut = window;
        while (cut > 0 && (static_cast<unsigned char>(plain[cut]) & 0xC0) == 0x80) --cut;
        const std::string head = collapseWhiteSpace(plain.substr(0, cut));
        // More than snippetCharacters + 1 characters, found without counting them all.
        if (prefixCharacters(head, snippetCharacters + 1).size() < head.size())
            return prefixCharacters(head, snippetCharacters);
    }
    return prefixCharacters(collapseWhiteSpace(plain), snippetCharacters);
}

std::string firstCharacters(std::string_view s, size_t n) {
    if (s.size() <= n) return std::string(s);  // never more characters than bytes
    return prefixCharacters(s, n);
}

}  // namespace

// ---- records --------------------------------------------------------------

std::pair<MessageRecord, std::string> SearchIndex::makeRecord(std::string_view data, std::string_view path,
                                                              double mtime, const AuthservTrustByFolder& trusted) {
    // Attachments count and lend their names to the search text; their
    // bytes are never read here, so they are not decoded either. The message
    // is gone before `data` is: it reads the bytes where they are.
    const ParsedMessage msg = MIMEParser::parseInPlace(data, MIMEParser::AttachmentBodies::encoded);

    std::vector<std::string_view> components;
    for (size_t start = 0; start <= path.size();) {
        size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        if (slash > start) components.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }

    const std::string plain = msg.plainText();
    // The body is read in a helper process: one that trips the parser
    // costs its own counts, not the scan.
    std::optional<HTMLReport> report = HTMLReport();
    if (msg.htmlBody) {
        const IsolatedHTML::Body body{std::string(path), static_cast<int64_t>(data.size()), mtime};
        report = IsolatedHTML::inspect(*msg.htmlBody, &body);
    }
    std::optional<MailAddress> sender;
    if (!msg.from.empty()) sender = msg.from.front();
    const bool replyToMismatch = ReplyToCheck::mismatch(msg.from, msg.replyTo).has_value();
    const auto flags = SenderCheck::check(sender, {}, {});

    MessageRecord r;
    r.id = 0;
    r.path = std::string(path);
    // A file at the vault root belongs to no account; its name is no directory.
    if (!r.isAtVaultRoot()) {
        r.account = components.size() > 0 ? std::string(components[0]) : std::string();
        r.folder = components.size() > 1 ? std::string(components[1]) : std::string();
    }
    r.subject = msg.subject;
    r.fromName = sender ? sender->name : std::string();
    r.fromEmail = sender ? sender->email : std::string();
    {
        std::string to;
        bool first = true;
        for (const auto* list : {&msg.to, &msg.cc})
            for (const auto& a : *list) {
                if (!first) to += ", ";
                to += a.formatted();
                first = false;
            }
        r.to = std::move(to);
    }
    r.date = msg.date ? *msg.date : MessageRecord::dateFromSeconds(mtime);
    r.size = static_cast<int64_t>(data.size());
    r.snippet = makeSnippet(plain);
    r.attachments = static_cast<int64_t>(msg.fileAttachmentCount());
    r.htmlUnchecked = !report;
    if (!report) report = HTMLReport();
    r.trackers = report->trackerCount;
    r.remoteImages = report->remoteImageCount;
    if (!r.account.empty()) {
        if (const auto it = trusted.find(r.account); it != trusted.end())
            r.trust = SenderTrust::from(msg.headers, it->second).first;
    }
    r.replyToMismatch = replyToMismatch;
    r.linkWarnings = static_cast<int64_t>(report->linkWarnings.size());
    r.mtime = mtime;
    if (!flags.empty()) r.senderFlag = flags.front().summary;

    std::string text = msg.subject;
    text += '\n';
    {
        bool first = true;
        for (const auto* list : {&msg.from, &msg.to, &msg.cc})
            for (const auto& a : *list) {
                if (!first) text += ' ';
                text += a.name;
                text += ' ';
                text += a.email;
                first = false;
            }
    }
    text += '\n';
    text += firstCharacters(plain, maxIndexedCharacters);
    text += '\n';
    for (size_t i = 0; i < msg.attachments.size(); ++i) {
        if (i) text += ' ';
        text += msg.attachments[i].filename;
    }
    return {std::move(r), std::move(text)};
}

// ---- changes --------------------------------------------------------------

MessageRecord SearchIndex::thinRecord(Slot s) const {
    MessageRecord r;
    r.id = s;
    r.path = std::string(pathOf(s));
    r.date = dateOf(s);
    return r;
}

std::vector<MessageRecord> SearchIndex::liveRecords() const {
    std::vector<MessageRecord> out;
    out.reserve(byPath_.size());
    if (thin_) {
        for (Slot s = 0; s < slotCount(); ++s)
            if (isLive(s)) out.push_back(thinRecord(s));
        return out;
    }
    for (const auto& r : records_)
        if (r) out.push_back(*r);
    return out;
}

std::vector<MessageRecord> SearchIndex::takeLiveRecords() {
    if (thin_) return liveRecords();
    std::vector<MessageRecord> out;
    out.reserve(byPath_.size());
    thinOut(&out);
    return out;
}

void SearchIndex::dropRecords() {
    if (!thin_) thinOut(nullptr);
}

void SearchIndex::thinOut(std::vector<MessageRecord>* out) {
    indexstorage::ThinRecords thin;
    size_t pathBytes = 0;
    for (const auto& r : records_)
        if (r) pathBytes += r->path.size();
    thin.paths.reserve(pathBytes);
    thin.ends.reserve(records_.size());
    thin.dates.reserve(records_.size());
    thin.live.reserve(records_.size());
    for (auto& r : records_) {
        if (!r) {
            thin.push({}, Date{}, false);
            continue;
        }
        thin.push(r->path, r->date, true);
        if (!out) continue;
        // Moved only where nobody else holds it: a shared record stays as it is.
        if (r.use_count() == 1)
            out->push_back(std::move(*std::const_pointer_cast<MessageRecord>(r)));
        else
            out->push_back(*r);
    }
    // The slots' records go whole, not just emptied: a record's own size is
    // most of what a kept index would otherwise hold.
    std::vector<SharedRecord>().swap(records_);
    thin_ = std::move(thin);
    // Lists built by add() keep their growth slack; kept for good now, they
    // need none.
    for (auto& [token, list] : lists_) list.shrink();
    expanded_.reset();
}

void SearchIndex::thicken() {
    if (!thin_) return;
    std::vector<SharedRecord> records(slotCount());
    for (Slot s = 0; s < records.size(); ++s)
        if (isLive(s)) records[s] = std::make_shared<MessageRecord>(thinRecord(s));
    thin_.reset();
    records_ = std::move(records);
}

std::optional<MessageRecord> SearchIndex::record(std::string_view path) const {
    const auto s = slot(path);
    if (!s) return std::nullopt;
    if (thin_) return thinRecord(*s);
    return *records_[*s];
}

std::optional<SearchIndex::Slot> SearchIndex::slot(std::string_view path) const {
    return byPath_.find(path, pathLookup());
}

std::optional<std::string_view> SearchIndex::pathAt(Slot slot) const {
    if (slot >= slotCount() || !isLive(slot)) return std::nullopt;
    return pathOf(slot);
}

std::optional<Date> SearchIndex::dateAt(Slot slot) const {
    if (slot >= slotCount() || !isLive(slot)) return std::nullopt;
    return dateOf(slot);
}

uint64_t SearchIndex::nextGeneration() {
    static std::atomic<uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

void SearchIndex::changed() {
    generation_ = nextGeneration();
    sortedTokens_.reset();
    newestFirst_.reset();
    placeByDate_.clear();
    liveBits_.reset();
    shortPrefixes_.clear();
    expanded_.reset();
}

void SearchIndex::add(MessageRecord record, std::string_view text) {
    addTokenized(std::move(record), distinctTokens(text));
}

std::vector<std::string> SearchIndex::distinctTokens(std::string_view text) {
    auto tokens = tokenize(text);
    std::sort(tokens.begin(), tokens.end());
    tokens.erase(std::unique(tokens.begin(), tokens.end()), tokens.end());
    return tokens;
}

void SearchIndex::addTokenized(MessageRecord record, std::vector<std::string> tokens) {
    thicken();
    remove(record.path);
    const auto slot = static_cast<Slot>(records_.size());
    record.id = slot;
    // Not const itself: compact() renumbers a record nobody else holds in place.
    records_.push_back(std::make_shared<MessageRecord>(std::move(record)));
    byPath_.insert(slot, pathLookup());
    // The new slot is the highest, so every list stays ascending.
    for (auto& t : tokens) lists_[std::move(t)].append(slot);
    changed();
}

void SearchIndex::remove(std::string_view path) {
    const auto s = byPath_.find(path, pathLookup());
    if (!s) return;
    byPath_.erase(path, pathLookup());
    if (thin_)
        thin_->live[*s] = false;
    else
        records_[*s].reset();
    if (liveBits_) (*liveBits_)[*s >> 6] &= ~(uint64_t{1} << (*s & 63));
    expanded_.reset();
}

void SearchIndex::compact() {
    thicken();
    constexpr Slot gone = static_cast<Slot>(-1);
    std::vector<Slot> renumber(records_.size(), gone);
    std::vector<SharedRecord> live;
    live.reserve(byPath_.size());
    for (size_t old = 0; old < records_.size(); ++old) {
        if (!records_[old]) continue;
        const auto slot = static_cast<Slot>(live.size());
        renumber[old] = slot;
        SharedRecord r = std::move(records_[old]);
        if (r->id != static_cast<int64_t>(slot)) {
            // A record someone else holds keeps its number there: the index
            // renumbers a copy.
            if (r.use_count() == 1) {
                std::const_pointer_cast<MessageRecord>(r)->id = slot;
            } else {
                auto copy = std::make_shared<MessageRecord>(*r);
                copy->id = slot;
                r = std::move(copy);
            }
        }
        live.push_back(std::move(r));
    }
    records_ = std::move(live);
    byPath_.clear();
    for (size_t s = 0; s < records_.size(); ++s) byPath_.insert(static_cast<Slot>(s), pathLookup());

    for (auto it = lists_.begin(); it != lists_.end();) {
        indexstorage::PostingList renumbered;
        it->second.forEach([&](Slot s) {
            if (s < renumber.size() && renumber[s] != gone) renumbered.append(renumber[s]);
        });
        if (renumbered.empty()) {
            it = lists_.erase(it);
        } else {
            renumbered.shrink();
            it->second = std::move(renumbered);
            ++it;
        }
    }
    changed();
}

const SearchIndex::PostingsMap& SearchIndex::postings() const {
    if (!expanded_) {
        PostingsMap m;
        m.reserve(lists_.size());
        for (const auto& [token, list] : lists_) m.emplace(token, list.slots());
        expanded_ = std::move(m);
    }
    return *expanded_;
}

// ---- queries --------------------------------------------------------------

const std::vector<SearchIndex::Entry>& SearchIndex::sortedTokens() const {
    if (!sortedTokens_) {
        std::vector<Entry> entries;
        entries.reserve(lists_.size());
        for (const auto& kv : lists_) entries.push_back(&kv);
        std::sort(entries.begin(), entries.end(), [](Entry a, Entry b) { return a->first < b->first; });
        sortedTokens_ = std::move(entries);
    }
    return *sortedTokens_;
}

bool SearchIndex::newer(Slot a, Slot b) const { return newer({dateOf(a), a}, {dateOf(b), b}); }

bool SearchIndex::newer(const std::pair<Date, Slot>& a, const std::pair<Date, Slot>& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
}

const std::vector<SearchIndex::Slot>& SearchIndex::newestFirst() const {
    if (!newestFirst_) {
        std::vector<Slot> order;
        order.reserve(byPath_.size());
        for (Slot s = 0; s < slotCount(); ++s)
            if (isLive(s)) order.push_back(s);
        std::sort(order.begin(), order.end(), [&](Slot a, Slot b) { return newer(a, b); });
        placeByDate_.assign(slotCount(), 0);
        for (size_t i = 0; i < order.size(); ++i) placeByDate_[order[i]] = static_cast<uint32_t>(i);
        newestFirst_ = std::move(order);
    }
    return *newestFirst_;
}

const std::vector<uint64_t>& SearchIndex::liveBits() const {
    if (!liveBits_) {
        const size_t n = slotCount();
        std::vector<uint64_t> bits((n + 63) / 64, 0);
        for (Slot s = 0; s < n; ++s)
            if (isLive(s)) bits[s >> 6] |= uint64_t{1} << (s & 63);
        liveBits_ = std::move(bits);
    }
    return *liveBits_;
}

void SearchIndex::prepareQueries() const {
    sortedTokens();
    newestFirst();
    liveBits();
    buildShortPrefixes();
}

void SearchIndex::buildShortPrefixes() const {
    shortPrefixes_.clear();
    const auto& tokens = sortedTokens();
    const size_t n = slotCount();
    const size_t words = (n + 63) / 64;
    // A longer prefix names fewer words, so it needs more postings to be
    // worth its bits. Since a three-byte prefix's words are among those of
    // its two-byte one, with no more postings, only a two-byte prefix that
    // qualifies can hold one that does.
    const size_t least2 = std::max<size_t>(n / 2, 1), least3 = std::max<size_t>(n, 1);
    const auto postingsFrom = [&](size_t i, std::string_view prefix, size_t& end) {
        size_t postings = 0;
        for (end = i; end < tokens.size() && std::string_view(tokens[end]->first).starts_with(prefix); ++end)
            postings += tokens[end]->second.size();
        return postings;
    };
    // The words that begin with one prefix lie together in sorted order.
    struct Run {
        size_t begin, end;
    };
    std::vector<Run> runs;
    for (size_t i = 0; i < tokens.size();) {
        const std::string_view token = tokens[i]->first;
        if (token.size() < 2) {
            ++i;
            continue;
        }
        size_t end = i;
        if (postingsFrom(i, token.substr(0, 2), end) >= least2) runs.push_back({i, end});
        i = end;
    }

    // Each run's bits, with those of the three-byte prefixes inside it that
    // qualify; every posting list is read once, the three-byte bits folded
    // into the two-byte ones.
    using Bits = std::vector<uint64_t>;
    std::vector<std::vector<std::pair<std::string_view, Bits>>> made(runs.size());
    const auto mark = [&](size_t t, Bits& bits) {
        tokens[t]->second.forEach([&](Slot s) {
            if (s < n) bits[s >> 6] |= uint64_t{1} << (s & 63);
        });
    };
    const auto makeRun = [&](size_t r) {
        const auto [begin, end] = runs[r];
        Bits two(words, 0);
        for (size_t i = begin; i < end;) {
            const std::string_view token = tokens[i]->first;
            if (token.size() < 3) {
                mark(i++, two);
                continue;
            }
            size_t subEnd = i;
            if (postingsFrom(i, token.substr(0, 3), subEnd) < least3) {
                for (; i < subEnd; ++i) mark(i, two);
                continue;
            }
            Bits three(words, 0);
            for (; i < subEnd; ++i) mark(i, three);
            for (size_t w = 0; w < words; ++w) two[w] |= three[w];
            made[r].emplace_back(token.substr(0, 3), std::move(three));
        }
        made[r].emplace_back(std::string_view(tokens[begin]->first).substr(0, 2), std::move(two));
    };
    // The prefixes that qualify are few, and each a long walk of posting
    // lists: a few threads take them in turn.
    std::atomic<size_t> next{0};
    const auto work = [&] {
        for (size_t r; (r = next.fetch_add(1)) < runs.size();) makeRun(r);
    };
    const size_t helpers =
        std::min<size_t>({runs.size() / 2, 3, std::max(1u, std::thread::hardware_concurrency()) - 1});
    std::vector<std::thread> threads;
    for (size_t h = 0; h < helpers; ++h) threads.emplace_back(work);
    work();
    for (auto& t : threads) t.join();
    for (auto& run : made)
        for (auto& [prefix, bits] : run) shortPrefixes_.emplace(std::string(prefix), std::move(bits));
}

std::pair<size_t, size_t> SearchIndex::prefixRange(std::string_view prefix) const {
    const auto& tokens = sortedTokens();
    size_t lo = 0, hi = tokens.size();
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (std::string_view(tokens[mid]->first) < prefix)
            lo = mid + 1;
        else
            hi = mid;
    }
    size_t end = lo;
    while (end < tokens.size() && std::string_view(tokens[end]->first).substr(0, prefix.size()) == prefix) ++end;
    return {lo, end};
}

std::vector<std::string_view> SearchIndex::tokensWithPrefix(std::string_view prefix) const {
    const auto [lo, hi] = prefixRange(prefix);
    std::vector<std::string_view> out;
    out.reserve(hi - lo);
    for (size_t i = lo; i < hi; ++i) out.push_back((*sortedTokens_)[i]->first);
    return out;
}

std::vector<SearchIndex::Slot> SearchIndex::searchSlots(std::string_view query) const {
    std::vector<Slot> slots;
    searchSlots(query, slots);
    return slots;
}

const std::vector<uint64_t>& SearchIndex::prefixBits(std::string_view prefix, size_t words) const {
    struct Kept {
        uint64_t generation = 0;
        std::string prefix;
        std::vector<uint64_t> bits;
        uint64_t used = 0;
    };
    // A person types a word and takes it back a key at a time: each prefix
    // comes twice, and the short ones, which name the most tokens, again
    // with the next word.
    if (const auto it = shortPrefixes_.find(prefix); it != shortPrefixes_.end() && it->second.size() == words)
        return it->second;
    thread_local std::array<Kept, 16> kept;
    thread_local uint64_t clock = 0;
    ++clock;
    Kept* oldest = &kept[0];
    for (Kept& k : kept) {
        if (k.generation == generation_ && k.bits.size() == words && k.prefix == prefix) {
            k.used = clock;
            return k.bits;
        }
        if (k.used < oldest->used) oldest = &k;
    }
    Kept& k = *oldest;
    k.generation = 0;  // not valid while it is being filled
    k.bits.assign(words, 0);
    const size_t n = slotCount();
    const auto [lo, hi] = prefixRange(prefix);
    const auto& tokens = *sortedTokens_;
    for (size_t i = lo; i < hi; ++i)
        tokens[i]->second.forEach([&](Slot s) {
            if (s < n) k.bits[s >> 6] |= uint64_t{1} << (s & 63);
        });
    k.prefix.assign(prefix);
    k.generation = generation_;
    k.used = clock;
    return k.bits;
}

size_t SearchIndex::markHits(const std::vector<std::string>& tokens, std::vector<uint64_t>& result) const {
    const size_t words = (slotCount() + 63) / 64;
    if (tokens.empty()) {
        result.assign(words, 0);
        return 0;
    }
    bool firstToken = true;
    for (const auto& token : tokens) {
        const std::vector<uint64_t>& current = prefixBits(token, words);
        bool any = false;
        if (firstToken) {
            result.assign(current.begin(), current.end());
            for (uint64_t w : result) any |= w != 0;
            firstToken = false;
        } else {
            for (size_t w = 0; w < words; ++w) any |= (result[w] &= current[w]) != 0;
        }
        // Every word is clear already.
        if (!any) return 0;
    }
    // Removed records stay in the posting lists (and in kept prefixes) until
    // compact(); they drop out here.
    const auto& live = liveBits();
    size_t hits = 0;
    for (size_t w = 0; w < words; ++w) hits += static_cast<size_t>(__builtin_popcountll(result[w] &= live[w]));
    return hits;
}

void SearchIndex::hitBits(std::string_view query, std::vector<uint64_t>& out) const {
    markHits(tokenize(query), out);
}

void SearchIndex::hitBitsOfTokens(const std::vector<std::string>& tokens, std::vector<uint64_t>& out) const {
    markHits(tokens, out);
}

bool SearchIndex::narrows(const std::vector<std::string>& before, const std::vector<std::string>& after) {
    if (before.empty()) return false;
    // A longer word begins fewer indexed words: its matches are among those
    // of every word that begins it.
    return std::all_of(before.begin(), before.end(), [&](const std::string& b) {
        return std::any_of(after.begin(), after.end(), [&](const std::string& a) { return a.starts_with(b); });
    });
}

void SearchIndex::searchSlots(std::string_view query, std::vector<Slot>& slots) const {
    searchTokens(tokenize(query), slots);
}

void SearchIndex::searchTokens(const std::vector<std::string>& tokens, std::vector<Slot>& slots) const {
    thread_local std::vector<uint32_t> places;
    searchPlaces(tokens, places);
    const auto& order = newestFirst();
    slots.resize(places.size());
    for (size_t i = 0; i < places.size(); ++i) slots[i] = order[places[i]];
}

void SearchIndex::searchPlaces(const std::vector<std::string>& tokens, std::vector<uint32_t>& places) const {
    places.clear();
    const size_t n = slotCount();
    const size_t words = (n + 63) / 64;
    // Kept per thread from one query to the next: a fresh bitmap of a
    // large index each time would cost the allocator more than the query.
    thread_local std::vector<uint64_t> result;
    const size_t hits = markHits(tokens, result);
    if (hits == 0) return;
    const auto& order = newestFirst();
    if (hits > n / 32) {
        // Many matches: each hit marks its place in the date order, and the
        // marks are read off in order. Cheaper than sorting, and than walking
        // the whole date order to test each slot's bit, whose outcome no
        // branch predictor can guess and which reads the order in full.
        thread_local std::vector<uint64_t> marked;
        marked.assign((order.size() + 63) / 64, 0);
        for (size_t w = 0; w < words; ++w)
            for (uint64_t bits = result[w]; bits; bits &= bits - 1) {
                const uint32_t p = placeByDate_[w * 64 + static_cast<size_t>(__builtin_ctzll(bits))];
                marked[p >> 6] |= uint64_t{1} << (p & 63);
            }
        places.resize(hits);
        size_t k = 0;
        for (size_t w = 0; w < marked.size(); ++w)
            for (uint64_t bits = marked[w]; bits; bits &= bits - 1)
                places[k++] = static_cast<uint32_t>(w * 64 + static_cast<size_t>(__builtin_ctzll(bits)));
        places.resize(k);
        return;
    }
    // A few: sorted by their places in the date order, which lie together,
    // rather than by dates read from records scattered across memory.
    places.reserve(hits);
    for (size_t w = 0; w < words; ++w)
        for (uint64_t bits = result[w]; bits; bits &= bits - 1)
            places.push_back(placeByDate_[w * 64 + static_cast<size_t>(__builtin_ctzll(bits))]);
    std::sort(places.begin(), places.end());
}

std::vector<MessageRecord> SearchIndex::search(std::string_view query) const {
    thread_local std::vector<Slot> slots;
    searchSlots(query, slots);
    // The records are copied in slot order, the order they (and their
    // strings) lie in memory, each into its place in the date order. Read in
    // date order instead, every record and every string of it is a cache and
    // TLB miss once the index outgrows the caches, so that the cost of each
    // hit rose with the size of the index.
    std::vector<MessageRecord> out;
    out.reserve(slots.size());
    // Fresh memory, hundreds of bytes a hit: a page fault every 4 KB cost
    // more than the copying once results ran to tens of megabytes.
    const size_t bytes = out.capacity() * sizeof(MessageRecord);
    if (bytes >= 4 * LargePages::size) LargePages::advise(out.data(), bytes);
    out.resize(slots.size());
    const auto copy = [&](Slot s, size_t to) {
        if (thin_)
            out[to] = thinRecord(s);
        else
            out[to] = *records_[s];
    };
    const size_t n = slotCount();
    if (slots.size() > n / 32) {
        constexpr uint32_t none = static_cast<uint32_t>(-1);
        thread_local std::vector<uint32_t> placeOf;
        placeOf.assign(n, none);
        for (size_t i = 0; i < slots.size(); ++i) placeOf[slots[i]] = static_cast<uint32_t>(i);
        for (Slot s = 0; s < n; ++s)
            if (placeOf[s] != none) copy(s, placeOf[s]);
    } else {
        thread_local std::vector<std::pair<Slot, uint32_t>> bySlot;
        bySlot.clear();
        for (size_t i = 0; i < slots.size(); ++i) bySlot.emplace_back(slots[i], static_cast<uint32_t>(i));
        std::sort(bySlot.begin(), bySlot.end());
        for (const auto& [s, to] : bySlot) copy(s, to);
    }
    return out;
}

// ---- file -----------------------------------------------------------------

std::string SearchIndex::encode() const {
    std::string out;
    size_t estimate = 64;
    for (const auto& r : records_)
        estimate += r ? 400 + r->path.size() + r->subject.size() + r->snippet.size() + r->to.size() : 5;
    for (const auto& kv : lists_) estimate += kv.first.size() + 4 + size_t{kv.second.size()} * 6;
    out.reserve(estimate);
    encode([&](std::string_view piece) { out += piece; });
    return out;
}

void SearchIndex::encode(const std::function<void(std::string_view)>& sink) const {
    if (thin_) {
        // Not for saving (the records are gone), but whole all the same.
        SearchIndex copy;
        copy.thin_ = thin_;
        copy.lists_ = lists_;
        copy.thicken();
        copy.encode(sink);
        return;
    }
    constexpr size_t pieceSize = size_t{1} << 20;
    std::string out;
    out.reserve(pieceSize + 64 * 1024);
    const auto flushIfFull = [&] {
        if (out.size() < pieceSize) return;
        sink(out);
        out.clear();
    };

    JSONWriter w(out);
    w.beginObject();
    w.key("version");
    w.integer(fileVersion);
    w.key("records");
    w.beginArray();
    for (const auto& r : records_) {
        if (r)
            r->writeJSON(w);
        else
            w.null();
        flushIfFull();
    }
    w.endArray();
    w.key("postings");
    w.beginObject();
    // Sorted, so that an unchanged index always writes the same bytes.
    for (Entry e : sortedTokens()) {
        w.key(e->first);
        w.beginArray();
        e->second.forEach([&](Slot s) { w.integer(s); });
        w.endArray();
        flushIfFull();
    }
    w.endObject();
    w.endObject();
    sink(out);
}

void SearchIndex::save(const std::filesystem::path& file, const std::function<void()>& written) const {
    if (file.has_parent_path()) createPrivateDirectories(file.parent_path());
    writeFileAtomically(file, [this, &written](const std::function<void(std::string_view)>& write) {
        encode(write);
        if (written) written();
    });
}

}  // namespace bx
