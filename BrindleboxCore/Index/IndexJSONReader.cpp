// Reads index.json's text into an index, whole or in pieces: no files, no threads.
// The text is read as a stream of events, so a large file never exists
// twice in memory as text and as a document tree. The events have the shape
// of nlohmann's SAX interface.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "Index/IndexJSONReader.h"
#include "Util/Unicode.h"
#include "Vault/ArchiveLayout.h"

namespace bx {

namespace {

// A strict JSON reader (RFC 8259: no comments, no trailing commas, valid
// UTF-8, no lone surrogates) that feeds the decoder's events directly. It is
// several times faster than a general-purpose parser on index.json, which
// is mostly short strings and small integers.
class Reader {
public:
    Reader(std::string_view text, IndexDecoder& h)
        : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), h_(h) {}
    // Reads from a source that fills its buffer as the reader advances.
    Reader(IndexTextSource& source, IndexDecoder& h)
        : begin_(source.data()),
          p_(source.data()),
          end_(source.data()),
          h_(h),
          source_(&source),
          nextRelease_(source.data()) {}

    bool document() {
        if (!value(0)) return false;
        skipSpace();
        return p_ == end_;
    }
    // Where reading stopped, from the start of the text.
    size_t offset() const { return static_cast<size_t>(p_ - begin_); }

    using Part = IndexJSONReader::Part;
    // Reads one piece of a file laid out as the index writes it: from where
    // a record or a posting list begins (the decoder resumed there) on to
    // the end of the source, which must fall just after a comma between two
    // of them or, for the last piece, at the end of the file. `part` says
    // where the piece starts and, when it returns true, where it stopped.
    bool piece(Part& part) {
        while (true) {
            if (part == Part::records) {
                if (!value(1)) return false;
            } else {
                if (!avail() || *p_ != '"' || !string(buffer_) || !h_.key(buffer_)) return false;
                if (!avail() || *p_ != ':') return false;
                ++p_;
                if (!value(1)) return false;
            }
            release();
            if (!avail()) return false;
            const char c = *p_++;
            if (c == ',') {
                if (!avail()) return true;
                continue;
            }
            if (part == Part::records && c == ']') {
                std::string key = "postings";
                if (!h_.end_array() || !literal(R"(,"postings":{)") || !h_.key(key) || !h_.start_object(0))
                    return false;
                part = Part::postings;
                if (avail() && *p_ == '}') return closing(part);
                continue;
            }
            if (part == Part::postings && c == '}') {
                --p_;
                return closing(part);
            }
            return false;
        }
    }

private:
    static constexpr int maxDepth = 512;

    void skipSpace() {
        while (avail() && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }

    bool literal(std::string_view word) {
        if (!avail(word.size()) || std::string_view(p_, word.size()) != word) return false;
        p_ += word.size();
        return true;
    }

    bool value(int depth) {
        skipSpace();
        if (!avail()) return false;
        switch (*p_) {
            case '{': return object(depth + 1);
            case '[': return array(depth + 1);
            case '"':
                if (!string(buffer_)) return false;
                return h_.string(buffer_);
            case 't': return literal("true") && h_.boolean(true);
            case 'f': return literal("false") && h_.boolean(false);
            case 'n': return literal("null") && h_.null();
            default: return number();
        }
    }

    bool object(int depth) {
        if (depth > maxDepth) return false;
        ++p_;
        if (!h_.start_object(static_cast<std::size_t>(-1))) return false;
        skipSpace();
        if (avail() && *p_ == '}') {
            ++p_;
            return h_.end_object();
        }
        while (true) {
            skipSpace();
            if (!avail() || *p_ != '"' || !string(buffer_) || !h_.key(buffer_)) return false;
            skipSpace();
            if (!avail() || *p_ != ':') return false;
            ++p_;
            if (!value(depth)) return false;
            skipSpace();
            if (!avail()) return false;
            if (*p_ == ',') {
                ++p_;
                continue;
            }
            if (*p_ != '}') return false;
            ++p_;
            return h_.end_object();
        }
    }

    bool array(int depth) {
        if (depth > maxDepth) return false;
        ++p_;
        if (!h_.start_array(static_cast<std::size_t>(-1))) return false;
        skipSpace();
        if (avail() && *p_ == ']') {
            ++p_;
            return h_.end_array();
        }
        const bool postingList = h_.inPostingList();
        while (true) {
            if (!(postingList ? postingValue(depth) : value(depth))) return false;
            release();
            skipSpace();
            if (!avail()) return false;
            if (*p_ == ',') {
                ++p_;
                continue;
            }
            if (*p_ != ']') return false;
            ++p_;
            return h_.end_array();
        }
    }

    // Posting lists are most of the file: plain decimal slots are read
    // straight into the list; anything else takes the general path.
    bool postingValue(int depth) {
        skipSpace();
        if (!avail(12)) return value(depth);  // near the end: no fast path
        // Up to seven digits at once: the eight bytes ahead are there (see
        // avail above). Digits are 0x30..0x39; after subtracting '0' a byte
        // outside 0..9 has its high bit set, alone or after adding 0x76.
        uint64_t chunk;
        std::memcpy(&chunk, p_, 8);
        uint64_t x = chunk - 0x3030303030303030ULL;
        const uint64_t nonDigit = (x | (x + 0x7676767676767676ULL)) & 0x8080808080808080ULL;
        const int len = nonDigit ? __builtin_ctzll(nonDigit) / 8 : 8;
        const char after = p_[len];
        if (len == 0 || len == 8 || (len > 1 && *p_ == '0') || after == '.' || after == 'e' || after == 'E')
            return value(depth);
        x <<= 8 * (8 - len);  // the digits to the top, zeros (leading zero digits) below
        x = x * 10 + (x >> 8);
        x = (((x & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32))) +
             (((x >> 16) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32)))) >>
            32;
        p_ += len;
        return h_.posting(x);
    }

    bool number() {
        const char* start = p_;
        if (avail() && *p_ == '-') ++p_;
        if (!avail()) return false;
        if (*p_ == '0') {
            ++p_;
        } else if (*p_ >= '1' && *p_ <= '9') {
            while (avail() && *p_ >= '0' && *p_ <= '9') ++p_;
        } else {
            return false;
        }
        bool integral = true;
        if (avail() && *p_ == '.') {
            integral = false;
            ++p_;
            const char* digits = p_;
            while (avail() && *p_ >= '0' && *p_ <= '9') ++p_;
            if (p_ == digits) return false;
        }
        if (avail() && (*p_ == 'e' || *p_ == 'E')) {
            integral = false;
            ++p_;
            if (avail() && (*p_ == '+' || *p_ == '-')) ++p_;
            const char* digits = p_;
            while (avail() && *p_ >= '0' && *p_ <= '9') ++p_;
            if (p_ == digits) return false;
        }
        if (integral) {
            if (*start == '-') {
                int64_t v;
                auto r = std::from_chars(start, p_, v);
                if (r.ec == std::errc() && r.ptr == p_) return h_.number_integer(v);
            } else {
                uint64_t v;
                auto r = std::from_chars(start, p_, v);
                if (r.ec == std::errc() && r.ptr == p_) return h_.number_unsigned(v);
            }
        }
        double d;
        auto r = std::from_chars(start, p_, d);
        if (r.ptr != p_) return false;
        if (r.ec == std::errc::result_out_of_range)
            d = *start == '-' ? -HUGE_VAL : HUGE_VAL;
        else if (r.ec != std::errc())
            return false;
        std::string raw;
        return h_.number_float(d, raw);
    }

    static int hex(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    bool hex4(uint32_t& out) {
        if (!avail(4)) return false;
        out = 0;
        for (int i = 0; i < 4; ++i) {
            const int h = hex(p_[i]);
            if (h < 0) return false;
            out = out * 16 + static_cast<uint32_t>(h);
        }
        p_ += 4;
        return true;
    }

    // Reads a string token (p_ at its opening quote) into out.
    bool string(std::string& out) {
        ++p_;
        out.clear();
        while (true) {
            const char* run = p_;
            bool ascii = true;
            for (;;) {
                // Eight plain ASCII bytes at a time: none is '"', '\\', a
                // control character or above 0x7F.
                constexpr uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
                while (end_ - p_ >= 8) {
                    uint64_t w;
                    std::memcpy(&w, p_, 8);
                    const uint64_t quote = w ^ (ones * '"'), backslash = w ^ (ones * '\\');
                    const uint64_t special =
                        ((quote - ones) & ~quote) | ((backslash - ones) & ~backslash) | (w - ones * 0x20) | w;
                    if (special & highs) break;
                    p_ += 8;
                }
                while (p_ < end_) {
                    const auto c = static_cast<unsigned char>(*p_);
                    if (c == '"' || c == '\\' || c < 0x20) break;
                    ascii &= c < 0x80;
                    ++p_;
                }
                // More of the file is read in place: `run` stays valid.
                if (p_ < end_ || !more(1)) break;
            }
            if (!ascii && !bx::isValidUTF8(std::string_view(run, static_cast<size_t>(p_ - run)))) return false;
            out.append(run, p_);
            if (!avail()) return false;
            const char c = *p_++;
            if (c == '"') return true;
            if (c != '\\') return false;  // a raw control character
            if (!avail()) return false;
            switch (*p_++) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    uint32_t cp;
                    if (!hex4(cp)) return false;
                    if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        uint32_t low;
                        if (!avail(2) || p_[0] != '\\' || p_[1] != 'u') return false;
                        p_ += 2;
                        if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    }
                    bx::appendUTF8(out, cp);
                    break;
                }
                default: return false;
            }
        }
    }

    // The postings' closing brace, then the file's, then nothing.
    bool closing(Part& part) {
        if (!literal("}}") || !h_.end_object() || !h_.end_object()) return false;
        part = Part::done;
        return !avail();
    }

    bool avail(size_t k = 1) { return static_cast<size_t>(end_ - p_) >= k || more(k); }
    bool more(size_t k) {
        if (!source_) return false;
        end_ = source_->fill(p_ + k);
        return static_cast<size_t>(end_ - p_) >= k;
    }
    // Between values nothing points behind p_, so what lies there can go.
    void release() {
        if (p_ >= nextRelease_) nextRelease_ = source_->release(p_);
    }

    const char* begin_;
    const char* p_;
    const char* end_;
    IndexDecoder& h_;
    IndexTextSource* source_ = nullptr;
    // Where release() next has work; never for text already in memory.
    const char* nextRelease_ = reinterpret_cast<const char*>(UINTPTR_MAX);
    std::string buffer_;
};

template <class Input>
bool readDocument(Input& input, IndexDecoder& d) {
    try {
        Reader reader(input, d);
        if (reader.document() && d.finished()) return true;
        d.syntaxError(reader.offset());
    } catch (const std::exception&) {  // memory exhausted on a hostile file
        d.fail("too large to hold");
    }
    return false;
}

template <class Input>
bool readPiece(Input& input, IndexDecoder& d, IndexJSONReader::Part& part) {
    d.resumeIn(part == IndexJSONReader::Part::records ? IndexDecoder::State::records : IndexDecoder::State::postings);
    Reader reader(input, d);
    return reader.piece(part);
}

using Part = IndexJSONReader::Part;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

bool IndexJSONReader::readDocument(std::string_view text, IndexDecoder& d) {
    return bx::readDocument(text, d);
}
bool IndexJSONReader::readDocument(IndexTextSource& source, IndexDecoder& d) {
    return bx::readDocument(source, d);
}
bool IndexJSONReader::readPiece(std::string_view text, IndexDecoder& d, Part& part) {
    return bx::readPiece(text, d, part);
}
bool IndexJSONReader::readPiece(IndexTextSource& source, IndexDecoder& d, Part& part) {
    return bx::readPiece(source, d, part);
}

// The first place in `window` (the file's bytes from `at`) where a record or
// a posting list begins just after a comma, with its part.
std::optional<std::pair<size_t, Part>> indexBoundaryIn(std::string_view w, size_t at) {
    constexpr std::string_view record = R"(},{"id":)";
    for (size_t i = 0; i + record.size() < w.size(); ++i) {
        if (w[i] == '}' && w.compare(i, record.size(), record) == 0 && isDigit(w[i + record.size()]))
            return std::pair{at + i + 2, Part::records};
        // `],"token":[digit`, the token without escapes.
        if (w[i] == ']' && w[i + 1] == ',' && w[i + 2] == '"') {
            const size_t close = w.find_first_of("\\\"", i + 3);
            if (close != std::string_view::npos && close + 3 < w.size() && w[close] == '"' &&
                w.compare(close + 1, 2, ":[") == 0 && isDigit(w[close + 3]))
                return std::pair{at + i + 2, Part::postings};
        }
    }
    return std::nullopt;
}

std::unique_ptr<SearchIndex> joinIndexPieces(std::vector<std::unique_ptr<IndexPiece>>& pieces) {
    for (size_t k = 0; k < pieces.size(); ++k) {
        const Part expected = k + 1 < pieces.size() ? pieces[k + 1]->start : Part::done;
        if (!pieces[k]->ok || pieces[k]->reached != expected) return nullptr;
    }

    IndexDecoder& whole = pieces[0]->d;
    whole.version = SearchIndex::fileVersion;
    for (size_t k = 1; k < pieces.size(); ++k) {
        IndexDecoder& d = pieces[k]->d;
        whole.havePostings |= d.havePostings;
        std::move(d.records.begin(), d.records.end(), std::back_inserter(whole.records));
        std::vector<std::optional<MessageRecord>>().swap(d.records);
        // A token given twice keeps its last list, as in one reader.
        if (whole.postings.empty())
            whole.postings = std::move(d.postings);
        else
            for (auto& [token, list] : d.postings) whole.postings.insert_or_assign(token, std::move(list));
    }
    return IndexFileReader::fromDecoded(whole);
}

std::unique_ptr<SearchIndex> SearchIndex::decode(std::string_view text, std::string* error) {
    IndexDecoder d;
    if (!readDocument(text, d)) {
        if (error) *error = d.error();
        return nullptr;
    }
    return IndexFileReader::fromDecoded(d, error);
}

std::unique_ptr<SearchIndex> IndexFileReader::fromDecoded(IndexDecoder& d, std::string* error) {
    auto fail = [&](const char* why) -> std::unique_ptr<SearchIndex> {
        if (error) *error = why;
        return nullptr;
    };
    if (!d.versionIsCurrent()) {
        if (error) *error = "not the current version";
        return std::make_unique<SearchIndex>();
    }
    if (!d.haveRecords) return fail("no \"records\"");
    if (!d.havePostings) return fail("no \"postings\"");

    // Slots are positions: a file whose ids or postings disagree with them
    // is not ours to trust, and reading it would point outside the records.
    const size_t n = d.records.size();
    for (size_t i = 0; i < n; ++i)
        if (d.records[i] && d.records[i]->id != static_cast<int64_t>(i)) return fail("a record's id is not its slot");
    for (auto& [token, list] : d.postings) {
        if (!list.empty() && list.last() >= n) return fail("a posting past the records");
        list.shrink();
    }
    // A record the store would open outside the vault is dropped, as the
    // sync files' loader drops such paths; its slot stays, empty. Older
    // files named a root file's own name as its account.
    for (auto& r : d.records) {
        if (r && !ArchiveLayout::isSafeRelativePath(r->path)) r.reset();
        if (r && r->isAtVaultRoot()) {
            r->account.clear();
            r->folder.clear();
        }
    }

    auto index = std::make_unique<SearchIndex>();
    // The records stay in the one block they were read into; each slot
    // shares it.
    auto block = std::make_shared<std::vector<std::optional<MessageRecord>>>(std::move(d.records));
    index->records_.reserve(n);
    for (auto& r : *block) index->records_.push_back(r ? SharedRecord(block, &*r) : nullptr);
    index->lists_ = std::move(d.postings);
    index->byPath_.reserve(n);
    for (size_t i = 0; i < n; ++i)
        if (index->records_[i]) index->byPath_.insert(static_cast<SearchIndex::Slot>(i), index->pathLookup());
    return index;
}

}  // namespace bx
