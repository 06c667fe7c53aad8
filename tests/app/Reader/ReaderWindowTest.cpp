// The reader inside the real application window: opening the first message
// (the first web view) keeps the window the user sees; the next message
// opens in a view made ahead that never showed another.
//   xvfb-run -a env QT_QPA_PLATFORM=xcb test_app_reader --gtest_filter='ReaderWindowTest.*'

#include "AppTestSupport.h"
#include "ReaderTestSupport.h"
#include "Platform/GraphicsPath.h"
#include "Reader/MailContent.h"
#include "Reader/MailWebView.h"
#include "Reader/MessageReader.h"
#include "Reader/ReaderView.h"
#include "Shell/AppSession.h"
#include "Shell/MainWindow.h"
#include "Store/AppStore.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineHistory>
#include <QWindow>
#include <optional>
#include <gtest/gtest.h>
#include "support/Patience.h"

using namespace bx;
using namespace bx::test;

namespace {

class ReaderWindowTest : public PinnedLook {};

// The application over a vault of one HTML message (two with `second`),
// its window shown and the first message opened until its page has loaded.
struct OpenedFirstMessage {
  QTemporaryDir vault;
  std::optional<AppSession> session;
  QWindow* handle = nullptr;
  WId id = 0;
  QPoint placed;
  bool second = false;

  void write(const char* name, const char* subject, const char* body) {
    QFile f(vault.path() + "/Work/INBOX/2026/" + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray("From: Ada <ada@example.org>\r\nTo: me@example.org\r\nSubject: ") + subject +
            "\r\nDate: Tue, 1 Dec 2026 10:00:00 +0000\r\nMessage-ID: <" + subject +
            "@example.org>\r\nContent-Type: text/html\r\n\r\n" + body + "\r\n");
  }

  void run() {
    QDir(vault.path()).mkpath("Work/INBOX/2026");
    ASSERT_NO_FATAL_FAILURE(write("first.eml", "First", "<p>Hello</p>"));
    if (second) ASSERT_NO_FATAL_FAILURE(write("second.eml", "Second", "<p>Goodbye</p>"));
    const size_t messages = second ? 2 : 1;
    qputenv("BRINDLEBOX_ARCHIVE_DIR", vault.path().toUtf8());
    QSettings().setValue("bx.didShowWelcome", true);
    session.emplace();
    session->start();
    MainWindow& window = session->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(waitUntil([&] {
      return session->store().records().size() == messages && !session->store().indexing();
    }, 20000));
    handle = window.windowHandle();
    id = window.winId();
    placed = window.pos();
    ASSERT_TRUE(open("Work/INBOX/2026/first.eml"));
    spin(300);
  }

  // Selects `path` and waits until its reader's page has loaded: the
  // engine's current entry is the reader's document and nothing loads.
  MessageReader* open(const std::string& path) {
    session->store().setSelectedPath(QString::fromStdString(path));
    MessageReader* reader = nullptr;
    waitUntil([&] {
      reader = session->window().findChild<ReaderView*>()->reader();
      if (!reader || reader->message().record.path != path || !reader->webView()) return false;
      MailWebView* web = reader->webView();
      return web->loadsStarted() > 0 && web->page()->history()->currentItem().url() == web->documentUrl() &&
             !web->page()->isLoading();
    }, 20000);
    return reader && reader->message().record.path == path ? reader : nullptr;
  }
  ~OpenedFirstMessage() {
    session.reset();
    qunsetenv("BRINDLEBOX_ARCHIVE_DIR");
  }
};

// Under a window manager a window made again flashes and jumps back to the
// centre: its native window must be the one it was shown with.
TEST_F(ReaderWindowTest, OpeningTheFirstMessageKeepsTheWindow) {
  // Only a display server makes GL windows; ctest runs this case under Xvfb
  // as ReaderWindowUnderX.
  if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs an X display (xvfb-run)";
  OpenedFirstMessage opened;
  ASSERT_NO_FATAL_FAILURE(opened.run());
  MainWindow& window = opened.session->window();
  EXPECT_EQ(window.windowHandle(), opened.handle);
  EXPECT_EQ(window.winId(), opened.id);
  EXPECT_EQ(window.pos(), opened.placed);
}

// A platform that cannot put GL widgets in a window (offscreen, even where an
// X display would give it GL contexts; ctest runs it so as
// ReaderWindowOffscreenUnderX) still shows the window and the message.
TEST_F(ReaderWindowTest, TheWindowShowsAMessageOnAPlatformWithoutGLWidgets) {
  if (QGuiApplication::platformName() != QLatin1String("offscreen")) GTEST_SKIP() << "runs on the offscreen platform";
  OpenedFirstMessage opened;
  ASSERT_NO_FATAL_FAILURE(opened.run());
  EXPECT_FALSE(opened.session->window().grab().isNull());
}

// The page's text as the engine has it.
QString pageText(QWebEnginePage* page) {
  QString text;
  bool done = false;
  page->toPlainText([&](const QString& t) {
    text = t;
    done = true;
  });
  waitUntil([&] { return done; }, bx::test::patienceMs());
  return text;
}

// The next message opens in a view made ahead while the first was read. That
// view had only ever shown about:blank; once it shows the second message it
// holds nothing of the first: not in its history, and the first's document
// is gone for good. The view after it is again a fresh one.
TEST_F(ReaderWindowTest, TheNextMessageOpensInAViewMadeAheadThatShowedNothingElse) {
  OpenedFirstMessage opened;
  opened.second = true;
  ASSERT_NO_FATAL_FAILURE(opened.run());
  MainWindow& window = opened.session->window();
  QPointer<MailWebView> firstView = window.findChild<ReaderView*>()->reader()->webView();
  const QUrl firstDocument = firstView->documentUrl();
  ASSERT_TRUE(MailContent::shared().isPublished(firstDocument));

  auto readySpare = [] {
    MailWebView* spare = MailWebView::spare();
    return spare && spare->page()->url() == QUrl(QStringLiteral("about:blank")) && !spare->page()->isLoading()
               ? spare
               : nullptr;
  };
  ASSERT_TRUE(waitUntil([&] { return readySpare() != nullptr; }, bx::test::patienceMs()));
  QPointer<MailWebView> spare = readySpare();
  EXPECT_NE(spare, firstView);
  EXPECT_FALSE(spare->isVisible());
  EXPECT_EQ(spare->loadsStarted(), 0);
  EXPECT_TRUE(spare->documentUrl().isEmpty());

  MessageReader* second = opened.open("Work/INBOX/2026/second.eml");
  ASSERT_NE(second, nullptr);
  MailWebView* web = second->webView();
  EXPECT_EQ(web, spare.data());
  EXPECT_TRUE(web->isVisible());
  EXPECT_EQ(pageText(web->page()).trimmed(), "Goodbye");
  QWebEngineHistory* history = web->page()->history();
  EXPECT_EQ(history->count(), 1);
  for (const QWebEngineHistoryItem& item : history->items()) EXPECT_NE(item.url(), firstDocument);
  EXPECT_FALSE(history->canGoBack());

  // The first reader goes, and its document with it; asked for by the
  // second's page, it is refused and the second message stays.
  ASSERT_TRUE(waitUntil([&] { return firstView.isNull(); }, bx::test::patienceMs()));
  EXPECT_FALSE(MailContent::shared().isPublished(firstDocument));
  web->page()->load(firstDocument);
  spin(500);
  EXPECT_EQ(history->currentItem().url(), web->documentUrl());
  EXPECT_EQ(pageText(web->page()).trimmed(), "Goodbye");

  // Ahead of the third: a new view, never the one that shows a message.
  ASSERT_TRUE(waitUntil([&] { return readySpare() != nullptr; }, bx::test::patienceMs()));
  EXPECT_NE(readySpare(), web);
  EXPECT_EQ(readySpare()->loadsStarted(), 0);
  EXPECT_TRUE(readySpare()->documentUrl().isEmpty());
}

// Where GL is drawn by the processor (as under Xvfb), the web views draw in
// software and the window stays a raster one; the message still shows, and
// the window is the one first shown. ctest runs it alone in its process as
// ReaderWindowSoftwareUnderX: the choice must come before the engine starts.
TEST_F(ReaderWindowTest, SoftwareDrawingShowsTheMessageInARasterWindow) {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs an X display (xvfb-run)";
  GraphicsPath::choose();
  if (!GraphicsPath::software()) GTEST_SKIP() << "this display draws GL in hardware";
  EXPECT_FALSE(GraphicsPath::windowsUseGL());
  OpenedFirstMessage opened;
  ASSERT_NO_FATAL_FAILURE(opened.run());
  MainWindow& window = opened.session->window();
  EXPECT_EQ(window.windowHandle(), opened.handle);
  EXPECT_EQ(window.windowHandle()->surfaceType(), QSurface::RasterSurface);
  // "Hello" in the body: dark text pixels inside the web view.
  auto* reader = window.findChild<MessageReader*>();
  ASSERT_TRUE(reader && reader->webView());
  QWidget* web = reader->webView();
  int dark = 0;
  ASSERT_TRUE(waitUntil([&] {
    const QImage shot = web->grab().toImage();
    dark = 0;
    for (int y = 0; y < shot.height(); ++y)
      for (int x = 0; x < shot.width(); ++x)
        if (qGray(shot.pixel(x, y)) < 100) ++dark;
    return dark > 20;
  }, 10000)) << "dark pixels in the body: " << dark;
}

} // namespace
