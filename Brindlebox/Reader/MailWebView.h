#pragma once

#include "Safety/HTMLFacts.h"
#include "Safety/LinkWarning.h"

#include <QHash>
#include <QPointF>
#include <QPointer>
#include <QSet>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QMessageBox>

namespace bx {

class MailWebView;

// The page of one message view: it never follows a link itself. Clicks go
// to the view's link policy after the engine's callback has returned; any
// other navigation is allowed only for about:, data: and the view's own
// current document.
class MailPage : public QWebEnginePage {
  Q_OBJECT
public:
  explicit MailPage(MailWebView* view);

protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
  QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }

private:
  MailWebView* view_;
};

// A message body in the web engine: scripts off, the shared off-the-record
// profile, the document served from our scheme under the rule list chosen
// by `allowRemote`.
class MailWebView : public QWebEngineView {
  Q_OBJECT
public:
  explicit MailWebView(QWidget* parent = nullptr);
  ~MailWebView() override;

  // Bodies up to this size are made ready for the engine on the GUI thread
  // and start loading at once (bench_reader inplace: about 1.5 ms for 16 KB
  // of nothing but links and images, far less for text); larger ones on a
  // worker.
  static constexpr size_t readyInPlaceBytes = 16 * 1024;
  // A page whose links and images the helper has read already (`facts`)
  // only has the sheet put into its head: up to this size (a large body's
  // first part) that is done here too, rather than wait for a worker's
  // turn and the GUI thread's next one on a busy machine.
  static constexpr size_t readyInPlaceReadBytes = 256 * 1024;
  // What tells one body from another for update.
  static size_t contentHash(const std::string& html);

  // Hands over the link warnings (always) and loads `html` when it or
  // `allowRemote` changed since the last load.
  // `html` is shared, not copied: a body runs to tens of megabytes.
  // `hash`, when given, is contentHash(*html) worked out off the GUI
  // thread (tens of milliseconds for such a body). `facts`, when given,
  // are the links and images the helper read back from `html` as it wrote
  // it (HTMLFacts::Prepared::shown); without them the view has the
  // document read again.
  void update(std::shared_ptr<const std::string> html, bool allowRemote, bool transparent,
              std::vector<LinkWarning> warnings, std::optional<size_t> hash = std::nullopt,
              std::shared_ptr<const HTMLFacts::Shown> facts = nullptr);
  void update(std::string html, bool allowRemote, bool transparent, std::vector<LinkWarning> warnings);
  // The next document loaded continues the one on screen (the whole of a
  // message whose first part is shown): it opens where the person had
  // scrolled to, not at its top.
  void continueNextLoad() { continueFrom_ = page()->scrollPosition(); }

  const std::vector<LinkWarning>& warnings() const { return warnings_; }
  QString loadedKey() const { return loadedKey_; }
  // The document the view shows or is loading (empty before the first load).
  QUrl documentUrl() const { return documentUrl_; }
  // Which rule list the last load used: "brindlebox-block-remote",
  // "brindlebox-images-only-2", or empty for the plain-text fallback.
  QString ruleListInForce() const { return ruleList_; }
  int loadsStarted() const { return loadsStarted_; }

  // The link policy for a click on `url`: nothing for schemes other than
  // http, https and mailto; an alert and nothing opened for an address that
  // cannot be read; for a web link, the warning alert when any text the
  // engine draws for it names another site or cannot be read in time
  // (decided asynchronously); else the system opens it.
  void activateLink(const QUrl& url);
  // The warning a click on `url` matches, if any; hosts compare in ACE.
  static std::optional<LinkWarning> matchingWarning(const std::vector<LinkWarning>& warnings, const QUrl& url);
  // A mailto: address cut down to its addresses, cc, subject and body.
  static QUrl sanitizedMailto(const QUrl& url);
  // A host as the alert names it: ACE when it is an internationalised name.
  static QString displayHost(const std::string& host);
  // The site a confirmation names: the registrable domain first, then the
  // whole host in brackets with a long beginning cut in the middle.
  static QString confirmationSite(const std::string& host);

  // Whether `url` is the target of one of the shown document's links.
  bool isLinkTarget(const QUrl& url) const;
  // The warning a click on `url` gets: from the text of the document's own
  // link to it, else the Part's match on the message's warnings; nothing
  // for an address that is no link of the document.
  std::optional<LinkWarning> warningForClick(const QUrl& url) const;
  // The images a person could see once laid out, that now may load (keys
  // of MailContent::imageKey); empty until measured.
  const QSet<QString>& visibleImages() const { return visibleImages_; }

  // Whether a click on a link to `url` can be taken as an address at all:
  // an http(s) address needs a host the parsers read.
  static bool readableAddress(const QUrl& url);

  // The open alert for a deceptive link, if one is showing (tests).
  QMessageBox* linkAlert() const { return alert_; }

  // A view for the next message, made ahead under `host` and kept hidden:
  // a new view spends most of a small message's time to the screen starting
  // the engine's page and renderer, and this one has done that on
  // about:blank. It never loads anything else before it is taken. At most
  // one waits at a time; none is made while the engine cannot start.
  static void prepareSpare(QWidget* host);
  // The spare, moved under `parent` and shown, when it lives in `parent`'s
  // window and has never loaded a document; otherwise nothing, and the
  // caller makes a view of its own. One still starting is taken as well: a
  // document given to it loads once its about:blank has.
  static MailWebView* takeSpare(QWidget* parent);
  // The view waiting to be taken, if any (tests).
  static MailWebView* spare();

  // What opens a URL outside; QDesktopServices by default (tests replace it).
  static void setOpener(std::function<void(const QUrl&)> opener);
  static void openExternally(const QUrl& url);

signals:
  void documentLoaded(bool ok);
  // The engine's page process ended under the document (killed, or out of
  // memory): the page stays blank until a document is given again, and
  // update then loads it whatever was loaded before. Not said again for a
  // document given after the last loss that has not loaded since, so that
  // one that ends every process it is loaded in is not loaded forever.
  void documentLost();
  // The images of a document shown with images allowed were measured and
  // the visible ones asked for.
  void imagesMeasured();

protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  friend class MailPage;
  void measureImages();
  // Scales the page down to the pane's width when its content is wider,
  // and back up (never past its own size) when the pane widens.
  void fitWidth(int attempt = 0);
  // Scrolls a continued document to where its first part was, once it is
  // long enough to be scrolled there.
  void scrollBack();
  // The click's second half, once the engine has told what the links to
  // `url` draw (Reader/MailWebViewLinks.cpp).
  void checkDrawnLink(const QUrl& url, const QUrl& target);
  // The confirmation before `target` opens: `title` over the site it opens.
  void confirmLink(const QString& title, const std::string& actualHost, const QUrl& target);
  // The alert for a link whose address cannot be read; nothing opens.
  void refuseUnreadableAddress();

  std::vector<LinkWarning> warnings_;
  QString loadedKey_;
  QUrl documentUrl_;
  QString ruleList_;
  int loadsStarted_ = 0;
  // Taken while its about:blank was still loading: that load's end is no
  // document's, and a document published meanwhile loads after it.
  bool blankLoading_ = false;
  bool loadAfterBlank_ = false;
  // The page process ended and no document has loaded since.
  bool lostUnloaded_ = false;
  std::optional<QPointF> continueFrom_;
  std::optional<QPointF> scrollBackTo_;
  // The width the document lays out at when that is wider than the pane
  // (CSS px); 0 while it fits at its own size.
  double fitContent_ = 0;
  bool fitQueued_ = false;
  quint64 generation_ = 0;
  QPointer<QMessageBox> alert_;
  QHash<QString, std::vector<HTMLFacts::Link>> links_;
  QSet<QString> pendingImages_;
  QSet<QString> visibleImages_;
  std::shared_ptr<const std::string> plainText_;  // the page on the reader's background, for an appearance switch
};

} // namespace bx
