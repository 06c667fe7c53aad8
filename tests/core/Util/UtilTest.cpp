/*
 * Unit tests for the utility layer: ISO 8601 dates, strict JSON decoding and string escaping, UUID
 * text, atomic and exclusive file writes, and Unicode text handling. That handling covers grapheme
 * counting and cutting, whitespace classes, ASCII-only case folding, decimal parsing, and UTF-8
 * validation and repair. Most tests walk a table of inputs and expected results, tagging each
 * failure with the input so one bad row is easy to find. File tests work inside a test::TempDir
 * and count the folder's entries afterwards to show no temp file lingers. The failure test lowers
 * the process's file-size limit and must restore it and the SIGXFSZ handler before it returns.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "Util/AtomicFile.h"
#include "Util/Date.h"
#include "Util/FileHandle.h"
#include "Util/Json.h"
#include "Util/Unicode.h"
#include "Util/UUID.h"
#include "support/TempDir.h"

#include <unicode/utf8.h>

namespace fs = std::filesystem;
using namespace bx;

// Each row pairs a text with the seconds it must parse to, or nullopt when parsing must fail. The
// offset rows show the normalisation: 09:15:02+01:00 minus one hour is 08:15:02Z, so both offset
// forms give 1709799302, and a .750 fraction gives the same whole second. Rejected are 29 February
// in the non-leap 2023, a space instead of T, a missing zone, hour 24, a one-digit month, trailing
// text and the empty string.
TEST(DateText, RoundTripsAndRejectsMalformed) {
    struct Case {
        const char* text;
        std::optional<long long> seconds;  // nullopt: must fail
    };
    const Case cases[] = {
        {"1970-01-01T00:00:00Z", 0},
        {"2024-03-07T08:15:02Z", 1709799302},
        {"2024-03-07T09:15:02+01:00", 1709799302},
        {"2024-03-07T09:15:02+0100", 1709799302},
        {"2024-03-07T08:15:02.750Z", 1709799302},
        {"2024-02-29T00:00:00Z", 1709164800},
        {"1969-12-31T23:59:59Z", -1},
        {"2023-02-29T00:00:00Z", std::nullopt},
        {"2024-03-07 08:15:02Z", std::nullopt},
        {"2024-03-07T08:15:02", std::nullopt},
        {"2024-03-07T24:00:00Z", std::nullopt},
        {"2024-3-07T08:15:02Z", std::nullopt},
        {"2024-03-07T08:15:02Zjunk", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto d = parseISO8601(c.text);
        if (!c.seconds) {
            EXPECT_FALSE(d) << c.text;
        } else {
            // ASSERT rather than EXPECT, so a failed parse ends the test before the empty result
            // is dereferenced.
            ASSERT_TRUE(d) << c.text;
            EXPECT_EQ(secondsSince1970(*d), *c.seconds) << c.text;
        }
    }
    EXPECT_EQ(formatISO8601(dateFromSeconds(1709799302)), "2024-03-07T08:15:02Z");
    // Formatting also works before 1970: one second before the epoch prints as the last second of
    // 1969.
    EXPECT_EQ(formatISO8601(dateFromSeconds(-1)), "1969-12-31T23:59:59Z");
    // Fractions are dropped, not rounded up.
    EXPECT_EQ(formatISO8601(dateFromSeconds(1709799302) + std::chrono::milliseconds(999)),
              "2024-03-07T08:15:02Z");
}

// requiredKey throws JSONDecodeError on a missing key, a null, a wrong type or a value that does
// not fit the target type. optionalKey turns only a missing key or a null into an empty result and
// still throws on a wrong type.
TEST(StrictJSON, DecodesOnlyWhatIsThere) {
    const json obj = parseJSON(R"({"port": 993, "big": 70000, "frac": 2.5, "whole": 4.0,
                                   "neg": -1, "name": "x", "flag": true, "nul": null,
                                   "when": "2024-03-07T08:15:02Z",
                                   "id": "e621e1f8-c36c-495a-93fc-0c247a3e6e5f"})");
    EXPECT_EQ(requiredKey<std::uint16_t>(obj, "port"), 993);
    // 70000 is above 65535, the largest uint16_t, so decoding refuses it rather than wrapping.
    EXPECT_THROW(requiredKey<std::uint16_t>(obj, "big"), JSONDecodeError);
    EXPECT_THROW(requiredKey<int>(obj, "frac"), JSONDecodeError);
    // A number with no fractional part, 4.0, still decodes as an integer, while 2.5 above does
    // not.
    EXPECT_EQ(requiredKey<int>(obj, "whole"), 4);
    // A negative number is refused for an unsigned target rather than converted.
    EXPECT_THROW(requiredKey<std::uint32_t>(obj, "neg"), JSONDecodeError);
    // Numbers and strings never convert into each other, in either direction.
    EXPECT_THROW(requiredKey<int>(obj, "name"), JSONDecodeError);
    EXPECT_THROW(requiredKey<std::string>(obj, "port"), JSONDecodeError);
    EXPECT_THROW(requiredKey<bool>(obj, "missing"), JSONDecodeError);
    EXPECT_THROW(requiredKey<bool>(obj, "nul"), JSONDecodeError);
    EXPECT_FALSE(optionalKey<bool>(obj, "nul"));
    EXPECT_FALSE(optionalKey<bool>(obj, "missing"));
    EXPECT_THROW(optionalKey<bool>(obj, "name"), JSONDecodeError);
    EXPECT_EQ(formatISO8601(requiredKey<Date>(obj, "when")), "2024-03-07T08:15:02Z");
    // The UUID is read from lowercase text, and its string() form comes back in uppercase.
    EXPECT_EQ(requiredKey<UUID>(obj, "id").string(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    // Truncated JSON throws the same error type as a bad value. A lookup on an array throws rather
    // than reporting the key as missing.
    EXPECT_THROW(parseJSON("{\"a\":"), JSONDecodeError);
    EXPECT_THROW(requiredKey<int>(json::array(), "a"), JSONDecodeError);
}

TEST(StrictJSON, StringLiteralsAlwaysReadBack) {
    struct Case {
        std::string raw;
        bool escapeSlash;
        std::string written;
    };
    const Case cases[] = {
        {"plain", false, "\"plain\""},
        {"a/b", false, "\"a/b\""},
        {"a/b", true, "\"a\\/b\""},
        {"q\"\\\n\t\x01", false, "\"q\\\"\\\\\\n\\t\\u0001\""},
        {"caf\xC3\xA9", false, "\"caf\xC3\xA9\""},
        {"bad\xFF", false, "\"bad\xEF\xBF\xBD\""},
    };
    for (const auto& c : cases) {
        std::string out;
        appendJSONString(out, c.raw, c.escapeSlash);
        EXPECT_EQ(out, c.written) << c.raw;
        EXPECT_EQ(parseJSON(out).get<std::string>(), lossyUTF8(c.raw)) << c.raw;
    }
}

// Character 14 of the 36-character hyphenated form is the version digit, which must be 4 for
// random UUIDs. parse needs both the hyphens and hex digits, so the same value without hyphens, or
// with a G, is rejected.
TEST(UUIDText, RandomIsVersion4AndRoundTrips) {
    const UUID a = UUID::random(), b = UUID::random();
    EXPECT_NE(a, b);
    EXPECT_EQ(a.string()[14], '4');
    EXPECT_EQ(UUID::parse(a.string()), a);
    EXPECT_FALSE(UUID::parse("E621E1F8C36C495A93FC0C247A3E6E5F"));
    EXPECT_FALSE(UUID::parse("G621E1F8-C36C-495A-93FC-0C247A3E6E5F"));
}

// createFileExclusive returns false instead of replacing an existing file. The optional date sets
// the new file's modification time, here 1600000000 seconds.
TEST(AtomicFile, ExclusiveCreateNeverReplaces) {
    const test::TempDir tmp("bx-util");
    const fs::path& dir = tmp.path();
    const fs::path file = dir / "a.eml";
    const Date when = dateFromSeconds(1600000000);
    EXPECT_TRUE(createFileExclusive(file, "first", when));
    EXPECT_FALSE(createFileExclusive(file, "second"));
    EXPECT_EQ(readFile(file), "first");
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1600000000);
    // No temp files are left behind, whatever happened.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

    // Many writers racing for one name: exactly one wins.
    const fs::path raced = dir / "raced.eml";
    // wins is atomic because several threads may increment it. Exactly one increment shows the
    // create stays exclusive under a race.
    std::atomic<int> wins{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            if (createFileExclusive(raced, "writer " + std::to_string(i))) ++wins;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(wins.load(), 1);

    // Unlike the exclusive create, writeFileAtomically replaces an existing file. readFile returns
    // an empty optional for a missing file.
    writeFileAtomically(dir / "state.json", "{}");
    writeFileAtomically(dir / "state.json", "{\"v\":1}");
    EXPECT_EQ(readFile(dir / "state.json"), "{\"v\":1}");
    EXPECT_FALSE(readFile(dir / "missing"));
    // A file of many large pages, read into memory laid out for them.
    std::string large(size_t(21) << 20, '\0');
    // 21 << 20 is 22020096 bytes. The multiply-and-shift makes the bytes vary with position, so a
    // misplaced or repeated page would not compare equal.
    for (size_t i = 0; i < large.size(); ++i) large[i] = char(i * 2654435761u >> 13);
    writeFileAtomically(dir / "large.eml", large);
    const auto back = readFile(dir / "large.eml");
    ASSERT_TRUE(back);
    // Comparing with == inside EXPECT_TRUE keeps gtest from printing both 21 MiB strings on a
    // failure.
    EXPECT_TRUE(*back == large);
}

TEST(AtomicFile, FailureLeavesNothingBehind) {
    // A file-size limit makes the write fail part-way, as a full disk would
    // (and works as root, unlike folder permissions).
    const test::TempDir tmp("bx-util");
    const fs::path& dir = tmp.path();
    writeFileAtomically(dir / "x.json", "old");
    // saved keeps the current limit so it can be restored at the end. Exceeding RLIMIT_FSIZE
    // raises SIGXFSZ, whose default action ends the process; with the signal ignored, the write
    // fails with an error instead.
    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 1024;
    // The 4096-byte writes below exceed this 1024-byte limit, so each must fail part-way and
    // surface as std::system_error.
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string big(4096, 'x');
    EXPECT_THROW(createFileExclusive(dir / "x.eml", big), std::system_error);
    EXPECT_THROW(writeFileAtomically(dir / "x.json", big), std::system_error);
    // The error names the whole path, also when it is only made for the
    // error from a root and a path below it.
    const FileHandle folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    try {
        const std::string relative = dir.filename().string() + "/x.eml";
        // ShownPath pairs dir's parent with "<dir name>/x.eml", which joined is dir/x.eml. The
        // error text must contain that full path, not just the name handed to the at-call.
        createFileExclusiveAt(folder.get(), "x.eml", big, std::nullopt, false, ShownPath(dir.parent_path(), relative));
        // ADD_FAILURE rather than FAIL keeps the test running, so the limit and handler below are
        // still restored.
        ADD_FAILURE() << "no error";
    } catch (const std::system_error& e) {
        EXPECT_NE(std::string(e.what()).find((dir / "x.eml").string()), std::string::npos) << e.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    // After restoring, x.json still holds its old content, and the failed exclusive create left no
    // x.eml. The single remaining entry shows neither failed write left a temp file.
    EXPECT_EQ(readFile(dir / "x.json"), "old");
    EXPECT_FALSE(fs::exists(dir / "x.eml"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

// characterCount counts grapheme clusters, not bytes or code points. A letter with its combining
// mark, a two-indicator flag and a ZWJ sequence each count once, and "\r\n" is one character, so
// "a\r\nb" gives 3.
TEST(UnicodeText, CountsAndCutsWholeCharacters) {
    struct Case {
        std::string text;
        size_t characters;
    };
    const Case cases[] = {
        {"", 0},
        {"abc", 3},
        {"Cafe\xCC\x81", 4},                         // e + combining acute
        {"\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", 1},     // flag: two regional indicators
        {"\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB", 1},  // ZWJ sequence
        {"a\r\nb", 3},
    };
    for (const auto& c : cases) EXPECT_EQ(characterCount(c.text), c.characters) << c.text;

    // prefixCharacters keeps whole characters: the fourth character is e with its mark, so both
    // mark bytes stay. Asking for more characters than exist returns the text unchanged.
    EXPECT_EQ(prefixCharacters("Cafe\xCC\x81 au lait", 4), "Cafe\xCC\x81");
    EXPECT_EQ(prefixCharacters("ab", 5), "ab");
    // 5 bytes cannot hold "e" + its combining mark after "Caf": stop before it.
    EXPECT_EQ(truncateUTF8Bytes("Cafe\xCC\x81", 5), "Caf");
    // "Cafe" plus the two mark bytes is 6 bytes, so a limit of 6 fits the whole text.
    EXPECT_EQ(truncateUTF8Bytes("Cafe\xCC\x81", 6), "Cafe\xCC\x81");
    // For two three-byte characters under a 4-byte limit, the second would need bytes 4 to 6, so
    // only the first 3 bytes are kept. A zero limit gives the empty string.
    EXPECT_EQ(truncateUTF8Bytes("\xE2\x82\xAC\xE2\x82\xAC", 4), "\xE2\x82\xAC");
    EXPECT_EQ(truncateUTF8Bytes("abc", 0), "");
}

// forEachCharacter hands each character to the callback and stops when it returns false. After the
// e with its mark and then "x", the size reaches 2 and false is returned, so "y" is never seen.
// The nested characterCount (flag plus "ab" is 3) runs between steps of the outer pass and must
// not change where that pass continues.
TEST(UnicodeText, CharacterPassesNest) {
    // A callback that measures other text must not disturb the outer pass.
    std::vector<std::string> seen;
    forEachCharacter("e\xCC\x81xy", [&](std::string_view ch) {
        seen.emplace_back(ch);
        EXPECT_EQ(characterCount("\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA" "ab"), 3u);
        return seen.size() < 2;
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"e\xCC\x81", "x"}));
    // trimCodePoints removes matching code points from both ends only, so the inner two-byte
    // character stays. An invalid leading byte is no match, so trimming stops there and keeps it
    // unchanged.
    EXPECT_EQ(trimCodePoints("--\xC3\xA9-", [](char32_t c) { return c == U'-'; }), "\xC3\xA9");
    EXPECT_EQ(trimCodePoints("\xFF  ", [](char32_t c) { return c == U' '; }), "\xFF");
}

// isWhitespaceChar covers space, tab, U+00A0 and U+3000, but not line breaks. trimWhitespace
// therefore leaves newlines at the ends in place, while a text of only spaces trims to empty.
TEST(UnicodeText, WhitespaceIsSpaceSeparatorsAndTab) {
    EXPECT_TRUE(isWhitespaceChar(U' '));
    EXPECT_TRUE(isWhitespaceChar(U'\t'));
    EXPECT_TRUE(isWhitespaceChar(U'\u00A0'));
    EXPECT_TRUE(isWhitespaceChar(U'\u3000'));
    EXPECT_FALSE(isWhitespaceChar(U'\n'));
    EXPECT_FALSE(isWhitespaceChar(U'\r'));
    EXPECT_EQ(trimWhitespace("\t \xC2\xA0 name \xE3\x80\x80"), "name");
    EXPECT_EQ(trimWhitespace("\nname\n"), "\nname\n");
    EXPECT_EQ(trimWhitespace("   "), "");
}

// Each row gives one code point and the expected answers of five predicates. They differ at the
// edges: \v is not a regex space, and U+0085 counts only for isWhitespaceOrNewline and
// isUnicodeWhiteSpace. U+2028 is a separator yet not whitespace, and U+200B is in none of them.
// SCOPED_TRACE prints the code point as a number with any failure.
TEST(UnicodeText, NamedWhitespaceClasses) {
    struct Case {
        char32_t c;
        bool whitespace, separator, regexSpace, orNewline, unicodeWhite;
    };
    const Case cases[] = {
        {U' ', true, true, true, true, true},
        {U'\t', true, false, true, true, true},
        {U'\n', false, false, true, true, true},
        {U'\v', false, false, false, true, true},
        {U'\f', false, false, true, true, true},
        {U'\r', false, false, true, true, true},
        {U'\u0085', false, false, false, true, true},
        {U'\u00A0', true, true, true, true, true},
        {U'\u2028', false, true, true, true, true},
        {U'\u200B', false, false, false, false, false},  // zero width space is a format character
        {U'x', false, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<unsigned>(c.c));
        EXPECT_EQ(isWhitespaceChar(c.c), c.whitespace);
        EXPECT_EQ(isSeparatorChar(c.c), c.separator);
        EXPECT_EQ(isRegexSpace(c.c), c.regexSpace);
        EXPECT_EQ(isWhitespaceOrNewline(c.c), c.orNewline);
        EXPECT_EQ(isUnicodeWhiteSpace(c.c), c.unicodeWhite);
    }
    // trimSpacesTabs strips only spaces and tabs, so newlines at the ends stay.
    // trimWhitespaceNewlines also strips CR, LF and the multi-byte line-break and space characters
    // at either end.
    EXPECT_EQ(trimSpacesTabs(" \t a b\t "), "a b");
    EXPECT_EQ(trimSpacesTabs("\na\n"), "\na\n");
    EXPECT_EQ(trimWhitespaceNewlines("\r\n\xC2\x85 a \xE2\x80\xA8"), "a");
}

// asciiUppercased, asciiLowercased and asciiEqualsIgnoringCase change or compare only A-Z and a-z,
// and leave every non-ASCII code point as it is. Texts of unequal length never compare equal.
TEST(UnicodeText, ProtocolWordsFoldOnlyASCII) {
    EXPECT_EQ(asciiUppercased("n\u0131l"), "N\u0131L");  // a dotless i is no "I"
    EXPECT_EQ(asciiUppercased("stra\u00DFe"), "STRA\u00DFE");  // nor does the eszett grow to "SS"
    EXPECT_EQ(asciiLowercased("\u0130NBOX"), "\u0130nbox");
    EXPECT_EQ(asciiLowercased("UID-fetch 7"), "uid-fetch 7");
    EXPECT_TRUE(asciiEqualsIgnoringCase("Content-Type", "content-TYPE"));
    EXPECT_FALSE(asciiEqualsIgnoringCase("\u00C9", "\u00E9"));
    EXPECT_FALSE(asciiEqualsIgnoringCase("ab", "abc"));
    // Text for people still takes full Unicode case.
    EXPECT_EQ(lowercased("\u00C9COLE.example"), "\u00E9cole.example");
    EXPECT_TRUE(equalsIgnoringCase("\u00C9t\u00E9", "\u00E9T\u00C9"));
    EXPECT_FALSE(equalsIgnoringCase("a", "b"));
    // isASCII is checked on texts longer than one word, with the single non-ASCII byte at the very
    // end, and on a lone high byte.
    EXPECT_TRUE(isASCII("plain text, longer than one word"));
    EXPECT_FALSE(isASCII("plain text, longer than one word\xC3\xA9"));
    EXPECT_FALSE(isASCII("\x80"));
}

// parseDecimal accepts only ASCII digits, with no sign or spaces, allows leading zeros, and fails
// on overflow: 4294967295 fits uint32_t and 4294967296 does not. parseSignedDecimal also takes +
// or - and reaches the target's full range, INT64_MIN included, while 9223372036854775808
// overflows.
TEST(UnicodeText, DecimalNumbers) {
    struct Case {
        const char* text;
        std::optional<std::uint32_t> unsignedValue;
        std::optional<std::int64_t> signedValue;
    };
    const Case cases[] = {
        {"0", 0u, 0},
        {"4294967295", 4294967295u, 4294967295},
        {"4294967296", {}, 4294967296},
        {"007", 7u, 7},
        {"+5", {}, 5},  // an identifier never takes a sign
        {"-5", {}, -5},
        {"-0", {}, 0},
        {"9223372036854775807", {}, INT64_MAX},
        {"-9223372036854775808", {}, INT64_MIN},
        {"9223372036854775808", {}, {}},
        {"", {}, {}},
        {"+", {}, {}},
        {" 1", {}, {}},
        {"1 ", {}, {}},
        {"1x", {}, {}},
        {"\xD9\xA1", {}, {}},  // a non-ASCII digit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseDecimal<std::uint32_t>(c.text), c.unsignedValue);
        EXPECT_EQ(parseSignedDecimal<std::int64_t>(c.text), c.signedValue);
    }
    // For an unsigned target "-0" still gives 0, but any negative value fails.
    EXPECT_EQ(parseSignedDecimal<std::uint32_t>("-0"), 0u);
    EXPECT_EQ(parseSignedDecimal<std::uint32_t>("-1"), std::nullopt);
}

// Long texts are judged a block of 32 or 64 bytes at a time where the
// processor can: every text, with good and bad sequences on either side of
// and across the blocks' edges, must be judged as reading it character by
// character (ICU's U8_NEXT) judges it.
TEST(UnicodeText, ValidityReadsAsCharacterByCharacter) {
    // byCharacters is the reference check. U8_NEXT advances i past one sequence and sets c
    // negative when that sequence is ill-formed, so the text is valid only if no step gives a
    // negative value.
    auto byCharacters = [](const std::string& s) {
        const auto* p = reinterpret_cast<const uint8_t*>(s.data());
        const int32_t n = static_cast<int32_t>(s.size());
        for (int32_t i = 0; i < n;) {
            UChar32 c;
            U8_NEXT(p, i, n, c);
            if (c < 0) return false;
        }
        return true;
    };
    // The first seven pieces are well-formed and the last nine are not. A cut sequence followed by
    // a lone tail byte can become complete, so the expected answer is always computed by
    // byCharacters, never assumed from the pieces chosen.
    const std::string pieces[] = {
        "a", "plain text ", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xED\x9F\xBF", "\xF4\x8F\xBF\xBF",
        // bad: a lone tail, overlong forms, a surrogate, past U+10FFFF, cut sequences
        "\x80", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xF5", "\xC3", "\xE2\x82",
        "\xF0\x9F\x98"};
    // The fixed seed makes every run build the same 4000 texts.
    std::mt19937 rng(8);
    int valid = 0, invalid = 0;
    for (int i = 0; i < 4000; ++i) {
        // Mostly good, now and then one bad piece, at any place.
        std::string text;
        // When i % 3 is nonzero, the loop below draws only from the seven good pieces; every third
        // text draws from all sixteen. A text grows until it reaches a length below 200 and may
        // overshoot it by one piece.
        const std::size_t length = rng() % 200;
        while (text.size() < length) text += pieces[rng() % (i % 3 ? 7 : 16)];
        const bool expected = byCharacters(text);
        ++(expected ? valid : invalid);
        ASSERT_EQ(isValidUTF8(text), expected) << text;
    }
    // Both counts above 100 show the random texts really reached both answers.
    EXPECT_GT(valid, 100);
    EXPECT_GT(invalid, 100);
    // One sequence of each kind at every place around the blocks' edges.
    for (const std::string& piece : pieces)
        for (std::size_t at = 24; at < 72; ++at) {
            // Positions 24 to 71 put each piece before, on, across and after the 32- and 64-byte
            // boundaries of the 100-byte text.
            std::string text(100, 'x');
            // replace overwrites as many bytes as it inserts, so the text stays 100 bytes long.
            text.replace(at, piece.size(), piece);
            ASSERT_EQ(isValidUTF8(text), byCharacters(text)) << at << " " << piece;
            // The cut variant ends one byte before the piece would. That leaves a multi-byte piece
            // truncated at the very end, and a one-byte piece absent.
            ASSERT_EQ(isValidUTF8(text.substr(0, at + piece.size() - 1)),
                      byCharacters(text.substr(0, at + piece.size() - 1)))
                << at << " cut " << piece;
        }
}

// lossyUTF8 replaces each invalid byte with the replacement sequence and leaves valid text
// unchanged.
TEST(UnicodeText, ValidityAndRepair) {
    EXPECT_TRUE(isValidUTF8("plain \xC3\xA9"));
    EXPECT_FALSE(isValidUTF8("\xC3"));
    EXPECT_FALSE(isValidUTF8("\xED\xA0\x80"));  // surrogate
    EXPECT_FALSE(isValidUTF8("\xC0\xAF"));      // overlong
    EXPECT_EQ(lossyUTF8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(lossyUTF8("\xC3\xA9"), "\xC3\xA9");
}
