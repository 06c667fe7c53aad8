// Value types, formatting and provider presets.

#include "Store/ProviderPreset.h"
#include "Store/StoreTypes.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QTimeZone>

#include <unicode/locid.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include <gtest/gtest.h>

namespace bx::test {
namespace {

using namespace std::chrono;

// Only well-formed ISO 8601 strings are passed here, because the parsed optional is dereferenced
// without a check.
Date at(const char* iso) { return *parseISO8601(iso); }

TEST(MonthKeyTest, IndexOrderAndTitle) {
  // The index is year × 12 + (month − 1): 2024 × 12 + 2 = 24290, and 2023 × 12 + 11 = 24287.
  // January 2024 therefore sorts after December 2023.
  EXPECT_EQ(MonthKey(2024, 3).index(), 24290);
  EXPECT_FALSE(MonthKey(2024, 1) < MonthKey(2023, 12));
  EXPECT_EQ(MonthKey(2024, 1).index(), 24288);
  EXPECT_EQ(MonthKey(2023, 12).index(), 24287);
  // 0 and 11 round-trip as January and December of year 0.
  for (int i : {24287, 24288, 24290, 0, 11})
    EXPECT_EQ(MonthKey::fromIndex(i).index(), i);
  EXPECT_EQ(MonthKey::fromIndex(24287), MonthKey(2023, 12));
  EXPECT_EQ(MonthKey(at("2024-03-31T23:30:00Z")), MonthKey(2024, 3));  // TZ=UTC
  EXPECT_EQ(MonthKey(2024, 3).title(), QStringLiteral("March 2024"));
  EXPECT_EQ(MonthKey(12024, 12).title(), QStringLiteral("December 12024"));  // no grouping
}

// A month's bounds are kept once worked out; another zone in TZ is another
// calendar, also when an earlier zone comes back.
TEST(MonthKeyTest, BoundsFollowTheZoneInTZ) {
  // TZ is set for the whole process, so the value it had is saved and restored at the end for the
  // tests that follow.
  const char* was = std::getenv("TZ");
  const std::optional<std::string> saved = was ? std::optional<std::string>(was) : std::nullopt;
  struct Case {
    const char* zone;
    MonthKey month;
    const char* start;
    const char* end;
  } cases[] = {
      {"UTC", {2024, 3}, "2024-03-01T00:00:00Z", "2024-04-01T00:00:00Z"},
      {"America/New_York", {2024, 3}, "2024-03-01T05:00:00Z", "2024-04-01T04:00:00Z"},  // summer time between
      {"Asia/Tokyo", {2024, 3}, "2024-02-29T15:00:00Z", "2024-03-31T15:00:00Z"},
      {"Asia/Tokyo", {2023, 12}, "2023-11-30T15:00:00Z", "2023-12-31T15:00:00Z"},
      {"UTC", {2024, 3}, "2024-03-01T00:00:00Z", "2024-04-01T00:00:00Z"},
      {"UTC", {2023, 12}, "2023-12-01T00:00:00Z", "2024-01-01T00:00:00Z"},
  };
  // The order UTC, New York, Tokyo, then UTC again checks that March's UTC bounds, once cached,
  // are not served in other zones, and that a zone coming back gets its own values again. In New
  // York, 1 March 00:00 EST is 05:00Z and 1 April 00:00 EDT is 04:00Z.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.month.year) + "-" + std::to_string(c.month.month));
    setenv("TZ", c.zone, 1);
    // Without tzset the C library keeps using the zone it read before.
    tzset();
    // The second call reads the bounds the first one worked out and stored.
    for (int twice = 0; twice < 2; ++twice) {
      const auto [start, end] = MonthKey::bounds(c.month);
      EXPECT_EQ(start, at(c.start));
      EXPECT_EQ(end, at(c.end));
    }
  }
  if (saved)
    setenv("TZ", saved->c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

// The whole list is grouped on a worker and a search's list on the GUI
// thread, over the same months: whichever thread worked a month out first,
// every thread reads the same bounds, and each month ends where the next
// one starts.
TEST(MonthKeyTest, BoundsWorkedOutOnOneThreadServeTheOthers) {
  std::vector<std::pair<Date, Date>> worker;
  std::thread([&] {
    // The worker thread is the first to work out each 1987 month, so the main thread's calls below
    // must read what the worker stored.
    for (int m = 1; m <= 12; ++m) worker.push_back(MonthKey::bounds(MonthKey(1987, m)));
  }).join();
  for (int m = 1; m <= 12; ++m) EXPECT_EQ(MonthKey::bounds(MonthKey(1987, m)), worker[size_t(m - 1)]) << m;
  // No gap or overlap: the end of month m equals the start of month m + 1.
  for (int m = 1; m < 12; ++m) EXPECT_EQ(worker[size_t(m - 1)].second, worker[size_t(m)].first) << m;
  std::pair<Date, Date> other;
  std::thread([&] { other = MonthKey::bounds(MonthKey(1986, 7)); }).join();
  EXPECT_EQ(MonthKey::bounds(MonthKey(1986, 7)), other);
}

TEST(SmartFilterTest, RawValuesAndTitles) {
  // Matching is exact: a capitalised or empty raw value gives no filter.
  EXPECT_EQ(SmartFilters::fromRawValue("trackers"), SmartFilter::trackers);
  EXPECT_FALSE(SmartFilters::fromRawValue("Trackers"));
  EXPECT_FALSE(SmartFilters::fromRawValue(""));
  QStringList titles;
  for (SmartFilter f : SmartFilters::allCases) titles << SmartFilters::title(f);
  // The titles follow the order of allCases.
  EXPECT_EQ(titles, (QStringList{"Last 30 Days", "With Attachments", "Trackers Blocked", "Needs a Second Look",
                                 "Over 5 MB"}));
}

TEST(SmartFilterTest, ShelfBoundaries) {
  const double now = 2'000'000'000;
  auto rec = [&](double age, int64_t size, int64_t attachments, int64_t trackers) {
    MessageRecord r;
    r.date = MessageRecord::dateFromSeconds(now - age);
    r.size = size;
    r.attachments = attachments;
    r.trackers = trackers;
    return r;
  };
  struct Case {
    SmartFilter shelf;
    MessageRecord record;
    bool in;
  };
  // Both limits are strict: an age of exactly 2,592,000 s (30 days) falls outside recent, and
  // exactly 5,000,000 bytes falls outside large.
  const std::vector<Case> cases{
      {SmartFilter::recent, rec(2'592'000, 0, 0, 0), false},  // exactly 30 days
      {SmartFilter::recent, rec(2'591'999, 0, 0, 0), true},
      {SmartFilter::large, rec(0, 5'000'000, 0, 0), false},
      {SmartFilter::large, rec(0, 5'000'001, 0, 0), true},
      {SmartFilter::attachments, rec(0, 0, 1, 0), true},
      {SmartFilter::attachments, rec(0, 0, 0, 0), false},
      {SmartFilter::trackers, rec(0, 0, 0, 1), true},
      {SmartFilter::suspicious, rec(0, 0, 0, 0), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SmartFilters::contains(c.shelf, c.record, now), c.in)
        << SmartFilters::rawValue(c.shelf).toStdString() << " " << c.record.size;
  // The suspicious shelf depends only on the trust verdict. A record with default trust stays off
  // it, and the same record marked failed is on it.
  MessageRecord failed = rec(0, 0, 0, 0);
  failed.trust = SenderTrust::failed;
  EXPECT_TRUE(SmartFilters::contains(SmartFilter::suspicious, failed, now));
}

TEST(SavedSearchTest, StrictDecoding) {
  struct Case {
    const char* json;
    bool ok;
  };
  // A lower-case UUID and an unknown key are accepted. A missing or non-string name, an id that is
  // not a bare UUID (braces included), a top-level object and truncated JSON are all rejected.
  const std::vector<Case> cases{
      {R"([{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","name":"A","query":"a"}])", true},
      {R"([{"id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","name":"A","query":"a","extra":true}])", true},
      {R"([])", true},
      {R"([{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","query":"a"}])", false},
      {R"([{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","name":1,"query":"a"}])", false},
      {R"([{"id":"not-a-uuid","name":"A","query":"a"}])", false},
      {R"([{"id":"{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}","name":"A","query":"a"}])", false},
      {R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"})", false},
      {R"([{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","name":"A","query":"a"})", false},
  };
  for (const Case& c : cases) EXPECT_EQ(SavedSearch::decodeList(c.json).has_value(), c.ok) << c.json;
}

TEST(FmtTest, Ago) {
  const Date now = at("2024-06-01T12:00:00Z");
  struct Case {
    double seconds;
    const char* text;
  };
  // The thresholds: under 90 s, and any future time, is "just now"; whole minutes are counted
  // below an hour (90 s gives 1); hours below a day; days below 60. At 60 days the absolute date
  // is shown: 1 June minus 60 days is 2 April.
  const std::vector<Case> cases{
      {89.9, "just now"},   {90, "1 min ago"},    {3'599, "59 min ago"}, {3'600, "1 h ago"},
      {86'399, "23 h ago"}, {86'400, "1 d ago"},  {59.9 * 86'400, "59 d ago"},
      {-500, "just now"},   {60.0 * 86'400, "Apr 2, 2024"},
  };
  for (const Case& c : cases) {
    // A double duration keeps fractions such as 89.9 s that whole seconds would lose.
    const Date d = now - duration_cast<system_clock::duration>(duration<double>(c.seconds));
    EXPECT_EQ(Fmt::ago(d, now), QString::fromUtf8(c.text)) << c.seconds;
  }
}

TEST(FmtTest, RowDate) {
  const Date now = at("2024-06-01T12:00:00Z");
  // A time on the same day shows as HH:MM, the day before as "Yesterday", and older days as month
  // and day.
  EXPECT_EQ(Fmt::rowDate(at("2024-06-01T07:05:00Z"), now), "07:05");
  EXPECT_EQ(Fmt::rowDate(at("2024-06-01T23:59:00Z"), now), "23:59");
  EXPECT_EQ(Fmt::rowDate(at("2024-05-31T00:01:00Z"), now), "Yesterday");
  EXPECT_EQ(Fmt::rowDate(at("2024-05-30T23:59:00Z"), now), "May 30");
  EXPECT_EQ(Fmt::rowDate(at("2023-06-01T10:00:00Z"), now), "Jun 01");
}

// "Yesterday" is the calendar day before today in the local zone, however
// long the days around it were: every ten minutes of the four days before
// moments late and early in the local day, just after days of 23 and 25
// hours, in zones with and without daylight saving, against the zone's own
// calendar.
TEST(FmtTest, YesterdayIsTheLocalCalendarDayBeforeToday) {
  const std::optional<std::string> tzBefore =
      std::getenv("TZ") ? std::optional<std::string>(std::getenv("TZ")) : std::nullopt;
  const char* zones[] = {"UTC", "America/New_York", "Europe/Berlin", "Australia/Lord_Howe"};
  // The moments fall just after days that were 23 or 25 hours long, where subtracting 24 hours
  // lands on the wrong calendar day.
  const char* nows[] = {
      "2024-06-01T12:00:00Z",
      "2024-11-05T04:50:00Z",  // 23:50 in New York after its 25-hour day
      "2024-03-11T03:55:00Z",  // 23:55 in New York after its 23-hour day
      "2024-10-28T22:45:00Z",  // 23:45 in Berlin after its 25-hour day
      "2024-04-07T13:20:00Z",  // 00:20 on Lord Howe after its half hour back
  };
  for (const char* zone : zones) {
    setenv("TZ", zone, 1);
    tzset();
    // QTimeZone gives a calendar that does not depend on Fmt, so it can check the dates Fmt
    // derives from TZ.
    const QTimeZone tz{QByteArray(zone)};
    ASSERT_TRUE(tz.isValid()) << zone;
    for (const char* nowText : nows) {
      const Date now = at(nowText);
      const auto secs = [](Date d) { return duration_cast<seconds>(d.time_since_epoch()).count(); };
      const QDate today = QDateTime::fromSecsSinceEpoch(secs(now), tz).date();
      // The loop takes 576 samples, ten minutes apart, from 1 minute up to four days before now.
      for (int minutes = 1; minutes <= 4 * 24 * 60; minutes += 10) {
        const Date d = now - std::chrono::minutes(minutes);
        // The expected answer compares calendar dates in the zone, not elapsed hours, so a day of
        // 23 or 25 hours moves the boundary with it.
        const bool yesterday = QDateTime::fromSecsSinceEpoch(secs(d), tz).date() == today.addDays(-1);
        EXPECT_EQ(Fmt::rowDate(d, now) == QStringLiteral("Yesterday"), yesterday)
            << zone << ", " << nowText << ", " << minutes << " min before";
      }
    }
  }
  if (tzBefore) setenv("TZ", tzBefore->c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

// The formatters one thread prepared are copied by the threads that show
// dates afterwards and write the same texts; a locale set later gets
// formatters of its own, and going back gives the first texts again.
TEST(FmtTest, ThreadsCopyPreparedFormattersAndWriteTheSameTexts) {
  const Date now = at("2024-06-01T12:00:00Z");
  const struct {
    const char* date;
    bool ago;
    const char* english;
    const char* german;
  } cases[] = {
      {"2024-06-01T07:05:00Z", false, "07:05", "07:05"},
      {"2024-05-31T00:01:00Z", false, "Yesterday", "Yesterday"},
      {"2024-05-30T23:59:00Z", false, "May 30", "30. Mai"},
      {"2023-06-01T10:00:00Z", false, "Jun 01", "01. Juni"},
      {"2024-04-02T12:00:00Z", true, "Apr 2, 2024", "02.04.2024"},
  };
  // Each call runs on a new thread, so the formatters it uses are the copies a fresh thread takes
  // at that moment.
  const auto texts = [&] {
    std::vector<QString> out;
    std::thread([&] {
      for (const auto& c : cases) out.push_back(c.ago ? Fmt::ago(at(c.date), now) : Fmt::rowDate(at(c.date), now));
    }).join();
    return out;
  };
  // The formatters are prepared on a thread that ends at once, so every later thread has to copy
  // them rather than use that thread's own.
  std::thread([] { Fmt::prepare(); }).join();
  const std::vector<QString> english = texts();

  const icu::Locale before = icu::Locale::getDefault();
  UErrorCode status = U_ZERO_ERROR;
  // With German as the default locale, the following texts must come from newly built formatters.
  icu::Locale::setDefault(icu::Locale("de_DE"), status);
  ASSERT_TRUE(U_SUCCESS(status));
  const std::vector<QString> german = texts();
  icu::Locale::setDefault(before, status);
  // Restoring the first locale must give back the first texts, not the German ones kept from
  // before.
  EXPECT_EQ(texts(), english) << "the English formatters were not given back";
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(english[i], QString::fromUtf8(cases[i].english)) << cases[i].date;
    EXPECT_EQ(german[i], QString::fromUtf8(cases[i].german)) << cases[i].date;
  }
}

TEST(FmtTest, Bytes) {
  // Units step by 1000, not 1024. 12,000 is "12 KB", 2,000,000 drops its trailing zero to "2 MB",
  // 1 is singular, and 0 is "Zero KB".
  const std::vector<std::pair<int64_t, const char*>> cases{
      {0, "Zero KB"},           {1, "1 byte"},        {512, "512 bytes"}, {12'000, "12 KB"},
      {3'400'000, "3.4 MB"},    {2'000'000, "2 MB"},  {1'230'000'000, "1.23 GB"},
  };
  for (const auto& [n, text] : cases) EXPECT_EQ(Fmt::bytes(n), QString::fromUtf8(text)) << n;
}

TEST(SidebarItemTest, EqualityByCaseAndPayload) {
  EXPECT_EQ(SidebarItem::makeAccount("Work"), SidebarItem::makeAccount("Work"));
  // Items differ by case as well as payload: an account and a folder named "Work" are not equal. A
  // default-built item equals makeAll().
  EXPECT_NE(SidebarItem::makeAccount("Work"), SidebarItem::makeFolder("Work", ""));
  EXPECT_NE(SidebarItem::makeSmart(SmartFilter::large), SidebarItem::makeSmart(SmartFilter::recent));
  EXPECT_EQ(SidebarItem::makeAll(), SidebarItem());
  // A folder's id joins the account and the folder path with "/".
  EXPECT_EQ(FolderSummary({"Work", "a/b", 1}).id(), "Work/a/b");
}

TEST(ProviderPresetTest, TableLookupAndNeeds) {
  const auto& all = ProviderPreset::all();
  QStringList ids;
  for (const auto& p : all) ids << p.id;
  EXPECT_EQ(ids, (QStringList{"gmail", "icloud", "yahoo", "fastmail", "outlook", "custom"}));
  EXPECT_EQ(ProviderPreset::named("gmail").name, "Gmail");
  // Lookup matches the exact id only. Anything else, including "Gmail" and the empty string, falls
  // back to custom.
  EXPECT_EQ(ProviderPreset::named("Gmail").id, "custom");
  EXPECT_EQ(ProviderPreset::named("").id, "custom");
  const std::vector<std::pair<QString, QString>> needs{
      {"gmail", "App password · needs 2-Step Verification"},
      {"icloud", "App-specific password · needs two-factor"},
      {"yahoo", "App password from Account Security"},
      {"fastmail", "App password with IMAP access"},
      {"outlook", "App password · two-step verification"},
      {"custom", "Server name + password · TLS on 993"},
  };
  for (const auto& [id, text] : needs) EXPECT_EQ(ProviderPreset::named(id).needs(), text) << id.toStdString();
  // Each preset uses port 993. Only custom has an empty host and no help link. Links are https,
  // and the step texts never hold a URL.
  for (const auto& p : all) {
    EXPECT_EQ(p.port, 993);
    EXPECT_EQ(p.host.isEmpty(), p.id == "custom");
    EXPECT_EQ(p.helpURL.has_value(), p.id != "custom");
    if (p.helpURL) EXPECT_EQ(p.helpURL->scheme(), "https");
    for (const QString& step : p.steps) EXPECT_FALSE(step.contains("http")) << step.toStdString();
  }
  EXPECT_EQ(ProviderPreset::named("gmail").steps.size(), 4);
  EXPECT_EQ(ProviderPreset::named("outlook").steps.size(), 3);
  EXPECT_EQ(ProviderPreset::named("custom").steps.size(), 3);
  ProviderPreset a = ProviderPreset::named("gmail"), b = a;
  // Clearing only the note has to change both equality and the hash.
  b.note = std::nullopt;
  EXPECT_NE(a, b);
  EXPECT_NE(qHash(a), qHash(b));
}

}  // namespace
}  // namespace bx::test
