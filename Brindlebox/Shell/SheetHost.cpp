#include "Shell/SheetHost.h"

#include "Theme/Theme.h"

#include <QDialog>
#include <QEvent>
#include <QPainter>
#include <QTimer>
#include <QWidget>

namespace bx {

namespace {

// The sheet's edge: a sheet carries no frame of the window manager's (it has
// no title to show and is not moved on its own), so it looks the same with
// a window manager and without one, where nothing would set it off from the
// window behind it.
class SheetEdge : public QWidget {
public:
  explicit SheetEdge(QDialog* sheet) : QWidget(sheet) {
    setObjectName(QStringLiteral("sheetEdge"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    sheet->installEventFilter(this);
    follow();
  }

protected:
  bool eventFilter(QObject*, QEvent* e) override {
    // Over whatever the sheet lays out or adds later.
    if (e->type() == QEvent::Resize || e->type() == QEvent::ChildAdded || e->type() == QEvent::Show ||
        e->type() == QEvent::LayoutRequest)
      QTimer::singleShot(0, this, [this] { follow(); });
    return false;
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(QPen(Theme::ruleStrong.resolved(), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
  }

private:
  void follow() {
    setGeometry(parentWidget()->rect());
    raise();
  }
};

} // namespace

SheetHost::SheetHost(QWidget* window, Factory factory, FlagGetter get, FlagSetter set, QObject* parent)
    : QObject(parent), window_(window), factory_(std::move(factory)), get_(std::move(get)), set_(std::move(set)) {
  // Without a window manager nothing keeps a sheet over its window: the
  // window raised or activated (by Settings' "Add Account…", say) would
  // cover the sheet it opened a moment before.
  if (window_) window_->installEventFilter(this);
}

bool SheetHost::eventFilter(QObject* watched, QEvent* e) {
  if (watched == window_ && current_ && current_->isVisible() &&
      (e->type() == QEvent::ZOrderChange || e->type() == QEvent::WindowActivate)) {
    current_->raise();
    if (e->type() == QEvent::WindowActivate) current_->activateWindow();
  }
  return QObject::eventFilter(watched, e);
}

SheetHost::~SheetHost() {
  if (current_) {
    // Going with the window: no flag is touched on the way out.
    current_->disconnect(this);
    delete current_.data();
  }
}

std::optional<SheetHost::Sheet> SheetHost::currentKind() const {
  if (!current_) return std::nullopt;
  return kind_;
}

void SheetHost::flagChanged(Sheet kind, bool value) {
  if (value) {
    if (!current_) open(kind);
    // Else it waits for the shown sheet to close.
    return;
  }
  if (current_ && kind_ == kind && !closing_) {
    // Cleared from outside (the store, the screenshot script): the sheet
    // goes without running any of its own exits.
    current_->done(QDialog::Rejected);
  }
}

void SheetHost::open(Sheet kind) {
  if (!window_ || !factory_) return;
  QDialog* sheet = factory_(kind, window_);
  if (!sheet) return;
  current_ = sheet;
  kind_ = kind;
  if (sheet->parentWidget() != window_) sheet->setParent(window_, sheet->windowFlags() | Qt::Dialog);
  sheet->setWindowModality(Qt::WindowModal);
  sheet->setWindowFlag(Qt::FramelessWindowHint, true);
  if (!sheet->findChild<QWidget*>(QStringLiteral("sheetEdge"), Qt::FindDirectChildrenOnly)) new SheetEdge(sheet);
  connect(sheet, &QDialog::finished, this, [this, sheet, kind] { closed(sheet, kind); });
  // A sheet destroyed without finishing closes too.
  connect(sheet, &QObject::destroyed, this, [this, kind] {
    if (current_ == nullptr && kind_ == kind && !closing_) finish(kind);
  });
  sheet->show();
  emit sheetOpened(kind, sheet);
}

void SheetHost::closed(QDialog* sheet, Sheet kind) {
  if (current_ != sheet || closing_) return;
  current_ = nullptr;
  sheet->disconnect(this);
  if (sheet->isVisible()) sheet->hide();
  sheet->deleteLater();
  finish(kind);
}

void SheetHost::finish(Sheet kind) {
  closing_ = true;
  if (get_ && get_(kind) && set_) set_(kind, false);
  closing_ = false;
  emit sheetClosed(kind);
  openPending();
}

void SheetHost::openPending() {
  if (current_ || !get_) return;
  for (Sheet kind : {Sheet::AddAccount, Sheet::FreeUp, Sheet::BackupActivity, Sheet::Welcome}) {
    if (get_(kind)) {
      open(kind);
      return;
    }
  }
}

} // namespace bx
