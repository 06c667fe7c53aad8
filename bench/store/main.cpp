// bench_store DIR COUNT [RESCANS]
// Generates DIR/vault with COUNT messages (kept between runs) and measures
// the store behind the real main window on it: the first scan beside the
// core's own index build of the same vault (run in a child process, so that
// its peak memory is its own; both peaks also with the HTML helpers they
// started), unchanged rescans against `find` walking the same tree, and
// keys typed into the search field until the window's pixels have changed
// for the frame the key made. Prints one line per figure. The keys are real
// key presses through the X server and the frame is the server's report of
// the window's drawing, so they are timed only under xvfb-run (or another X
// display); without a display the rest runs on the offscreen platform.
// RESCANS 0 stops after the first scan.
//
// BENCH_STORE_KEYS_ONLY=1 times only the keys: it keeps the index of the
// previous run (so the first scan is a quick rescan) and skips the core's
// build, the rescans, the regrouping and the opening of messages.
// BENCH_STORE_SKIP_CORE=1 leaves out the core's build (its figures read 0),
// for runs that look only at the window.
// BENCH_STORE_SCAN_PLAIN=1 times the first scan and the core's build with
// neither carrying instruments: no memory sampler (its walks over /proc cost
// the application, with its many threads and processes, more than the
// core's child) and no GUI block meter (a 1 ms timer the child does not
// have). Their ratio is then the two programs' alone; the memory and block
// lines read 0.
// BENCH_STORE_KEY_ROUNDS sets how often each text is typed (3 unless set).
// BENCH_STORE_KEY_STALLS=0 types the keys without the stall meter (a 1 ms
// timer on the GUI thread and a 1 ms sleeper beside it), to see what the
// meter itself costs the keys; the "without stalls" lines then equal the wall.
// BENCH_STORE_KEY_LOG=MS prints each key's times to stderr with every event
// (paints among them) of at least MS ms (a fraction is fine) that the GUI
// thread delivered until the window's last drawing for it, and the
// CLOCK_MONOTONIC second the key was pressed at (perf record -k
// CLOCK_MONOTONIC stamps its samples on the same clock, so a profile can be
// cut to the keys). BENCH_EVENT_LOG=MS prints the events of at least
// MS ms that the first scan and the rescans delivered on the GUI thread.

#include "Generator.h"

#include "Browser/MessageList.h"
#include "Browser/MessageListView.h"
#include "Index/VaultScan.h"
#include "Reader/MailContent.h"
#include "Shell/AppSession.h"
#include "Shell/MainWindow.h"
#include "Store/AppStore.h"
#include "Util/AtomicFile.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QEventLoop>
#include <QStyleHints>
#include <QTimer>

#include <dirent.h>
#include <malloc.h>
#include <unistd.h>
#include <pthread.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>
#include "ScreenDriver.h"
#include "common/BlockMeter.h"
#include "common/EventTimes.h"

namespace fs = std::filesystem;
using namespace bx;

namespace {

long peakRssMB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024;
}

// CPU time of the whole process (every thread), in ms: on a machine shared
// with other work it says more than the wall time does.
double processCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

long currentRssMB() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  long pages = 0, resident = 0;
  if (f) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * 4096 / (1024 * 1024);
}

// Resident pages of one process, from /proc/PID/statm; 0 once it is gone.
long residentKiB(const std::string& pid) {
  FILE* f = std::fopen(("/proc/" + pid + "/statm").c_str(), "r");
  long pages = 0, resident = 0;
  if (f) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The resident memory of this process and of the processes it started (the
// HTML helpers, which come and go with the work), summed and sampled every
// 20 ms on a thread of its own: the peak of the sum is seen only by
// watching it. Each sample reads /proc for every thread, so a shorter
// period would take a share of the cores from the scan it measures.
//
// Beside it, every 100 ms, the same sum in proportional set size (PSS): a
// page that several of the processes map (the libraries the helpers share
// with the application and with each other) counts once in all, split
// among them, where the RSS sum counts it once for each. Reading PSS walks
// each process's page tables, hence the longer period.
bool plainScan() { return qEnvironmentVariableIntValue("BENCH_STORE_SCAN_PLAIN") != 0; }

class TreeMemory {
public:
  void start() {
    peakKiB_ = 0;
    peakPssKiB_ = 0;
    if (plainScan()) return;
    running_ = true;
    thread_ = std::thread([this] {
      for (int i = 0; running_.load(); ++i) {
        peakKiB_ = std::max(peakKiB_.load(), nowKiB(residentKiB));
        if (i % 5 == 0) peakPssKiB_ = std::max(peakPssKiB_.load(), nowKiB(pssKiB));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  long stopPeakMB() {
    if (!thread_.joinable()) return 0;
    running_ = false;
    thread_.join();
    peakPssKiB_ = std::max(peakPssKiB_.load(), nowKiB(pssKiB));
    return std::max(peakKiB_.load(), nowKiB(residentKiB)) / 1024;
  }
  // After stopPeakMB().
  long peakPssMB() const { return peakPssKiB_.load() / 1024; }

  // `of` summed over this process and the processes it started.
  static long nowKiB(long (*of)(const std::string& pid)) {
    long sum = of("self");
    // Children are listed by the thread that started them.
    if (DIR* tasks = ::opendir("/proc/self/task")) {
      while (const dirent* t = ::readdir(tasks)) {
        if (t->d_name[0] == '.') continue;
        FILE* f = std::fopen((std::string("/proc/self/task/") + t->d_name + "/children").c_str(), "r");
        if (!f) continue;
        long child = 0;
        while (std::fscanf(f, "%ld", &child) == 1) sum += of(std::to_string(child));
        std::fclose(f);
      }
      ::closedir(tasks);
    }
    return sum;
  }
  // PSS of one process, from /proc/PID/smaps_rollup; 0 once it is gone.
  static long pssKiB(const std::string& pid) {
    FILE* f = std::fopen(("/proc/" + pid + "/smaps_rollup").c_str(), "r");
    if (!f) return 0;
    long kib = 0;
    char line[256];
    while (std::fgets(line, sizeof line, f))
      if (std::sscanf(line, "Pss: %ld kB", &kib) == 1) break;
    std::fclose(f);
    return kib;
  }

private:
  std::thread thread_;
  std::atomic<bool> running_{false};
  std::atomic<long> peakKiB_{0};
  std::atomic<long> peakPssKiB_{0};
};

using bx::bench::BlockMeter;
using bx::bench::EventTimedApplication;
using bx::bench::ScreenDriver;

EventTimedApplication& timedApp() { return *static_cast<EventTimedApplication*>(qApp); }

// An environment variable of milliseconds, as ns; -1 when it is not set.
qint64 envMsAsNs(const char* name) {
  if (!qEnvironmentVariableIsSet(name)) return -1;
  return qint64(qEnvironmentVariable(name).toDouble() * 1e6);
}

// Sleeps between events as the application's own loop does: a loop that
// polled instead would take a core from the scan it waits for. The timer
// wakes it for the timeout, every `wakeMs`; whatever sets `done` is an event
// that wakes it anyway.
bool waitFor(const std::function<bool()>& done, int timeoutMs, int wakeMs = 5) {
  QElapsedTimer t;
  t.start();
  QTimer wake;
  wake.start(wakeMs);
  while (!done()) {
    if (t.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

// Scans to the end: true once the final publish (records, then indexing nil) came.
double scanMs(AppStore& s) {
  bool sawRecords = false, finished = false;
  auto c1 = QObject::connect(&s, &AppStore::recordsChanged, [&] { sawRecords = true; });
  auto c2 = QObject::connect(&s, &AppStore::indexingChanged, [&] {
    if (!s.indexing() && sawRecords) finished = true;
    sawRecords = false;
  });
  QElapsedTimer t;
  t.start();
  s.reloadArchive();
  // Woken only by the scan's reports: a timer every few milliseconds would
  // wake the GUI thread hundreds of times a second on the cores the scan
  // needs, which the core's own build, timed beside it, does not bear.
  waitFor([&] { return finished; }, 3'600'000, 1000);
  QObject::disconnect(c1);
  QObject::disconnect(c2);
  return double(t.nsecsElapsed()) / 1e6;
}

struct Stats {
  double p50, p99, max;
};
Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)], v.back()};
}

void print(const char* name, const Stats& s) {
  std::printf("%-34s p50 %7.2f ms  p99 %7.2f ms  max %7.2f ms\n", name, s.p50, s.p99, s.max);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// CPU time of a thread of this process (the GUI thread, read from the
// driver's), in ms.
double threadCpuMs(pthread_t thread) {
  clockid_t clock{};
  if (pthread_getcpuclockid(thread, &clock) != 0) return 0;
  timespec ts{};
  clock_gettime(clock, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}
double threadCpuMs() { return threadCpuMs(pthread_self()); }

// Wall time from a key to the painted window, and the GUI thread's CPU over
// the same span (what the key cost that thread, whatever else runs), then
// the GUI thread's CPU until the window stood still again (with the
// animations the key started).
struct KeyTimes {
  Stats wall, cpu, settleCpu;
  // The wall times less what an idle thread of the bench stalled in too
  // (the machine, not the window, stood still then).
  Stats own;
  // Keys after which the window drew nothing over the list before the time
  // ran out (their time is that of the window's last drawing, if any).
  int unpainted = 0;
  std::vector<double> all;     // every key's wall time
  std::vector<double> allCpu;  // and its GUI thread CPU to the list drawn
};

// How long the window must draw nothing more before a key's frame counts as
// complete: longer than any gap inside one frame's drawing, far shorter than
// the pause between a person's keys.
constexpr int kQuietMs = 60;

// Keys typed into the window's search field, one character at a time, as
// real key presses through the X server; each is timed from the press until
// the server reports the first drawing over `area` (the list or its empty
// state, in window coordinates): the frame that shows the key's result.
// The next key goes only once the window stood still (a header sliding in
// draws for a while after that frame). Then the field is cleared the same
// way. The GUI thread runs its event loop meanwhile, as it does for a
// person; the keys and the screen are watched from a thread of their own.
KeyTimes typing(AppStore& s, QLineEdit& field, ScreenDriver& screen, const QRect& area, const QString& text,
                int rounds, size_t* found) {
  std::vector<double> times, cpu, settleCpu;
  std::vector<std::pair<qint64, qint64>> spans;
  std::vector<std::string> logs;
  int unpainted = 0;
  BlockMeter stalls;
  const bool metered = qEnvironmentVariable("BENCH_STORE_KEY_STALLS") != QLatin1String("0");
  if (metered) stalls.start();
  const qint64 logNs = envMsAsNs("BENCH_STORE_KEY_LOG");
  if (logNs >= 0) timedApp().record(logNs);
  const pthread_t gui = pthread_self();
  QEventLoop loop;
  field.window()->activateWindow();
  field.setFocus();
  clockid_t guiClock{};
  pthread_getcpuclockid(gui, &guiClock);
  screen.watchCpu(guiClock);
  std::thread driver([&] {
    screen.focus();
    // Whatever the window drew before the first key (its focus) is over.
    screen.settle(kQuietMs, 1000);
    auto key = [&](const char* keysym, bool timed) {
      screen.discard();
      const double cpuStart = threadCpuMs(gui);
      const qint64 from = screen.type(keysym);
      if (from < 0) {
        std::fprintf(stderr, "no key for %s\n", keysym);
        std::exit(1);
      }
      const auto damage = screen.settle(kQuietMs, 5000);
      const auto over = std::find_if(damage.begin(), damage.end(), [&](const ScreenDriver::Damage& d) {
        return area.intersects(QRect(d.x, d.y, d.width, d.height));
      });
      if (over == damage.end()) ++unpainted;
      const qint64 to = over != damage.end() ? over->atNs : damage.empty() ? from : damage.back().atNs;
      const double ms = double(to - from) / 1e6;
      // The thread's CPU up to now, a quiet period later: what it spent on
      // the key and what followed, since it sat idle for the quiet period.
      const double allCpu = threadCpuMs(gui) - cpuStart;
      const double keyCpu = over != damage.end() ? double(over->cpuNs) / 1e6 - cpuStart : allCpu;
      if (timed) {
        times.push_back(ms);
        cpu.push_back(keyCpu);
        settleCpu.push_back(allCpu);
        spans.emplace_back(from, to);
      }
      if (logNs >= 0) {
        char line[240];
        std::snprintf(line, sizeof line,
                      "key %s: %.2f ms to the list's drawing; %zu drawings from %.2f to %.2f ms; GUI CPU %.2f ms (pressed at %.6f)",
                      keysym, ms, damage.size(), damage.empty() ? 0.0 : double(damage.front().atNs - from) / 1e6,
                      damage.empty() ? 0.0 : double(damage.back().atNs - from) / 1e6, keyCpu, double(from) / 1e9);
        logs.push_back(line);
      }
    };
    for (int r = 0; r < rounds; ++r) {
      for (QChar c : text) key(c == QLatin1Char(' ') ? "space" : QString(c.toLower()).toLatin1().constData(), true);
      QMetaObject::invokeMethod(qApp, [&] { *found = s.visible().size(); }, Qt::BlockingQueuedConnection);
      for (int i = 0; i < text.size(); ++i) key("BackSpace", true);
    }
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  loop.exec();
  driver.join();
  if (metered) stalls.stopMs();
  if (logNs >= 0) {
    timedApp().stop();
    for (size_t i = 0; i < logs.size(); ++i) {
      std::fprintf(stderr, "%s\n", logs[i].c_str());
      if (i < spans.size()) timedApp().print(stderr, spans[i].first, spans[i].second, "  ");
    }
  }
  if (field.text() != QString())
    std::fprintf(stderr, "the field reads \"%s\" after the keys\n", qPrintable(field.text()));
  std::vector<double> own;
  for (size_t i = 0; i < spans.size(); ++i)
    own.push_back(times[i] - double(stalls.sharedStallNs(spans[i].first, spans[i].second)) / 1e6);
  return {stats(times), stats(cpu), stats(settleCpu), stats(own), unpainted, times, cpu};
}

// The peer of the rescan: `find` walking the vault and reading each file's
// modification time, as the scan's walk does.
double findWithStat(const fs::path& vault) {
  QElapsedTimer t;
  t.start();
  QProcess find;
  find.setStandardOutputFile(QProcess::nullDevice());
  find.start(QStringLiteral("find"), {QString::fromStdString(vault.string()), QStringLiteral("-name"),
                                      QStringLiteral("*.eml"), QStringLiteral("-printf"), QStringLiteral("%T@ %p\n")});
  find.waitForFinished(-1);
  return double(t.nsecsElapsed()) / 1e6;
}

// The core's own build of the vault's index: VaultScan::run on a fresh
// index, as bench_search_index build does. Runs as `bench_store --core-build
// VAULT` and prints its seconds and peak RSS.
int coreBuild(const fs::path& vault) {
  const ArchiveLayout layout(vault);
  std::error_code ec;
  fs::remove(layout.indexURL(), ec);
  SearchIndex index;
  TreeMemory tree;
  tree.start();
  QElapsedTimer t;
  t.start();
  const double cpuStart = processCpuMs();
  const auto result = VaultScan::run(index, layout, {}, {});
  const double ms = double(t.nsecsElapsed()) / 1e6;
  const double cpu = processCpuMs() - cpuStart;
  const long treeMB = tree.stopPeakMB();
  fs::remove(layout.indexURL(), ec);
  std::printf("%zu %.0f %ld %.0f %ld\n", result.indexed, ms, peakRssMB(), cpu, treeMB);
  return 0;
}

struct CoreFigures {
  size_t indexed = 0;
  double ms = 0;
  long peakMB = 0;
  double cpuMs = 0;
  long treePeakMB = 0;  // with the HTML helpers
};

CoreFigures runCoreBuild(const char* self, const fs::path& vault) {
  QProcess child;
  child.start(QString::fromLocal8Bit(self), {QStringLiteral("--core-build"), QString::fromStdString(vault.string())});
  child.waitForFinished(-1);
  CoreFigures f;
  const QByteArray out = child.readAllStandardOutput();
  std::sscanf(out.constData(), "%zu %lf %ld %lf %ld", &f.indexed, &f.ms, &f.peakMB, &f.cpuMs, &f.treePeakMB);
  return f;
}

double openMs(AppStore& s, const std::string& path) {
  QElapsedTimer t;
  t.start();
  s.setSelectedPath(QString::fromStdString(path));
  waitFor([&] { return s.openMessage() && s.openMessage()->record.path == path; }, 60'000);
  return double(t.nsecsElapsed()) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--core-build") return coreBuild(argv[2]);
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_store DIR COUNT [RESCANS]\n");
    return 2;
  }
  if (!qEnvironmentVariableIsSet("DISPLAY") && !qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  const fs::path dir = fs::absolute(argv[1]);
  const int count = std::stoi(argv[2]);
  const int rescans = argc > 3 ? std::max(0, std::stoi(argv[3])) : 20;
  const fs::path vault = dir / "vault";
  if (!fs::exists(vault / (".generated-" + std::to_string(count)))) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    QElapsedTimer t;
    t.start();
    ::bench::generateVault(dir, count, 7);
    writeFileAtomically(vault / (".generated-" + std::to_string(count)), "");
    std::printf("generated %d messages in %.1f s\n", count, double(t.elapsed()) / 1000);
  }
  const bool keysOnly = qEnvironmentVariableIntValue("BENCH_STORE_KEYS_ONLY") != 0;
  const int keyRounds = std::max(1, qEnvironmentVariableIsSet("BENCH_STORE_KEY_ROUNDS")
                                        ? qEnvironmentVariableIntValue("BENCH_STORE_KEY_ROUNDS")
                                        : 3);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // Before the application exists, on the same warm files the first scan reads.
  const bool skipCore = keysOnly || qEnvironmentVariableIntValue("BENCH_STORE_SKIP_CORE") != 0;
  const CoreFigures core = skipCore ? CoreFigures{} : runCoreBuild(argv[0], vault);
  if (!keysOnly) fs::remove(vault / ".brindlebox/index.json");
  // The session reads its settings from a home of its own.
  const fs::path home = dir / "home";
  fs::create_directories(home);
  qputenv("HOME", QByteArray::fromStdString(home.string()));
  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((home / "config").string()));
  qputenv("BRINDLEBOX_ARCHIVE_DIR", QByteArray::fromStdString(vault.string()));
  qputenv("BRINDLEBOX_CREDENTIALS_FILE", QByteArray::fromStdString((dir / "passwords.json").string()));

  // As the application does: the reader's scheme exists before the application.
  MailContent::registerScheme();
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  EventTimedApplication app(argc, argv);
  AppSession::configureApplication();
  // A steady cursor: its blinking would redraw the field at any moment, and
  // a key's frame is over only once the window stops drawing.
  app.styleHints()->setCursorFlashTime(0);
  std::printf("messages %d, platform %s\n", count, qPrintable(QGuiApplication::platformName()));
  {
    AppSession session;
    AppStore& store = session.store();
    MainWindow& window = session.window();
    window.resize(MainWindow::kDefaultSize);
    window.show();
    waitFor([] { return false; }, 500);

    const long residentBefore = currentRssMB();
    const qint64 eventLogNs = envMsAsNs("BENCH_EVENT_LOG");
    auto logEvents = [&](const char* what) {
      if (eventLogNs < 0) return;
      app.stop();
      std::fprintf(stderr, "events of %.1f ms or more during %s:\n", double(eventLogNs) / 1e6, what);
      app.print(stderr, 0, std::numeric_limits<qint64>::max(), "  ");
    };
    BlockMeter meter;
    if (eventLogNs >= 0) app.record(eventLogNs);
    TreeMemory tree;
    tree.start();
    if (!plainScan()) meter.start();
    const double guiCpuStart = threadCpuMs();
    const double processCpuStart = processCpuMs();
    const double first = scanMs(store);
    const double guiCpu = threadCpuMs() - guiCpuStart;
    const double processCpu = processCpuMs() - processCpuStart;
    const double block = plainScan() ? 0 : meter.stopMs();
    const long treeMB = tree.stopPeakMB();
    logEvents("the first scan");
    std::printf("%-34s %9.0f ms  (%zu records; core's own build %.0f ms of %zu, ratio %.2f)\n", "first scan", first,
                store.records().size(), core.ms, core.indexed, first / core.ms);
    std::printf("%-34s %9.1f ms  (%.1f ms without stalls an idle thread shared; most CPU in one block %.1f ms; "
                "GUI thread CPU %.0f ms)\n",
                "first scan: longest GUI block", block, meter.longestOwnMs(), meter.longestCpuMs(), guiCpu);
    std::printf("%-34s %9ld MB  (core's own build %ld MB)\n", "first scan: peak RSS", peakRssMB(), core.peakMB);
    std::printf("%-34s %9ld MB  (core's own build %ld MB; sampled every 20 ms)\n", "first scan: peak RSS with helpers",
                treeMB, core.treePeakMB);
    std::printf("%-34s %9ld MB  (sampled every 100 ms; shared pages split among the processes that map them)\n",
                "first scan: peak PSS with helpers", tree.peakPssMB());
    std::printf("%-34s %9.0f ms  (core's own build %.0f ms, ratio %.2f)\n", "first scan: process CPU", processCpu,
                core.cpuMs, processCpu / core.cpuMs);
    std::printf("%-34s %9ld MB  (%ld MB before it)\n", "store resident after scan", currentRssMB(), residentBefore);
    if (rescans == 0) return 0;

    // Unchanged rescans back to back with the peer; resident memory after
    // the first and the last shows whether rescans leave memory behind.
    if (!keysOnly) {
      std::vector<double> ours, peer, blocks, ownBlocks, cpu;
      long residentFirst = 0;
      for (int i = 0; i < rescans; ++i) {
        peer.push_back(findWithStat(vault));
        if (eventLogNs >= 0) app.record(eventLogNs);
        meter.start();
        const double cpuStart = processCpuMs();
        ours.push_back(scanMs(store));
        cpu.push_back(processCpuMs() - cpuStart);
        blocks.push_back(meter.stopMs());
        logEvents("a rescan");
        ownBlocks.push_back(meter.longestOwnMs());
        if (i == 0) residentFirst = currentRssMB();
      }
      std::printf("%-34s %9.0f ms  median of %d (find with stat %.0f ms, ratio %.2f)\n", "rescan, unchanged",
                  median(ours), rescans, median(peer), median(ours) / median(peer));
      std::printf("%-34s %9.0f ms  median\n", "rescan: process CPU", median(cpu));
      std::printf("%-34s %9.1f ms  median, %.1f ms max (%.1f ms max without stalls an idle thread shared)\n",
                  "rescan: longest GUI block", median(blocks), *std::max_element(blocks.begin(), blocks.end()),
                  *std::max_element(ownBlocks.begin(), ownBlocks.end()));
      std::printf("%-34s %9ld MB after the first, %ld MB after %d\n", "rescan: resident", residentFirst,
                  currentRssMB(), rescans);
      {
        const struct mallinfo2 m = mallinfo2();
        std::printf("%-34s %9zu MB in use, %zu MB free but held\n", "store heap after rescans",
                    (m.uordblks + m.hblkhd) >> 20, m.fordblks >> 20);
        // Whether the free memory above is still resident: what a trim now
        // would hand back was left resident by the store.
        waitFor([] { return false; }, 1000);
        const long before = currentRssMB();
        malloc_trim(0);
        std::printf("%-34s %9ld MB, %ld MB after a trim by the bench\n", "rescan: resident a second later", before,
                    currentRssMB());
      }
      int reads = 0;
      auto index = SearchIndex::load(store.layout().indexURL());
      VaultScan::Events counting;
      counting.read = [&](const fs::path& p) {
        ++reads;
        return readFile(p);
      };
      VaultScan::run(*index, store.layout(), {}, counting);
      std::printf("%-34s %9d\n", "rescan, message files read", reads);
      index.reset();
    }

    auto* listView = window.findChild<MessageListView*>();
    if (!listView) {
      std::fprintf(stderr, "no message list in the window\n");
      return 1;
    }
    QLineEdit& field = *listView->searchField();
    // A vault without accounts greets with a sheet over the window that takes
    // the keys; a person closes it before searching.
    store.setShowWelcome(false);
    waitFor([] { return false; }, 1000);
    std::string why;
    const auto screen = ScreenDriver::open(window.winId(), &why);
    // The list and the empty state that takes its place share one stack.
    const QWidget* listArea = listView->findChild<MessageList*>()->parentWidget();
    const QRect area(listArea->mapTo(&window, QPoint(0, 0)), listArea->size());
    if (!screen) {
      // Keys that do not pass through a display time a call, not a person's key.
      std::printf("%-34s (not timed: %s; run under xvfb-run)\n", "key to painted window", why.c_str());
    } else {
      size_t found = 0;
      std::vector<double> every, everyCpu;
      for (const QString& text : {QStringLiteral("meeting"), QStringLiteral("project report"),
                                  QStringLiteral("invoice payment account")}) {
        const KeyTimes k = typing(store, field, *screen, area, text, keyRounds, &found);
        std::printf("%-34s p50 %7.2f ms  p99 %7.2f ms  max %7.2f ms  (%zu found)\n",
                    qPrintable(QStringLiteral("key to painted window, \"") + text + QStringLiteral("\"")),
                    k.wall.p50, k.wall.p99, k.wall.max, found);
        print("  GUI thread CPU to the list drawn", k.cpu);
        print("  GUI thread CPU until still", k.settleCpu);
        print("  without stalls an idle thread shared", k.own);
        if (k.unpainted) std::printf("  %d keys drew nothing over the list\n", k.unpainted);
        every.insert(every.end(), k.all.begin(), k.all.end());
        everyCpu.insert(everyCpu.end(), k.allCpu.begin(), k.allCpu.end());
      }
      print("key to painted window, every key", stats(every));
      // Less bound to what else the machine runs than the wall time.
      print("  GUI thread CPU, every key", stats(everyCpu));
    }

    if (keysOnly) return 0;
    {
      std::vector<double> v;
      for (int i = 0; i < 30; ++i) {
        QElapsedTimer t;
        t.start();
        auto g = AppStore::group(store.visible());
        v.push_back(double(t.nsecsElapsed()) / 1e6);
      }
      print("regroup everything", stats(v));
    }

    const std::string small = "Bench/INBOX/bench-50k.eml", large = "Bench/INBOX/bench-20m.eml";
    std::string body50k = "From: Bench <bench@example.com>\r\nSubject: fifty\r\nDate: Tue, 05 Mar 2024 10:00:00 +0000\r\n\r\n";
    while (body50k.size() < 50'000) body50k += "A line of text in a long plain message body, repeated.\r\n";
    std::string body20m = "From: Bench <bench@example.com>\r\nSubject: twenty\r\nDate: Tue, 05 Mar 2024 10:00:00 +0000\r\n"
                          "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
                          "Content-Type: text/plain\r\n\r\nSee attached.\r\n--b\r\nContent-Type: application/pdf\r\n"
                          "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=a.pdf\r\n\r\n";
    while (body20m.size() < 20'000'000) body20m += "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5ejAxMjM0NTY3\r\n";
    body20m += "--b--\r\n";
    fs::create_directories(vault / "Bench/INBOX");
    writeFileAtomically(vault / small, body50k);
    writeFileAtomically(vault / large, body20m);
    scanMs(store);
    std::vector<double> o50, o20;
    for (int i = 0; i < 5; ++i) {
      o50.push_back(openMs(store, small));
      o20.push_back(openMs(store, large));
    }
    // The store's part only (read, parse, checks); bench_reader times the
    // selection to the painted reader.
    print("open 50 KB message (store)", stats(o50));
    print("open 20 MB message (store)", stats(o20));
    fs::remove(vault / small);
    fs::remove(vault / large);
    fs::remove_all(vault / "Bench");
    scanMs(store);
  }
  return 0;
}
