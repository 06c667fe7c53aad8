#include "Reader/MailWebView.h"

#include "Mime/HTMLText.h"
#include "Platform/WebSandbox.h"
#include "Reader/MailContent.h"
#include "Reader/ImageProbe.h"
#include "Reader/LinkProbe.h"
#include "Reader/MailDocument.h"
#include "Reader/PageScripts.h"
#include "Reader/ReaderPage.h"
#include "Reader/RemoteBlocker.h"
#include "Safety/Domains.h"
#include "Isolation/IsolatedHTML.h"

#include <algorithm>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QLabel>
#include <QMenu>
#include <QWebEngineScript>
#include <QMessageBox>
#include <QPushButton>
#include <QThreadPool>
#include <QTimer>
#include <QUrlQuery>
#include <QWebEngineContextMenuRequest>
#include <QWebEngineHistory>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineScript>

#include <utility>

namespace bx {

namespace {

std::function<void(const QUrl&)>& opener() {
  static std::function<void(const QUrl&)> f = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  return f;
}

QString ace(const QString& host) {
  if (host.isEmpty()) return host;
  const QByteArray a = QUrl::toAce(host, QUrl::AceTransitionalProcessing);
  return a.isEmpty() ? host.toLower() : QString::fromLatin1(a).toLower();
}

} // namespace

MailPage::MailPage(MailWebView* view) : QWebEnginePage(MailContent::shared().profile(), view), view_(view) {
  // A target=_blank link or form asks for a new window: it goes through the
  // link policy and never makes a view.
  connect(this, &QWebEnginePage::newWindowRequested, this, [this](QWebEngineNewWindowRequest& request) {
    const QUrl url = request.requestedUrl();
    // Only a link of the message may go on; a form aimed at a new window is
    // a submission and is dropped like any other.
    if (request.isUserInitiated() && (!MailWebView::readableAddress(url) || view_->isLinkTarget(url)))
      QTimer::singleShot(0, view_, [v = QPointer<MailWebView>(view_), url] {
        if (v) v->activateLink(url);
      });
  });
}

bool MailPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
  if (type == NavigationTypeLinkClicked) {
    // Refused at once; the policy (and its alert) runs after the engine's
    // callback has returned. An address the engine could not hand over
    // whole still gets an answer.
    QTimer::singleShot(0, view_, [v = QPointer<MailWebView>(view_), url] {
      if (v) v->activateLink(url);
    });
    return false;
  }
  if (type == NavigationTypeBackForward) return false;
  const QString scheme = url.isEmpty() || url.scheme().isEmpty() ? QStringLiteral("about") : url.scheme().toLower();
  if (scheme == QLatin1String("about") || scheme == QLatin1String("data")) return true;
  return isMainFrame && url == view_->documentUrl() && MailContent::shared().isPublished(url);
}

MailWebView::MailWebView(QWidget* parent) : QWebEngineView(parent) {
  setPage(new MailPage(this));
  setAcceptDrops(false);
  setMinimumHeight(120);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  // The plain-text page draws in the reader's appearance: a switch loads it
  // again in the other one.
  connect(&Appearance::shared(), &Appearance::changed, this, [this] {
    if (plainText_) update(plainText_, false, true, warnings_);
  });
  connect(page(), &QWebEnginePage::loadProgress, this, [this] { scrollBack(); });
  connect(page(), &QWebEnginePage::loadFinished, this, [this](bool ok) {
    if (std::exchange(blankLoading_, false)) {
      if (std::exchange(loadAfterBlank_, false)) page()->load(documentUrl_);
      return;
    }
    scrollBack();
    // No way back into another message's body.
    page()->history()->clear();
    if (ok) {
      lostUnloaded_ = false;
      fitWidth();
      measureImages();
      LinkProbe::prepare(page());
    }
    emit documentLoaded(ok);
  });
  // A page process that ended leaves the view blank for good: the engine
  // starts a new one only for a new load, and the document was served once.
  connect(page(), &QWebEnginePage::renderProcessTerminated, this,
          [this](QWebEnginePage::RenderProcessTerminationStatus status, int) {
    if (status == QWebEnginePage::NormalTerminationStatus || documentUrl_.isEmpty()) return;
    loadedKey_.clear();
    if (std::exchange(lostUnloaded_, true)) return;
    emit documentLost();
  });
  // Images allowed later can widen the page again.
  connect(this, &MailWebView::imagesMeasured, this, [this] { fitWidth(); });
}

namespace {

struct SpareSlot {
  QPointer<MailWebView> view;
  bool ready = false;  // its about:blank has loaded
};

SpareSlot& spareSlot() {
  static SpareSlot slot;
  return slot;
}

bool showsOnlyBlank(const QWebEnginePage* page) {
  const QUrl url = page->url();
  return url.isEmpty() || url.scheme() == QLatin1String("about");
}

} // namespace

void MailWebView::prepareSpare(QWidget* host) {
  SpareSlot& slot = spareSlot();
  if (!host || slot.view || WebSandbox::refusesHere()) return;
  auto* view = new MailWebView(host);
  view->hide();
  slot.view = view;
  slot.ready = false;
  connect(view->page(), &QWebEnginePage::loadFinished, view, [view](bool ok) {
    SpareSlot& s = spareSlot();
    if (s.view != view) return;
    s.ready = ok;
    // One that failed to start would hold the place of the next try.
    if (!ok) {
      s.view = nullptr;
      view->deleteLater();
    }
  }, Qt::SingleShotConnection);
  view->page()->load(QUrl(QStringLiteral("about:blank")));
}

MailWebView* MailWebView::takeSpare(QWidget* parent) {
  SpareSlot& slot = spareSlot();
  MailWebView* view = slot.view;
  // Moved into another window a view of the engine would have its native
  // surfaces made again.
  if (!view || !parent || view->window() != parent->window()) return nullptr;
  // Dropping one still starting for a new view would start a second page
  // and renderer on the first click, on top of the one under way.
  view->blankLoading_ = !slot.ready;
  slot.view = nullptr;
  slot.ready = false;
  // A view that has held a message's document is never handed to another:
  // its history and renderer have seen that message.
  if (view->loadsStarted_ > 0 || !view->documentUrl_.isEmpty() || !showsOnlyBlank(view->page())) {
    delete view;
    return nullptr;
  }
  view->setParent(parent);
  view->show();
  return view;
}

MailWebView* MailWebView::spare() { return spareSlot().view.data(); }

MailWebView::~MailWebView() {
  if (!documentUrl_.isEmpty()) MailContent::shared().revoke(documentUrl_);
  // The page, deleted after this, answers the scripts still running with
  // nothing; their callbacks must find no document of theirs here.
  documentUrl_.clear();
}

void MailWebView::setOpener(std::function<void(const QUrl&)> f) {
  opener() = f ? std::move(f) : [](const QUrl& url) { QDesktopServices::openUrl(url); };
}

void MailWebView::openExternally(const QUrl& url) { opener()(url); }

void MailWebView::update(std::string html, bool allowRemote, bool transparent, std::vector<LinkWarning> warnings) {
  update(std::make_shared<const std::string>(std::move(html)), allowRemote, transparent, std::move(warnings));
}

size_t MailWebView::contentHash(const std::string& html) {
  return qHash(QByteArrayView(html.data(), qsizetype(html.size())));
}

void MailWebView::update(std::shared_ptr<const std::string> html, bool allowRemote, bool transparent,
                         std::vector<LinkWarning> warnings, std::optional<size_t> hash,
                         std::shared_ptr<const HTMLFacts::Shown> facts) {
  warnings_ = std::move(warnings);
  page()->setBackgroundColor(transparent ? QColor(Qt::transparent) : QColor(Qt::white));
  // A page over the reader's own background takes its colours from the
  // appearance; one on white is always drawn light.
  const ColorScheme scheme = transparent ? Appearance::shared().scheme() : ColorScheme::Light;
  const QString key = QString::number(hash ? *hash : contentHash(*html)) +
                      (allowRemote ? "-true" : "-false") + (scheme == ColorScheme::Dark ? "-dark" : "");
  if (transparent)
    plainText_ = html;
  else
    plainText_.reset();
  if (key == loadedKey_) return;
  loadedKey_ = key;
  const quint64 generation = ++generation_;
  QPointer<MailWebView> self(this);
  RemoteBlocker::shared().both([self, generation, html, allowRemote, transparent, scheme, facts](RuleListPtr list,
                                                                                        RuleListPtr imagesOnly) {
    // Loads run in order; one that a later update overtook is dropped, so
    // the last one stays on screen.
    if (!self || generation != self->generation_) return;
    RuleListPtr chosen = allowRemote ? imagesOnly : list;
    struct Ready {
      QByteArray document;
      MailDocument facts;
    };
    auto prepare = [html, transparent, scheme, chosen, facts] {
      auto ready = std::make_shared<Ready>();
      // Without a rule list nothing remote may load: the text alone.
      std::optional<IsolatedHTML::PlainPage> plain;
      if (!chosen) plain = IsolatedHTML::plainPageOfHTML(*html);
      ready->document = plain ? ReaderPage::withSheet(plain->document, true, scheme)
                              : ReaderPage::withSheet(*html, transparent, scheme);
      // What the engine is given is what is read: links and images come
      // from a parse of exactly this text. The reader's sheet goes into the
      // head written with the document, as a style element's raw text, and
      // so changes no element of it: the helper's reading of the document
      // as it wrote it holds for the page too.
      ready->facts = plain            ? MailDocument::from(std::move(plain->shown))
                     : chosen && facts ? MailDocument::from(*facts)
                                       : MailDocument::read(std::string_view(ready->document.constData(),
                                                                             size_t(ready->document.size())));
      return ready;
    };
    auto publishAndLoad = [self, generation, chosen, allowRemote](const std::shared_ptr<Ready>& ready) {
      if (!self || generation != self->generation_) return;
      auto& content = MailContent::shared();
      // The whole of a first part goes on in the page's process (see publish).
      const QUrl continuing = self->continueFrom_ ? self->documentUrl_ : QUrl();
      if (!self->documentUrl_.isEmpty()) content.revoke(self->documentUrl_);
      self->ruleList_ = chosen ? chosen->identifier() : QString();
      self->links_ = std::move(ready->facts.links);
      // Images wait until the engine has laid the page out and shown
      // which of them a person could see.
      self->visibleImages_.clear();
      self->pendingImages_ = allowRemote && chosen ? std::move(ready->facts.images) : QSet<QString>();
      self->documentUrl_ = content.publish(std::move(ready->document), chosen, {}, continuing);
      // Where the first part was scrolled to when the whole arrived, or
      // later if the person went on scrolling meanwhile.
      const std::optional<QPointF> continued = std::exchange(self->continueFrom_, std::nullopt);
      self->scrollBackTo_.reset();
      if (continued) {
        const QPointF now = self->page()->scrollPosition();
        const QPointF at = now.isNull() ? *continued : now;
        if (!at.isNull()) self->scrollBackTo_ = at;
      }
      ++self->loadsStarted_;
      self->fitContent_ = 0;
      self->setZoomFactor(1.0);
      if (self->blankLoading_)
        self->loadAfterBlank_ = true;
      else
        self->page()->load(self->documentUrl_);
    };
    // A small body is made ready here and starts loading in this same
    // turn. A larger one (a body with inlined images runs to tens of
    // megabytes) is made ready off the GUI thread, then published and
    // loaded here.
    const bool read = chosen && facts && !transparent;
    if (html->size() <= (read ? readyInPlaceReadBytes : readyInPlaceBytes)) {
      publishAndLoad(prepare());
      return;
    }
    QThreadPool::globalInstance()->start([prepare, publishAndLoad] {
      auto ready = prepare();
      QMetaObject::invokeMethod(qApp, [publishAndLoad, ready] { publishAndLoad(ready); }, Qt::QueuedConnection);
    });
  });
}

void MailWebView::scrollBack() {
  if (!scrollBackTo_) return;
  const QPointF at = *scrollBackTo_;
  const QUrl document = documentUrl_;
  // While the new document is still on its way the old one answers; only
  // the new one, long enough to be scrolled there, counts.
  const QString script = PageScripts::call(QStringLiteral("scroll-back.js"),
                                           {document.toString(QUrl::FullyEncoded), at.x(), at.y()});
  QPointer<MailWebView> self(this);
  page()->runJavaScript(script, QWebEngineScript::ApplicationWorld, [self, document, at](const QVariant& done) {
    if (self && done.toBool() && self->documentUrl_ == document && self->scrollBackTo_ == at)
      self->scrollBackTo_.reset();
  });
}

void MailWebView::fitWidth(int attempt) {
  // Mail laid out at a fixed width (a 600 px newsletter table) wider than
  // the pane is scaled down until it fits, as a reader would zoom out,
  // rather than cut off beside a horizontal scroll bar; never below half
  // size, where it would no longer be legible. A pane that widens later
  // gives it back the size it has room for: once scaled, the page fills its
  // viewport and no longer tells its own width, so that is kept from the
  // measure that found it too wide.
  const QUrl document = documentUrl_;
  QPointer<MailWebView> self(this);
  page()->runJavaScript(
      PageScripts::call(QStringLiteral("page-width.js")),
      QWebEngineScript::ApplicationWorld, [self, document, attempt](const QVariant& v) {
        const QVariantList sizes = v.toList();
        if (!self || sizes.size() != 3 || self->documentUrl_ != document ||
            sizes[0].toString() != document.toString(QUrl::FullyEncoded))
          return;
        const double content = sizes[1].toDouble(), client = sizes[2].toDouble();
        if (client <= 0) return;
        // The pane's width in the view's pixels, whatever the zoom now.
        const double pane = client * self->zoomFactor();
        // The page takes a new size of the view a little after the view: a
        // measure of the old one (wider by more than a scroll bar, or
        // narrower) is taken again.
        if ((pane > self->width() + 1 || pane < self->width() - 24) && attempt < 20) {
          QTimer::singleShot(25, self.data(), [self, attempt] { self->fitWidth(attempt + 1); });
          return;
        }
        if (content > client) self->fitContent_ = content;
        if (self->fitContent_ <= 0) return;
        const double zoom = std::clamp(pane / self->fitContent_, 0.5, 1.0);
        if (std::abs(zoom - self->zoomFactor()) > 0.005) self->setZoomFactor(zoom);
        if (zoom == 1.0) self->fitContent_ = 0;
      });
}

void MailWebView::resizeEvent(QResizeEvent* event) {
  QWebEngineView::resizeEvent(event);
  // Only a page that was measured follows; the measure waits for the page
  // to take the new size, and a window dragged wider measures once per turn.
  if (documentUrl_.isEmpty() || page()->isLoading() || fitQueued_) return;
  fitQueued_ = true;
  QTimer::singleShot(0, this, [this] {
    fitQueued_ = false;
    fitWidth();
  });
}

void MailWebView::measureImages() {
  if (pendingImages_.isEmpty()) return;
  const QSet<QString> counted = std::exchange(pendingImages_, {});
  const QUrl document = documentUrl_;
  QPointer<MailWebView> self(this);
  ImageProbe::measure(page(), [self, document] { return self && self->documentUrl_ == document; },
                      [self, counted, document](const QStringList& shown, std::function<void()> restore) {
    // Images let through before stay so: the page keeps drawing them.
    QSet<QString> visible = self->visibleImages_;
    for (const QString& url : shown) {
      const QString key = MailContent::imageKey(QUrl(url));
      if (counted.contains(key)) visible.insert(key);
    }
    self->visibleImages_ = visible;
    MailContent::shared().allowImages(document, std::move(visible));
    restore();
  }, [self] { emit self->imagesMeasured(); });
}

bool MailWebView::isLinkTarget(const QUrl& url) const {
  return links_.contains(MailDocument::linkKey(url));
}

std::optional<LinkWarning> MailWebView::warningForClick(const QUrl& url) const {
  const auto it = links_.constFind(MailDocument::linkKey(url));
  if (it == links_.constEnd()) return std::nullopt;
  // Decided from the clicked link's own text, now; any link to this target
  // whose text names another site is reason enough.
  for (const auto& link : *it)
    if (auto w = IsolatedHTML::linkWarning(link.href, link.text)) return w;
  return matchingWarning(warnings_, url);
}

QString MailWebView::displayHost(const std::string& host) {
  const QString h = QString::fromStdString(host);
  const QString a = ace(h);
  return a.startsWith(QLatin1String("xn--")) || a.contains(QLatin1String(".xn--")) ? a : h;
}

QString MailWebView::confirmationSite(const std::string& host) {
  const QString full = displayHost(host);
  const QString site = QString::fromStdString(Domains::registrable(full.toStdString()));
  if (full == site || !full.endsWith(QLatin1Char('.') + site)) return full;
  // The registrable domain is who runs the site; what comes before it is
  // theirs to choose ("bank.example.login.evil.example"), so it comes second
  // and a long one loses its middle.
  QString sub = full.left(full.size() - site.size() - 1);
  constexpr int keep = 14;
  if (sub.size() > 2 * keep + 1) sub = sub.left(keep) + QStringLiteral("…") + sub.right(keep);
  return site + QStringLiteral(" (") + sub + QLatin1Char('.') + site + QLatin1Char(')');
}

std::optional<LinkWarning> MailWebView::matchingWarning(const std::vector<LinkWarning>& warnings, const QUrl& url) {
  const QString absolute = url.toString(QUrl::FullyEncoded);
  const QString urlHost = ace(url.host(QUrl::FullyEncoded));
  for (const auto& w : warnings) {
    const QString href = QString::fromStdString(w.href);
    if (href == absolute || QUrl(href).toString(QUrl::FullyEncoded) == absolute) return w;
    const auto host = Domains::host(w.href);
    const QString warned = host ? ace(QString::fromStdString(*host)) : QString();
    if (warned == urlHost) return w;
  }
  return std::nullopt;
}

QUrl MailWebView::sanitizedMailto(const QUrl& url) {
  QUrl out;
  out.setScheme(QStringLiteral("mailto"));
  out.setPath(url.path(QUrl::FullyDecoded));
  QUrlQuery in(url), kept;
  for (const auto& [key, value] : in.queryItems(QUrl::FullyDecoded)) {
    const QString k = key.toLower();
    if (k == QLatin1String("to") || k == QLatin1String("cc") || k == QLatin1String("subject") ||
        k == QLatin1String("body"))
      kept.addQueryItem(k, QString(value).replace(QLatin1Char('+'), QLatin1String("%2B")));
  }
  if (!kept.isEmpty()) out.setQuery(kept);
  return out;
}

void MailWebView::activateLink(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  if (!url.isEmpty() && scheme != QLatin1String("http") && scheme != QLatin1String("https") &&
      scheme != QLatin1String("mailto"))
    return;
  if (!readableAddress(url)) {
    refuseUnreadableAddress();
    return;
  }
  // Only the document's own links go anywhere: an address that none of them
  // holds is not something the person was shown.
  if (!isLinkTarget(url)) return;
  const QUrl target = scheme == QLatin1String("mailto") ? sanitizedMailto(url) : url;
  if (scheme != QLatin1String("mailto")) {
    checkDrawnLink(url, target);
    return;
  }
  const auto warning = warningForClick(url);
  if (!warning) {
    openExternally(target);
    return;
  }
  confirmLink(QStringLiteral("This link doesn’t go to ") + QString::fromStdString(warning->shownDomain),
              warning->actualHost, target);
}

void MailWebView::contextMenuEvent(QContextMenuEvent* event) {
  QWebEngineContextMenuRequest* request = lastContextMenuRequest();
  QMenu menu(this);
  QAction* copy = menu.addAction(QStringLiteral("Copy"), this, [this] { triggerPageAction(QWebEnginePage::Copy); });
  copy->setEnabled(request && !request->selectedText().isEmpty());
  menu.addAction(QStringLiteral("Select All"), this, [this] { triggerPageAction(QWebEnginePage::SelectAll); });
  if (request && request->linkUrl().isValid() && !request->linkUrl().isEmpty()) {
    const QUrl link = request->linkUrl();
    menu.addAction(QStringLiteral("Copy Link Address"), this,
                   [link] { QApplication::clipboard()->setText(link.toString(QUrl::FullyEncoded)); });
  }
  menu.exec(event->globalPos());
}

} // namespace bx
