// The free-up sheet driven by a scripted host: stages, the typed
// confirmation, key routing, the pinned account and closing during a release.
#include "AppTestSupport.h"
#include "SheetDriver.h"
#include "FakeHosts.h"
#include "PlanFixtures.h"

#include "Sheets/FreeUpSheetParts.h"
#include "Sheets/SheetHeader.h"
#include "FreeUpSheetProbe.h"
#include "Sheets/FreeUpSpaceSheet.h"
#include "Sheets/FreeUpText.h"
#include "Sheets/VerifyLedger.h"
#include "Views/StepRail.h"
#include "Views/TextBlock.h"
#include "Views/VaultButton.h"

#include "Theme/Theme.h"

#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QPointer>
#include <QTest>

namespace bx::test {
namespace {

// Drives the free-up sheet through a fake host. Each test opens the sheet, pushes FreeUpState
// snapshots with host.publish, and then checks widgets through a FreeUpSheetProbe and the host's
// recorded calls. The fixture owns the host and a guarded pointer to the sheet, so a test in which
// the sheet closes itself sees the pointer go null, and teardown skips the delete. Two helpers
// build the starting states: the verify stage with its survey busy, and the release stage with a
// plan that is fully verified and fully checked. The last two tests call FreeUpText's helpers
// directly, with no sheet.
class FreeUpSheetTest : public PinnedLook {
protected:
  void SetUp() override {
    PinnedLook::SetUp();
    // Two accounts with distinct labels. The first, Work, is the one the sheet selects on open,
    // which is why tests that press Return expect a check for Work.
    host.accountList = {account("Work", "alice@example.org"), account("Home", "al@example.net")};
  }
  void TearDown() override {
    // The QPointer is null if the sheet already closed and deleted itself, for example after
    // Escape at the done stage.
    if (sheet) {
      host.current = {};  // nothing running: let it go
      delete sheet;
    }
    PinnedLook::TearDown();
  }
  // Stores the sheet in the QPointer so that later expectations can tell whether closing also
  // deleted it.
  FreeUpSpaceSheet* open() { return sheet = openSheet<FreeUpSpaceSheet>(host); }
  FreeUpSheetProbe probe() const { return FreeUpSheetProbe(sheet); }
  // Keys go to the sheet itself unless a target widget is given.
  void key(int k, QWidget* to = nullptr) { pressKey(to ? to : static_cast<QWidget*>(sheet), k); }
  // Open at the verify stage, the survey still running.
  FreeUpState openVerifying() {
    open();
    FreeUpState s;
    s.stage = FreeUpStage::verify;
    s.busy = true;
    host.publish(s);
    return s;
  }
  // Builds a release-stage state whose plan has `verified` items, all verified, with checked equal
  // to that count. For example, releaseStage(1234) gives the phrase "RELEASE 1234" and the button
  // text "Release 1,234 from Server".
  FreeUpState releaseStage(std::size_t verified) {
    FreeUpState s;
    s.stage = FreeUpStage::release;
    s.plan = verifiedPlan(verified);
    s.checked = std::int64_t(verified);
    return s;
  }

  FakeFreeUpHost host;
  QPointer<FreeUpSpaceSheet> sheet;
};

TEST_F(FreeUpSheetTest, OpensAtChooseWithTheFirstAccountAndItsFirstFolder) {
  host.accountList[0].folders = {"Archive/2019", "INBOX"};
  open();
  // The first folder listed is picked, not INBOX, even though INBOX is also among the folders.
  EXPECT_EQ(probe().accountID(), std::optional<UUID>(host.accountList[0].id));
  EXPECT_EQ(probe().mailbox(), "Archive/2019");
  EXPECT_EQ(probe().header()->title(), "Choose what to release");
  EXPECT_EQ(probe().stepRail()->index(), 0);
  EXPECT_EQ(probe().leadingButton()->text(), "Cancel");
  EXPECT_EQ(probe().trailingButton()->text(), "Verify Copies");
  EXPECT_EQ(probe().preset(), 1);
}

TEST_F(FreeUpSheetTest, WithoutAccountsTheFolderIsInboxAndVerifyIsDisabled) {
  host.accountList.clear();
  open();
  EXPECT_FALSE(probe().accountID());
  // With no account there is no folder list, so the folder falls back to INBOX. Return then
  // reaches no host call, because Verify is disabled.
  EXPECT_EQ(probe().mailbox(), "INBOX");
  EXPECT_FALSE(probe().trailingButton()->isEnabled());
  key(Qt::Key_Return);
  EXPECT_TRUE(host.calls.isEmpty());
}

TEST_F(FreeUpSheetTest, PresetsAndPickedDatesMoveTheCutOff) {
  open();
  const auto now = std::chrono::system_clock::now();
  QTest::mouseClick(probe().presetButton(2), Qt::LeftButton);
  EXPECT_EQ(probe().preset(), 2);
  EXPECT_EQ(probe().presetButton(2)->buttonStyle().kind, VaultButtonStyle::Kind::Primary);
  EXPECT_EQ(probe().presetButton(1)->buttonStyle().kind, VaultButtonStyle::Kind::Secondary);
  // The cut-off should be now minus two years. The 5-second tolerance covers the time between
  // taking `now` and the click.
  const QDateTime want = QDateTime::fromSecsSinceEpoch(secondsSince1970(now)).addYears(-2);
  EXPECT_NEAR(double(secondsSince1970(probe().before())), double(want.toSecsSinceEpoch()), 5);

  // Editing the date by hand drops the preset to 0, and all three preset buttons go back to the
  // secondary style.
  probe().datePicker()->setDate(probe().datePicker()->date().addDays(-3));  // a day picked by hand
  EXPECT_EQ(probe().preset(), 0);
  for (int y : {1, 2, 5}) EXPECT_EQ(probe().presetButton(y)->buttonStyle().kind, VaultButtonStyle::Kind::Secondary);
}

TEST_F(FreeUpSheetTest, TwoAccountsWithOneLabelAreToldApartAndPickingResetsTheFolder) {
  host.accountList = {account("Work", "alice", "custom", {"INBOX", "Sent"}),
                      account("Work", "bob", "gmail", {"[Gmail]/All Mail"})};
  open();
  ASSERT_EQ(probe().accountPicker()->count(), 2);
  // Both entries carry the label Work, so the picker adds something that tells them apart, such as
  // the second account's username.
  EXPECT_NE(probe().accountPicker()->itemText(0), probe().accountPicker()->itemText(1));
  EXPECT_TRUE(probe().accountPicker()->itemText(1).contains("bob"));
  EXPECT_FALSE(probe().gmailNote()->isVisibleTo(sheet));

  probe().accountPicker()->setCurrentIndex(1);
  // setCurrentIndex does not emit activated, which Qt sends only for user choices, so the test
  // emits it to stand for a pick. Picking resets the folder to the new account's first one.
  emit probe().accountPicker()->activated(1);
  EXPECT_EQ(probe().mailbox(), "[Gmail]/All Mail");
  // The Gmail note appears only for the gmail-type account.
  EXPECT_TRUE(probe().gmailNote()->isVisibleTo(sheet));

  key(Qt::Key_Return);
  // Return at the choose stage sends exactly one check, carrying the picked account and folder
  // rather than the first ones.
  ASSERT_EQ(host.calls, QStringList{"check"});
  EXPECT_EQ(host.lastAccount->username, "bob");
  EXPECT_EQ(host.lastMailbox, "[Gmail]/All Mail");
}

TEST_F(FreeUpSheetTest, ErrorsShowWithTheirAdviceAndNothingWasDeleted) {
  open();
  FreeUpState s;
  s.error = FriendlyError::Message{"No saved password for Work", "Remove the account and add it again."};
  host.publish(s);
  ASSERT_TRUE(probe().chooseErrorNote()->isVisibleTo(sheet));
  // The advice is shown with "Nothing was deleted." appended. The error title is not part of the
  // note's text.
  EXPECT_EQ(probe().chooseErrorNote()->text(), "Remove the account and add it again. Nothing was deleted.");

  // The same error at the verify stage moves to the verify note and hides the waiting line. The
  // leading button reads Back because nothing is busy.
  s.stage = FreeUpStage::verify;
  host.publish(s);
  EXPECT_TRUE(probe().verifyErrorNote()->isVisibleTo(sheet));
  EXPECT_FALSE(probe().waitingLine()->isVisibleTo(sheet));
  EXPECT_EQ(probe().leadingButton()->text(), "Back");
}

TEST_F(FreeUpSheetTest, VerifyStageTalliesAndGatesContinue) {
  FreeUpState s = openVerifying();
  EXPECT_TRUE(probe().waitingLine()->isVisibleTo(sheet));
  EXPECT_TRUE(probe().waitingText().startsWith("Asking imap.example.org which messages are older than "));
  // While the survey runs, the leading button stops it instead of going back.
  EXPECT_EQ(probe().leadingButton()->text(), "Stop");

  // 1,234 items, one kept; continue only once all are checked.
  s.plan = makePlan(1234, [](std::size_t i) {
    return i == 7 ? CleanupItem::Status::notBackedUp() : CleanupItem::Status::verified();
  });
  s.checked = 1000;
  host.publish(s);
  // The counts use grouped thousands and are joined by middle dots. Item 7 is not backed up, so
  // 1,234 − 1 = 1,233 are verified and 1 is kept.
  EXPECT_EQ(probe().tallyText(), QString::fromUtf8("1,000 of 1,234 checked \u00B7 1,233 verified \u00B7 1 kept"));
  // Continue stays disabled while fewer than all the items are checked and the survey is busy.
  EXPECT_FALSE(probe().trailingButton()->isEnabled());
  s.checked = 1234;
  s.busy = false;
  host.publish(s);
  EXPECT_TRUE(probe().trailingButton()->isEnabled());
  EXPECT_EQ(probe().leadingButton()->text(), "Back");

  // A folder that cannot be released safely stops here.
  s.plan->serverSupportsUIDPlus = false;
  s.plan->otherDeletedOnServer = 1234;
  host.publish(s);
  EXPECT_FALSE(probe().trailingButton()->isEnabled());
  ASSERT_TRUE(probe().unsafeNote()->isVisibleTo(sheet));
  EXPECT_TRUE(probe().unsafeNote()->text().contains("lacks UIDPLUS and 1234 other message(s)"));
}

TEST_F(FreeUpSheetTest, ConfirmationMatchesOnlyThePlainPhrase) {
  open();
  host.publish(releaseStage(1234));
  QLineEdit* field = probe().confirmationField();
  ASSERT_TRUE(field->isVisibleTo(sheet));
  // The phrase uses the bare count, while the button text groups it.
  EXPECT_EQ(field->placeholderText(), "RELEASE 1234");
  EXPECT_EQ(probe().trailingButton()->text(), "Release 1,234 from Server");

  const struct {
    QString typed;
    bool match;
  } cases[] = {
      {" release 1234 ", true},
      {"\tRelease 1234\t", true},
      {"RELEASE 1234", true},
      {QString::fromUtf8("\u00A0RELEASE 1234\u3000"), true},  // other space separators trim too
      {"RELEASE 1,234", false},
      {"RELEASE 1233", false},
      {"RELEASE 01234", false},
      {"RELEASE  1234", false},
      {"RELEASE1234", false},
      {QString::fromUtf8("RELEASE \uFF11\uFF12\uFF13\uFF14"), false},  // full-width digits
      {"RELEASE 1234.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    field->clear();
    field->setFocus();
    // Tabs (they move the focus) and what the test keyboard lacks: pasted.
    const bool paste = std::any_of(c.typed.begin(), c.typed.end(), [](QChar ch) { return ch == u'\t' || ch.unicode() > 126; });
    if (paste)
      field->insert(c.typed);
    else
      QTest::keyClicks(field, c.typed);
    QCoreApplication::processEvents();
    // The field keeps exactly what was typed. Trimming happens only when matching.
    EXPECT_EQ(probe().confirmation(), c.typed);
    EXPECT_EQ(probe().matches(), c.match);
    // The check mark exists only while the text matches, and the release button is enabled only
    // then.
    EXPECT_EQ(probe().checkMark() != nullptr, c.match);
    EXPECT_EQ(probe().trailingButton()->isEnabled(), c.match);
    // Neither key starts a release, from the field or from the button.
    QTest::keyClick(field, Qt::Key_Return);
    QTest::keyClick(field, Qt::Key_Enter, Qt::KeypadModifier);
    probe().trailingButton()->setFocus();
    QTest::keyClick(probe().trailingButton(), Qt::Key_Return);
    QTest::keyClick(probe().trailingButton(), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_FALSE(host.calls.contains("run"));
  }
  // After the loop the field holds "RELEASE 1234.", so even a mouse click must not start a run.
  QTest::mouseClick(probe().trailingButton(), Qt::LeftButton);
  EXPECT_FALSE(host.calls.contains("run"));  // the last text does not match

  field->clear();
  QTest::keyClicks(field, "release 1234");
  QTest::mouseClick(probe().trailingButton(), Qt::LeftButton);
  // A click with a matching phrase starts exactly one run, which shows that only the mouse path
  // releases.
  EXPECT_EQ(host.calls.count("run"), 1);
}

TEST_F(FreeUpSheetTest, ReleaseSummaryAndProgress) {
  open();
  FreeUpState s = releaseStage(3);
  // Item 2 becomes a size mismatch, leaving two of the three items verified.
  s.plan->items[2].status = CleanupItem::Status::sizeMismatch(900, 1000);
  host.publish(s);
  // Row 0 counts only the verified items, row 4 counts the kept one in the caution colour, and row
  // 2 joins the account label and folder with a single right-pointing angle quote.
  EXPECT_EQ(probe().summaryRow(0)->value(), "2");
  EXPECT_EQ(probe().summaryRow(1)->value(), "2 KB");
  EXPECT_EQ(probe().summaryRow(2)->value(), QString::fromUtf8("Work \u203A INBOX"));
  EXPECT_EQ(probe().summaryRow(4)->value(), "1");
  EXPECT_EQ(probe().summaryRow(4)->valueColor(), Theme::caution);
  EXPECT_EQ(probe().summaryRow(5)->value(), "all 2 stay");

  s.busy = true;
  s.released = std::pair<std::int64_t, std::int64_t>(1, 2);
  host.publish(s);
  // A running release hides the confirmation box, shows the count released so far, and turns the
  // leading button into Stop.
  EXPECT_FALSE(probe().confirmBox()->isVisibleTo(sheet));
  EXPECT_EQ(probe().releaseProgressText(), QString::fromUtf8("Releasing\u2026 1 / 2"));
  EXPECT_EQ(probe().trailingButton(), nullptr);  // hidden while a run without error has progress
  EXPECT_EQ(probe().leadingButton()->text(), "Stop");

  s.busy = false;
  s.error = FriendlyError::Message{"Stopped", "1 of 2 messages were released."};
  host.publish(s);
  // Once the run ends with an error, the progress line switches to the past tense. The trailing
  // button returns but stays disabled, and Back has no tooltip.
  EXPECT_EQ(probe().releaseProgressText(), "Released 1 / 2");
  ASSERT_NE(probe().trailingButton(), nullptr);
  EXPECT_FALSE(probe().trailingButton()->isEnabled());
  EXPECT_EQ(probe().leadingButton()->text(), "Back");
  EXPECT_TRUE(probe().leadingButton()->toolTip().isEmpty());
  EXPECT_TRUE(probe().releaseErrorNote()->isVisibleTo(sheet));
}

TEST_F(FreeUpSheetTest, EscapePressesTheLeadingButtonOfEachStage) {
  // Escape acts like the leading button in every stage. While the survey is busy that button is
  // Stop, so the host is asked to cancel and the sheet stays open.
  FreeUpState s = openVerifying();
  key(Qt::Key_Escape);
  EXPECT_EQ(host.calls, QStringList{"cancel"});
  EXPECT_TRUE(sheet->isVisible());

  s.busy = false;
  host.publish(s);
  host.calls.clear();
  key(Qt::Key_Escape);
  // Once the survey is idle the leading button is Back, and at verify Back resets the cleanup.
  EXPECT_EQ(host.calls, QStringList{"reset"});

  s = releaseStage(2);
  host.publish(s);
  host.calls.clear();
  key(Qt::Key_Escape);
  EXPECT_EQ(host.calls, QStringList{"stage 1"});  // Back to verify
  EXPECT_EQ(probe().header()->title(), "Verifying every copy");

  key(Qt::Key_Return);  // Continue to Release
  EXPECT_EQ(host.calls.last(), "stage 2");

  s = releaseStage(2);
  s.stage = FreeUpStage::done;
  s.result = "2 messages";
  host.publish(s);
  // The done stage moves the step rail past the last stage and removes the leading button. Escape
  // then closes the sheet, deletes it and resets the host.
  EXPECT_EQ(probe().stepRail()->index(), 3);
  EXPECT_EQ(probe().leadingButton(), nullptr);
  host.calls.clear();
  key(Qt::Key_Escape);
  EXPECT_FALSE(sheet);  // closed (and deleted)
  EXPECT_EQ(host.calls, QStringList{"reset"});
}

TEST_F(FreeUpSheetTest, CancelAndReturnAtChoose) {
  open();
  key(Qt::Key_Return);
  // Return at choose checks the default account, Work.
  EXPECT_EQ(host.calls, QStringList{"check"});
  EXPECT_EQ(host.lastAccount->label, "Work");
  host.calls.clear();
  key(Qt::Key_Escape);
  // Escape at choose closes and deletes the sheet, leaving a single reset call.
  EXPECT_FALSE(sheet);
  EXPECT_EQ(host.calls, QStringList{"reset"});
}

TEST_F(FreeUpSheetTest, TheSheetStaysWhileAReleaseRunsAndEscapeStopsIt) {
  open();
  FreeUpState s = releaseStage(5);
  s.busy = true;
  s.released = std::pair<std::int64_t, std::int64_t>(0, 5);
  host.publish(s);
  host.calls.clear();

  sheet->close();
  // Processing events lets any deferred close or delete run, so the ASSERT that follows shows the
  // sheet survived close().
  QCoreApplication::processEvents();
  ASSERT_TRUE(sheet);
  EXPECT_TRUE(sheet->isVisible());
  // reject() and Escape are refused as well. Escape is turned into a cancel request instead.
  sheet->reject();
  EXPECT_TRUE(sheet->isVisible());
  key(Qt::Key_Escape);
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_EQ(host.calls, QStringList{"cancel"});  // never "reset" while it runs

  // The run ends: its outcome shows, then the sheet may close.
  s.busy = false;
  s.released = std::pair<std::int64_t, std::int64_t>(2, 5);
  s.error = FriendlyError::Message{"Stopped", "2 of 5 released."};
  host.publish(s);
  EXPECT_EQ(probe().releaseProgressText(), "Released 2 / 5");
  // Once the run is no longer busy, close() goes through: the sheet is deleted and the host is
  // reset.
  sheet->close();
  QCoreApplication::processEvents();
  EXPECT_FALSE(sheet);
  EXPECT_EQ(host.calls.last(), "reset");
}

TEST_F(FreeUpSheetTest, TheReleaseGoesToThePlansAccountOrNowhere) {
  open();
  const MailAccount work = host.accountList[0];
  key(Qt::Key_Return);  // Verify Copies for Work
  // The plan's account is recorded when Verify Copies sends the check, separately from the account
  // the picker shows.
  ASSERT_EQ(probe().planAccountID(), std::optional<UUID>(work.id));
  host.publish(releaseStage(3));

  // Work is removed in another window; the sheet's account falls back.
  host.setAccounts({host.accountList[1]});
  EXPECT_EQ(probe().account()->label, "Home");
  // The summary no longer finds a label for the plan's account, so only the separator and folder
  // remain.
  EXPECT_EQ(probe().summaryRow(2)->value(), QString::fromUtf8(" \u203A INBOX"));
  ASSERT_TRUE(probe().accountGoneNote()->isVisibleTo(sheet));
  // setConfirmation sets the phrase without typing. Even a matching phrase cannot enable the
  // release once the plan's account is gone.
  probe().setConfirmation("RELEASE 3");
  EXPECT_FALSE(probe().trailingButton()->isEnabled());
  QTest::mouseClick(probe().trailingButton(), Qt::LeftButton);
  EXPECT_FALSE(host.calls.contains("run"));
}

TEST_F(FreeUpSheetTest, DoneCountsWhatStayedOnTheServer) {
  open();
  FreeUpState s = releaseStage(4);
  s.stage = FreeUpStage::done;
  s.result = "3 messages · 3 KB released from Work › INBOX. Your verified copies stay in the vault.";
  host.publish(s);
  // The result string fills both the header subtitle and the done text.
  EXPECT_EQ(probe().header()->subtitle(), QString::fromStdString(*s.result));
  EXPECT_EQ(probe().doneText(), QString::fromStdString(*s.result));
  EXPECT_TRUE(probe().doneKeptText().isEmpty());

  // One verified copy changed before the release and stayed.
  s.releasedUIDs = std::vector<std::uint32_t>{101, 102, 104};
  host.publish(s);
  EXPECT_EQ(probe().doneKeptText(),
            QString::fromUtf8("1 message was kept on the server because its copy couldn\u2019t be verified."));
  // With 1 UID released, 4 − 1 = 3 were kept, and the wording switches to the plural.
  s.releasedUIDs = std::vector<std::uint32_t>{101};
  host.publish(s);
  EXPECT_EQ(probe().doneKeptText(),
            QString::fromUtf8("3 messages were kept on the server because their copies couldn\u2019t be verified."));

  // Without a result, the done text falls back to "Done" and the subtitle is empty.
  s.result.reset();
  host.publish(s);
  EXPECT_EQ(probe().doneText(), "Done");
  EXPECT_EQ(probe().header()->subtitle(), QString(""));
}

TEST_F(FreeUpSheetTest, DoneTellsOfDeletionMarksAnInterruptedReleaseLeft) {
  open();
  FreeUpState s = releaseStage(4);
  s.stage = FreeUpStage::done;
  s.result = "4 messages · 4 KB released from Work › INBOX. Your verified copies stay in the vault.";
  host.publish(s);
  EXPECT_TRUE(probe().doneLeftoversText().isEmpty());

  // Those the release verified went with it; the others stay, unmarked.
  const struct {
    std::int64_t unflagged, released;
    const char* text;
  } cases[] = {
      {1, 0, "An interrupted release had left 1 message marked for deletion; the mark was taken off and it stays on "
             "the server."},
      {1, 1, "An interrupted release had left 1 message marked for deletion; it was released now, its copy verified."},
      {1234, 1234, "An interrupted release had left 1,234 messages marked for deletion; all were released now, their "
                   "copies verified."},
      {1234, 0, "An interrupted release had left 1,234 messages marked for deletion; the marks were taken off and "
                "they stay on the server."},
      {3, 2, "An interrupted release had left 3 messages marked for deletion; 2 were released now, with verified "
             "copies; the other 1 stays on the server, its mark taken off."},
      {3, 1, "An interrupted release had left 3 messages marked for deletion; 1 was released now, with verified "
             "copies; the other 2 stay on the server, their marks taken off."},
  };
  for (const auto& c : cases) {
    s.leftoversUnflagged = c.unflagged;
    s.leftoversReleased = c.released;
    host.publish(s);
    EXPECT_EQ(probe().doneLeftoversText(), QString::fromUtf8(c.text)) << c.unflagged << "/" << c.released;
  }
  // The leftovers note does not change the main done text.
  EXPECT_EQ(probe().doneText(), QString::fromStdString(*s.result));

  // leftoversReleased is still 1 from the last case, yet an unflagged count of 0 hides the note
  // entirely.
  s.leftoversUnflagged = 0;
  host.publish(s);
  EXPECT_TRUE(probe().doneLeftoversText().isEmpty());
}

TEST(FreeUpTextTest, TildePathReplacesOnlyALeadingHome) {
  const struct {
    const char* path;
    const char* home;
    const char* shown;
  } cases[] = {
      {"/u/alice/Vault", "/u/al", "/u/alice/Vault"},
      {"/u/al/Vault", "/u/al", "~/Vault"},
      {"/u/al", "/u/al/", "~"},
      {"/srv/u/al/Vault", "/u/al", "/srv/u/al/Vault"},
      {"/u/al/x/u/al/y", "/u/al", "~/x/u/al/y"},
      {"/Vault", "/", "/Vault"},
  };
  for (const auto& c : cases) EXPECT_EQ(FreeUpText::tildePath(c.path, c.home), c.shown) << c.path;
}

TEST(FreeUpTextTest, CountsAndSizes) {
  // grouped inserts commas every three digits, phrase keeps the bare count, and matches trims
  // spaces but not line breaks.
  EXPECT_EQ(FreeUpText::grouped(1234), "1,234");
  EXPECT_EQ(FreeUpText::phrase(1234), "RELEASE 1234");
  EXPECT_FALSE(FreeUpText::matches("RELEASE 12\n", "RELEASE 12"));  // line breaks are not trimmed
}

}  // namespace
}  // namespace bx::test
