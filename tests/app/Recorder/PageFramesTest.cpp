// Movie frames of a window holding a web view: a page is read back only
// once it was drawn again, and every change of it reaches the frames.
#include "DemoMode/Snapshotter.h"
#include "Platform/GraphicsPath.h"

#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTest>
#include <QWebEngineView>
#include <QWidget>

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <vector>
#include "support/Patience.h"

using bx::Snapshotter;

namespace {

const QColor red(0xc0, 0x39, 0x2b), green(0x1a, 0x8f, 0x3c), blue(0x29, 0x80, 0xb9);

// A page of two halves, each as tall as the view: the top one `top`, the
// bottom one `bottom`.
QString halves(const QColor& top, const QColor& bottom) {
  return QStringLiteral("<html><body style='margin:0'><div id=t style='height:100vh;background:%1'></div>"
                        "<div style='height:100vh;background:%2'></div></body></html>")
      .arg(top.name(), bottom.name());
}

// Frames as the recorder takes them, with no age limit on a kept page: only
// a page drawn again is read back, so a change that never announced itself
// would never show.
struct PageFrames : ::testing::Test {
  QWidget window;
  QWebEngineView* web = nullptr;

  void SetUp() override {
    // Web views draw as the application's do: in software where GL is
    // drawn by the processor (Xvfb).
    bx::GraphicsPath::choose();
    window.setObjectName("main");
    window.resize(400, 300);
    web = new QWebEngineView(&window);
    web->setGeometry(100, 50, 200, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  }

  // A frame of the window as the recorder took it before the movie's own
  // picture (Snapshotter::movieFrame) existed: pages read back and kept.
  virtual QImage frame() { return Snapshotter::render(&window, INT_MAX, Snapshotter::Source::screen); }

  QColor centre() {
    const QImage frame = this->frame();
    if (frame.isNull()) return {};
    const QPoint c = web->geometry().center();
    const double k = frame.width() / double(window.width());
    return QColor(frame.pixel(int(c.x() * k), int(c.y() * k)));
  }

  // Takes a frame every 33 ms until the page's centre shows `colour`.
  bool framesShow(const QColor& colour) {
    return QTest::qWaitFor([&] { return centre() == colour; }, bx::test::patienceMs());
  }

  void load(const QString& html) {
    bool loaded = false;
    auto c = QObject::connect(web, &QWebEngineView::loadFinished, [&] { loaded = true; });
    web->setHtml(html);
    QTest::qWaitFor([&] { return loaded; }, bx::test::patienceMs());
    QObject::disconnect(c);
  }

  void script(const QString& js) {
    bool ran = false;
    web->page()->runJavaScript(js, [&](const QVariant&) { ran = true; });
    QTest::qWaitFor([&] { return ran; }, bx::test::patienceMs());
  }

  // Each way a shown page changes: its document replaced, its content
  // changed in place, scrolled, its view resized; with the colour the
  // page's centre shows after it.
  struct Step {
    const char* what;
    std::function<void(PageFrames&)> act;
    QColor shown;
  };
  static std::vector<Step> changes() {
    return {
        {"changed in place",
         [](PageFrames& f) { f.script(QStringLiteral("document.getElementById('t').style.background='%1'").arg(red.name())); },
         red},
        {"scrolled", [](PageFrames& f) { f.script(QStringLiteral("window.scrollTo(0, document.body.scrollHeight)")); }, blue},
        {"scrolled back", [](PageFrames& f) { f.script(QStringLiteral("window.scrollTo(0, 0)")); }, red},
        {"a new document", [](PageFrames& f) { f.load(halves(blue, green)); }, blue},
        {"resized", [](PageFrames& f) { f.web->setGeometry(100, 50, 200, 120); }, blue},
        {"changed after the resize",
         [](PageFrames& f) { f.script(QStringLiteral("document.getElementById('t').style.background='%1'").arg(green.name())); },
         green},
    };
  }
};

// Web views drawing in software, as they do where GL is drawn by the
// processor, and movie frames as the recorder takes them.
struct SoftwarePageFrames : PageFrames {
  QSGRendererInterface::GraphicsApi before = QQuickWindow::graphicsApi();
  void SetUp() override {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    PageFrames::SetUp();
  }
  void TearDown() override { QQuickWindow::setGraphicsApi(before); }
  QImage frame() override { return Snapshotter::movieFrame(&window); }
};

} // namespace

TEST_F(PageFrames, AnUnchangedPageIsNotReadBackAgain) {
  load(halves(green, blue));
  ASSERT_TRUE(framesShow(green));
  // Let the engine finish whatever it draws after the first frame.
  QTest::qWait(500);
  (void)centre();
  const quint64 before = Snapshotter::pageGrabCount();
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(centre(), green);
    QTest::qWait(33);
  }
  EXPECT_EQ(Snapshotter::pageGrabCount(), before);
}

TEST_F(PageFrames, EveryChangeOfThePageReachesTheFrames) {
  load(halves(green, blue));
  ASSERT_TRUE(framesShow(green));
  for (const Step& s : changes()) {
    s.act(*this);
    EXPECT_TRUE(framesShow(s.shown)) << s.what << ": frames still show " << centre().name().toStdString();
  }
}

// A page drawn in software is in the window's own pixels: movie frames show
// every change of it from there and never read a page back.
TEST_F(SoftwarePageFrames, MovieFramesShowEveryChangeWithoutReadingThePageBack) {
  const quint64 before = Snapshotter::pageGrabCount();
  load(halves(green, blue));
  ASSERT_TRUE(framesShow(green));
  for (const Step& s : changes()) {
    s.act(*this);
    EXPECT_TRUE(framesShow(s.shown)) << s.what << ": frames still show " << centre().name().toStdString();
  }
  EXPECT_EQ(Snapshotter::pageGrabCount(), before);
}
