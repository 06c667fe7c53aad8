// The message list against a real store over a generated vault: clicks,
// arrow keys, scrubs, the month at the top, titles and empty states.

#include "AppTestSupport.h"
#include "BrowserFixture.h"
#include "SteppedClock.h"
#include "Browser/BrowserText.h"
#include "Browser/BrowserWiring.h"
#include "Shell/AppPalette.h"
#include "Shell/AppStoreShell.h"
#include "Shell/MainWindow.h"
#include "Shell/RootView.h"
#include "Reader/ReaderView.h"
#include "Browser/MessageDelegate.h"
#include "Browser/MessageList.h"
#include "Browser/MessageListView.h"
#include "Browser/MonthListModel.h"
#include "Browser/SpineBinding.h"
#include "Browser/TimelineSpine.h"
#include "Orrery/WindowPixels.h"
#include "Theme/Motion.h"
#include "Theme/Theme.h"
#include "Views/CountText.h"
#include "Views/TextBlock.h"
#include "Views/VaultButton.h"
#include "Views/VaultEmpty.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMap>
#include <QPointer>
#include <QTemporaryDir>
#include <QToolBar>
#include <QScrollBar>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThreadPool>

#include <QPainter>

#include <atomic>
#include <map>
#include "support/Patience.h"

using namespace bx;

namespace {

class MessageListViewTest : public test::BrowserFixture {
protected:
  void openWith(int months, int perMonth) {
    int serial = 0;
    test::writeMonths(root(), QDate(2024, 6, 1), months, perMonth, &serial);
    open();
    window = std::make_unique<QWidget>();
    window->resize(900, 600);
    auto* row = new QHBoxLayout(window.get());
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    spine = new TimelineSpine(window.get());
    bindSpine(*spine, *store);
    view = new MessageListView(*store, window.get());
    row->addWidget(spine);
    row->addWidget(view, 1);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    list = view->list();
  }
  void TearDown() override {
    window.reset();
    BrowserFixture::TearDown();
  }
  // The main window's search field once the list has put it in the
  // toolbar, or null.
  static QLineEdit* shownSearchField(QWidget& main) {
    QLineEdit* field = nullptr;
    QTest::qWaitFor([&] {
      field = main.findChild<QLineEdit*>(QStringLiteral("searchField"));
      return field && field->isVisible();
    }, bx::test::patienceMs());
    return field && field->isVisible() ? field : nullptr;
  }
  QPoint centreOf(int row) const { return list->visualRect(list->monthModel()->index(row)).center(); }
  int rowOfSelection() const {
    return store->selectedPath() ? list->monthModel()->rowOfPath(*store->selectedPath()) : -1;
  }
  std::optional<int> currentMonth() const {
    const auto m = store->timeline().currentMonth();
    return m ? std::optional<int>(m->index()) : std::nullopt;
  }

  std::unique_ptr<QWidget> window;
  TimelineSpine* spine = nullptr;
  MessageListView* view = nullptr;
  MessageList* list = nullptr;
};

TEST_F(MessageListViewTest, ARowClickSelectsAndOpensOnceAndADoubleClickIsNoSecondSelection) {
  openWith(6, 20);
  QSignalSpy selected(store.get(), &AppStore::selectedPathChanged);
  QSignalSpy opened(store.get(), &AppStore::openMessageChanged);
  const QPoint p = centreOf(3);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, p);
  ASSERT_EQ(selected.count(), 1);
  EXPECT_EQ(*store->selectedPath(), list->monthModel()->anchorAt(3));
  ASSERT_TRUE(QTest::qWaitFor([&] { return store->openMessage() != nullptr; }, bx::test::patienceMs()));
  QTest::qWait(50);
  EXPECT_EQ(opened.count(), 1) << "one click reads and publishes the message once";
  EXPECT_TRUE(list->hasFocus()) << "the arrow keys work right after a click";

  // A double-click as the window system delivers it: press, release, then
  // the second press as a double-click event, release.
  const QPoint q = centreOf(5);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, q);
  ASSERT_TRUE(QTest::qWaitFor([&] { return opened.count() == 2; }, bx::test::patienceMs()));
  QMouseEvent dbl(QEvent::MouseButtonDblClick, q, list->viewport()->mapToGlobal(q), Qt::LeftButton, Qt::LeftButton,
                  Qt::NoModifier);
  QCoreApplication::sendEvent(list->viewport(), &dbl);
  QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, q);
  QTest::qWait(100);
  EXPECT_EQ(selected.count(), 2);
  EXPECT_EQ(opened.count(), 2) << "the second press of a double-click opens nothing again";
  EXPECT_EQ(*store->selectedPath(), list->monthModel()->anchorAt(5));
}

TEST_F(MessageListViewTest, ArrowKeysMoveAndScrollButAtTheEndTheNextClickDoesNotScroll) {
  openWith(3, 40);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, centreOf(1));
  const int start = list->verticalScrollBar()->value();
  // Walk down past the bottom of the viewport: the list follows.
  const int visibleRows = list->viewport()->height() / MessageDelegate::rowHeight();
  for (int i = 0; i < visibleRows + 3; ++i) QTest::keyClick(list, Qt::Key_Down);
  EXPECT_GT(list->verticalScrollBar()->value(), start);
  const QRect sel = list->visualRect(list->monthModel()->index(rowOfSelection()));
  EXPECT_TRUE(list->viewport()->rect().contains(sel)) << "the selected row is fully in view";

  // To the last row, then once more.
  list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, centreOf(list->monthModel()->rowCount() - 1));
  const QString last = *store->selectedPath();
  QTest::keyClick(list, Qt::Key_Down);
  EXPECT_EQ(*store->selectedPath(), last);
  // Scroll to the top by hand and click a row there: nothing scrolls.
  list->verticalScrollBar()->setValue(0);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, centreOf(2));
  QTest::qWait(30);
  EXPECT_EQ(list->verticalScrollBar()->value(), 0);
  // Page keys scroll without selecting.
  const QString before = *store->selectedPath();
  QTest::keyClick(list, Qt::Key_PageDown);
  EXPECT_GT(list->verticalScrollBar()->value(), 0);
  EXPECT_EQ(*store->selectedPath(), before);
  // Letters are no type-ahead search.
  QTest::keyClick(list, Qt::Key_R);
  EXPECT_EQ(*store->selectedPath(), before);
}

TEST_F(MessageListViewTest, ASpineDragPutsTheMonthHeaderAtTheTop) {
  openWith(24, 12);
  const MonthKey target(2023, 3);
  const auto& g = spine->geometryNow();
  ASSERT_TRUE(g.hasPosition(target.index()));
  const QPoint p(50, int(std::round(g.top(target.index()) + g.rowHeight / 2)));
  QTest::mousePress(spine, Qt::LeftButton, {}, QPoint(50, int(g.top(MonthKey(2024, 6).index()) + 2)));
  QTest::mouseMove(spine, p);
  QTest::mouseRelease(spine, Qt::LeftButton, {}, p);
  EXPECT_EQ(list->topAnchor(), MonthListModel::monthAnchor(target.index()));
  EXPECT_EQ(currentMonth(), target.index());
  const QRect header = list->visualRect(list->monthModel()->index(list->monthModel()->headerRow(target.index())));
  EXPECT_EQ(header.top(), 0);
}

TEST_F(MessageListViewTest, AScrubToTheOldestMonthKeepsItCurrent) {
  openWith(12, 4);
  const MonthKey oldest(2023, 7);
  store->scrub(oldest);
  QTest::qWait(20);
  EXPECT_EQ(currentMonth(), oldest.index()) << "too little list below: the header cannot reach the top";
  EXPECT_NE(list->topAnchor(), MonthListModel::monthAnchor(oldest.index()));
  EXPECT_EQ(spine->currentMonth(), oldest.index());
}

TEST_F(MessageListViewTest, TheListEndsTwentyFourPixelsBelowItsLastRow) {
  openWith(6, 10);
  list->setFocus();
  for (const int height : {600, 450}) {
    window->resize(900, height);
    QCoreApplication::processEvents();
    QTest::keyClick(list, Qt::Key_End);
    const int last = list->monthModel()->rowCount() - 1;
    EXPECT_EQ(list->visualRect(list->monthModel()->index(last)).bottom() + 1,
              list->viewport()->height() - MessageList::bottomGap)
        << height;
  }
}

// Where the list says a header or a row is (its visual rectangle and what
// a point hits) is where the delegate is asked to draw it: one item after
// another, as wide as the viewport and as tall as the delegate's size for
// its kind, at the top, inside a header, inside a row and at the end.
TEST_F(MessageListViewTest, ItemsAreHitWhereTheyArePainted) {
  openWith(14, 9);
  struct Recorder : MessageDelegate {
    mutable QMap<int, QRect> painted;
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
      painted[index.row()] = option.rect;
      MessageDelegate::paint(p, option, index);
    }
  } recorder;
  list->setItemDelegate(&recorder);
  MonthListModel* model = list->monthModel();
  QScrollBar* bar = list->verticalScrollBar();
  const int width = list->viewport()->width(), height = list->viewport()->height();
  const int february = model->headerRow(MonthKey(2024, 2).index());
  const int y = list->visualRect(model->index(february)).top();
  for (const int offset : {0, y + 7, y + MessageDelegate::headerHeight() + MessageDelegate::rowHeight() / 2,
                           bar->maximum()}) {
    SCOPED_TRACE(offset);
    bar->setValue(offset);
    recorder.painted.clear();
    list->viewport()->repaint();
    ASSERT_FALSE(recorder.painted.isEmpty());
    int expectedTop = recorder.painted.first().top();
    EXPECT_LE(expectedTop, 0);
    for (auto it = recorder.painted.cbegin(); it != recorder.painted.cend(); ++it) {
      const int row = it.key();
      const QModelIndex index = model->index(row);
      const QRect r = it.value();
      EXPECT_EQ(r, list->visualRect(index)) << row;
      EXPECT_EQ(r, QRect(0, expectedTop, width,
                         model->isHeader(row) ? MessageDelegate::headerHeight() : MessageDelegate::rowHeight()))
          << row;
      expectedTop = r.bottom() + 1;
      for (const QPoint p : {r.topLeft(), r.center(), r.bottomRight()})
        if (list->viewport()->rect().contains(p)) EXPECT_EQ(list->indexAt(p), index) << row;
      EXPECT_FALSE(list->indexAt(QPoint(width, r.center().y())).isValid()) << row;
    }
    // Every item in view was painted, and nothing beyond it.
    const int first = recorder.painted.firstKey(), last = recorder.painted.lastKey();
    EXPECT_EQ(last - first + 1, recorder.painted.size());
    EXPECT_EQ(list->indexAt(QPoint(width / 2, 0)), model->index(first));
    if (last + 1 < model->rowCount()) EXPECT_GE(list->visualRect(model->index(last + 1)).top(), height);
    else EXPECT_FALSE(list->indexAt(QPoint(width / 2, expectedTop)).isValid()) << "the gap below the last row";
  }
  list->setItemDelegate(list->messageDelegate());
}

// Rows that fit the pane only without the 24 px below the last row: the
// scroll bar shows once and stays, instead of coming and going for ever.
TEST_F(MessageListViewTest, AListThatAlmostFitsSettles) {
  openWith(1, 3);
  const int last = list->monthModel()->rowCount() - 1;
  ASSERT_EQ(last, 3) << "a month header and its three rows";
  ASSERT_EQ(list->verticalScrollBar()->value(), 0);
  const int contents = list->visualRect(list->monthModel()->index(last)).bottom() + 1;
  struct Toggles : QObject {
    int shown = 0, hidden = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Show) ++shown;
      if (e->type() == QEvent::Hide) ++hidden;
      return false;
    }
  } toggles;
  QScrollBar* bar = list->verticalScrollBar();
  bar->installEventFilter(&toggles);
  for (const int slack : {MessageList::bottomGap / 2, 1, MessageList::bottomGap - 1}) {
    SCOPED_TRACE(slack);
    // The pane as high as the rows and a part of the gap.
    window->resize(900, window->height() + contents + slack - list->viewport()->height());
    QTest::qWait(100);
    ASSERT_EQ(list->viewport()->height(), contents + slack);
    toggles.shown = toggles.hidden = 0;
    QTest::qWait(400);
    EXPECT_EQ(toggles.shown + toggles.hidden, 0) << "the bar came and went";
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->maximum(), MessageList::bottomGap - slack);
  }
  // Room for the gap as well: no bar.
  window->resize(900, window->height() + contents + MessageList::bottomGap - list->viewport()->height());
  QTest::qWait(200);
  EXPECT_FALSE(bar->isVisible());
  EXPECT_EQ(bar->maximum(), 0);
}

// The hover tint eases in and out over 0.1 s and the selection over 0.12 s;
// each settles at its state in full.
TEST_F(MessageListViewTest, HoverAndSelectionEaseInAndOut) {
  openWith(2, 6);
  Motion::setInstant(false);
  MessageDelegate* d = list->messageDelegate();
  const int first = 1, second = 2;  // row 0 is the month header
  QTest::mouseMove(list->viewport(), centreOf(first));
  EXPECT_LT(d->hoverLevel(first), 1.0);
  EXPECT_TRUE(QTest::qWaitFor([&] { return d->hoverLevel(first) == 1.0; }, bx::test::patienceMs()));
  QTest::mouseMove(list->viewport(), centreOf(second));
  EXPECT_GT(d->hoverLevel(first), 0.0);
  EXPECT_TRUE(QTest::qWaitFor([&] { return d->hoverLevel(first) == 0.0 && d->hoverLevel(second) == 1.0; }, bx::test::patienceMs()));
  EXPECT_TRUE(d->hoverFades().isEmpty());

  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, centreOf(second));
  EXPECT_LT(d->selectLevel(second), 1.0);
  EXPECT_TRUE(QTest::qWaitFor([&] { return d->selectLevel(second) == 1.0; }, bx::test::patienceMs()));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, centreOf(first));
  EXPECT_GT(d->selectLevel(second), 0.0);
  EXPECT_TRUE(QTest::qWaitFor([&] { return d->selectLevel(second) == 0.0 && d->selectLevel(first) == 1.0; }, bx::test::patienceMs()));
  EXPECT_TRUE(d->selectFades().isEmpty());
  Motion::setInstant(true);
}

// In the main window the search field ends the toolbar, clear of the
// window's edge but not pushed away from it.
TEST_F(MessageListViewTest, TheSearchFieldKeepsAMarginFromTheWindowEdge) {
  int serial = 0;
  test::writeMonths(root(), QDate(2024, 6, 1), 2, 3, &serial);
  open();
  installBrowserColumns();
  AppStoreShell shell(*store);
  MainWindow main(shell);
  for (const QSize size : {QSize(1280, 800), QSize(1100, 620)}) {
    main.resize(size);
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    QLineEdit* field = shownSearchField(main);
    ASSERT_NE(field, nullptr);
    QCoreApplication::processEvents();
    const int gap = main.width() - field->mapTo(&main, QPoint(field->width(), 0)).x();
    EXPECT_GE(gap, 8) << size.width();
    EXPECT_LE(gap, 24) << size.width();
  }
}

// The search field, the subtitle and the window title are the list's: the
// desktop's find key reaches the field while the list is on screen, and
// all of them leave when the welcome page takes the window.
TEST_F(MessageListViewTest, ToolbarPiecesComeAndGoWithTheList) {
  int serial = 0;
  test::writeMonths(root(), QDate(2024, 6, 1), 2, 3, &serial);
  open();
  installBrowserColumns();
  AppStoreShell shell(*store);
  MainWindow main(shell);
  main.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
  main.activateWindow();
  QLineEdit* field = shownSearchField(main);
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(main.windowTitle(), BrowserText::windowTitle(store->sidebarTitle()));
  EXPECT_FALSE(field->hasFocus());
  QTest::keySequence(&main, QKeySequence::Find);
  EXPECT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }, bx::test::patienceMs()));

  QTemporaryDir empty;
  ASSERT_TRUE(store->changeArchiveRoot(empty.path().toStdString()));
  ASSERT_TRUE(QTest::qWaitFor([&] { return main.root()->showsWelcome() && !store->indexing(); }, bx::test::patienceMs()));
  QCoreApplication::processEvents();
  EXPECT_FALSE(field->isVisible());
  for (auto* block : main.findChild<QToolBar*>(QStringLiteral("toolbar"))->findChildren<TextBlock*>())
    EXPECT_FALSE(block->isVisible()) << block->text().toStdString();
  EXPECT_EQ(main.windowTitle(), "Brindlebox");
  main.setFocus();
  QTest::keySequence(&main, QKeySequence::Find);
  QCoreApplication::processEvents();
  EXPECT_FALSE(field->hasFocus());
}

TEST_F(MessageListViewTest, TheMonthAtTheTopIsReportedWhileScrolling) {
  openWith(12, 10);
  EXPECT_EQ(currentMonth(), MonthKey(2024, 6).index());
  QScrollBar* bar = list->verticalScrollBar();
  const int header = list->monthModel()->headerRow(MonthKey(2024, 2).index());
  const QRect r = list->visualRect(list->monthModel()->index(header));
  bar->setValue(bar->value() + r.top() + 5);  // inside February's header
  EXPECT_EQ(currentMonth(), MonthKey(2024, 2).index());
  bar->setValue(bar->value() + MessageDelegate::headerHeight() + 2 * MessageDelegate::rowHeight());  // a row of February
  EXPECT_EQ(currentMonth(), MonthKey(2024, 2).index());
  bar->setValue(bar->value() + 9 * MessageDelegate::rowHeight());  // January's header
  EXPECT_EQ(currentMonth(), MonthKey(2024, 1).index());
}

TEST_F(MessageListViewTest, ARegroupKeepsTheTopItemAndANewSelectionStartsAtTheTop) {
  openWith(12, 10);
  QScrollBar* bar = list->verticalScrollBar();
  bar->setValue(bar->maximum() / 2);
  const QString top = list->topAnchor();
  ASSERT_FALSE(top.isEmpty());
  store->refreshVisible();
  EXPECT_EQ(list->topAnchor(), top);
  store->setSidebar(SidebarItem::makeAccount(QStringLiteral("Work")));
  EXPECT_EQ(bar->value(), 0);
  EXPECT_EQ(list->topAnchor(), MonthListModel::monthAnchor(MonthKey(2024, 6).index()));
}

// Keys typed into the search and taken back again change the list's rows
// without a reset of its model: only the items on screen that changed are
// drawn again, and after every key the list shows what a drawing of the
// whole list shows. A key that finds the same messages draws nothing.
TEST_F(MessageListViewTest, KeysTypedAndTakenBackDrawOnlyWhatChangedAndShowTheRightRows) {
  openWith(14, 9);
  int resets = 0;
  QObject::connect(list->monthModel(), &QAbstractItemModel::modelReset, [&] { ++resets; });
  struct Paints : QObject {
    int count = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) ++count;
      return false;
    }
  } listPaints, spinePaints;
  list->viewport()->installEventFilter(&listPaints);
  spine->installEventFilter(&spinePaints);
  // A window draws all it was asked to in one frame: once the spine, asked
  // as well, has drawn, so has the list.
  const auto drawn = [&] {
    const int before = spinePaints.count;
    spine->update();
    return QTest::qWaitFor([&] { return spinePaints.count > before; }, bx::test::patienceMs());
  };
  const auto showsTheWholeList = [&]() -> ::testing::AssertionResult {
    QImage shown;
    if (!orrery::WindowPixels::shownInto(list->viewport(), shown))
      return ::testing::AssertionFailure() << "the window's pixels cannot be read";
    const QImage whole = list->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    shown = shown.convertToFormat(QImage::Format_RGB32);
    if (shown.size() != whole.size()) return ::testing::AssertionFailure() << "sizes differ";
    for (int y = 0; y < shown.height(); ++y)
      for (int x = 0; x < shown.width(); ++x)
        if (shown.pixel(x, y) != whole.pixel(x, y))
          return ::testing::AssertionFailure() << "first difference at " << x << "," << y << " (row "
                                               << list->indexAt(QPoint(x, y)).row() << ")";
    return ::testing::AssertionSuccess();
  };
  const struct {
    const char* text;
    bool sameRows;  // finds what the key before it found
  } keys[] = {{"g", false},        {"gr", false},       {"gra", false},      {"grac", true},
              {"grace", true},     {"grace r", false},  {"grace re", false}, {"grace rep", false},
              {"grace re", false}, {"grace r", false},  {"grace ", false},   {"grace", true},
              {"gra", false},      {"g", false},        {"", false},         {"report 1", false},
              {"report 12", false}, {"report 1", false}, {"report", false},  {"", false}};
  ASSERT_TRUE(drawn());
  for (const auto& key : keys) {
    SCOPED_TRACE(key.text);
    const int before = listPaints.count;
    store->setQuery(QString::fromLatin1(key.text));
    ASSERT_TRUE(drawn());
    if (key.sameRows) EXPECT_EQ(listPaints.count, before) << "nothing on screen changed";
    // A key that finds nothing shows the empty state instead of the list.
    if (!store->visible().empty()) EXPECT_TRUE(showsTheWholeList());
  }
  EXPECT_EQ(resets, 0);
}

TEST_F(MessageListViewTest, AListNobodyMovedStaysAtTheTopWhenNewerMonthsArrive) {
  // A scan delivers older months before newer ones: the list must end at
  // the newest month, not at the first batch's top row.
  openWith(12, 10);
  int serial = 1000;
  test::writeMonths(root(), QDate(2025, 6, 1), 6, 10, &serial);
  store->reloadArchive();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !store->indexing().has_value(); }, bx::test::patienceMs()));
  store->refreshVisible();
  QTest::qWait(20);
  EXPECT_EQ(list->verticalScrollBar()->value(), 0);
  EXPECT_EQ(list->topAnchor(), MonthListModel::monthAnchor(MonthKey(2025, 6).index()));
  EXPECT_EQ(currentMonth(), MonthKey(2025, 6).index());
  EXPECT_EQ(spine->currentMonth(), MonthKey(2025, 6).index());
}

TEST_F(MessageListViewTest, TitleSubtitleSearchAndResultsHeader) {
  openWith(3, 5);
  EXPECT_EQ(view->windowTitle(), QStringLiteral("Everything"));
  EXPECT_EQ(view->subtitle(), QStringLiteral("15 messages · 2024"));
  EXPECT_FALSE(view->resultsHeader()->isVisibleTo(view));
  view->searchField()->setFocus();
  QTest::keyClicks(view->searchField(), QStringLiteral("   "));
  EXPECT_EQ(store->query(), QStringLiteral("   "));
  EXPECT_FALSE(view->resultsHeader()->isVisibleTo(view)) << "only spaces: no results header";
  view->searchField()->clear();
  QTest::keyClicks(view->searchField(), QStringLiteral("Report"));
  EXPECT_EQ(store->query(), QStringLiteral("Report"));
  EXPECT_TRUE(view->resultsHeader()->isVisibleTo(view));
  EXPECT_EQ(view->resultsHeader()->text(), QStringLiteral("results for “Report”"));
}

// The results header comes down from the top edge as it fades in and goes
// back up as it fades out, on the snappy spring, and the list moves with
// it; under Reduce Motion it stands in its place and only fades. Time is
// stepped by hand, so the halfway state does not depend on the machine.
TEST_F(MessageListViewTest, TheResultsHeaderSlidesInAndOutOrOnlyFades) {
  openWith(3, 5);
  const struct {
    const char* name;
    bool reduce;
    Animation animation;
  } cases[] = {{"moving", false, Motion::snappy}, {"Reduce Motion", true, Motion::fade}};
  ResultsHeader* header = view->resultsHeader();
  QLineEdit* field = view->searchField();
  field->setFocus();
  const int h = header->sizeHint().height();
  auto headerTop = [&] { return header->mapTo(view, QPoint()).y(); };
  auto listTop = [&] {
    view->layout()->activate();
    return list->mapTo(view, QPoint()).y();
  };
  auto opacity = [&] {
    auto* fade = qobject_cast<QGraphicsOpacityEffect*>(header->graphicsEffect());
    return fade ? fade->opacity() : 1.0;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReduceMotion::shared().setOverride(c.reduce);
    Motion::setInstant(false);
    test::SteppedClock clock;
    const int duration = c.animation.durationMs();
    const int at = duration * 3 / 10;
    const double done = c.animation.progress(double(at) / duration);
    ASSERT_GT(done, 0.1);
    ASSERT_LT(done, 0.9);
    for (const bool in : {true, false}) {
      SCOPED_TRACE(in ? "in" : "out");
      if (in) {
        QTest::keyClicks(field, QStringLiteral("Report"));
      } else {
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
      }
      clock.step(at);
      const double shown = in ? done : 1 - done;
      EXPECT_TRUE(header->isVisibleTo(view));
      EXPECT_NEAR(opacity(), shown, 0.03);
      if (c.reduce) {
        EXPECT_EQ(headerTop(), 0) << "no movement";
        EXPECT_EQ(listTop(), h);
      } else {
        EXPECT_NEAR(headerTop(), -(1 - shown) * h, 1.5);
        EXPECT_NEAR(listTop(), shown * h, 1.5);
      }
      clock.run(duration);
      EXPECT_EQ(header->isVisibleTo(view), in);
      EXPECT_EQ(header->graphicsEffect(), nullptr) << "drawn as before once still";
      EXPECT_EQ(listTop(), in ? h : 0);
      if (in) {
        EXPECT_EQ(headerTop(), 0);
      }
    }
    EXPECT_EQ(header->text(), QStringLiteral("results for “Report”")) << "left with the results it showed";
  }
}

// The count of results rolls after every key for a third of a second: each
// frame of it draws the count's own box, never the header behind it nor the
// text beside it, and the roll ends on the new count.
TEST_F(MessageListViewTest, ARollingResultCountRedrawsOnlyItself) {
  openWith(3, 5);
  ResultsHeader* header = view->resultsHeader();
  auto* count = header->findChild<CountText*>();
  ASSERT_TRUE(count);
  store->setQuery(QStringLiteral("Report"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return header->graphicsEffect() == nullptr && count->text() == "15"; },
                              bx::test::patienceMs()));
  QCoreApplication::processEvents();
  struct Paints : QObject {
    std::map<QObject*, int> counts;
    bool eventFilter(QObject* o, QEvent* e) override {
      if (e->type() == QEvent::Paint) ++counts[o];
      return false;
    }
  } paints;
  const auto texts = header->findChildren<TextBlock*>();
  for (QWidget* w : std::initializer_list<QWidget*>{header, count}) w->installEventFilter(&paints);
  for (TextBlock* t : texts) t->installEventFilter(&paints);
  Motion::setInstant(false);
  for (const char* query : {"Grace", "Report 2"}) {
    SCOPED_TRACE(query);
    const QString before = count->text();
    store->setQuery(QString::fromLatin1(query));
    ASSERT_TRUE(count->isRolling());
    ASSERT_NE(count->text(), before);
    // The key's own frame draws the header's new text; what follows is the roll.
    paints.counts.clear();
    ASSERT_TRUE(QTest::qWaitFor([&] { return paints.counts[count] > 0; }, bx::test::patienceMs()));
    paints.counts.clear();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !count->isRolling(); }, bx::test::patienceMs()));
    QCoreApplication::processEvents();
    EXPECT_GT(paints.counts[count], 2) << "the roll draws frames";
    EXPECT_EQ(paints.counts[header], 0);
    for (TextBlock* t : texts) {
      if (t != count) EXPECT_EQ(paints.counts[t], 0);
    }
  }
  Motion::setInstant(true);
}

// A roll drawn from glyphs shaped once for it: at its ends it has the
// pixels of its old and its new text drawn plainly, wherever it is aligned.
TEST_F(MessageListViewTest, ARollBeginsAndEndsOnThePlainText) {
  QFont font = Theme::Font::system(11.5, QFont::DemiBold, true);
  const struct {
    const char* from;
    const char* to;
    bool down;
    bool alignRight;
  } cases[] = {{"15", "10", true, false},   {"1,204", "1,387", false, true},
               {"9", "12", false, false},   {"12,000", "980", true, true}};
  for (const auto& c : cases) {
    for (const qreal t : {0.0, 1.0}) {
      SCOPED_TRACE(std::string(c.from) + " to " + c.to + " at " + std::to_string(t));
      QImage rolled(120, 40, QImage::Format_ARGB32_Premultiplied), plain = rolled;
      const QString from = QString::fromLatin1(c.from), to = QString::fromLatin1(c.to);
      const QPointF origin(7.25, 24);
      {
        rolled.fill(Qt::white);
        QPainter p(&rolled);
        p.setFont(font);
        p.setPen(Qt::black);
        CountText::paintRoll(p, origin, from, to, t, c.down, c.alignRight);
      }
      {
        plain.fill(Qt::white);
        QPainter p(&plain);
        p.setFont(font);
        p.setPen(Qt::black);
        const QFontMetricsF fm(p.font());
        const QString shown = t == 0 ? from : to;
        const qreal wide = std::max(fm.horizontalAdvance(from), fm.horizontalAdvance(to));
        const qreal x = origin.x() + (c.alignRight ? wide - fm.horizontalAdvance(shown) : 0);
        p.drawText(QPointF(x, origin.y()), shown);
      }
      EXPECT_EQ(rolled, plain);
    }
  }
}

// Glyphs kept from one frame of a roll to the next draw what paintRoll
// draws, and are shaped anew when the texts, the direction or the font of
// the next frame differ.
TEST_F(MessageListViewTest, KeptRollGlyphsFollowEachNewRoll) {
  const QFont regular = Theme::Font::system(11.5, QFont::DemiBold, true);
  QFont large = regular;
  large.setPointSizeF(17);
  const struct {
    const char* from;
    const char* to;
    bool down;
    const QFont& font;
  } frames[] = {{"1,204", "1,387", false, regular}, {"1,204", "1,387", false, regular},
                {"1,387", "1,412", false, regular}, {"1,387", "1,412", true, regular},
                {"1,387", "1,412", true, large},    {"9", "12", false, large}};
  CountText::RollGlyphs kept;
  // One image throughout, as a view draws every frame on one device.
  QImage viaKept(120, 40, QImage::Format_ARGB32_Premultiplied), fresh = viaKept;
  for (const auto& f : frames) {
    for (const qreal t : {0.0, 0.4, 1.0}) {
      SCOPED_TRACE(std::string(f.from) + " to " + f.to + (f.down ? " down" : " up") + " at " + std::to_string(t) +
                   " in " + std::to_string(f.font.pointSizeF()) + " pt");
      const QString from = QString::fromLatin1(f.from), to = QString::fromLatin1(f.to);
      const QPointF origin(7.25, 30);
      for (QImage* image : {&viaKept, &fresh}) {
        image->fill(Qt::white);
        QPainter p(image);
        p.setFont(f.font);
        p.setPen(Qt::black);
        if (image == &viaKept) kept.paint(p, p.font(), origin, from, to, t, f.down, true);
        else CountText::paintRoll(p, origin, from, to, t, f.down, true);
      }
      EXPECT_EQ(viaKept, fresh);
    }
  }
}

TEST_F(MessageListViewTest, EmptyStates) {
  openWith(2, 3);
  struct Case {
    SidebarItem item;
    QString title;
    bool showEverything;
  } cases[] = {
      {SidebarItem::makeSmart(SmartFilter::suspicious), QStringLiteral("All clear"), true},
      {SidebarItem::makeSmart(SmartFilter::large), QStringLiteral("Nothing here"), true},
      {SidebarItem::makeSmart(SmartFilter::trackers), QStringLiteral("Nothing here"), true},
      {SidebarItem::makeAccount(QStringLiteral("Nobody")), QStringLiteral("Nothing here"), true},
  };
  for (const auto& c : cases) {
    store->setSidebar(c.item);
    auto* empty = qobject_cast<VaultEmpty*>(view->emptyState());
    ASSERT_TRUE(empty) << c.title.toStdString();
    EXPECT_EQ(empty->titleBlock()->text(), c.title);
    EXPECT_EQ(empty->textBlock()->text(), BrowserText::emptyText(c.item));
    auto* show = empty->findChild<VaultButton*>();
    EXPECT_EQ(show != nullptr, c.showEverything);
  }
  auto* show = qobject_cast<VaultEmpty*>(view->emptyState())->findChild<VaultButton*>();
  QTest::mouseClick(show, Qt::LeftButton);
  EXPECT_EQ(store->sidebar(), SidebarItem::makeAll());
  EXPECT_EQ(view->emptyState(), nullptr);

  store->setQuery(QStringLiteral("zzzz nothing"));
  auto* search = qobject_cast<VaultEmpty*>(view->emptyState());
  ASSERT_TRUE(search);
  EXPECT_EQ(search->titleBlock()->text(), QStringLiteral("Nothing matches “zzzz nothing”"));
}

// Each key typed into the search changes the list; the reader's empty state
// stays the one widget throughout and offers "Open the Newest" only while the
// list has rows.
TEST_F(MessageListViewTest, ReadersEmptyStateFollowsWhetherTheListHasRows) {
  openWith(2, 3);
  ReaderView reader(store.get());
  reader.resize(400, 600);
  reader.show();
  auto offersNewest = [&] {
    auto* open = reader.emptyState()->findChild<QWidget*>(QStringLiteral("openNewest"));
    return open && open->isVisibleTo(&reader);
  };
  QWidget* first = reader.emptyState();
  ASSERT_TRUE(first);
  EXPECT_TRUE(offersNewest());
  const QRect titleWithButton = qobject_cast<VaultEmpty*>(first)->titleBlock()->geometry();

  store->setQuery(QStringLiteral("Report"));
  ASSERT_FALSE(store->visible().empty());
  store->setQuery(QStringLiteral("Repor"));
  EXPECT_EQ(reader.emptyState(), first) << "rows before and after: the same empty state";

  store->setQuery(QStringLiteral("zzzz nothing"));
  ASSERT_TRUE(store->visible().empty());
  EXPECT_EQ(reader.emptyState(), first) << "no rows: the same empty state without its button";
  EXPECT_FALSE(offersNewest());
  // Without the button the rest sits lower, centred as an empty state made
  // without actions would be.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  VaultEmpty bare(QStringLiteral("envelope.open"), QStringLiteral("Pick a message"),
                  QStringLiteral("Messages open here with remote images and trackers switched off."));
  bare.resize(first->size());
  bare.show();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  EXPECT_EQ(qobject_cast<VaultEmpty*>(first)->titleBlock()->geometry(), bare.titleBlock()->geometry());
  EXPECT_NE(qobject_cast<VaultEmpty*>(first)->titleBlock()->geometry(), titleWithButton);
  store->setQuery(QStringLiteral("zzzz nothing at all"));
  EXPECT_EQ(reader.emptyState(), first);

  store->setQuery(QString());
  EXPECT_EQ(reader.emptyState(), first);
  EXPECT_TRUE(offersNewest());
}

// A search that finds nothing says so for the words typed last, from the one
// empty state it keeps while keys come.
TEST_F(MessageListViewTest, SearchEmptyStateFollowsTheTypedWords) {
  openWith(2, 3);
  store->setQuery(QStringLiteral("zzzz"));
  auto* empty = qobject_cast<VaultEmpty*>(view->emptyState());
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->titleBlock()->text(), QStringLiteral("Nothing matches “zzzz”"));
  const QPointer<VaultEmpty> kept(empty);
  store->setQuery(QStringLiteral("zzzz nothing"));
  ASSERT_TRUE(kept) << "the next key keeps the empty state";
  EXPECT_EQ(view->emptyState(), empty);
  EXPECT_EQ(empty->titleBlock()->text(), QStringLiteral("Nothing matches “zzzz nothing”"));
  EXPECT_EQ(empty->objectName(), QStringLiteral("emptyState-search"));

  // Rows again, then none for other words: the title is theirs.
  store->setQuery(QStringLiteral("Report"));
  EXPECT_EQ(view->emptyState(), nullptr);
  store->setQuery(QStringLiteral("qqqq"));
  ASSERT_TRUE(view->emptyState());
  EXPECT_EQ(qobject_cast<VaultEmpty*>(view->emptyState())->titleBlock()->text(), QStringLiteral("Nothing matches “qqqq”"));

  // Another kind of empty state is made anew.
  store->setQuery(QString());
  store->setSidebar(SidebarItem::makeAccount(QStringLiteral("Nobody")));
  auto* filter = qobject_cast<VaultEmpty*>(view->emptyState());
  ASSERT_TRUE(filter);
  EXPECT_EQ(filter->titleBlock()->text(), QStringLiteral("Nothing here"));
  EXPECT_EQ(filter->objectName(), QStringLiteral("emptyState-filter"));
}

TEST_F(MessageListViewTest, EmptyVaultOffersABackUpOnlyWithAccounts) {
  open();
  MessageListView v(*store);
  EXPECT_EQ(v.emptyKind(), QStringLiteral("vault"));
  auto* empty = qobject_cast<VaultEmpty*>(v.emptyState());
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->titleBlock()->text(), QStringLiteral("The vault is empty"));
  auto* backUp = empty->findChild<VaultButton*>();
  ASSERT_TRUE(backUp);
  EXPECT_FALSE(backUp->isEnabled());
  EXPECT_EQ(v.subtitle(), QStringLiteral("0 messages"));
}

TEST_F(MessageListViewTest, MarkupInSubjectsAndTitlesStaysText) {
  int serial = 0;
  test::Mail m;
  m.date = QDateTime(QDate(2024, 5, 2), QTime(10, 0), QTimeZone::utc());
  m.subject = QStringLiteral("R&D <b>x</b> <img src=x>");
  m.fromName = QStringLiteral("R&D <b>x");
  test::writeMail(root(), m, serial++);
  openWith(0, 0);
  ASSERT_EQ(list->monthModel()->rowCount(), 2);
  const MessageRecord* r = list->monthModel()->recordAt(1);
  ASSERT_TRUE(r);
  EXPECT_EQ(MessageDelegate::subjectText(*r), QStringLiteral("R&D <b>x</b> <img src=x>"));
  EXPECT_TRUE(list->monthModel()->index(1).data(Qt::AccessibleTextRole).toString().startsWith(QStringLiteral("R&D <b>x, ")));
}

}  // namespace

// What a key paints (the pane's panel, the spine, the results header, the
// list's rows and its scroll bar, in the application's style) is drawn
// without the shared thread pool: the raster engine hands a tall fill to
// that pool in pieces and waits for all of them, so on a busy machine a
// frame would wait for cores. With every pool thread held until the paint
// is done, no paint runs the hold out.
TEST_F(MessageListViewTest, AKeyPaintsWithoutWaitingForTheSharedPool) {
  AppPalette::install();
  openWith(24, 30);
  view->searchField()->setFocus();
  QTest::keyClicks(view->searchField(), QStringLiteral("Report"));
  QCoreApplication::processEvents();
  ASSERT_TRUE(list->verticalScrollBar()->isVisible()) << "a list taller than the pane";
  ASSERT_GT(list->verticalScrollBar()->height(), 400);
  const struct {
    const char* name;
    QWidget* widget;
  } painted[] = {
      {"the list's scroll bar", list->verticalScrollBar()},
      {"the list's rows", list->viewport()},
      {"the pane", view},
      {"the results header", view->resultsHeader()},
      {"the spine", spine},
      {"the whole window", window.get()},
  };
  for (const auto& p : painted) EXPECT_TRUE(test::runsWithThePoolHeld([&] { p.widget->repaint(); })) << p.name;
}
