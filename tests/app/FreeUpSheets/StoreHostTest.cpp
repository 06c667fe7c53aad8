// The sheets over the application store: what the hosts read from it, and
// the flags the presented sheets put back.
#include "AppTestSupport.h"
#include "PlanFixtures.h"
#include "FakeOpeners.h"
#include "FreeUpSheetProbe.h"

#include "Sheets/BackupLedgerSheet.h"
#include "Sheets/FreeUpSpaceSheet.h"
#include "Sheets/AppSheetStore.h"
#include "Store/AppStore.h"
#include "Store/BackupRules.h"
#include "Store/CleanupModel.h"
#include "Views/VaultButton.h"
#include "support/TempDir.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

namespace bx::test {
namespace {

// Exercises AppSheetStore, the host the sheets read from, over a real AppStore. Before the store
// is built, an environment variable points its archive directory at a temporary folder. Each test
// changes the store or its CleanupModel and reads the result back through the host, or opens a
// sheet from a store factory and checks what it writes back. Teardown destroys the store before
// removing the variable, the reverse of setup.
class StoreHostTest : public PinnedLook {
protected:
  void SetUp() override {
    PinnedLook::SetUp();
    // The variable must be set before AppStore is constructed. Later tests compare the vault path
    // they see with this folder.
    qputenv("BRINDLEBOX_ARCHIVE_DIR", QByteArray::fromStdString(vault.path().string()));
    store = std::make_unique<AppStore>();
  }
  void TearDown() override {
    store.reset();
    qunsetenv("BRINDLEBOX_ARCHIVE_DIR");
    PinnedLook::TearDown();
  }
  TempDir vault;
  std::unique_ptr<AppStore> store;
};

TEST_F(StoreHostTest, FreeUpHostFollowsTheCleanupModel) {
  AppSheetStore& host = *AppSheetStore::of(*store);
  QSignalSpy changed(&host, &SheetStore::cleanupChanged);
  CleanupModel& m = store->cleanup();
  m.setPlan(verifiedPlan(3));
  m.setChecked(3);
  m.setReleased(ReleaseProgress{1, 3});
  m.setResult(QString("1 message"));
  // Plan, checked, released and result each signal a change, so there are at least four
  // notifications.
  EXPECT_GE(changed.count(), 4);
  const FreeUpState s = host.cleanupState();
  ASSERT_TRUE(s.plan);
  EXPECT_EQ(s.plan->items.size(), 3u);
  EXPECT_EQ(s.checked, 3);
  EXPECT_EQ(s.released, (std::pair<std::int64_t, std::int64_t>(1, 3)));
  EXPECT_EQ(s.result, "1 message");
  // The host also writes back: the stage set through it appears in the model.
  host.setCleanupStage(FreeUpStage::release);
  EXPECT_EQ(m.stage(), CleanupStage::release);
}

TEST_F(StoreHostTest, LedgerHostNeverMixesUpAccountsThatShareALabel) {
  MailAccount alice = account("Work", "alice");
  MailAccount bob = account("Work", "bob");
  MailAccount home = account("Home", "carol");
  store->setAccounts({alice, bob, home});
  AppSheetStore& host = *AppSheetStore::of(*store);

  // Problems, lines and the running account go by id; a label or a folder
  // name never stands for an account.
  store->setBackupProblems({{"Work", {"Sign-in refused", "x"}}, {"Home", {"Offline", "y"}}});
  EXPECT_FALSE(host.problem(alice));
  EXPECT_FALSE(host.problem(home));
  store->setBackupProblems({{QString::fromStdString(bob.id.string()), {"Sign-in refused", "x"}}});
  EXPECT_FALSE(host.problem(alice));
  EXPECT_EQ(host.problem(bob)->title, "Sign-in refused");

  // A plain label/folder key is ignored. Only BackupRules::ledgerKey for that account and folder
  // finds a line, so the other account with the same label gets none.
  store->setLedger({{"Work/INBOX", LedgerLine{true, 1, 2, false, 0}},
                    {BackupRules::ledgerKey(alice, "INBOX"), LedgerLine{false, 4, 4, true, 4}}});
  EXPECT_EQ(host.ledgerLine(alice, "INBOX")->newMessages, 4);
  EXPECT_FALSE(host.ledgerLine(bob, "INBOX"));

  BackupStatus st;
  st.running = true;
  st.progress.account = "Work";
  st.accountID = bob.id;
  store->setBackup(st);
  EXPECT_EQ(host.runningAccountID(), std::optional<UUID>(bob.id));
  // The running account is taken from the status's id, while the label still comes from the
  // progress.
  EXPECT_EQ(host.runningAccountLabel(), "Work");

  QSignalSpy ended(&host, &SheetStore::backupRunEnded);
  st.running = false;
  store->setBackup(st);
  EXPECT_FALSE(host.runningAccountID());
  EXPECT_EQ(ended.count(), 1);
  // backupRunEnded fires once, when running turns false. Publishing the same stopped status again
  // does not fire it again.
  store->setBackup(st);
  EXPECT_EQ(ended.count(), 1);

  // Removing an account takes its problem and its lines with it.
  store->removeAccount(bob);
  // Removing the account whose id keyed the only problem leaves no problem behind.
  EXPECT_FALSE(host.anyProblem());
  store->removeAccount(alice);
  // Removing the remaining account with that label deletes only its own id-keyed line, and the
  // label-keyed line stays.
  EXPECT_EQ(store->ledger().keys(), QStringList{"Work/INBOX"});
}

TEST_F(StoreHostTest, AddAccountOpensTheWizardOnlyAfterTheLedgerHasGone) {
  QPointer<QDialog> ledger = makeBackupLedger(*store, nullptr);
  auto* sheet = qobject_cast<BackupLedgerSheet*>(ledger.data());
  ASSERT_TRUE(sheet);
  sheet->setAttribute(Qt::WA_DontShowOnScreen);
  sheet->show();
  QSignalSpy finished(sheet, &QDialog::finished);
  // Add Account finishes the ledger sheet right away. The store flag that opens the wizard follows
  // only after a delay.
  QTest::mouseClick(sheet->addAccountButton(), Qt::LeftButton);
  QCoreApplication::processEvents();
  EXPECT_EQ(finished.count(), 1);
  EXPECT_FALSE(store->showAddAccount());
  QTest::qWait(150);
  // Still false after 150 ms, and true by about 550 ms, so the wizard opens only once the ledger
  // has left.
  EXPECT_FALSE(store->showAddAccount());
  QTest::qWait(400);
  EXPECT_TRUE(store->showAddAccount());
  // Runs the pending deleteLater, so the QPointer shows the ledger was deleted.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(ledger);
}

TEST_F(StoreHostTest, ShowWhereNothingOpensFoldersSaysWhereTheVaultIs) {
  // Sets up an opener that fails with exit status 3, so showing the vault folder cannot succeed.
  FakeOpeners openers("xdg-open", "exit 3");
  QWidget window;
  window.resize(800, 600);
  window.show();
  QPointer<BackupLedgerSheet> sheet = new BackupLedgerSheet(AppSheetStore::of(*store), &window);
  sheet->show();
  QTest::mouseClick(sheet->showButton(), Qt::LeftButton);
  QMessageBox* notice = nullptr;
  // The notice is found by its object name and may take up to 10 seconds to appear.
  ASSERT_TRUE(QTest::qWaitFor([&] { return (notice = sheet->findChild<QMessageBox*>("vaultPathNotice")); }, 10000));
  const QString path = QString::fromStdString(vault.path().string());
  EXPECT_EQ(notice->text(), QString::fromUtf8("Couldn’t open the vault folder"));
  // The explanation ends with a blank line and then the full vault path.
  EXPECT_TRUE(notice->informativeText().endsWith("\n\n" + path)) << notice->informativeText().toStdString();
  EXPECT_EQ(notice->windowModality(), Qt::WindowModal);
  EXPECT_TRUE(notice->textInteractionFlags() & Qt::TextSelectableByMouse) << "the path can be selected";
  QAbstractButton* copy = nullptr;
  for (QAbstractButton* b : notice->buttons())
    if (b->text() == "Copy Path") copy = b;
  ASSERT_TRUE(copy);
  copy->click();
  // Copy Path puts exactly the vault path on the clipboard.
  EXPECT_EQ(QGuiApplication::clipboard()->text(), path);
  delete sheet;
}

TEST_F(StoreHostTest, TheFreeUpFactoryMakesAFreshSheetEachTime) {
  store->cleanup().setStage(CleanupStage::release);
  std::unique_ptr<QDialog> first(makeFreeUpSheet(*store, nullptr));
  auto* sheet = qobject_cast<FreeUpSpaceSheet*>(first.get());
  ASSERT_TRUE(sheet);
  // A sheet made while the cleanup stage is release opens at stage index 2.
  EXPECT_EQ(FreeUpSheetProbe(sheet).stageIndex(), 2);
  FreeUpSheetProbe(sheet).setConfirmation("RELEASE 3");
  store->cleanup().setStage(CleanupStage::choose);
  std::unique_ptr<QDialog> second(makeFreeUpSheet(*store, nullptr));
  // The typed phrase belongs to the sheet, not the store: a second sheet from the factory starts
  // with an empty confirmation.
  EXPECT_TRUE(FreeUpSheetProbe(qobject_cast<FreeUpSpaceSheet*>(second.get())).confirmation().isEmpty());
}

}  // namespace
}  // namespace bx::test
