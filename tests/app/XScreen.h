#pragma once

// What tests that drive the real window through the X server share: real
// input from xdotool, and the display's own pixels read back.

#include <QCoreApplication>
#include <QCursor>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QScreen>
#include <QStringList>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include <functional>

namespace bx::test {

inline bool onX() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

inline bool waitUntilOnX(const std::function<bool()>& done, int ms = 15000) {
  QDeadlineTimer deadline(ms);
  while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

// Runs xdotool against the display and waits for it to finish, while the
// application keeps handling what it sends.
inline void xdotool(const QStringList& args) {
  QProcess xdo;
  xdo.start(QStringLiteral("xdotool"), args);
  ASSERT_TRUE(xdo.waitForStarted(5000)) << "xdotool is needed";
  ASSERT_TRUE(waitUntilOnX([&] { return xdo.state() == QProcess::NotRunning; }, 20000));
  ASSERT_EQ(xdo.exitCode(), 0) << xdo.readAllStandardError().toStdString();
}

// What the display holds in a rectangle of global coordinates.
inline QImage screenPixels(const QRect& global) {
  return QGuiApplication::primaryScreen()
      ->grabWindow(0, global.x(), global.y(), global.width(), global.height())
      .toImage()
      .convertToFormat(QImage::Format_RGB32);
}

// The display's pixels once they have stopped changing: the same over a few
// rounds of the event loop, each long enough for a frame to be drawn and
// flushed.
inline QImage settledPixels(const QRect& global) {
  QImage last = screenPixels(global);
  int same = 0;
  QDeadlineTimer deadline(15000);
  while (same < 4 && !deadline.hasExpired()) {
    QTest::qWait(40);
    QImage now = screenPixels(global);
    same = now == last ? same + 1 : 0;
    last = std::move(now);
  }
  EXPECT_GE(same, 4) << "the screen kept changing";
  return last;
}

// Where a widget stands on the display.
inline QRect globalRect(const QWidget* w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); }

inline void movePointer(QPoint global) {
  // Waiting for a move that is not needed would wait for nothing.
  if (QCursor::pos() == global) return;
  xdotool({"mousemove", "--sync", QString::number(global.x()), QString::number(global.y())});
}

// Turns the mouse wheel `notches` times at a point (button 5 = towards the
// user, 4 = away).
inline void turnWheel(QPoint global, int notches, int button = 5) {
  movePointer(global);
  xdotool({"click", "--repeat", QString::number(notches), "--delay", "60", QString::number(button)});
}

inline void click(QPoint global) {
  movePointer(global);
  xdotool({"click", "1"});
}

} // namespace bx::test
