// The reader's column: which reader or empty state shows, and the slide between them.
#include "Reader/ReaderView.h"

#include "Orrery/WindowPixels.h"
#include "Platform/GraphicsPath.h"
#include "Reader/MailWebView.h"
#include "Reader/MessageReader.h"
#include "Reader/ReaderMotion.h"
#include "Store/AppStore.h"
#include "Theme/Motion.h"
#include "Theme/Theme.h"
#include "Views/VaultButton.h"
#include "Views/VaultEmpty.h"

#include <QApplication>
#include <QBackingStore>
#include <QOpenGLWidget>
#include <QPaintEngine>
#include <QPainter>

namespace bx {

ReaderView::ReaderView(AppStore* store, QWidget* parent) : ThemedWidget(parent), store_(store) {
  // The bodies' web views draw through OpenGL. A window that gains its first
  // child of that kind after it is shown is destroyed and made again: it
  // flashes and jumps back to where it first opened. One such child from the
  // start (never shown) makes the window ready for them before it appears.
  if (GraphicsPath::windowsUseGL()) (new QOpenGLWidget(this))->hide();
  layout_ = new SlidingColumn(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
  // The next message's web view is made ahead once the shown body has
  // loaded and the pane is still: not while a slide plays, nor in the turn
  // the leaving reader's page is torn down in, so that neither the person
  // nor a recorded frame waits for it. So is the memory for the next
  // slide's picture of the pane.
  spareTimer_.setSingleShot(true);
  spareTimer_.setInterval(kSpareDelayMs);
  quietTimer_.setSingleShot(true);
  quietTimer_.setInterval(kSpareQuietMs);
  connect(&quietTimer_, &QTimer::timeout, this, [this] {
    stopAwaitingQuiet();
    if (!reader_ && !MailWebView::spare()) spareTimer_.start();
  });
  showTimer_.setSingleShot(true);
  showTimer_.setInterval(0);
  connect(&showTimer_, &QTimer::timeout, this, [this] {
    if (reader_) reader_->show();
  });
  connect(&spareTimer_, &QTimer::timeout, this, [this] {
    if (PaneTransition* change = transition()) {
      connect(change, &QObject::destroyed, &spareTimer_, qOverload<>(&QTimer::start));
      return;
    }
    MailWebView::prepareSpare(this);
    if (!GraphicsPath::windowsUseGL()) orrery::WindowPixels::makeReady(this, leavingPicture_);
  });
  if (store_) {
    connect(store_, &AppStore::openMessageChanged, this, &ReaderView::sync);
    connect(store_, &AppStore::visibleChanged, this, [this] {
      if (!reader_) showEmpty();
    });
  }
  sync();
}

void ReaderView::sync() { present(store_ ? store_->openMessageShared() : nullptr); }

void ReaderView::present(std::shared_ptr<const OpenMessage> message) {
  if (!message) {
    showEmpty();
    return;
  }
  if (reader_ && reader_->message().record.path == message->record.path) {
    reader_->setMessage(std::move(message));
    return;
  }
  const QImage leaving = snapshot();
  if (empty_) {
    empty_->hide();
    empty_->deleteLater();
    layout_->removeWidget(empty_);
    empty_ = nullptr;
  }
  MessageReader* leavingReader = reader_;
  if (reader_) {
    layout_->removeWidget(reader_);
    reader_->hide();
  }
  spareTimer_.stop();
  stopAwaitingQuiet();
  reader_ = new MessageReader(store_, std::move(message), this);
  layout_->addWidget(reader_);
  if (MailWebView* web = reader_->webView())
    connect(web, &MailWebView::documentLoaded, &spareTimer_, qOverload<>(&QTimer::start));
  PaneTransition* change = PaneTransition::play(this, layout_, leaving, ReaderTransition::reader());
  // Showing the reader makes its web view's picture at its size: about ten
  // milliseconds of this thread the first time, on top of what building it
  // cost. A frame due meanwhile (the screen's, or a recording's) would wait
  // for both. The slide's first frame covers the pane, so the reader is
  // shown in a later turn, after the timers already due.
  if (change) {
    reader_->hide();
    showTimer_.start();
  }
  if (!leavingReader) return;
  // Tearing down the old reader's web page costs this thread tens of
  // milliseconds; done in the turn after the change it would hold up the
  // slide's first frames, so the hidden reader goes once the slide is over.
  if (change)
    connect(change, &QObject::destroyed, leavingReader, &QObject::deleteLater);
  else
    leavingReader->deleteLater();
}

QImage ReaderView::snapshot() {
  // What the pane shows now, for the transition to fade out.
  if (!isVisible() || Motion::isInstant()) return {};
  if (!reader_ && !empty_) return {};
  // Drawing the whole reader again, page and all, costs this thread about
  // ten milliseconds in the turn a new message opens in; the window holds
  // the pane's pixels already (the pane paints all of them). Web views that
  // draw through GL are not among them. The picture's memory is kept for
  // the next change: fresh memory costs most of what the copy does. A pane
  // not drawn since it was shown or resized has no pixels there yet.
  if (drawn_ && !GraphicsPath::windowsUseGL() && orrery::WindowPixels::shownInto(this, leavingPicture_))
    return leavingPicture_;
  return grab().toImage();
}

PaneTransition* ReaderView::transition() const {
  return findChild<PaneTransition*>(QString(), Qt::FindDirectChildrenOnly);
}

void ReaderView::showEmpty() {
  const bool offersNewest = store_ && !store_->visible().empty();
  // The list changes on every key typed into the search; the empty state
  // only shows or hides its "Open the Newest" when the list comes to have
  // rows or to have none. It is not made again for that: new widgets are
  // polished, laid out and drawn for the first time in the very frame that
  // shows the key's rows.
  if (!reader_ && empty_) {
    if (emptyOffersNewest_ != offersNewest) {
      emptyOffersNewest_ = offersNewest;
      empty_->setActionsShown(offersNewest);
    }
    return;
  }
  const bool wasReader = reader_ != nullptr;
  const QImage leaving = wasReader ? snapshot() : QImage();
  if (reader_) {
    layout_->removeWidget(reader_);
    reader_->hide();
    reader_->deleteLater();
    reader_ = nullptr;
  }
  if (empty_) {
    layout_->removeWidget(empty_);
    empty_->hide();
    empty_->deleteLater();
  }
  emptyOffersNewest_ = offersNewest;
  auto* open = new VaultButton(QStringLiteral("Open the Newest"), VaultButtonStyle::Kind::Secondary, false);
  open->setObjectName(QStringLiteral("openNewest"));
  connect(open, &QAbstractButton::clicked, this, [this] {
    if (!store_ || store_->visible().empty()) return;
    store_->setSelectedPath(QString::fromStdString(store_->visible().front()->path));
    store_->openSelected();
  });
  empty_ = new VaultEmpty(QStringLiteral("envelope.open"), QStringLiteral("Pick a message"),
                          QStringLiteral("Messages open here with remote images and trackers switched off."), {open},
                          this);
  empty_->setActionsShown(offersNewest);
  layout_->addWidget(empty_);
  if (wasReader) PaneTransition::play(this, layout_, leaving, ReaderTransition::emptyState());
}

void ReaderView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Only a drawing into the window's pixels counts, not one for a grab.
  if (QBackingStore* store = window()->backingStore();
      store && p.paintEngine() && p.paintEngine()->paintDevice() == store->paintDevice())
    drawn_ = true;
  p.fillRect(rect(), Theme::panel.resolved());
  // The first message opened would start the web engine itself (its
  // profile, its first page and their processes: seconds of this thread
  // on a busy machine) between the click and the row's highlight. A pane
  // on screen with no message makes the view for it ahead, once drawn and
  // once the person pauses.
  if (drawn_ && !reader_ && !spareTimer_.isActive() && !MailWebView::spare()) awaitQuiet();
}

void ReaderView::awaitQuiet() {
  if (!watchingInput_) {
    watchingInput_ = true;
    qApp->installEventFilter(this);
    quietTimer_.start();
  } else if (!quietTimer_.isActive()) {
    quietTimer_.start();
  }
}

void ReaderView::stopAwaitingQuiet() {
  quietTimer_.stop();
  if (!watchingInput_) return;
  watchingInput_ = false;
  qApp->removeEventFilter(this);
}

bool ReaderView::eventFilter(QObject* watched, QEvent* event) {
  // A pointer at rest or passing by is no use of the window: a person
  // looking for the row to click is the one the view is made for.
  switch (event->type()) {
  case QEvent::KeyPress:
  case QEvent::MouseButtonPress:
  case QEvent::Wheel:
  case QEvent::TouchBegin:
    if (watchingInput_) quietTimer_.start();
    break;
  default:
    break;
  }
  return ThemedWidget::eventFilter(watched, event);
}

void ReaderView::showEvent(QShowEvent* e) {
  drawn_ = false;
  ThemedWidget::showEvent(e);
}

void ReaderView::resizeEvent(QResizeEvent* e) {
  drawn_ = false;
  ThemedWidget::resizeEvent(e);
}

} // namespace bx
