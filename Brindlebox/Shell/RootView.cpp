/*
 * Builds the main window's content and keeps it in step with the ShellStore. A stacked widget
 * holds the welcome page and the three-column browser, and `syncPage` picks between them from
 * `isEmptyVault()`, cross-fading with a picture of the old page. That picture goes into a
 * transparent image made ahead of time off the GUI thread, and only while the welcome page shows.
 * The toolbar's backup, Free Up and More items act on the store, and toasts are mirrored onto the
 * welcome and reader overlays. Sheets open and close through a SheetHost that reads and writes the
 * store's sheet flags, and the first show can set the guide's flag after a delay.
 */
#include "Shell/RootView.h"

#include "Demo/DemoAnchors.h"
#include "Platform/PlatformText.h"
#include "Shell/Onboarding.h"
#include "Shell/SheetHost.h"
#include "Shell/ToolbarButton.h"
#include "Shell/WelcomeView.h"
#include "Store/OffThread.h"
#include "Theme/Motion.h"
#include "Theme/Theme.h"
#include "Views/SmallCaps.h"
#include "Views/ToastOverlay.h"
#include "Views/VaultButton.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QMainWindow>
#include <QMenu>
#include <QPainter>
#include <QSplitter>
#include <QStackedWidget>
#include <QResizeEvent>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include <utility>

namespace bx {

// MARK: backup button

BackupToolbarButton::BackupToolbarButton(ShellStore& store, ToolbarButton* button)
    : QObject(button), store_(store), button_(button), lastFinished_(store.lastFinished()) {
  orrery::demoAnchor(button, QStringLiteral("backupToolbar"));
  // While a backup runs, a click only opens the ledger. Otherwise it starts a backup only when
  // there are accounts, and with neither it does nothing (`refresh` disables the button in that
  // case).
  connect(button, &QToolButton::clicked, this, [this] {
    // A running backup keeps the item usable: it opens the ledger.
    if (store_.backupRunning()) store_.setFlag(Seams::Sheet::BackupActivity, true);
    else if (store_.hasAccounts()) store_.backUpNow();
  });
  connect(&store_, &ShellStore::backupChanged, this, &BackupToolbarButton::refresh);
  connect(&store_, &ShellStore::vaultChanged, this, &BackupToolbarButton::refresh);
  // `lastFinished_` was seeded from the store, so this first refresh sets the label and state
  // without bouncing.
  refresh();
}

void BackupToolbarButton::refresh() {
  const bool running = store_.backupRunning();
  if (running) {
    button_->setLabel(QStringLiteral("Backing Up"), QStringLiteral("arrow.triangle.2.circlepath"));
    button_->setToolTip(QStringLiteral("Show the backup ledger"));
  } else {
    button_->setLabel(QStringLiteral("Back Up Now"), QStringLiteral("arrow.down.to.line"));
    button_->setToolTip(PlatformText::localize(QStringLiteral("Fetch new mail from every account into the vault (\u21E7\u2318B)")));
  }
  button_->setPulsing(running);
  // Kept enabled while running even with no accounts, so the ledger stays reachable.
  button_->setEnabled(running || store_.hasAccounts());
  const std::optional<QDateTime> finished = store_.lastFinished();
  // Any change of the finish time counts, including from none to a first value. The time is
  // recorded even while running, so a change seen during a run never bounces later.
  if (finished != lastFinished_) {
    lastFinished_ = finished;
    if (!running) button_->bounce();
  }
}

// MARK: root view

namespace {

// A picture drawn at an opacity, at its top left corner.
class FadingPicture : public QWidget {
public:
  FadingPicture(QImage picture, QWidget* parent) : QWidget(parent), picture_(std::move(picture)) {}
  void setOpacity(double opacity) {
    opacity_ = opacity;
    update();
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // The fade may report values outside 0…1, so they are clamped before painting.
    p.setOpacity(std::clamp(opacity_, 0.0, 1.0));
    p.drawImage(QPoint(0, 0), picture_);
  }

private:
  QImage picture_;
  double opacity_ = 1;
};

} // namespace

RootView::RootView(ShellStore& store, QMainWindow* window) : QWidget(window), store_(store) {
  setObjectName(QStringLiteral("root"));
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  stack_ = new QStackedWidget(this);
  v->addWidget(stack_);

  welcome_ = new WelcomeView(stack_);
  stack_->addWidget(welcome_);
  welcomeToasts_ = new ToastOverlay(welcome_);
  connect(welcome_, &WelcomeView::addAccountRequested, this,
          [this] { store_.setFlag(Seams::Sheet::AddAccount, true); });
  connect(welcome_, &WelcomeView::importRequested, this, [this] { store_.presentImportPanel(); });
  welcome_->setImportMessage(store_.importMessage());
  connect(&store_, &ShellStore::importMessageChanged, this,
          [this] { welcome_->setImportMessage(store_.importMessage()); });

  // Must run before the toast sync below, because `buildBrowser` creates `readerToasts_`.
  buildBrowser();
  buildToolbar(window);

  auto syncToasts = [this] {
    const std::optional<Toast> t = store_.toast();
    welcomeToasts_->setToast(t);
    readerToasts_->setToast(t);
  };
  connect(&store_, &ShellStore::toastChanged, this, syncToasts);
  for (ToastOverlay* overlay : {welcomeToasts_, readerToasts_})
    connect(overlay, &ToastOverlay::dismissed, this, [this](QUuid id) { store_.clearToast(id); });
  syncToasts();

  // The store's flags are the only state the host reads and writes. Sheets are built on demand by
  // `makeSheet`, parented to the main window.
  sheets_ = new SheetHost(
      window, [this](Seams::Sheet kind, QWidget* parent) { return makeSheet(kind, parent); },
      [this](Seams::Sheet kind) { return store_.flag(kind); },
      [this](Seams::Sheet kind, bool value) { store_.setFlag(kind, value); }, this);
  connect(&store_, &ShellStore::flagChanged, sheets_, &SheetHost::flagChanged);

  connect(&store_, &ShellStore::vaultChanged, this, [this] { syncPage(true); });
  // The first page is chosen without animation.
  syncPage(false);
}

RootView::~RootView() {
  // Sheets go first, without clearing flags on the way out.
  delete sheets_;
  sheets_ = nullptr;
}

void RootView::buildBrowser() {
  browser_ = new QSplitter(Qt::Horizontal, stack_);
  browser_->setObjectName(QStringLiteral("browser"));
  browser_->setChildrenCollapsible(false);
  browser_->setHandleWidth(1);
  AppStore* appStore = store_.store();
  // A view comes from its factory only when both the app store and that factory exist; otherwise a
  // placeholder named after the column is used.
  auto make = [&](const Seams::ViewFactory& factory, const char* name, QWidget* parent) -> QWidget* {
    if (appStore && factory) return factory(*appStore, parent);
    return Seams::placeholder(QString::fromLatin1(name), parent);
  };

  QWidget* sidebar = make(Seams::sidebar(), "sidebar", browser_);
  sidebar->setMinimumWidth(210);
  sidebar->setMaximumWidth(300);
  browser_->addWidget(sidebar);

  auto* content = new QWidget(browser_);
  content->setObjectName(QStringLiteral("contentColumn"));
  content->setMinimumWidth(380);
  content->setMaximumWidth(600);
  auto* h = new QHBoxLayout(content);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(0);
  QWidget* list = make(Seams::messageList(), "messages", content);
  // A missing spine factory, or one that returns null, falls back to an unnamed placeholder with a
  // fixed width of 84 px.
  QWidget* spine = appStore && Seams::timelineSpine() ? Seams::timelineSpine()(*appStore, content) : nullptr;
  if (!spine) {
    spine = Seams::placeholder(QString(), content);
    spine->setObjectName(QStringLiteral("spine"));
    spine->setFixedWidth(84);
  }
  h->addWidget(spine);
  h->addWidget(list, 1);
  // The spine and its tip draw over the list.
  spine->raise();
  browser_->addWidget(content);

  readerHost_ = new QWidget(browser_);
  readerHost_->setObjectName(QStringLiteral("readerHost"));
  auto* r = new QVBoxLayout(readerHost_);
  r->setContentsMargins(0, 0, 0, 0);
  r->addWidget(make(Seams::reader(), "reader", readerHost_));
  browser_->addWidget(readerHost_);
  readerToasts_ = new ToastOverlay(readerHost_);

  // Only the reader takes extra width as the window grows. The starting sizes are 236 + 450 + 594
  // = 1280 px of columns.
  browser_->setStretchFactor(0, 0);
  browser_->setStretchFactor(1, 0);
  browser_->setStretchFactor(2, 1);
  browser_->setSizes({236, 450, 594});
  stack_->addWidget(browser_);
  // As the window narrows, the sidebar and the list give up their room down
  // to their minimums before the reader goes below what the smallest window
  // leaves it: a plain-text message keeps its written lines longer.
  browser_->installEventFilter(this);
}

bool RootView::eventFilter(QObject* watched, QEvent* e) {
  if (watched == browser_ && e->type() == QEvent::Resize) {
    const auto* r = static_cast<QResizeEvent*>(e);
    // Narrower than before, or first laid out (a hidden page's resize
    // arrives without its old size).
    if (r->oldSize().width() < 0 || r->size().width() < r->oldSize().width())
      QTimer::singleShot(0, this, [this] { keepReaderRoom(); });
  }
  return QWidget::eventFilter(watched, e);
}

// Moves width into the reader until it has `kReaderRoom`, taking from the list first and then the
// sidebar, never below their minimum widths. Example: sizes {236, 450, 400} want 108. The list
// gives min(108, 450 − 380) = 70 and the sidebar gives min(38, 236 − 210) = 26, giving {210, 380,
// 496}.
void RootView::keepReaderRoom() {
  if (!browser_ || browser_->count() < 3) return;
  QList<int> sizes = browser_->sizes();
  int want = kReaderRoom - sizes[2];
  for (int column : {1, 0}) {
    if (want <= 0) break;
    const int give = std::min(want, sizes[column] - browser_->widget(column)->minimumWidth());
    if (give <= 0) continue;
    sizes[column] -= give;
    sizes[2] += give;
    want -= give;
  }
  // The total width is unchanged, and sizes are set only when something moved.
  if (sizes != browser_->sizes()) browser_->setSizes(sizes);
}

void RootView::buildToolbar(QMainWindow* window) {
  toolBar_ = new QToolBar(QStringLiteral("Toolbar"), window);
  toolBar_->setObjectName(QStringLiteral("toolbar"));
  toolBar_->setMovable(false);
  toolBar_->setFloatable(false);
  // Together with the blocked context menu, this leaves the user no way to hide the toolbar.
  toolBar_->toggleViewAction()->setVisible(false);
  toolBar_->setContextMenuPolicy(Qt::PreventContextMenu);
  window->addToolBar(Qt::TopToolBarArea, toolBar_);

  // The primary actions sit at the trailing end.
  auto* spacer = new QWidget(toolBar_);
  spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  toolBar_->addWidget(spacer);

  auto* backup = new ToolbarButton(QStringLiteral("Back Up Now"), QStringLiteral("arrow.down.to.line"), toolBar_);
  backup->setObjectName(QStringLiteral("backupToolbar"));
  toolBar_->addWidget(backup);
  // The controller is a child of the button, so it lives as long as the button does.
  backup_ = new BackupToolbarButton(store_, backup);

  freeUp_ = new ToolbarButton(QStringLiteral("Free Up Space"), QStringLiteral("arrow.up.bin"), toolBar_);
  freeUp_->setObjectName(QStringLiteral("freeUpToolbar"));
  freeUp_->setToolTip(
      PlatformText::localize(QStringLiteral(
          "Remove old messages from the server once their copies are verified (\u21E7\u2318F)")));
  orrery::demoAnchor(freeUp_, QStringLiteral("freeUpToolbar"));
  connect(freeUp_, &QToolButton::clicked, this, [this] {
    // Guarded here as well as disabled by `syncToolbar`.
    if (store_.hasAccounts()) store_.setFlag(Seams::Sheet::FreeUp, true);
  });
  toolBar_->addWidget(freeUp_);

  more_ = new ToolbarButton(QStringLiteral("More"), QStringLiteral("ellipsis.circle"), toolBar_);
  more_->setObjectName(QStringLiteral("more"));
  more_->setToolTip(QStringLiteral("Import, show the vault folder, backup ledger"));
  auto* menu = new QMenu(more_);
  // No shortcuts here: the menu bar carries them.
  menu->addAction(QStringLiteral("Import .eml or .mbox\u2026"), this, [this] { store_.presentImportPanel(); });
  menu->addAction(PlatformText::localize(QStringLiteral("Show Vault in Finder")), this, [this] { store_.openArchiveInFinder(); });
  menu->addSeparator();
  menu->addAction(QStringLiteral("Backup Ledger\u2026"), this,
                  [this] { store_.setFlag(Seams::Sheet::BackupActivity, true); });
  more_->setMenu(menu);
  // A click opens the menu at once instead of waiting for a press-and-hold.
  more_->setPopupMode(QToolButton::InstantPopup);
  toolBar_->addWidget(more_);

  connect(&store_, &ShellStore::vaultChanged, this, &RootView::syncToolbar);
  syncToolbar();
}

void RootView::syncToolbar() { freeUp_->setEnabled(store_.hasAccounts()); }

bool RootView::showsWelcome() const { return stack_->currentWidget() == welcome_; }

void RootView::syncPage(bool animated) {
  QWidget* target = store_.isEmptyVault() ? static_cast<QWidget*>(welcome_) : browser_;
  // With no page change this returns before `prepareFadeBuffer`.
  if (stack_->currentWidget() == target) return;
  QWidget* old = stack_->currentWidget();
  // It animates only when there is an old page, the view is visible and motion is not instant;
  // otherwise it switches directly.
  if (animated && old && isVisible() && !Motion::isInstant()) {
    // Cross-fade: the old page's picture fades out over the new page. The
    // picture is drawn at its opacity straight away: an opacity effect would
    // first copy it into a new window-sized image on every frame.
    const qreal dpr = old->devicePixelRatioF();
    const QSize pixels = (QSizeF(old->size()) * dpr).toSize();
    QImage picture;
    // The kept image is used only when its pixel size matches exactly, and `std::exchange` empties
    // it so it is never rendered into twice. Any mismatch falls back to `grab()`.
    if (fadeBuffer_.size() == pixels) {
      // What grab() would draw, into the kept picture (made transparent,
      // and used only once).
      picture = std::exchange(fadeBuffer_, QImage());
      picture.setDevicePixelRatio(dpr);
      old->render(&picture, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    } else {
      picture = old->grab().toImage();
    }
    auto* shot = new FadingPicture(std::move(picture), this);
    // The new page is made current underneath before the picture is shown and raised over the
    // stack's area.
    shot->setGeometry(stack_->geometry());
    stack_->setCurrentWidget(target);
    shot->show();
    shot->raise();
    // Parented to the picture, so it is deleted with it when the fade reaches 0.
    auto* fade = new AnimatedValue(1, shot);
    connect(fade, &AnimatedValue::changed, shot, [shot](double v) {
      shot->setOpacity(v);
      if (v <= 0) shot->deleteLater();
    });
    fade->animateTo(0, Motion::fade);
  } else {
    stack_->setCurrentWidget(target);
  }
  // After a switch to the browser this drops the buffer; after a switch to welcome it prepares a
  // new one.
  prepareFadeBuffer();
}

void RootView::prepareFadeBuffer() {
  // Kept only while the welcome page shows: the fade away from it comes
  // with the first messages of a vault, the other way round hardly ever.
  if (stack_->currentWidget() != welcome_ || !isVisible()) {
    fadeBuffer_ = QImage();
    return;
  }
  const QSize pixels = (QSizeF(stack_->size()) * welcome_->devicePixelRatioF()).toSize();
  // Nothing to make for an empty size, or when the buffer already fits.
  if (pixels.isEmpty() || fadeBuffer_.size() == pixels) return;
  // One at a time: a window being resized asks on every step.
  const bool busy = fadeBufferWanted_.isValid();
  fadeBufferWanted_ = pixels;
  if (busy) return;
  runOffThread(
      this,
      [pixels] {
        // Filling writes every pixel here, off the GUI thread, so the later render finds the
        // memory already touched.
        QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        return image;
      },
      [](RootView& v, QImage image) {
        // Resetting the wanted size lets the next call start a job. Example: a job made at
        // 2000×1400 while the window grew to 2010×1400 does not match, so it is discarded and a
        // job for the current size starts.
        const QSize wanted = std::exchange(v.fadeBufferWanted_, QSize());
        if (image.size() == wanted) v.fadeBuffer_ = std::move(image);
        else v.prepareFadeBuffer();
      });
}

void RootView::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  // The buffer has to follow the page's size.
  prepareFadeBuffer();
}

QDialog* RootView::makeSheet(Seams::Sheet kind, QWidget* parent) {
  if (kind == Seams::Sheet::Welcome) {
    // The guide reaches the store only through these closures. `context` points at the store,
    // which outlives the guide.
    OnboardingActions actions;
    actions.context = &store_;
    actions.accountCount = [s = &store_] { return s->accountCount(); };
    actions.presentImportPanel = [s = &store_] { s->presentImportPanel(); };
    actions.showAddAccount = [s = &store_] { s->setFlag(Seams::Sheet::AddAccount, true); };
    // It starts at the screenshot harness's page when one is set, else page 0.
    auto* guide = new OnboardingView(OnboardingView::snapshotPage.value_or(0), std::move(actions), parent);
    // When the vault changes, the finishing button can follow the account count.
    connect(&store_, &ShellStore::vaultChanged, guide, &OnboardingView::refreshFooter);
    return guide;
  }
  // Other kinds use their subsystem's sheet when both the app store and a factory for that kind
  // exist.
  if (AppStore* s = store_.store(); s && Seams::sheet(kind)) return Seams::sheet(kind)(*s, parent);
  // Until the sheet's subsystem lands: a named, closable placeholder.
  static const char* names[] = {"Add Account", "Free Up Space", "Backup Ledger", "Welcome"};
  auto* dialog = new QDialog(parent);
  dialog->setObjectName(QString::fromLatin1(names[int(kind)]));
  dialog->setWindowTitle(QString::fromLatin1(names[int(kind)]));
  dialog->resize(560, 420);
  auto* v = new QVBoxLayout(dialog);
  v->addWidget(new SmallCaps(QString::fromLatin1(names[int(kind)]), Theme::ink3, dialog), 1, Qt::AlignCenter);
  auto* done = new VaultButton(QStringLiteral("Close"), VaultButtonStyle::Kind::Secondary, false, dialog);
  // Rejecting finishes the dialog, which lets SheetHost clear the sheet's flag.
  connect(done, &QAbstractButton::clicked, dialog, &QDialog::reject);
  v->addWidget(done, 0, Qt::AlignRight);
  return dialog;
}

void RootView::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // `isVisible()` was false until now, so the buffer could not be prepared earlier.
  prepareFadeBuffer();
  // The guide's check runs on the first show only. The 400 ms delay lets the window appear before
  // the sheet opens over it, and with `this` as the timer's context the call is dropped if the
  // view is gone.
  if (shownOnce_) return;
  shownOnce_ = true;
  if (Onboarding::shouldShow()) {
    guideScheduled_ = true;
    QTimer::singleShot(400, this, [s = &store_] { s->setFlag(Seams::Sheet::Welcome, true); });
  }
}

} // namespace bx
