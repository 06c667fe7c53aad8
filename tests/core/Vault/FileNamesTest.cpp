#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <unicode/basictz.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/tztrans.h>

#include "Imap/IMAPMailbox.h"
#include "Util/Date.h"
#include "Util/Unicode.h"
#include "Vault/FileNames.h"
#include "support/Process.h"

using bx::FileNames;

namespace {

bx::Date at(const char* iso) { return *bx::parseISO8601(iso); }

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

struct SanitizeCase {
    const char* what;
    std::string input;
    int max;
    int maxBytes;
    std::string expected;
};

}  // namespace

TEST(FileNames, SanitizeRules) {
    const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // 18 bytes
    const std::string flag = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";  // DE, two scalars
    const std::string cjk = "\xE6\xBC\xA2";                         // one 3-byte ideograph
    const SanitizeCase cases[] = {
        {"colon and slash become spaces, runs collapse", "Re: a/b", 80, 150, "Re a b"},
        {"all nine forbidden characters", "a/b\\c:d*e?f\"g<h>i|j", 80, 150, "a b c d e f g h i j"},
        {"only question marks", "????", 80, 150, ""},
        {"only white space", " \t \xE2\x80\x83 ", 80, 150, ""},
        {"leading dots removed", "...word", 80, 150, "word"},
        {"dots after trimming removed", "  ..x", 80, 150, "x"},
        {"a dot brought to the front by a trim goes too", ". ..", 80, 150, ""},
        {"no dot-only name after a trim", ". .", 80, 150, ""},
        {"a hidden name after a trim", ". .x", 80, 150, "x"},
        {"tab and CR LF trimmed away", "\tHello\r\n", 80, 150, "Hello"},
        {"line breaks inside become one space", "a\r\n\nb\xE2\x80\xA8" "c", 80, 150, "a b c"},
        {"control characters and DEL", "a\x01" "b\x7F" "c", 80, 150, "a b c"},
        {"other text unchanged", "Caf\xC3\xA9 \xE2\x80\x94 50%", 80, 150, "Caf\xC3\xA9 \xE2\x80\x94 50%"},
        {"200 characters cut to 80", repeat("x", 200), 80, 150, repeat("x", 80)},
        {"cut trims again", repeat("x", 79) + " y", 80, 150, repeat("x", 79)},
        {"80 CJK characters cut to 150 bytes", repeat(cjk, 80), 80, 150, repeat(cjk, 50)},
        {"emoji sequence kept whole by the character cut", "a" + family + "b", 2, 150, "a" + family},
        {"emoji sequence dropped whole by the byte cut", "ab" + family, 60, 10, "ab"},
        {"flag never split", "a" + flag, 60, 5, "a"},
        {"invalid UTF-8 repaired", std::string("a\xFF" "b"), 80, 150, "a\xEF\xBF\xBD" "b"},
    };
    for (const auto& c : cases) {
        const std::string got = FileNames::sanitize(c.input, c.max, c.maxBytes);
        EXPECT_EQ(got, c.expected) << c.what;
        EXPECT_TRUE(bx::isValidUTF8(got)) << c.what;
    }
}

TEST(FileNames, TruncateUTF8NeverSplitsACharacter) {
    EXPECT_EQ(FileNames::truncateUTF8("abc", 3), "abc");
    EXPECT_EQ(FileNames::truncateUTF8("ab\xC3\xA9", 3), "ab");
    EXPECT_EQ(FileNames::truncateUTF8("e\xCC\x81x", 2), "");  // e + combining acute is one character
    EXPECT_EQ(FileNames::truncateUTF8("e\xCC\x81x", 3), "e\xCC\x81");
}

TEST(FileNames, MessagePath) {
    EXPECT_EQ(FileNames::messagePath(at("2024-03-07T08:15:02Z"), "Re: a/b", "17"), "2024/2024-03-07 Re a b 17.eml");
    EXPECT_EQ(FileNames::messagePath(at("2024-03-07T08:15:02Z"), "???", "i84222325"),
              "2024/2024-03-07 (no subject) i84222325.eml");
    EXPECT_EQ(FileNames::messagePath(at("1999-12-31T23:59:59Z"), "", "4294967295"),
              "1999/1999-12-31 (no subject) 4294967295.eml");
}

TEST(FileNames, FolderDirectory) {
    using bx::IMAPMailbox;
    EXPECT_EQ(FileNames::folderDirectory(IMAPMailbox("Work/Projects", "Work/Projects", "/")), "Work - Projects");
    EXPECT_EQ(FileNames::folderDirectory(IMAPMailbox("Work.Projects", "Work.Projects", ".")), "Work - Projects");
    EXPECT_EQ(FileNames::folderDirectory(IMAPMailbox("Work/Projects", "Work/Projects")), "Work Projects");
    EXPECT_EQ(FileNames::folderDirectory(IMAPMailbox("Entw&APw-rfe", "Entw\xC3\xBCrfe", "/")), "Entw\xC3\xBCrfe");
    EXPECT_EQ(FileNames::folderDirectory(IMAPMailbox("x", "", "/")), "Folder");
    EXPECT_EQ(FileNames::folderDirectory(IMAPMailbox("..", "..", "/")), "Folder");
    EXPECT_EQ(FileNames::folderDirectory(IMAPMailbox(". ..", ". ..", "/")), "Folder");
    EXPECT_EQ(FileNames::folderDirectory(IMAPMailbox(". .", ". .", "/")), "Folder");
    EXPECT_EQ(FileNames::folderDirectory(IMAPMailbox("a", "a", "")), "a");
}

// A folder name that reorders what is shown ("\u202Efdp.exe" reads as
// "exe.pdf") loses every direction control; nothing else of it goes.
TEST(FileNames, FolderDirectoryDropsDirectionControls) {
    using bx::IMAPMailbox;
    struct Case {
        const char* name;
        const char* directory;
    } cases[] = {
        {"Invoices \u202Efdp.exe", "Invoices fdp.exe"},
        {"\u202Bright\u202C/\u202Aleft\u202C", "right - left"},
        {"\u2066a\u2069\u2067b\u2069\u2068c\u2069", "abc"},
        {"\u200Emark\u200F \u061Carabic", "mark arabic"},
        {"\u202D\u202E", "Folder"},
        {"\u202E..", "Folder"},
        {"\u05D3\u05D5\u05D0\u05E8 \u0628\u0631\u064A\u062F", "\u05D3\u05D5\u05D0\u05E8 \u0628\u0631\u064A\u062F"},
        {"Zero\u200Bwidth \u200Djoiner", "Zero\u200Bwidth \u200Djoiner"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileNames::folderDirectory(IMAPMailbox(c.name, c.name, "/")), c.directory) << c.name;
}

// Names use the process's time zone; this runs in a child process started
// with TZ set and the instant in BX_FILENAMES_CHILD (see
// LocalTimeZoneDecidesYearAndDay).
TEST(FileNamesChild, PrintMessagePath) {
    const char* instant = std::getenv("BX_FILENAMES_CHILD");
    if (!instant) GTEST_SKIP() << "runs only as a child";
    std::printf("PATH=%s\n", FileNames::messagePath(at(instant), "New year", "5").c_str());
}

// In a child started with TZ set: the year and day of the instants around
// every offset change of that zone from 1700 to 2100 (each quarter hour for
// a day either side, and a millisecond either side of it), and around the
// turns of 1700 and 2200, are the ones the calendar formatter of that zone
// gives. (The zones are ones whose rules the formatter's copy of the zone
// data and the system's database agree on.) (A Date reaches from 1678 to 2261.)
// Prints each difference and "CHECKED n".
TEST(FileNamesChild, DaysAroundOffsetChanges) {
    if (!std::getenv("BX_FILENAMES_DAYS_CHILD")) GTEST_SKIP() << "runs only as a child";
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat day(icu::UnicodeString("yyyy-MM-dd"), icu::Locale("en_US_POSIX"), status);
    icu::SimpleDateFormat year(icu::UnicodeString("yyyy"), icu::Locale("en_US_POSIX"), status);
    ASSERT_TRUE(U_SUCCESS(status));
    auto expected = [](const icu::SimpleDateFormat& f, double ms) {
        icu::UnicodeString out;
        f.format(ms, out);
        std::string s;
        return out.toUTF8String(s);
    };
    long long checked = 0;
    auto check = [&](double ms) {
        const bx::Date date{std::chrono::milliseconds(static_cast<long long>(ms))};
        const std::string gotDay = FileNames::formatDay(date), gotYear = FileNames::formatYear(date);
        if (gotDay != expected(day, ms) || gotYear != expected(year, ms))
            std::printf("DIFF %.0f: %s %s, formatter %s %s\n", ms, gotDay.c_str(), gotYear.c_str(),
                        expected(day, ms).c_str(), expected(year, ms).c_str());
        ++checked;
    };
    constexpr double kQuarter = 15 * 60 * 1000.0;
    const std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
    const auto* basic = dynamic_cast<const icu::BasicTimeZone*>(zone.get());
    ASSERT_NE(basic, nullptr);
    icu::TimeZoneTransition transition;
    for (double t = -8520336000000.0; t < 4102444800000.0 && basic->getNextTransition(t, false, transition);) {
        t = transition.getTime();
        for (int k = -96; k <= 96; ++k)
            for (const double edge : {-1.0, 0.0, 1.0}) check(t + k * kQuarter + edge);
    }
    for (const double ms : {-8520336000000.0, 7258118400000.0})
        for (int k = -96; k <= 96; ++k) check(ms + k * kQuarter);
    std::printf("CHECKED %lld\n", checked);
}

TEST(FileNames, DaysAgreeWithTheCalendarFormatterInEveryKindOfZone) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // Whole-hour and half-hour offsets, a half-hour summer time, a
    // quarter-hour zone, a zone that skipped a whole day, a southern summer.
    for (const char* tz : {"UTC", "Europe/Berlin", "America/St_Johns", "Australia/Lord_Howe", "Asia/Kathmandu",
                           "Pacific/Apia", "America/Santiago", "Asia/Kolkata"}) {
        SCOPED_TRACE(tz);
        const auto r = bx::test::runCommand({"env", std::string("TZ=") + tz, "BX_FILENAMES_DAYS_CHILD=1", self,
                                             "--gtest_filter=FileNamesChild.DaysAroundOffsetChanges"});
        ASSERT_TRUE(r.ok()) << r.err;
        EXPECT_EQ(r.out.find("DIFF"), std::string::npos) << r.out.substr(0, 2000);
        EXPECT_NE(r.out.find("CHECKED"), std::string::npos) << r.out.substr(0, 2000);
    }
}

TEST(FileNames, LocalTimeZoneDecidesYearAndDay) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    struct Case {
        const char* tz;
        const char* instant;
        const char* path;
    } cases[] = {
        {"Etc/GMT-1", "2023-12-31T23:30:00Z", "2024/2024-01-01 New year 5.eml"},
        // Mexico gave up summer time in October 2022: the offset is the one
        // the system's current zone database gives (UTC-6), not the summer
        // time an older copy of the rules bundled with a library would add.
        {"America/Mexico_City", "2023-07-01T05:30:00Z", "2023/2023-06-30 New year 5.eml"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tz);
        const auto r = bx::test::runCommand({"env", std::string("TZ=") + c.tz,
                                             std::string("BX_FILENAMES_CHILD=") + c.instant, self,
                                             "--gtest_filter=FileNamesChild.PrintMessagePath"});
        ASSERT_TRUE(r.ok()) << r.err;
        EXPECT_NE(r.out.find(std::string("PATH=") + c.path), std::string::npos) << r.out;
    }
    // And in UTC (this process) the same instant is still in 2023.
    EXPECT_EQ(FileNames::messagePath(at("2023-12-31T23:30:00Z"), "New year", "5"), "2023/2023-12-31 New year 5.eml");
}
