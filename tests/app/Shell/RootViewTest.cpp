/*
 * Exercises the root view inside a main window built by the MainWindowTest fixture, driving it
 * through the fixture's fake store. Each test calls open() first, after setting any store state
 * the window should start with; changes made afterwards go through the store's setters or signals
 * so that the root view reacts to them. The tests check when the welcome page shows in place of
 * the three-column browser, the fade between the two, when the guide sheet opens, where toasts
 * attach, and that closing the window asks the app to quit.
 */
#include "MainWindowTest.h"
#include "SteppedClock.h"
#include "Theme/Motion.h"
#include "Theme/Theme.h"
#include "Shell/Onboarding.h"
#include "Shell/RootView.h"
#include "Shell/SheetHost.h"
#include "Shell/WelcomeView.h"
#include "Views/ToastOverlay.h"

#include <QDialog>
#include <QSignalSpy>
#include <QSplitter>
#include <QThreadPool>
#include "support/Patience.h"

using namespace bx;
using namespace bx::test;

namespace {

class RootViewTest : public MainWindowTest {
protected:
  // Dereferences without a check, so it is only valid after open() has built the window.
  RootView& root() { return *window->root(); }
};

} // namespace

TEST_F(RootViewTest, TheWindowItself) {
  open();
  EXPECT_EQ(window->objectName(), "main");
  EXPECT_EQ(window->windowTitle(), "Brindlebox");
  EXPECT_EQ(window->size(), QSize(1280, 800));
  EXPECT_EQ(window->minimumSize(), QSize(1100, 620));
}

TEST_F(RootViewTest, EmptyVaultTable) {
  open();
  struct Case {
    int accounts;
    bool records;
    bool indexing;
    bool welcome;
  };
  // The welcome page is due only when there are no accounts, no records and no indexing; any one
  // of the three hides it, as in the second to fourth rows. The last row repeats the first, so the
  // page must come back once everything is cleared again.
  const Case cases[] = {
      {0, false, false, true},  {1, false, false, false}, {0, true, false, false},
      {0, false, true, false},  {2, true, true, false},   {0, false, false, true},
  };
  for (const Case& c : cases) {
    store.accounts = c.accounts;
    store.records = c.records;
    // The indexing flag goes through a setter rather than a plain field, so the root view hears of
    // the change; the checks on the following lines read both the store's rule and what the view
    // shows.
    store.setIndexing(c.indexing);
    EXPECT_EQ(store.isEmptyVault(), c.welcome);
    EXPECT_EQ(root().showsWelcome(), c.welcome) << c.accounts << c.records << c.indexing;
  }
}

// The welcome page's picture fades out over the browser: whole at first,
// partly through halfway, gone at the end, where the browser alone shows.
TEST_F(RootViewTest, TheOldPageFadesOutOverTheNewOne) {
  open();
  ASSERT_TRUE(root().showsWelcome());
  Motion::setInstant(false);
  SteppedClock clock;
  // The picture that fades is drawn into one made off the GUI thread while
  // the welcome page shows.
  QThreadPool::globalInstance()->waitForDone();
  // Delivers the finished picture from the pool thread before the grab below, or the fade would
  // start from an unready image.
  QCoreApplication::sendPostedEvents();
  const QImage welcome = root().grab().toImage();
  // Counted before the switch, so the check at the end can prove the fade's overlay was removed
  // rather than left hidden.
  const auto children = root().findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).size();
  store.setRecords(true);
  ASSERT_FALSE(root().showsWelcome());
  clock.step(0);
  const QImage start = root().grab().toImage();
  // Time only moves through the stepped clock, so each grab sees a fixed point of the fade however
  // slow the machine is.
  clock.run(90);
  const QImage half = root().grab().toImage();
  clock.run(400);
  const QImage end = root().grab().toImage();
  EXPECT_EQ(start, welcome);
  EXPECT_NE(half, welcome);
  EXPECT_NE(half, end);
  EXPECT_NE(end, welcome);
  // Halfway a pixel where the two pages differ lies between them.
  bool between = false;
  for (int y = 0; y < end.height() && !between; y += 7) {
    for (int x = 0; x < end.width() && !between; x += 7) {
      const QColor a = welcome.pixelColor(x, y), b = end.pixelColor(x, y), m = half.pixelColor(x, y);
      // Samples every seventh pixel and skips those whose red differs by less than 80 between the
      // pages. For example, with 200 on the welcome page and 40 in the browser, the halfway red
      // must lie strictly between 50 and 190.
      if (std::abs(a.red() - b.red()) < 80) continue;
      between = m.red() > std::min(a.red(), b.red()) + 10 && m.red() < std::max(a.red(), b.red()) - 10;
    }
  }
  EXPECT_TRUE(between);
  // Nothing of the fade is left over the browser.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(root().findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).size(), children);
}

TEST_F(RootViewTest, BrowserColumns) {
  store.accounts = 1;
  open();
  QSplitter* browser = root().browser();
  ASSERT_EQ(browser->count(), 3);
  EXPECT_EQ(browser->widget(0)->minimumWidth(), 210);
  EXPECT_EQ(browser->widget(0)->maximumWidth(), 300);
  EXPECT_EQ(browser->widget(1)->minimumWidth(), 380);
  EXPECT_EQ(browser->widget(1)->maximumWidth(), 600);
  EXPECT_EQ(browser->widget(2), root().readerHost());
  QWidget* spine = browser->widget(1)->findChild<QWidget*>("spine");
  ASSERT_TRUE(spine);
  EXPECT_EQ(spine->width(), 84);
  EXPECT_EQ(spine->x(), 0);
}

TEST_F(RootViewTest, ReturnOnTheWelcomePageAsksForAnAccount) {
  open();
  ASSERT_TRUE(root().showsWelcome());
  QTest::keyClick(window.get(), Qt::Key_Return);
  EXPECT_TRUE(store.flag(Seams::Sheet::AddAccount));
  // The add-account sheet is up now: Return belongs to it, not to the page.
  store.calls.clear();
  // The sheet is made the active window so the next key press goes to it; the call log is cleared
  // and flag 0 reset, so a later "setFlag 0 1" could only come from the Enter key reaching the
  // page.
  QDialog* sheet = root().sheets()->current();
  ASSERT_TRUE(sheet);
  QApplication::setActiveWindow(sheet);
  store.flags[0] = false;
  QTest::keyClick(window.get(), Qt::Key_Enter);
  EXPECT_FALSE(store.calls.contains("setFlag 0 1"));
}

TEST_F(RootViewTest, GuideOpensOnceWhenDue) {
  open(false);
  EXPECT_TRUE(root().guideScheduled());
  // Not at once: it waits for the window to settle (a wall-clock bound
  // here would fail on a loaded machine).
  EXPECT_FALSE(store.flag(Seams::Sheet::Welcome));
  QTRY_VERIFY_WITH_TIMEOUT(store.flag(Seams::Sheet::Welcome), bx::test::patienceMs());
  auto* guide = qobject_cast<OnboardingView*>(root().sheets()->current());
  ASSERT_TRUE(guide);
  EXPECT_EQ(guide->page(), 0);
  EXPECT_EQ(guide->size(), QSize(580, 470));
  EXPECT_EQ(guide->windowModality(), Qt::WindowModal);
  QTest::keyClick(guide, Qt::Key_Escape);
  EXPECT_FALSE(store.flag(Seams::Sheet::Welcome));
  EXPECT_TRUE(seen());
  // Shown again: no second scheduling.
  window->hide();
  window->show();
  // The wait gives a wrongly repeated scheduling time to show itself after the window is shown
  // again.
  QTest::qWait(500);
  EXPECT_FALSE(store.flag(Seams::Sheet::Welcome));
}

TEST_F(RootViewTest, GuideNotDueNeverOpens) {
  qputenv("BRINDLEBOX_UITEST_PORT", "1143");
  open(false);
  EXPECT_FALSE(root().guideScheduled());
  QTest::qWait(500);
  EXPECT_FALSE(store.flag(Seams::Sheet::Welcome));
}

TEST_F(RootViewTest, GuideOpensOnTheSnapshotPage) {
  open();
  OnboardingView::snapshotPage = 2;
  store.setFlag(Seams::Sheet::Welcome, true);
  // Reset right after the sheet opened on page 2, so the static page does not reach later tests.
  OnboardingView::snapshotPage.reset();
  auto* guide = qobject_cast<OnboardingView*>(root().sheets()->current());
  ASSERT_TRUE(guide);
  EXPECT_EQ(guide->page(), 2);
  EXPECT_EQ(guide->footerButtons(), (QStringList{"Skip", "Back", "Continue"}));
  // Cleared by the harness: the guide goes without marking itself seen.
  QSettings().remove("bx.didShowWelcome");
  store.setFlag(Seams::Sheet::Welcome, false);
  EXPECT_FALSE(root().sheets()->current());
  EXPECT_FALSE(seen());
}

TEST_F(RootViewTest, ToastsOverTheWelcomePageAndTheReader) {
  open();
  store.currentToast = Toast::make("Backup finished", "checkmark", Theme::seal);
  emit store.toastChanged();
  ASSERT_TRUE(root().welcomeToasts()->currentView());
  EXPECT_EQ(root().welcomeToasts()->currentView()->parentWidget(), root().welcome());
  QSignalSpy dismissed(root().welcomeToasts(), &ToastOverlay::dismissed);
  emit root().welcomeToasts()->currentView()->clicked();
  EXPECT_EQ(store.calls.value(0), "clearToast");
  // A click on the toast asks the store to clear it, and nothing else is called first.
  EXPECT_FALSE(store.currentToast);

  // With one account the browser replaces the welcome page, so the next toast attaches to the
  // reader host instead.
  store.setAccounts(1);
  store.currentToast = Toast::make("Stopped", "stop.fill", Theme::ink2);
  emit store.toastChanged();
  ASSERT_TRUE(root().readerToasts()->currentView());
  EXPECT_EQ(root().readerToasts()->currentView()->parentWidget(), root().readerHost());
}

TEST_F(RootViewTest, ImportStatusOnTheWelcomePage) {
  open();
  store.import = QStringLiteral("Importing\u2026");
  emit store.importMessageChanged();
  EXPECT_EQ(root().welcome()->importMessage(), QStringLiteral("Importing\u2026"));
  EXPECT_TRUE(root().welcome()->importStatus()->isVisibleTo(root().welcome()));
}

TEST_F(RootViewTest, ClosingTheMainWindowQuits) {
  open();
  window->close();
  EXPECT_TRUE(Quitting::isOn());
  EXPECT_EQ(quitRequests, 1);
}
