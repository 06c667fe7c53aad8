#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <vector>

#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include "Mime/Charsets.h"
#include "Mime/EncodedWords.h"
#include "Mime/HeaderParams.h"
#include "Mime/PercentDecode.h"
#include "Mime/TransferDecoding.h"

using namespace bx;

namespace {

// Quoted-printable read a byte at a time, the plainest reading there is:
// what the decoder's runs and wide steps must agree with.
std::string quotedPrintableByBytes(std::string_view d) {
    auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    std::string out;
    for (std::size_t i = 0; i < d.size();) {
        if (d[i] != '=') {
            out += d[i++];
        } else if (i + 2 < d.size() && hex(d[i + 1]) && hex(d[i + 2])) {
            out += static_cast<char>(std::stoi(std::string(d.substr(i + 1, 2)), nullptr, 16));
            i += 3;
        } else {
            std::size_t j = i + 1;
            while (j < d.size() && (d[j] == ' ' || d[j] == '\t')) ++j;
            if (j < d.size() && d[j] == '\r') ++j;
            if (j >= d.size()) break;
            if (d[j] == '\n') {
                i = j + 1;
            } else {
                out += '=';
                ++i;
            }
        }
    }
    return out;
}

// Every step up to the widest this processor has, a byte at a time too:
// the narrower steps are what other machines take.
constexpr TransferDecoding::Step kSteps[] = {TransferDecoding::Step::bytes, TransferDecoding::Step::wide16,
                                             TransferDecoding::Step::wide32, TransferDecoding::Step::wide64};

std::string stepName(TransferDecoding::Step step) {
    return "step " + std::to_string(static_cast<int>(step));
}

// What each step of quoted-printable reads that the plainest reading does
// not; "" when they all agree.
std::string quotedPrintableStepsDisagreeing(std::string_view in) {
    const std::string expected = quotedPrintableByBytes(in);
    std::string wrong;
    for (const auto step : kSteps) {
        const std::string got = TransferDecoding::quotedPrintable(in, step);
        if (got != expected) wrong += stepName(step) + " reads \"" + got + "\"; ";
    }
    return wrong;
}

// Base64 read one sextet at a time, skipping whatever is not of the
// alphabet: what the decoder's group and wide steps must agree with.
const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string bySextets(const std::string& in) {
    std::string out;
    uint32_t acc = 0;
    int n = 0;
    for (char ch : in) {
        const auto v = alphabet.find(ch);
        if (v == std::string::npos) continue;
        acc = (acc << 6) | static_cast<uint32_t>(v);
        if (++n == 4) {
            out += {static_cast<char>(acc >> 16), static_cast<char>(acc >> 8), static_cast<char>(acc)};
            acc = 0;
            n = 0;
        }
    }
    if (n == 2) out += static_cast<char>(acc >> 4);
    if (n == 3) out += {static_cast<char>(acc >> 10), static_cast<char>(acc >> 2)};
    return out;
}

// What each step of base64 reads that the reading by sextets does not, and
// where its judgement of the body (encoded or not, by the bytes it carries
// and the stray ones) differs from the counting without decoding; "" when
// none.
std::string base64StepsDisagreeing(const std::string& in) {
    const std::string expected = bySextets(in);
    const std::size_t size = TransferDecoding::decodedSize(in, "base64");
    std::string wrong;
    for (const auto step : kSteps) {
        if (TransferDecoding::base64(in, step) != expected) wrong += stepName(step) + " decodes otherwise; ";
        if (TransferDecoding::decode(in, "base64", TransferDecoding::Footer::drop, step).size() != size)
            wrong += stepName(step) + " judges otherwise; ";
    }
    return wrong;
}

}  // namespace

TEST(TransferDecoding, Base64) {
    struct Case { std::string in, out; } cases[] = {
        {"SGVsbG8", "Hello"},
        {"SGVs bG8=\r\n", "Hello"},
        {"SGVsbG8hX", "Hello!"},          // a single stray sextet is dropped
        {"SGVsbG8=X", "Hello\x17"},       // padding in the middle is ignored
        {"SGVs\r\nbG8h\r\n", "Hell" "o!"},
        {"", ""},
        {"====", ""},
        {"*&^%", ""},
        {"QQ", "A"},
        {"QUI", "AB"},
        {"/+8=", std::string("\xFF\xEF", 2)},
    };
    for (const auto& c : cases) EXPECT_EQ(TransferDecoding::base64(c.in), c.out) << c.in;
}

// Whole groups of four are decoded in one step; text with line ends, junk
// and padding anywhere must still decode as one sextet at a time does.
TEST(TransferDecoding, Base64InGroupsIsBase64BySextets) {
    static const char pool[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=\r\n \t*";
    std::mt19937 rng(64);
    for (int i = 0; i < 2000; ++i) {
        std::string in(static_cast<std::size_t>(rng() % 200), 'A');
        const bool clean = i % 2 == 0;  // mostly the alphabet, now and then a line end
        for (auto& ch : in) ch = pool[rng() % (clean && rng() % 20 ? 64 : sizeof pool - 1)];
        ASSERT_EQ(base64StepsDisagreeing(in), "") << in;
    }
    // Runs long enough for the widest step, with one other byte at every
    // offset from it, and lines of 76 as mailers write them.
    for (std::size_t at = 0; at < 80; ++at)
        for (const char other : std::string("=\r\n \t*\x80")) {
            std::string in;
            for (int k = 0; k < 100; ++k) in += pool[(k * 7 + static_cast<int>(at)) % 64];
            in[at] = other;
            ASSERT_EQ(base64StepsDisagreeing(in), "") << in;
            std::string lines;
            for (std::size_t k = 0; k < in.size(); k += 76) lines += in.substr(k, 76) + "\r\n";
            ASSERT_EQ(base64StepsDisagreeing(lines), "") << lines;
        }
}

TEST(TransferDecoding, QuotedPrintable) {
    struct Case { std::string in, out; } cases[] = {
        {"a=3Db", "a=b"},
        {"a=\r\nb", "ab"},
        {"a=\nb", "ab"},
        {"a=  \r\nb", "ab"},
        {"a=zz", "a=zz"},
        {"a=", "a"},
        {"a=  ", "a"},
        {"a_b", "a_b"},
        {"=C3=A9t=C3=A9", "\xC3\xA9t\xC3\xA9"},
        {"=c3=a9", "\xC3\xA9"},
        {"a=3", "a=3"},        // too short for a hex pair: "=" kept literally
        {"a= x", "a= x"},      // blanks after "=" are only skipped for the test
        {"a=\r", "a"},
        {"a=\rb", "a=\rb"},
        {"x=41=", "xA"},
    };
    for (const auto& c : cases) EXPECT_EQ(TransferDecoding::quotedPrintable(c.in), c.out) << c.in;
    // Runs between escapes are copied whole: long and short runs, with "="
    // at every offset from a run's start, read as byte by byte they read.
    static const char pool[] = "abcdefABCDEF0123456789xyz =\r\n\t\xE9";
    std::mt19937 rng(15);
    for (int i = 0; i < 3000; ++i) {
        std::string in(static_cast<std::size_t>(rng() % 120), 'a');
        const unsigned equalsEvery = 2 + rng() % 40;
        for (auto& ch : in) ch = rng() % equalsEvery ? pool[rng() % (sizeof pool - 1)] : '=';
        ASSERT_EQ(quotedPrintableStepsDisagreeing(in), "") << in;
    }
}

// The widest steps read 64 bytes at once (where the processor has AVX-512
// VBMI): base64 and quoted-printable of several blocks, with every byte
// value and every kind of break at every offset around a block's edges,
// read as the byte-by-byte readings read them.
TEST(TransferDecoding, WideStepsReadAsBytesAreRead) {
    std::string run;
    for (int k = 0; k < 200; ++k) run += alphabet[(k * 11) % 64];
    for (int other = 0; other < 256; ++other)
        for (std::size_t at : {0, 1, 3, 4, 31, 32, 60, 63, 64, 65, 66, 67, 68, 127, 128, 131, 150, 199}) {
            std::string in = run;
            in[at] = static_cast<char>(other);
            ASSERT_EQ(base64StepsDisagreeing(in), "") << other << " at " << at;
        }

    // Lines of 76 and more, ended by CR LF or LF, with blanks, a stray byte
    // or a short line here and there: the widest step takes the line ends
    // itself, and must judge them (carried or stray) as the counting
    // without decoding does, which reads byte by byte.
    std::mt19937 lineRng(7676);
    for (int i = 0; i < 6000; ++i) {
        std::string body;
        const int lines = 1 + static_cast<int>(lineRng() % (i % 2 ? 12 : 5));
        for (int l = 0; l < lines; ++l) {
            const std::size_t width = lineRng() % 4 ? 76 : 4 * (1 + lineRng() % 40);
            std::string line;
            for (std::size_t k = 0; k < width; ++k) line += alphabet[lineRng() % 64];
            switch (lineRng() % 8) {
                case 0:
                case 3: line.insert(lineRng() % line.size(), 1, "* \t=\r\xE9"[lineRng() % 6]); break;
                case 1:
                case 4: line = "  " + line; break;
                case 2: line += " \t"; break;
                default: break;
            }
            body += line + (lineRng() % 3 ? "\r\n" : "\n");
        }
        ASSERT_EQ(base64StepsDisagreeing(body), "") << body;
    }

    // Lines of one length, read whole line by line, after a line of stray
    // bytes: just few enough to be judged base64 (62 * 50 <= the size less
    // the line ends carried, 62 + 40 * 76, by two), or just too many (45 *
    // 50 > 45 + 29 * 76, by one), so that a line end counted wrong anywhere
    // turns the judgement.
    struct Judged {
        std::size_t stray;
        int lines;
        bool encoded;
    };
    for (const auto& [stray, lines, encoded] : {Judged{62, 40, true}, Judged{45, 29, false}})
        for (const std::string end : {"\n", "\r\n"}) {
            std::string body = std::string(stray, '*') + end;
            for (int l = 0; l < lines; ++l) body += run.substr(static_cast<std::size_t>(l % 8), 76) + end;
            for (const auto step : kSteps) {
                const std::string decoded = TransferDecoding::decode(body, "base64", TransferDecoding::Footer::drop, step);
                EXPECT_EQ(decoded, encoded ? bySextets(body) : body) << stray << " stray, " << stepName(step);
            }
            EXPECT_EQ(base64StepsDisagreeing(body), "");
        }

    // Lines of one length, as most bodies are, read whole a line at a time
    // where the line before had the same length and end: every length a
    // step reads so, and around; then one line cut short, one with a byte
    // outside the alphabet, one ended otherwise, one with blanks after it,
    // or the text ending inside a line.
    for (std::size_t width : {32, 36, 44, 60, 64, 68, 76, 92, 96, 100})
        for (const std::string end : {"\r\n", "\n"}) {
            std::vector<std::string> lines;
            for (int l = 0; l < 10; ++l) lines.push_back(run.substr(static_cast<std::size_t>(l) * 3, width));
            auto body = [&](const std::vector<std::string>& ls) {
                std::string b;
                for (std::size_t l = 0; l < ls.size(); ++l) b += ls[l] + (l == 6 && end == "\n" ? "\r\n" : end);
                return b;
            };
            std::string clean;
            for (const auto& l : lines) clean += l + end;
            ASSERT_EQ(base64StepsDisagreeing(clean), "") << width << end;
            ASSERT_EQ(base64StepsDisagreeing(body(lines)), "") << width << " another end";
            for (std::size_t at : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{4}, std::size_t{31},
                                   std::size_t{32}, std::size_t{33}, width - 33, width - 32, width - 4, width - 1}) {
                if (at >= width) continue;  // (width - 33 of a short line)
                for (const std::string other : {"*", "=", " ", "\r", "\n", "\xE9"}) {
                    auto changed = lines;
                    changed[4][at] = other[0];
                    ASSERT_EQ(base64StepsDisagreeing(body(changed)), "") << width << " '" << other << "' at " << at;
                }
                auto cut = lines;
                cut[5] = cut[5].substr(0, at / 4 * 4);
                ASSERT_EQ(base64StepsDisagreeing(body(cut)), "") << width << " cut at " << at;
                const std::string whole = body(lines);
                ASSERT_EQ(base64StepsDisagreeing(whole.substr(0, whole.size() - at)), "") << width << " less " << at;
            }
            auto blanks = lines;
            blanks[3] += " \t";
            ASSERT_EQ(base64StepsDisagreeing(body(blanks)), "") << width << " blanks";
        }

    // Text of escapes only (a non-Latin script), with a break, a stray "="
    // or an odd byte dropped in at every offset of the first blocks.
    std::string escapes;
    for (int k = 0; k < 100; ++k) escapes += k % 7 == 6 ? std::string("x") : std::string("=D") + "0123456789abcdefABCDEF"[k % 22];
    for (const std::string piece : {"=\r\n", "=\n", "= \t\r\n", "=", "==", "=4", "=G1", "=1G", "\xE9", "=\r", "= x"})
        for (std::size_t at = 0; at < 140; ++at) {
            const std::string in = escapes.substr(0, at) + piece + escapes.substr(at);
            ASSERT_EQ(quotedPrintableStepsDisagreeing(in), "") << at << " " << piece;
            const std::string cut = in.substr(0, 64 + at % 6);  // an escape across the end of the text
            ASSERT_EQ(quotedPrintableStepsDisagreeing(cut), "") << at << " " << piece;
        }
    std::mt19937 rng(6464);
    static const char pool[] = "abc =\r\n\t0123456789ABCDEFabcdefxyz\xE9\x80";
    for (int i = 0; i < 2000; ++i) {
        std::string in(static_cast<std::size_t>(64 + rng() % 400), 'a');
        const unsigned equalsEvery = 2 + rng() % 6;
        for (auto& ch : in) ch = rng() % equalsEvery ? pool[rng() % (sizeof pool - 1)] : '=';
        ASSERT_EQ(quotedPrintableStepsDisagreeing(in), "") << in;
    }
}

// Every step of quoted-printable reads as bytes are read, across the
// edges of its blocks (32 and 64 bytes, and the two bytes an escape or a
// break at a block's end takes of the next): one escape or break at every
// offset of plain text, and texts of every kind of piece mail has, good and
// bad, cut at every length around those edges.
TEST(TransferDecoding, QuotedPrintableStepsReadAsBytesAreRead) {
    const std::string plain(140, 'p');
    for (const std::string piece : {"=41", "=e9", "=\r\n", "=\n", "= \r\n", "=\t\n", "=G1", "=4", "=\r", "==", "\xE9"})
        for (std::size_t at = 0; at < 100; ++at) {
            const std::string in = plain.substr(0, at) + piece + plain.substr(at);
            ASSERT_EQ(quotedPrintableStepsDisagreeing(in), "") << at << " " << piece;
        }

    // Text of escapes (a non-Latin script), plain text with an escape here
    // and there, and any piece at all, bad ones too.
    const std::vector<std::vector<std::string>> kinds = {
        {"=D0=B6=D0=B5", "=d1=8c", "=C3=A9", " ", "=\r\n"},
        {"word", " ", "x", "  \r\n", "\t\n", "=E9", "=\r\n", "=\n", "=3D"},
        {"=C3=A9", "=e9", "=3D", "=\r\n", "=\n", "=  \r\n", "= \t\n", "=G1", "=1g", "=", "==", "=\r", "= x",
         "\xE9", "\x80\xFF", "  \r\n", "\t\n", "\r\n", "\n", "\r", " ", "word"},
    };
    std::mt19937 rng(3264);
    for (int i = 0; i < 1500; ++i) {
        const auto& pieces = kinds[static_cast<std::size_t>(i) % kinds.size()];
        std::string text;
        while (text.size() < 200) text += pieces[rng() % pieces.size()];
        for (std::size_t edge : {32, 64, 96, 128, 192})
            for (std::size_t length = edge - 4; length <= edge + 5; ++length)
                ASSERT_EQ(quotedPrintableStepsDisagreeing(text.substr(0, length)), "") << text.substr(0, length);
        ASSERT_EQ(quotedPrintableStepsDisagreeing(text), "") << text;
    }
}

TEST(TransferDecoding, DecodeSelectsByExactLowerCaseName) {
    EXPECT_EQ(TransferDecoding::decode("SGk=", "base64"), "Hi");
    EXPECT_EQ(TransferDecoding::decode("a=3Db", "quoted-printable"), "a=b");
    EXPECT_EQ(TransferDecoding::decode("SGk=", "BASE64"), "SGk=");
    EXPECT_EQ(TransferDecoding::decode("SGk=", "x-uuencode"), "SGk=");
}

// Plain text labelled base64 is read as it stands; real base64 with the
// blanks, padding and stray bytes it carries in the wild still decodes.
TEST(TransferDecoding, Base64LabelOnPlainText) {
    std::string bigBody, bigDecoded;
    for (int i = 0; i < 40; ++i) {
        bigBody += "SGVsbG8gd29ybGQsIHRoaXMgaXMgYSBsaW5lIG9mIGJhc2U2NCB0ZXh0ISEh\r\n";
        bigDecoded += "Hello world, this is a line of base64 text!!!";
    }
    struct Case { std::string in, out; } cases[] = {
        {"Hello, this is a plain message.\r\nSee you soon!\r\n", "Hello, this is a plain message.\r\nSee you soon!\r\n"},
        {"Thanks - see you, Ann\r\n", "Thanks - see you, Ann\r\n"},
        {"SGVsbG8=", "Hello"},
        {"SGVs bG8=\r\n", "Hello"},
        {"  SGVs\t\r\n  bG8h  \r\n", "Hello!"},  // blanks at line ends
        {"SGVs*bG8h", "Hello!"},                  // a stray byte
        {bigBody, bigDecoded},
    };
    for (const auto& c : cases) EXPECT_EQ(TransferDecoding::decode(c.in, "base64"), c.out) << c.in;
    // A footer a list appended after a large encoded body is no reason to
    // show the body undecoded.
    const std::string footed = TransferDecoding::decode(bigBody + "-- \r\nList footer, see x.example\r\n", "base64");
    EXPECT_EQ(footed.substr(0, bigDecoded.size()), bigDecoded);
}

// Whether a body is judged base64 is decided line by line: each line
// without its line break, leading blanks and trailing blanks and CRs; the
// bytes left outside the alphabet and "=" are stray. Lines after the last
// line of pure base64 that hold a stray byte are a footer: the lines before
// it are judged alone, and taken alone when they look encoded, make whole
// groups of four with their padding and are no shorter than the footer.
// Decoding judges as it goes; on any mix of bytes it must judge as that
// rule does.
TEST(TransferDecoding, Base64LabelJudgedByTheLineRule) {
    auto byLines = [](std::string_view data) {
        static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
        struct Line {
            std::string_view content;
            std::size_t end;  // after its line feed
        };
        std::vector<Line> lines;
        for (std::size_t start = 0; start < data.size();) {
            std::size_t end = data.find('\n', start);
            if (end == std::string_view::npos) end = data.size();
            std::string_view line = data.substr(start, end - start);
            start = end + 1;
            while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
                line.remove_suffix(1);
            while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
            lines.push_back({line, std::min(start, data.size())});
        }
        auto encodedUpTo = [&](std::size_t count, std::size_t& alpha) {
            std::size_t stray = 0, total = 0;
            for (std::size_t k = 0; k < count; ++k) {
                total += lines[k].content.size();
                for (char c : lines[k].content) {
                    stray += alphabet.find(c) == std::string::npos;
                    alpha += c != '=' && alphabet.find(c) != std::string::npos;
                }
            }
            return stray <= 4 || stray * 50 <= total;
        };
        std::size_t pure = lines.size();
        for (std::size_t k = lines.size(); k-- > 0 && pure == lines.size();)
            if (!lines[k].content.empty() &&
                lines[k].content.find_first_not_of(alphabet) == std::string_view::npos)
                pure = k;
        bool footer = false;
        for (std::size_t k = pure + 1; k < lines.size(); ++k) footer = footer || !lines[k].content.empty();
        if (pure < lines.size() && footer) {
            std::size_t alpha = 0;
            const auto pads = static_cast<std::size_t>(std::count(lines[pure].content.begin(), lines[pure].content.end(), '='));
            const std::size_t runEnd = lines[pure].end;
            if (encodedUpTo(pure + 1, alpha) && (alpha + pads) % 4 == 0 && runEnd >= data.size() - runEnd)
                return TransferDecoding::base64(data.substr(0, runEnd));
        }
        std::size_t alpha = 0;
        return encodedUpTo(lines.size(), alpha) ? TransferDecoding::base64(data) : std::string(data);
    };
    struct Case { const char* name; std::string in; } cases[] = {
        {"blank lines of blanks and CRs", "SGVs\r\n \t\r \r\n\r\nbG8h\r\n"},
        {"a CR leading a line", "\r  SGVs\r\n\rbG8h\r\n*"},
        {"blanks inside a line", "SG Vs\tbG8h  =\r\nQQ  \r\n"},
        {"blanks and CRs up to the end", "SGVsbG8h \r\t\r"},
        {"five strays", "SGVs*bG8h!!!!"},
        {"a long run of blanks inside a line", "SGVs" + std::string(5000, ' ') + "bG8h\r\n"},
        {"a long run of blanks ending the body", "SGVs" + std::string(5000, ' ')},
    };
    for (const auto& c : cases) EXPECT_EQ(TransferDecoding::decode(c.in, "base64"), byLines(c.in)) << c.name;
    static const char pool[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=\r\n \t*\xC3\xA9";
    std::mt19937 rng(34);
    for (int i = 0; i < 20000; ++i) {
        std::string in(static_cast<std::size_t>(rng() % 300), 'A');
        // From nearly clean base64 to mostly other bytes, so that both
        // judgements and the edge between them come up.
        const unsigned otherEvery = 1 + rng() % 60;
        for (auto& ch : in) ch = pool[rng() % otherEvery ? rng() % 64 : 64 + rng() % (sizeof pool - 65)];
        ASSERT_EQ(TransferDecoding::decode(in, "base64"), byLines(in)) << in;
    }
}

TEST(PercentDecode, Bytes) {
    EXPECT_EQ(PercentDecode::bytes("a%20b"), "a b");
    EXPECT_EQ(PercentDecode::bytes("%E2%82%AC"), "\xE2\x82\xAC");
    EXPECT_EQ(PercentDecode::bytes("100%"), "100%");
    EXPECT_EQ(PercentDecode::bytes("%4"), "%4");
    EXPECT_EQ(PercentDecode::bytes("%zz%41"), "%zzA");
}

TEST(Charsets, EncodingLookup) {
    EXPECT_FALSE(Charsets::encoding(std::nullopt));
    EXPECT_FALSE(Charsets::encoding(""));
    EXPECT_FALSE(Charsets::encoding("\" \""));
    EXPECT_FALSE(Charsets::encoding("x-unknown"));
    EXPECT_EQ(Charsets::encoding("\"UTF8\""), Charsets::utf8());
    EXPECT_EQ(Charsets::encoding("us-ascii"), Charsets::utf8());
    EXPECT_EQ(Charsets::encoding("ASCII"), Charsets::utf8());
    EXPECT_EQ(Charsets::encoding("cp1252"), Charsets::windows1252());
    EXPECT_EQ(Charsets::encoding("Windows-1252"), Charsets::windows1252());
    EXPECT_TRUE(Charsets::encoding("iso-8859-2"));
    EXPECT_TRUE(Charsets::encoding("koi8-r"));
    EXPECT_TRUE(Charsets::encoding("shift_jis"));
    EXPECT_TRUE(Charsets::encoding("iso-2022-jp"));
    EXPECT_EQ(Charsets::encoding("gb2312"), Charsets::encoding("GB18030"));
    EXPECT_EQ(Charsets::encoding("ks_c_5601-1987"), Charsets::encoding("euc-kr"));
    // implausible names never reach ICU's converter lookup
    EXPECT_FALSE(Charsets::encoding("../../etc/passwd"));
    EXPECT_FALSE(Charsets::encoding("utf-8,version=1"));
    EXPECT_FALSE(Charsets::encoding(std::string(100, 'a')));
}

TEST(Charsets, StringDecodesAndFallsBack) {
    struct Case { std::string bytes; std::optional<std::string> charset; std::string text; } cases[] = {
        {"caf\xE9", "iso-8859-1", "caf\xC3\xA9"},
        {"caf\xC3\xA9", "us-ascii", "caf\xC3\xA9"},          // 8-bit in us-ascii read as UTF-8
        {"caf\xE9", "us-ascii", "caf\xC3\xA9"},              // then Windows-1252
        {"caf\xE9", "x-unknown", "caf\xC3\xA9"},
        {"caf\xE9", std::nullopt, "caf\xC3\xA9"},
        {"\x80 \x9F", "utf-8", "\xE2\x82\xAC \xC5\xB8"},     // euro sign and Y diaeresis
        {"\xD6\xD0\xCE\xC4", "gb2312", "\xE4\xB8\xAD\xE6\x96\x87"},
        {"\xC1\xC2", "koi8-r", "\xD0\xB0\xD0\xB1"},
        {"\x82\xA0", "shift_jis", "\xE3\x81\x82"},
        {"\x1B$B$\"\x1B(B", "iso-2022-jp", "\xE3\x81\x82"},
        {"+AOk-", "unicode-1-1-utf-7", "\xC3\xA9"},
        {std::string("\xFE\xFF\x00\xE9", 4), "utf-16", "\xC3\xA9"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Charsets::string(c.bytes, c.charset ? std::optional<std::string_view>(*c.charset) : std::nullopt), c.text)
            << c.bytes << " / " << c.charset.value_or("nil");
}

// Bytes handed over are given back as the text only where they already are
// it: every other pairing must read as the copying call reads it.
TEST(Charsets, StringFromOwnedBytesReadsAsString) {
    const std::optional<std::string> charsets[] = {"utf-8",      "UTF8",         "us-ascii",  "x-unknown", "",
                                                   std::nullopt, "iso-8859-1",   "windows-1252", "shift_jis",
                                                   "utf-7",      "iso-2022-jp",  "\"utf-8\""};
    const std::string bytes[] = {"", "plain", "caf\xC3\xA9", "caf\xE9", "\xC3\x28", "\xE6\x97\xA5\xE6\x9C\xAC",
                                 "\xED\xA0\x80", "\xF4\x90\x80\x80", "+AGEAYgBj-", "\x1B$B$3\x1B(B", "\x82\xA0"};
    for (const auto& cs : charsets)
        for (const auto& b : bytes) {
            const auto name = cs ? std::optional<std::string_view>(*cs) : std::nullopt;
            EXPECT_EQ(Charsets::stringFrom(std::string(b), name), Charsets::string(b, name)) << cs.value_or("(none)") << " " << b;
        }
}

TEST(Charsets, InvalidBytesInDeclaredCharsetAreDetected) {
    // Shift_JIS lead byte followed by an invalid trail byte: strict decoding
    // must fail, not substitute; the text keeps its charset with U+FFFD there.
    auto sjis = Charsets::encoding("shift_jis");
    ASSERT_TRUE(sjis);
    EXPECT_FALSE(Charsets::decode("\x82\x20", *sjis));
    EXPECT_FALSE(Charsets::decode("\x82", *sjis));  // truncated at the end
    EXPECT_EQ(Charsets::string("\x82\x20", "shift_jis"), "\xEF\xBF\xBD ");
    EXPECT_FALSE(Charsets::decode("\xC3", Charsets::utf8()));
    EXPECT_FALSE(Charsets::decode("\xED\xA0\x80", Charsets::utf8()));  // encoded surrogate
    EXPECT_FALSE(Charsets::decode("\xC0\xAF", Charsets::utf8()));      // overlong
}

// One bad sequence must not cost the rest of the text its charset.
TEST(Charsets, BadSequencesAreRepairedWhereTheyAre) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case { std::string bytes; std::optional<std::string> charset; std::string text; } cases[] = {
        // UTF-8 with one Latin-1 letter: only that byte is read as Windows-1252
        {"Gr\xC3\xBC\xC3\x9F" "e, caf\xE9 \xE2\x82\xAC", "utf-8", "Gr\xC3\xBC\xC3\x9F" "e, caf\xC3\xA9 \xE2\x82\xAC"},
        {"\xC3\xBC \xE2\x82 \x80", "utf-8", "\xC3\xBC \xC3\xA2\xE2\x80\x9A \xE2\x82\xAC"},  // a cut sequence: each byte
        {"\xC3\xBC\xFC", std::nullopt, "\xC3\xBC\xC3\xBC"},
        {"\xC3\xBC\xFC", "x-unknown", "\xC3\xBC\xC3\xBC"},
        // other charsets: ICU's substitute for the bad sequence, the rest decoded
        {"\x82\xA0\x82\x20\x82\xA2", "shift_jis", "\xE3\x81\x82" + fffd + " \xE3\x81\x84"},
        {"Caf+AOk- +AOk-t+\xE9-", "utf-7", "Caf\xC3\xA9 \xC3\xA9t" + fffd + fffd + "-"},
        {"\x1B$B$\"\x1B(B \xFF", "iso-2022-jp", "\xE3\x81\x82 " + fffd},
        // 8-bit text that is valid UTF-8 under another label was mislabelled
        {"caf\xC3\xA9 \xE2\x82\xAC", "iso-2022-jp", "caf\xC3\xA9 \xE2\x82\xAC"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Charsets::string(c.bytes, c.charset ? std::optional<std::string_view>(*c.charset) : std::nullopt), c.text)
            << c.bytes << " / " << c.charset.value_or("nil");
}

// Single-byte charsets are read through a table built from ICU's converter;
// every byte, and text of every byte, must come out as ICU reads it, and a
// byte the charset leaves unmapped must still fail a strict decode.
TEST(Charsets, SingleByteCharsetsReadAsICUReadsThem) {
    auto icuRead = [](const std::string& bytes, const char* name) -> std::optional<std::string> {
        UErrorCode err = U_ZERO_ERROR;
        UConverter* c = ucnv_open(name, &err);
        ucnv_setToUCallBack(c, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
        std::u16string out(bytes.size() * 2 + 8, u'\0');
        err = U_ZERO_ERROR;
        const int32_t n = ucnv_toUChars(c, reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                                        bytes.data(), static_cast<int32_t>(bytes.size()), &err);
        ucnv_close(c);
        if (U_FAILURE(err)) return std::nullopt;
        std::string utf8;
        icu::UnicodeString(reinterpret_cast<const UChar*>(out.data()), n).toUTF8String(utf8);
        return utf8;
    };
    std::mt19937 rng(8859);
    std::uniform_int_distribution<int> byte(0, 255);
    int unmapped = 0;
    for (const char* name : {"iso-8859-1", "iso-8859-2", "iso-8859-5", "iso-8859-7", "iso-8859-8", "iso-8859-15",
                             "koi8-r", "koi8-u", "windows-1250", "windows-1251", "windows-1253", "windows-1255",
                             "ibm866", "macintosh", "ibm-037"}) {
        const auto enc = Charsets::encoding(name);
        ASSERT_TRUE(enc) << name;
        for (int b = 0; b < 256; ++b) {
            const std::string one(1, static_cast<char>(b));
            const auto ours = Charsets::decode(one, *enc);
            EXPECT_EQ(ours, icuRead(one, name)) << name << " byte " << b;
            if (!ours) {
                ++unmapped;
                EXPECT_EQ(Charsets::string("a" + one + "b", name).find("\xEF\xBF\xBD"), 1u) << name << " byte " << b;
            }
        }
        for (int i = 0; i < 50; ++i) {
            // Half of them mostly ASCII, in runs long enough to be read a word at a time.
            const int ascii = i % 2 ? 248 : 128;
            std::string text(static_cast<std::size_t>(byte(rng)), '\0');
            for (auto& ch : text) ch = static_cast<char>(byte(rng) < ascii ? byte(rng) & 0x7F : byte(rng));
            EXPECT_EQ(Charsets::decode(text, *enc), icuRead(text, name)) << name;
        }
    }
    EXPECT_GT(unmapped, 0);  // some of these charsets leave bytes unmapped
    // Texts long enough to be read 32 or 64 bytes a step where the processor
    // can (AVX2, AVX-512 VBMI2), by each step, with every byte at offsets
    // around a step's edges and the edges of its groups of eight.
    for (const char* name : {"iso-8859-1", "iso-8859-7", "koi8-r", "windows-1251", "macintosh", "ibm-037"}) {
        const auto enc = Charsets::encoding(name);
        ASSERT_TRUE(enc) << name;
        std::string base(150, '\0');
        for (std::size_t k = 0; k < base.size(); ++k) base[k] = static_cast<char>(k % 5 == 4 ? ' ' : 0xC0 + k % 32);
        for (int b = 0; b < 256; ++b)
            for (std::size_t at : {0, 7, 8, 15, 16, 31, 32, 33, 47, 48, 63, 64, 100, 127, 128, 149}) {
                std::string text = base;
                text[at] = static_cast<char>(b);
                const auto expected = icuRead(text, name);
                for (const auto step : kSteps)
                    ASSERT_EQ(Charsets::decode(text, *enc, step), expected)
                        << name << " byte " << b << " at " << at << " " << stepName(step);
            }
    }
}

// Every single-byte table there is (each of ICU's single-byte converters,
// and Windows-1252's own) read by each step: texts of lengths around the
// wide steps' edges, all ASCII, all 8-bit, and mixed as Latin text mixes
// them, must read as they do byte by byte, failing where that fails.
TEST(Charsets, SingleByteStepsReadAsBytesAreRead) {
    std::vector<Charsets::Encoding> encodings{Charsets::windows1252()};
    for (int32_t k = 0; k < ucnv_countAvailable(); ++k) {
        UErrorCode err = U_ZERO_ERROR;
        UConverter* c = ucnv_open(ucnv_getAvailableName(k), &err);
        if (U_FAILURE(err)) continue;
        const UConverterType type = ucnv_getType(c);
        if (type == UCNV_SBCS || type == UCNV_LATIN_1 || type == UCNV_US_ASCII)
            encodings.push_back({Charsets::Encoding::Kind::icu, ucnv_getName(c, &err)});
        ucnv_close(c);
    }
    ASSERT_GT(encodings.size(), 50u);
    std::mt19937 rng(1251);
    // How many in 256 of a text's bytes are 8-bit: none, all, half, a few.
    const int eightBit[] = {0, 256, 128, 24};
    int failed = 0, read = 0;
    for (const auto& enc : encodings) {
        for (const std::size_t length : {1, 31, 32, 33, 40, 63, 64, 65, 95, 96, 97, 130, 300}) {
            for (const int share : eightBit) {
                std::string text(length, '\0');
                for (auto& ch : text)
                    ch = static_cast<char>(static_cast<int>(rng() % 256) < share ? 0x80 + rng() % 128 : rng() % 128);
                const auto expected = Charsets::decode(text, enc, TransferDecoding::Step::bytes);
                ++(expected ? read : failed);
                for (const auto step : kSteps)
                    ASSERT_EQ(Charsets::decode(text, enc, step), expected)
                        << enc.name << " " << length << " bytes, " << share << "/256 8-bit, " << stepName(step);
            }
        }
    }
    // Both what reads and what fails were held against each other.
    EXPECT_GT(read, 0);
    EXPECT_GT(failed, 0);
}

// Multi-byte charsets go through ICU to UTF-16 and from there to UTF-8 by
// hand: text of every plane written in the charset reads back as it was,
// and text with bytes changed at random reads as ICU reads it, failing
// where ICU stops.
TEST(Charsets, MultiByteCharsetsReadAsICUReadsThem) {
    auto icuRead = [](const std::string& bytes, const char* name) -> std::optional<std::string> {
        UErrorCode err = U_ZERO_ERROR;
        UConverter* c = ucnv_open(name, &err);
        ucnv_setToUCallBack(c, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
        err = U_ZERO_ERROR;
        icu::UnicodeString text(bytes.data(), static_cast<int32_t>(bytes.size()), c, err);
        ucnv_close(c);
        if (U_FAILURE(err)) return std::nullopt;
        std::string utf8;
        text.toUTF8String(utf8);  // a lone surrogate becomes U+FFFD
        return utf8;
    };
    auto written = [](const icu::UnicodeString& text, const char* name) {
        UErrorCode err = U_ZERO_ERROR;
        UConverter* c = ucnv_open(name, &err);
        std::string out(static_cast<std::size_t>(text.length()) * 8 + 16, '\0');
        const int32_t n = ucnv_fromUChars(c, out.data(), static_cast<int32_t>(out.size()), text.getBuffer(),
                                          text.length(), &err);
        ucnv_close(c);
        out.resize(U_SUCCESS(err) ? static_cast<std::size_t>(n) : 0);
        return out;
    };
    std::mt19937 rng(2022);
    // ASCII, Latin, Cyrillic, kana, CJK, Hangul, and beyond the first plane.
    const char32_t pool[] = {U'a', U'Z', U' ', U'\n', U'\u00E9', U'\u0416', U'\u3042', U'\u30AB',
                             U'\u4E2D', U'\u6587', U'\uAC00', U'\u20AC', U'\U0001F600', U'\U00020000'};
    for (const char* name : {"shift_jis", "euc-jp", "iso-2022-jp", "gb18030", "big5", "euc-kr", "utf-16le",
                             "utf-16be", "utf-7"}) {
        const auto enc = Charsets::encoding(name);
        ASSERT_TRUE(enc) << name;
        for (int i = 0; i < 60; ++i) {
            icu::UnicodeString text;
            const int length = static_cast<int>(rng() % 120);
            for (int k = 0; k < length; ++k) text.append(static_cast<UChar32>(pool[rng() % std::size(pool)]));
            const std::string bytes = written(text, name);
            // What the charset could not hold it wrote as its own substitute;
            // ICU's reading of the bytes is the expected text either way.
            EXPECT_EQ(Charsets::decode(bytes, *enc), icuRead(bytes, name)) << name;
            std::string garbled = bytes;
            for (int k = 0; k < 3 && !garbled.empty(); ++k) garbled[rng() % garbled.size()] = static_cast<char>(rng());
            EXPECT_EQ(Charsets::decode(garbled, *enc), icuRead(garbled, name)) << name;
        }
    }
    // Text of many characters of each script, so that most one- and two-byte
    // characters of a charset are read, besides longer ones and sequences
    // that make two characters (Big5-HKSCS), in texts kept whole and cut.
    for (const char* name : {"shift_jis", "windows-31j", "euc-jp", "gb18030", "windows-936", "big5", "big5-hkscs",
                             "euc-kr", "windows-949", "iso-2022-jp"}) {
        const auto enc = Charsets::encoding(name);
        ASSERT_TRUE(enc) << name;
        // A thread reads a charset through its own tables once it has read a
        // few megabytes in it: so much first, that the tables are what is tested.
        for (int k = 0; k < 4; ++k) ASSERT_TRUE(Charsets::decode(std::string(std::size_t(1) << 20, 'a'), *enc)) << name;
        const std::pair<char32_t, char32_t> ranges[] = {{0x20, 0x7E},     {0xA0, 0x4FF},    {0x2000, 0x33FF},
                                                        {0x4E00, 0x9FFF}, {0xAC00, 0xD7A3}, {0xE000, 0xE0FF},
                                                        {0xFF00, 0xFFEF}, {0x20000, 0x2A6DF}};
        for (int i = 0; i < 200; ++i) {
            icu::UnicodeString text;
            const auto& [lo, hi] = ranges[rng() % std::size(ranges)];
            const int length = static_cast<int>(rng() % 400);
            for (int k = 0; k < length; ++k) {
                const auto& [a, b] = k % 3 ? std::pair(lo, hi) : ranges[rng() % std::size(ranges)];
                text.append(static_cast<UChar32>(a + rng() % (b - a + 1)));
            }
            const std::string bytes = written(text, name);
            ASSERT_EQ(Charsets::decode(bytes, *enc), icuRead(bytes, name)) << name << " " << i;
            const std::string cut = bytes.substr(0, bytes.size() - (bytes.empty() ? 0 : 1));
            ASSERT_EQ(Charsets::decode(cut, *enc), icuRead(cut, name)) << name << " " << i;
        }
    }
    // ISO-2022-JP's escapes and shifts as mail has them and as it should not.
    const auto jis = Charsets::encoding("iso-2022-jp");
    ASSERT_TRUE(jis);
    for (const std::string bytes : {"\x1B$B0!", "\x1B$B0!\x1B(B", "\x1B$B\x1B(Ba", "\x1B(B\x1B(B", "\x1B$B0!\n0!\x1B(B",
                                    "\x1B$B0", "\x1B$B0!\x1B(J\\~", "\x1B$@0!\x1B(B", "a\x0E\x21\x0F", "\x1B$", "\x1B",
                                    "\x1B$B\x7F\x21\x1B(B", "\x1B$B0!\xB0\xA1", "\x1B(I\x31\x1B(B", "\r\n\t\x7F", "\x1B(Ba",
                                    "a\x1B(Bb", "\x1B$B0!\x1B$B0!", "\x1B$B0!\x1B(B\x1B$B0!", "\x1B$B\x1B$B0!"}) {
        EXPECT_EQ(Charsets::decode(bytes, *jis), icuRead(bytes, "iso-2022-jp")) << bytes;
    }
    // A lone surrogate is U+FFFD where the text is repaired; the pair after
    // it is a character of its own.
    const auto utf16 = Charsets::encoding("utf-16be");
    ASSERT_TRUE(utf16);
    EXPECT_EQ(Charsets::decodeRepairing(std::string("\xD8\x00\x00\x41\xD8\x3D\xDE\x00", 8), *utf16),
              "\xEF\xBF\xBD" "A\xF0\x9F\x98\x80");
}

// Windows-1252 is read by a table of its own: each byte as ICU reads it, C1
// letters and all, also among other bytes.
TEST(Charsets, Windows1252ReadsAsICUReadsIt) {
    const auto enc = Charsets::windows1252();
    std::mt19937 rng(1252);
    for (int i = 0; i < 200; ++i) {
        std::string text(rng() % 200, '\0');
        for (auto& ch : text) ch = static_cast<char>(rng());
        std::string expected;
        for (unsigned char c : text) {
            // The five bytes ICU leaves unmapped are their C1 controls here.
            if (c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D) {
                icu::UnicodeString(static_cast<UChar32>(c)).toUTF8String(expected);
                continue;
            }
            UErrorCode err = U_ZERO_ERROR;
            UConverter* conv = ucnv_open("windows-1252", &err);
            icu::UnicodeString one(reinterpret_cast<const char*>(&c), 1, conv, err);
            ucnv_close(conv);
            one.toUTF8String(expected);
        }
        EXPECT_EQ(Charsets::fromWindows1252(text), expected);
        EXPECT_EQ(Charsets::decode(text, enc), expected);
    }
}

TEST(Charsets, UndefinedWindows1252BytesBecomeC1Controls) {
    // 0x81, 0x8D, 0x8F, 0x90, 0x9D have no Windows-1252 character; they map to
    // the C1 code points of the same value, so nothing else in the text is lost.
    std::string in = "\x81\x8D\x8F\x90\x9D\xE9";
    std::string want = "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D\xC3\xA9";
    EXPECT_EQ(Charsets::string(in, "windows-1252"), want);
    EXPECT_EQ(Charsets::string(in, std::nullopt), want);
    EXPECT_EQ(Charsets::fromWindows1252(in), want);
}

TEST(Charsets, LossyUTF8ReplacesMaximalSubparts) {
    EXPECT_EQ(Charsets::lossyUTF8("a\xF0\x9F\x98" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(Charsets::lossyUTF8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(Charsets::lossyUTF8("ok\xE2\x82\xAC"), "ok\xE2\x82\xAC");
}

TEST(EncodedWords, Decode) {
    struct Case { std::string in, out; } cases[] = {
        {"plain text", "plain text"},
        {"=?utf-8?q?caf=C3=A9?= =?utf-8?q?_au_lait?=", "caf\xC3\xA9 au lait"},
        {"=?utf-8?b?w6k?=x", "\xC3\xA9x"},
        {"Re: =?iso-8859-1?Q?Gr=FC=DFe?=", "Re: Gr\xC3\xBC\xC3\x9F" "e"},
        {"=?utf-8?q?broken", "=?utf-8?q?broken"},
        {"=?utf-8?x?abc?=", "=?utf-8?x?abc?="},
        {"=?utf-8?q?a b?=", "=?utf-8?q?a b?="},
        {"=?utf-8?q?=C3=A9?= =?iso-8859-1?q?=E9?=", "\xC3\xA9\xC3\xA9"},
        // a character split across two words in the same charset comes out whole
        {"=?utf-8?b?4oI=?= =?UTF-8?b?rA==?=", "\xE2\x82\xAC"},
        {"=?utf-8*en?q?hi?=", "hi"},
        {"a  =?utf-8?q?x?=  b", "a  x  b"},
        {"=?utf-8?q?x?=\t\r\n=?utf-8?q?y?=", "xy"},
        {"=??q?caf=E9?=", "caf\xC3\xA9"},       // empty charset: UTF-8, then Windows-1252
        {"=?koi8-r?B?8NLJ18XU?=", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
        {"x=?", "x=?"},
    };
    for (const auto& c : cases) EXPECT_EQ(EncodedWords::decode(c.in), c.out) << c.in;
}

TEST(HeaderParams, Parse) {
    auto p = HeaderParams::parse("attachment; filename=\"a;b.txt\"");
    EXPECT_EQ(p.value, "attachment");
    EXPECT_EQ(p.params["filename"], "a;b.txt");

    p = HeaderParams::parse(" text/plain ; CHARSET=\"utf-8\" ; junk ; x = 1");
    EXPECT_EQ(p.value, "text/plain");
    EXPECT_EQ(p.params["charset"], "utf-8");
    EXPECT_EQ(p.params["x"], "1");
    EXPECT_EQ(p.params.size(), 2u);

    p = HeaderParams::parse("attachment; filename*=utf-8''%E2%82%AC.pdf");
    EXPECT_EQ(p.params["filename"], "\xE2\x82\xAC.pdf");

    p = HeaderParams::parse("attachment; filename*0*=utf-8''a%20; filename*1=b.txt");
    EXPECT_EQ(p.params["filename"], "a b.txt");
    p = HeaderParams::parse("attachment; filename*1=b.txt; filename*0*=utf-8''a%20");
    EXPECT_EQ(p.params["filename"], "a b.txt");
    p = HeaderParams::parse("a; name=old; name*0=n; name*1=ew");
    EXPECT_EQ(p.params["name"], "new");
    p = HeaderParams::parse("a; title*0*=iso-8859-1'en'caf%E9; title*1*=%E9");
    EXPECT_EQ(p.params["title"], "caf\xC3\xA9\xC3\xA9");

    p = HeaderParams::parse("x; title*=''abc");
    EXPECT_EQ(p.params["title"], "abc");
    p = HeaderParams::parse("x; title*=iso-8859-1''%E9");
    EXPECT_EQ(p.params["title"], "\xC3\xA9");

    // backslash escapes inside quotes only
    p = HeaderParams::parse(R"(x; a="q\"uo\\te"; b=c\d)");
    EXPECT_EQ(p.params["a"], "q\"uo\\te");
    EXPECT_EQ(p.params["b"], "c\\d");
    // "*" followed by something other than a number is an ordinary name
    p = HeaderParams::parse("x; a*b=1");
    EXPECT_EQ(p.params["a*b"], "1");
    p = HeaderParams::parse("x; a=1; A=2");
    EXPECT_EQ(p.params["a"], "2");
    // quotes are stripped by whole characters: a combining mark on the closing
    // quote makes it another character, so the value stays as written
    p = HeaderParams::parse("x; a=\"abc\"\xCC\x81; b=\"\xC3\xA9\"; c=\"");
    EXPECT_EQ(p.params["a"], "\"abc\"\xCC\x81");
    EXPECT_EQ(p.params["b"], "\xC3\xA9");
    // an unterminated quote swallows the rest
    p = HeaderParams::parse("x; a=\"1; b=2");
    EXPECT_EQ(p.params["a"], "\"1; b=2");
    // and a backslash ending it escapes nothing
    p = HeaderParams::parse("x; a=\"b\\");
    EXPECT_EQ(p.params["a"], "\"b");
}

TEST(HeaderParams, ManySectionsStayLinear) {
    std::string v = "attachment";
    for (int i = 0; i < 100000; ++i) v += "; n" + std::to_string(i) + "*0=x";
    auto p = HeaderParams::parse(v);
    EXPECT_EQ(p.params.size(), 100000u);
    EXPECT_EQ(p.params["n99999"], "x");
}

TEST(HeaderParams, Decode2231Bytes) {
    auto b = HeaderParams::decode2231Bytes("utf-8'en'%41b", true);
    EXPECT_EQ(b.data, "Ab");
    EXPECT_EQ(b.charset, "utf-8");
    b = HeaderParams::decode2231Bytes("''x", true);
    EXPECT_EQ(b.data, "x");
    EXPECT_FALSE(b.charset);
    b = HeaderParams::decode2231Bytes("a'b", true);
    EXPECT_EQ(b.data, "a'b");
    b = HeaderParams::decode2231Bytes("utf-8'en'x", false);
    EXPECT_EQ(b.data, "utf-8'en'x");
    b = HeaderParams::decode2231Bytes("a'b'c'd", true);
    EXPECT_EQ(b.charset, "a");
    EXPECT_EQ(b.data, "c'd");
}

// A chip shows an attachment's size before its bytes are decoded: the count
// must be what decoding gives, on whatever a sender put in the body.
TEST(TransferDecoding, DecodedSizeIsTheSizeDecodingGives) {
    std::string lines76;
    for (int i = 0; i < 30; ++i) lines76 += "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5ejAxMjM0NTY3\r\n";
    struct Case { const char* encoding; std::string in; } cases[] = {
        {"base64", ""},
        {"base64", "SGVsbG8="},
        {"base64", "SGVsbG8"},                  // no padding
        {"base64", "SGVsbG8hX"},                // a lone sextet at the end
        {"base64", "SGVsbG8=X"},                // padding in the middle
        {"base64", "====\r\n"},
        {"base64", lines76},                    // CRLF lines
        {"base64", lines76.substr(0, 300)},     // cut inside a line
        {"base64", "SGVs\nbG8h\n"},             // LF lines
        {"base64", "SGVs\rbG8h\r"},             // bare CRs
        {"base64", "  SGVs\t\r\n  bG8h  \r\n"}, // blanks at line ends
        {"base64", "SGVs*bG8h"},                // a stray byte
        {"base64", "SGVs*b!G8h##"},             // a few
        {"base64", "Hello, this is a plain message.\r\nSee you soon!\r\n"},  // plain text labelled base64
        {"base64", lines76 + "-- \r\nList footer, see x.example\r\n"},     // a footer after a large body
        {"base64", "SGVs" + std::string(5000, ' ') + "bG8h\r\n"},
        {"base64", "SGVsbG8h \r\t\r"},
        {"base64", std::string("\xC3\xA9\xC3\xA9QUJD", 8)},
        {"quoted-printable", ""},
        {"quoted-printable", "a=3Db=\r\nc=\nd"},
        {"quoted-printable", "a=zz=3"},
        {"quoted-printable", "x=41="},
        {"quoted-printable", "a=  \r\nb=\r"},
        {"quoted-printable", "=C3=A9t=C3=A9 caf=e9"},
        {"7bit", "plain\r\n"},
        {"8bit", "caf\xC3\xA9\r\n"},
        {"binary", std::string("\0\1\2", 3)},
        {"x-uuencode", "begin 644 a\n"},
        {"BASE64", "SGk="},  // not the exact name: left as it is
    };
    for (const auto& c : cases)
        EXPECT_EQ(TransferDecoding::decodedSize(c.in, c.encoding), TransferDecoding::decode(c.in, c.encoding).size())
            << c.encoding << ": " << c.in.substr(0, 80);

    // Any mix of the bytes that matter, from clean base64 to mostly other bytes.
    static const char pool[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=\r\n \t*\xC3\xA9";
    std::mt19937 rng(101);
    for (int i = 0; i < 20000; ++i) {
        std::string in(static_cast<std::size_t>(rng() % 300), 'A');
        const unsigned otherEvery = 1 + rng() % 60;
        for (auto& ch : in) ch = pool[rng() % otherEvery ? rng() % 64 : 64 + rng() % (sizeof pool - 65)];
        const char* encoding = i % 3 == 0 ? "quoted-printable" : "base64";
        ASSERT_EQ(TransferDecoding::decodedSize(in, encoding), TransferDecoding::decode(in, encoding).size())
            << encoding << ": " << in;
    }
}

// A large body is counted in pieces side by side, cut at line ends: what
// falls near a cut (blank runs, stray bytes, a line without its end) must
// count as it does in one piece.
TEST(TransferDecoding, DecodedSizeOfALargeBodyCountedInPieces) {
    std::mt19937 rng(7);
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    auto body = [&](std::size_t bytes, const std::string& lineEnd, unsigned strayEvery) {
        std::string out;
        out.reserve(bytes + 100);
        while (out.size() < bytes) {
            for (int k = 0; k < 76; ++k) out += alphabet[rng() % 64];
            if (strayEvery && rng() % strayEvery == 0) out += rng() % 2 ? "  *" : "\t \r";
            out += lineEnd;
        }
        return out;
    };
    struct Case { const char* name; std::string in; } cases[] = {
        {"clean CRLF lines", body(20u << 20, "\r\n", 0)},
        {"LF lines with blanks and stray bytes", body(18u << 20, "\n", 50)},
        // Stray bytes in every piece, near what the judgement allows (about
        // one in 53), then well past it: read as plain text.
        {"near the edge of plain text", body(17u << 20, "\r\n", 1)},
        {"plain text labelled base64", body(9u << 20, "*!*\r\n", 1)},
        {"one long line", std::string(12u << 20, 'Q') + "=="},
        {"bare CRs only", body(12u << 20, "\r", 0)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TransferDecoding::decodedSize(c.in, "base64"), TransferDecoding::decode(c.in, "base64").size())
            << c.name;
        std::string odd = c.in + "QUI \r\n  ";
        EXPECT_EQ(TransferDecoding::decodedSize(odd, "base64"), TransferDecoding::decode(odd, "base64").size())
            << c.name << ", ending in an odd group";
    }
}
