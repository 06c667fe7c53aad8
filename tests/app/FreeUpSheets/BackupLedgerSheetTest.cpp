// The backup ledger over a scripted host: status texts, per-account lookups
// by id, the add-account hand-over and the keys.
#include "AppTestSupport.h"
#include "SheetDriver.h"
#include "FakeHosts.h"
#include "PlanFixtures.h"

#include "Sheets/BackupLedgerSheet.h"
#include "Sheets/FreeUpSheetParts.h"
#include "Sheets/SheetHeader.h"
#include "Theme/Theme.h"
#include "Views/ProgressLine.h"
#include "Views/VaultButton.h"
#include "Views/VaultEmpty.h"

#include <QDir>
#include <QPointer>
#include <QTest>

namespace bx::test {
namespace {

// Table-driven check of LedgerStatus::of. Each row pairs an optional ledger line and an optional
// last-run date with the expected text, colour, checkmark and progress fraction. A running 0-of-0
// line still expects a bar of 0.03, not 0/0. The 1234-of-5000 row expects 1234.0 / 5000 = 0.2468.
TEST(LedgerStatusTest, LineAndLastRunGiveTextAndColour) {
  // The stub ignores its date and always answers "3 h ago", so a row expecting that text shows the
  // last-run branch was taken, not real date arithmetic.
  const auto ago = [](Date) { return QString("3 h ago"); };
  const Date run = dateFromSeconds(1700000000);
  using L = BackupLedgerLine;
  const struct {
    std::optional<L> line;
    std::optional<Date> lastRun;
    QString text;
    ThemeColor color;
    bool check;
    std::optional<double> bar;
  } cases[] = {
      {L{true, 0, 0, false, 0}, run, "+0 of 0", Theme::focus, false, 0.03},
      {L{true, 1234, 5000, false, 0}, std::nullopt, "+1,234 of 5,000", Theme::focus, false, 1234.0 / 5000},
      {L{false, 3, 3, true, 3}, run, "+3 new", Theme::seal, true, std::nullopt},
      {L{false, 0, 0, true, 0}, std::nullopt, "up to date", Theme::seal, true, std::nullopt},
      {L{}, run, "3 h ago", Theme::ink3, false, std::nullopt},  // reset at the start of a run
      {std::nullopt, run, "3 h ago", Theme::ink3, false, std::nullopt},
      {std::nullopt, std::nullopt, "waiting", Theme::ink3, false, std::nullopt},
      // The run failed: part way through the folder, before it with mail
      // saved by earlier runs, and before it with nothing saved yet.
      {L{false, 58, 300, false, 0, true}, run, "58 of 300 saved", Theme::caution, false, std::nullopt},
      {L{false, 0, 0, false, 0, true}, run, "not checked", Theme::caution, false, std::nullopt},
      {L{false, 0, 0, false, 0, true}, std::nullopt, "not backed up", Theme::caution, false, std::nullopt},
  };
  // SCOPED_TRACE tags any failure with the row's expected text, because the rows have no other
  // name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    const LedgerStatus s = LedgerStatus::of(c.line, c.lastRun, ago);
    EXPECT_EQ(s.text, c.text);
    EXPECT_EQ(s.color, c.color);
    EXPECT_EQ(s.checkmark, c.check);
    // ASSERT stops the row when only one side has a bar, so the dereference below runs only when
    // both the status and the row carry a value.
    ASSERT_EQ(s.progress.has_value(), c.bar.has_value());
    // EXPECT_DOUBLE_EQ allows a few ULPs, so the fraction computed here can match the sheet's own
    // division.
    if (c.bar) EXPECT_DOUBLE_EQ(*s.progress, *c.bar);
  }
}

// When running, the title is built from the label plus an ellipsis and the message "x" is ignored.
// When not running, the message is used, and with no message the title falls back to "Your vault".
TEST(LedgerStatusTest, StatusTitle) {
  EXPECT_EQ(BackupLedgerSheet::statusTitle(true, "Work", QString("x")), QString::fromUtf8("Backing up Work\u2026"));
  EXPECT_EQ(BackupLedgerSheet::statusTitle(false, "", QString("Stopped")), "Stopped");
  EXPECT_EQ(BackupLedgerSheet::statusTitle(false, "", std::nullopt), "Your vault");
}

// The sheet is held in a QPointer, which turns null when the sheet is destroyed. That lets tests
// assert it closed itself, and it makes TearDown's delete a no-op in that case.
class BackupLedgerSheetTest : public PinnedLook {
protected:
  void TearDown() override {
    delete sheet;
    PinnedLook::TearDown();
  }
  // The sheet is given the fake host, so everything it shows comes from the fields the test sets.
  BackupLedgerSheet* open() { return sheet = openSheet<BackupLedgerSheet>(host); }
  FakeLedgerHost host;
  QPointer<BackupLedgerSheet> sheet;
};

// Both accounts carry the label "Work", so the expectations can only pass if cards and lines are
// told apart by account id.
TEST_F(BackupLedgerSheetTest, TwoAccountsLabelledWorkShowTheirOwnState) {
  MailAccount alice = account("Work", "alice");
  MailAccount bob = account("Work", "bob");
  host.accountList = {alice, bob};
  // Both backed up: bob's mail went under a folder of its own.
  const std::string bobDir = "Work (" + bob.id.string().substr(0, 8) + ")";
  SyncFolders as, bs;
  as["INBOX"] = SyncFolder("INBOX", "Work/INBOX", 1);
  bs["INBOX"] = SyncFolder("INBOX", bobDir + "/INBOX", 1);
  // Only bob's INBOX has a last run. With no ledger line and no last run, alice's INBOX reads
  // "waiting", like the nullopt/nullopt row of the status table.
  bs["INBOX"].lastRun = std::chrono::system_clock::now();
  host.syncs = {{alice.id, as}, {bob.id, bs}};
  host.counts = {{{"Work", "INBOX"}, 12}, {{bobDir, "INBOX"}, 7}};
  open();
  EXPECT_EQ(sheet->card(alice.id)->line("INBOX")->countText(), "12");
  EXPECT_EQ(sheet->card(bob.id)->line("INBOX")->countText(), "7");
  EXPECT_EQ(sheet->card(alice.id)->line("INBOX")->statusText(), "waiting");

  // Alice is being backed up; bob's last run failed.
  host.running = true;
  host.runningLabel = "Work";
  host.runningID = alice.id;
  host.phaseText = "Downloading";
  host.problems[bob.id] = {"Sign-in refused", "Check the app password."};
  host.lines[{alice.id, "INBOX"}] = {true, 2, 10, false, 0};
  // Emits ledgerChanged so the open sheet picks up the running account, phase, problem and ledger
  // line just set.
  host.publish();
  EXPECT_EQ(sheet->header()->title(), QString::fromUtf8("Backing up Work\u2026"));
  EXPECT_TRUE(sheet->showsSpinner());
  EXPECT_EQ(sheet->actionButton()->text(), "Stop");
  EXPECT_TRUE(sheet->card(alice.id)->busy());
  EXPECT_EQ(sheet->card(alice.id)->trailingText(), "Downloading");
  EXPECT_FALSE(sheet->card(bob.id)->busy());
  EXPECT_EQ(sheet->card(bob.id)->trailingText(), "never backed up");
  // Bob's Back Up button stays on screen but disabled while alice's run is going.
  EXPECT_TRUE(sheet->card(bob.id)->backUpButton()->isVisibleTo(sheet));
  EXPECT_FALSE(sheet->card(bob.id)->backUpButton()->isEnabled());
  EXPECT_FALSE(sheet->card(alice.id)->problemNote()->isVisibleTo(sheet));
  EXPECT_TRUE(sheet->card(bob.id)->problemNote()->isVisibleTo(sheet));
  EXPECT_EQ(sheet->card(alice.id)->line("INBOX")->statusText(), "+2 of 10");
  EXPECT_NE(sheet->card(alice.id)->line("INBOX")->progress(), nullptr);
  // Bob has no ledger line, so his INBOX falls back to the last run set moments ago. That gives
  // "just now" and no bar.
  EXPECT_EQ(sheet->card(bob.id)->line("INBOX")->statusText(), "just now");
  EXPECT_EQ(sheet->card(bob.id)->line("INBOX")->progress(), nullptr);

  // While a run is going the action button reads "Stop", and clicking it is expected to reach
  // stopBackup.
  QTest::mouseClick(sheet->actionButton(), Qt::LeftButton);
  EXPECT_EQ(host.calls, QStringList{"stop"});
}

// One account with four folders, each left in a different state by a failed run.
TEST_F(BackupLedgerSheetTest, AFailedRunReadsAsAFailure) {
  MailAccount a = account("Work", "alice", "custom", {"INBOX", "Sent", "Drafts", "Archive"});
  host.accountList = {a};
  SyncFolders sync;
  sync["Drafts"] = SyncFolder("Drafts", "Work/Drafts", 1);
  sync["Drafts"].lastRun = std::chrono::system_clock::now();
  sync["Archive"] = SyncFolder("Archive", "Work/Archive", 1);
  // Archive's last run is three hours back, which the stub-free sheet is expected to render as "3
  // h ago" in the detail checked further down.
  sync["Archive"].lastRun = std::chrono::system_clock::now() - std::chrono::hours(3);
  host.syncs = {{a.id, sync}};
  host.counts = {{{"Work", "Archive"}, 197}};
  // With no run going, this message becomes the header title, as statusTitle(false, …, message)
  // does.
  host.last = QString::fromUtf8("Backup finished \u2014 1 account needs attention");
  host.problems[a.id] = {"Lost the connection", "The server closed the connection."};
  // Cut off in INBOX after 58 of 300; Sent and Archive never reached, Archive
  // holding 197 messages from earlier runs; Drafts done before the cut.
  host.lines[{a.id, "INBOX"}] = {false, 58, 300, false, 0, true};
  host.lines[{a.id, "Sent"}] = {false, 0, 0, false, 0, true};
  host.lines[{a.id, "Drafts"}] = {false, 4, 4, true, 4, false};
  host.lines[{a.id, "Archive"}] = {false, 0, 0, false, 0, true};
  open();
  EXPECT_EQ(sheet->header()->title(), QString::fromUtf8("Backup finished \u2014 1 account needs attention"));
  // A recorded problem makes anyProblem() true, which is expected to switch the shield to the
  // exclamation symbol.
  EXPECT_EQ(sheet->shieldSymbol(), "exclamationmark.shield.fill");
  const struct {
    const char* mailbox;
    const char* text;
    ThemeColor color;
  } lines[] = {
      {"INBOX", "58 of 300 saved", Theme::caution},
      {"Sent", "not backed up", Theme::caution},
      {"Drafts", "+4 new", Theme::seal},
      {"Archive", "not checked", Theme::caution},
  };
  // Streaming the mailbox name makes a failure say which row broke.
  for (const auto& l : lines) {
    EXPECT_EQ(sheet->card(a.id)->line(l.mailbox)->statusText(), l.text) << l.mailbox;
    EXPECT_EQ(sheet->card(a.id)->line(l.mailbox)->statusColor(), l.color) << l.mailbox;
  }
  // What the vault holds stays said, and when it was last saved.
  EXPECT_EQ(sheet->card(a.id)->line("Archive")->countText(), "197");
  // Archive's line is failed with nothing counted, but its sync entry has a last run. The detail
  // is therefore expected to combine "not checked" with that time.
  EXPECT_EQ(sheet->card(a.id)->line("Archive")->statusDetail(), "Not checked this time; last backed up 3 h ago");
  EXPECT_TRUE(sheet->card(a.id)->problemNote()->isVisibleTo(sheet));

  // Once nothing is wrong any more the shield is the seal again.
  host.problems.clear();
  host.publish();
  EXPECT_EQ(sheet->shieldSymbol(), "checkmark.shield.fill");
}

// syncReads counts loadSync calls. The test expects at least one while building, none across
// twenty ledgerChanged emissions, and exactly one more when backupRunEnded fires.
TEST_F(BackupLedgerSheetTest, SyncFilesAreReadWhenBuiltAndWhenARunEndsOnly) {
  host.accountList = {account("Work", "alice")};
  open();
  const int afterOpen = host.syncReads;
  EXPECT_GE(afterOpen, 1);
  for (int i = 0; i < 20; ++i) host.publish();  // progress reports
  EXPECT_EQ(host.syncReads, afterOpen);
  // The signal is emitted straight from the fake, standing for the end of a backup run.
  emit host.backupRunEnded();
  EXPECT_EQ(host.syncReads, afterOpen + 1);
}

// With no sync state for the account, the test expects counts to be looked up under the account's
// directoryName: 4 for INBOX, and the same directory as the first part of Archive/Old's key.
TEST_F(BackupLedgerSheetTest, BeforeTheFirstBackupCountsGoByTheLabelsFolder) {
  MailAccount a = account("Work", "alice", "custom", {"INBOX", "Archive/Old"});
  a.knownFolders = {IMAPMailbox("Archive/Old", "Archive/Old", std::string("/"))};
  host.accountList = {a};
  host.counts = {{{a.directoryName(), "INBOX"}, 4}};
  open();
  EXPECT_EQ(sheet->card(a.id)->line("INBOX")->countText(), "4");
  EXPECT_EQ(sheet->card(a.id)->countKey("Archive/Old").first, a.directoryName());
}

// With no accounts, the empty state shows, and the imported row shows 1234 with digit grouping as
// "1,234". The action button stays disabled and the title falls back to "Your vault".
TEST_F(BackupLedgerSheetTest, EmptyVaultOffersToAddAnAccountAfterClosing) {
  host.importedShown = true;
  host.imported = 1234;
  open();
  EXPECT_TRUE(sheet->emptyState()->isVisibleTo(sheet));
  EXPECT_TRUE(sheet->importedRow()->isVisibleTo(sheet));
  EXPECT_EQ(sheet->importedText(), "1,234");
  EXPECT_FALSE(sheet->actionButton()->isEnabled());
  EXPECT_EQ(sheet->header()->title(), "Your vault");
  QTest::mouseClick(sheet->addAccountButton(), Qt::LeftButton);
  // Lets pending events run, so the sheet can be destroyed and the QPointer checked as null.
  QCoreApplication::processEvents();
  EXPECT_FALSE(sheet);
  EXPECT_EQ(host.calls, QStringList{"add account"});
}

TEST_F(BackupLedgerSheetTest, ReturnAndEscapeClose) {
  // A fresh sheet is opened for each key, since the previous one is expected to be gone.
  for (int k : {Qt::Key_Return, Qt::Key_Escape}) {
    open();
    QTest::keyClick(sheet, Qt::Key(k));
    QCoreApplication::processEvents();
    EXPECT_FALSE(sheet) << k;
  }
  EXPECT_TRUE(host.calls.isEmpty());  // closing never stops a backup
}

// The home directory is expected to be shortened to "~", e.g. homePath + "/Documents/Brindlebox"
// shows as "~/Documents/Brindlebox".
TEST_F(BackupLedgerSheetTest, FooterShowsTheVaultPathAndBacksUpAll) {
  host.accountList = {account("Work", "alice")};
  host.path = QDir::homePath() + "/Documents/Brindlebox";
  open();
  EXPECT_EQ(sheet->pathText(), "~/Documents/Brindlebox");
  // With no run going, the action button backs up every account, which the fake records as "backup
  // all".
  QTest::mouseClick(sheet->actionButton(), Qt::LeftButton);
  QTest::mouseClick(sheet->showButton(), Qt::LeftButton);
  EXPECT_EQ(host.calls, (QStringList{"backup all", "show"}));
}

}  // namespace
}  // namespace bx::test
