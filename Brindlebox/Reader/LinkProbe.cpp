/*
 * Reads what a page shows for the links to one address and judges whether that text points
 * somewhere else. `read` runs the probe script in a world of its own, one above the user world,
 * and turns its map answer into a Reading, which `judge` weighs with LinkText. `prepare` builds
 * the layout index ahead of time on large pages. A reading that has no page, misses its timeout or
 * lacks `links` comes back empty, and `judge` calls it unclear.
 */
#include "Reader/LinkProbe.h"

#include "Reader/PageScripts.h"
#include "Safety/LinkText.h"

#include <QJsonArray>
#include <QPointer>
#include <QTimer>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineScript>

#include <memory>

namespace bx {

LinkProbe::Verdict LinkProbe::judge(const QUrl& url, const Reading& reading) {
  Verdict v;
  // An unanswered reading, one with unreadable text, or one that found no link gives no warning
  // and is only unclear.
  if (!reading.answered || !reading.unreadable.isEmpty() || reading.links == 0) {
    v.unclear = true;
    return v;
  }
  const std::string href = url.toString(QUrl::FullyEncoded).toStdString();
  v.warning = LinkText::warning(href, reading.pieces);
  // A warning from the read pieces alone, or a plain reading, is final; otherwise the drawn pieces
  // go first and the squeezed check runs on all of them.
  if (v.warning || reading.plain) return v;
  // What a person sees there cannot be told exactly.
  std::vector<std::string> pieces = reading.drawn;
  pieces.insert(pieces.end(), reading.pieces.begin(), reading.pieces.end());
  v.warning = LinkText::squeezedWarning(href, pieces);
  // A squeezed warning that names no shown domain cannot be told to a person, so the verdict
  // becomes unclear instead.
  if (v.warning && v.warning->shownDomain.empty()) {
    v.warning.reset();
    v.unclear = true;
  }
  return v;
}

unsigned LinkProbe::world() { return QWebEngineScript::UserWorld + 1; }

// The large page's layout index, as the probe's world calls it.
static QString layoutIndex() {
  return QStringLiteral("window.__bxLayoutIndex = ") + PageScripts::source(QStringLiteral("layout-index.js")) +
         QStringLiteral(";\n");
}

QString LinkProbe::script(const QUrl& url, const QStringList& hrefs) {
  // Answers {links, unreadable, pieces, plain, why, drawn}; it reads and never leaves a change
  // behind.
  return layoutIndex() + PageScripts::call(QStringLiteral("link-probe.js"),
                                           {url.toString(QUrl::FullyEncoded), QJsonArray::fromStringList(hrefs)});
}

void LinkProbe::prepare(QWebEnginePage* page) {
  if (!page) return;
  // The same size as the probe's own threshold: smaller pages are read
  // whole at each click.
  page->runJavaScript(layoutIndex() + QStringLiteral("document.getElementsByTagName('*').length > 6000 && "
                                                     "window.__bxLayoutIndex() !== null"),
                      world());
}

void LinkProbe::read(QWebEnginePage* page, const QUrl& url, const QStringList& hrefs,
                     std::function<void(const Reading&)> done, int timeout) {
  struct State {
    bool finished = false;
    std::function<void(const Reading&)> done;
  };
  auto state = std::make_shared<State>();
  state->done = std::move(done);
  // `done` runs at most once: the timeout and the script's answer race, and the later one is
  // dropped; moving `done` out releases what it holds.
  auto finish = [state](const Reading& r) {
    if (state->finished) return;
    state->finished = true;
    auto f = std::move(state->done);
    f(r);
  };
  if (!page) {
    finish({});
    return;
  }
  // With the page as context, the timer is dropped if the page is destroyed first.
  QTimer::singleShot(timeout, page, [finish] { finish({}); });
  page->runJavaScript(script(url, hrefs), world(), [finish](const QVariant& result) {
    const QVariantMap map = result.toMap();
    Reading r;
    // An answer without `links` means the script gave nothing usable, so the reading stays
    // unanswered.
    if (!map.contains(QStringLiteral("links"))) {
      finish(r);
      return;
    }
    r.answered = true;
    r.links = map.value(QStringLiteral("links")).toInt();
    r.unreadable = map.value(QStringLiteral("unreadable")).toString();
    for (const QVariant& p : map.value(QStringLiteral("pieces")).toList()) r.pieces.push_back(p.toString().toStdString());
    r.plain = map.value(QStringLiteral("plain")).toBool();
    r.notPlainBecause = map.value(QStringLiteral("why")).toString();
    for (const QVariant& p : map.value(QStringLiteral("drawn")).toList()) r.drawn.push_back(p.toString().toStdString());
    finish(r);
  });
}

} // namespace bx
