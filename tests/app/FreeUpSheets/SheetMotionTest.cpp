// The sheets' moving parts with animations running: where each transition
// ends, that nothing is left over the view it revealed, and that a view
// caught mid-way never blinks.
#include "AppTestSupport.h"
#include "FakeHosts.h"
#include "FreeUpSheetProbe.h"
#include "PlanFixtures.h"
#include "SheetDriver.h"

#include "Sheets/FreeUpSheetParts.h"
#include "Sheets/FreeUpSpaceSheet.h"
#include "Sheets/FreeUpText.h"
#include "Sheets/SheetTransitions.h"
#include "Sheets/VerifyLedger.h"
#include "Theme/Theme.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTest>

#include <set>
#include "support/Patience.h"

namespace bx::test {
namespace {

// Runs the sheets' transitions with real animation: setup turns instant motion off, and a
// transition counts as over once its widget no longer has a graphics effect. Some tests drive
// transitionIn and transitionOut on bare widgets. Others change the stages of a live
// FreeUpSpaceSheet through a fake host and watch the snapshot labels an old stage leaves behind.
// RollingCount and VerifyLedger are checked frame against frame and through their motion state.
// Waiting is done with qWaitFor bounded by patienceMs, so a transition that never finishes fails
// the test instead of hanging it.
class SheetMotionTest : public PinnedLook {
protected:
  void SetUp() override {
    PinnedLook::SetUp();
    // Turns instant motion off so that transitions attach a TransitionEffect and take time instead
    // of jumping to their end.
    Motion::setInstant(false);
  }

  static TransitionEffect* effectOf(QWidget* w) { return qobject_cast<TransitionEffect*>(w->graphicsEffect()); }
  // Until no transition plays on `w` any more.
  static bool settles(QWidget* w) {
    // Returns false if the effect is still attached when the patience timeout runs out.
    return QTest::qWaitFor([&] { return !w->graphicsEffect(); }, bx::test::patienceMs());
  }
};

TEST_F(SheetMotionTest, ATransitionEndsWhereTheLastOneWasHeaded) {
  const struct {
    const char* name;
    std::vector<bool> moves;  // true = in, false = out
    bool reduce;
  } cases[] = {
      {"in", {true}, false},
      {"out", {false}, false},
      {"out, then in at once", {false, true}, false},
      {"in, then out at once", {true, false}, false},
      {"in under Reduce Motion", {true}, true},
  };
  const Transition rise = Transition::fromBelow(8);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Under Reduce Motion, unlessReduced drops the offset, so the effect's dy must be 0 instead of
    // 8.
    ReduceMotion::shared().setOverride(c.reduce);
    QWidget parent;
    parent.setAttribute(Qt::WA_DontShowOnScreen);
    parent.resize(200, 100);
    auto* w = new QWidget(&parent);
    w->setGeometry(10, 10, 50, 20);
    // A widget about to come in starts hidden, and one about to go out starts shown.
    w->setVisible(!c.moves.front());
    parent.show();
    // This is the shown fraction each effect is expected to start near: 0 for an entrance from
    // hidden, 1 for an exit from fully shown.
    double before = c.moves.front() ? 0 : 1;
    for (bool in : c.moves) {
      if (in) transitionIn(w, rise.unlessReduced(), motion(Motion::spring));
      else transitionOut(w, rise.unlessReduced(), motion(Motion::spring));
      TransitionEffect* fx = effectOf(w);
      ASSERT_NE(fx, nullptr);
      // A transition taking over starts where the other one is, not from an
      // end: the view does not blink.
      EXPECT_NEAR(fx->shown(), before, 0.2);
      EXPECT_EQ(fx->transition().dy, c.reduce ? 0 : 8);
      EXPECT_TRUE(w->isVisible()) << "shown while it moves";
      // The next move must start within 0.2 of wherever this one currently is.
      before = fx->shown();
    }
    ASSERT_TRUE(settles(w));
    EXPECT_EQ(w->isVisible(), c.moves.back());
    QTest::qWait(50);  // a finished earlier transition must not act late
    EXPECT_EQ(w->isVisible(), c.moves.back());
  }
}

TEST_F(SheetMotionTest, AViewLeavingForGoodIsDeletedOnceItHasGone) {
  QWidget parent;
  parent.setAttribute(Qt::WA_DontShowOnScreen);
  QPointer<QWidget> w = new QWidget(&parent);
  parent.show();
  // The widget must survive until its exit has played, and only then does the QPointer go null.
  transitionOutAndDelete(w, Transition::scaled(0.92), motion(Motion::snappy));
  EXPECT_TRUE(w);
  EXPECT_TRUE(QTest::qWaitFor([&] { return w.isNull(); }, bx::test::patienceMs()));
}

TEST_F(SheetMotionTest, AStageChangeLeavesNothingOverTheNewStage) {
  FakeFreeUpHost host;
  host.accountList = {account("Work", "alice@example.org")};
  QPointer<FreeUpSpaceSheet> sheet = openSheet<FreeUpSpaceSheet>(host);
  // Counts the snapshots an old stage leaves behind: labels that ignore the mouse and hold a
  // pixmap.
  auto pictures = [&] {
    int n = 0;
    for (auto* label : sheet->findChildren<QLabel*>())
      n += label->testAttribute(Qt::WA_TransparentForMouseEvents) && !label->pixmap().isNull();
    return n;
  };
  const struct {
    FreeUpStage stage;
    Transition enters;
  } steps[] = {
      {FreeUpStage::verify, Transition::fromBelow(8)},
      {FreeUpStage::release, Transition::fromBelow(8)},
      {FreeUpStage::done, Transition::scaled(0.92)},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(int(step.stage));
    // Edits host.current and emits cleanupChanged directly, which is the same route a publish
    // takes to the sheet.
    host.current.stage = step.stage;
    host.current.plan = verifiedPlan(3);
    host.current.checked = 3;
    emit host.cleanupChanged();
    EXPECT_EQ(pictures(), 1) << "the old stage leaves as a picture";
    bool sawEnter = false;
    for (auto* w : sheet->findChildren<QWidget*>())
      if (auto* fx = effectOf(w); fx && fx->transition().dy == step.enters.dy &&
                                  fx->transition().scale == step.enters.scale && fx->shown() < 0.5)
        sawEnter = true;
    EXPECT_TRUE(sawEnter) << "the new stage comes in";
    // The snapshot must be removed once its exit ends, before the next step checks for exactly
    // one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pictures() == 0; }, bx::test::patienceMs()));
  }
  // After all three stages have settled, no widget may still carry an effect.
  for (auto* w : sheet->findChildren<QWidget*>()) EXPECT_FALSE(effectOf(w)) << w->metaObject()->className();
  host.current = {};
  delete sheet;
}

TEST_F(SheetMotionTest, AStageLeftWhileStillComingInLeavesAsItsWholePicture) {
  FakeFreeUpHost host;
  host.accountList = {account("Work", "alice@example.org")};
  QPointer<FreeUpSpaceSheet> sheet = openSheet<FreeUpSpaceSheet>(host);
  host.current.plan = verifiedPlan(3);
  host.current.checked = 3;
  // Two changes in a row: the verify stage is left while it is still coming in.
  for (FreeUpStage stage : {FreeUpStage::verify, FreeUpStage::release}) {
    host.current.stage = stage;
    emit host.cleanupChanged();
  }
  QImage left;  // the newest picture: the verify stage's
  for (auto* label : sheet->findChildren<QLabel*>())
    if (label->testAttribute(Qt::WA_TransparentForMouseEvents) && !label->pixmap().isNull())
      left = label->pixmap().toImage();
  ASSERT_FALSE(left.isNull());
  std::set<QRgb> colours;
  // Sampling every fourth pixel and finding more than two colours shows the snapshot captured
  // drawn content, not an empty frame.
  for (int y = 0; y < left.height(); y += 4)
    for (int x = 0; x < left.width(); x += 4) colours.insert(left.pixel(x, y));
  EXPECT_GT(colours.size(), 2u) << "not blank";
  host.current = {};
  delete sheet;
}

TEST_F(SheetMotionTest, TheCheckMarkFollowsTheTypedPhrase) {
  FakeFreeUpHost host;
  host.accountList = {account("Work", "alice@example.org")};
  host.current.stage = FreeUpStage::release;
  host.current.plan = verifiedPlan(3);
  host.current.checked = 3;
  QPointer<FreeUpSpaceSheet> sheet = openSheet<FreeUpSpaceSheet>(host);
  const FreeUpSheetProbe probe(sheet);
  QLineEdit* field = probe.confirmationField();
  QTest::keyClicks(field, "release 3");
  QWidget* mark = probe.checkMark();
  ASSERT_NE(mark, nullptr);
  ASSERT_NE(effectOf(mark), nullptr);
  // The check mark comes in scaled from 0.92 rather than sliding.
  EXPECT_EQ(effectOf(mark)->transition().scale, 0.92);
  ASSERT_TRUE(settles(mark));
  EXPECT_TRUE(mark->isVisible());

  // Deleting one character breaks the match. The mark plays its exit and is then gone from the
  // probe.
  QTest::keyClick(field, Qt::Key_Backspace);
  ASSERT_TRUE(settles(mark));
  EXPECT_EQ(probe.checkMark(), nullptr);
  host.current = {};
  delete sheet;
}

TEST_F(SheetMotionTest, ARolledCountEndsDrawnLikeAFreshOne) {
  const QFont font = Theme::Font::system(11.5, QFont::Medium, true);
  const struct {
    std::int64_t from, to;
  } cases[] = {{9, 10}, {1234, 1199}, {999, 1000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    RollingCount rolled(font, Theme::ink);
    rolled.setValue(c.from);
    rolled.resize(rolled.sizeHint());
    render(rolled);
    rolled.setValue(c.to);
    EXPECT_EQ(rolled.text(), FreeUpText::grouped(c.to)) << "the text is the new one at once";
    rolled.resize(rolled.sizeHint());
    const QImage mid = render(rolled);

    RollingCount fresh(font, Theme::ink);
    fresh.setValue(c.to);
    fresh.resize(fresh.sizeHint());
    // The rolled count takes its final size at once, so layout does not wait for the animation.
    EXPECT_EQ(rolled.size(), fresh.size());
    const QImage still = render(fresh);
    EXPECT_NE(mid, still) << "it moved";
    // Rendered again and again, the rolled count must end pixel-identical to a fresh one.
    EXPECT_TRUE(QTest::qWaitFor([&] { return render(rolled) == still; }, bx::test::patienceMs())) << "and came to rest";
  }
}

TEST_F(SheetMotionTest, TheLedgerTurnsItsChevronAndBringsInNewSymbols) {
  using S = CleanupItem::Status;
  const CleanupPlan pending = makePlan(20, [](std::size_t i) { return i == 0 ? S::notBackedUp() : S::pending(); });
  // Item 0 is kept, the rest are pending, and kept items are shown, so the chevron starts turned
  // to 90 degrees.
  VerifyLedger ledger(pending, 0, true);
  ledger.resize(600, 300);
  ledger.setAttribute(Qt::WA_DontShowOnScreen);
  ledger.show();
  EXPECT_EQ(ledger.motion().chevronAngle, 90);
  // Hiding the kept items turns the chevron back to 0 over time rather than at once.
  ledger.setShowKept(false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return ledger.motion().chevronAngle == 0; }, bx::test::patienceMs()));

  // Two copies checked: their symbols come in, then stand still.
  const CleanupPlan checked = makePlan(20, [](std::size_t i) {
    return i == 0 ? S::notBackedUp() : i <= 2 ? S::verified() : S::pending();
  });
  ledger.setPlan(checked);
  // Only the two newly verified items get entering symbols. The kept item was already kept in the
  // previous plan, so it does not enter again.
  EXPECT_EQ(ledger.motion().entering.size(), 2);
  EXPECT_TRUE(ledger.motion().entering.contains(102));
  EXPECT_FALSE(ledger.motion().entering.contains(101)) << "the kept one was kept before";
  ASSERT_TRUE(QTest::qWaitFor([&] { return ledger.motion().entering.isEmpty(); }, bx::test::patienceMs()));
}

}  // namespace
}  // namespace bx::test
