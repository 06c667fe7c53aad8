#include "ShellTestSupport.h"
#include "FakeOpeners.h"
#include "Shell/AppStoreShell.h"
#include "Shell/BrindleboxCommands.h"
#include "Shell/MainWindow.h"
#include "Shell/RootView.h"
#include "Shell/SettingsWindow.h"
#include "Shell/SheetHost.h"
#include "Theme/Theme.h"
#include "Views/ToastOverlay.h"
#include "Views/ToastView.h"
#include "Store/AppStore.h"
#include "Platform/WebSandbox.h"

#include <QAbstractButton>
#include <QAction>
#include <QDialog>
#include <QFile>
#include <QDir>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include "support/Patience.h"

#include <string>
#include <vector>

using namespace bx;
using namespace bx::test;

namespace {

// The shell over the real store.
class AppStoreShellTest : public ShellTest {
protected:
  void SetUp() override {
    ShellTest::SetUp();
    // Bodies show in the web engine, whoever runs the tests.
    WebSandbox::setOverride(false);
    ASSERT_TRUE(vault.isValid());
    qputenv("BRINDLEBOX_ARCHIVE_DIR", vault.path().toUtf8());
    QSettings().setValue("bx.didShowWelcome", true);
    store = std::make_unique<AppStore>();
    shell = std::make_unique<AppStoreShell>(*store);
    window = std::make_unique<MainWindow>(*shell);
    shell->setWindow(window.get());
    window->show();
    window->activateWindow();
    QCoreApplication::processEvents();
  }
  void TearDown() override {
    window.reset();
    shell.reset();
    store.reset();
    qunsetenv("BRINDLEBOX_ARCHIVE_DIR");
    WebSandbox::setOverride(std::nullopt);
    ShellTest::TearDown();
  }
  QAction* action(Command c) { return window->commands()->action(c); }

  QTemporaryDir vault;
  std::unique_ptr<AppStore> store;
  std::unique_ptr<AppStoreShell> shell;
  std::unique_ptr<MainWindow> window;
};

} // namespace

TEST_F(AppStoreShellTest, StoreFlagsOpenAndCloseSheets) {
  store->setShowFreeUp(true);
  QDialog* sheet = window->root()->sheets()->current();
  ASSERT_TRUE(sheet);
  sheet->reject();
  EXPECT_FALSE(store->showFreeUp());
  store->setShowBackupActivity(true);
  ASSERT_TRUE(window->root()->sheets()->current());
  store->setShowBackupActivity(false);
  EXPECT_FALSE(window->root()->sheets()->current());
}

TEST_F(AppStoreShellTest, ShortcutsChangeTheStore) {
  QTest::keyClick(window.get(), Qt::Key_2, Qt::ControlModifier);
  EXPECT_EQ(store->sidebar(), SidebarItem::makeSmart(SmartFilter::recent));
  QTest::keyClick(window.get(), Qt::Key_4, Qt::ControlModifier);
  EXPECT_EQ(store->sidebar(), SidebarItem::makeSmart(SmartFilter::suspicious));
  QTest::keyClick(window.get(), Qt::Key_1, Qt::ControlModifier);
  EXPECT_EQ(store->sidebar(), SidebarItem::makeAll());

  store->setSelectedPath(QStringLiteral("Work/INBOX/2024/a.eml"));
  QTest::keyClick(window.get(), Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_TRUE(store->allowImagesFor().contains("Work/INBOX/2024/a.eml"));

  QTest::keyClick(window.get(), Qt::Key_N, Qt::ControlModifier);
  EXPECT_TRUE(store->showAddAccount());
}

TEST_F(AppStoreShellTest, EnabledRulesReadTheStore) {
  EXPECT_FALSE(action(Command::SaveSearch)->isEnabled());
  store->setQuery(QStringLiteral(" \t "));
  EXPECT_FALSE(action(Command::SaveSearch)->isEnabled());
  store->setQuery(QStringLiteral("invoice"));
  EXPECT_TRUE(action(Command::SaveSearch)->isEnabled());

  // A selection that no record backs (a rescan removed it): nothing to
  // reveal or open, though images can still be allowed for it.
  store->setSelectedPath(QStringLiteral("Gone/INBOX/2020/x.eml"));
  EXPECT_TRUE(action(Command::ShowImages)->isEnabled());
  EXPECT_FALSE(action(Command::ShowInFinder)->isEnabled());
  EXPECT_FALSE(action(Command::OpenInMailApp)->isEnabled());
  EXPECT_FALSE(action(Command::NextMessage)->isEnabled()) << "the list is empty";
  // Where bodies show as plain text no images can load: nothing to offer.
  WebSandbox::setOverride(true);
  store->setSelectedPath(QStringLiteral("Gone/INBOX/2020/y.eml"));
  EXPECT_FALSE(action(Command::ShowImages)->isEnabled());
  WebSandbox::setOverride(false);
  store->setSelectedPath(std::nullopt);
  EXPECT_FALSE(action(Command::ShowImages)->isEnabled());

  BackupStatus running;
  running.running = true;
  store->setBackup(running);
  EXPECT_TRUE(action(Command::StopBackup)->isEnabled());
  EXPECT_FALSE(action(Command::BackUpNow)->isEnabled());
  store->setBackup(BackupStatus{});
  EXPECT_FALSE(action(Command::StopBackup)->isEnabled());
}

TEST_F(AppStoreShellTest, WelcomeUntilTheVaultHasSomething) {
  EXPECT_TRUE(window->root()->showsWelcome());
  EXPECT_TRUE(shell->isEmptyVault());
}

// Every launch rescans the vault: an empty one never shows the browser on
// the way, not even for the moment the scan walks the folder.
TEST_F(AppStoreShellTest, AnEmptyVaultNeverFlashesTheBrowserWhileItIsScanned) {
  ASSERT_TRUE(window->root()->showsWelcome());
  bool browserSeen = false;
  QObject::connect(shell.get(), &ShellStore::vaultChanged, [&] {
    QCoreApplication::processEvents();
    if (!window->root()->showsWelcome()) browserSeen = true;
  });
  bool seenScan = false;
  QObject::connect(store.get(), &AppStore::indexingChanged, [&] { seenScan = seenScan || store->indexing(); });
  store->reloadArchive();
  ASSERT_TRUE(QTest::qWaitFor([&] { return seenScan && !store->indexing(); }, bx::test::patienceMs()));
  QCoreApplication::processEvents();
  EXPECT_FALSE(browserSeen);
  EXPECT_TRUE(window->root()->showsWelcome());
}

// A scan reports its count many times a second; the pages and the toolbar
// read only whether one runs, so they hear of its start and its end alone
// (and of its lists, as of any new records).
TEST_F(AppStoreShellTest, AScanTellsThePagesWhenItStartsAndEndsNotEachCount) {
  QDir(vault.path()).mkpath(QStringLiteral("Work/INBOX/2024"));
  for (int i = 0; i < 200; ++i) {
    QFile f(vault.path() + QStringLiteral("/Work/INBOX/2024/%1.eml").arg(i));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral("From: A <a@example.org>\r\nSubject: m%1\r\nDate: Tue, 05 Mar 2024 10:%2:00 +0000\r\n\r\nhi\r\n")
                .arg(i)
                .arg(i % 60, 2, 10, QLatin1Char('0'))
                .toUtf8());
  }
  store->setScanListsEvery(50);
  // Set by the shell's news, cleared once each report the store sent has
  // been seen (the shell hears of each before this test does).
  bool told = false;
  QObject::connect(shell.get(), &ShellStore::vaultChanged, [&] { told = true; });
  for (auto signal : {&AppStore::recordsChanged, &AppStore::accountsChanged, &AppStore::storageProblemChanged})
    QObject::connect(store.get(), signal, [&] { told = false; });
  bool wasIndexing = shell->isIndexing();
  int countsAlone = 0, turns = 0;
  std::vector<std::string> wrong;
  QObject::connect(store.get(), &AppStore::indexingChanged, [&] {
    const bool indexing = shell->isIndexing();
    const bool turned = indexing != wasIndexing;
    (turned ? turns : countsAlone) += 1;
    if (told != turned) {
      const auto ix = store->indexing();
      wrong.push_back((ix ? std::to_string(ix->done) + " of " + std::to_string(ix->total) : std::string("done")) +
                      (told ? ": told" : ": not told"));
    }
    wasIndexing = indexing;
    told = false;
  });
  store->reloadArchive();
  ASSERT_TRUE(QTest::qWaitFor([&] { return turns >= 2 && !store->indexing(); }, bx::test::patienceMs()));
  EXPECT_GE(countsAlone, 3);
  EXPECT_EQ(turns, 2);
  EXPECT_EQ(wrong, std::vector<std::string>{});
  EXPECT_FALSE(window->root()->showsWelcome());
}

// A click on a toast clears it in the store too, so the other overlay (and
// anything else reading the store) no longer shows it.
TEST_F(AppStoreShellTest, ClickingAToastClearsItInTheStore) {
  store->showToast(QStringLiteral("Saved “a.pdf”"), QStringLiteral("arrow.down.circle.fill"), Theme::seal);
  QCoreApplication::processEvents();
  ToastOverlay* shown = window->root()->welcomeToasts();
  ASSERT_NE(shown->currentView(), nullptr);
  QTest::mouseClick(shown->currentView(), Qt::LeftButton, {}, shown->currentView()->rect().center());
  QCoreApplication::processEvents();
  EXPECT_FALSE(store->toast().has_value());
  EXPECT_FALSE(window->root()->readerToasts()->toast().has_value());

  // A newer toast is not taken away by a click meant for an older one.
  store->showToast(QStringLiteral("first"), QStringLiteral("doc"), Theme::seal);
  const QUuid first = store->toast()->id;
  store->showToast(QStringLiteral("second"), QStringLiteral("doc"), Theme::seal);
  shell->clearToast(first);
  ASSERT_TRUE(store->toast().has_value());
  EXPECT_EQ(store->toast()->text, "second");
}

// The settings window closes on Escape and on the desktop's close key.
TEST_F(AppStoreShellTest, SettingsCloseOnEscapeAndCloseKey) {
  for (const QKeySequence& key :
       {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W), QKeySequence(QKeySequence::Close)}) {
    SCOPED_TRACE(key.toString().toStdString());
    QPointer<SettingsWindow> settings = SettingsWindow::open(*shell);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(settings));
    settings->activateWindow();
    QCoreApplication::processEvents();
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : settings.data();
    QTest::keySequence(target, key);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !settings || !settings->isVisible(); }, bx::test::patienceMs()));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// Settings is built over its window's store: it goes with that window, so
// that no later window is handed a Settings still bound to a store that is
// gone.
TEST_F(AppStoreShellTest, SettingsGoWithTheirWindow) {
  QPointer<SettingsWindow> settings = SettingsWindow::open(*shell);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(settings));
  window.reset();
  EXPECT_TRUE(settings.isNull());
  shell.reset();
  store.reset();
  store = std::make_unique<AppStore>();
  shell = std::make_unique<AppStoreShell>(*store);
  window = std::make_unique<MainWindow>(*shell);
  shell->setWindow(window.get());
  QPointer<SettingsWindow> again = SettingsWindow::open(*shell);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(again));
  EXPECT_NE(again.data(), settings.data());
  QCoreApplication::processEvents();
}

TEST_F(AppStoreShellTest, ShowVaultWhereNothingOpensFoldersSaysWhereItIs) {
  FakeOpeners openers("xdg-open", "exit 3");
  action(Command::ShowVault)->trigger();
  QMessageBox* notice = nullptr;
  ASSERT_TRUE(QTest::qWaitFor([&] { return (notice = window->findChild<QMessageBox*>("vaultPathNotice")); }, 10000));
  EXPECT_TRUE(notice->informativeText().endsWith(vault.path())) << notice->informativeText().toStdString();
  EXPECT_EQ(notice->windowModality(), Qt::WindowModal);
}

// Opening or showing a message where nothing on the desktop would: the
// same notice, with the message file's path.
TEST_F(AppStoreShellTest, AMessageNothingOpensOrShowsSaysWhereItIs) {
  QDir(vault.path()).mkpath(QStringLiteral("Work/INBOX/2024"));
  const QString file = vault.path() + QStringLiteral("/Work/INBOX/2024/a.eml");
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("From: A <a@example.org>\r\nSubject: Harbour\r\nDate: Tue, 05 Mar 2024 10:00:00 +0000\r\n\r\nhi\r\n");
  }
  store->reloadArchive();
  ASSERT_TRUE(QTest::qWaitFor([&] { return store->records().size() == 1 && !store->indexing(); }, bx::test::patienceMs()));
  store->setSelectedPath(QStringLiteral("Work/INBOX/2024/a.eml"));
  FakeOpeners openers("xdg-open", "exit 3");
  const struct {
    Command command;
    const char* title;
  } cases[] = {{Command::OpenInMailApp, "Couldn’t open the message"}, {Command::ShowInFinder, "Couldn’t show the message"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    ASSERT_TRUE(action(c.command)->isEnabled());
    action(c.command)->trigger();
    QPointer<QMessageBox> notice;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (notice = window->findChild<QMessageBox*>("vaultPathNotice")); }, 10000));
    EXPECT_EQ(notice->text(), QString::fromUtf8(c.title));
    EXPECT_TRUE(notice->informativeText().endsWith(QStringLiteral("/Work/INBOX/2024/a.eml"))) << notice->informativeText().toStdString();
    notice->button(QMessageBox::Ok)->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return notice.isNull(); }, 5000));
  }
}
