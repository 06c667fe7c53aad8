#pragma once
// How long the GUI thread was kept busy: the longest gap between ticks of a
// 1 ms timer, including the gap still open when the meter stops. Beside it
// the most CPU the thread spent inside one gap (a long gap with little CPU
// was the thread waiting: for a core, for the display server), and the
// longest gap once the stalls that a thread of its own saw at the same time
// are taken out. That thread only sleeps 1 ms at a time: when it misses its
// ticks too, the whole process or machine stood still (a virtual machine's
// host pausing it, other programs taking every core), not the GUI's work.
// BENCH_BLOCK_LOG=MS prints every gap longer than MS to stderr with the
// CLOCK_MONOTONIC second it ended at (perf record -k CLOCK_MONOTONIC
// stamps its samples on the same clock), to find what the thread did then.
#include "Clocks.h"

#include <QObject>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace bx::bench {

struct BlockMeter {
  using Span = std::pair<qint64, qint64>;  // CLOCK_MONOTONIC ns, start and end
  static constexpr qint64 kStallNs = 4'000'000;

  QTimer timer;
  qint64 last = 0, longest = 0;
  qint64 lastCpu = 0, longestCpu = 0;
  std::vector<Span> guiGaps;
  std::vector<qint64> gapCpu;
  std::vector<Span> canaryGaps;
  std::mutex canaryMutex;
  std::atomic<bool> canaryRuns{false};
  std::thread canary;
  qint64 logAboveNs = qEnvironmentVariableIsSet("BENCH_BLOCK_LOG")
                          ? qint64(qEnvironmentVariableIntValue("BENCH_BLOCK_LOG")) * 1'000'000
                          : -1;
  BlockMeter() {
    timer.setInterval(1);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [this] {
      const qint64 now = monotonicNs();
      const qint64 cpu = threadCpuNs();
      if (now - last > kStallNs) {
        guiGaps.emplace_back(last, now);
        gapCpu.push_back(cpu - lastCpu);
      }
      longest = std::max(longest, now - last);
      longestCpu = std::max(longestCpu, cpu - lastCpu);
      last = now;
      lastCpu = cpu;
    });
  }
  ~BlockMeter() { stopCanary(); }
  static qint64 threadCpuNs() { return bench::threadCpuNs(); }
  static qint64 monotonicNs() { return bench::monotonicNs(); }
  void start() {
    stopCanary();
    last = monotonicNs();
    longest = 0;
    lastCpu = threadCpuNs();
    longestCpu = 0;
    guiGaps.clear();
    gapCpu.clear();
    canaryGaps.clear();
    canaryRuns = true;
    canary = std::thread([this] {
      qint64 prev = monotonicNs();
      while (canaryRuns.load()) {
        const timespec ms{0, 1'000'000};
        clock_nanosleep(CLOCK_MONOTONIC, 0, &ms, nullptr);
        const qint64 now = monotonicNs();
        if (now - prev > kStallNs) {
          std::lock_guard lock(canaryMutex);
          canaryGaps.emplace_back(prev, now);
        }
        prev = now;
      }
    });
    timer.start();
  }
  // The most CPU time spent inside one gap, valid after stopMs().
  double longestCpuMs() const { return double(longestCpu) / 1e6; }
  // How much of a span (CLOCK_MONOTONIC ns) the other thread stalled in
  // too, valid after stopMs().
  qint64 sharedStallNs(qint64 a, qint64 b) {
    std::lock_guard lock(canaryMutex);
    qint64 shared = 0;
    for (const auto& [c, d] : canaryGaps) shared += std::max<qint64>(0, std::min(b, d) - std::max(a, c));
    return shared;
  }
  // The longest gap less the parts of it the other thread stalled in too,
  // valid after stopMs().
  double longestOwnMs() {
    std::lock_guard lock(canaryMutex);
    qint64 best = 0;
    for (size_t i = 0; i < guiGaps.size(); ++i) {
      const auto [a, b] = guiGaps[i];
      qint64 own = b - a;
      for (const auto& [c, d] : canaryGaps) own -= std::max<qint64>(0, std::min(b, d) - std::max(a, c));
      best = std::max(best, own);
      if (logAboveNs >= 0 && b - a > logAboveNs)
        std::fprintf(stderr, "block %.1f ms (%.1f ms of it not shared, %.1f ms CPU) ending at %.6f\n",
                     double(b - a) / 1e6, double(own) / 1e6, double(gapCpu[i]) / 1e6, double(b) / 1e9);
    }
    return double(best) / 1e6;
  }
  double stopMs() {
    timer.stop();
    const qint64 now = monotonicNs();
    longestCpu = std::max(longestCpu, threadCpuNs() - lastCpu);
    if (now - last > kStallNs) {
      guiGaps.emplace_back(last, now);
      gapCpu.push_back(threadCpuNs() - lastCpu);
    }
    stopCanary();
    return double(std::max(longest, now - last)) / 1e6;
  }

private:
  void stopCanary() {
    canaryRuns = false;
    if (canary.joinable()) canary.join();
  }
};

} // namespace bx::bench
