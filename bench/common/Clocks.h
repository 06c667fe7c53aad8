#pragma once
// The two clocks the benchmarks read, in nanoseconds. CLOCK_MONOTONIC is the
// clock of QElapsedTimer (and so of the recorder's frame times) and of
// perf record -k CLOCK_MONOTONIC, so spans taken with it line up with both.
#include <QtGlobal>

#include <ctime>

namespace bx::bench {

inline qint64 monotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return qint64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

inline qint64 threadCpuNs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return qint64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

} // namespace bx::bench
