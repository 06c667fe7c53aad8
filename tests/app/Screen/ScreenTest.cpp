// The real main window as the display shows it, under a real X server: the
// wheel is turned by the X server (xdotool) and the pixels are read back
// from the screen, not from a fresh drawing of the widgets. After each
// scroll the screen must hold what a repaint of the same state draws.
//   xvfb-run -a -s "-screen 0 1600x1000x24" env QT_QPA_PLATFORM=xcb test_app_screen

#include "AppOnX.h"
#include "CountServer.h"
#include "Browser/BrowserFixture.h"
#include "Browser/MessageList.h"
#include "Browser/MessageListView.h"
#include "Browser/MonthListModel.h"
#include "Browser/SidebarView.h"
#include "Browser/TimelineSpine.h"
#include "Platform/WebSandbox.h"
#include "Reader/MailContent.h"
#include "Reader/MailWebView.h"
#include "Reader/MessageReader.h"
#include "Reader/ReaderView.h"
#include "Shell/AppPalette.h"
#include "Shell/AppSession.h"
#include "Shell/BrindleboxCommands.h"
#include "Shell/MainWindow.h"
#include "Shell/RootView.h"
#include "Shell/SettingsWindow.h"
#include "Shell/SheetHost.h"
#include "Store/AppStore.h"

#include <QCursor>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWindow>

#include <optional>

#include <gtest/gtest.h>

using namespace bx;
using namespace bx::test;

namespace {

// The reader's scheme exists before the application does.
const bool schemeRegistered = [] {
  MailContent::registerScheme();
  return true;
}();

bool waitUntil(const std::function<bool()>& done, int ms = 15000) { return waitUntilOnX(done, ms); }






class ScreenTest : public AppOnXTest {
protected:
  // The application over the vault written so far, its window shown at
  // `size` and every message read.
  void launch(QSize size = QSize(1280, 800)) {
    ASSERT_NO_FATAL_FAILURE(startApp(size));
    ASSERT_TRUE(waitUntil([&] { return list() && list()->isVisible() && list()->monthModel()->rowCount() > 0; }));
    settledPixels(globalRect(&window()));
  }

  MessageList* list() { return window().findChild<MessageList*>(); }

  // Clicks into the search field, as a person would, and waits for its focus.
  void clickIntoSearch(QLineEdit*& field) {
    ASSERT_TRUE(waitUntil([&] {
      field = window().findChild<QLineEdit*>(QStringLiteral("searchField"));
      return field && field->isVisible();
    }));
    // Under a window manager a click can land while the window is still
    // being placed; a person would click again.
    for (int tries = 0; tries < 3 && !field->hasFocus(); ++tries) {
      ASSERT_NO_FATAL_FAILURE(click(field->mapToGlobal(field->rect().center())));
      waitUntil([&] { return field->hasFocus(); }, 5000);
    }
    ASSERT_TRUE(field->hasFocus());
  }

  // Saves both pictures when they differ, for a person to look at.
  void keep(const QImage& shown, const QImage& drawn, const QString& name) {
    const QString dir = qEnvironmentVariable("BX_SCREEN_SHOTS", QDir::tempPath() + "/screen-shots");
    QDir().mkpath(dir);
    shown.save(dir + "/" + name + "-shown.png");
    drawn.save(dir + "/" + name + "-repainted.png");
  }

  // The screen over `area` now, against the screen once every widget of the
  // window has been drawn again in the same state.
  void expectScreenIsARepaint(QWidget* area, const QString& name) { expectScreenIsARepaint({{area, name}}); }
  // Every area is read off the screen before the one repaint: a repaint
  // forced for the first would otherwise hide what is stale in the others.
  void expectScreenIsARepaint(const std::vector<std::pair<QWidget*, QString>>& areas) {
    std::vector<QImage> shown;
    for (const auto& [area, name] : areas) shown.push_back(settledPixels(globalRect(area)));
    for (QWidget* w : window().findChildren<QWidget*>()) w->update();
    window().update();
    for (size_t i = 0; i < areas.size(); ++i) {
      const QString& name = areas[i].second;
      const QImage drawn = settledPixels(globalRect(areas[i].first));
      ASSERT_FALSE(shown[i].isNull()) << name.toStdString();
      int differing = 0;
      for (int y = 0; y < shown[i].height(); ++y)
        for (int x = 0; x < shown[i].width(); ++x)
          if (shown[i].pixel(x, y) != drawn.pixel(x, y)) ++differing;
      if (differing) keep(shown[i], drawn, name);
      EXPECT_EQ(differing, 0) << name.toStdString() << ": pixels on screen that a repaint draws otherwise";
    }
  }

};

// Wheel notches and timeline clicks over a list of a few hundred rows: the
// screen shows the rows and month headers the list scrolled to.
TEST_F(ScreenTest, TheMessageListShowsWhatItScrollsTo) {
  writeMonths(vault.path(), QDate(2024, 6, 1), 30, 12, &serial);
  ASSERT_NO_FATAL_FAILURE(launch());
  MessageList* messages = list();
  QScrollBar* bar = messages->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 10 * messages->viewport()->height());
  // The pointer rests over the monograms and senders: no tooltips there.
  const QPoint over = messages->viewport()->mapToGlobal(QPoint(60, messages->viewport()->height() / 2));

  for (int round = 0; round < 3; ++round) {
    const int before = bar->value();
    ASSERT_NO_FATAL_FAILURE(turnWheel(over, 5));
    ASSERT_TRUE(waitUntil([&] { return bar->value() > before; })) << "the wheel did not scroll the list";
    expectScreenIsARepaint(messages->viewport(), QStringLiteral("list-wheel-%1").arg(round));
  }
  ASSERT_NO_FATAL_FAILURE(turnWheel(over, 3, 4));
  expectScreenIsARepaint(messages->viewport(), QStringLiteral("list-wheel-back"));

  // Years on the timeline, far down and back up.
  auto* spine = window().findChild<TimelineSpine*>();
  ASSERT_NE(spine, nullptr);
  const SpineGeometry& g = spine->geometryNow();
  ASSERT_FALSE(g.isEmpty());
  for (const int month : {SpineGeometry::index(2022, 3), SpineGeometry::index(2023, 11), SpineGeometry::index(2024, 5)}) {
    const int before = bar->value();
    const QPoint at = spine->mapToGlobal(QPoint(60, int(g.top(month) + g.rowHeight / 2)));
    ASSERT_NO_FATAL_FAILURE(click(at));
    ASSERT_TRUE(waitUntil([&] { return bar->value() != before; })) << "the timeline did not move the list";
    ASSERT_TRUE(waitUntil([&] { return session->store().timeline().currentMonth() &&
                                       session->store().timeline().currentMonth()->index() == month; }));
    // Away from the spine, so that neither its tip nor its tooltip stays.
    ASSERT_NO_FATAL_FAILURE(movePointer(over));
    expectScreenIsARepaint(messages->viewport(), QStringLiteral("list-timeline-%1").arg(month));
  }
}

// The sidebar scrolls under the wheel as well.
TEST_F(ScreenTest, TheSidebarShowsWhatItScrollsTo) {
  writeMonths(vault.path(), QDate(2024, 6, 1), 3, 4, &serial);
  ASSERT_NO_FATAL_FAILURE(launch(QSize(1100, 620)));
  QList<SavedSearch> searches;
  for (int i = 0; i < 30; ++i) searches.append({QUuid::createUuid(), QStringLiteral("Search %1").arg(i), "report"});
  session->store().setSavedSearches(searches);
  auto* sidebar = window().findChild<SidebarView*>();
  ASSERT_NE(sidebar, nullptr);
  QAbstractItemView* tree = sidebar->tree();
  QScrollBar* bar = tree->verticalScrollBar();
  ASSERT_TRUE(waitUntil([&] { return bar->maximum() > tree->viewport()->height(); }));
  const QPoint over = tree->viewport()->mapToGlobal(QPoint(tree->viewport()->width() - 30, tree->viewport()->height() / 2));
  for (int round = 0; round < 2; ++round) {
    const int before = bar->value();
    ASSERT_NO_FATAL_FAILURE(turnWheel(over, 4));
    ASSERT_TRUE(waitUntil([&] { return bar->value() > before; })) << "the wheel did not scroll the sidebar";
    expectScreenIsARepaint(tree->viewport(), QStringLiteral("sidebar-wheel-%1").arg(round));
  }
}

// The reader's body of a long message scrolls under the wheel.
TEST_F(ScreenTest, TheReaderShowsWhatItScrollsTo) {
  Mail mail;
  mail.subject = QStringLiteral("A long letter");
  for (int i = 0; i < 200; ++i) mail.body += QStringLiteral("Line %1 of a long letter, written to be scrolled.\r\n").arg(i);
  mail.date = QDateTime(QDate(2024, 5, 2), QTime(9, 0), QTimeZone::utc());
  const QString path = writeMail(vault.path(), mail, serial++);
  writeMonths(vault.path(), QDate(2024, 6, 1), 2, 4, &serial);
  ASSERT_NO_FATAL_FAILURE(launch());
  session->store().setSelectedPath(path);
  MailWebView* web = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    auto* reader = window().findChild<ReaderView*>()->reader();
    web = reader ? reader->webView() : nullptr;
    return web && web->isVisible() && web->loadsStarted() > 0 && !web->page()->isLoading();
  }, 30000));
  const QRect r = globalRect(web);
  const QPoint over = r.center();
  for (int round = 0; round < 2; ++round) {
    const QImage before = settledPixels(r);
    ASSERT_NO_FATAL_FAILURE(turnWheel(over, 4));
    ASSERT_TRUE(waitUntil([&] { return screenPixels(r) != before; })) << "the wheel did not scroll the body";
    expectScreenIsARepaint(web, QStringLiteral("reader-wheel-%1").arg(round));
  }
}

// The engine's start, seconds of work beside the window's own thread,
// waits until the person stops typing: the first keys after the window
// opens meet no page being made, and the view comes once they stop.
TEST_F(ScreenTest, NoWebViewIsStartedWhileKeysComeAndOneIsOnceTheyStop) {
  writeMonths(vault.path(), QDate(2024, 6, 1), 1, 6, &serial);
  QElapsedTimer sinceStart;
  sinceStart.start();
  ASSERT_NO_FATAL_FAILURE(startApp(QSize(1280, 800)));
  QLineEdit* field = nullptr;
  ASSERT_NO_FATAL_FAILURE(clickIntoSearch(field));
  // The pane was drawn after the clock started; a click later than the
  // pause leaves nothing to tell.
  if (sinceStart.elapsed() >= ReaderView::kSpareQuietMs - 200)
    GTEST_SKIP() << "the window took " << sinceStart.elapsed() << " ms to take its first click";
  EXPECT_EQ(MailWebView::spare(), nullptr) << "a web view was started before the first key";
  // Keys one after another, each waited for, over twice the pause.
  QElapsedTimer typing;
  typing.start();
  const QString keys = QStringLiteral("meeting report invoices");
  for (int i = 0; typing.elapsed() < 2 * ReaderView::kSpareQuietMs; ++i) {
    const QString shown = field->text();
    if (i % keys.size() == 0 && i > 0) {
      ASSERT_NO_FATAL_FAILURE(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a"), QStringLiteral("BackSpace")}));
      ASSERT_TRUE(waitUntil([&] { return field->text().isEmpty(); }));
      continue;
    }
    ASSERT_NO_FATAL_FAILURE(xdotool({QStringLiteral("type"), QString(keys[i % keys.size()])}));
    ASSERT_TRUE(waitUntil([&] { return field->text().size() > shown.size(); }));
    ASSERT_EQ(MailWebView::spare(), nullptr) << "a web view was started " << typing.elapsed() << " ms into the typing";
  }
  EXPECT_TRUE(waitUntil([&] { return MailWebView::spare() != nullptr; }, 30000))
      << "the keys stopped and nothing was started for the first message";
}

// The web engine's first page starts while the window waits for its first
// click, not inside it: the first message clicked opens in the view made
// then, and the click starts no page of its own.
TEST_F(ScreenTest, TheFirstMessageClickedOpensInAViewStartedBeforeTheClick) {
  writeMonths(vault.path(), QDate(2024, 6, 1), 1, 6, &serial);
  ASSERT_NO_FATAL_FAILURE(launch());
  QPointer<MailWebView> ahead;
  EXPECT_TRUE(waitUntil([&] {
    ahead = MailWebView::spare();
    return ahead && ahead->window() == &window() && ahead->page()->url() == QUrl(QStringLiteral("about:blank")) &&
           !ahead->page()->isLoading();
  }, 30000)) << "the window stood idle and nothing was started for the first message";
  const QString path = QString::fromStdString(session->store().visible().front()->path);
  const std::optional<QRect> row = list()->rowRect(path);
  ASSERT_TRUE(row.has_value());
  ASSERT_NO_FATAL_FAILURE(click(list()->viewport()->mapToGlobal(row->center())));
  MailWebView* web = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    auto* reader = window().findChild<ReaderView*>()->reader();
    web = reader ? reader->webView() : nullptr;
    return web && web->isVisible() && web->loadsStarted() > 0 && !web->page()->isLoading();
  }, 30000)) << "the click opened nothing";
  EXPECT_TRUE(ahead && web == ahead.data()) << "the first click started a web view of its own";
}

} // namespace

namespace {

QWidget* readerPiece(MainWindow& window, const char* name) {
  auto* view = window.findChild<ReaderView*>();
  MessageReader* reader = view ? view->reader() : nullptr;
  return reader ? reader->findChild<QWidget*>(QString::fromLatin1(name)) : nullptr;
}

// Chips beyond the reader's width are reached with an ordinary mouse: the
// vertical wheel and Shift with it move the row sideways, and each end that
// hides chips says so and moves the row when clicked.
TEST_F(ScreenTest, TheAttachmentRowScrollsUnderTheWheelAndShowsThatMoreIsThere) {
  Mail mail;
  mail.subject = QStringLiteral("Six files");
  mail.attachments = 6;
  mail.date = QDateTime(QDate(2024, 5, 2), QTime(9, 0), QTimeZone::utc());
  const QString path = writeMail(vault.path(), mail, serial++);
  ASSERT_NO_FATAL_FAILURE(launch(QSize(1100, 620)));
  session->store().setSelectedPath(path);
  QScrollArea* row = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    row = qobject_cast<QScrollArea*>(readerPiece(window(), "attachments"));
    return row && row->isVisible();
  }, 30000));
  QScrollBar* bar = row->horizontalScrollBar();
  ASSERT_GT(bar->maximum(), 0) << "six chips fit the reader at the smallest window";
  QWidget* before = row->findChild<QWidget*>("chipsBefore");
  QWidget* after = row->findChild<QWidget*>("chipsAfter");
  EXPECT_TRUE(before && !before->isVisible());
  EXPECT_TRUE(after && after->isVisible()) << "nothing says that more chips are there";

  // Over the middle of the row, clear of its ends.
  const QPoint over = row->viewport()->mapToGlobal(QPoint(row->viewport()->width() / 2, row->viewport()->height() / 2));
  ASSERT_NO_FATAL_FAILURE(turnWheel(over, 1));
  ASSERT_TRUE(waitUntil([&] { return bar->value() > 0; }, 3000)) << "the vertical wheel does not move the row";
  ASSERT_TRUE(before && after);
  EXPECT_TRUE(before->isVisible());
  const int afterWheel = bar->value();
  ASSERT_NO_FATAL_FAILURE(xdotool({"keydown", "shift", "click", "5", "keyup", "shift"}));
  ASSERT_TRUE(waitUntil([&] { return bar->value() > afterWheel || bar->value() == bar->maximum(); }))
      << "Shift with the wheel does not move the row";
  ASSERT_NO_FATAL_FAILURE(turnWheel(over, 30));
  ASSERT_TRUE(waitUntil([&] { return bar->value() == bar->maximum(); }));
  EXPECT_FALSE(after->isVisible());
  // The last chip is wholly in view.
  QList<QWidget*> chips;
  for (QWidget* w : row->widget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (w->isVisible()) chips << w;
  ASSERT_FALSE(chips.isEmpty());
  QWidget* last = *std::max_element(chips.begin(), chips.end(), [](QWidget* a, QWidget* b) { return a->x() < b->x(); });
  EXPECT_TRUE(row->viewport()->rect().contains(QRect(last->mapTo(row->viewport(), QPoint(0, 0)), last->size())));

  // Back with the wheel turned the other way, then by the leading end.
  ASSERT_NO_FATAL_FAILURE(turnWheel(over, 1, 4));
  ASSERT_TRUE(waitUntil([&] { return bar->value() < bar->maximum(); }));
  EXPECT_TRUE(after->isVisible());
  const int now = bar->value();
  ASSERT_NO_FATAL_FAILURE(click(before->mapToGlobal(before->rect().center())));
  ASSERT_TRUE(waitUntil([&] { return bar->value() < now; })) << "the leading end does not move the row";
  expectScreenIsARepaint(row, QStringLiteral("chips"));
}

// Keys typed into the search, each checked on the screen: a key that keeps
// the newest row and drops some below it, keys that find the same rows, one
// that finds nothing and keys that bring rows back, some of them where they
// were before. The oldest month holds drafts only: "dr" changes the other
// months' bars but not the largest one, so the spine's scale holds.
TEST_F(ScreenTest, TheMessageListShowsWhatEachKeyFinds) {
  const QString subjects[] = {"Budget zeta", "Budget draft", "Budget zeta", "Budget draft", "Budget draft",
                              "Budget zeta", "Budget draft", "Budget draft", "Budget zeta", "Budget draft"};
  for (int month = 0; month < 5; ++month)
    for (int i = 0; i < 10; ++i) {
      Mail mail;
      mail.subject = subjects[i];
      // Newest first within the month in the order of the table.
      mail.date = QDateTime(QDate(2024, 6 - month, 28 - 2 * i), QTime(9, 0), QTimeZone::utc());
      writeMail(vault.path(), mail, serial++);
    }
  for (int i = 0; i < 10; ++i) {
    Mail mail;
    mail.subject = "Budget draft";
    mail.date = QDateTime(QDate(2024, 1, 28 - 2 * i), QTime(9, 0), QTimeZone::utc());
    writeMail(vault.path(), mail, serial++);
  }
  ASSERT_NO_FATAL_FAILURE(launch());
  AppStore& store = session->store();
  QLineEdit* field = nullptr;
  ASSERT_NO_FATAL_FAILURE(clickIntoSearch(field));
  // The pointer away from the rows: no hover.
  ASSERT_NO_FATAL_FAILURE(movePointer(field->mapToGlobal(field->rect().center())));
  MessageList* messages = list();

  const struct {
    const char* keys;  // for xdotool
    const char* query;
    size_t found;
  } steps[] = {
      {"B u d g e t space", "Budget ", 60},
      {"z e", "Budget ze", 20},
      {"t a", "Budget zeta", 20},
      {"BackSpace BackSpace", "Budget ze", 20},
      {"q", "Budget zeq", 0},
      {"BackSpace BackSpace BackSpace", "Budget ", 60},
      {"d r", "Budget dr", 40},
      {"BackSpace BackSpace", "Budget ", 60},
  };
  for (const auto& step : steps) {
    QStringList args{"key", "--delay", "40"};
    args += QString::fromLatin1(step.keys).split(QLatin1Char(' '));
    ASSERT_NO_FATAL_FAILURE(xdotool(args));
    ASSERT_TRUE(waitUntil([&] { return store.query() == QLatin1String(step.query); }))
        << store.query().toStdString();
    ASSERT_EQ(store.visible().size(), step.found) << step.query;
    if (step.found == 0) continue;
    ASSERT_TRUE(waitUntil([&] { return messages->isVisible(); }));
    // Rows that stay where they were are only kept while the list's width
    // stays: a scroll bar that comes or goes draws every row.
    ASSERT_TRUE(messages->verticalScrollBar()->isVisible()) << step.query;
    const QString name = QStringLiteral("search-") + QString::fromLatin1(step.query).simplified();
    // The count rolled to what the key found and the spine's bars and year
    // labels follow the months found: neither keeps a stale piece.
    expectScreenIsARepaint({{messages->viewport(), name},
                            {window().findChild<ResultsHeader*>(), name + QStringLiteral("-header")},
                            {window().findChild<TimelineSpine*>(), name + QStringLiteral("-spine")}});
  }
}

// Escape in the search field clears the query and gives the whole list
// back; the next Escape leaves the field for the list.
TEST_F(ScreenTest, EscapeClearsTheSearchAndThenLeavesTheField) {
  writeMonths(vault.path(), QDate(2024, 6, 1), 3, 6, &serial);
  ASSERT_NO_FATAL_FAILURE(launch());
  AppStore& store = session->store();
  QLineEdit* field = nullptr;
  ASSERT_NO_FATAL_FAILURE(clickIntoSearch(field));
  ASSERT_NO_FATAL_FAILURE(xdotool({"type", "--delay", "30", "Lovelace"}));
  ASSERT_TRUE(waitUntil([&] { return store.query() == "Lovelace"; })) << store.query().toStdString();
  ASSERT_LT(store.visible().size(), store.records().size());

  ASSERT_NO_FATAL_FAILURE(xdotool({"key", "Escape"}));
  ASSERT_TRUE(waitUntil([&] { return store.query().isEmpty(); })) << "Escape left the query";
  EXPECT_TRUE(field->text().isEmpty());
  EXPECT_EQ(store.visible().size(), store.records().size());
  EXPECT_TRUE(field->hasFocus()) << "the first Escape only clears";

  ASSERT_NO_FATAL_FAILURE(xdotool({"key", "Escape"}));
  ASSERT_TRUE(waitUntil([&] { return list()->hasFocus(); })) << "the second Escape stays in the field";
  EXPECT_FALSE(field->hasFocus());
}

} // namespace

namespace {

// Pictures of the scrolled list, the timeline's jump and the scrolled
// attachment row as the screen shows them, light and dark, at the default
// and the smallest window. Written only when BX_SCREEN_PICTURES names a
// folder:
//   BX_SCREEN_PICTURES=/tmp/p xvfb-run -a -s "-screen 0 1600x1000x24" env QT_QPA_PLATFORM=xcb \
//     test_app_screen --gtest_filter='*Pictures*'
TEST_F(ScreenTest, Pictures) {
  const QString dir = qEnvironmentVariable("BX_SCREEN_PICTURES");
  if (dir.isEmpty()) GTEST_SKIP() << "set BX_SCREEN_PICTURES to a folder";
  QDir().mkpath(dir);
  writeMonths(vault.path(), QDate(2024, 6, 1), 30, 12, &serial);
  Mail mail;
  mail.subject = QStringLiteral("Six files for the review");
  mail.attachments = 6;
  mail.date = QDateTime(QDate(2024, 6, 28), QTime(9, 0), QTimeZone::utc());
  const QString path = writeMail(vault.path(), mail, serial++);
  Mail letter;
  letter.subject = QStringLiteral("Written at 72 columns");
  letter.body.clear();
  for (int i = 0; i < 8; ++i)
    letter.body += QStringLiteral("%1 the quarterly figures came in on Thursday and we found that the\r\n").arg(i, 2, 10, QChar('0'));
  letter.date = QDateTime(QDate(2024, 6, 27), QTime(9, 0), QTimeZone::utc());
  const QString letterPath = writeMail(vault.path(), letter, serial++);
  // A message with pictures from the web, for the reader that cannot start
  // the web engine.
  const QString htmlPath = QStringLiteral("Work/INBOX/pictures.eml");
  {
    QFile f(vault.path() + "/" + htmlPath);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("From: Shop <news@shop.example>\r\nTo: me@example.org\r\nSubject: Pictures from the web\r\n"
            "Date: Wed, 26 Jun 2024 09:00:00 +0000\r\nMessage-ID: <pictures@shop.example>\r\n"
            "Content-Type: text/html\r\n\r\n<p>Our new range.</p><img src=\"https://img.shop.example/a.png\" "
            "width=\"300\"><img src=\"https://img.shop.example/b.png\" width=\"300\">\r\n");
    ++serial;
  }
  for (ColorScheme scheme : {ColorScheme::Light, ColorScheme::Dark}) {
    Appearance::shared().setOverride(scheme);
    QApplication::setPalette(AppPalette::make());
    const QString look = scheme == ColorScheme::Dark ? "dark" : "light";
    for (QSize size : {MainWindow::kDefaultSize, MainWindow::kMinimumSize}) {
      SCOPED_TRACE(look.toStdString());
      const QString name = look + QStringLiteral("-%1x%2").arg(size.width()).arg(size.height());
      ASSERT_NO_FATAL_FAILURE(launch(size));
      session->store().setSelectedPath(path);
      QScrollArea* row = nullptr;
      ASSERT_TRUE(waitUntil([&] {
        row = qobject_cast<QScrollArea*>(readerPiece(window(), "attachments"));
        return row && row->isVisible();
      }, 30000));
      if (row->horizontalScrollBar()->maximum() > 0) {
        ASSERT_NO_FATAL_FAILURE(turnWheel(row->viewport()->mapToGlobal(row->viewport()->rect().center()), 2));
        ASSERT_TRUE(waitUntil([&] { return row->horizontalScrollBar()->value() > 0; }));
      }
      MessageList* messages = list();
      const QPoint over = messages->viewport()->mapToGlobal(QPoint(60, messages->viewport()->height() / 2));
      ASSERT_NO_FATAL_FAILURE(turnWheel(over, 5));
      ASSERT_TRUE(waitUntil([&] { return messages->verticalScrollBar()->value() > 0; }));
      settledPixels(globalRect(&window())).save(dir + "/wheel-" + name + ".png");
      auto* spine = window().findChild<TimelineSpine*>();
      const SpineGeometry& g = spine->geometryNow();
      const int month = SpineGeometry::index(2023, 2);
      ASSERT_NO_FATAL_FAILURE(click(spine->mapToGlobal(QPoint(60, int(g.top(month) + g.rowHeight / 2)))));
      ASSERT_TRUE(waitUntil([&] { return session->store().timeline().currentMonth() &&
                                         session->store().timeline().currentMonth()->index() == month; }));
      ASSERT_NO_FATAL_FAILURE(movePointer(over));
      settledPixels(globalRect(&window())).save(dir + "/timeline-" + name + ".png");
      // The wizard over the window, as opened from Settings.
      window().commands()->action(Command::Settings)->trigger();
      ASSERT_TRUE(waitUntil([&] { return SettingsWindow::current() && SettingsWindow::current()->isVisible(); }));
      // A click sent before the window manager has placed Settings lands on
      // whatever was under it.
      ASSERT_TRUE(QTest::qWaitForWindowExposed(SettingsWindow::current()));
      SettingsWindow::current()->findChild<QTabWidget*>()->setCurrentIndex(1);
      QPushButton* add = nullptr;
      ASSERT_TRUE(waitUntil([&] {
        add = SettingsWindow::current()->findChild<QPushButton*>(QStringLiteral("addAccount"));
        return add && add->isVisible();
      }));
      settledPixels(globalRect(SettingsWindow::current()));
      ASSERT_NO_FATAL_FAILURE(click(add->mapToGlobal(add->rect().center())));
      ASSERT_TRUE(waitUntil([&] {
        QDialog* sheet = window().root()->sheets()->current();
        return sheet && sheet->isVisible();
      }));
      settledPixels(globalRect(&window())).save(dir + "/sheet-" + name + ".png");
      SettingsWindow::current()->close();
      window().root()->sheets()->current()->reject();
      session->store().setSelectedPath(letterPath);
      ASSERT_TRUE(waitUntil([&] {
        auto* reader = window().findChild<ReaderView*>()->reader();
        MailWebView* web = reader ? reader->webView() : nullptr;
        return web && reader->message().record.path == letterPath.toStdString() && web->loadsStarted() > 0 &&
               !web->page()->isLoading();
      }, 30000));
      settledPixels(globalRect(&window())).save(dir + "/plaintext-" + name + ".png");
      session.reset();
      // As root with the engine's sandbox on: bodies as plain text, and no
      // button for pictures that cannot load.
      WebSandbox::setOverride(true);
      ASSERT_NO_FATAL_FAILURE(launch(size));
      session->store().setSelectedPath(htmlPath);
      ASSERT_TRUE(waitUntil([&] {
        auto* reader = window().findChild<ReaderView*>()->reader();
        return reader && reader->plainBody() && reader->note(QStringLiteral("trackerNote"));
      }, 30000));
      settledPixels(globalRect(&window())).save(dir + "/nosandbox-" + name + ".png");
      session.reset();
      WebSandbox::setOverride(std::nullopt);
    }
  }
  QApplication::setPalette(AppPalette::make());
}

} // namespace

namespace {

// "Add Account…" in Settings brings the main window forward after it has
// asked for the wizard: the wizard stays over the window on screen, and it
// carries its own edge, so it looks the same whether a window manager
// frames windows or not.
TEST_F(ScreenTest, ASheetOpenedFromSettingsStaysOverItsWindowWithItsOwnEdge) {
  writeMonths(vault.path(), QDate(2024, 6, 1), 2, 4, &serial);
  ASSERT_NO_FATAL_FAILURE(launch());
  window().commands()->action(Command::Settings)->trigger();
  SettingsWindow* settings = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    settings = SettingsWindow::current();
    return settings && settings->isVisible();
  }));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(settings));
  auto* tabs = settings->findChild<QTabWidget*>();
  ASSERT_NE(tabs, nullptr);
  tabs->setCurrentIndex(1);
  QPushButton* add = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    add = settings->findChild<QPushButton*>(QStringLiteral("addAccount"));
    return add && add->isVisible();
  }));
  settledPixels(globalRect(settings));
  ASSERT_NO_FATAL_FAILURE(click(add->mapToGlobal(add->rect().center())));
  QDialog* sheet = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    sheet = window().root()->sheets()->current();
    return sheet && sheet->isVisible();
  }));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
  const QRect r = globalRect(sheet);
  const QImage shown = settledPixels(r);
  const QImage own = sheet->grab().toImage().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(shown.size(), own.size());
  int differing = 0;
  for (int y = 0; y < shown.height(); ++y)
    for (int x = 0; x < shown.width(); ++x)
      if (shown.pixel(x, y) != own.pixel(x, y)) ++differing;
  if (differing) keep(shown, own, QStringLiteral("sheet-over-window"));
  EXPECT_LT(differing, shown.width() * shown.height() / 100) << "the wizard is not what the screen shows there";

  // No frame of the window manager's; the sheet's edge is its own, and it
  // sets the sheet off from the window around it.
  EXPECT_TRUE(sheet->windowFlags().testFlag(Qt::FramelessWindowHint));
  const QImage around = screenPixels(r.adjusted(-1, -1, 1, 1));
  int edge = 0, sides = 0;
  for (int y = 1; y < around.height() - 1; y += 7) {
    ++sides;
    if (around.pixel(0, y) != around.pixel(1, y) && around.pixel(1, y) != around.pixel(2, y)) ++edge;
  }
  EXPECT_GT(edge * 10, sides * 9) << "the sheet's left edge is not drawn";
}

} // namespace

namespace {

// What the page's script answers, once it has.
QVariant pageAnswer(QWebEnginePage* page, const QString& script) {
  QVariant answer;
  bool done = false;
  page->runJavaScript(script, QWebEngineScript::ApplicationWorld, [&](const QVariant& v) {
    answer = v;
    done = true;
  });
  waitUntil([&] { return done; }, 10000);
  return answer;
}

// A letter broken by hand at 72 columns keeps its lines at every window
// size: in the smallest window each written line is one line on screen,
// none broken again short of its end.
TEST_F(ScreenTest, HandWrappedPlainTextKeepsItsLinesInTheSmallestWindow) {
  const QString prose = QStringLiteral(
      "When the quarterly figures came in on Thursday we found that the archive had grown by a third since the "
      "spring, mostly through the attachments that the sales team keeps sending around to each other, and the "
      "backups now take most of the night; we should agree on a folder for the large files before the next "
      "review, and move what is older than two years into the vault where it can be found but costs nothing.");
  QStringList lines;
  QString line;
  for (const QString& word : prose.split(' ')) {
    if (!line.isEmpty() && line.size() + 1 + word.size() > 72) {
      lines << line;
      line.clear();
    }
    line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + word;
  }
  lines << line;
  Mail mail;
  mail.subject = QStringLiteral("Written at 72 columns");
  mail.body = (lines + QStringList{QString()} + lines).join(QStringLiteral("\r\n"));
  mail.date = QDateTime(QDate(2024, 5, 2), QTime(9, 0), QTimeZone::utc());
  const QString path = writeMail(vault.path(), mail, serial++);
  for (const QSize size : {QSize(1100, 620), QSize(1280, 800)}) {
    SCOPED_TRACE(size.width());
    ASSERT_NO_FATAL_FAILURE(launch(size));
    session->store().setSelectedPath(path);
    MailWebView* web = nullptr;
    ASSERT_TRUE(waitUntil([&] {
      auto* reader = window().findChild<ReaderView*>()->reader();
      web = reader ? reader->webView() : nullptr;
      return web && web->isVisible() && web->loadsStarted() > 0 && !web->page()->isLoading();
    }, 30000));
    // On a busy machine the view can report its load done before the letter's
    // text is in the page; measure only once the text is there.
    ASSERT_TRUE(waitUntil([&] {
      return pageAnswer(web->page(), QStringLiteral("document.body ? document.body.innerText.length : 0")).toInt() > 0;
    }, 30000));
    const QImage shown = settledPixels(globalRect(&window()));
    if (const QString dir = qEnvironmentVariable("BX_SCREEN_PICTURES"); !dir.isEmpty())
      shown.save(dir + QStringLiteral("/plaintext-light-%1x%2.png").arg(size.width()).arg(size.height()));
    // Line boxes of the body's text against its written lines.
    const QVariant boxes = pageAnswer(web->page(), QStringLiteral(R"(
      (function () {
        var range = document.createRange();
        range.selectNodeContents(document.body);
        var tops = {};
        var rects = range.getClientRects();
        for (var i = 0; i < rects.length; ++i) if (rects[i].width > 0) tops[Math.round(rects[i].top)] = 1;
        return Object.keys(tops).length;
      })())"));
    EXPECT_EQ(boxes.toInt(), 2 * lines.size()) << "written lines broken again in a reader "
                                               << web->width() << " px wide";
    const QVariant fontPx = pageAnswer(web->page(), QStringLiteral("getComputedStyle(document.body).fontSize"));
    EXPECT_GE(fontPx.toString().chopped(2).toDouble(), 11) << fontPx.toString().toStdString();
    session.reset();
  }
}

// A newsletter laid out at 600 px with its pictures shown, in the default
// and the smallest window, light and dark: fitted to the reader with no
// sideways scrolling. Written only when BX_SCREEN_PICTURES names a folder
// and BX_COUNT_SERVER the counting server that serves the pictures.
TEST_F(ScreenTest, NewsletterPictures) {
  const QString dir = qEnvironmentVariable("BX_SCREEN_PICTURES");
  if (dir.isEmpty() || !qEnvironmentVariableIsSet("BX_COUNT_SERVER"))
    GTEST_SKIP() << "set BX_SCREEN_PICTURES to a folder and BX_COUNT_SERVER to scripts/count-server.py";
  QDir().mkpath(dir);
  CountServer server;
  ASSERT_GT(server.port(), 0);
  writeMonths(vault.path(), QDate(2024, 6, 1), 3, 8, &serial);
  QByteArray html = "<center><table width=\"600\" cellpadding=\"0\" cellspacing=\"0\" style=\"background:#ffffff\">";
  for (int i = 0; i < 3; ++i)
    html += "<tr><td><img src=\"" + server.base().toUtf8() + "/hero-" + QByteArray::number(i) +
            ".png\" width=\"600\" height=\"180\" alt=\"Offer\" style=\"display:block;width:600px;height:180px\">"
            "<h2 style=\"font:bold 22px Arial,sans-serif;color:#111;margin:16px 20px 6px\">The autumn range, part " +
            QByteArray::number(i + 1) + "</h2><p style=\"font:14px/1.5 Arial,sans-serif;color:#333;margin:0 20px 12px\">"
            "Warm coats, good boots and the scarves you asked for are back in every size, with free returns until "
            "the end of the month.</p><p style=\"margin:0 20px 24px\"><a href=\"https://shop.example/autumn\" "
            "style=\"display:inline-block;padding:10px 22px;background:#c0392b;color:#fff;font:bold 13px Arial;"
            "text-decoration:none\">Shop now</a></p></td></tr>";
  html += "</table></center>";
  const QString path = QStringLiteral("Work/INBOX/newsletter.eml");
  {
    QFile f(vault.path() + "/" + path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("From: Shop <news@shop.example>\r\nTo: me@example.org\r\nSubject: The autumn range is here\r\n"
            "Date: Fri, 28 Jun 2024 09:00:00 +0000\r\nMessage-ID: <autumn@shop.example>\r\n"
            "Content-Type: text/html; charset=utf-8\r\n\r\n" + html + "\r\n");
    ++serial;
  }
  for (ColorScheme scheme : {ColorScheme::Light, ColorScheme::Dark}) {
    Appearance::shared().setOverride(scheme);
    QApplication::setPalette(AppPalette::make());
    const QString look = scheme == ColorScheme::Dark ? "dark" : "light";
    for (QSize size : {MainWindow::kDefaultSize, MainWindow::kMinimumSize}) {
      const QString name = look + QStringLiteral("-%1x%2").arg(size.width()).arg(size.height());
      SCOPED_TRACE(name.toStdString());
      ASSERT_NO_FATAL_FAILURE(launch(size));
      session->store().setSelectedPath(path);
      MailWebView* web = nullptr;
      ASSERT_TRUE(waitUntil([&] {
        auto* reader = window().findChild<ReaderView*>()->reader();
        web = reader ? reader->webView() : nullptr;
        return web && reader->message().record.path == path.toStdString() && web->loadsStarted() > 0 &&
               !web->page()->isLoading();
      }, 30000));
      // "Show images".
      session->store().allowImages(path);
      ASSERT_TRUE(waitUntil([&] { return web->visibleImages().size() >= 2 && !web->page()->isLoading(); }, 30000));
      ASSERT_TRUE(waitUntil([&] {
        const QVariantList w = pageAnswer(web->page(), QStringLiteral(
            "[document.documentElement.scrollWidth, document.documentElement.clientWidth]")).toList();
        return w.size() == 2 && w[0].toDouble() <= w[1].toDouble();
      }, 15000)) << "wider than the reader at zoom " << web->zoomFactor();
      settledPixels(globalRect(&window())).save(dir + "/newsletter-" + name + ".png");
      session.reset();
    }
  }
  Appearance::shared().setOverride(std::nullopt);
  QApplication::setPalette(AppPalette::make());
}

} // namespace
