#include "Util/Unicode.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "Util/CpuSteps.h"
#include "Util/ICUCommon.h"

namespace bx {

namespace detail {

namespace {

// Creating a break iterator is costly: each thread keeps a few, one per
// nesting depth, so a callback may measure text while an outer pass runs.
struct IteratorPool {
    std::vector<UBreakIterator*> iterators;
    size_t depth = 0;
    ~IteratorPool() {
        for (auto* bi : iterators) icuCommon()->ubrk_close(bi);
    }
};

IteratorPool& pool() {
    thread_local IteratorPool p;
    return p;
}

}  // namespace

CharacterBreaks::CharacterBreaks(std::string_view s) {
    const ICUCommon* icu = icuCommon();
    UErrorCode status = U_ZERO_ERROR;
    UText* ut = icu ? icu->utext_openUTF8(nullptr, s.data(), static_cast<int64_t>(s.size()), &status) : nullptr;
    attach(U_SUCCESS(status) ? ut : nullptr);
}

CharacterBreaks::CharacterBreaks(std::u16string_view s) {
    const ICUCommon* icu = icuCommon();
    UErrorCode status = U_ZERO_ERROR;
    UText* ut = icu ? icu->utext_openUChars(nullptr, s.data(), static_cast<int64_t>(s.size()), &status) : nullptr;
    attach(U_SUCCESS(status) ? ut : nullptr);
}

// Without the library (a broken installation) there are no breaks to find:
// the text reads as no characters rather than ending the program.
void CharacterBreaks::attach(void* text) {
    auto* ut = static_cast<UText*>(text);
    if (!ut) return;
    const ICUCommon* icu = icuCommon();
    auto& p = pool();
    if (p.depth == p.iterators.size()) {
        UErrorCode status = U_ZERO_ERROR;
        UBreakIterator* bi = icu->ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
        if (U_FAILURE(status) || !bi) std::abort();
        p.iterators.push_back(bi);
    }
    auto* bi = p.iterators[p.depth++];
    iterator_ = bi;
    UErrorCode status = U_ZERO_ERROR;
    text_ = ut;
    icu->ubrk_setUText(bi, ut, &status);
    if (U_FAILURE(status)) {
        icu->utext_close(ut);
        text_ = nullptr;
    }
}

CharacterBreaks::~CharacterBreaks() {
    if (!iterator_) return;
    const ICUCommon* icu = icuCommon();
    auto* bi = static_cast<UBreakIterator*>(iterator_);
    if (text_) {
        // Detach so the pooled iterator never refers to text that is gone.
        UErrorCode ignored = U_ZERO_ERROR;
        UText* empty = icu->utext_openUTF8(nullptr, "", 0, &ignored);
        icu->ubrk_setUText(bi, empty, &ignored);
        icu->utext_close(static_cast<UText*>(text_));
        icu->utext_close(empty);
    }
    --pool().depth;
}

std::int64_t CharacterBreaks::next() {
    if (!text_) return -1;
    const int32_t p = icuCommon()->ubrk_next(static_cast<UBreakIterator*>(iterator_));
    return p == UBRK_DONE ? -1 : p;
}

std::int64_t CharacterBreaks::following(std::int64_t offset) {
    if (!text_) return -1;
    const int32_t p =
        icuCommon()->ubrk_following(static_cast<UBreakIterator*>(iterator_), static_cast<int32_t>(offset));
    return p == UBRK_DONE ? -1 : p;
}

std::int64_t CharacterBreaks::preceding(std::int64_t offset) {
    if (!text_) return -1;
    const int32_t p =
        icuCommon()->ubrk_preceding(static_cast<UBreakIterator*>(iterator_), static_cast<int32_t>(offset));
    return p == UBRK_DONE ? -1 : p;
}

std::int32_t codePointAfter(std::string_view s, size_t& i) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    // Decode within a short window so ICU's 32-bit offsets never overflow.
    const int32_t len = static_cast<int32_t>(std::min<size_t>(s.size() - i, 4));
    int32_t j = 0;
    UChar32 c;
    U8_NEXT(p + i, j, len, c);
    i += static_cast<size_t>(j);
    return c;
}

std::int32_t codePointBefore(std::string_view s, size_t& i, size_t start) {
    const size_t from = std::max(start, i >= 4 ? i - 4 : 0);
    const auto* p = reinterpret_cast<const uint8_t*>(s.data() + from);
    int32_t j = static_cast<int32_t>(i - from);
    // U8_PREV, with its call for a byte from 0x80 made through the loaded
    // library: ASCII never needs it.
    UChar32 c = p[--j];
    if (!U8_IS_SINGLE(c)) {
        if (const ICUCommon* icu = icuCommon())
            c = icu->utf8_prevCharSafeBody(p, 0, &j, c, -1);
        else
            c = -1;
    }
    i = from + static_cast<size_t>(j);
    return c;
}

}  // namespace detail

namespace {

// Calls f(endOffset) for every character boundary after the start.
template <class F>
void forEachBoundary(std::string_view s, F&& f) {
    if (s.empty()) return;
    detail::CharacterBreaks breaks(s);
    for (std::int64_t p = breaks.next(); p >= 0; p = breaks.next())
        if (!f(static_cast<size_t>(p))) break;
}

// Every ASCII character but a CR before an LF is a character of its own, and
// an ASCII character after it starts a new one. So when the first n + 1 bytes
// (all of them, if fewer) are ASCII without a CR, the first n characters are
// the first n bytes. Most text that is cut or counted is like that.
bool asciiWithoutCR(std::string_view s, size_t n) {
    const size_t stop = std::min(s.size(), n == std::string_view::npos ? n : n + 1);
    for (size_t i = 0; i < stop; ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80 || c == '\r') return false;
    }
    return true;
}

}  // namespace

size_t characterCount(std::string_view s) {
    if (asciiWithoutCR(s, std::string_view::npos)) return s.size();
    size_t n = 0;
    forEachBoundary(s, [&](size_t) {
        ++n;
        return true;
    });
    return n;
}

std::string prefixCharacters(std::string_view s, size_t n) {
    if (n == 0) return {};
    if (asciiWithoutCR(s, n)) return std::string(s.substr(0, n));
    size_t count = 0, end = 0;
    forEachBoundary(s, [&](size_t p) {
        end = p;
        return ++count < n;
    });
    return std::string(s.substr(0, end));
}

std::string truncateUTF8Bytes(std::string_view s, size_t maxBytes) {
    if (s.size() <= maxBytes && isValidUTF8(s)) return std::string(s);
    size_t end = 0;
    forEachBoundary(s, [&](size_t p) {
        if (p > maxBytes) return false;
        end = p;
        return true;
    });
    return std::string(s.substr(0, end));
}

namespace {

// The length of the well-formed UTF-8 sequence of two to four bytes at
// p[0, n) (Unicode's table 3-7: no overlong form, no surrogate, nothing past
// U+10FFFF), or 0: what U8_NEXT accepts, without a call per character.
inline size_t sequenceAt(const unsigned char* p, size_t n) {
    const unsigned char b = p[0];
    auto tail = [](unsigned char c) { return (c & 0xC0) == 0x80; };
    if (b >= 0xC2 && b <= 0xDF) return n >= 2 && tail(p[1]) ? 2 : 0;
    if (b >= 0xE0 && b <= 0xEF) {
        if (n < 3 || !tail(p[2])) return 0;
        const unsigned char c = p[1];
        const bool ok = b == 0xE0 ? (c >= 0xA0 && c <= 0xBF) : b == 0xED ? (c >= 0x80 && c <= 0x9F) : tail(c);
        return ok ? 3 : 0;
    }
    if (b >= 0xF0 && b <= 0xF4) {
        if (n < 4 || !tail(p[2]) || !tail(p[3])) return 0;
        const unsigned char c = p[1];
        const bool ok = b == 0xF0 ? (c >= 0x90 && c <= 0xBF) : b == 0xF4 ? (c >= 0x80 && c <= 0x8F) : tail(c);
        return ok ? 4 : 0;
    }
    return 0;
}

#if defined(__x86_64__)
// Sixty-four bytes a step where the processor has AVX-512 (BW): a block of
// ASCII is passed over at once, and in any other only the bytes from 0x80
// are visited, each that no sequence before it took starting one (text of
// a Latin script is mostly ASCII with a letter here and there). Gives
// false at an invalid sequence; else `at` is where it stopped.
__attribute__((target("avx512bw"))) bool validUTF8Wide(const unsigned char* p, size_t n, size_t& at) {
    size_t i = at;
    while (i + 64 <= n) {
        const __mmask64 high = _mm512_movepi8_mask(_mm512_loadu_si512(p + i));
        if (high == 0) {
            i += 64;
            continue;
        }
        const size_t end = i + 64;
        size_t k = i + static_cast<size_t>(__builtin_ctzll(high));
        for (;;) {
            const size_t size = sequenceAt(p + k, n - k);
            if (size == 0) return false;
            k += size;
            if (k >= end) break;  // a sequence may end past the block: the next starts there
            const __mmask64 rest = high & (~__mmask64(0) << (k - i));
            if (rest == 0) {
                k = end;
                break;
            }
            k = i + static_cast<size_t>(__builtin_ctzll(rest));
        }
        i = k;
    }
    at = i;
    return true;
}

// The same, thirty-two bytes a step, where the processor has AVX2.
__attribute__((target("avx2"))) bool validUTF8AVX2(const unsigned char* p, size_t n, size_t& at) {
    size_t i = at;
    while (i + 32 <= n) {
        const auto high = static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i))));
        if (high == 0) {
            i += 32;
            continue;
        }
        const size_t end = i + 32;
        size_t k = i + static_cast<size_t>(__builtin_ctz(high));
        for (;;) {
            const size_t size = sequenceAt(p + k, n - k);
            if (size == 0) return false;
            k += size;
            if (k >= end) break;
            const std::uint32_t rest = high & (~std::uint32_t(0) << (k - i));
            if (rest == 0) {
                k = end;
                break;
            }
            k = i + static_cast<size_t>(__builtin_ctz(rest));
        }
        i = k;
    }
    at = i;
    return true;
}

const bool kHaveAVX512BW = [] {
    __builtin_cpu_init();
    return bx::kAVX512Allowed && __builtin_cpu_supports("avx512bw") != 0;
}();
const bool kHaveAVX2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();
#endif

}  // namespace

bool isValidUTF8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    size_t i = 0;
#if defined(__x86_64__)
    // Shorter text (most header fields) reads as fast a word at a time.
    if (n >= 64 && kHaveAVX512BW) {
        if (!validUTF8Wide(p, n, i)) return false;
    } else if (n >= 64 && kHaveAVX2 && !validUTF8AVX2(p, n, i)) {
        return false;
    }
#endif
    while (i < n) {
        // ASCII runs sixteen bytes at a time.
        std::uint64_t words[2];
        while (i + 16 <= n && (std::memcpy(words, p + i, 16), ((words[0] | words[1]) & 0x8080808080808080ULL) == 0))
            i += 16;
        if (i + 8 <= n && (std::memcpy(words, p + i, 8), (words[0] & 0x8080808080808080ULL) == 0)) i += 8;
        while (i < n && p[i] < 0x80) ++i;
        if (i == n) break;
        const size_t size = sequenceAt(p + i, n - i);
        if (size == 0) return false;
        i += size;
    }
    return true;
}

std::string lossyUTF8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        // Runs of ASCII, the bulk of most text, are copied whole.
        const size_t run = i;
        while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
        out.append(s.data() + run, i - run);
        if (i == s.size()) break;
        const size_t start = i;
        // An ill-formed sequence is replaced as a whole (its maximal subpart).
        if (detail::codePointAfter(s, i) < 0)
            appendUTF8(out, 0xFFFD);
        else
            out.append(s.data() + start, i - start);
    }
    return out;
}

namespace {

// The general category; without the library, that of an unassigned code point.
int8_t charType(char32_t c) {
    const ICUCommon* icu = icuCommon();
    return icu ? icu->u_charType(static_cast<UChar32>(c)) : static_cast<int8_t>(U_UNASSIGNED);
}

}  // namespace

bool isWhitespaceChar(char32_t c) {
    // The only space separator in ASCII is U+0020: names and subjects that
    // are plain ASCII never reach the character tables.
    if (c < 0x80) return c == U'\t' || c == U' ';
    return charType(c) == U_SPACE_SEPARATOR;
}

std::string trimWhitespace(std::string_view s) {
    return std::string(trimCodePoints(s, isWhitespaceChar));
}

bool isSeparatorChar(char32_t c) {
    const int8_t t = charType(c);
    return t == U_SPACE_SEPARATOR || t == U_LINE_SEPARATOR || t == U_PARAGRAPH_SEPARATOR;
}

bool isWhitespaceOrNewline(char32_t c) {
    if (c == 0x09 || c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85) return true;
    if (c < 0x80) return c == 0x20;
    return isSeparatorChar(c);
}

bool isUnicodeWhiteSpace(char32_t c) {
    if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
    const ICUCommon* icu = icuCommon();
    return icu && icu->u_isUWhiteSpace(static_cast<UChar32>(c));
}

bool isRegexSpace(char32_t c) {
    if (c < 0x80) return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
    return isSeparatorChar(c);
}

std::string_view trimSpacesTabs(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && isSpaceOrTab(s[b])) ++b;
    while (e > b && isSpaceOrTab(s[e - 1])) --e;
    return s.substr(b, e - b);
}

std::string_view trimWhitespaceNewlines(std::string_view s) {
    // ASCII at both ends, as most text is: each byte is a code point of its
    // own, so trimming bytes is trimming code points; no decoding.
    auto asciiSpace = [](unsigned char c) { return c == 0x20 || (c >= 0x09 && c <= 0x0D); };
    size_t b = 0, e = s.size();
    while (b < e && asciiSpace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && asciiSpace(static_cast<unsigned char>(s[e - 1]))) --e;
    if (b == e || (static_cast<unsigned char>(s[b]) < 0x80 && static_cast<unsigned char>(s[e - 1]) < 0x80))
        return s.substr(b, e - b);
    return trimCodePoints(s, isWhitespaceOrNewline);
}

bool isASCII(std::string_view s) {
    size_t i = 0;
    for (std::uint64_t word; i + 8 <= s.size(); i += 8) {
        std::memcpy(&word, s.data() + i, 8);
        if (word & 0x8080808080808080ULL) return false;
    }
    for (; i < s.size(); ++i)
        if (static_cast<unsigned char>(s[i]) >= 0x80) return false;
    return true;
}

namespace {

char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
char asciiUpper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// UTF-16 the way ICU reads UTF-8 (an ill-formed sequence becomes U+FFFD);
// nothing without the library, or for text too long for its 32-bit lengths.
std::optional<std::u16string> toUTF16(const ICUCommon& icu, std::string_view s) {
    if (s.size() > static_cast<size_t>(INT32_MAX)) return std::nullopt;
    const auto n = static_cast<int32_t>(s.size());
    std::u16string out(s.size(), u'\0');  // never more units than bytes
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    icu.u_strFromUTF8WithSub(out.data(), n, &length, s.data(), n, 0xFFFD, nullptr, &status);
    if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) return std::nullopt;
    out.resize(static_cast<size_t>(length));
    return out;
}

std::optional<std::string> toUTF8(const ICUCommon& icu, std::u16string_view u) {
    const auto n = static_cast<int32_t>(u.size());
    std::string out(u.size() * 3, '\0');  // a unit is at most three bytes
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    icu.u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, u.data(), n, 0xFFFD, nullptr,
                           &status);
    if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) return std::nullopt;
    out.resize(static_cast<size_t>(length));
    return out;
}

}  // namespace

std::string asciiLowercased(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = asciiLower(c);
    return out;
}

std::string asciiUppercased(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = asciiUpper(c);
    return out;
}

bool asciiEqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (asciiLower(a[i]) != asciiLower(b[i])) return false;
    return true;
}

std::string lowercased(std::string_view s) {
    if (isASCII(s)) return asciiLowercased(s);
    const ICUCommon* icu = icuCommon();
    const auto u = icu ? toUTF16(*icu, s) : std::nullopt;
    if (!u) return asciiLowercased(s);
    // Full case mapping in the root locale; a character may become more
    // than one, so the room is asked for when it is short.
    std::u16string lower(u->size() + 8, u'\0');
    for (int round = 0; round < 2; ++round) {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t length = icu->u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), u->data(),
                                                 static_cast<int32_t>(u->size()), "", &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            lower.assign(static_cast<size_t>(length), u'\0');
            continue;
        }
        if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) break;
        lower.resize(static_cast<size_t>(length));
        if (auto out = toUTF8(*icu, lower)) return std::move(*out);
        break;
    }
    return asciiLowercased(s);
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    // Byte by byte while both are ASCII. Case folding maps each ASCII
    // character to one character, so after an equal ASCII start the first
    // two ASCII bytes that differ without case settle it whatever follows.
    const size_t common = std::min(a.size(), b.size());
    size_t i = 0;
    for (; i < common; ++i) {
        const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if ((x | y) >= 0x80) break;
        if (asciiLower(static_cast<char>(x)) != asciiLower(static_cast<char>(y))) return false;
    }
    if (i == common) {
        if (a.size() == b.size()) return true;
        // One is the other's start: more ASCII cannot fold to nothing.
        if (isASCII(a.substr(i)) && isASCII(b.substr(i))) return false;
    }
    const ICUCommon* icu = icuCommon();
    const auto ua = icu ? toUTF16(*icu, a) : std::nullopt;
    const auto ub = icu ? toUTF16(*icu, b) : std::nullopt;
    if (!ua || !ub) return a.size() == b.size() && asciiEqualsIgnoringCase(a, b);
    UErrorCode status = U_ZERO_ERROR;
    return icu->u_strCaseCompare(ua->data(), static_cast<int32_t>(ua->size()), ub->data(),
                                 static_cast<int32_t>(ub->size()), U_FOLD_CASE_DEFAULT, &status) == 0 &&
           U_SUCCESS(status);
}

void appendUTF8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
        return;
    }
    // One append of the whole sequence: one check of the room, not one a byte.
    char bytes[4];
    out.append(bytes, static_cast<std::size_t>(putUTF8(bytes, c) - bytes));
}

}  // namespace bx
