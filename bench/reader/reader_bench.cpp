// Run: QTWEBENGINE_DISABLE_SANDBOX=1 BX_BENCH_PREVIEW_HELPER=<build>/Brindlebox/brindlebox-preview xvfb-run -a bench_reader [only|shown|click|asks|peers|devices|views|inplace|first]
// ("only": the two 20 MB selections and nothing else; "shown [rounds]": the
// same and the small message, each only until its text is on screen, with
// the median and the 95th percentile over the rounds; "peers": the plain
// view on the prepared 20 MB document, without and with the reader's sheet, then the
// same text served from memory by a bare scheme handler and by the reader's
// own; "devices": the shown text as a file, then the same file and the
// same text from memory through a bare handler; "views": a small page in a
// view made for it against one made beforehand, shown or hidden;
// "inplace": what making a body ready for the engine costs, by size;
// "click": what the engine's reading of a clicked link costs on the 5 MB
// newsletter, which "shown" also reports after its selections; "asks": how
// many links of honest newsletters ask before they open; "first [rounds
// [pause ms]]": the first message clicked after the application starts, in
// its real window, a new process per round: first_open.cpp)
// (as root the engine needs its sandbox off; the preview helper is found
// beside the application, which a benchmark is not; without a display it
// runs offscreen). One line per figure.
//
// "select" figures run the whole road of a message: the selection in the
// store, reading and parsing its file, the reader pane, the document's
// preparation and delivery, until the web view's pixels show the message's
// text ("text shown": what a person waits for; the engine paints the first
// screen of a long page while the rest still streams in), then until the
// engine says the load finished ("loaded") and the frame after that.
// The GUI thread's figures: its longest block per selection (the median
// over rounds, and the worst round: on a shared machine that one is mostly
// the thread waiting for a processor, not working) and its CPU time.
// The peer is a plain QWebEngineView loading the same HTML file.

#include "Platform/GraphicsPath.h"
#include "Platform/PreviewDialog.h"
#include "Reader/AttachmentFiles.h"
#include "Reader/LinkProbe.h"
#include "Reader/MailContent.h"
#include "Reader/MailDocument.h"
#include "Safety/HTMLInspector.h"
#include "Reader/MailWebView.h"
#include "Reader/MessageReader.h"
#include "Reader/ReaderView.h"
#include "Reader/ReaderPage.h"
#include "Reader/RemoteBlocker.h"
#include "Store/AppStore.h"

#include <QApplication>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>
#include <QBuffer>
#include <QImage>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QWebEngineScript>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string_view>
#include <ctime>
#include <unistd.h>
#include "common/BlockMeter.h"
#include "common/EventLoop.h"
#include "common/ProcessMemory.h"

using namespace bx;

namespace {

using bx::bench::BlockMeter;

using bx::bench::totalRssKiB;

std::shared_ptr<const OpenMessage> message(const std::string& path, std::string html,
                                           std::vector<MailAttachment> attachments = {}) {
  OpenMessage m;
  m.record.path = path;
  m.record.account = "Bench";
  m.record.folder = "INBOX";
  m.parsed.subject = "Benchmark " + path;
  m.parsed.from = {MailAddress{"Sender", "s@example.com"}};
  m.parsed.htmlBody = std::move(html);
  m.parsed.attachments = std::move(attachments);
  m.fileSize = 1000;
  return std::make_shared<const OpenMessage>(std::move(m));
}

std::string paragraphs(size_t bytes) {
  std::string html = "<html><body>";
  while (html.size() < bytes) html += "<p>Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod.</p>\n";
  return html + "</body></html>";
}

// One turn of the event loop that sleeps until something comes (at the
// latest the next 5 ms tick), so that the bench's waiting costs the GUI
// thread no CPU of its own.
// A newsletter of `bytes`: blocks of a linked picture, a headline, words
// and a button, every link through the sender's click counter or to the
// shop, and a pixel at the end.
std::string newsletter(size_t bytes) {
  std::string html = "<html><head><style>.btn{display:inline-block;padding:10px 18px;background:#c00;color:#fff}"
                     "h2 a{color:#111;text-decoration:none}</style></head><body><center>";
  for (int i = 0; html.size() < bytes; ++i) {
    const std::string n = std::to_string(i);
    html += "<table width=\"600\" cellpadding=\"0\" cellspacing=\"0\"><tr><td>"
            "<a href=\"https://click.mailer.example/c/" + n + "?u=https%3A%2F%2Fshop.example%2Fitem%2F" + n +
            "\"><img src=\"https://img.mailer.example/i/" + n + ".jpg\" width=\"600\" height=\"300\" alt=\"Offer " + n +
            "\"></a><h2><a href=\"https://click.mailer.example/h/" + n + "\">Headline number " + n +
            "</a></h2><p style=\"font:14px Arial,sans-serif;color:#333\">Lorem ipsum dolor sit amet, consectetur "
            "adipiscing elit, sed do eiusmod tempor incididunt ut labore et dolore magna aliqua.</p>"
            "<a class=\"btn\" href=\"https://shop.example/item/" + n + "\">Shop now &rarr;</a></td></tr></table>\n";
  }
  return html + "<img src=\"https://open.mailer.example/o.gif\" width=\"1\" height=\"1\"></center></body></html>";
}

using bx::bench::turn;
using bx::bench::waitFor;

// Sees a paint of any widget inside `root` (the engine draws through a
// child widget of the view).
struct PaintWatch : QObject {
  QWidget* root = nullptr;
  bool armed = false, painted = false, grabbing = false;
  bool eventFilter(QObject* o, QEvent* e) override {
    if (armed && !grabbing && e->type() == QEvent::Paint && o->isWidgetType() &&
        (o == root || root->isAncestorOf(static_cast<QWidget*>(o))))
      painted = true;
    return false;
  }
};

// Whether the view's pixels show text: the bench's pages are dark text on a
// light ground, and a view that has not drawn its page yet shows none.
bool showsText(QWidget* web) {
  const QImage shot = web->grab().toImage().convertToFormat(QImage::Format_RGB32);
  int dark = 0;
  for (int y = 0; y < shot.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(shot.constScanLine(y));
    for (int x = 0; x < shot.width(); ++x) dark += qGray(line[x]) < 110;
  }
  return dark >= 40;
}

// Times on the road of one load, in ms from `clock`'s start; -1 = never.
struct Road {
  double shown = -1;    // the first frame whose pixels show the page's text
  double loaded = -1;   // the engine said the load finished
  double painted = -1;  // the first frame after that
};

// Watches the web view from the load's start: every frame it draws is
// looked at for the page's text until it shows, then waits for the load to
// finish and for the next frame. False when that did not come within the time.
// `started`, when given, is called on each turn until the load finished.
bool loadedAndPainted(QWebEngineView* web, bool& loaded, int ms, const QElapsedTimer& clock, Road& road,
                      const std::function<void()>& started = {}, bool untilShown = false) {
  PaintWatch watch;
  watch.root = web;
  watch.armed = true;
  qApp->installEventFilter(&watch);
  QDeadlineTimer deadline(ms);
  auto now = [&] { return double(clock.nsecsElapsed()) / 1e6; };
  auto look = [&] {
    if (road.shown >= 0 || !watch.painted) return;
    watch.painted = false;
    watch.grabbing = true;
    const bool text = showsText(web);
    watch.grabbing = false;
    if (text) road.shown = now();
  };
  while (!loaded && !deadline.hasExpired()) {
    turn();
    look();
    if (started) started();
    if (untilShown && road.shown >= 0) break;
  }
  if (loaded) road.loaded = now();
  watch.painted = false;
  web->update();
  // A page already drawn whole may give no frame after its load: then the
  // load's end is when it was painted.
  QDeadlineTimer frame(2000);
  while (loaded && !watch.painted && !deadline.hasExpired() && !frame.hasExpired())
    turn();
  if (loaded) road.painted = watch.painted ? now() : road.loaded;
  // A page whose text comes only with a frame after the load.
  watch.painted = true;
  look();
  while (road.shown < 0 && !deadline.hasExpired()) {
    turn();
    look();
  }
  qApp->removeEventFilter(&watch);
  return road.loaded >= 0 && road.painted >= 0;
}

// CPU time of the calling thread.
double threadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

// The 95th percentile, nearest rank: with fewer than 20 rounds, the worst.
double p95(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[(v.size() * 95 + 99) / 100 - 1];
}

// Until the newsletter's whole document is in the engine, not only its
// first part, and loaded: the links read are near its middle.
void wholeLoaded(MailWebView* web) {
  // Answers still on their way when the wait ends land here, not on a
  // finished frame.
  auto found = std::make_shared<bool>(false);
  waitFor([&] {
    if (*found) return true;
    if (!web->page()->isLoading())
      web->page()->runJavaScript(
          QStringLiteral("document.readyState === 'complete' && "
                         "!!document.querySelector('a[href=\"https://shop.example/item/2000\"]')"),
          QWebEngineScript::ApplicationWorld, [found](const QVariant& v) { *found = *found || v.toBool(); });
    waitFor([] { return false; }, 20);
    return *found;
  }, 120000);
  waitFor([] { return false; }, 100);
}

// What the engine's reading of a clicked link costs on the shown page: the
// median of `rounds` reads of the links to `url`.
void clickRead(MailWebView* web, const char* name, const QString& href, int rounds) {
  const QUrl url(href);
  std::vector<double> times;
  int pieces = -1;
  bool answered = true;
  for (int r = 0; r < rounds && web; ++r) {
    QElapsedTimer t;
    t.start();
    bool done = false;
    LinkProbe::read(web->page(), url, {href}, [&](const LinkProbe::Reading& reading) {
      done = true;
      answered = answered && reading.answered;
      pieces = int(reading.pieces.size());
      times.push_back(double(t.nsecsElapsed()) / 1e6);
    });
    waitFor([&] { return done; }, 10000);
  }
  std::printf("click read %-28s %6.1f ms (p95 %.1f, medians of %d, %d pieces)%s\n", name, median(times), p95(times),
              rounds, pieces, answered ? "" : "  (not answered)");
}

// A message selected in the store until the reader's web view shows its
// text, has finished loading and painted after that; the longest GUI block
// on the way. Medians of `rounds`, each after selecting `other` (so the
// reader is built anew) and a second with its body loaded.
void selectToPainted(AppStore& store, ReaderView& view, const char* name, const std::string& path,
                     const std::string& other, int rounds, bool untilShown = false) {
  std::vector<double> shown, loadedAt, times, blocks, handed, guiCpu, whole;
  bool finished = true;
  for (int r = 0; r < rounds; ++r) {
    store.setSelectedPath(QString::fromStdString(other));
    waitFor([&] { return view.reader() && view.reader()->message().record.path == other; }, 120000);
    // As a person selects the next message: once the one before is on
    // screen and has been read for a moment, the pane long still.
    waitFor([&] {
      MailWebView* shown = view.reader()->webView();
      return !shown || (shown->loadsStarted() > 0 && !shown->page()->isLoading());
    }, 120000);
    waitFor([] { return false; }, 1000);
    BlockMeter meter;
    QElapsedTimer t;
    bool loaded = false;
    QMetaObject::Connection c;
    // The reader for the new message, and its web view, exist only once the
    // store has opened it.
    // A large body shows its first part while the whole is checked: when
    // the whole reached the reader.
    double wholeAt = -1;
    auto hook = QObject::connect(&store, &AppStore::openMessageChanged, [&] {
      const OpenMessage* open = store.openMessage();
      if (wholeAt < 0 && open && open->record.path == path && !open->firstPartOnly)
        wholeAt = double(t.nsecsElapsed()) / 1e6;
      QTimer::singleShot(0, [&] {
        if (view.reader() && view.reader()->webView() && !c)
          c = QObject::connect(view.reader()->webView(), &MailWebView::documentLoaded, [&](bool) { loaded = true; });
      });
    });
    meter.start();
    t.start();
    const double cpuAtStart = threadCpuMs();
    store.setSelectedPath(QString::fromStdString(path));
    waitFor([&] { return bool(c); }, 120000);
    // When the document was handed to the engine: the rest is the engine's.
    double handedAt = -1;
    Road road;
    MailWebView* web = view.reader() ? view.reader()->webView() : nullptr;
    const bool ok = web && loadedAndPainted(web, loaded, 120000, t, road, [&] {
      if (handedAt < 0 && web->loadsStarted() > 0) handedAt = double(t.nsecsElapsed()) / 1e6;
    }, untilShown);
    shown.push_back(road.shown);
    loadedAt.push_back(road.loaded);
    times.push_back(road.painted >= 0 ? road.painted : double(t.nsecsElapsed()) / 1e6);
    handed.push_back(handedAt);
    // The next round starts after the whole is checked, not while it is.
    waitFor([&] { return wholeAt >= 0; }, 120000);
    whole.push_back(wholeAt);
    blocks.push_back(meter.stopMs());
    guiCpu.push_back(threadCpuMs() - cpuAtStart);
    QObject::disconnect(hook);
    QObject::disconnect(c);
    finished = finished && (ok || (untilShown && road.shown >= 0));
  }
  // The longest block of each round: its median, and the worst round (on a
  // shared machine the worst is often a stall of the process, not its work).
  std::printf("select %-24s text shown %6.0f ms (p95 %.0f)  loaded %6.0f ms  painted after load %6.0f ms (min %.0f, "
              "max %.0f; medians of %d)  handed to the engine %5.0f ms  longest GUI block %4.0f ms (worst round %.0f)  "
              "GUI thread CPU %5.1f ms  whole checked %5.0f ms%s\n",
              name, median(shown), p95(shown), median(loadedAt), median(times),
              *std::min_element(times.begin(), times.end()),
              *std::max_element(times.begin(), times.end()), rounds, median(handed), median(blocks),
              *std::max_element(blocks.begin(), blocks.end()), median(guiCpu), median(whole), finished ? "" : "  (did not finish)");
  std::fflush(stdout);
}

// The peer: a plain web view, given its page and what it loads, until its
// text shows and its load has finished and painted.
void plainView(const char* name, int rounds, const std::function<QWebEnginePage*(QObject*)>& makePage,
               const std::function<QUrl()>& url) {
  std::vector<double> shown, loadedAt, times;
  bool finished = true;
  for (int r = 0; r < rounds; ++r) {
    QWebEngineView web;
    if (makePage) web.setPage(makePage(&web));
    web.resize(760, 600);
    web.show();
    web.load(QUrl(QStringLiteral("about:blank")));
    bool blank = false;
    auto c0 = QObject::connect(&web, &QWebEngineView::loadFinished, [&](bool) { blank = true; });
    waitFor([&] { return blank; }, 20000);
    QObject::disconnect(c0);
    bool loaded = false;
    QObject::connect(&web, &QWebEngineView::loadFinished, [&](bool) { loaded = true; });
    QElapsedTimer t;
    t.start();
    web.load(url());
    Road road;
    finished = loadedAndPainted(&web, loaded, 120000, t, road) && finished;
    shown.push_back(road.shown);
    loadedAt.push_back(road.loaded);
    times.push_back(road.painted >= 0 ? road.painted : double(t.nsecsElapsed()) / 1e6);
  }
  std::printf("plain view %-38s text shown %6.0f ms  loaded %6.0f ms  painted after load %6.0f ms (medians of %d)%s\n",
              name, median(shown), median(loadedAt), median(times), rounds, finished ? "" : "  (did not finish)");
  std::fflush(stdout);
}

// An HTML file in a plain view of the engine's default profile.
void plainView(const char* name, const std::filesystem::path& file, int rounds) {
  plainView(name, rounds, {}, [&] { return QUrl::fromLocalFile(QString::fromStdString(file.string())); });
}

// Serves one text under the reader's scheme, as the reader's handler does,
// to a profile of the bench's own.
struct OneTextHandler : QWebEngineUrlSchemeHandler {
  QByteArray text;
  QByteArray type = "text/html;charset=utf-8";
  QString file;  // when set, the reply reads this file instead of `text`
  void requestStarted(QWebEngineUrlRequestJob* job) override {
    QIODevice* device = nullptr;
    if (!file.isEmpty()) {
      device = new QFile(file, job);
    } else {
      auto* buffer = new QBuffer(job);
      buffer->setData(text);
      device = buffer;
    }
    device->open(QIODevice::ReadOnly);
    job->reply(type, device);
  }
};

void handlerView(const char* name, const QByteArray& html, int rounds, const QByteArray& type = "text/html;charset=utf-8",
                 const QString& file = {}) {
  static auto* handler = new OneTextHandler;
  static QWebEngineProfile* profile = [] {
    auto* p = new QWebEngineProfile(qApp);
    p->installUrlSchemeHandler(MailContent::scheme, handler);
    return p;
  }();
  handler->text = html;
  handler->type = type;
  handler->file = file;
  plainView(name, rounds, [](QObject* parent) { return new QWebEnginePage(profile, parent); },
            [] { return QUrl(QStringLiteral("bx-mail://bench/")); });
}

// The same text through the reader's profile and scheme (its interceptor
// and rule list included), in a plain view instead of the reader's.
void schemeView(const char* name, const QByteArray& html, int rounds) {
  RuleListPtr list;
  RemoteBlocker::shared().both([&](RuleListPtr blocking, RuleListPtr) { list = std::move(blocking); });
  waitFor([&] { return list != nullptr; }, 20000);
  plainView(name, rounds,
            [](QObject* parent) { return new QWebEnginePage(MailContent::shared().profile(), parent); },
            [&] { return MailContent::shared().publish(html, list, {}); });
}

// A small page through the reader's profile and scheme: in a view made for
// it, then in one made beforehand that has already shown about:blank (its
// renderer up), from the load's start until its text shows.
void freshAndReady(const QByteArray& html, int rounds) {
  RuleListPtr list;
  RemoteBlocker::shared().both([&](RuleListPtr blocking, RuleListPtr) { list = std::move(blocking); });
  waitFor([&] { return list != nullptr; }, 20000);
  for (int warm = 0; warm < 3; ++warm) {
    std::vector<double> shown, loadedAt;
    for (int r = 0; r < rounds; ++r) {
      QElapsedTimer t;
      std::unique_ptr<QWebEngineView> web;
      auto make = [&] {
        web = std::make_unique<QWebEngineView>();
        web->setPage(new QWebEnginePage(MailContent::shared().profile(), web.get()));
        web->resize(760, 600);
        web->show();
      };
      if (warm) {
        make();
        if (warm == 2) web->hide();
        web->load(QUrl(QStringLiteral("about:blank")));
        bool blank = false;
        auto c0 = QObject::connect(web.get(), &QWebEngineView::loadFinished, [&](bool) { blank = true; });
        waitFor([&] { return blank; }, 20000);
        QObject::disconnect(c0);
        waitFor([] { return false; }, 200);
        t.start();
        web->show();
      } else {
        t.start();
        make();
      }
      bool loaded = false;
      QObject::connect(web.get(), &QWebEngineView::loadFinished, [&](bool) { loaded = true; });
      web->load(MailContent::shared().publish(html, list, {}));
      Road road;
      loadedAndPainted(web.get(), loaded, 20000, t, road);
      shown.push_back(road.shown);
      loadedAt.push_back(road.loaded);
      web.reset();
      waitFor([] { return false; }, 300);
    }
    std::printf("small page in %-34s text shown %6.0f ms  loaded %6.0f ms (medians of %d)\n",
                warm == 2 ? "one made beforehand, hidden till then" : warm ? "a view made beforehand" : "a view made for it", median(shown), median(loadedAt), rounds);
    std::fflush(stdout);
  }
}

void writeText(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// A message handed to the reader ready made (no store, no file, no parse)
// until its load has finished.
void readyToLoaded(ReaderView& view, const char* name, std::shared_ptr<const OpenMessage> m) {
  BlockMeter meter;
  QElapsedTimer t;
  meter.start();
  t.start();
  view.present(m);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  bool loaded = false;
  QObject::connect(view.reader()->webView(), &MailWebView::documentLoaded, [&](bool) { loaded = true; });
  waitFor([&] { return loaded; }, 120000);
  QCoreApplication::processEvents();
  const qint64 ms = t.elapsed();
  std::printf("ready to loaded %-24s %6lld ms   longest GUI block %5.0f ms%s\n", name, ms, meter.stopMs(),
              loaded ? "" : "  (did not finish)");
}

// Newsletters shaped as senders write them: tables, buttons in fancy CSS,
// navigation bars, arrows drawn by style sheets, footers in small grey
// type, every link through a click counter.
std::string retailNewsletter() {
  std::string h = "<html><head><style>body{margin:0;background:#f4f4f4}.btn{display:inline-block;padding:14px 32px;"
                  "background:linear-gradient(#ff7a00,#e64a00);color:#fff!important;font:bold 14px/1 Helvetica,Arial;"
                  "letter-spacing:.12em;text-transform:uppercase;border-radius:28px;text-decoration:none;"
                  "box-shadow:0 2px 6px rgba(0,0,0,.25);text-shadow:0 1px 0 rgba(0,0,0,.3)}.nav a{color:#333;"
                  "font:12px Arial;letter-spacing:1px;text-decoration:none;padding:0 10px}.nav a+a{border-left:1px "
                  "solid #ccc}.more::after{content:' \\203A';font-size:18px}.foot{font:11px/1.3 Arial;color:#888}"
                  ".foot a{color:#888}</style></head><body><center><table width=\"600\" cellpadding=\"0\" "
                  "cellspacing=\"0\" style=\"background:#fff\"><tr><td style=\"padding:8px;font:11px Arial;"
                  "color:#999;text-align:right\">Trouble seeing this? <a href=\"https://view.mailer.example/v/1\" "
                  "style=\"color:#999\">View it in your browser</a></td></tr><tr><td align=\"center\"><a "
                  "href=\"https://click.mailer.example/l/logo\"><img src=\"https://img.mailer.example/logo.png\" "
                  "width=\"180\" height=\"48\" alt=\"Shop\" style=\"display:block;border:0\"></a></td></tr><tr>"
                  "<td class=\"nav\" align=\"center\" style=\"padding:10px 0;border-top:1px solid #eee;border-bottom:1px "
                  "solid #eee\">";
  for (const char* n : {"Women", "Men", "Kids", "Home", "Sale"})
    h += std::string("<a href=\"https://click.mailer.example/l/nav-") + n + "\">" + n + "</a>";
  h += "</td></tr>";
  for (int i = 0; i < 12; ++i) {
    const std::string n = std::to_string(i);
    h += "<tr><td style=\"padding:24px 32px;font:15px/1.1 Georgia,serif;color:#222\"><a "
         "href=\"https://click.mailer.example/l/p" + n + "\"><img src=\"https://img.mailer.example/p" + n +
         ".jpg\" width=\"536\" height=\"300\" alt=\"Spring collection " + n + "\" style=\"display:block\"></a>"
         "<h2 style=\"font:bold 24px/1 Helvetica;margin:16px 0 8px;letter-spacing:-.02em\"><a "
         "href=\"https://click.mailer.example/l/h" + n + "\" style=\"color:#111;text-decoration:none\">New in: "
         "the linen edit, part " + n + "</a></h2><p style=\"margin:0 0 16px\">Light layers for long days. Free "
         "returns within 30 days. Prices as marked at shop.example. <a class=\"more\" "
         "href=\"https://click.mailer.example/l/m" + n + "\" style=\"color:#e64a00\">Discover more</a></p>"
         "<a class=\"btn\" href=\"https://click.mailer.example/l/b" + n + "\">Shop now</a></td></tr>";
  }
  h += "<tr><td align=\"center\" style=\"padding:16px\">";
  for (const char* n : {"facebook", "instagram", "pinterest"})
    h += std::string("<a href=\"https://click.mailer.example/l/") + n + "\" style=\"display:inline-block;"
         "margin:0 6px\"><img src=\"https://img.mailer.example/" + n + ".png\" width=\"32\" height=\"32\" alt=\"" +
         n + "\"></a>";
  h += "</td></tr><tr><td class=\"foot\" style=\"padding:16px 32px\">You are receiving this because you signed up "
       "at shop.example. Shop Ltd., 1 Market St., Springfield. <a href=\"https://click.mailer.example/u/1\">"
       "Unsubscribe</a> | <a href=\"https://click.mailer.example/p/1\">Preferences</a> | <a "
       "href=\"https://www.shop.example/privacy\">www.shop.example/privacy</a></td></tr></table></center></body>"
       "</html>";
  return h;
}

std::string digestNewsletter() {
  std::string h = "<!doctype html><html><head><style>ol{padding-left:20px}li{margin:0 0 14px;font:16px/1.35 "
                  "system-ui,sans-serif}li a{color:#0a58ca;font-weight:600}.src{color:#666;font-size:13px}"
                  ".src::before{content:'\\2014  '}.read{display:inline-block;margin-top:4px;font-size:13px;"
                  "color:#0a58ca;text-transform:uppercase;letter-spacing:.08em}.read::after{content:'  \\2192'}"
                  "</style></head><body style=\"max-width:640px;margin:0 auto;padding:16px\"><h1 "
                  "style=\"font:800 28px/1 system-ui;letter-spacing:-.03em\">The Morning Digest</h1><ol>";
  const char* sites[] = {"news.example", "science.example", "bbc.co.uk", "arstechnica.com", "nature.com"};
  for (int i = 0; i < 25; ++i) {
    const std::string n = std::to_string(i), site = sites[i % 5];
    h += "<li><a href=\"https://digest.example/r/" + n + "?to=https%3A%2F%2F" + site + "%2Fa" + n +
         "\">Headline number " + n + ": what the week held</a> <span class=\"src\">" + site + "</span><br>A short "
         "summary of the story, two lines long, with the usual words in it and a name or two. <a class=\"read\" "
         "href=\"https://digest.example/r/" + n + "m\">Read</a></li>";
  }
  h += "</ol><p style=\"font-size:12px;color:#777\">Sent by digest.example. <a "
       "href=\"https://digest.example/unsub\">Unsubscribe</a> · <a href=\"https://digest.example/\">"
       "digest.example</a></p></body></html>";
  return h;
}

std::string receiptMail() {
  std::string h = "<html><body style=\"font:14px/1.4 Arial;color:#333\"><table width=\"100%\" cellpadding=\"0\" "
                  "cellspacing=\"0\"><tr><td style=\"background:#232f3e;padding:16px\"><a "
                  "href=\"https://www.store.example/ref=logo\"><img src=\"https://img.store.example/logo.png\" "
                  "width=\"120\" height=\"32\" alt=\"store.example\"></a></td></tr><tr><td style=\"padding:20px\">"
                  "<h1 style=\"font-size:22px;color:#c45500\">Your order has shipped</h1><p>Hello, your order "
                  "<a href=\"https://www.store.example/orders/123-456\">#123-456</a> is on its way.</p><table>";
  for (int i = 0; i < 4; ++i) {
    const std::string n = std::to_string(i);
    h += "<tr><td><a href=\"https://www.store.example/dp/B0" + n + "\"><img src=\"https://img.store.example/i" +
         n + ".jpg\" width=\"80\" height=\"80\" alt=\"\"></a></td><td style=\"padding-left:12px\"><a "
         "href=\"https://www.store.example/dp/B0" + n + "\" style=\"color:#0066c0;text-decoration:none\">Item "
         "number " + n + ", blue, size M</a><br><span style=\"color:#b12704\">$19.9" + n + "</span></td></tr>";
  }
  h += "</table><p style=\"margin:24px 0\"><a href=\"https://www.store.example/track/123\" "
       "style=\"background:#ffd814;border:1px solid #fcd200;border-radius:8px;padding:10px 24px;color:#0f1111;"
       "text-decoration:none;display:inline-block\">Track package</a></p><p style=\"font-size:12px;color:#555\">"
       "Questions? Visit <a href=\"https://www.store.example/help\">store.example/help</a>. This email was sent "
       "from a notification-only address.</p></td></tr></table></body></html>";
  return h;
}

// How many honest links ask before they open: each link of `html` (every
// `every`th of them) read as a click reads it and judged as a click judges
// it.
void asks(const char* name, const std::string& html, int every) {
  MailWebView web;
  web.resize(760, 820);
  web.show();
  const HTMLInspector::Prepared prepared = HTMLInspector::prepare(html, {});
  bool loaded = false;
  auto c = QObject::connect(&web, &MailWebView::documentLoaded, [&](bool) { loaded = true; });
  web.update(prepared.document, false, false, prepared.report.linkWarnings);
  waitFor([&] { return loaded; }, 120000);
  QObject::disconnect(c);
  QVariantList links;
  bool got = false;
  web.page()->runJavaScript(QStringLiteral("Array.prototype.map.call(document.querySelectorAll('a[href]'), "
                                           "function (a) { return [a.href, a.getAttribute('href')]; })"),
                            QWebEngineScript::ApplicationWorld, [&](const QVariant& v) {
                              links = v.toList();
                              got = true;
                            });
  waitFor([&] { return got; }, 10000);
  int read = 0, asked = 0, unclear = 0, notPlain = 0;
  std::vector<double> times;
  for (qsizetype i = 0; i < links.size(); i += every) {
    const QVariantList l = links[i].toList();
    if (l.size() != 2) continue;
    const QUrl url(l[0].toString());
    bool done = false;
    QElapsedTimer t;
    t.start();
    LinkProbe::read(web.page(), url, {l[1].toString()}, [&](const LinkProbe::Reading& reading) {
      times.push_back(double(t.nsecsElapsed()) / 1e6);
      done = true;
      ++read;
      notPlain += reading.plain ? 0 : 1;
      auto warning = web.warningForClick(url);
      const LinkProbe::Verdict v = warning ? LinkProbe::Verdict{} : LinkProbe::judge(url, reading);
      if (!warning) warning = v.warning;
      if (warning || v.unclear) {
        ++asked;
        unclear += v.unclear ? 1 : 0;
        std::printf("  asks: %s (%s%s)\n", qPrintable(url.toString()),
                    warning ? ("doesn’t go to " + warning->shownDomain).c_str() : "couldn’t be checked",
                    reading.plain ? "" : qPrintable(", not plain: " + reading.notPlainBecause));
      }
    });
    waitFor([&] { return done; }, 10000);
  }
  std::printf("asks %-28s %d of %d links ask (%d couldn’t be checked); %d not drawn plainly; read in %.1f ms "
              "(median)\n", name, asked, read, unclear, notPlain, median(times));
}

}  // namespace

int firstOpenMain(int argc, char** argv);  // first_open.cpp

int main(int argc, char** argv) {
  // The first open after start runs in fresh processes of its own.
  if (argc > 1 && (std::string_view(argv[1]) == "first" || std::string_view(argv[1]) == "first-round"))
    return firstOpenMain(argc, argv);
  if (!qEnvironmentVariableIsSet("DISPLAY") && !qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  // A vault of its own: a 20 MB HTML message, a 20 MB message whose size is
  // in its attachment, and a small one to step away to.
  const std::filesystem::path scratch =
      std::filesystem::temp_directory_path() / ("bx-bench-reader-" + std::to_string(::getpid()));
  const std::filesystem::path vault = scratch / "vault";
  const std::string head = "From: Bench <bench@example.com>\r\nTo: me@example.com\r\nDate: Tue, 05 Mar 2024 10:00:00 +0000\r\n"
                           "MIME-Version: 1.0\r\n";
  const std::string html20 = paragraphs(20 * 1000 * 1000);
  writeText(vault / "Bench/INBOX/2024/html20.eml",
            head + "Subject: twenty html\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + html20 + "\r\n");
  {
    std::string m = head + "Subject: twenty attached\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
                           "Content-Type: text/html; charset=utf-8\r\n\r\n<p>See attached.</p>\r\n--b\r\n"
                           "Content-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n"
                           "Content-Disposition: attachment; filename=a.pdf\r\n\r\n";
    while (m.size() < 20'000'000) m += "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5ejAxMjM0NTY3\r\n";
    writeText(vault / "Bench/INBOX/2024/attached20.eml", m + "--b--\r\n");
  }
  writeText(vault / "Bench/INBOX/2024/news5.eml", head + "Subject: five newsletter\r\nContent-Type: text/html; "
                                                          "charset=utf-8\r\n\r\n" + newsletter(5 * 1000 * 1000) + "\r\n");
  writeText(vault / "Bench/INBOX/2024/small.eml",
            head + "Subject: small\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>small</p>\r\n");
  writeText(scratch / "html20.html", html20);
  // What the reader hands the engine for it.
  const std::string prepared20 = HTMLInspector::prepareForDisplay(html20, {}, false);
  writeText(scratch / "html20-prepared.html", prepared20);
  // Exactly the text the reader's view is given: with the reader's sheet.
  const QByteArray shown20 = ReaderPage::withSheet(prepared20, false, ColorScheme::Light);
  writeText(scratch / "html20-shown.html", shown20.toStdString());
  qputenv("BRINDLEBOX_ARCHIVE_DIR", QByteArray::fromStdString(vault.string()));
  qputenv("HOME", QByteArray::fromStdString((scratch / "home").string()));
  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((scratch / "config").string()));

  MailContent::registerScheme();
  QApplication app(argc, argv);
  if (qEnvironmentVariableIsSet("BX_BENCH_PREVIEW_HELPER"))
    bx::PreviewDecoder::setHelperPathForTesting(qEnvironmentVariable("BX_BENCH_PREVIEW_HELPER"));
  // As the application draws: in software where GL is.
  GraphicsPath::choose();
  std::printf("platform %s%s\n", qPrintable(QGuiApplication::platformName()),
              GraphicsPath::software() ? ", web views drawn in software" : "");
  AppStore store;
  ReaderView view(&store);
  view.resize(760, 820);
  view.show();
  store.reloadArchive();
  waitFor([&] { return store.records().size() == 4 && !store.indexing(); }, 300000);

  // Back to back, ours and the peer.
  const std::string_view mode = argc > 1 ? std::string_view(argv[1]) : std::string_view();
  if (mode == "asks") {
    asks("retail newsletter", retailNewsletter(), 1);
    asks("news digest", digestNewsletter(), 1);
    asks("shipping notice", receiptMail(), 1);
    asks("5 MB newsletter (every 97th)", newsletter(5 * 1000 * 1000), 97);
    std::error_code ec;
    std::filesystem::remove_all(scratch, ec);
    return 0;
  }
  if (mode == "peers") {
    // Where the engine's time goes: the same text in a plain view, without
    // and with the reader's sheet.
    plainView("the same as prepared", scratch / "html20-prepared.html", 2);
    plainView("prepared with the reader's sheet", scratch / "html20-shown.html", 2);
    // The same text served from memory: by a bare scheme handler, then by
    // the reader's own (its profile, interceptor and rule list).
    handlerView("the same through a bare handler", shown20, 2);
    schemeView("the same through the reader's scheme", shown20, 2);
    std::error_code ec;
    std::filesystem::remove_all(scratch, ec);
    return 0;
  }
  if (mode == "devices") {
    // What the engine makes of one reply told apart: the file through the
    // engine's own file loader, the same file read by the handler's device,
    // the text from memory, the text without the charset in its type.
    const QString shownFile = QString::fromStdString((scratch / "html20-shown.html").string());
    plainView("the shown text as a file", scratch / "html20-shown.html", 1);
    handlerView("the same file through a bare handler", {}, 1, "text/html;charset=utf-8", shownFile);
    handlerView("the same from memory through a bare handler", shown20, 1);
    handlerView("the same from memory, type without charset", shown20, 1, "text/html");
    std::error_code ec;
    std::filesystem::remove_all(scratch, ec);
    return 0;
  }
  if (mode == "inplace") {
    // What making a body ready for the engine costs (the sheet and the read
    // of its links and images), by size: paragraphs, and a body of nothing
    // but links and images.
    for (const size_t size : {size_t(16 * 1024), size_t(64 * 1024), size_t(96 * 1024), size_t(256 * 1024)}) {
      std::string links = "<html><body>";
      for (int i = 0; links.size() < size; ++i)
        links += "<p><a href=\"https://shop" + std::to_string(i) + ".example/offer?id=" + std::to_string(i) +
                 "\">www.shop" + std::to_string(i) + ".example</a><img src=\"https://img.example/" +
                 std::to_string(i) + ".png\" width=\"20\"></p>\n";
      links += "</body></html>";
      for (const auto& [kind, html] : {std::pair{"paragraphs", paragraphs(size)}, std::pair{"links and images", links}}) {
        const std::string prepared = HTMLInspector::prepareForDisplay(html, {}, false);
        std::vector<double> times;
        for (int r = 0; r < 21; ++r) {
          QElapsedTimer t;
          t.start();
          const QByteArray shown = ReaderPage::withSheet(prepared, false, ColorScheme::Light);
          const MailDocument facts = MailDocument::read(std::string_view(shown.constData(), size_t(shown.size())));
          times.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        std::printf("ready for the engine %4zu KB of %-16s %6.2f ms median of 21\n", size / 1024, kind, median(times));
        // The same with the links and images the helper read with the page:
        // only the sheet is put in.
        HTMLInspector::Prepared read = HTMLInspector::prepare(html, {});
        if (!read.shown) continue;
        times.clear();
        for (int r = 0; r < 21; ++r) {
          QElapsedTimer t;
          t.start();
          const QByteArray shown = ReaderPage::withSheet(read.document, false, ColorScheme::Light);
          const MailDocument facts = MailDocument::from(*read.shown);
          times.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        std::printf("ready for the engine %4zu KB of %-16s %6.2f ms median of 21, read by the helper\n", size / 1024,
                    kind, median(times));
      }
    }
    std::error_code ec;
    std::filesystem::remove_all(scratch, ec);
    return 0;
  }
  if (mode == "views") {
    freshAndReady(ReaderPage::withSheet(HTMLInspector::prepareForDisplay("<p>See attached.</p>", {}, false), false, ColorScheme::Light), 7);
    return 0;
  }
  if (mode == "click") {
    // The newsletter alone, then the engine's reading of its links.
    selectToPainted(store, view, "5 MB newsletter", "Bench/INBOX/2024/news5.eml", "Bench/INBOX/2024/small.eml", 1);
    if (MailWebView* web = view.reader() ? view.reader()->webView() : nullptr) {
      wholeLoaded(web);
      clickRead(web, "5 MB newsletter, a button", QStringLiteral("https://shop.example/item/2000"), 21);
      clickRead(web, "5 MB newsletter, a picture", QStringLiteral("https://click.mailer.example/c/2000?u=https%3A%2F%2Fshop.example%2Fitem%2F2000"), 21);
    }
    std::error_code ec;
    std::filesystem::remove_all(scratch, ec);
    return 0;
  }
  if (mode == "shown") {
    // Only until the text is on screen: the quick figure of what a person
    // waits for.
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    selectToPainted(store, view, "20 MB in attachments", "Bench/INBOX/2024/attached20.eml", "Bench/INBOX/2024/small.eml",
                    rounds, true);
    // The floor: a small message on the same road.
    selectToPainted(store, view, "small html", "Bench/INBOX/2024/small.eml", "Bench/INBOX/2024/attached20.eml", rounds,
                    true);
    selectToPainted(store, view, "20 MB html", "Bench/INBOX/2024/html20.eml", "Bench/INBOX/2024/small.eml",
                    std::max(1, rounds * 3 / 5), true);
    selectToPainted(store, view, "5 MB newsletter", "Bench/INBOX/2024/news5.eml", "Bench/INBOX/2024/small.eml", rounds,
                    true);
    // The newsletter once loaded: what a click on one of its links waits
    // for the engine's reading.
    if (MailWebView* web = view.reader() ? view.reader()->webView() : nullptr) {
      wholeLoaded(web);
      clickRead(web, "5 MB newsletter, a button", QStringLiteral("https://shop.example/item/2000"), 21);
      clickRead(web, "5 MB newsletter, a picture", QStringLiteral("https://click.mailer.example/c/2000?u=https%3A%2F%2Fshop.example%2Fitem%2F2000"), 21);
    }
    std::error_code ec;
    std::filesystem::remove_all(scratch, ec);
    return 0;
  }
  const bool only = mode == "only";
  if (!only)
    selectToPainted(store, view, "small html", "Bench/INBOX/2024/small.eml", "Bench/INBOX/2024/attached20.eml", 3);
  selectToPainted(store, view, "20 MB in attachments", "Bench/INBOX/2024/attached20.eml", "Bench/INBOX/2024/small.eml", 5);
  selectToPainted(store, view, "20 MB html", "Bench/INBOX/2024/html20.eml", "Bench/INBOX/2024/small.eml", 3);
  if (only) {
    std::error_code ec;
    std::filesystem::remove_all(scratch, ec);
    return 0;
  }
  plainView("20 MB html file", scratch / "html20.html", 3);
  plainView("the same as prepared", scratch / "html20-prepared.html", 3);
  plainView("prepared with the reader's sheet", scratch / "html20-shown.html", 3);
  store.setSelectedPath(std::nullopt);
  QCoreApplication::processEvents();

  readyToLoaded(view, "50 KB html", message("b/i/1.eml", paragraphs(50 * 1000)));
  {
    std::vector<MailAttachment> parts;
    std::string html = "<html><body>";
    for (int i = 0; i < 10; ++i) {
      MailAttachment a;
      a.id = i;
      a.filename = "image" + std::to_string(i) + ".png";
      a.mimeType = "image/png";
      a.contentID = "img" + std::to_string(i);
      a.isInline = true;
      a.setData(std::string(5 * 1000 * 1000, char('a' + i)));
      parts.push_back(std::move(a));
      html += "<img src=\"cid:img" + std::to_string(i) + "\">";
    }
    html += "</body></html>";
    {
      // Where the GUI thread's time goes for this message.
      QElapsedTimer t;
      t.start();
      const std::string prepared = HTMLInspector::prepareForDisplay(html, parts, false);
      const qint64 prepare = t.restart();
      const MailDocument shown = MailDocument::read(prepared);
      std::printf("  prepareForDisplay %lld ms, MailDocument::read %lld ms (%zu bytes, %lld images)\n", prepare,
                  t.elapsed(), prepared.size(), qlonglong(shown.images.size()));
    }
    readyToLoaded(view, "ten 5 MB inline images", message("b/i/3.eml", html, std::move(parts)));
  }

  {
    MailAttachment big;
    big.filename = "archive.bin";
    big.mimeType = "application/octet-stream";
    big.setData(std::string(100 * 1000 * 1000, 'z'));
    auto m = message("b/i/4.eml", "<p>attachment</p>", {big});
    view.present(m);
    QCoreApplication::processEvents();
    BlockMeter meter;
    QElapsedTimer t;
    meter.start();
    t.start();
    view.reader()->previewAttachment(view.reader()->message().parsed.attachments.front());
    QCoreApplication::processEvents();
    std::printf("preview 100 MB attachment      %6lld ms   longest GUI block %5.0f ms\n", t.elapsed(), meter.stopMs());
    if (view.reader()->preview()) view.reader()->preview()->close();
  }

  {
    // A large photo: decoded by the helper process, the GUI thread only
    // copies the pixels it sends back.
    QImage photo(6000, 4000, QImage::Format_RGB32);
    for (int y = 0; y < photo.height(); ++y) {
      auto* line = reinterpret_cast<QRgb*>(photo.scanLine(y));
      for (int x = 0; x < photo.width(); ++x) line[x] = qRgb(x * 7 + y, y * 3 + x, (x ^ y) & 0xFF);
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    photo.save(&buffer, "PNG");
    MailAttachment image;
    image.filename = "photo.png";
    image.mimeType = "image/png";
    image.setData(png.toStdString());
    view.present(message("b/i/5.eml", "<p>photo</p>", {image}));
    QCoreApplication::processEvents();
    BlockMeter meter;
    QElapsedTimer t;
    meter.start();
    t.start();
    view.reader()->previewAttachment(view.reader()->message().parsed.attachments.front());
    bool ready = false;
    if (auto* preview = view.reader()->preview())
      QObject::connect(preview, &PreviewDialog::ready, [&] { ready = true; });
    waitFor([&] { return ready; }, 60000);
    std::printf("preview %4.1f MB PNG 6000x4000     %6lld ms   longest GUI block %5.0f ms%s\n", png.size() / 1e6,
                t.elapsed(), meter.stopMs(), ready ? "" : "  (did not finish)");
    if (view.reader()->preview()) view.reader()->preview()->close();
  }

  const std::string body = paragraphs(30 * 1000) + "<img src=\"https://img.example/a.png\">";
  for (int i = 1; i <= 200; ++i) {
    bool loaded = false;
    view.present(message("b/m/" + std::to_string(i) + ".eml", body + std::to_string(i)));
    QObject::connect(view.reader()->webView(), &MailWebView::documentLoaded, [&](bool) { loaded = true; });
    waitFor([&] { return loaded; }, 20000);
    // processEvents alone never deletes what deleteLater left for the loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (i == 20 || i == 100 || i == 200) {
      waitFor([] { return false; }, 300);
      long files = 0;
      std::error_code ec;
      for (auto it = std::filesystem::recursive_directory_iterator(AttachmentFiles::runFolder(), ec);
           it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        ++files;
      std::printf("memory after %3d messages: %7ld KiB (app + renderers), %d documents held, %ld temp entries\n", i,
                  totalRssKiB(), MailContent::shared().documentCount(), files);
    }
  }
  AttachmentFiles::removeRunFolder();
  std::error_code ec;
  std::filesystem::remove_all(scratch, ec);
  return 0;
}
