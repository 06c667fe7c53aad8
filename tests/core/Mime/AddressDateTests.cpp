/*
 * Checks how mail address lists and Date fields are read and written. The table-driven cases go
 * through the helpers A, epoch and expectDates. Date texts are parsed into time points and
 * compared in whole seconds since the epoch. Writing is checked by formatting with
 * MailDate::rfc5322 and comparing against ICU's SimpleDateFormat in the zone that MachineZone sets
 * for the machine. The hand reader of the common form is held against maildate::readWithICU on
 * fixed and random texts.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include <nlohmann/json.hpp>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include "Mime/AddressParser.h"
#include "Mime/MIMEParser.h"
#include "Mime/MailAddress.h"
#include "Mime/MailDate.h"
#include "Mime/MailDateForms.h"
#include "support/MachineZone.h"

using namespace bx;

namespace {
// Builds the expected list from name and email pairs, in the order given; an empty brace list
// gives the empty vector that inputs yielding no address must match.
std::vector<MailAddress> A(std::initializer_list<std::pair<const char*, const char*>> l) {
    std::vector<MailAddress> r;
    for (auto& [n, e] : l) r.push_back({n, e});
    return r;
}
// Dereferences the optional without a check, so callers must first make sure it holds a time
// point; it truncates toward zero when converting to whole seconds.
long long epoch(std::optional<MailDate::TimePoint> t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t->time_since_epoch()).count();
}

// Each text parses to its time in seconds, or (nullopt) gives no date.
struct DateCase {
    std::string in;
    // nullopt means the parse must fail; any value is the exact second expected.
    std::optional<long long> secs;
};
// Taking the array by reference lets the template deduce N, so each test passes a plain array of
// any length.
template <std::size_t N>
void expectDates(const DateCase (&cases)[N]) {
    for (const auto& c : cases) {
        auto d = MailDate::parse(c.in);
        if (!c.secs) {
            // The ternary keeps the failure message from dereferencing an empty optional; 0 is
            // printed when the parse correctly failed.
            EXPECT_FALSE(d) << c.in << " read as " << (d ? epoch(d) : 0);
            continue;
        }
        // ASSERT rather than EXPECT, because epoch on the next line would dereference an empty
        // result.
        ASSERT_TRUE(d) << c.in;
        EXPECT_EQ(epoch(d), *c.secs) << c.in;
    }
}
} // namespace

// Quoted names with commas or brackets, encoded words decoded to UTF-8, trailing comments used as
// names and group syntax flattened to its members all come out as plain address lists. Text
// holding no address gives an empty list.
TEST(AddressParser, Parse) {
    struct Case { std::string in; std::vector<MailAddress> out; } cases[] = {
        {"Ann Example <ann@host>", A({{"Ann Example", "ann@host"}})},
        {"\"Doe, John\" <jd@host>, x@host", A({{"Doe, John", "jd@host"}, {"", "x@host"}})},
        {R"("Say \"hi\"" <a@host>)", A({{"Say \"hi\"", "a@host"}})},
        {"=?utf-8?q?J=C3=B6rg?= <j@host>", A({{"J\xC3\xB6rg", "j@host"}})},
        {"bob@host (Bob Smith)", A({{"Bob Smith", "bob@host"}})},
        {"Friends: a@host, b@host;", A({{"", "a@host"}, {"", "b@host"}})},
        {"undisclosed-recipients:;", {}},
        {"<a@host>", A({{"", "a@host"}})},
        {"a@host", A({{"", "a@host"}})},
        {"not an address", {}},
        {"", {}},
        {"a@x; b@y", A({{"", "a@x"}, {"", "b@y"}})},
        {"\"a <b>, c\" <d@e>", A({{"a <b>, c", "d@e"}})},
        {"x@y (a, b), z@w", A({{"a, b", "x@y"}, {"", "z@w"}})},
        {"x@y (it's \"q, r), z@w", A({{"it's \"q, r", "x@y"}, {"", "z@w"}})},
        {"  Name  <  n@h  >  ", A({{"Name", "n@h"}})},
        {"Broken <", {}},
        {"Nobody <>", A({{"Nobody", ""}})},
        {",,,", {}},
        {"a@b >>>, c@d", A({{"", "a@b >>>"}, {"", "c@d"}})},
        // a list that lost its comma splits after each closing ">"
        {"Ann Smith <ann@example.com> Bob Jones <bob@example.com>",
         A({{"Ann Smith", "ann@example.com"}, {"Bob Jones", "bob@example.com"}})},
        {"<a@x>\r\n <b@y> \"C, D\" <c@z>", A({{"", "a@x"}, {"", "b@y"}, {"C, D", "c@z"}})},
        {"Ann <a@x> (work), Bob <b@y>", A({{"Ann", "a@x"}, {"Bob", "b@y"}})},
        {"Ann <a@x> trailing words", A({{"Ann", "a@x"}})},
        {"Ann <a@x> b@y", A({{"Ann", "a@x"}, {"", "b@y"}})},
    };
    // Relies on MailAddress equality; the input text is streamed so a failing case names itself.
    for (const auto& c : cases) EXPECT_EQ(AddressParser::parse(c.in), c.out) << c.in;
}

// display falls back to the email when the name is empty. domain is lowercased, non-ASCII too
// ("\xC3\x89" becomes "\xC3\xA9"). An email without "@" is its own domain, "" and "@@" give "",
// and "a@B@C@@" gives "c".
TEST(MailAddress, DerivedValues) {
    MailAddress a{"", "ann@Host"};
    EXPECT_EQ(a.display(), "ann@Host");
    EXPECT_EQ(a.domain(), "host");
    EXPECT_EQ(a.formatted(), "ann@Host");
    MailAddress b{"Ann", "ann@x.org"};
    EXPECT_EQ(b.display(), "Ann");
    EXPECT_EQ(b.formatted(), "Ann <ann@x.org>");
    EXPECT_EQ((MailAddress{"", "postmaster"}).domain(), "postmaster");
    EXPECT_EQ((MailAddress{"", ""}).domain(), "");
    EXPECT_EQ((MailAddress{"", "@@"}).domain(), "");
    EXPECT_EQ((MailAddress{"", "a@B@C@@"}).domain(), "c");
    EXPECT_EQ((MailAddress{"", "x@\xC3\x89X.FR"}).domain(), "\xC3\xA9x.fr");
}

// nlohmann's default object keeps keys sorted, so "email" is written before "name". Unknown keys
// are ignored on reading, while a missing or mistyped email, or an array, throws.
TEST(MailAddress, JSON) {
    MailAddress a{"Ann", "a@x"};
    nlohmann::json j = a;
    EXPECT_EQ(j.dump(), R"({"email":"a@x","name":"Ann"})");
    EXPECT_EQ(nlohmann::json::parse(R"({"name":"N","email":"e","extra":1})").get<MailAddress>(), (MailAddress{"N", "e"}));
    EXPECT_THROW(nlohmann::json::parse(R"({"name":"N"})").get<MailAddress>(), nlohmann::json::exception);
    EXPECT_THROW(nlohmann::json::parse(R"({"name":"N","email":5})").get<MailAddress>(), nlohmann::json::exception);
    EXPECT_THROW(nlohmann::json::parse(R"(["N","e"])").get<MailAddress>(), nlohmann::json::exception);

    // decodeJSON reports the same failures as JSONDecodeError rather than nlohmann's exception,
    // and also rejects a non-string name.
    EXPECT_EQ(decodeJSON<MailAddress>(json::parse(R"({"email":"e","name":"N","x":[]})")), (MailAddress{"N", "e"}));
    EXPECT_THROW(decodeJSON<MailAddress>(json::parse(R"({"name":"N"})")), JSONDecodeError);
    EXPECT_THROW(decodeJSON<MailAddress>(json::parse(R"({"name":1,"email":"e"})")), JSONDecodeError);
    EXPECT_EQ(encodeJSON(MailAddress{"N", "e"}).dump(), R"({"email":"e","name":"N"})");
}

// Every case that reads is 2024-03-05 08:15:00Z. For example, 2024-01-01 is 1704067200, plus 64
// days is 1709596800, plus 8 h 15 min is 1709626500. A two-digit 99 becomes 1999 (920621700), and
// 24 becomes 2024.
TEST(MailDate, Parse) {
    // 2024-03-05 09:15:00 +0100 = 08:15:00Z
    const long long t = 1709626500;
    const DateCase cases[] = {
        {"Tue, 5 Mar 2024 09:15:00 +0100", t},
        {"Tue, 5 Mar 2024 09:15:00 +0100 (CET)", t},
        {"  Tue, 5 Mar 2024 09:15:00 +0100\r\n", t},
        {"5 Mar 2024 09:15:00 +0100", t},
        {"Tue, 5 Mar 2024 09:15 +0100", t},
        {"5 Mar 2024 09:15 +0100", t},
        {"Tue, 5 Mar 24 09:15:00 +0100", t},   // two-digit year: not the year 24 AD
        {"Fri, 5 Mar 99 09:15:00 +0100", 920621700},
        {"Tue, 5 Mar 2024 08:15:00 GMT", t},
        {"Tue, 5 Mar 2024 08:15:00 UTC", t},
        {"5 Mar 2024 08:15:00 GMT", t},
        {"Tue,  5 Mar 2024 09:15:00 +0100", t},
        {"Tue, 05 Mar 2024 09:15:00 +0100", t},
        {"tue, 5 mar 2024 09:15:00 +0100", t},
        {"2024-03-05T08:15:00Z", std::nullopt},
        {"", std::nullopt},
        {"Tue, 5 Mar 2024 09:15:00 +0100 trailing", std::nullopt},
        {"Tue, 31 Feb 2024 09:15:00 +0100", std::nullopt},
        {std::string(100000, ' ') + "x", std::nullopt},
    };
    expectDates(cases);
    // Pins the pattern list at seven entries; the long forms below are read after these.
    EXPECT_EQ(MailDate::patterns().size(), 7u);
}

// Long weekday and month names and the 12-hour clock, as some mail programs
// write them; a text without a zone is UTC like any other.
TEST(MailDate, LongFormsAfterTheSevenPatterns) {
    // No zone means UTC: "April 3, 2002 5:56 AM" is 05:56Z, 1017813360. 12:05 AM is 00:05
    // (1017792300), and -0500 adds five hours. "13:56 PM" and an unknown weekday are rejected.
    const DateCase cases[] = {
        {"Wednesday, April 03, 2002 5:56 AM", 1017813360},
        {"Wednesday, April 3, 2002 5:56 PM", 1017856560},
        {"Wednesday, April 03, 2002 12:05 AM", 1017792300},
        {"Wednesday, April 03, 2002 5:56:09 AM -0500", 1017831369},
        {"April 3, 2002 5:56 AM", 1017813360},
        {"Wednesday, 3 April 2002 05:56:00 +0000", 1017813360},
        {"3 April 2002 05:56:00 +0200", 1017806160},
        {"Wednesday, April 03, 2002 13:56 PM", std::nullopt},
        {"Someday, April 03, 2002 5:56 AM", std::nullopt},
    };
    expectDates(cases);
}

// A From field holding nothing but an encoded display name still names its
// sender; the other address fields keep skipping what is no address.
TEST(AddressParser, SenderWithoutAddress) {
    // senders keeps an encoded display name standing alone as an address with an empty email. A
    // broken encoded word still gives nothing.
    struct Case { std::string in; std::vector<MailAddress> out; } cases[] = {
        {"=?utf-8?q?J=C3=B6rg_M=C3=BCller?=", A({{"J\xC3\xB6rg M\xC3\xBCller", ""}})},
        {"  =?iso-8859-1?b?UGF5UGFs?=\r\n", A({{"PayPal", ""}})},
        {"Ann <ann@host>", A({{"Ann", "ann@host"}})},
        {"not an address", {}},
        {"=?utf-8?q?broken", {}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(AddressParser::senders(c.in), c.out) << c.in;
    // parse, unlike senders, drops the same text, since it holds no address.
    EXPECT_TRUE(AddressParser::parse("=?utf-8?q?J=C3=B6rg?=").empty());

    // From is read like senders, giving one nameless-email entry; To is read like parse, giving
    // none.
    const ParsedMessage m = MIMEParser::parse("From: =?utf-8?q?J=C3=B6rg?=\r\nTo: =?utf-8?q?Ann?=\r\n\r\nHi\r\n");
    ASSERT_EQ(m.from.size(), 1u);
    EXPECT_EQ(m.from[0].display(), "J\xC3\xB6rg");
    EXPECT_TRUE(m.from[0].email.empty());
    EXPECT_TRUE(m.to.empty());
}

// Years far from today must neither wrap around the 64-bit nanosecond clock
// nor land in another century; a date without a zone is still a date.
TEST(MailDate, YearsAndZonesAtTheEdges) {
    // A three-digit year adds 1900, so 101 is 2001-04-02 10:00Z, 986205600. The accepted range
    // runs from 1678 to 2262, within the span of a signed 64-bit nanosecond count. A text with a
    // time but no zone is read as UTC, so "Tue, 5 Mar 2024 09:15" is one hour later than the +0100
    // form. A missing time or a second zone is rejected.
    const DateCase cases[] = {
        {"Mon, 2 Apr 101 10:00:00 +0000", 986205600},   // three digits: 1900 + 101
        {"2 Apr 101 10:00 +0000", 986205600},
        {"2 Apr 1600 10:00:00 +0000", std::nullopt},    // before what the clock holds
        {"2 Apr 2300 10:00:00 +0000", std::nullopt},    // after it
        {"2 Apr 9999 10:00:00 +0000", std::nullopt},
        {"1 Jan 1678 00:00:00 +0000", -9214560000},     // just inside, both ends
        {"1 Jan 2262 00:00:00 +0000", 9214646400},
        {"Wed, 3 May 2006 00:09:22", 1146614962},        // no zone: UTC
        {"3 May 2006 00:09:22", 1146614962},
        {"Tue, 5 Mar 2024 09:15", 1709630100},
        {"Tue, 5 Mar 24 09:15:00", 1709630100},
        {"Wed, 3 May 2006", std::nullopt},
        {"Wed, 3 May 2006 00:09:22 +0000 +0000", std::nullopt},
    };
    expectDates(cases);
}

// The hand reader of the common form must give what the ICU patterns give,
// and leave alone whatever they might judge differently.
TEST(MailDate, CommonFormReadsAsThePatternsDo) {
    struct Case {
        const char* in;
        // True when readCommonForm itself must accept the text; false texts are left for the
        // patterns.
        bool common;  // read by hand
    };
    const Case cases[] = {
        {"Tue, 5 Mar 2024 09:15:00 +0100", true},
        {"5 Mar 2024 09:15:00 +0100", true},
        {"Tue, 05 Mar 2024 09:15:00 -0830", true},
        {"Thu, 29 Feb 2024 23:59:59 +2359", true},
        {"Sat, 1 Jan 2000 00:00:00 -0000", true},
        {"Tue, 31 Dec 2199 12:00:00 +0000", true},
        {"Thu, 1 Jan 1970 00:00:00 +0000", true},
        {"Wed, 5 Mar 2024 09:15:00 +0100", false},   // the wrong weekday
        {"Thu, 29 Feb 2023 10:00:00 +0000", false},  // no such day
        {"Thu, 31 Apr 2024 10:00:00 +0000", false},
        {"Tue, 5 Mar 2024 24:00:00 +0000", false},
        {"Tue, 5 Mar 2024 09:60:00 +0000", false},
        {"Tue, 5 Mar 2024 09:15:60 +0000", false},
        {"Tue, 5 Mar 2024 09:15:00 +2400", false},
        {"Tue, 5 Mar 2024 09:15:00 +0160", false},
        {"Tue, 5 mar 2024 09:15:00 +0100", false},  // other spellings go to the patterns
        {"tue, 5 Mar 2024 09:15:00 +0100", false},
        {"Tue, 5 Mar 24 09:15:00 +0100", false},
        {"Tue, 5 Mar 2024 09:15 +0100", false},
        {"Tue, 5 Mar 2024 09:15:00 GMT", false},
        {"Tue, 5 Mar 2024 09:15:00 +01:00", false},
        {"Tue,  5 Mar 2024 09:15:00 +0100", false},
        {"Tue, 5 Mar 1899 09:15:00 +0100", false},
        {"Tue, 5 Mar 2024 09:15:00 +0100 ", false},
        {"Tue, 005 Mar 2024 09:15:00 +0100", false},
        {"", false},
    };
    for (const auto& c : cases) {
        const auto hand = maildate::readCommonForm(c.in);
        EXPECT_EQ(hand.has_value(), c.common) << c.in;
        // Only accepted texts are compared; a rejection by the hand reader is not an error as long
        // as it was expected.
        if (hand) EXPECT_EQ(hand, maildate::readWithICU(c.in)) << c.in;
    }

    // Many dates of the form, right and wrong weekdays and days included.
    static const char* const days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // A fixed seed keeps every generated text the same from run to run, so a failure reproduces.
    std::mt19937 rng(5322);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    int read = 0;
    for (int i = 0; i < 20000; ++i) {
        char text[64];
        // Days run to 31 in every month, so impossible dates come up. Offsets are hhmm with hours
        // 0 to 23 and minutes 0 to 59, all of which the hand reader accepts.
        const int day = pick(1, 31), zone = pick(0, 23) * 100 + pick(0, 59);
        // The empty second string adds nothing. A weekday leads three texts in four, written
        // directly against the day ("Tue5"); the insert below adds the ", ".
        std::snprintf(text, sizeof text, "%s%s%d %s %d %02d:%02d:%02d %c%04d",
                      pick(0, 3) ? days[pick(0, 6)] : "", "", day, months[pick(0, 11)], pick(1900, 2199),
                      pick(0, 23), pick(0, 59), pick(0, 59), pick(0, 1) ? '+' : '-', zone);
        std::string s = text;
        if (s[0] >= 'A' && s[0] <= 'Z') s.insert(3, ", ");
        // One in ten single-digit days gets a "0" after the first blank, which after a weekday
        // makes a day like "05".
        if (pick(0, 9) == 0 && day < 10) s.insert(s.find(' ') + 1, "0");
        const auto hand = maildate::readCommonForm(s);
        if (!hand) continue;
        ++read;
        ASSERT_EQ(hand, maildate::readWithICU(s)) << s;
    }
    // At least a quarter of the 20000 texts must be read by hand, so the comparison above is not
    // vacuous.
    EXPECT_GT(read, 5000);
}

// Formatting and then parsing must give back the same second.
TEST(MailDate, RFC5322UsesLocalZone) {
    auto tp = MailDate::TimePoint(std::chrono::seconds(1709626500));
    EXPECT_EQ(MailDate::rfc5322(tp), "Tue, 5 Mar 2024 08:15:00 +0000");  // TZ=UTC under ctest
    auto back = MailDate::parse(MailDate::rfc5322(tp));
    ASSERT_TRUE(back);
    EXPECT_EQ(epoch(back), 1709626500);
}

// The Date field written in the machine's zone is the one ICU's pattern
// writes there, and reads back as the same second: zones half and three
// quarters of an hour off, west of Greenwich, fourteen hours east, with and
// without summer time, over thirty years stepped so that every hour of the
// day and every weekday comes up; and the ends of what a time point holds.
TEST(MailDate, RFC5322AsTheZonePatternWritesIt) {
    const auto icuText = [](const char* zone, double ms) {
        UErrorCode status = U_ZERO_ERROR;
        icu::SimpleDateFormat f(icu::UnicodeString("EEE, d MMM yyyy HH:mm:ss Z"), icu::Locale("en_US_POSIX"), status);
        f.adoptTimeZone(icu::TimeZone::createTimeZone(zone));
        icu::UnicodeString u;
        f.format(ms, u);
        std::string s;
        return u.toUTF8String(s);
    };
    // Offsets of +5:30, +5:45, -3:30 with summer time, +14, Berlin with summer time, and UTC.
    for (const char* zone : {"Asia/Kolkata", "Asia/Kathmandu", "America/St_Johns", "Pacific/Kiritimati",
                             "Europe/Berlin", "UTC"}) {
        bx::test::MachineZone machine(zone);
        // From 2000-01-01Z to 2030-01-01Z in steps of 220033 s. Since 61 hours is 13 hours past
        // whole days, each step lands on another hour and weekday, giving about 4300 instants per
        // zone.
        for (long long s = 946684800; s < 1893456000; s += 61 * 3600 + 7 * 60 + 13) {
            const MailDate::TimePoint t{std::chrono::seconds(s)};
            const std::string text = MailDate::rfc5322(t);
            // ASSERT stops at the first mismatch instead of reporting thousands.
            ASSERT_EQ(text, icuText(zone, static_cast<double>(s) * 1000)) << zone << " " << s;
            ASSERT_EQ(MailDate::parse(text), t) << text;
        }
    }
    // Declared after the loop, so it is the only zone object in scope here.
    bx::test::MachineZone machine("UTC");
    // The ends are 1678-01-01 and the last millisecond before 2262-01-01 00:00:01. The -1500 and
    // -1 cases fall just before the epoch and must show the earlier whole second, as ICU does, for
    // example 23:59:59 on 1969-12-31 for -1.
    for (const long long ms : {-9214560000000LL, -1500LL, -1LL, 0LL, 9214646399999LL}) {
        const MailDate::TimePoint t{std::chrono::milliseconds(ms)};
        EXPECT_EQ(MailDate::rfc5322(t), icuText("UTC", static_cast<double>(ms))) << ms;
    }
}
