#pragma once

// Turning the application's event loop while a benchmark waits for a
// condition: a steady tick keeps the loop waking, so a condition that no
// event announces is still seen within a few milliseconds.

#include <QApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <functional>

namespace bx::bench {

inline void turn() {
  static QTimer* tick = [] {
    auto* t = new QTimer(qApp);
    t->setInterval(5);
    t->start();
    return t;
  }();
  (void)tick;
  QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

inline bool waitFor(const std::function<bool()>& done, int ms) {
  QDeadlineTimer deadline(ms);
  while (!done() && !deadline.hasExpired()) turn();
  return done();
}

} // namespace bx::bench
