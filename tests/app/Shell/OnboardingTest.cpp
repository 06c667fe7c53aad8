/*
 * Tests the first-run guide: when Onboarding::shouldShow lets it appear, and how OnboardingView's
 * pages, footer buttons and exits behave over a plain shown QMainWindow. open builds each guide
 * with OnboardingActions that route the account count, the import panel and the add-account sheet
 * into a FakeShellStore, with that store as the context deferred steps hang on. Each exit the
 * tests try writes the bx.didShowWelcome setting, read back through seen(), except when the app is
 * quitting, and steps that open a panel or sheet after the guide closes run only after a delay
 * that settle() waits out.
 */
#include "FakeShellStore.h"
#include "ShellTestSupport.h"
#include "Shell/Onboarding.h"
#include "Views/TextBlock.h"
#include "Views/VaultButton.h"

#include <QCloseEvent>
#include <QMainWindow>
#include <QSettings>
#include <QTest>
#include "support/Patience.h"

using namespace bx;
using namespace bx::test;

namespace {

// Owns the host window and the fake store; each test makes its guides with open and deletes them
// itself.
class OnboardingTestBase : public ShellTest {
protected:
  void SetUp() override {
    ShellTest::SetUp();
    window = std::make_unique<QMainWindow>();
    window->resize(800, 600);
    window->show();
  }
  void TearDown() override {
    window.reset();
    ShellTest::TearDown();
  }

  // The page is passed as given; the view clamps it. processEvents lets the guide lay out before a
  // test reads its buttons.
  OnboardingView* open(int page = 0) {
    OnboardingActions actions;
    // Deferred steps are tied to this object: once it is deleted they don't run.
    actions.context = &store;
    actions.accountCount = [this] { return store.accountCount(); };
    actions.presentImportPanel = [this] { store.presentImportPanel(); };
    actions.showAddAccount = [this] { store.setFlag(Seams::Sheet::AddAccount, true); };
    auto* guide = new OnboardingView(page, std::move(actions), window.get());
    guide->show();
    QCoreApplication::processEvents();
    return guide;
  }

  FakeShellStore store;
  std::unique_ptr<QMainWindow> window;
};

class ShouldShowTest : public OnboardingTestBase {};
class GuideTest : public OnboardingTestBase {};

} // namespace

TEST_F(ShouldShowTest, SwitchesAndTheSeenFlag) {
  struct Case {
    const char* name;
    const char* value;  // nullptr: unset
    bool seen;
    bool expected;
  };
  // With no switch the seen flag alone decides; any switch hides a never-seen guide except a port
  // that is no number and BRINDLEBOX_SNAPSHOT_DEMO on its own.
  const Case cases[] = {
      {nullptr, nullptr, false, true},
      {nullptr, nullptr, true, false},
      {"BRINDLEBOX_SNAPSHOT_DIR", "", false, false},
      {"BRINDLEBOX_DEMO_DIR", "", false, false},
      // The self-test drives a fresh profile: no guide over it.
      {"BRINDLEBOX_UITEST_PORT", "1143", false, false},
      {"BRINDLEBOX_UITEST_NETWORK", "", false, false},
      {"BRINDLEBOX_UITEST_SCRUB", "1", false, false},
      // A port that is no number selects no self-test.
      {"BRINDLEBOX_UITEST_PORT", "abc", false, true},
      {"BRINDLEBOX_SNAPSHOT_DEMO", "", false, true},
  };
  for (const Case& c : cases) {
    // Clears the names in kSwitches first, so only this case's variable is set.
    for (const char* name : kSwitches) qunsetenv(name);
    if (c.name) qputenv(c.name, c.value);
    QSettings().setValue("bx.didShowWelcome", c.seen);
    EXPECT_EQ(Onboarding::shouldShow(), c.expected) << (c.name ? c.name : "none") << " seen=" << c.seen;
  }
}

TEST_F(GuideTest, FooterPerPageAndTheCounter) {
  struct Case {
    int page;
    QStringList buttons;
    QString number;
  };
  // The last page has no Skip; with no accounts its last button adds an account, and with one it
  // reads Start Reading.
  const QList<Case> cases{
      {0, {"Skip", "Continue"}, "01"},
      {1, {"Skip", "Back", "Continue"}, "02"},
      {2, {"Skip", "Back", "Continue"}, "03"},
      {3, {"Back", "Import Files\u2026", "Add a Mail Account"}, "04"},
  };
  for (const Case& c : cases) {
    OnboardingView* guide = open(c.page);
    EXPECT_EQ(guide->footerButtons(), c.buttons) << c.page;
    auto* number = guide->pageArea()->current()->findChild<TextBlock*>("pageNumber");
    auto* count = guide->pageArea()->current()->findChild<TextBlock*>("pageCount");
    ASSERT_TRUE(number && count);
    EXPECT_EQ(number->text(), c.number);
    EXPECT_EQ(count->text(), "/ 04");
    // The current dot is the wide one.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(guide->dots()->dotWidth(i), i == c.page ? 18 : 6);
    if (auto* skip = guide->footerButton("Skip")) {
      EXPECT_EQ(skip->focusPolicy(), Qt::NoFocus);
    }
    delete guide;
  }
  store.accounts = 1;
  OnboardingView* guide = open(3);
  EXPECT_EQ(guide->footerButtons().last(), "Start Reading");
  delete guide;
}

// The vault changes many times a second while a scan runs: a click that
// starts before a change and ends after it still lands, and the footer
// follows the first account when it comes.
TEST_F(GuideTest, TheFooterFollowsTheAccountsAndOnlyThem) {
  OnboardingView* guide = open(3);
  VaultButton* finish = guide->footerButton("Add a Mail Account");
  ASSERT_NE(finish, nullptr);
  const QPoint centre = finish->rect().center();
  // Pressed, then released after three refreshes: with the account count unchanged the refreshes
  // must leave the pressed button in place, or the release would land on a button that never saw
  // the press.
  QTest::mousePress(finish, Qt::LeftButton, {}, centre);
  for (int i = 0; i < 3; ++i) guide->refreshFooter();
  QCoreApplication::processEvents();
  VaultButton* under = guide->footerButton("Add a Mail Account");
  ASSERT_NE(under, nullptr);
  QTest::mouseRelease(under, Qt::LeftButton, {}, centre);
  EXPECT_TRUE(QTest::qWaitFor([&] { return store.flag(Seams::Sheet::AddAccount); }, bx::test::patienceMs()))
      << "the click was lost to a refresh";
  delete guide;

  guide = open(3);
  // A change in accounts does alter the footer: one account turns the last button into Start
  // Reading.
  store.accounts = 1;
  guide->refreshFooter();
  EXPECT_EQ(guide->footerButtons(), (QStringList{"Back", "Import Files\u2026", "Start Reading"}));
  delete guide;
}

TEST_F(GuideTest, OutOfRangeStartPagesAreClamped) {
  // -3 clamps to 0; 4 and 99 clamp to the last page, 3.
  for (auto [start, page] : {std::pair{-3, 0}, {4, 3}, {99, 3}}) {
    OnboardingView* guide = open(start);
    EXPECT_EQ(guide->page(), page) << start;
    delete guide;
  }
}

TEST_F(GuideTest, ReturnAdvancesAndFinishesWithTheAddAccountSheetLater) {
  OnboardingView* guide = open(0);
  for (int expected : {1, 2, 3}) {
    QTest::keyClick(guide, Qt::Key_Return);
    EXPECT_EQ(guide->page(), expected);
    // forward() is true for each slide to a later page.
    EXPECT_TRUE(guide->forward());
  }
  // Moving between pages writes nothing.
  EXPECT_FALSE(seen());
  QTest::keyClick(guide, Qt::Key_Enter);
  // Written before the sheet went, and synced.
  EXPECT_TRUE(seen());
  EXPECT_FALSE(guide->isVisible());
  EXPECT_FALSE(store.flag(Seams::Sheet::AddAccount));
  settle(200);
  // The sheet follows after a delay: not there after 200 ms, there after 450 in all, on either
  // side of 0.35 s.
  EXPECT_FALSE(store.flag(Seams::Sheet::AddAccount)) << "not before 0.35 s";
  settle(250);
  EXPECT_TRUE(store.flag(Seams::Sheet::AddAccount));
  delete guide;
}

// With an account, finishing makes no store call and raises no sheet, even 450 ms later.
TEST_F(GuideTest, FinishWithAnAccountOnlyCloses) {
  store.accounts = 1;
  OnboardingView* guide = open(3);
  guide->footerButton("Start Reading")->click();
  settle(450);
  EXPECT_TRUE(seen());
  EXPECT_FALSE(store.flag(Seams::Sheet::AddAccount));
  EXPECT_TRUE(store.calls.isEmpty());
  delete guide;
}

TEST_F(GuideTest, BackSlidesTheOtherWay) {
  OnboardingView* guide = open(2);
  guide->footerButton("Back")->click();
  EXPECT_EQ(guide->page(), 1);
  // forward() false marks the slide to an earlier page.
  EXPECT_FALSE(guide->forward());
  delete guide;
}

TEST_F(GuideTest, EveryExitWritesTheFlag) {
  struct Exit {
    const char* name;
    std::function<void(OnboardingView*)> run;
  };
  const QList<Exit> exits{
      {"Escape", [](OnboardingView* g) { QTest::keyClick(g, Qt::Key_Escape); }},
      {"Skip", [](OnboardingView* g) { g->footerButton("Skip")->click(); }},
      {"close button", [](OnboardingView* g) { g->close(); }},
  };
  // Each exit starts from page 1 with the flag removed.
  for (const Exit& exit : exits) {
    QSettings().remove("bx.didShowWelcome");
    OnboardingView* guide = open(1);
    exit.run(guide);
    EXPECT_TRUE(seen()) << exit.name;
    EXPECT_FALSE(guide->isVisible()) << exit.name;
    delete guide;
  }
  // Escape on the last page still skips (no Skip button there).
  QSettings().remove("bx.didShowWelcome");
  OnboardingView* guide = open(3);
  QTest::keyClick(guide, Qt::Key_Escape);
  EXPECT_TRUE(seen());
  settle(450);
  // Escape skips, so unlike finishing it never raises the add-account sheet.
  EXPECT_FALSE(store.flag(Seams::Sheet::AddAccount)) << "Skip is not Finish";
  delete guide;
}

TEST_F(GuideTest, ImportClosesThenOpensThePanel) {
  OnboardingView* guide = open(3);
  guide->footerButton("Import Files\u2026")->click();
  EXPECT_TRUE(seen());
  // The flag is written at once, but the import panel is called only after settle, once the guide
  // is gone.
  EXPECT_TRUE(store.calls.isEmpty()) << "the panel waits until the sheet has gone";
  settle();
  EXPECT_EQ(store.calls, QStringList{"presentImportPanel"});
  delete guide;
}

TEST_F(GuideTest, QuittingWithTheGuideOpenWritesNothing) {
  OnboardingView* guide = open(1);
  // With quitting under way, closing the guide writes no flag, so the guide can still show on the
  // next launch.
  Quitting::begin();
  guide->close();
  window->close();
  EXPECT_FALSE(seen());
  delete guide;
}

TEST_F(GuideTest, DeferredStepsDieWithTheirContext) {
  auto* context = new FakeShellStore;
  OnboardingActions actions;
  actions.context = context;
  actions.accountCount = [] { return 0; };
  bool raised = false;
  actions.showAddAccount = [&raised] { raised = true; };
  auto* guide = new OnboardingView(3, std::move(actions), window.get());
  guide->show();
  guide->finish();
  // The context is a store of its own, deleted after finish() has scheduled the add-account step;
  // 450 ms later the step must not have run.
  delete context;
  settle(450);
  EXPECT_FALSE(raised);
  delete guide;
}
