#pragma once

#include "Platform/Appearance.h"
#include "Platform/ReduceMotion.h"
#include "Theme/Motion.h"
#include "support/Patience.h"

#include <QColor>
#include <QImage>
#include <QSemaphore>
#include <QThreadPool>
#include <QWidget>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

namespace bx::test {

// Pins appearance and Reduce Motion for one test and lets animations jump to
// their end, restoring everything afterwards.
class PinnedLook : public ::testing::Test {
protected:
  void SetUp() override {
    Appearance::shared().setOverride(ColorScheme::Light);
    ReduceMotion::shared().setOverride(false);
    Motion::setInstant(true);
  }
  void TearDown() override {
    Motion::setInstant(false);
    Appearance::shared().setOverride(std::nullopt);
    ReduceMotion::shared().setOverride(std::nullopt);
  }
};

// Draws the widget (and its children) on a transparent image, without the
// window background a top-level grab would add.
inline QImage render(QWidget& w) {
  w.setAttribute(Qt::WA_DontShowOnScreen);
  w.show();
  QImage img(w.size(), QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  w.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
  return img.convertToFormat(QImage::Format_ARGB32);
}

// Colours equal within `tolerance` per channel (rounding in the paint path).
inline bool near(const QColor& a, const QColor& b, int tolerance = 2) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

inline std::string describe(const QColor& c) {
  return c.name(QColor::HexArgb).toStdString();
}

// Runs `work` with every thread of the shared pool held until it is done.
// Qt's raster painter hands large drawings to that pool and waits for them:
// such a drawing cannot finish while the threads are held, so the holds are
// let go only when the test's patience runs out, and the answer is false.
// A drawing that never asks the pool finishes at once and gives true: the
// result depends on what the drawing does, not on how fast the machine is.
inline bool runsWithThePoolHeld(const std::function<void()>& work) {
  QThreadPool* pool = QThreadPool::globalInstance();
  const int threads = pool->maxThreadCount();
  QSemaphore started, release;
  std::atomic<int> waitedOut{0};
  for (int i = 0; i < threads; ++i)
    pool->start([&] {
      started.release();
      if (!release.tryAcquire(1, patienceMs())) ++waitedOut;
    });
  if (!started.tryAcquire(threads, patienceMs())) {
    ADD_FAILURE() << gaveUpWaitingFor("the shared pool's threads to start");
    release.release(threads);
    pool->waitForDone();
    return false;
  }
  work();
  release.release(threads);
  pool->waitForDone();
  return waitedOut.load() == 0;
}

} // namespace bx::test
