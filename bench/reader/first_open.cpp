// The first message a person opens after the application starts, in the
// real main window: a fresh process per round (the engine, its profile and
// its processes start once per process, so only a new one shows what the
// first click waits for), started as the application starts, the window
// shown over a small vault, the pointer resting on the newest row for a
// moment as a person's would, then a real click through the X server.
// From the press it times, on the X server's own pixels:
//  - "row highlighted": the row drawn at least half way to its selected look;
//  - "text on screen": the message's body text showing in the reader;
// beside them the GUI thread's longest block, and the same for a later
// open in the same process (the next row, after the same pause).
// The screen is read from a thread of its own with its own connection, so
// a GUI thread that is busy does not stop the clock.
//
// Run: QTWEBENGINE_DISABLE_SANDBOX=1 xvfb-run -a -s "-screen 0 1600x1000x24" bench_reader first [ROUNDS [PAUSE_MS]]
// (each round re-runs this program as "first-round"; one unmeasured round
// comes first, so that every measured one starts with the vault's index
// written and the libraries in the page cache, as a second start does).

#include "Reader/MailContent.h"
#include "Reader/MailWebView.h"
#include "Reader/MessageReader.h"
#include "Reader/ReaderView.h"
#include "Browser/MessageList.h"
#include "Browser/MonthListModel.h"
#include "Shell/AppSession.h"
#include "Shell/MainWindow.h"
#include "Store/AppStore.h"

#include "common/BlockMeter.h"
#include "common/EventLoop.h"
#include "common/Clocks.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kMessages = 24;
// The two messages clicked draw their text in colours nothing else in the
// window uses: pixels of that colour on screen are that message's text.
// The newest (the list's first row) is clicked first, the one below it
// next, as a later open to hold the first against.
struct Clicked {
  int index;
  const char* css;
  bool (*isInk)(quint32 rgb);
};
const Clicked kFirst{kMessages - 1, "#d00000", [](quint32 p) {
  return (p >> 16 & 0xFF) > 150 && (p >> 8 & 0xFF) < 90 && (p & 0xFF) < 90;
}};
const Clicked kLater{kMessages - 2, "#0000d0", [](quint32 p) {
  return (p >> 16 & 0xFF) < 90 && (p >> 8 & 0xFF) < 90 && (p & 0xFF) > 150;
}};

void writeFile(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

QString messagePath(int i) { return QStringLiteral("Bench/INBOX/2024/%1.eml").arg(i, 2, 10, QLatin1Char('0')); }

void writeVault(const fs::path& vault) {
  for (int i = 0; i < kMessages; ++i) {
    const int day = 1 + i;  // the last written is the newest: the list's first row
    std::string m = "From: Sender " + std::to_string(i) + " <s" + std::to_string(i) +
                    "@example.com>\r\nTo: me@example.com\r\nDate: " + std::to_string(day) +
                    " Mar 2024 10:00:00 +0000\r\nSubject: Message " + std::to_string(i) +
                    "\r\nMIME-Version: 1.0\r\nMessage-ID: <m" + std::to_string(i) + "@example.com>\r\n";
    if (i == kFirst.index || i == kLater.index) {
      m += "Content-Type: text/html; charset=utf-8\r\n\r\n<html><body>";
      for (int p = 0; p < 12; ++p)
        m += std::string("<p style=\"color:") + (i == kFirst.index ? kFirst.css : kLater.css) +
             ";font:16px sans-serif\">The quarterly figures are attached; the meeting moves to Thursday.</p>";
      m += "</body></html>\r\n";
    } else {
      m += "Content-Type: text/plain; charset=utf-8\r\n\r\nA line of text.\r\n";
    }
    writeFile(vault / messagePath(i).toStdString(), m);
  }
}

using bx::bench::turn;
using bx::bench::waitFor;

using FakeMotion = int (*)(Display*, int, int, int, unsigned long);
using FakeButton = int (*)(Display*, unsigned int, Bool, unsigned long);

// Pixels of a screen rectangle as 0xRRGGBB.
struct Frame {
  qint64 atNs = 0;
  std::vector<quint32> pixels;
};

bool grab(Display* display, const QRect& r, std::vector<quint32>& out) {
  XImage* image = XGetImage(display, DefaultRootWindow(display), r.x(), r.y(), unsigned(r.width()),
                            unsigned(r.height()), AllPlanes, ZPixmap);
  if (!image) return false;
  out.resize(size_t(r.width()) * size_t(r.height()));
  const bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst;
  for (int y = 0; y < r.height(); ++y) {
    const auto* line = reinterpret_cast<const quint32*>(image->data + size_t(y) * size_t(image->bytes_per_line));
    for (int x = 0; x < r.width(); ++x)
      out[size_t(y) * size_t(r.width()) + size_t(x)] =
          (direct ? line[x] : quint32(XGetPixel(image, x, y))) & 0xFFFFFFu;
  }
  XDestroyImage(image);
  return true;
}

// What the screen showed: a frame kept each time the area looked different.
struct Watched {
  QRect area;
  std::vector<Frame> frames;
  void look(Display* display) {
    Frame f;
    if (!grab(display, area, f.pixels)) return;
    f.atNs = bx::bench::monotonicNs();
    if (frames.empty() || frames.back().pixels != f.pixels) frames.push_back(std::move(f));
  }
};

int channelDistance(quint32 a, quint32 b) {
  return std::abs(int(a >> 16 & 0xFF) - int(b >> 16 & 0xFF)) + std::abs(int(a >> 8 & 0xFF) - int(b >> 8 & 0xFF)) +
         std::abs(int(a & 0xFF) - int(b & 0xFF));
}

qint64 distance(const std::vector<quint32>& a, const std::vector<quint32>& b) {
  qint64 d = 0;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) d += channelDistance(a[i], b[i]);
  return d;
}

int inkPixels(const Clicked& message, const Frame& f, const QRect& area, const QRect& within) {
  int n = 0;
  const QRect r = within.intersected(QRect(QPoint(0, 0), area.size()));
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x)
      n += message.isInk(f.pixels[size_t(y) * size_t(area.width()) + size_t(x)]);
  return n;
}

struct Times {
  double row = -1, text = -1, block = -1;
  bool opened = false;
  const char* ahead = "";  // the web view made ahead: "none", "starting" or "ready"
};

// The pointer comes to rest on the message's row; a person looks for a
// moment; then a click through the X server, timed on the screen's pixels
// by a thread of its own while this one runs the application's loop.
Times clickAndWatch(Display* display, FakeMotion motion, FakeButton button, bx::MessageList& list,
                    bx::ReaderView& readerView, const Clicked& message, int pauseMs) {
  Times out;
  const std::optional<QRect> rowLocal = list.rowRect(messagePath(message.index));
  if (!rowLocal) return out;
  const QRect row(list.viewport()->mapToGlobal(rowLocal->topLeft()), rowLocal->size());
  const QRect pane(readerView.mapToGlobal(QPoint(0, 0)), readerView.size());
  motion(display, -1, row.center().x(), row.center().y(), CurrentTime);
  XSync(display, False);
  waitFor([] { return false; }, pauseMs);

  // What the reader had made ahead when the click came.
  const bx::MailWebView* ahead = bx::MailWebView::spare();
  out.ahead = !ahead ? "none" : ahead->page()->url().scheme() == QLatin1String("about") && !ahead->page()->isLoading()
                                    ? "ready" : "starting";
  Watched rowSeen{row.adjusted(0, 1, 0, -1), {}}, paneSeen{pane, {}};
  rowSeen.look(display);
  const std::vector<quint32> before = rowSeen.frames.back().pixels;
  bx::bench::BlockMeter meter;
  std::atomic<bool> stop{false}, textSeen{false};
  std::atomic<qint64> pressedAt{0};
  const QString path = messagePath(message.index);
  meter.start();
  std::thread watcher([&] {
    pressedAt = bx::bench::monotonicNs();
    button(display, 1, True, CurrentTime);
    button(display, 1, False, CurrentTime);
    XFlush(display);
    while (!stop) {
      rowSeen.look(display);
      const size_t seen = paneSeen.frames.size();
      paneSeen.look(display);
      if (!textSeen && paneSeen.frames.size() > seen &&
          inkPixels(message, paneSeen.frames.back(), pane, QRect(QPoint(0, 0), pane.size())) >= 40)
        textSeen = true;
      const timespec nap{0, 2'000'000};
      clock_nanosleep(CLOCK_MONOTONIC, 0, &nap, nullptr);
    }
  });
  bool loaded = false;
  QMetaObject::Connection c;
  out.opened = waitFor([&] {
    bx::MessageReader* reader = readerView.reader();
    if (!c && reader && reader->message().record.path == path.toStdString() && reader->webView())
      c = QObject::connect(reader->webView(), &bx::MailWebView::documentLoaded, [&](bool) { loaded = true; });
    return loaded;
  }, 60000);
  // Until the text is on screen, or long after the load.
  waitFor([&] { return textSeen.load(); }, 10000);
  out.block = meter.stopMs();
  // BENCH_BLOCK_LOG: the GUI thread's long blocks, on the clock of the press.
  std::fprintf(stderr, "first-round: pressed at %.6f\n", double(pressedAt.load()) / 1e9);
  meter.longestOwnMs();
  // The rest of the row's fade.
  waitFor([] { return false; }, 300);
  stop = true;
  watcher.join();
  QObject::disconnect(c);

  const qint64 from = pressedAt;
  if (!rowSeen.frames.empty()) {
    const qint64 full = distance(before, rowSeen.frames.back().pixels);
    for (const Frame& f : rowSeen.frames)
      if (full > 0 && f.atNs >= from && distance(before, f.pixels) * 2 >= full) {
        out.row = double(f.atNs - from) / 1e6;
        break;
      }
  }
  QRect body;
  if (readerView.reader() && readerView.reader()->webView()) {
    QWidget* web = readerView.reader()->webView();
    body = QRect(web->mapToGlobal(QPoint(0, 0)) - pane.topLeft(), web->size());
  }
  for (const Frame& f : paneSeen.frames)
    if (!body.isEmpty() && f.atNs >= from && inkPixels(message, f, pane, body) >= 40) {
      out.text = double(f.atNs - from) / 1e6;
      break;
    }
  return out;
}

// One start of the application, its first click and a later one; prints
// one line.
int oneRound(int argc, char** argv) {
  const fs::path vault = argv[2];
  const int pauseMs = argc > 3 ? std::atoi(argv[3]) : 2000;
  // A home of its own: nothing of an earlier round's settings or caches.
  const fs::path home = fs::temp_directory_path() / ("bx-bench-first-home-" + std::to_string(::getpid()));
  writeFile(home / "config" / "Brindlebox" / "Brindlebox.conf", "[General]\nbx.didShowWelcome=true\n");
  fs::create_directories(home / "tmp");
  qputenv("HOME", QByteArray::fromStdString(home.string()));
  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((home / "config").string()));
  qputenv("XDG_CACHE_HOME", QByteArray::fromStdString((home / "cache").string()));
  qputenv("XDG_DATA_HOME", QByteArray::fromStdString((home / "data").string()));
  qputenv("BRINDLEBOX_CREDENTIALS_FILE", QByteArray::fromStdString((home / "credentials").string()));
  qputenv("BRINDLEBOX_ARCHIVE_DIR", QByteArray::fromStdString(vault.string()));
  qputenv("QT_QPA_PLATFORM", "xcb");

  // As the application's main() starts.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  bx::MailContent::registerScheme();
  QApplication app(argc, argv);
  bx::AppSession::configureApplication();
  int status = 0;
  {
    bx::AppSession session;
    session.start();
    bx::MainWindow& window = session.window();
    bx::AppStore& store = session.store();
    bx::MessageList* list = nullptr;
    const bool ready = waitFor([&] {
      list = window.findChild<bx::MessageList*>();
      return session.launched() && store.records().size() == size_t(kMessages) && !store.indexing() && list &&
             list->isVisible() && list->rowRect(messagePath(kFirst.index)).has_value();
    }, 120000);
    auto* readerView = window.findChild<bx::ReaderView*>();
    Display* display = XOpenDisplay(nullptr);
    void* xtst = ::dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
    auto motion = xtst ? reinterpret_cast<FakeMotion>(::dlsym(xtst, "XTestFakeMotionEvent")) : nullptr;
    auto button = xtst ? reinterpret_cast<FakeButton>(::dlsym(xtst, "XTestFakeButtonEvent")) : nullptr;
    if (!ready || !readerView || !display || !motion || !button) {
      std::fprintf(stderr, "first-round: %s\n", !ready ? "the window did not show the vault"
                                                : !display ? "no X display"
                                                : !readerView ? "no reader pane" : "libXtst.so.6 cannot be loaded");
      return 1;
    }
    const Times first = clickAndWatch(display, motion, button, *list, *readerView, kFirst, pauseMs);
    const Times later = clickAndWatch(display, motion, button, *list, *readerView, kLater, pauseMs);
    std::printf("FIRST %.1f %.1f %.1f %s LATER %.1f %.1f %.1f %s AHEAD %s\n", first.row, first.text, first.block,
                first.opened ? "ok" : "unfinished", later.row, later.text, later.block,
                later.opened ? "ok" : "unfinished", first.ahead);
    std::fflush(stdout);
    XCloseDisplay(display);
    ::dlclose(xtst);
  }
  std::error_code ec;
  fs::remove_all(home, ec);
  return status;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

std::string shellQuote(const std::string& s) {
  std::string out = "'";
  for (char ch : s) out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return out + "'";
}

struct Figures {
  std::vector<double> rows, texts, blocks;
  void add(double row, double text, double block) {
    rows.push_back(row);
    texts.push_back(text);
    blocks.push_back(block);
  }
  void print(const char* name, int pauseMs) const {
    if (rows.empty()) return;
    std::printf("%-22s (click %d ms after the list showed): row highlighted %6.0f ms (min %.0f, max %.0f)  "
                "text on screen %6.0f ms (min %.0f, max %.0f)  longest GUI block %6.0f ms  (medians of %zu rounds)\n",
                name, pauseMs, median(rows), *std::min_element(rows.begin(), rows.end()),
                *std::max_element(rows.begin(), rows.end()), median(texts),
                *std::min_element(texts.begin(), texts.end()), *std::max_element(texts.begin(), texts.end()),
                median(blocks), rows.size());
  }
};

}  // namespace

// "first [ROUNDS [PAUSE_MS]]": the rounds, each a new process; one line per
// round, then the medians, of the first open and of the later one.
int firstOpenMain(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "first-round") return oneRound(argc, argv);
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
  const int pauseMs = argc > 3 ? std::atoi(argv[3]) : 2000;
  const fs::path scratch = fs::temp_directory_path() / ("bx-bench-first-" + std::to_string(::getpid()));
  writeVault(scratch / "vault");
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string command = shellQuote(self) + " first-round " + shellQuote((scratch / "vault").string()) + " " +
                              std::to_string(pauseMs) + " 2>/dev/null";
  Figures first, later;
  int failed = 0;
  for (int r = 0; r <= rounds; ++r) {
    FILE* child = ::popen(command.c_str(), "r");
    if (!child) return 1;
    char line[256];
    double v[6] = {-1, -1, -1, -1, -1, -1};
    char state[3][32] = {"", "", ""};
    bool got = false;
    while (std::fgets(line, sizeof line, child))
      got = got || std::sscanf(line, "FIRST %lf %lf %lf %31s LATER %lf %lf %lf %31s AHEAD %31s", &v[0], &v[1], &v[2],
                               state[0], &v[3], &v[4], &v[5], state[1], state[2]) == 9;
    const int status = ::pclose(child);
    if (r == 0) continue;  // the unmeasured start
    const bool ok = got && status == 0 && std::string(state[0]) == "ok" && std::string(state[1]) == "ok" &&
                    *std::min_element(v, v + 6) >= 0;
    if (!ok) {
      ++failed;
      std::printf("round %d: did not finish (first: row %.0f ms, text %.0f ms; later: row %.0f ms, text %.0f ms)\n", r,
                  v[0], v[1], v[3], v[4]);
      continue;
    }
    std::printf("round %d: first open: row highlighted %6.0f ms  text on screen %6.0f ms  longest GUI block %6.0f ms"
                " (view made ahead: %s)   a later open: %6.0f / %6.0f / %6.0f ms\n", r, v[0], v[1], v[2], state[2],
                v[3], v[4], v[5]);
    std::fflush(stdout);
    first.add(v[0], v[1], v[2]);
    later.add(v[3], v[4], v[5]);
  }
  first.print("first open after start", pauseMs);
  later.print("a later open", pauseMs);
  if (failed) std::printf("%d rounds did not finish\n", failed);
  std::error_code ec;
  fs::remove_all(scratch, ec);
  return first.rows.empty() ? 1 : 0;
}
