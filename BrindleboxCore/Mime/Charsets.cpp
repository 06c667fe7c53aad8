#include "Mime/Charsets.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif


#include "Mime/MimeText.h"
#include "Util/Unicode.h"
#include "Util/CpuSteps.h"
#include "Util/ICUCommon.h"

namespace bx {

namespace {

// Windows-1252 0x80-0x9F; the five undefined bytes map to their C1 controls.
constexpr char16_t kCP1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

void appendWindows1252(std::string& out, unsigned char c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0xA0) {
        bx::appendUTF8(out, kCP1252High[c - 0x80]);
    } else {
        bx::appendUTF8(out, c);
    }
}

struct ConverterDeleter {
    void operator()(UConverter* c) const { icuCommon()->ucnv_close(c); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterDeleter>;

// Converters are not thread-safe; each thread keeps its own, by ICU name.
// Bounded, so that hostile messages naming many charsets cannot grow it.
struct ConverterCache {
    std::unordered_map<std::string, ConverterPtr> map;
    UConverter* get(const std::string& name) {
        auto it = map.find(name);
        if (it != map.end()) {
            icuCommon()->ucnv_reset(it->second.get());
            return it->second.get();
        }
        // Without the library, no charset of its is known.
        if (!icuCommon()) return nullptr;
        UErrorCode err = U_ZERO_ERROR;
        UConverter* c = icuCommon()->ucnv_open(name.c_str(), &err);
        if (U_FAILURE(err) || !c) return nullptr;
        if (map.size() >= 64) map.clear();
        map.emplace(name, ConverterPtr(c));
        return c;
    }
};
thread_local ConverterCache tConverters;

// ICU's own substitute is U+001A (a control) for some charsets; a reader
// should see U+FFFD where a sequence could not be read.
void substituteReplacementCharacter(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                                    UConverterCallbackReason reason, UErrorCode* err) {
    if (reason > UCNV_IRREGULAR) return;  // reset, close, clone: nothing to write
    const UChar fffd = 0xFFFD;
    *err = U_ZERO_ERROR;
    icuCommon()->ucnv_cbToUWriteUChars(args, &fffd, 1, 0, err);
}

// A character of one UTF-16 unit (never a surrogate) as its UTF-8 bytes,
// first in the lowest byte, with their count in the highest.
std::uint32_t packedUTF8Unit(char16_t u) {
    char bytes[4];
    const auto n = static_cast<std::uint32_t>(bx::putUTF8(bytes, u) - bytes);
    std::uint32_t packed = n << 24;
    for (std::uint32_t k = 0; k < n; ++k) packed |= std::uint32_t(static_cast<unsigned char>(bytes[k])) << (8 * k);
    return packed;
}

// Writes a packed character as four bytes (its own and one more, which the
// next character or the final resize overwrites): one store, not three.
// The output needs a byte of room past the last character.
inline char* putPackedWide(char* o, std::uint32_t packed) {
    std::memcpy(o, &packed, 4);
    return o + (packed >> 24);
}

// The length of the run of bytes below 0x80 at p[0, n), sixteen at a time,
// copied to o as it is read (up to fifteen bytes more are written there, of
// which none is kept: o needs that much room past the run).
inline std::size_t copyASCIIRun(const unsigned char* p, std::size_t n, char* o) {
    std::size_t i = 0;
#if defined(__SSE2__)
    while (i + 16 <= n) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i), v);
        const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(v));
        if (high) return i + static_cast<std::size_t>(__builtin_ctz(high));
        i += 16;
    }
#endif
    while (i < n && p[i] < 0x80) {
        o[i] = static_cast<char>(p[i]);
        ++i;
    }
    return i;
}

// A single-byte charset read through a table of its 256 bytes, built once per
// thread from ICU's own converter: what ICU gives byte by byte, without a
// call into it and a trip through UTF-16 for every text. Bytes that the
// charset leaves unmapped are left to ICU, which judges them.
struct ByteTable {
    static constexpr char32_t kUnmapped = 0xFFFFFFFF;
    char32_t codePoint[256];
    // Each byte's character in UTF-8 (at most three bytes: one UTF-16 unit,
    // never a surrogate) as packedUTF8Unit gives it; 0 where unmapped.
    std::uint32_t packed[256];
    unsigned widest;  // the most UTF-8 bytes a byte makes
    bool asciiAsIs;   // every byte below 0x80 is that character
    // The same UTF-8 bytes by position, first, second and third, 0 where a
    // character has none (and first 0 where the byte is unmapped), for
    // reading sixty-four bytes a step; only when no byte but 0x00 is U+0000.
    alignas(64) unsigned char first[256], second[256], third[256];
    bool wide;
    // For reading thirty-two bytes a step with AVX2 (decodeWithTableAVX2):
    // the first and second UTF-8 bytes of the characters of 0x80-0xFF in
    // rows of sixteen, each row XORed with the one before it and written
    // twice, once for each half of a register. Second is 0 for a byte whose
    // character is not two UTF-8 bytes (or that is unmapped): that step
    // leaves such bytes to the reading byte by byte.
    alignas(32) unsigned char leadRows[8][32], trailRows[8][32];
};

// The rest of a table from codePoint and packed.
void completeByteTable(ByteTable& table) {
    table.asciiAsIs = true;
    for (int b = 0; b < 0x80; ++b) table.asciiAsIs = table.asciiAsIs && table.codePoint[b] == char32_t(b);
    table.widest = 1;
    for (int b = 0; b < 256; ++b) table.widest = std::max(table.widest, unsigned(table.packed[b] >> 24));
    table.wide = table.codePoint[0] == 0;
    for (int b = 0; b < 256; ++b) {
        const std::uint32_t c = table.packed[b];
        table.first[b] = static_cast<unsigned char>(c);
        table.second[b] = static_cast<unsigned char>(c >> 8);
        table.third[b] = static_cast<unsigned char>(c >> 16);
        if (b != 0 && table.codePoint[b] == 0) table.wide = false;
    }
    for (int row = 0; row < 8; ++row)
        for (int k = 0; k < 16; ++k) {
            auto lead = [&](int r) {
                const std::uint32_t c = table.packed[0x80 + 16 * r + k];
                return static_cast<unsigned char>((c >> 24) == 2 ? c : 0);
            };
            auto trail = [&](int r) {
                const std::uint32_t c = table.packed[0x80 + 16 * r + k];
                return static_cast<unsigned char>((c >> 24) == 2 ? c >> 8 : 0);
            };
            const auto l = static_cast<unsigned char>(lead(row) ^ (row ? lead(row - 1) : 0));
            const auto t = static_cast<unsigned char>(trail(row) ^ (row ? trail(row - 1) : 0));
            table.leadRows[row][k] = table.leadRows[row][k + 16] = l;
            table.trailRows[row][k] = table.trailRows[row][k + 16] = t;
        }
}

// The table of a stateless one-byte converter; nothing for any other kind.
std::unique_ptr<ByteTable> makeByteTable(UConverter* conv) {
    const UConverterType type = icuCommon()->ucnv_getType(conv);
    if (type != UCNV_SBCS && type != UCNV_LATIN_1 && type != UCNV_US_ASCII) return nullptr;
    auto table = std::make_unique<ByteTable>();
    UErrorCode cbErr = U_ZERO_ERROR;
    icuCommon()->ucnv_setToUCallBack(conv, icuCommon()->UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &cbErr);
    std::string mapped;
    std::u32string expected;
    for (int b = 0; b < 256; ++b) {
        icuCommon()->ucnv_reset(conv);
        const char byte = static_cast<char>(b);
        const char* src = &byte;
        UChar out[4];
        UChar* tgt = out;
        UErrorCode err = U_ZERO_ERROR;
        icuCommon()->ucnv_toUnicode(conv, &tgt, out + 4, &src, &byte + 1, nullptr, true, &err);
        const auto n = tgt - out;
        table->codePoint[b] = ByteTable::kUnmapped;
        table->packed[b] = 0;
        if (U_FAILURE(err)) continue;
        if (n != 1 || (out[0] >= 0xD800 && out[0] <= 0xDFFF)) return nullptr;  // not one character: no table
        table->codePoint[b] = out[0];
        table->packed[b] = packedUTF8Unit(out[0]);
        mapped.push_back(byte);
        expected.push_back(out[0]);
    }
    // Read together, the mapped bytes must give what they give one by one.
    icuCommon()->ucnv_reset(conv);
    std::u16string all(mapped.size() + 16, u'\0');
    const char* src = mapped.data();
    UChar* tgt = reinterpret_cast<UChar*>(all.data());
    UErrorCode err = U_ZERO_ERROR;
    icuCommon()->ucnv_toUnicode(conv, &tgt, tgt + all.size(), &src, mapped.data() + mapped.size(), nullptr, true, &err);
    icuCommon()->ucnv_reset(conv);
    if (U_FAILURE(err) || static_cast<std::size_t>(tgt - reinterpret_cast<UChar*>(all.data())) != expected.size())
        return nullptr;
    for (std::size_t i = 0; i < expected.size(); ++i)
        if (all[i] != expected[i]) return nullptr;
    completeByteTable(*table);
    return table;
}

// A stateless multi-byte charset read through tables of what ICU gives for
// each byte alone and for each pair of a lead byte and the byte after it,
// built once per thread from ICU's own converter. Only characters of one
// UTF-16 unit are in them; any other sequence (three or four bytes, bad or
// unmapped bytes) sends the whole text to ICU, which reads it as it does.
struct PairTable {
    static constexpr char16_t kNone = 0xFFFF;  // a noncharacter: no table entry
    char16_t single[256];
    unsigned char row[256];  // 1 + the lead byte's row in pairs; 0 for no lead byte
    std::vector<char16_t> pairs;  // while the table is made
    // The same entries as UTF-8 (see packedUTF8), which decoding reads.
    std::uint32_t singleUTF8[256];
    std::vector<std::uint32_t> pairsUTF8;
    bool asciiAsIs = false;  // every byte below 0x80 is that character
    // Per byte, one look-up for both: singleUTF8 where that is a character
    // (its count in the top byte, never 0), else row (top byte 0).
    std::uint32_t first[256];
};

// A character of one UTF-16 unit as its UTF-8 bytes, first in the lowest
// byte, with their count in the highest; 0 for kNone.
std::uint32_t packedUTF8(char16_t u) {
    if (u == PairTable::kNone) return 0;
    return packedUTF8Unit(u);
}

// One conversion of a few bytes, the converter reset before and after: the
// one UTF-16 unit they make, or kNone.
char16_t oneUnit(UConverter* conv, const char* bytes, std::size_t size) {
    icuCommon()->ucnv_reset(conv);
    const char* src = bytes;
    UChar out[4];
    UChar* tgt = out;
    UErrorCode err = U_ZERO_ERROR;
    icuCommon()->ucnv_toUnicode(conv, &tgt, out + 4, &src, bytes + size, nullptr, true, &err);
    icuCommon()->ucnv_reset(conv);
    if (U_FAILURE(err) || tgt - out != 1 || (out[0] >= 0xD800 && out[0] <= 0xDFFF)) return PairTable::kNone;
    return out[0];
}

// The tables of a stateless converter of one- and two-byte characters (and
// perhaps longer ones, which stay ICU's); nothing for any other kind.
// True when ICU, reading `bytes` as one text, gives exactly `expected`: a
// table's entries were each read alone, and must not read otherwise together.
bool readsAsOne(UConverter* conv, const std::string& bytes, const std::u16string& expected) {
    std::u16string all(expected.size() + 16, u'\0');
    const char* src = bytes.data();
    UChar* tgt = reinterpret_cast<UChar*>(all.data());
    UErrorCode err = U_ZERO_ERROR;
    icuCommon()->ucnv_reset(conv);
    icuCommon()->ucnv_toUnicode(conv, &tgt, tgt + all.size(), &src, bytes.data() + bytes.size(), nullptr, true, &err);
    icuCommon()->ucnv_reset(conv);
    return !U_FAILURE(err) && static_cast<std::size_t>(tgt - reinterpret_cast<UChar*>(all.data())) == expected.size() &&
           all.compare(0, expected.size(), expected) == 0;
}

std::unique_ptr<PairTable> makePairTable(UConverter* conv) {
    const UConverterType type = icuCommon()->ucnv_getType(conv);
    if (type != UCNV_DBCS && type != UCNV_MBCS) return nullptr;
    UErrorCode cbErr = U_ZERO_ERROR;
    icuCommon()->ucnv_setToUCallBack(conv, icuCommon()->UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &cbErr);
    auto table = std::make_unique<PairTable>();
    std::string bytes;
    std::u16string expected;
    for (int b = 0; b < 256; ++b) {
        const char one = static_cast<char>(b);
        table->single[b] = oneUnit(conv, &one, 1);
        table->row[b] = 0;
        if (table->single[b] != PairTable::kNone) {
            bytes.push_back(one);
            expected.push_back(table->single[b]);
        }
    }
    for (int b = 0; b < 256; ++b) {
        if (table->single[b] != PairTable::kNone) continue;
        const std::size_t at = table->pairs.size();
        table->pairs.resize(at + 256, PairTable::kNone);
        bool any = false;
        for (int t = 0; t < 256; ++t) {
            const char two[2] = {static_cast<char>(b), static_cast<char>(t)};
            const char16_t u = oneUnit(conv, two, 2);
            table->pairs[at + t] = u;
            if (u == PairTable::kNone) continue;
            any = true;
            bytes.append(two, 2);
            expected.push_back(u);
        }
        if (!any) {
            table->pairs.resize(at);
            continue;
        }
        if (at / 256 + 1 > 255) return nullptr;
        table->row[b] = static_cast<unsigned char>(at / 256 + 1);
    }
    // Read together, as one text, the entries must give what they give alone.
    if (!readsAsOne(conv, bytes, expected)) return nullptr;
    for (int b = 0; b < 256; ++b) table->singleUTF8[b] = packedUTF8(table->single[b]);
    table->asciiAsIs = true;
    for (int b = 0; b < 0x80; ++b) table->asciiAsIs = table->asciiAsIs && table->single[b] == b;
    for (int b = 0; b < 256; ++b) table->first[b] = table->singleUTF8[b] != 0 ? table->singleUTF8[b] : table->row[b];
    table->pairsUTF8.resize(table->pairs.size());
    for (std::size_t k = 0; k < table->pairs.size(); ++k) table->pairsUTF8[k] = packedUTF8(table->pairs[k]);
    table->pairs = {};  // only needed while the table is made
    return table;
}

// The text in UTF-8, or nothing when a sequence is not in the tables.
std::optional<std::string> decodeWithPairs(std::string_view data, const PairTable& table) {
    // At most three bytes a byte (a single byte of three, a pair of up to
    // three), and one of room for the last four-byte write.
    std::string out(data.size() * 3 + 1, '\0');
    char* o = out.data();
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    const std::size_t n = data.size();
    // Held here: the writes through `o` could be to them, as the compiler sees it.
    const std::uint32_t* const firsts = table.first;
    const std::uint32_t* const pairs = table.pairsUTF8.data();
    const bool asciiAsIs = table.asciiAsIs;
    std::size_t i = 0;
    while (i < n) {
        // Runs of ASCII, where it reads as itself, in one step; then up to
        // sixteen characters by the tables before looking for one again.
        if (asciiAsIs) {
            const std::size_t run = copyASCIIRun(p + i, n - i, o);
            i += run;
            o += run;
            if (i == n) break;
        }
        for (const std::size_t stop = std::min(n, i + 16); i < stop;) {
            std::uint32_t c = firsts[p[i]];
            if (c >> 24) {
                ++i;  // a character of one byte
            } else {
                // A lead byte (its row + 1), or no character at all (0).
                if (c == 0 || i + 1 >= n) return std::nullopt;
                c = pairs[(c - 1) * std::size_t(256) + p[i + 1]];
                if (c == 0) return std::nullopt;
                i += 2;
            }
            o = putPackedWide(o, c);
        }
    }
    out.resize(static_cast<std::size_t>(o - out.data()));
    return out;
}

// ISO-2022-JP as mail writes it: ASCII, and JIS X 0208 between "ESC $ B"
// and "ESC ( B", read through a table of what ICU gives for each byte in
// ASCII and each pair in JIS X 0208. Any other escape, byte or pair sends
// the whole text to ICU.
struct JisTable {
    bool ascii[128];  // the byte reads as itself in ASCII
    char16_t pairs[94 * 94];
    std::uint32_t pairsUTF8[94 * 94];  // as packedUTF8 gives them
};

std::unique_ptr<JisTable> makeJisTable(UConverter* conv) {
    if (icuCommon()->ucnv_getType(conv) != UCNV_ISO_2022) return nullptr;
    UErrorCode cbErr = U_ZERO_ERROR;
    icuCommon()->ucnv_setToUCallBack(conv, icuCommon()->UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &cbErr);
    static constexpr char kToJis[] = "\x1B$B", kToASCII[] = "\x1B(B";
    // Only a converter that reads JIS X 0208 after "ESC $ B" (0x30 0x21 is
    // U+4E9C) is ISO-2022-JP.
    if (oneUnit(conv, "\x1B$B\x30\x21", 5) != 0x4E9C) return nullptr;
    auto table = std::make_unique<JisTable>();
    std::string bytes = kToJis;
    std::u16string expected;
    for (int b1 = 0; b1 < 94; ++b1)
        for (int b2 = 0; b2 < 94; ++b2) {
            const char seq[5] = {'\x1B', '$', 'B', static_cast<char>(0x21 + b1), static_cast<char>(0x21 + b2)};
            const char16_t u = oneUnit(conv, seq, 5);
            table->pairs[b1 * 94 + b2] = u;
            if (u == PairTable::kNone) continue;
            bytes.append(seq + 3, 2);
            expected.push_back(u);
        }
    bytes += kToASCII;
    for (int b = 0; b < 128; ++b) {
        const char one = static_cast<char>(b);
        table->ascii[b] = b != 0x1B && oneUnit(conv, &one, 1) == b;
        if (!table->ascii[b]) continue;
        bytes.push_back(one);
        expected.push_back(static_cast<char16_t>(b));
    }
    if (!readsAsOne(conv, bytes, expected)) return nullptr;
    for (int k = 0; k < 94 * 94; ++k) table->pairsUTF8[k] = packedUTF8(table->pairs[k]);
    return table;
}

std::optional<std::string> decodeWithJisTable(std::string_view data, const JisTable& table) {
    std::string out(data.size() * 3 + 1, '\0');
    char* o = out.data();
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    const std::size_t n = data.size();
    bool jis = false;
    std::size_t i = 0;
    std::size_t afterEscape = n + 1;  // where the last escape ended
    while (i < n) {
        const unsigned char b = p[i];
        if (b == 0x1B) {
            // ICU takes an escape right after another for an error.
            if (i == afterEscape) return std::nullopt;
            if (i + 2 < n && p[i + 1] == '(' && p[i + 2] == 'B') {
                jis = false;
            } else if (i + 2 < n && p[i + 1] == '$' && p[i + 2] == 'B') {
                jis = true;
            } else {
                return std::nullopt;
            }
            i += 3;
            afterEscape = i;
            continue;
        }
        if (!jis) {
            if (b >= 0x80 || !table.ascii[b]) return std::nullopt;
            *o++ = static_cast<char>(b);
            ++i;
            continue;
        }
        if (i + 1 >= n || b < 0x21 || b > 0x7E || p[i + 1] < 0x21 || p[i + 1] > 0x7E) return std::nullopt;
        const std::uint32_t c = table.pairsUTF8[(b - 0x21) * 94 + (p[i + 1] - 0x21)];
        if (c == 0) return std::nullopt;
        o = putPackedWide(o, c);
        i += 2;
    }
    out.resize(static_cast<std::size_t>(o - out.data()));
    return out;
}

struct Tables {
    std::unique_ptr<ByteTable> bytes;  // for a single-byte charset
    std::unique_ptr<PairTable> pairs;  // else for a stateless multi-byte one
    std::unique_ptr<JisTable> jis;     // else for ISO-2022-JP
    std::size_t readByICU = 0;         // bytes this thread had ICU read in the charset
    bool triedLarger = false;          // pairs or jis was tried
};

// A multi-byte table costs a few milliseconds and up to about 200 KB to
// build: it is built once a thread has had ICU read this much text in the
// charset. Mail naming many charsets then costs what its text costs to read.
constexpr std::size_t kLargerTableAfter = std::size_t(1) << 20;

struct ByteTableCache {
    std::unordered_map<std::string, Tables> map;  // both null: no table for that name
};
thread_local ByteTableCache tByteTables;

#if defined(__x86_64__)
// A byte of each of the 64 bytes in c from a table of 256: two look-ups in
// halves of 128, chosen by the byte's top bit.
__attribute__((target("avx512bw,avx512vbmi"), always_inline)) inline __m512i lookUp256(const unsigned char* table,
                                                                                      __m512i c) {
    const __m512i low = _mm512_permutex2var_epi8(_mm512_load_si512(table), c, _mm512_load_si512(table + 64));
    const __m512i high = _mm512_permutex2var_epi8(_mm512_load_si512(table + 128), c, _mm512_load_si512(table + 192));
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(c), low, high);
}

// Where the processor has byte permutes and compression (AVX-512 VBMI and
// VBMI2): sixty-four bytes a step, each byte's first, second and third UTF-8
// byte looked up at once, then sixteen bytes at a time laid out three places
// a byte and the places a character does not fill squeezed out. Gives where
// it stopped (the last bytes are left to the byte-by-byte reading), or
// nullopt at an unmapped byte. The output needs 64 bytes of room past what
// three bytes a byte need.
__attribute__((target("avx512bw,avx512vbmi,avx512vbmi2"))) std::optional<std::size_t> decodeWithTableWide(
    const unsigned char* p, std::size_t n, const ByteTable& table, char*& to) {
    char* o = to;
    const OutputWriteBack writeBack{to, o};
    // For the k-th sixteen bytes: places 3j, 3j+1, 3j+2 take byte j's first,
    // second and third; the first two from one permute of two sources
    // (index bit 6 picks the second), the third from another.
    static constexpr auto kPlaces = [] {
        struct {
            alignas(64) unsigned char firstSecond[4][64];
            alignas(64) unsigned char third[4][64];
        } t{};
        for (int k = 0; k < 4; ++k)
            for (int place = 0; place < 64; ++place) {
                const int j = place < 48 ? place / 3 : 15;
                t.firstSecond[k][place] = static_cast<unsigned char>(16 * k + j + (place % 3 == 1 ? 64 : 0));
                t.third[k][place] = static_cast<unsigned char>(16 * k + j);
            }
        return t;
    }();
    constexpr __mmask64 kFirstPlaces = 0x0000249249249249ULL;  // 3j for j < 16
    constexpr __mmask64 kThirdPlaces = kFirstPlaces << 2;
    constexpr __mmask64 kOtherPlaces = (kFirstPlaces << 1) | kThirdPlaces;
    std::size_t i = 0;
    while (i + 64 <= n) {
        const __m512i c = _mm512_loadu_si512(p + i);
        const __mmask64 high = _mm512_movepi8_mask(c);
        if (high == 0 && table.asciiAsIs) {
            _mm512_storeu_si512(o, c);
            o += 64;
            i += 64;
            continue;
        }
        const __m512i first = lookUp256(table.first, c);
        // No byte but 0x00 makes U+0000: a first byte of 0 elsewhere is unmapped.
        if (_mm512_cmpeq_epi8_mask(first, _mm512_setzero_si512()) & _mm512_test_epi8_mask(c, c)) return std::nullopt;
        const __m512i second = lookUp256(table.second, c);
        const __m512i third = lookUp256(table.third, c);
        for (int k = 0; k < 4; ++k) {
            __m512i places =
                _mm512_permutex2var_epi8(first, _mm512_load_si512(kPlaces.firstSecond[k]), second);
            places = _mm512_mask_permutexvar_epi8(places, kThirdPlaces, _mm512_load_si512(kPlaces.third[k]), third);
            const __mmask64 kept = kFirstPlaces | (_mm512_test_epi8_mask(places, places) & kOtherPlaces);
            _mm512_storeu_si512(o, _mm512_maskz_compress_epi8(kept, places));
            o += __builtin_popcountll(kept);
        }
        i += 64;
    }
    return i;
}

const bool kHaveAVX512VBMI2 = [] {
    __builtin_cpu_init();
    return bx::kAVX512Allowed && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi") &&
           __builtin_cpu_supports("avx512vbmi2");
}();

// Shuffles that keep, of eight characters laid out as (first, second) byte
// pairs, each first byte and the second byte of those marked in the index:
// eight characters of one or two UTF-8 bytes squeezed together.
constexpr auto kPairsKept = [] {
    struct {
        alignas(16) unsigned char at[256][16];
    } t{};
    for (int mask = 0; mask < 256; ++mask) {
        int place = 0;
        for (int j = 0; j < 8; ++j) {
            t.at[mask][place++] = static_cast<unsigned char>(2 * j);
            if (mask & (1 << j)) t.at[mask][place++] = static_cast<unsigned char>(2 * j + 1);
        }
        while (place < 16) t.at[mask][place++] = 0x80;  // written past the end, overwritten or cut
    }
    return t;
}();

// Eight characters' pairs with those not marked cut to their first byte,
// written at o (sixteen bytes, some past the last kept); where they end.
__attribute__((target("avx2,popcnt"), always_inline)) inline char* putPairsKept(char* o, __m128i pairs,
                                                                               unsigned marks) {
    const __m128i kept =
        _mm_shuffle_epi8(pairs, _mm_load_si128(reinterpret_cast<const __m128i*>(kPairsKept.at[marks])));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), kept);
    return o + 8 + __builtin_popcount(marks);
}

// Where the processor has AVX2 (and not the byte permutes of the step
// above): thirty-two bytes a step, for a table in which every byte below
// 0x80 is itself. Runs of those are copied as they are. The characters of
// bytes above are looked up sixteen at a time by shuffles of the table's
// rows, the XORed rows adding up to the byte's own row: a byte's index
// (less 0x80, then 16 less a row) stays non-negative, which is what a
// shuffle reads, only up to its own row. Most letters of Latin, Cyrillic
// and Greek charsets are two UTF-8 bytes, which are squeezed together eight
// characters a shuffle. From a byte whose character is not two bytes (or
// that is unmapped) on, and for the rest of its eight, bytes are read one by
// one. Gives where it stopped (fewer than thirty-two bytes are left to the
// caller), or nullopt at an unmapped byte. The output needs 16 bytes of
// room past what the widest character a byte needs.
__attribute__((target("avx2,popcnt"))) std::optional<std::size_t> decodeWithTableAVX2(const unsigned char* p,
                                                                                      std::size_t n,
                                                                                      const ByteTable& table,
                                                                                      char*& to) {
    char* o = to;
    const OutputWriteBack writeBack{to, o};
    const std::uint32_t* const packed = table.packed;
    std::size_t i = 0;
    while (i + 32 <= n) {
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        const auto high = static_cast<std::uint32_t>(_mm256_movemask_epi8(c));
        if (high == 0) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), c);
            o += 32;
            i += 32;
            continue;
        }
        // Bytes below 0x80 become negative here and read as nothing in every row.
        __m256i index = _mm256_xor_si256(c, _mm256_set1_epi8(static_cast<char>(0x80)));
        __m256i lead = _mm256_setzero_si256(), trail = _mm256_setzero_si256();
#pragma GCC unroll 8
        for (int row = 0; row < 8; ++row) {
            lead = _mm256_xor_si256(
                lead, _mm256_shuffle_epi8(_mm256_load_si256(reinterpret_cast<const __m256i*>(table.leadRows[row])), index));
            trail = _mm256_xor_si256(
                trail, _mm256_shuffle_epi8(_mm256_load_si256(reinterpret_cast<const __m256i*>(table.trailRows[row])), index));
            index = _mm256_subs_epi8(index, _mm256_set1_epi8(16));
        }
        const __m256i first = _mm256_blendv_epi8(c, lead, c);
        // Bytes above 0x80 with no second byte: not a character of two.
        const auto other = static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(trail, _mm256_setzero_si256()), c)));
        const unsigned goodEights = other ? static_cast<unsigned>(__builtin_ctz(other)) / 8 : 4;
        // Pairs of bytes 0-7 and 16-23 (low), 8-15 and 24-31 (upper).
        const __m256i low = _mm256_unpacklo_epi8(first, trail), upper = _mm256_unpackhi_epi8(first, trail);
        if (goodEights > 0) o = putPairsKept(o, _mm256_castsi256_si128(low), high & 0xFF);
        if (goodEights > 1) o = putPairsKept(o, _mm256_castsi256_si128(upper), (high >> 8) & 0xFF);
        if (goodEights > 2) o = putPairsKept(o, _mm256_extracti128_si256(low, 1), (high >> 16) & 0xFF);
        if (goodEights > 3) o = putPairsKept(o, _mm256_extracti128_si256(upper, 1), high >> 24);
        i += 8 * goodEights;
        if (goodEights == 4) continue;
        for (const std::size_t stop = i + 8; i < stop; ++i) {
            const std::uint32_t ch = packed[p[i]];
            if (ch == 0) return std::nullopt;
            o = putPackedWide(o, ch);
        }
    }
    return i;
}

const bool kHaveAVX2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
}();
#endif

// The text in UTF-8, or nothing when a byte is unmapped.
std::optional<std::string> decodeWithTable(std::string_view data, const ByteTable& table,
                                           TransferDecoding::Step widest = TransferDecoding::Step::wide64) {
    // Each character is written as four bytes, of which its own are kept:
    // room for the widest, and for the last write (and a run of ASCII
    // copied sixteen bytes at a time, which never gets nearer the end).
    std::string out(data.size() * table.widest + 4, '\0');
    char* o = out.data();
    const std::uint32_t* const packed = table.packed;
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    const std::size_t n = data.size();
    std::size_t i = 0;
#if defined(__x86_64__)
    using Step = TransferDecoding::Step;
    if (widest >= Step::wide64 && kHaveAVX512VBMI2 && table.wide && n >= 64) {
        // The widest character a byte, and sixty-four bytes of room for a
        // step's write, which never starts past what the bytes read make.
        out.resize(data.size() * table.widest + 64);
        o = out.data();
        const auto done = decodeWithTableWide(p, n, table, o);
        if (!done) return std::nullopt;
        i = *done;
    } else if (widest >= Step::wide32 && kHaveAVX2 && table.asciiAsIs && n >= 64) {
        // As above, with thirty-two bytes of room: a step writes sixteen.
        // Shorter text (a header's word) reads as fast byte by byte.
        out.resize(data.size() * table.widest + 32);
        o = out.data();
        const auto done = decodeWithTableAVX2(p, n, table, o);
        if (!done) return std::nullopt;
        i = *done;
    }
#endif
    while (i < n) {
        // Text of a Latin script is mostly ASCII: runs of it in one step;
        // then up to sixteen bytes by the table before looking for one again.
        if (table.asciiAsIs) {
            const std::size_t run = copyASCIIRun(p + i, n - i, o);
            i += run;
            o += run;
            if (i == n) break;
        }
        for (const std::size_t stop = std::min(n, i + 16); i < stop; ++i) {
            const std::uint32_t c = packed[p[i]];
            if (c == 0) return std::nullopt;
            o = putPackedWide(o, c);
        }
    }
    out.resize(static_cast<std::size_t>(o - out.data()));
    return out;
}

// The most a thread keeps of its UTF-16 stage between parts: ordinary text
// parts fit, and a 20 MB one is not held on to.
constexpr std::size_t kKeptScratchBytes = std::size_t(4) << 20;

// The text through the charset's tables where the thread has them (no
// converter is needed then), else read by ICU.
std::optional<std::string> decodeWithICU(std::string_view data, const std::string& name, bool substitute,
                                         TransferDecoding::Step widest = TransferDecoding::Step::wide64) {
    bool readByTables = false;
    if (const auto known = tByteTables.map.find(name); known != tByteTables.map.end()) {
        const Tables& tables = known->second;
        if (tables.bytes) {
            if (auto text = decodeWithTable(data, *tables.bytes, widest)) return text;
            if (!substitute) return std::nullopt;  // ICU would stop at the same byte
        } else if (tables.pairs) {
            if (auto text = decodeWithPairs(data, *tables.pairs)) return text;
        } else if (tables.jis) {
            if (auto text = decodeWithJisTable(data, *tables.jis)) return text;
        }
        // Built once, never dropped but with the whole cache: a charset
        // with a table now had it when it was read above.
        readByTables = tables.bytes || tables.pairs || tables.jis;
    }
    UConverter* conv = tConverters.get(name);
    if (!conv) return std::nullopt;
    auto [table, isNew] = tByteTables.map.try_emplace(name);
    if (isNew) {
        if (tByteTables.map.size() > 64) {
            tByteTables.map.clear();
            table = tByteTables.map.try_emplace(name).first;
        }
        table->second.bytes = makeByteTable(conv);
        icuCommon()->ucnv_reset(conv);
    }
    Tables& tables = table->second;
    if (!tables.bytes && !tables.triedLarger && tables.readByICU >= kLargerTableAfter) {
        tables.triedLarger = true;
        tables.pairs = makePairTable(conv);
        icuCommon()->ucnv_reset(conv);
        if (!tables.pairs) tables.jis = makeJisTable(conv);
        icuCommon()->ucnv_reset(conv);
    }
    if (tables.bytes && !readByTables) {
        if (auto text = decodeWithTable(data, *tables.bytes, widest)) return text;
        if (!substitute) return std::nullopt;  // ICU would stop at the same byte
    }
    if (tables.pairs && !readByTables) {
        if (auto text = decodeWithPairs(data, *tables.pairs)) return text;
    }
    if (tables.jis && !readByTables) {
        if (auto text = decodeWithJisTable(data, *tables.jis)) return text;
    }
    tables.readByICU += data.size();
    UErrorCode cbErr = U_ZERO_ERROR;
    icuCommon()->ucnv_setToUCallBack(conv, substitute ? substituteReplacementCharacter : icuCommon()->UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr,
                        nullptr, &cbErr);
    // The UTF-16 stage is kept by the thread for the next part and never
    // cleared: the converter writes every unit that is read back. One that a
    // large part made large is given back afterwards, so that a pool thread
    // does not hold twice that part's size for the rest of the process.
    thread_local std::unique_ptr<UChar[]> u16;
    thread_local std::size_t u16Size = 0;
    struct GiveBackLarge {
        ~GiveBackLarge() {
            if (u16Size * sizeof(UChar) > kKeptScratchBytes) {
                u16.reset();
                u16Size = 0;
            }
        }
    } giveBack;
    auto grow = [](std::size_t atLeast, std::size_t keep) {
        auto bigger = std::make_unique_for_overwrite<UChar[]>(atLeast);
        if (keep) std::memcpy(bigger.get(), u16.get(), keep * sizeof(UChar));
        u16 = std::move(bigger);
        u16Size = atLeast;
    };
    if (u16Size < data.size() + 16) grow(data.size() + 16, 0);
    const char* src = data.data();
    const char* srcEnd = data.data() + data.size();
    std::size_t used = 0;
    for (;;) {
        UChar* tgt = u16.get() + used;
        UChar* tgtEnd = u16.get() + u16Size;
        UErrorCode err = U_ZERO_ERROR;
        icuCommon()->ucnv_toUnicode(conv, &tgt, tgtEnd, &src, srcEnd, nullptr, true, &err);
        used = static_cast<std::size_t>(tgt - u16.get());
        if (err == U_BUFFER_OVERFLOW_ERROR) {
            grow(u16Size * 2, used);
            continue;
        }
        if (U_FAILURE(err)) return std::nullopt;
        break;
    }
    // UTF-16 to UTF-8, at most three bytes a unit (a pair makes four of two);
    // lone surrogates (only from broken UTF-16 input that the converter let
    // through) become U+FFFD.
    std::string out(used * 3, '\0');
    char* o = out.data();
    const UChar* u = u16.get();
    for (std::size_t i = 0; i < used; ++i) {
        char32_t c = u[i];
        if (c < 0x80) {
            *o++ = static_cast<char>(c);
            continue;
        }
        // Most text of a legacy multi-byte charset: one unit, three bytes.
        if (c >= 0x800 && (c < 0xD800 || c > 0xDFFF)) {
            o[0] = static_cast<char>(0xE0 | (c >> 12));
            o[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            o[2] = static_cast<char>(0x80 | (c & 0x3F));
            o += 3;
            continue;
        }
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < used && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (u[i + 1] - 0xDC00);
            ++i;
        }
        o = bx::putUTF8(o, c);
    }
    out.resize(static_cast<std::size_t>(o - out.data()));
    return out;
}

struct LookupCache {
    std::unordered_map<std::string, std::optional<Charsets::Encoding>> map;
};
thread_local LookupCache tLookups;

// ICU's own name for a converter; "" when ICU has none of that name.
std::string canonicalICUName(const char* name) {
    if (!icuCommon()) return {};
    UErrorCode err = U_ZERO_ERROR;
    UConverter* c = icuCommon()->ucnv_open(name, &err);
    if (U_FAILURE(err) || !c) return {};
    err = U_ZERO_ERROR;
    std::string r = icuCommon()->ucnv_getName(c, &err);
    icuCommon()->ucnv_close(c);
    return U_FAILURE(err) ? std::string() : r;
}

const std::string& icuNameWindows1252() {
    static const std::string n = canonicalICUName("windows-1252");
    return n;
}
const std::string& icuNameUTF8() {
    static const std::string n = canonicalICUName("UTF-8");
    return n;
}

std::optional<Charsets::Encoding> lookup(const std::string& name) {
    static const std::pair<const char*, const char*> aliases[] = {
        {"utf8", "utf-8"},
        {"latin1", "iso-8859-1"},
        {"ascii", "us-ascii"},
        {"ks_c_5601-1987", "euc-kr"},
        {"x-sjis", "shift_jis"},
        {"gb2312", "gb18030"},
        {"gbk", "gb18030"},
        {"cp1252", "windows-1252"},
        {"unicode-1-1-utf-7", "utf-7"},
    };
    std::string n = name;
    for (const auto& [alias, target] : aliases)
        if (n == alias) {
            n = target;
            break;
        }
    if (n == "utf-8" || n == "us-ascii") return Charsets::utf8();
    if (n == "windows-1252") return Charsets::windows1252();
    // Only plausible names reach ICU: no real charset name is longer, and ICU
    // must not be asked to look up arbitrary text as a converter data name.
    if (n.size() > 60) return std::nullopt;
    for (char c : n)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || std::strchr("-_.:+()", c)) || c == '\0')
            return std::nullopt;

    const std::string icuName = canonicalICUName(n.c_str());
    if (icuName.empty()) return std::nullopt;
    if (icuName == icuNameUTF8()) return Charsets::utf8();
    if (icuName == icuNameWindows1252()) return Charsets::windows1252();
    return Charsets::Encoding{Charsets::Encoding::Kind::icu, icuName};
}

}  // namespace

const Charsets::Encoding& Charsets::utf8() {
    static const Encoding e{Encoding::Kind::utf8, "UTF-8"};
    return e;
}

const Charsets::Encoding& Charsets::windows1252() {
    static const Encoding e{Encoding::Kind::windows1252, "windows-1252"};
    return e;
}

namespace {

// What Charsets::encoding gives, in place: valid until the next look-up on
// this thread (which may clear the cache), so that reading a text in its
// charset copies no name.
const std::optional<Charsets::Encoding>& encodingIn(std::optional<std::string_view> name) {
    static const std::optional<Charsets::Encoding> none;
    if (!name) return none;
    std::string_view t = mimetext::trimChars(*name, "\" ");
    if (t.empty()) return none;
    if (t.size() > 64) return none;  // longer than any charset name; never cached
    std::string key = lowercased(t);
    auto& cache = tLookups.map;
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
    auto r = lookup(key);
    if (cache.size() >= 256) cache.clear();
    return cache.emplace(std::move(key), std::move(r)).first->second;
}

}  // namespace

std::optional<Charsets::Encoding> Charsets::encoding(std::optional<std::string_view> name) {
    return encodingIn(name);
}

bool Charsets::isValidUTF8(std::string_view data) {
    return bx::isValidUTF8(data);
}

std::string Charsets::lossyUTF8(std::string_view data) {
    return bx::lossyUTF8(data);
}

namespace {

std::string fromWindows1252(std::string_view data, TransferDecoding::Step widest) {
    // Read as a single-byte charset of our own table: every byte is mapped.
    static const std::unique_ptr<ByteTable> table = [] {
        auto t = std::make_unique<ByteTable>();
        for (int b = 0; b < 256; ++b) {
            t->codePoint[b] = b >= 0x80 && b < 0xA0 ? kCP1252High[b - 0x80] : char32_t(b);
            t->packed[b] = packedUTF8Unit(static_cast<char16_t>(t->codePoint[b]));
        }
        completeByteTable(*t);
        return t;
    }();
    return std::move(*decodeWithTable(data, *table, widest));
}

}  // namespace

std::string Charsets::fromWindows1252(std::string_view data) {
    return bx::fromWindows1252(data, TransferDecoding::Step::wide64);
}

std::optional<std::string> Charsets::decode(std::string_view data, const Encoding& enc, TransferDecoding::Step widest) {
    switch (enc.kind) {
        case Encoding::Kind::utf8:
            if (!isValidUTF8(data)) return std::nullopt;
            return std::string(data);
        case Encoding::Kind::windows1252: return bx::fromWindows1252(data, widest);
        case Encoding::Kind::icu: break;
    }
    return decodeWithICU(data, enc.name, false, widest);
}

std::string Charsets::decodeRepairing(std::string_view data, const Encoding& enc) {
    switch (enc.kind) {
        case Encoding::Kind::utf8: return repairedUTF8(data);
        case Encoding::Kind::windows1252: return fromWindows1252(data);
        case Encoding::Kind::icu: break;
    }
    if (auto s = decodeWithICU(data, enc.name, true)) return std::move(*s);
    return repairedUTF8(data);
}

std::string Charsets::repairedUTF8(std::string_view data) {
    std::string out;
    out.reserve(data.size() + data.size() / 8);
    std::size_t i = 0;
    while (i < data.size()) {
        const std::size_t run = i;
        while (i < data.size() && static_cast<unsigned char>(data[i]) < 0x80) ++i;
        out.append(data.data() + run, i - run);
        if (i == data.size()) break;
        const std::size_t start = i;
        if (bx::detail::codePointAfter(data, i) >= 0) {
            out.append(data.data() + start, i - start);
        } else {
            for (std::size_t k = start; k < i; ++k) appendWindows1252(out, static_cast<unsigned char>(data[k]));
        }
    }
    return out;
}

namespace {

// Charsets::string in an encoding already looked up (nullopt: none known).
std::string stringIn(std::string_view data, const std::optional<Charsets::Encoding>& enc) {
    if (enc) {
        if (auto s = Charsets::decode(data, *enc)) return std::move(*s);
    }
    // One bad sequence must not cost the rest of the text its charset: the
    // declared one is kept and only what is wrong in it is repaired.
    if (enc && enc->kind == Charsets::Encoding::Kind::icu) {
        // 8-bit text that is valid UTF-8 was most likely mislabelled. 7-bit
        // data says nothing either way (UTF-7, ISO-2022) and stays in its charset.
        const bool eightBit =
            std::any_of(data.begin(), data.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
        if (eightBit && Charsets::isValidUTF8(data)) return std::string(data);
        return Charsets::decodeRepairing(data, *enc);
    }
    return Charsets::repairedUTF8(data);
}

}  // namespace

std::string Charsets::stringFrom(std::string&& data, std::optional<std::string_view> charset) {
    // string() gives valid UTF-8 back as it is both where the charset is
    // UTF-8 and where it repairs UTF-8 (no known charset), which leaves
    // valid sequences alone.
    const auto& enc = encodingIn(charset);
    if ((!enc || enc->kind == Encoding::Kind::utf8) && isValidUTF8(data)) return std::move(data);
    return stringIn(data, enc);
}

std::string Charsets::string(std::string_view data, std::optional<std::string_view> charset) {
    return stringIn(data, encodingIn(charset));
}


}  // namespace bx
