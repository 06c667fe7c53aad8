// The texts of the three columns, as tables of inputs and the text shown.

#include "Browser/BrowserText.h"
#include "Store/ByteCountText.h"

#include <QLocale>
#include <gtest/gtest.h>

using namespace bx;

namespace {

// Pins the default locale to US English so counts carry the grouping commas the tables expect
// ("3,112", "8,431"); TearDown gives the process its system locale back for the tests after these.
class BrowserTextTest : public ::testing::Test {
protected:
  void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
  void TearDown() override { QLocale::setDefault(QLocale::system()); }
};

// Arguments come newest first, yet a span reads oldest–newest: (3112, 2024, 2019) gives
// "2019–2024". Equal years show one year, and nothing visible with no years shows the bare count.
TEST_F(BrowserTextTest, Subtitle) {
  struct Case {
    int visible;
    std::optional<int> newest, oldest;
    const char* expected;
  } cases[] = {
      {0, std::nullopt, std::nullopt, "0 messages"},
      {1, 2024, 2024, "1 message · 2024"},
      {3112, 2024, 2019, "3,112 messages · 2019–2024"},
  };
  for (const auto& c : cases) EXPECT_EQ(BrowserText::subtitle(c.visible, c.newest, c.oldest), QString::fromUtf8(c.expected));
}

// Each smart shelf has a sentence of its own; every other kind of item (all mail, an account, a
// folder, a saved search with a fresh random id) shares the one generic text.
TEST_F(BrowserTextTest, EmptyTextOfEveryShelf) {
  struct Case {
    SidebarItem item;
    const char* expected;
  } cases[] = {
      {SidebarItem::makeSmart(SmartFilter::recent), "Nothing arrived in the last 30 days. Back up to fetch new mail."},
      {SidebarItem::makeSmart(SmartFilter::attachments), "No message in your vault has attachments."},
      {SidebarItem::makeSmart(SmartFilter::trackers), "No message in your vault tried to track when you opened it."},
      {SidebarItem::makeSmart(SmartFilter::suspicious),
       "No message failed sender checks, used a look-alike address or hid a misleading link."},
      {SidebarItem::makeSmart(SmartFilter::large), "No message is larger than 5 MB."},
      {SidebarItem::makeAll(), "No messages match this view."},
      {SidebarItem::makeAccount("Work"), "No messages match this view."},
      {SidebarItem::makeFolder("Work", "INBOX"), "No messages match this view."},
      {SidebarItem::makeSaved(QUuid::createUuid()), "No messages match this view."},
  };
  for (const auto& c : cases) EXPECT_EQ(BrowserText::emptyText(c.item), QString::fromUtf8(c.expected));
}

// The no-break space U+00A0 counts as blank at the ends, but a trailing newline is kept.
// resultsText picks "result" or "results" by the count (1 against 2) and quotes the query in curly
// quotes.
TEST_F(BrowserTextTest, QueryTrimmingKeepsLineBreaks) {
  EXPECT_EQ(BrowserText::trimmed(QStringLiteral(" \t invoice\u00A0 ")), QStringLiteral("invoice"));
  EXPECT_EQ(BrowserText::trimmed(QStringLiteral("   ")), QString());
  EXPECT_EQ(BrowserText::trimmed(QStringLiteral("tax\n")), QStringLiteral("tax\n"));
  EXPECT_EQ(BrowserText::resultsText(1, "tax"), QStringLiteral("result for “tax”"));
  EXPECT_EQ(BrowserText::resultsText(2, "tax"), QStringLiteral("results for “tax”"));
}

// With nothing known, (0, 0) gives a hint instead of "0 of 0 messages indexed".
TEST_F(BrowserTextTest, ReadingText) {
  EXPECT_EQ(BrowserText::readingText(0, 0), QStringLiteral("Messages appear as they’re indexed."));
  EXPECT_EQ(BrowserText::readingText(1200, 8431), QStringLiteral("1,200 of 8,431 messages indexed"));
}

// Differing years shorten the newest to its last two digits even across a century: 1999 to 2001
// reads "1999–01". headerDetail adds " · " and the span only when the years are known.
TEST_F(BrowserTextTest, VaultHeaderYearSpan) {
  struct Case {
    std::optional<int> oldest, newest;
    std::optional<QString> expected;
  } cases[] = {
      {std::nullopt, std::nullopt, std::nullopt},
      {2024, 2024, QStringLiteral("2024")},
      {2016, 2024, QStringLiteral("2016–24")},
      {1999, 2001, QStringLiteral("1999–01")},
  };
  for (const auto& c : cases) EXPECT_EQ(BrowserText::yearSpan(c.oldest, c.newest), c.expected);
  EXPECT_FALSE(BrowserText::headerDetail(0, std::nullopt, std::nullopt).contains(QStringLiteral("·")));
  EXPECT_TRUE(BrowserText::headerDetail(2'400'000'000, 2016, 2024).endsWith(QStringLiteral(" · 2016–24")));
}

// The vault header writes sizes as every other view does (the ledger, the
// settings, the reader): one formatter.
TEST_F(BrowserTextTest, VaultHeaderSizeIsTheFileStyleCount) {
  // Sizes from zero to gigabytes: without years the detail is exactly ByteCountText::file's text,
  // so 12,345 bytes reads "12 KB".
  for (long long n : {0LL, 999LL, 12'345LL, 3'400'000LL, 2'400'000'000LL})
    EXPECT_EQ(BrowserText::headerDetail(n, std::nullopt, std::nullopt), ByteCountText::file(n)) << n;
  EXPECT_EQ(BrowserText::headerDetail(12'345, std::nullopt, std::nullopt), QStringLiteral("12 KB"));
}

// Precedence, traced through the table: problems win over everything, then having no accounts,
// then a stop (even with an earlier backup); only a backup without a stop reads "Backed up".
TEST_F(BrowserTextTest, StripStatusTitleAndDetail) {
  struct Title {
    bool problems, noAccounts, ever, stopped;
    const char* expected;
  } titles[] = {
      {true, false, true, false, "Needs attention"},
      {true, true, false, false, "Needs attention"},
      {true, false, true, true, "Needs attention"},
      {false, true, false, false, "No accounts yet"},
      {false, true, true, true, "No accounts yet"},
      {false, false, true, false, "Backed up"},
      // A stop is never told as a backup.
      {false, false, true, true, "Stopped"},
      {false, false, false, true, "Stopped"},
      {false, false, false, false, "Not backed up yet"},
  };
  for (const auto& t : titles)
    EXPECT_EQ(BrowserText::statusTitle(t.problems, t.noAccounts, t.ever, t.stopped), QString::fromUtf8(t.expected));

  // When the stop's third value is false the total is left out ("80 saved"); zero of zero reads "0
  // saved", not "0 of 0".
  struct Stop {
    BackupStop stop;
    const char* expected;
  } stops[] = {
      {{760, 6000, true}, "760 of 6,000 saved"},
      // Folders it never reached hold an unknown number more.
      {{80, 100, false}, "80 saved"},
      {{0, 0, true}, "0 saved"},
  };
  for (const auto& s : stops) EXPECT_EQ(BrowserText::stoppedDetail(s.stop), QString::fromUtf8(s.expected));

  // Parts join with " · ": the age first if known, then either the schedule or the account count.
  // A schedule drops the count; a missing hour value shows 6, while 0 or -3 shows 1. One account
  // is "acct", others "accts", and an unknown count says the list is unreadable.
  struct Detail {
    std::optional<QString> ago;
    bool schedule;
    std::optional<int> hours;
    std::optional<int> accounts;
    const char* expected;
  } details[] = {
      {std::nullopt, false, std::nullopt, 1, "1 acct"},
      {std::nullopt, false, std::nullopt, 0, "0 accts"},
      // Accounts out of sight are not counted as none.
      {std::nullopt, false, std::nullopt, std::nullopt, "account list unreadable"},
      {QStringLiteral("3 days ago"), false, std::nullopt, std::nullopt, "3 days ago · account list unreadable"},
      {QStringLiteral("12 min ago"), false, std::nullopt, 2, "12 min ago · 2 accts"},
      {std::nullopt, true, std::nullopt, 1, "auto 6 h"},  // nothing stored: the six hours the settings show
      {std::nullopt, true, 0, 1, "auto 1 h"},
      {std::nullopt, true, -3, 1, "auto 1 h"},
      {QStringLiteral("just now"), true, 12, 1, "just now · auto 12 h"},
  };
  for (const auto& d : details)
    EXPECT_EQ(BrowserText::statusDetail(d.ago, d.schedule, d.hours, d.accounts), QString::fromUtf8(d.expected));
}

// A fresh progress titles "Connecting…" with no line and fraction 0; with phase and folder the
// title is "phase · folder" and the line falls back to the account; with counts it shows done /
// total and decimal megabytes (84,200,000 bytes is "84.2 MB").
TEST_F(BrowserTextTest, RunningProgress) {
  BackupProgress p;
  EXPECT_EQ(BrowserText::runningTitle(p), QStringLiteral("Connecting…"));
  EXPECT_EQ(BrowserText::progressLine(p), QString());
  EXPECT_EQ(BrowserText::progressFraction(p), 0);
  p.account = "Work";
  p.phase = "Downloading";
  p.folder = "INBOX";
  EXPECT_EQ(BrowserText::runningTitle(p), QStringLiteral("Downloading · INBOX"));
  EXPECT_EQ(BrowserText::progressLine(p), QStringLiteral("Work"));
  p.messagesDone = 1204;
  p.messagesTotal = 3310;
  p.bytesDone = 84'200'000;
  EXPECT_EQ(BrowserText::progressLine(p), QStringLiteral("1,204 / 3,310 · 84.2 MB"));
  // Without a byte total the fraction is messages done over total and may pass 1 (5000 of 3310);
  // once a byte total is set, bytes decide and are capped, so 250 of 100 gives exactly 1.0.
  EXPECT_DOUBLE_EQ(BrowserText::progressFraction(p), 1204.0 / 3310.0);
  p.messagesDone = 5000;
  EXPECT_GT(BrowserText::progressFraction(p), 1.0) << "a message fraction is passed on uncapped";
  p.bytesTotal = 100;
  p.bytesDone = 250;
  EXPECT_EQ(BrowserText::progressFraction(p), 1.0);
  EXPECT_EQ(BrowserText::indexingLine(1200, 8431), QStringLiteral("Indexing 1,200 of 8,431"));
}

// windowTitle doubles "[*]" so Qt shows it literally instead of as the modified-document marker;
// plainToolTip forces rich text with "<qt>" and escapes &, < and >; sidebarKey keeps folder "c" of
// account "a/b" apart from "b/c" of "a".
TEST_F(BrowserTextTest, OutsideTextsStayLiteral) {
  EXPECT_EQ(BrowserText::windowTitle(QStringLiteral("Draft [*] notes")), QStringLiteral("Draft [*][*] notes"));
  const QString tip = BrowserText::plainToolTip(QStringLiteral("R&D <b>x</b> <img src=x>"));
  EXPECT_TRUE(tip.startsWith(QStringLiteral("<qt>")));
  EXPECT_TRUE(tip.contains(QStringLiteral("R&amp;D &lt;b&gt;x&lt;/b&gt; &lt;img src=x&gt;")));
  EXPECT_NE(BrowserText::sidebarKey(SidebarItem::makeFolder("a/b", "c")),
            BrowserText::sidebarKey(SidebarItem::makeFolder("a", "b/c")));
}

}  // namespace
