// bench_demo: prints one line per figure.
#include "Demo/DemoRecorder.h"
#include "Demo/MovieWriter.h"
#include "DemoMode/DemoMode.h"
#include "DemoMode/Snapshotter.h"
#include "Reader/MailContent.h"
#include "Shell/AppSession.h"
#include "Shell/MainWindow.h"
#include "Store/AppStore.h"
#include "common/BlockMeter.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaEnum>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QCoreApplication>
#include <QEventLoop>
#include <QPainter>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

using namespace bx;

namespace {

// Lets the event loop run for a while (a benchmark, not a test: no QTest).
// It waits in the loop, as the application does: polling would keep the GUI
// thread busy and take a core from the encoder it measures.
void spin(int msec) {
  QEventLoop loop;
  QTimer::singleShot(msec, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
}

double ms(QElapsedTimer& t) { return double(t.nsecsElapsed()) / 1e6; }

// A frame like the recorded ones: a backdrop, a window of text rows, and a
// box and cursor that move every frame so no two frames encode alike.
void paintFrame(QImage& image, int i) {
  QPainter p(&image);
  QLinearGradient g(0, 0, 0, image.height());
  g.setColorAt(0, QColor(242, 242, 242));
  g.setColorAt(1, QColor(224, 224, 224));
  p.fillRect(image.rect(), g);
  const QRect win = image.rect().adjusted(image.width() / 20, image.height() / 20, -image.width() / 20,
                                          -image.height() / 20);
  p.fillRect(win, Qt::white);
  QFont f;
  f.setPixelSize(std::max(10, image.height() / 70));
  p.setFont(f);
  p.setPen(QColor(40, 40, 40));
  const int row = f.pixelSize() * 2;
  for (int y = win.top() + row, n = 0; y < win.bottom(); y += row, ++n)
    p.drawText(win.left() + 20 + (n % 3) * 6, y, QStringLiteral("Message %1 from someone about something, %2 KB").arg(n + i / 15).arg(n * 7));
  p.fillRect(QRect(win.left() + (i * 13) % std::max(1, win.width() - 300), win.top() + (i * 7) % std::max(1, win.height() - 200), 300, 200),
             QColor(90, 140, 200, 160));
}

// Conversion and encoding of a fixed number of frames, in this thread, at a
// movie size: what the worker spends on each frame.
void encodeFigures(QSize pixels, int n) {
  QTemporaryDir dir;
  orrery::MovieWriter writer(dir.filePath("bench.mov").toStdString());
  const char* preset = orrery::DemoRecorder::presetFor(pixels);
  writer.open(pixels, 30, preset);
  writer.begin(false);
  QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
  double convert = 0, encode = 0;
  QElapsedTimer t;
  for (int i = 0; i < n; ++i) {
    paintFrame(image, i);
    t.restart();
    writer.convert(image);
    convert += ms(t);
    t.restart();
    writer.encodeConverted(std::int64_t(i) * 20);
    encode += ms(t);
  }
  t.restart();
  const QString error = writer.finish();
  const double flush = ms(t);
  std::printf("encode %d x %d (preset %s), %d frames: convert %.2f ms, encode %.2f ms per frame "
              "(+ %.0f ms to drain and close), %.1f ms per frame in all%s\n",
              pixels.width(), pixels.height(), preset, n, convert / n, encode / n, flush,
              (convert + encode + flush) / n, error.isEmpty() ? "" : qPrintable(" error: " + error));
}

// Frame times of a movie, in seconds, in presentation order.
std::vector<double> frameTimes(const QString& movie) {
  QProcess probe;
  probe.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time", "-of",
                          "csv=p=0", movie});
  probe.waitForFinished(120000);
  std::vector<double> times;
  for (const QByteArray& line : probe.readAllStandardOutput().split('\n'))
    if (!line.trimmed().isEmpty()) times.push_back(line.trimmed().toDouble());
  std::sort(times.begin(), times.end());
  return times;
}

QString loadAverage() {
  QFile f("/proc/loadavg");
  if (!f.open(QIODevice::ReadOnly)) return "?";
  return QString::fromUtf8(f.readAll()).section(' ', 0, 2);
}

using bench::monotonicNs;
using bench::threadCpuNs;

struct Span {
  qint64 from = 0, to = 0;  // CLOCK_MONOTONIC ns
  bool overlaps(const Span& o) const { return std::max(from, o.from) < std::min(to, o.to); }
};

// The machine's own stalls over a recording: a thread that does nothing but
// wake every 33 ms, as the recorder's ticks do, beside the application.
// Its gaps over 50 ms are ones no frame could have avoided (a virtual
// machine whose host holds its processors back, other work on the cores);
// the movie's gaps beyond these are the application's.
class TickProbe {
public:
  void start() {
    stop_ = false;
    thread_ = std::thread([this] {
      qint64 last = monotonicNs();
      while (!stop_) {
        const qint64 due = last + 33'000'000;
        const timespec next{time_t(due / 1'000'000'000), long(due % 1'000'000'000)};
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        const qint64 now = monotonicNs();
        if (now - last > 50'000'000) {
          std::lock_guard lock(mutex_);
          gaps_.push_back({last, now});
        }
        last = now;
      }
    });
  }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  ~TickProbe() { stop(); }
  // Its gaps over 50 ms so far.
  std::vector<Span> gaps() const {
    std::lock_guard lock(mutex_);
    return gaps_;
  }

private:
  std::thread thread_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<Span> gaps_;
};

// The application object, timing what the GUI thread does: every event
// handed out by the event loop (not one sent from inside another) that took
// over 16 ms, half a frame's interval, is kept with what received it. It
// also finds the recorder by its frame timer's first tick and notes the
// movie's time 0 on the monotonic clock.
class BenchApplication : public QApplication {
public:
  using QApplication::QApplication;

  struct LongEvent {
    Span span;
    qint64 cpuNs;  // the GUI thread's own CPU time in it
    QEvent::Type type;
    QString receiver;
  };
  std::vector<LongEvent> longEvents;
  qint64 recordingOrigin = -1;  // CLOCK_MONOTONIC ns
  // The GUI thread's CPU time by the monotonic clock, at most one sample a
  // millisecond, taken as events end: how much of a gap it worked.
  std::vector<std::pair<qint64, qint64>> cpuSamples;

  // The GUI thread's CPU time over a span, to within a millisecond or an
  // event either side.
  double cpuMsIn(const Span& span) const {
    auto before = std::upper_bound(cpuSamples.begin(), cpuSamples.end(), std::pair{span.from, std::numeric_limits<qint64>::max()});
    auto after = std::lower_bound(cpuSamples.begin(), cpuSamples.end(), std::pair{span.to, qint64(0)});
    if (before == cpuSamples.begin() || after == cpuSamples.end()) return -1;
    return double(after->second - std::prev(before)->second) / 1e6;
  }

  bool notify(QObject* receiver, QEvent* e) override {
    if (recordingOrigin < 0 && e->type() == orrery::DemoRecorder::tickEvent())
      if (auto* rec = qobject_cast<orrery::DemoRecorder*>(receiver))
        recordingOrigin = monotonicNs() - qint64(rec->elapsed() * 1e9);
    if (depth_ > 0) return QApplication::notify(receiver, e);
    const QEvent::Type type = e->type();
    // The receiver may not outlive its event: what names it is taken
    // before (class names are static, an object name is shared). A timer is
    // named by what holds it.
    const char* cls = receiver->metaObject()->className();
    const QString objectName = receiver->objectName();
    const char* holder = receiver->parent() && qobject_cast<QTimer*>(receiver)
                             ? receiver->parent()->metaObject()->className()
                             : nullptr;
    const qint64 from = monotonicNs(), cpuFrom = threadCpuNs();
    ++depth_;
    const bool result = QApplication::notify(receiver, e);
    --depth_;
    const qint64 to = monotonicNs();
    if (cpuSamples.empty() || to - cpuSamples.back().first > 1'000'000) cpuSamples.emplace_back(to, threadCpuNs());
    if (to - from > eventThresholdNs_) {
      QString name = QString::fromLatin1(cls);
      if (!objectName.isEmpty()) name += " \"" + objectName + "\"";
      if (holder) name += " of " + QString::fromLatin1(holder);
      longEvents.push_back({{from, to}, threadCpuNs() - cpuFrom, type, name});
    }
    return result;
  }

private:
  int depth_ = 0;
  // BENCH_DEMO_EVENT_MS=N keeps events over N ms for the gap log instead:
  // a closer look at what one scene's turns cost.
  const qint64 eventThresholdNs_ =
      qint64(qEnvironmentVariableIsSet("BENCH_DEMO_EVENT_MS") ? qEnvironmentVariable("BENCH_DEMO_EVENT_MS").toDouble() * 1e6
                                                              : 16e6);
};

QString eventName(QEvent::Type type) {
  if (type == orrery::DemoRecorder::tickEvent()) return QStringLiteral("Tick");
  const char* key = QMetaEnum::fromType<QEvent::Type>().valueToKey(type);
  return key ? QString::fromLatin1(key) : QString::number(int(type));
}

BenchApplication* benchApp() { return static_cast<BenchApplication*>(QCoreApplication::instance()); }

// What was going on at a time of the recording: the caption shown (the
// demo's scene), and whether the timeline spine was being dragged.
struct Scenes {
  struct Caption {
    double from, to;  // seconds of the movie
    QString text;
  };
  std::vector<Caption> captions;
  std::vector<Span> scrubs;
  QString fallback;

  QString at(double t, qint64 origin) const {
    QString text = fallback;
    for (const Caption& c : captions)
      if (t >= c.from && t < c.to) text = c.text;
    const qint64 ns = origin + qint64(t * 1e9);
    for (const Span& s : scrubs)
      if (ns >= s.from && ns < s.to) return text + " / spine scrub";
    return text;
  }

  void readCaptions(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return;
    for (const QJsonValue v : QJsonDocument::fromJson(f.readAll()).array()) {
      const QJsonObject o = v.toObject();
      captions.push_back({o["start"].toDouble(), o["end"].toDouble(), o["text"].toString()});
    }
  }

  // From the spine's probe being set until it is cleared, the list is
  // being scrubbed.
  void watchScrubs(TimelineModel& timeline) {
    QObject::connect(&timeline, &TimelineModel::probeChanged, &timeline, [this, &timeline] {
      constexpr qint64 open = std::numeric_limits<qint64>::max();
      const bool on = timeline.probe().has_value();
      const bool running = !scrubs.empty() && scrubs.back().to == open;
      if (on && !running) scrubs.push_back({monotonicNs(), open});
      if (!on && running) scrubs.back().to = monotonicNs();
    });
  }
};

// Frames, rate and the gaps between frames over 50 ms (longest too); of
// those, the movie's own: the gaps during which the idle thread kept its
// ticks. Beside them the idle thread's gaps and the GUI thread's events over
// 16 ms during the recording. BENCH_DEMO_GAP_LOG=FILE appends every such gap
// and event to FILE with its time in the movie and its scene.
void movieFigures(const char* label, const QString& movie, int dropped, const TickProbe& probe,
                  const Scenes& scenes) {
  const std::vector<double> t = frameTimes(movie);
  if (t.size() < 2) {
    std::printf("%s: no movie (%zu frames)\n", label, t.size());
    return;
  }
  const qint64 origin = benchApp()->recordingOrigin;
  const bool aligned = origin >= 0;
  auto at = [&](double seconds) { return origin + qint64(seconds * 1e9); };
  const Span recording{at(t.front()), at(t.back())};
  const std::vector<Span> stalls = probe.gaps();
  int stallsDuring = 0;
  double longestStall = 0;
  for (const Span& s : stalls) {
    longestStall = std::max(longestStall, double(s.to - s.from) / 1e6);
    if (aligned && s.overlaps(recording)) ++stallsDuring;
  }

  struct Line {
    double at;
    QString text;
  };
  std::vector<Line> log;
  // BENCH_GAP_LOG=1 lists the gaps over 40 ms with where in the movie they fall.
  const bool print = qEnvironmentVariableIsSet("BENCH_GAP_LOG");
  int gaps = 0, own = 0;
  double longest = 0, longestOwn = 0;
  for (std::size_t i = 1; i < t.size(); ++i) {
    const double gap = t[i] - t[i - 1];
    longest = std::max(longest, gap);
    if (print && gap > 0.040) std::printf("  gap %.0f ms at %.2f s\n", gap * 1000, t[i - 1] - t.front());
    if (gap <= 0.050) continue;
    ++gaps;
    const Span span{at(t[i - 1]), at(t[i])};
    const bool shared =
        !aligned || std::any_of(stalls.begin(), stalls.end(), [&](const Span& s) { return s.overlaps(span); });
    if (!shared) {
      ++own;
      longestOwn = std::max(longestOwn, gap);
    }
    log.push_back({t[i - 1], QStringLiteral("gap %1 ms (%2; the GUI thread's CPU in it %3 ms)")
                                 .arg(gap * 1000, 0, 'f', 0)
                                 .arg(shared ? "the idle thread stalled too" : "own")
                                 .arg(benchApp()->cpuMsIn(span), 0, 'f', 0)});
  }
  int longEvents = 0;
  double longestEvent = 0;
  // Those that began once the first frame was in: what led up to the
  // recorder's start held no frame back.
  for (const auto& e : benchApp()->longEvents) {
    if (!aligned || e.span.from < recording.from || e.span.from >= recording.to) continue;
    const double ms = double(e.span.to - e.span.from) / 1e6;
    // The summary keeps to events over 16 ms; the log has all that were kept.
    if (ms > 16) {
      ++longEvents;
      longestEvent = std::max(longestEvent, ms);
    }
    log.push_back({double(e.span.from - origin) / 1e9, QStringLiteral("GUI event %1 ms (%4 ms CPU): %2 to %3")
                                                           .arg(ms, 0, 'f', 0)
                                                           .arg(eventName(e.type))
                                                           .arg(e.receiver)
                                                           .arg(double(e.cpuNs) / 1e6, 0, 'f', 0)});
  }
  for (const Span& s : stalls)
    if (aligned && s.overlaps(recording))
      log.push_back({double(s.from - origin) / 1e9,
                     QStringLiteral("idle thread stalled %1 ms").arg(double(s.to - s.from) / 1e6, 0, 'f', 0)});

  const double span = t.back() - t.front();
  // The application's own recording prints its recorder's count itself.
  const QString droppedText = dropped < 0 ? QString() : QStringLiteral("recorder's dropped %1; ").arg(dropped);
  std::printf("%s: %zu frames over %.2f s = %.1f fps; %d gaps over 50 ms, longest %.0f ms; %d own gaps over 50 ms "
              "(the idle thread kept its ticks), longest %.0f ms; %sload average %s\n",
              label, t.size(), span, (t.size() - 1) / span, gaps, longest * 1000, own, longestOwn * 1000,
              qPrintable(droppedText), qPrintable(loadAverage()));
  // Less swayed by other work on the machine than the gaps: what the GUI
  // thread itself spent over the recording.
  const double guiCpu = aligned ? benchApp()->cpuMsIn(recording) : -1;
  std::printf("%s: an idle thread's 33 ms ticks: %d gaps over 50 ms during the recording (%zu in the whole run, "
              "longest %.0f ms); GUI thread: %d events over 16 ms during the recording, longest %.0f ms; "
              "its CPU %.0f ms, %.2f ms per frame%s\n",
              label, stallsDuring, stalls.size(), longestStall, longEvents, longestEvent, guiCpu,
              guiCpu / double(t.size()), aligned ? "" : " (the recorder's clock was not found: no gap is told apart)");

  const QString logFile = qEnvironmentVariable("BENCH_DEMO_GAP_LOG");
  if (logFile.isEmpty()) return;
  std::stable_sort(log.begin(), log.end(), [](const Line& a, const Line& b) { return a.at < b.at; });
  QFile f(logFile);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Append)) return;
  // The movie's time 0 on CLOCK_MONOTONIC, where perf record -k CLOCK_MONOTONIC
  // stamps its samples.
  f.write(QStringLiteral("# %1 (time 0 at CLOCK_MONOTONIC %2 s)\n")
              .arg(QString::fromLatin1(label))
              .arg(double(origin) / 1e9, 0, 'f', 6)
              .toUtf8());
  for (const Line& l : log)
    f.write(QStringLiteral("%1 s  %2  [%3]\n").arg(l.at, 7, 'f', 2).arg(l.text, scenes.at(l.at, origin)).toUtf8());
}

// The application's window over the demo vault at 1600 x 1000, its first
// scan done and everything listed.
QWidget* showDemoWindow(AppSession& session) {
  session.start();
  QWidget* window = &session.window();
  window->setGeometry(160, 100, 1600, 1000);
  AppStore& store = session.store();
  QElapsedTimer wait;
  wait.start();
  while ((store.records().empty() || store.indexing()) && wait.elapsed() < 60000) spin(20);
  store.setSidebar(SidebarItem::makeAll());
  store.refreshVisible();
  return window;
}

// The real main window over the demo vault, 1600 x 1000, a message open in
// the reader: what one frame costs the GUI thread, drawn afresh (as shots
// are) and from what the window last put on screen (as movie frames are);
// then 10 s recorded while the list is scrubbed through the years every
// 62 ms, as the demo's spine drag does.
void realWindowFigures() {
  AppSession session;
  QWidget* window = showDemoWindow(session);
  AppStore& store = session.store();
  if (!store.visible().empty()) store.setSelectedPath(QString::fromStdString(store.visible().front()->path));
  spin(4000);

  const int n = 60;
  QElapsedTimer t;
  t.start();
  for (int i = 0; i < n; ++i) (void)Snapshotter::render(window, 0, Snapshotter::Source::redraw);
  const double redraw = ms(t) / n;
  t.restart();
  for (int i = 0; i < n; ++i) (void)Snapshotter::render(window, 250, Snapshotter::Source::screen);
  const double screen = ms(t) / n;
  QTemporaryDir dir;
  orrery::DemoRecorder rec(dir.path(), QRectF(window->geometry()), 30, {QColor(242, 242, 242), QColor(224, 224, 224)});
  t.restart();
  for (int i = 0; i < n; ++i) (void)rec.composite();
  const double composite = ms(t) / n;
  std::printf("real window %d x %d: window drawn afresh %.2f ms, from the screen %.2f ms, whole frame %.2f ms "
              "(GUI thread, per frame)\n",
              window->width(), window->height(), redraw, screen, composite);

  TickProbe probe;
  probe.start();
  Scenes scenes;
  scenes.fallback = QStringLiteral("list scrubbed");
  const quint64 grabsBefore = Snapshotter::pageGrabCount();
  benchApp()->recordingOrigin = -1;
  rec.start();
  std::vector<MonthKey> months;
  for (const MonthGroup& g : store.groups()) months.push_back(g.key);
  QElapsedTimer run;
  run.start();
  for (int step = 0; run.elapsed() < 10000; ++step) {
    if (!months.empty()) {
      const MonthKey m = months[std::size_t(step) % months.size()];
      store.timeline().setProbe(m);
      store.scrub(m);
    }
    spin(62);
  }
  store.timeline().setProbe(std::nullopt);
  auto fin = rec.finish(QStringLiteral("bench"));
  while (!fin.done()) spin(10);
  probe.stop();
  std::printf("real window, list scrubbed, 10 s: the reader's page read back %llu times\n",
              static_cast<unsigned long long>(Snapshotter::pageGrabCount() - grabsBefore));
  movieFigures("real window, list scrubbed, 10 s", dir.filePath("raw.mov"), rec.droppedFrames(), probe, scenes);
}

// Messages opened one after another in the real window, as the demo's
// clicks open them: the longest the GUI thread was kept busy by each open
// (a recorded frame waits that long), and the opens above 33 ms.
void openFigures() {
  AppSession session;
  showDemoWindow(session);
  AppStore& store = session.store();
  spin(2000);
  std::vector<std::string> paths;
  for (const auto* r : store.visible())
    if (paths.size() < 40) paths.push_back(r->path);
  std::vector<double> blocks;
  for (const std::string& path : paths) {
    bx::bench::BlockMeter meter;
    meter.start();
    store.setSelectedPath(QString::fromStdString(path));
    spin(700);
    blocks.push_back(meter.stopMs());
  }
  std::sort(blocks.begin(), blocks.end());
  const auto over = std::count_if(blocks.begin(), blocks.end(), [](double b) { return b > 33; });
  std::printf("real window, %zu messages opened: longest GUI block per open p50 %.1f ms, max %.1f ms; %lld opens "
              "over 33 ms; load average %s\n",
              blocks.size(), blocks[blocks.size() / 2], blocks.back(), qlonglong(over), qPrintable(loadAverage()));
}

// The whole demo recording, as the application makes it (the process's own
// launch with BRINDLEBOX_DEMO_DIR), then its movie's figures.
int demoRecording(int argc, char** argv, const QString& out) {
  qputenv("BRINDLEBOX_DEMO_DIR", out.toUtf8());
  AppStore::demoArchivePreparer() = [] { return DemoMode::prepareArchive(); };
  int status = 0;
  // Over the whole run: the start-up and the first scan before the
  // recording too.
  TickProbe probe;
  probe.start();
  Scenes scenes;
  scenes.fallback = QStringLiteral("before the first caption");
  {
    AppSession session;
    session.start();
    scenes.watchScrubs(session.store().timeline());
    status = QApplication::exec();
  }
  probe.stop();
  (void)argc;
  (void)argv;
  std::printf("demo recording: the reader's pages read back %llu times\n",
              static_cast<unsigned long long>(Snapshotter::pageGrabCount()));
  scenes.readCaptions(QDir(out).filePath("captions.json"));
  movieFigures("demo recording", QDir(out).filePath("raw.mov"), -1, probe, scenes);
  return status;
}

} // namespace

int main(int argc, char** argv) {
  // As the application starts: web views share GL contexts, the reader's
  // scheme exists before the application.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  MailContent::registerScheme();
  BenchApplication app(argc, argv);
  AppSession::configureApplication();
  // "vault", "recorder" or "demo" runs only that part; "prepare" only
  // writes the vault a few times.
  const char* only = argc > 1 ? argv[1] : "";
  QElapsedTimer t;
  if (std::strcmp(only, "demo") == 0) {
    QTemporaryDir out;
    return demoRecording(argc, argv, argc > 2 ? QString::fromLocal8Bit(argv[2]) : out.path());
  }
  qputenv("BRINDLEBOX_SNAPSHOT_DEMO", "");
  AppStore::demoArchivePreparer() = [] { return DemoMode::prepareArchive(); };
  if (std::strcmp(only, "open") == 0) {
    openFigures();
    return 0;
  }
  if (std::strcmp(only, "prepare") == 0) {
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    for (int i = 0; i < runs; ++i) {
      t.restart();
      DemoMode::prepareArchive();
      std::printf("prepareArchive: %.1f ms\n", ms(t));
    }
    return 0;
  }
  if (std::strcmp(only, "recorder") != 0) {
  t.start();
  const auto root = DemoMode::prepareArchive();
  std::printf("prepareArchive: %.1f ms\n", ms(t));
  t.restart();
  const auto again = DemoMode::prepareArchive();
  std::printf("prepareArchive (second run, removes the first): %.1f ms\n", ms(t));

  t.restart();
  {
    AppStore store;
    const double open = ms(t);
    t.restart();
    store.reloadArchive();
    while (store.records().empty() || store.indexing()) spin(5);
    std::printf("store over the demo vault: open (writes the vault) %.1f ms, first scan %.1f ms, %zu records\n",
                open, ms(t), store.records().size());
  }
  }
  if (std::strcmp(only, "vault") == 0) return 0;

  const int frames = 150;
  encodeFigures(QSize(1600, 1000), frames);
  encodeFigures(QSize(2560, 1600), frames);
  realWindowFigures();
  return 0;
}
