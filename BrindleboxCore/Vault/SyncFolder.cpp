#include "Vault/SyncFolder.h"

#include <algorithm>
#include <charconv>

#include "Util/Unicode.h"
#include "Vault/ArchiveLayout.h"

namespace bx {

namespace {

// The UID a key stands for, when the key is exactly its decimal text: "007"
// or "+7" are other keys, kept as written.
std::optional<std::uint32_t> canonicalUID(std::string_view key) {
    const auto uid = parseDecimal<std::uint32_t>(key);
    if (!uid) return std::nullopt;
    char buf[16];
    if (uidKey(*uid, buf) != key) return std::nullopt;
    return uid;
}

}  // namespace

std::string_view uidKey(std::uint32_t uid, char (&buf)[16]) {
    const auto r = std::to_chars(buf, buf + sizeof buf, uid);
    return std::string_view(buf, static_cast<std::size_t>(r.ptr - buf));
}

namespace {

// A record kept whole costs the whole path (some 60 bytes) where the others
// cost a few: one in 64 keeps that to about a byte a message, and paths are
// read in order (saving, listing) or seldom one by one.
constexpr std::uint32_t kRestartEvery = 64;
constexpr std::uint32_t kNarrowLimit = 1u << 28;  // sizes below it are held in the entry

void putVarint(std::string& out, std::size_t v) {
    while (v >= 0x80) {
        out += static_cast<char>(static_cast<unsigned char>(v | 0x80));
        v >>= 7;
    }
    out += static_cast<char>(static_cast<unsigned char>(v));
}

std::size_t getVarint(const std::string& in, std::size_t& at) {
    std::size_t v = 0;
    for (int shift = 0;; shift += 7) {
        const auto byte = static_cast<unsigned char>(in[at++]);
        v |= static_cast<std::size_t>(byte & 0x7F) << shift;
        if (!(byte & 0x80)) return v;
    }
}

}  // namespace

SyncEntries::Entry& SyncEntries::slot(std::uint32_t uid) {
    thaw();
    // Sizes are set in the order their paths were (a sync file lists both
    // by UID): the entry after the last one is tried before a search.
    if (next_ < entries_.size() && entries_[next_].uid == uid) return entries_[next_++];
    if (entries_.empty() || entries_.back().uid < uid) {
        entries_.push_back({uid, 0, 0, 0});
        next_ = entries_.size();
        return entries_.back();
    }
    auto it = std::lower_bound(entries_.begin(), entries_.end(), uid,
                               [](const Entry& e, std::uint32_t u) { return e.uid < u; });
    next_ = static_cast<std::size_t>(it - entries_.begin()) + 1;
    if (it != entries_.end() && it->uid == uid) return *it;
    return *entries_.insert(it, Entry{uid, 0, 0, 0});
}

const SyncEntries::Entry* SyncEntries::find(std::uint32_t uid) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), uid,
                               [](const Entry& e, std::uint32_t u) { return e.uid < u; });
    return it != entries_.end() && it->uid == uid ? &*it : nullptr;
}

void SyncEntries::storePath(Entry& e, std::string_view path) {
    // A replaced path stays in the block unused; replacing is rare (a UID
    // delivered twice) and the block is rebuilt on the next load.
    char buf[16];
    const std::string_view key = uidKey(e.uid, buf);
    if (path.size() > key.size() + 5 && path.ends_with(".eml") && path[path.size() - key.size() - 5] == ' ' &&
        path.substr(path.size() - key.size() - 4, key.size()) == key) {
        path.remove_suffix(key.size() + 5);
        e.flags |= kUidTail;
    } else {
        e.flags &= static_cast<std::uint8_t>(~kUidTail);
    }
    std::size_t shared = 0;
    if (sinceRestart_ == 0 || sinceRestart_ >= kRestartEvery || paths_.empty()) {
        sinceRestart_ = 0;
        restarts_.push_back(static_cast<std::uint32_t>(paths_.size()));
    } else {
        const std::size_t most = std::min(last_.size(), path.size());
        while (shared < most && last_[shared] == path[shared]) ++shared;
    }
    ++sinceRestart_;
    e.pathOffset = static_cast<std::uint32_t>(paths_.size());
    putVarint(paths_, shared);
    putVarint(paths_, path.size() - shared);
    paths_.append(path.substr(shared));
    last_.assign(path);
    e.flags |= kPath;
}

void SyncEntries::storeSize(Entry& e, std::int64_t size) {
    if (size >= 0 && size < kNarrowLimit) {
        e.size = static_cast<std::uint32_t>(size);
        if (e.flags & kWideSize) wideSizes_.erase(e.uid);
        e.flags = static_cast<std::uint8_t>((e.flags & ~kWideSize) | kSize);
    } else {
        e.size = 0;
        wideSizes_[e.uid] = size;
        e.flags |= kSize | kWideSize;
    }
}

std::int64_t SyncEntries::sizeOf(const Entry& e) const {
    if (!(e.flags & kWideSize)) return e.size;
    const auto it = wideSizes_.find(e.uid);
    return it != wideSizes_.end() ? it->second : 0;
}

// The text of the record at `offset`, given `text` holding the record before
// it (or anything, for a restart record). Sets *next to the record after it.
std::string_view SyncEntries::decode(std::size_t offset, std::string& text, std::size_t* next) const {
    std::size_t at = offset;
    const std::size_t shared = getVarint(paths_, at);
    const std::size_t rest = getVarint(paths_, at);
    text.resize(shared);
    text.append(paths_, at, rest);
    *next = at + rest;
    return text;
}

std::string_view SyncEntries::Reader::path(const Entry& e) {
    const std::string_view text = at(e.pathOffset);
    if (!(e.flags & kUidTail)) return text;
    char buf[16];
    out_.assign(text);
    out_ += ' ';
    out_ += uidKey(e.uid, buf);
    out_ += ".eml";
    return out_;
}

std::string_view SyncEntries::Reader::at(std::uint32_t offset) {
    if (valid_ && offset == current_) return text_;
    const auto& restarts = owner_.restarts_;
    // The last restart at or before `offset`.
    const auto r = std::upper_bound(restarts.begin(), restarts.end(), offset);
    std::size_t from = r == restarts.begin() ? 0 : *(r - 1);
    // Going on from the record held is as good when it lies between.
    if (valid_ && next_ > from && next_ <= offset) from = next_;
    else text_.clear();
    for (std::size_t at = from;;) {
        std::size_t after = 0;
        owner_.decode(at, text_, &after);
        current_ = at;
        next_ = after;
        valid_ = true;
        if (at >= offset) break;
        at = after;
    }
    return text_;
}

void SyncEntries::setPath(std::uint32_t uid, std::string_view path) {
    storePath(slot(uid), path);
}

void SyncEntries::setSize(std::uint32_t uid, std::int64_t size) {
    storeSize(slot(uid), size);
}

void SyncEntries::setPath(std::string_view key, std::string_view path) {
    if (const auto uid = canonicalUID(key)) return setPath(*uid, path);
    other_[std::string(key)].path = std::string(path);
}

void SyncEntries::setSize(std::string_view key, std::int64_t size) {
    if (const auto uid = canonicalUID(key)) return setSize(*uid, size);
    other_[std::string(key)].size = size;
}

std::optional<std::string> SyncEntries::path(std::uint32_t uid) const {
    if (frozen_) {
        std::optional<std::string> found;
        walkFrozen([&](std::uint32_t u, std::uint8_t flags, std::int64_t, std::string_view path) {
            if (u == uid && (flags & kPath)) found = std::string(path);
            return u < uid;
        });
        return found;
    }
    const Entry* e = find(uid);
    if (!e || !(e->flags & kPath)) return std::nullopt;
    Reader reader(*this);
    return std::string(reader.path(*e));
}

std::optional<std::int64_t> SyncEntries::size(std::uint32_t uid) const {
    if (frozen_) {
        std::optional<std::int64_t> found;
        walkFrozen([&](std::uint32_t u, std::uint8_t flags, std::int64_t size, std::string_view) {
            if (u == uid && (flags & kSize)) found = size;
            return u < uid;
        });
        return found;
    }
    const Entry* e = find(uid);
    if (!e || !(e->flags & kSize)) return std::nullopt;
    return sizeOf(*e);
}

void SyncEntries::clearPaths() {
    thaw();
    for (auto& e : entries_) e.flags &= static_cast<std::uint8_t>(~kPath);
    for (auto& [key, o] : other_) o.path.reset();
}

void SyncEntries::clearSizes() {
    thaw();
    for (auto& e : entries_) e.flags &= static_cast<std::uint8_t>(~(kSize | kWideSize));
    wideSizes_.clear();
    for (auto& [key, o] : other_) o.size.reset();
}

void SyncEntries::clear() {
    thaw();
    entries_.clear();
    paths_.clear();
    restarts_.clear();
    last_.clear();
    sinceRestart_ = 0;
    wideSizes_.clear();
    other_.clear();
}

void SyncEntries::dropUnsafePaths() {
    thaw();
    Reader reader(*this);
    for (auto& e : entries_)
        if ((e.flags & kPath) && !ArchiveLayout::isSafeRelativePath(reader.path(e)))
            e.flags &= static_cast<std::uint8_t>(~kPath);
    for (auto& [key, o] : other_)
        if (o.path && !ArchiveLayout::isSafeRelativePath(*o.path)) o.path.reset();
}

std::size_t SyncEntries::pathCount() const {
    std::size_t n = 0;
    if (frozen_) {
        walkFrozen([&](std::uint32_t, std::uint8_t flags, std::int64_t, std::string_view) {
            n += (flags & kPath) ? 1 : 0;
            return true;
        });
        for (const auto& [key, o] : other_) n += o.path ? 1 : 0;
        return n;
    }
    for (const auto& e : entries_) n += (e.flags & kPath) ? 1 : 0;
    for (const auto& [key, o] : other_) n += o.path ? 1 : 0;
    return n;
}

void SyncEntries::reserve(std::size_t more, std::size_t pathBytes) {
    thaw();
    entries_.reserve(entries_.size() + more);
    // A record is never longer than its path and two short lengths.
    paths_.reserve(paths_.size() + more * (pathBytes + 4));
    restarts_.reserve(restarts_.size() + more / kRestartEvery + 1);
}

void SyncEntries::appendUnordered(std::string_view key, std::optional<std::string_view> path,
                                  std::optional<std::int64_t> size) {
    thaw();
    const auto uid = canonicalUID(key);
    if (!uid) {
        Other& o = other_[std::string(key)];
        if (path) o.path = std::string(*path);
        if (size) o.size = size;
        return;
    }
    Entry e{*uid, 0, 0, 0};
    if (path) storePath(e, *path);
    if (size) {
        // Wide sizes of entries merged away in finish() are dropped there.
        if (*size >= 0 && *size < kNarrowLimit) {
            e.size = static_cast<std::uint32_t>(*size);
            e.flags |= kSize;
        } else {
            wideSizes_[*uid] = *size;  // a later one for the same UID wins, as in finish()
            e.flags |= kSize | kWideSize;
        }
    }
    entries_.push_back(e);
}

void SyncEntries::finish() {
    thaw();
    // Keys arrive in the file's order (text order: "10" before "9"), paths
    // and sizes apart: one sort, then one entry per UID, the last word of
    // each kind counting.
    std::stable_sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.uid < b.uid; });
    std::size_t out = 0;
    bool inOrder = true;
    std::uint32_t lastOffset = 0;
    bool anyPath = false;  // lastOffset holds a path's
    for (std::size_t i = 0; i < entries_.size();) {
        Entry merged = entries_[i];
        std::size_t j = i + 1;
        for (; j < entries_.size() && entries_[j].uid == merged.uid; ++j) {
            const Entry& later = entries_[j];
            if (later.flags & kPath) {
                merged.pathOffset = later.pathOffset;
                merged.flags = static_cast<std::uint8_t>((merged.flags & ~kUidTail) | (later.flags & kUidTail) | kPath);
            }
            if (later.flags & kSize) {
                merged.size = later.size;
                merged.flags = static_cast<std::uint8_t>((merged.flags & ~kWideSize) | (later.flags & (kSize | kWideSize)));
            }
        }
        if (!(merged.flags & kWideSize)) wideSizes_.erase(merged.uid);
        if (merged.flags & kPath) {
            if (anyPath && merged.pathOffset <= lastOffset) inOrder = false;
            lastOffset = merged.pathOffset;
            anyPath = true;
        }
        if (merged.flags) entries_[out++] = merged;
        i = j;
    }
    entries_.resize(out);
    entries_.shrink_to_fit();
    // The block is laid out again in UID order when it is not (a file lists
    // "10" before "9"), so that reading the paths by UID goes straight
    // through it, and paths given twice leave nothing behind.
    if (!inOrder) {
        SyncEntries block;
        block.paths_.reserve(paths_.size());
        Reader reader(*this);
        for (auto& e : entries_)
            if (e.flags & kPath) {
                Entry copy = e;
                block.storePath(copy, reader.path(e));
                e.pathOffset = copy.pathOffset;
                e.flags = copy.flags;
            }
        paths_ = std::move(block.paths_);
        restarts_ = std::move(block.restarts_);
        last_ = std::move(block.last_);
        sinceRestart_ = block.sinceRestart_;
    }
    paths_.shrink_to_fit();
    restarts_.shrink_to_fit();
}

// The offset just after the record at `offset`.
std::size_t SyncEntries::skipRecord(std::size_t offset) const {
    getVarint(paths_, offset);
    const std::size_t rest = getVarint(paths_, offset);
    return offset + rest;
}

void SyncEntries::freeze() {
    if (frozen_ || entries_.empty()) return;
    // The paths must be the block's records one after another in UID order,
    // the first of them one that is kept whole: a replaced path, or a block
    // read from a file in another order, leaves the entries as they are.
    std::size_t record = 0;
    bool first = true;
    for (const auto& e : entries_) {
        if (!(e.flags & kPath)) continue;
        if (first) {
            if (!std::binary_search(restarts_.begin(), restarts_.end(), e.pathOffset)) return;
            first = false;
        } else if (e.pathOffset != record) {
            return;
        }
        record = skipRecord(e.pathOffset);
    }
    std::string packed;
    packed.reserve(entries_.size() * 4);
    std::uint32_t previous = 0;
    packedPathsFrom_ = 0;
    first = true;
    for (const auto& e : entries_) {
        putVarint(packed, (static_cast<std::size_t>(e.uid - previous) << 4) | e.flags);
        if ((e.flags & kSize) && !(e.flags & kWideSize)) putVarint(packed, e.size);
        if ((e.flags & kPath) && first) {
            packedPathsFrom_ = e.pathOffset;
            first = false;
        }
        previous = e.uid;
    }
    packed.shrink_to_fit();
    packed_ = std::move(packed);
    std::vector<Entry>().swap(entries_);
    next_ = 0;
    frozen_ = true;
    paths_.shrink_to_fit();
    restarts_.shrink_to_fit();
}

void SyncEntries::thaw() {
    if (!frozen_) return;
    std::vector<Entry> entries;
    std::size_t at = 0, record = packedPathsFrom_;
    std::uint32_t uid = 0;
    while (at < packed_.size()) {
        const std::size_t head = getVarint(packed_, at);
        uid += static_cast<std::uint32_t>(head >> 4);
        Entry e{uid, 0, 0, static_cast<std::uint8_t>(head & 0xF)};
        if ((e.flags & kSize) && !(e.flags & kWideSize)) e.size = static_cast<std::uint32_t>(getVarint(packed_, at));
        if (e.flags & kPath) {
            e.pathOffset = static_cast<std::uint32_t>(record);
            record = skipRecord(record);
        }
        entries.push_back(e);
    }
    entries_ = std::move(entries);
    std::string().swap(packed_);
    packedPathsFrom_ = 0;
    next_ = 0;
    frozen_ = false;
}

}  // namespace bx
