#include "Mime/TransferDecoding.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <tmmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "Mime/MimeText.h"
#include "Util/LargePages.h"
#include "Util/CpuSteps.h"

namespace bx {

namespace {
constexpr std::array<int8_t, 256> makeBase64Table() {
    std::array<int8_t, 256> t{};
    for (auto& v : t) v = -1;
    for (int i = 0; i < 26; ++i) {
        t['A' + i] = static_cast<int8_t>(i);
        t['a' + i] = static_cast<int8_t>(26 + i);
    }
    for (int i = 0; i < 10; ++i) t['0' + i] = static_cast<int8_t>(52 + i);
    t['+'] = 62;
    t['/'] = 63;
    return t;
}
constexpr auto kBase64 = makeBase64Table();

// More than a few stray bytes, and enough of them that they are no stray
// footer after a large encoded body, mean the body was never encoded.
bool looksEncoded(std::size_t stray, std::size_t carried, std::size_t size) {
    constexpr std::size_t aFew = 4;
    return stray <= aFew || stray * 50 <= size - carried;
}

struct Decoded {
    std::string bytes;
    bool looksEncoded;
    std::size_t stray = 0, carried = 0;
    std::size_t alphabet = 0;  // bytes of the alphabet read
};

// Where a base64 body's footer starts: the lines after its last line of
// pure base64 (alphabet and padding, blanks at either end aside) when at
// least one of them holds a byte base64 never carries. A list, a scanner
// or a phone appends such lines ("-- ", "sent from my phone", "scanned
// by ...") after the encoded run; judged with it, a short body would read
// as plain text, and decoded with it, a file would gain bytes. nullopt
// when there is no such footer. Read from the end: an encoded body's last
// line is found at once.
struct FooterCut {
    std::size_t start;  // where it starts: after the last line of pure base64
    std::size_t pads;   // "=" in that line
};

std::optional<FooterCut> footerOf(std::string_view data) {
    bool strayAfter = false;
    std::size_t end = data.size();
    while (true) {
        const std::size_t lf = end == 0 ? std::string_view::npos : data.rfind('\n', end - 1);
        const std::size_t start = lf == std::string_view::npos ? 0 : lf + 1;
        std::string_view line = data.substr(start, end - start);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        bool pure = !line.empty();
        for (const char c : line)
            if (kBase64[static_cast<unsigned char>(c)] < 0 && c != '=') {
                pure = false;
                break;
            }
        if (pure) {
            if (!strayAfter) return std::nullopt;
            return FooterCut{end + 1, static_cast<std::size_t>(std::count(line.begin(), line.end(), '='))};
        }
        strayAfter = strayAfter || !line.empty();
        if (start == 0) return std::nullopt;
        end = lf;
    }
}

// Whether the lines before a footer are base64 on their own: judged
// without it, whole groups of four with their padding, and no shorter than
// the footer (a short first line of a plain text, "Dear", is no encoded
// body with a letter after it).
bool encodedApart(std::size_t alphabet, std::size_t stray, std::size_t carried, std::size_t runSize, const FooterCut& f,
                  std::size_t dataSize) {
    return looksEncoded(stray, carried, runSize) && (alphabet + f.pads) % 4 == 0 && runSize >= dataSize - f.start;
}

// The line rule for a byte outside the alphabet, just read at p[i - 1]:
// line feeds, and blanks and CRs at either end of a line, are carried;
// padding starts a line's content; any other byte is stray. A run of blanks
// and CRs is taken whole (i moves past it): carried when it ends the line,
// else every byte of it is stray, as none of it leads the line any more.
inline void judgeOutsideAlphabet(const unsigned char* p, std::size_t size, std::size_t& i, unsigned char ch,
                                 bool& lineStarted, std::size_t& carried, std::size_t& stray) {
    auto blank = [](unsigned char c) { return c == ' ' || c == '\t'; };
    if (ch == '\n') {
        ++carried;
        lineStarted = false;
        return;
    }
    if (ch == '=') {
        lineStarted = true;
        return;
    }
    if (blank(ch) && !lineStarted) {
        ++carried;
        return;
    }
    if (ch == '\r' || blank(ch)) {
        std::size_t j = i;
        while (j < size && (p[j] == '\r' || blank(p[j]))) ++j;
        if (j == size || p[j] == '\n')
            carried += j - i + 1;
        else
            stray += j - i + 1;
        lineStarted = true;
        i = j;
        return;
    }
    lineStarted = true;
    ++stray;
}

#if defined(__x86_64__)
// Sixteen characters of the alphabet to twelve bytes at once, where the
// processor has the byte shuffles for it (nearly every x86-64 made since
// 2006): a body's lines are mostly whole runs of sixteen. False, with
// nothing written, when any of the sixteen is outside the alphabet. Writes
// sixteen bytes at `o`, of which twelve are the decoded ones.
// The length of the line end at p[i]: 2 for CR LF, 1 for a bare LF, else 0,
// as the line rule of the wide base64 steps reads them.
inline std::size_t lineEndAt(const unsigned char* p, std::size_t i, std::size_t size) {
    return p[i] == '\r' && i + 1 < size && p[i + 1] == '\n' ? 2 : p[i] == '\n' ? 1 : 0;
}

__attribute__((target("ssse3"), always_inline)) inline bool decodeSixteen(const unsigned char* p, char* o) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const auto within = [&](char lo, char hi) {
        return _mm_and_si128(_mm_cmpgt_epi8(c, _mm_set1_epi8(static_cast<char>(lo - 1))),
                             _mm_cmplt_epi8(c, _mm_set1_epi8(static_cast<char>(hi + 1))));
    };
    const __m128i upper = within('A', 'Z'), lower = within('a', 'z'), digit = within('0', '9');
    const __m128i plus = _mm_cmpeq_epi8(c, _mm_set1_epi8('+')), slash = _mm_cmpeq_epi8(c, _mm_set1_epi8('/'));
    const __m128i known = _mm_or_si128(_mm_or_si128(upper, lower), _mm_or_si128(digit, _mm_or_si128(plus, slash)));
    if (_mm_movemask_epi8(known) != 0xFFFF) return false;
    // Each character plus the step from its range to its sextet: 'A' is 0,
    // 'a' 26, '0' 52, '+' 62, '/' 63.
    __m128i step = _mm_and_si128(upper, _mm_set1_epi8(-65));
    step = _mm_or_si128(step, _mm_and_si128(lower, _mm_set1_epi8(-71)));
    step = _mm_or_si128(step, _mm_and_si128(digit, _mm_set1_epi8(4)));
    step = _mm_or_si128(step, _mm_and_si128(plus, _mm_set1_epi8(19)));
    step = _mm_or_si128(step, _mm_and_si128(slash, _mm_set1_epi8(16)));
    const __m128i sextets = _mm_add_epi8(c, step);
    // Pairs of sextets to twelve bits, pairs of those to 24 bits a group of
    // four, then the three bytes of each group in order.
    const __m128i pairs = _mm_maddubs_epi16(sextets, _mm_set1_epi32(0x01400140));
    const __m128i groups = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00011000));
    const __m128i bytes = _mm_shuffle_epi8(groups, _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), bytes);
    return true;
}

// Runs of sixteen from p[i] on, while they are all of the alphabet and
// there is room for sixteen bytes at o; i and o move past what was decoded.
// (i and o are held in registers while it runs: written through a char
// pointer, they would be read back from memory at every step.)
__attribute__((target("ssse3"))) void decodeSixteens(const unsigned char* p, std::size_t size, std::size_t& at,
                                                     char*& to, const char* room) {
    std::size_t i = at;
    char* o = to;
    while (i + 16 <= size && room - o >= 16 && decodeSixteen(p + i, o)) {
        i += 16;
        o += 12;
    }
    at = i;
    to = o;
}

// As decodeSixteen, thirty-two characters to twenty-four bytes, where the
// processor has 256-bit byte shuffles; when not all are of the alphabet, the
// whole groups of four before the first that is not (the end of a line of
// 76 after two steps). Gives how many characters were read, a multiple of
// four; writes thirty-two bytes at `o` unless none.
//
// Each character is classed by two table look-ups, one by its high nibble
// and one by its low one (W. Mula and D. Lemire, "Faster Base64 Encoding and
// Decoding Using AVX2 Instructions", 2018): a byte is of the alphabet
// exactly when the two classes share no bit. The step from a character to
// its sextet depends only on its high nibble, but for '/' (0x2F), which
// shares its nibble with '+': one more look-up.
__attribute__((target("avx2"), always_inline)) inline unsigned decodeThirtyTwo(const unsigned char* p, char* o) {
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    // Per low nibble, the high nibbles it may not have: bit 0x10 marks
    // nibbles 0, 1 and 8 to F (never of the alphabet), bits 0x01 to 0x08
    // nibbles 2 to 7 where the low nibble is out of that row's letters,
    // digits or signs.
    const __m256i lowClasses = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13,
                                                0x1A, 0x1B, 0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11,
                                                0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
    const __m256i highClasses = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10,
                                                 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08,
                                                 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
    // Per high nibble (less one for '/'), the step to the sextet.
    const __m256i steps = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4,
                                           -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i mask2F = _mm256_set1_epi8(0x2F);
    // Bit 0x20 of a nibble index is ignored by the shuffles, bit 0x80 never set.
    const __m256i highNibbles = _mm256_and_si256(_mm256_srli_epi32(c, 4), mask2F);
    const __m256i lowNibbles = _mm256_and_si256(c, mask2F);
    const __m256i shared = _mm256_and_si256(_mm256_shuffle_epi8(lowClasses, lowNibbles),
                                            _mm256_shuffle_epi8(highClasses, highNibbles));
    const unsigned valid =
        static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(shared, _mm256_setzero_si256())));
    const unsigned read = (valid == 0xFFFFFFFFu ? 32u : static_cast<unsigned>(__builtin_ctz(~valid))) & ~3u;
    if (read == 0) return 0;
    const __m256i slash = _mm256_cmpeq_epi8(c, mask2F);
    const __m256i sextets = _mm256_add_epi8(c, _mm256_shuffle_epi8(steps, _mm256_add_epi8(slash, highNibbles)));
    const __m256i pairs = _mm256_maddubs_epi16(sextets, _mm256_set1_epi32(0x01400140));
    const __m256i groups = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
    // Twelve bytes in the low three words of each half, then the halves' words side by side.
    const __m256i inHalves = _mm256_shuffle_epi8(
        groups, _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5, 4, 10, 9, 8, 14,
                                 13, 12, -1, -1, -1, -1));
    const __m256i bytes = _mm256_permutevar8x32_epi32(inHalves, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), bytes);
    return read;
}

// True when it stopped at a byte outside the alphabet (no narrower step
// gets further), false when near the end of the input or of the room. A
// line end between whole groups is taken as decodeSixtyFours takes it, and
// lines as long as the last one taken, of 36 to 96 characters, are read
// whole by two or three steps (the first 32 characters, the next 32 when
// there are more than 64, and the last 32), where a lone step would stop
// at the end of every line.
__attribute__((target("avx2"))) bool decodeThirtyTwos(const unsigned char* p, std::size_t size, std::size_t& at,
                                                      char*& to, const char* room, std::size_t& carried,
                                                      std::size_t& lineStart) {
    std::size_t i = at;  // in registers, as in decodeSixteens
    char* o = to;
    bool stopped = false;
    while (i + 32 <= size && room - o >= 32) {
        const unsigned read = decodeThirtyTwo(p + i, o);
        if (read == 32) {  // by a branch, as decodeSixtyFours
            i += 32;
            o += 24;
            continue;
        }
        i += read;
        o += read / 4 * 3;
        const std::size_t end = lineEndAt(p, i, size);
        if (end) {  // CR LF or a bare LF, as the line rule reads them
            const std::size_t length = i - lineStart;
            carried += end;
            i += end;
            lineStart = i;
            if (length > 32 && length <= 96 && length % 4 == 0) {
                const std::size_t tail = (length - 32) / 4 * 3;  // where the last step's bytes go
                while (i + length + end <= size && static_cast<std::size_t>(room - o) >= tail + 32) {
                    const unsigned char* q = p + i;
                    if (end == 2 ? !(q[length] == '\r' && q[length + 1] == '\n') : q[length] != '\n') break;
                    // In order: each step writes past its bytes what the next one writes over.
                    if (decodeThirtyTwo(q, o) != 32) break;
                    if (length > 64 && decodeThirtyTwo(q + 32, o + 24) != 32) break;
                    if (decodeThirtyTwo(q + length - 32, o + tail) != 32) break;
                    o += length / 4 * 3;
                    i += length + end;
                    carried += end;
                    lineStart = i;
                }
            }
            continue;
        }
        stopped = true;
        break;
    }
    at = i;
    to = o;
    return stopped;
}

// As decodeThirtyTwo, sixty-four characters to forty-eight bytes, where the
// processor has byte permutes of two sources (AVX-512 VBMI): each
// character's sextet is looked up in the alphabet's table of 128, where a
// byte outside it reads with its top bit set, as does every byte from 0x80.
// Writes sixty-four bytes at `o` unless none.
struct alignas(64) SextetTable {
    unsigned char v[128];
};
constexpr SextetTable kSextets = [] {
    SextetTable t{};
    for (int c = 0; c < 128; ++c) t.v[c] = kBase64[c] < 0 ? 0x80 : static_cast<unsigned char>(kBase64[c]);
    return t;
}();

// The bytes of sixteen groups of four sextets, in order, in the first 48.
__attribute__((target("avx512bw,avx512vbmi"), always_inline)) inline __m512i bytesOfSextets(__m512i sextets) {
    // The three bytes of each group of four, in order, side by side.
    static constexpr auto kOrder = [] {
        struct alignas(64) {
            unsigned char v[64];
        } t{};
        for (int k = 0; k < 64; ++k) t.v[k] = static_cast<unsigned char>(k < 48 ? k / 3 * 4 + 2 - k % 3 : 0);
        return t;
    }();
    const __m512i pairs = _mm512_maddubs_epi16(sextets, _mm512_set1_epi32(0x01400140));
    const __m512i groups = _mm512_madd_epi16(pairs, _mm512_set1_epi32(0x00011000));
    // (Two sources, the same twice: the one-source form trips a false warning of GCC 12.)
    return _mm512_permutex2var_epi8(groups, _mm512_load_si512(kOrder.v), groups);
}

__attribute__((target("avx512bw,avx512vbmi"), always_inline)) inline unsigned decodeSixtyFour(const unsigned char* p,
                                                                                            char* o) {
    const __m512i c = _mm512_loadu_si512(p);
    const __m512i sextets =
        _mm512_permutex2var_epi8(_mm512_load_si512(kSextets.v), c, _mm512_load_si512(kSextets.v + 64));
    const __mmask64 outside = _mm512_movepi8_mask(_mm512_or_si512(sextets, c));
    const unsigned read = (outside == 0 ? 64u : static_cast<unsigned>(__builtin_ctzll(outside))) & ~3u;
    if (read == 0) return 0;
    _mm512_storeu_si512(o, bytesOfSextets(sextets));
    return read;
}

// As decodeThirtyTwos, sixty-four characters a step. A whole step moves on
// by a branch, not by the count: the next load need not wait for this one's
// characters to be classed. A line end (CR LF or LF) between whole groups,
// where a step stops at the end of nearly every line, is taken here as
// decodeAndJudge takes it (carried), and the next line read on;
// `lineStart` is then where the last line taken so began.
__attribute__((target("avx512bw,avx512vbmi"))) bool decodeSixtyFours(const unsigned char* p, std::size_t size,
                                                                     std::size_t& at, char*& to, const char* room,
                                                                     std::size_t& carried, std::size_t& lineStart) {
    std::size_t i = at;  // in registers, as in decodeSixteens
    char* o = to;
    bool stopped = false;
    // Lines as long as the last one taken, of 64 to 128 characters (whole
    // groups) and the same line end, are read whole by two steps (the first
    // and the last 64 characters), where the line end is where the last
    // one's length puts it: a body's lines are mostly of one length, and
    // where the next one starts is then known before this one is classed.
    std::size_t lineLength = 0, endLength = 0;
    const __m512i low = _mm512_load_si512(kSextets.v), high = _mm512_load_si512(kSextets.v + 64);
    while (i + 64 <= size && room - o >= 64) {
        const unsigned read = decodeSixtyFour(p + i, o);
        if (read == 64) {
            i += 64;
            o += 48;
            continue;
        }
        i += read;
        o += read / 4 * 3;
        const std::size_t end = lineEndAt(p, i, size);
        if (end) {  // CR LF or a bare LF, as the line rule reads them
            const std::size_t length = i - lineStart;
            carried += end;
            i += end;
            lineStart = i;
            if (length >= 64 && length <= 128 && length % 4 == 0) {
                lineLength = length;
                endLength = end;
                const std::size_t tail = (lineLength - 64) / 4 * 3;  // where the second step's bytes go
                while (i + lineLength + endLength <= size && static_cast<std::size_t>(room - o) >= tail + 64) {
                    const unsigned char* q = p + i;
                    if (endLength == 2 ? !(q[lineLength] == '\r' && q[lineLength + 1] == '\n') : q[lineLength] != '\n')
                        break;
                    const __m512i a = _mm512_loadu_si512(q), b = _mm512_loadu_si512(q + lineLength - 64);
                    const __m512i sa = _mm512_permutex2var_epi8(low, a, high);
                    const __m512i sb = _mm512_permutex2var_epi8(low, b, high);
                    if (_mm512_movepi8_mask(_mm512_or_si512(_mm512_or_si512(sa, a), _mm512_or_si512(sb, b)))) break;
                    _mm512_storeu_si512(o, bytesOfSextets(sa));
                    _mm512_storeu_si512(o + tail, bytesOfSextets(sb));
                    o += lineLength / 4 * 3;
                    i += lineLength + endLength;
                    carried += endLength;
                    lineStart = i;
                }
            }
            continue;
        }
        stopped = true;
        break;
    }
    at = i;
    to = o;
    return stopped;
}

// Asked while statics are made, before the compiler's own start-up asks.
const bool kHaveAVX512VBMI = [] {
    __builtin_cpu_init();
    return bx::kAVX512Allowed && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi");
}();
const bool kHaveSSSE3 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
}();
const bool kHaveAVX2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();
#endif

// Base64 decoded: everything outside the alphabet (padding, line ends,
// junk) is skipped; a lone trailing sextet cannot make a byte and is
// dropped. In the same pass, so that a large attachment is read once, the
// bytes are judged: whether the body really is base64. Senders do label
// plain text that way; decoding words, spaces and punctuation gives binary
// garbage. Line breaks, padding and blanks at either end of a line are what
// real base64 carries besides its alphabet. More than a few other bytes,
// and enough of them that they are no stray footer after a large encoded
// body, mean the body was never encoded.
Decoded decodeAndJudge(std::string_view data, TransferDecoding::Step widest) {
    std::string out;
    out.reserve(data.size() / 4 * 3 + 3);
    // A large attachment fills fresh memory once: in large pages, a fault
    // every 2 MB instead of every 4 KB.
    if (out.capacity() >= 4 * LargePages::size) LargePages::advise(out.data(), out.capacity());
    out.resize(data.size() / 4 * 3 + 3);
    char* o = out.data();
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    const std::size_t size = data.size();
    uint32_t acc = 0;
    int n = 0;
    std::size_t i = 0;
    std::size_t stray = 0;
    std::size_t carried = 0;   // line breaks and the blanks at either end of a line
    bool lineStarted = false;  // past the line's leading blanks
    while (i < size) {
        // Whole groups of four in one step, as most of a body is.
        if (n == 0) {
            const std::size_t from = i;
            std::size_t lineStart = i;  // after the last line end a wide step took
#if defined(__x86_64__)
            using Step = TransferDecoding::Step;
            bool stopped = widest >= Step::wide64 && kHaveAVX512VBMI &&
                           decodeSixtyFours(p, size, i, o, out.data() + out.size(), carried, lineStart);
            if (!stopped)
                stopped = widest >= Step::wide32 && kHaveAVX2 &&
                          decodeThirtyTwos(p, size, i, o, out.data() + out.size(), carried, lineStart);
            if (widest >= Step::wide16 && kHaveSSSE3 && !stopped) decodeSixteens(p, size, i, o, out.data() + out.size());
#else
            const bool stopped = false;
#endif
            // A wide step that stopped did so within four bytes of a byte
            // outside the alphabet: no whole group follows.
            while (!stopped && i + 4 <= size) {
                const int32_t a = kBase64[p[i]], b = kBase64[p[i + 1]], c = kBase64[p[i + 2]], d = kBase64[p[i + 3]];
                if ((a | b | c | d) < 0) break;
                const uint32_t v = (uint32_t(a) << 18) | (uint32_t(b) << 12) | (uint32_t(c) << 6) | uint32_t(d);
                o[0] = static_cast<char>(v >> 16);
                o[1] = static_cast<char>((v >> 8) & 0xFF);
                o[2] = static_cast<char>(v & 0xFF);
                o += 3;
                i += 4;
            }
            if (i > lineStart)
                lineStarted = true;
            else if (lineStart > from)
                lineStarted = false;  // a line end was the last thing taken
            if (i >= size) break;
            // A line's end between whole groups, as the line rule below
            // reads it: both bytes carried, and a new line begins.
            if (p[i] == '\r' && i + 1 < size && p[i + 1] == '\n') {
                carried += 2;
                lineStarted = false;
                i += 2;
                continue;
            }
        }
        const unsigned char ch = p[i++];
        const int8_t v = kBase64[ch];
        if (v >= 0) {
            lineStarted = true;
            acc = (acc << 6) | static_cast<uint32_t>(v);
            if (++n == 4) {
                o[0] = static_cast<char>((acc >> 16) & 0xFF);
                o[1] = static_cast<char>((acc >> 8) & 0xFF);
                o[2] = static_cast<char>(acc & 0xFF);
                o += 3;
                acc = 0;
                n = 0;
            }
            continue;
        }
        judgeOutsideAlphabet(p, size, i, ch, lineStarted, carried, stray);
    }
    const std::size_t alphabet = static_cast<std::size_t>(o - out.data()) / 3 * 4 + static_cast<std::size_t>(n);
    if (n == 2) {
        *o++ = static_cast<char>((acc >> 4) & 0xFF);
    } else if (n == 3) {
        *o++ = static_cast<char>((acc >> 10) & 0xFF);
        *o++ = static_cast<char>((acc >> 2) & 0xFF);
    }
    out.resize(static_cast<std::size_t>(o - out.data()));
    return {std::move(out), looksEncoded(stray, carried, size), stray, carried, alphabet};
}
}  // namespace

std::string TransferDecoding::base64(std::string_view data, Step widest) { return decodeAndJudge(data, widest).bytes; }

namespace {

// The first "=" at or after `from`, else the end: sixteen bytes a step.
inline std::size_t nextEquals(std::string_view data, std::size_t from) {
    const std::size_t n = data.size();
#if defined(__SSE2__)
    const __m128i equals = _mm_set1_epi8('=');
    for (; from + 16 <= n; from += 16) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data.data() + from));
        if (const int hits = _mm_movemask_epi8(_mm_cmpeq_epi8(c, equals)))
            return from + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(hits)));
    }
#endif
    while (from < n && data[from] != '=') ++from;
    return from;
}

// Quoted-printable decoding into `out`: a string, or a counter of what one would hold.
// From data[from] on, which is not inside an escape.
template <class Out>
void quotedPrintableInto(std::string_view data, Out& out, std::size_t from = 0) {
    using mimetext::hexValue;
    const std::size_t n = data.size();
    std::size_t i = from;
    while (i < n) {
        // Copy the run up to the next "=" in one go.
        if (data[i] != '=') {
            const std::size_t eq = nextEquals(data, i + 1);
            out.appendRun(data, i, eq);
            i = eq;
            if (i >= n) break;
        }
        if (i + 2 < n) {
            int h = hexValue(static_cast<unsigned char>(data[i + 1]));
            int l = hexValue(static_cast<unsigned char>(data[i + 2]));
            if (h >= 0 && l >= 0) {
                out.push_back(static_cast<char>(h * 16 + l));
                i += 3;
                continue;
            }
        }
        std::size_t j = i + 1;
        while (j < n && (data[j] == ' ' || data[j] == '\t')) ++j;
        if (j >= n) break;  // "=" and trailing blanks at the end are dropped
        if (data[j] == '\r') ++j;
        if (j >= n) break;
        if (data[j] == '\n') {  // soft line break
            i = j + 1;
            continue;
        }
        out.push_back('=');
        i += 1;
    }
}

struct ByteCounter {
    std::size_t size = 0;
    void appendRun(std::string_view, std::size_t from, std::size_t to) { size += to - from; }
    void push_back(char) { ++size; }
};

// Writes into memory sized beforehand: quoted-printable text never decodes
// to more bytes than it has, and text of a non-Latin script is mostly
// single bytes written one by one.
struct ByteWriter {
    char* at;
    // data[from, to). Never ahead of the input, the output has room for the
    // sixteen bytes from `from` whenever the input has them: a short run
    // (Latin text between its escapes) is one sixteen-byte move.
    void appendRun(std::string_view data, std::size_t from, std::size_t to) {
        if (to - from <= 16 && from + 16 <= data.size())
            std::memcpy(at, data.data() + from, 16);
        else
            std::memcpy(at, data.data() + from, to - from);
        at += to - from;
    }
    void push_back(char c) { *at++ = c; }
};

}  // namespace

namespace {

#if defined(__x86_64__)
// An "=" at p[i] that starts no escape and no plain soft line break: a
// break after blanks, or kept as it is; as the byte-by-byte reading takes
// it. Gives where the reading goes on (n when the rest is dropped).
inline std::size_t takeOtherEquals(const unsigned char* p, std::size_t n, std::size_t i, char*& o) {
    std::size_t j = i + 1;
    while (j < n && (p[j] == ' ' || p[j] == '\t')) ++j;
    if (j >= n) return n;  // "=" and trailing blanks at the end are dropped
    if (p[j] == '\r') ++j;
    if (j >= n) return n;
    if (p[j] == '\n') return j + 1;
    *o++ = '=';
    return i + 1;
}

// Sixty-four bytes a step where the processor compresses bytes (AVX-512
// VBMI2): every "=" followed by two hex digits is an escape, since neither
// digit can start one, so the escapes of a block are found at once, their
// bytes computed in place and the two digits after each dropped; likewise
// the soft line breaks "=" CR LF and "=" LF, dropped whole. A block ends
// before the first "=" that starts neither (a break after blanks, or one
// kept as it is), which the byte-by-byte reading takes; so does the end of
// the text, from where the next three bytes are no longer whole.
// Gives where it stopped in data; `o` has moved past what it wrote.
// Each byte's value as a hex digit (as mimetext::hexValue reads it), and which bytes are one.
__attribute__((target("avx512bw"), always_inline)) inline __m512i hexDigits(__m512i c, __mmask64& isHex) {
    const __m512i digit = _mm512_sub_epi8(c, _mm512_set1_epi8('0'));
    const __m512i letter = _mm512_sub_epi8(_mm512_or_si512(c, _mm512_set1_epi8(0x20)), _mm512_set1_epi8('a'));
    const __mmask64 isDigit = _mm512_cmple_epu8_mask(digit, _mm512_set1_epi8(9));
    isHex = isDigit | _mm512_cmple_epu8_mask(letter, _mm512_set1_epi8(5));
    return _mm512_mask_blend_epi8(isDigit, _mm512_add_epi8(letter, _mm512_set1_epi8(10)), digit);
}

__attribute__((target("avx512bw,avx512vbmi2"))) std::size_t quotedPrintableWide(std::string_view data, char*& to) {
    char* o = to;
    const OutputWriteBack writeBack{to, o};
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    const std::size_t n = data.size();
    const __m512i equals = _mm512_set1_epi8('=');
    std::size_t i = 0;
    // The output is never ahead of the input: sixty-four bytes at o fit.
    while (i + 66 <= n) {
        const __m512i c = _mm512_loadu_si512(p + i);
        const __mmask64 eq = _mm512_cmpeq_epi8_mask(c, equals);
        if (eq == 0) {
            _mm512_storeu_si512(o, c);
            o += 64;
            i += 64;
            continue;
        }
        __mmask64 firstIsHex, secondIsHex;
        const __m512i first = _mm512_loadu_si512(p + i + 1), second = _mm512_loadu_si512(p + i + 2);
        const __m512i high = hexDigits(first, firstIsHex);
        const __m512i low = hexDigits(second, secondIsHex);
        const __mmask64 escapes = eq & firstIsHex & secondIsHex;
        // Soft line breaks as mail writes them, "=" CR LF and "=" LF: dropped
        // whole. (Their CR and LF are never "=" either.)
        const __m512i lf = _mm512_set1_epi8('\n');
        const __mmask64 breaksCRLF = eq & _mm512_cmpeq_epi8_mask(first, _mm512_set1_epi8('\r')) &
                                     _mm512_cmpeq_epi8_mask(second, lf);
        const __mmask64 breaksLF = eq & _mm512_cmpeq_epi8_mask(first, lf);
        const __mmask64 others = eq & ~escapes & ~breaksCRLF & ~breaksLF;
        const unsigned stop = others ? static_cast<unsigned>(__builtin_ctzll(others)) : 64u;
        const __mmask64 within = stop == 64 ? ~__mmask64(0) : (__mmask64(1) << stop) - 1;
        // Bits of the high digit moved up within 16-bit lanes: the high
        // nibble of each byte is its own digit's.
        const __m512i bytes = _mm512_or_si512(
            _mm512_and_si512(_mm512_slli_epi16(high, 4), _mm512_set1_epi8(static_cast<char>(0xF0))), low);
        const __m512i merged = _mm512_mask_blend_epi8(escapes, c, bytes);
        const __mmask64 ofThree = escapes | breaksCRLF;  // the "=" and the two bytes after it
        const __mmask64 kept =
            within & ~(ofThree << 1) & ~(ofThree << 2) & ~breaksCRLF & ~breaksLF & ~(breaksLF << 1);
        _mm512_storeu_si512(o, _mm512_maskz_compress_epi8(kept, merged));
        o += __builtin_popcountll(kept);
        if (stop < 64) {
            // An escape's digits are never "=": none reaches past `stop`.
            i = takeOtherEquals(p, n, i + stop, o);
            continue;
        }
        // Escapes and breaks in the last two bytes take bytes from the next
        // block (and a branch, not the count, moves on where none does: the
        // next load need not wait for this block's escapes).
        if (((ofThree >> 62) | (breaksLF >> 63)) == 0) {
            i += 64;
            continue;
        }
        i += 64 + (ofThree >> 63 ? 2 : 1);
    }
    return i;
}

// Where the processor has no byte compress, 32 bytes a step with 256-bit
// compares (AVX2): escapes and breaks found as quotedPrintableWide finds
// them, and the bytes kept packed eight at a time by a byte shuffle looked
// up by which of the eight are kept, each eight stored whole after the
// ones before (what is past the kept bytes is written over next).
//
// Per set of kept bytes among eight, their places in order in the low
// bytes: as the first eight of sixteen, and as the second.
struct alignas(16) PackEight {
    std::uint64_t asFirst, asSecond;
};
constexpr auto kPackEight = [] {
    std::array<PackEight, 256> t{};
    for (unsigned m = 0; m < 256; ++m) {
        unsigned k = 0;
        for (unsigned b = 0; b < 8; ++b)
            if (m >> b & 1) {
                t[m].asFirst |= std::uint64_t(b) << (8 * k);
                t[m].asSecond |= std::uint64_t(b + 8) << (8 * k++);
            }
    }
    return t;
}();

__attribute__((target("avx2"), always_inline)) inline unsigned moveMask(__m256i v) {
    return static_cast<unsigned>(_mm256_movemask_epi8(v));
}

// The kept bytes of sixteen (a set bit of `kept` each) stored at o, which moves past them.
__attribute__((target("avx2,popcnt"), always_inline)) inline void storeKept(__m128i bytes, unsigned kept, char*& o) {
    const auto& first = kPackEight[kept & 0xFF];
    const auto& second = kPackEight[kept >> 8 & 0xFF];
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o),
                     _mm_shuffle_epi8(bytes, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&first.asFirst))));
    o += __builtin_popcount(kept & 0xFF);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o),
                     _mm_shuffle_epi8(bytes, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&second.asSecond))));
    o += __builtin_popcount(kept >> 8 & 0xFF);
}

__attribute__((target("avx2,popcnt"))) std::size_t quotedPrintableAVX2(std::string_view data, char*& to) {
    char* o = to;
    const OutputWriteBack writeBack{to, o};
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    const std::size_t n = data.size();
    const __m256i equals = _mm256_set1_epi8('='), cr = _mm256_set1_epi8('\r'), lf = _mm256_set1_epi8('\n');
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    // A byte is a hex digit when the classes of its two nibbles share a
    // bit: 1 for the row of digits (high nibble 3, low 0 to 9), 2 for the
    // rows of letters (4 and 6, low 1 to 6). A letter's value is its low
    // nibble and nine.
    const __m256i lowClasses = _mm256_setr_epi8(1, 3, 3, 3, 3, 3, 3, 1, 1, 1, 0, 0, 0, 0, 0, 0,  //
                                                1, 3, 3, 3, 3, 3, 3, 1, 1, 1, 0, 0, 0, 0, 0, 0);
    const __m256i highClasses = _mm256_setr_epi8(0, 0, 0, 1, 2, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
                                                 0, 0, 0, 1, 2, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i letterSteps = _mm256_setr_epi8(0, 0, 0, 0, 9, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
                                                 0, 0, 0, 0, 9, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    std::size_t i = 0;
    // The bytes at the start of this block that an escape or a break at the
    // end of the last one took. Carried, not stepped over: where a block
    // ends inside an escape is as good as random in text of escapes only,
    // and a branch on it would be mispredicted at every other block.
    unsigned taken = 0;
    // The output is never ahead of the input: 32 bytes at o fit, and so do
    // eight bytes at o before the kept ones of each eight are stored.
    while (i + 34 <= n) {
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        const __m256i isEquals = _mm256_cmpeq_epi8(c, equals);
        const unsigned eq = moveMask(isEquals);
        if ((eq | taken) == 0) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), c);
            o += 32;
            i += 32;
            continue;
        }
        // The bytes after each: `second` is `first` a byte on, so which of
        // it are hex digits or LF is read off `first` and the byte after it.
        const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 1));
        const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 2));
        const unsigned char after = p[i + 33];
        const __m256i highNibbles = _mm256_and_si256(_mm256_srli_epi16(first, 4), nibble);
        const __m256i lowNibbles = _mm256_and_si256(first, nibble);
        const __m256i classes = _mm256_and_si256(_mm256_shuffle_epi8(lowClasses, lowNibbles),
                                                 _mm256_shuffle_epi8(highClasses, highNibbles));
        const unsigned firstIsHex = ~moveMask(_mm256_cmpeq_epi8(classes, _mm256_setzero_si256()));
        const unsigned secondIsHex = firstIsHex >> 1 | unsigned(mimetext::hexValue(after) >= 0) << 31;
        const unsigned firstIsLF = moveMask(_mm256_cmpeq_epi8(first, lf));
        const unsigned secondIsLF = firstIsLF >> 1 | unsigned(after == '\n') << 31;
        const unsigned escapes = eq & firstIsHex & secondIsHex;
        // Soft line breaks as mail writes them, "=" CR LF and "=" LF.
        const unsigned breaksCRLF = eq & moveMask(_mm256_cmpeq_epi8(first, cr)) & secondIsLF;
        const unsigned breaksLF = eq & firstIsLF;
        const unsigned others = eq & ~escapes & ~breaksCRLF & ~breaksLF;
        const unsigned stop = others ? static_cast<unsigned>(__builtin_ctz(others)) : 32u;
        const unsigned within = stop == 32 ? ~0u : (1u << stop) - 1;
        // The high digit's value moved up within 16-bit lanes: what comes
        // up from the byte below is nothing, as below an escape's first
        // digit is its "=", a value below sixteen.
        const __m256i high = _mm256_slli_epi16(
            _mm256_add_epi8(lowNibbles, _mm256_shuffle_epi8(letterSteps, highNibbles)), 4);
        const __m256i secondIsLetter = _mm256_cmpgt_epi8(second, _mm256_set1_epi8('9'));
        const __m256i low = _mm256_add_epi8(_mm256_and_si256(second, nibble),
                                            _mm256_and_si256(secondIsLetter, _mm256_set1_epi8(9)));
        // Every "=" kept (before `stop`) starts an escape: the others are
        // breaks, dropped whole.
        const __m256i merged = _mm256_blendv_epi8(c, _mm256_or_si256(high, low), isEquals);
        const unsigned ofThree = escapes | breaksCRLF;  // the "=" and the two bytes after it
        const unsigned kept = within & ~taken & ~(ofThree << 1) & ~(ofThree << 2) & ~breaksCRLF & ~breaksLF &
                              ~(breaksLF << 1);
        storeKept(_mm256_castsi256_si128(merged), kept & 0xFFFF, o);
        storeKept(_mm256_extracti128_si256(merged, 1), kept >> 16, o);
        if (stop < 32) {
            // An escape's digits are never "=": none reaches past `stop`.
            i = takeOtherEquals(p, n, i + stop, o);
            taken = 0;
            continue;
        }
        // What escapes and breaks in the last two bytes take of the next block.
        taken = (ofThree >> 30 & 1) | (ofThree >> 31) * 3 | breaksLF >> 31;
        i += 32;
    }
    return i + static_cast<std::size_t>(__builtin_popcount(taken));
}

const bool kHaveAVX512VBMI2 = [] {
    __builtin_cpu_init();
    return bx::kAVX512Allowed && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi2");
}();
#endif

}  // namespace

std::string TransferDecoding::quotedPrintable(std::string_view data, Step widest) {
    std::string out(data.size(), '\0');
    ByteWriter writer{out.data()};
    std::size_t from = 0;
#if defined(__x86_64__)
    if (widest >= Step::wide64 && kHaveAVX512VBMI2)
        from = quotedPrintableWide(data, writer.at);
    else if (widest >= Step::wide32 && kHaveAVX2)
        from = quotedPrintableAVX2(data, writer.at);
#endif
    quotedPrintableInto(data, writer, from);
    out.resize(static_cast<std::size_t>(writer.at - out.data()));
    return out;
}

std::string TransferDecoding::decode(std::string_view data, std::string_view encoding, Footer footer, Step widest) {
    if (encoding == "base64") {
        // The encoded run is judged apart from a footer after it.
        if (const auto f = footerOf(data)) {
            Decoded run = decodeAndJudge(data.substr(0, f->start), widest);
            if (encodedApart(run.alphabet, run.stray, run.carried, f->start, *f, data.size())) {
                if (footer == Footer::keepAsText) {
                    if (!run.bytes.empty() && run.bytes.back() != '\n') run.bytes += "\r\n";
                    run.bytes.append(data.substr(f->start));
                }
                return std::move(run.bytes);
            }
        }
        Decoded decoded = decodeAndJudge(data, widest);
        return decoded.looksEncoded ? std::move(decoded.bytes) : std::string(data);
    }
    if (encoding == "quoted-printable") return quotedPrintable(data, widest);
    return std::string(data);
}

namespace {

// What decodeAndJudge finds in a run of whole lines, without the bytes:
// how many are of the alphabet, and how many are stray or carried.
struct Base64Tally {
    std::size_t alphabet = 0;
    std::size_t stray = 0;
    std::size_t carried = 0;
};

// Whether all 16 bytes at p are of the base64 alphabet.
inline bool sixteenOfAlphabet(const unsigned char* p) {
#if defined(__SSE2__)
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    auto within = [&](char lo, char hi) {
        return _mm_and_si128(_mm_cmpgt_epi8(c, _mm_set1_epi8(static_cast<char>(lo - 1))),
                             _mm_cmplt_epi8(c, _mm_set1_epi8(static_cast<char>(hi + 1))));
    };
    const __m128i hit = _mm_or_si128(
        _mm_or_si128(within('A', 'Z'), within('a', 'z')),
        _mm_or_si128(within('0', '9'), _mm_or_si128(_mm_cmpeq_epi8(c, _mm_set1_epi8('+')),
                                                    _mm_cmpeq_epi8(c, _mm_set1_epi8('/')))));
    return _mm_movemask_epi8(hit) == 0xFFFF;
#else
    for (int k = 0; k < 16; ++k)
        if (kBase64[p[k]] < 0) return false;
    return true;
#endif
}

// The same walk as decodeAndJudge's, byte for byte, for a piece that starts
// at a line's start and ends after a line feed or at the body's end (a run
// of blanks never crosses a piece's end but at the body's end).
Base64Tally tallyBase64(std::string_view data) {
    Base64Tally t;
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    const std::size_t size = data.size();
    std::size_t i = 0;
    bool lineStarted = false;
    while (i < size) {
        while (i + 16 <= size && sixteenOfAlphabet(p + i)) {
            t.alphabet += 16;
            i += 16;
            lineStarted = true;
        }
        if (i >= size) break;
        const unsigned char ch = p[i++];
        if (kBase64[ch] >= 0) {
            ++t.alphabet;
            lineStarted = true;
            continue;
        }
        judgeOutsideAlphabet(p, size, i, ch, lineStarted, t.carried, t.stray);
    }
    return t;
}

// Bodies below this are tallied on the calling thread: starting threads
// costs more than they would save.
constexpr std::size_t kPieceBytes = std::size_t(4) << 20;
constexpr unsigned kMostPieces = 4;

Base64Tally tallyBase64InPieces(std::string_view data) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t wanted = std::min<std::size_t>({data.size() / kPieceBytes, cores, kMostPieces});
    if (wanted < 2) return tallyBase64(data);
    // Cut after a line feed near each even share, so that every piece starts
    // a line as the whole body does.
    std::vector<std::string_view> pieces;
    std::size_t from = 0;
    for (std::size_t k = 1; k < wanted && from < data.size(); ++k) {
        const std::size_t aim = std::max(from, data.size() / wanted * k);
        const std::size_t lf = data.find('\n', aim);
        if (lf == std::string_view::npos) break;
        pieces.push_back(data.substr(from, lf + 1 - from));
        from = lf + 1;
    }
    pieces.push_back(data.substr(from));
    std::vector<Base64Tally> tallies(pieces.size());
    std::vector<std::thread> helpers;
    helpers.reserve(pieces.size() - 1);
    for (std::size_t k = 1; k < pieces.size(); ++k)
        helpers.emplace_back([&, k] { tallies[k] = tallyBase64(pieces[k]); });
    tallies[0] = tallyBase64(pieces[0]);
    for (auto& h : helpers) h.join();
    Base64Tally sum;
    for (const auto& t : tallies) {
        sum.alphabet += t.alphabet;
        sum.stray += t.stray;
        sum.carried += t.carried;
    }
    return sum;
}

}  // namespace

std::size_t TransferDecoding::decodedSize(std::string_view data, std::string_view encoding) {
    if (encoding == "base64") {
        // Each group of four makes three bytes; two or three left over make
        // one or two, a lone one none.
        static constexpr std::size_t tail[4] = {0, 0, 1, 2};
        const auto f = footerOf(data);
        const std::string_view run = f ? data.substr(0, f->start) : data;
        Base64Tally t = tallyBase64InPieces(run);
        if (f) {
            if (encodedApart(t.alphabet, t.stray, t.carried, run.size(), *f, data.size()))
                return t.alphabet / 4 * 3 + tail[t.alphabet % 4];
            const Base64Tally rest = tallyBase64(data.substr(f->start));
            t.alphabet += rest.alphabet;
            t.stray += rest.stray;
            t.carried += rest.carried;
        }
        if (!looksEncoded(t.stray, t.carried, data.size())) return data.size();
        return t.alphabet / 4 * 3 + tail[t.alphabet % 4];
    }
    if (encoding == "quoted-printable") {
        ByteCounter counter;
        quotedPrintableInto(data, counter);
        return counter.size;
    }
    return data.size();
}

}  // namespace bx
