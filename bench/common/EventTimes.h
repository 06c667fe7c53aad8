#pragma once
// Times every event the application delivers, to say what a long frame or
// a long block of the GUI thread was spent on: which receiver, which kind of
// event, how deep inside another event (a paint runs inside the window's
// update request, a queued call inside nothing). The application of a
// benchmark is made as an EventTimedApplication; nothing is recorded until
// record() is called, and then only events that took at least the threshold
// given, so the cost of measuring stays out of the figures it explains.
#include "Clocks.h"

#include <QApplication>
#include <QEvent>
#include <QMetaEnum>
#include <QWidget>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace bx::bench {

class EventTimedApplication : public QApplication {
public:
  struct Entry {
    int depth = 0;
    QEvent::Type type = QEvent::None;
    std::string receiver;  // class, and object name when it has one
    qint64 startNs = 0, ns = 0;
    qint64 cpuNs = 0;  // the thread's CPU time within it
  };

  using QApplication::QApplication;

  // Starts recording events of at least `thresholdNs` (the list is cleared).
  void record(qint64 thresholdNs) {
    entries_.clear();
    thresholdNs_ = thresholdNs;
    recording_ = true;
  }
  void stop() { recording_ = false; }
  const std::vector<Entry>& entries() const { return entries_; }

  static std::string typeName(QEvent::Type t) {
    const char* name = QMetaEnum::fromType<QEvent::Type>().valueToKey(int(t));
    return name ? name : std::to_string(int(t));
  }

  // The entries that overlap [a, b] (CLOCK_MONOTONIC ns), one line each,
  // indented by depth.
  void print(FILE* out, qint64 a, qint64 b, const char* prefix) const {
    for (const Entry& e : entries_) {
      if (e.ns < 0 || e.startNs + e.ns < a || e.startNs > b) continue;
      std::fprintf(out, "%s%*s%7.2f ms (CPU %.2f) %s %s (at %.6f)\n", prefix, e.depth * 2, "", double(e.ns) / 1e6,
                   double(e.cpuNs) / 1e6, typeName(e.type).c_str(), e.receiver.c_str(), double(e.startNs) / 1e9);
    }
  }

  bool notify(QObject* receiver, QEvent* event) override {
    if (!recording_) return QApplication::notify(receiver, event);
    const QEvent::Type type = event->type();
    const int depth = depth_++;
    // The entry is placed before its nested ones, so the list reads in the
    // order the events began.
    const size_t slot = entries_.size();
    entries_.push_back({});
    // Named before delivery: the event may delete its receiver.
    const char* className = receiver->metaObject()->className();
    const QString objectName = receiver->objectName();
    const char* parentClass =
        receiver->isWidgetType() && receiver->parent() ? receiver->parent()->metaObject()->className() : nullptr;
    const qint64 start = monotonicNs(), cpuStart = threadCpuNs();
    const bool result = QApplication::notify(receiver, event);
    const qint64 ns = monotonicNs() - start;
    --depth_;
    if (ns >= thresholdNs_) {
      Entry& e = entries_[slot];
      e.depth = depth;
      e.type = type;
      e.receiver = className;
      if (!objectName.isEmpty()) e.receiver += " '" + objectName.toStdString() + "'";
      if (parentClass) e.receiver += std::string(" in ") + parentClass;
      e.startNs = start;
      e.ns = ns;
      e.cpuNs = threadCpuNs() - cpuStart;
    } else if (slot + 1 == entries_.size()) {
      entries_.pop_back();
    } else {
      entries_[slot].ns = -1;  // nested entries were kept: leave a hole
    }
    return result;
  }

private:
  std::vector<Entry> entries_;
  qint64 thresholdNs_ = 0;
  bool recording_ = false;
  int depth_ = 0;
};

}  // namespace bx::bench
