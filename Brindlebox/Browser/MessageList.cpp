#include "Browser/MessageList.h"

#include "Browser/BrowserText.h"
#include "Browser/FileActions.h"
#include "Browser/MessageDelegate.h"
#include "Browser/MonthListModel.h"
#include "Browser/MonthNames.h"
#include "Platform/PlatformText.h"
#include "Store/AppStore.h"
#include "Theme/AnimatedValue.h"
#include "Theme/Motion.h"
#include "Theme/Theme.h"
#include "Orrery/Bands.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QHelpEvent>
#include <QHideEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QThreadPool>
#include <QTimeZone>
#include <QToolTip>
#include <QVariantAnimation>

#include <cmath>
#include <utility>

namespace bx {

// Eases the hover or the selection look of single rows in and out: a row
// that gains the state goes from 0 to 1, one that loses it back to 0. A
// settled row leaves the delegate's table and shows its state in full.
class RowFades : public QObject {
public:
  RowFades(MessageList* list, QHash<int, double>& levels, Animation animation)
      : QObject(list), list_(list), levels_(levels), animation_(animation) {}

  void to(int row, double target) {
    if (row < 0) return;
    AnimatedValue* value = values_.value(row);
    if (!value) {
      value = new AnimatedValue(levels_.value(row, 1 - target), this);
      values_.insert(row, value);
      connect(value, &AnimatedValue::changed, this, [this, row, value](double v) {
        levels_[row] = v;
        if (std::abs(v - value->target()) < 1e-6) settle(row);
        list_->update(list_->model()->index(row, 0));
      });
    }
    value->animateTo(target, motion(animation_));
    if (!value->isRunning()) settle(row);
    list_->update(list_->model()->index(row, 0));
  }

  void clear() {
    qDeleteAll(values_);
    values_.clear();
    levels_.clear();
  }

private:
  void settle(int row) {
    levels_.remove(row);
    if (AnimatedValue* v = values_.take(row)) {
      v->disconnect(this);
      v->deleteLater();
    }
  }

  MessageList* list_;
  QHash<int, double>& levels_;
  QHash<int, AnimatedValue*> values_;
  Animation animation_;
};

MessageList::MessageList(AppStore& store, QWidget* parent) : QListView(parent), store_(store) {
  setAccessibleName(QStringLiteral("Messages"));
  model_ = new MonthListModel(this);
  delegate_ = new MessageDelegate(this);
  setModel(model_);
  setItemDelegate(delegate_);
  hoverFades_ = new RowFades(this, delegate_->hoverFades(), Animation::easeOut(0.1));
  selectFades_ = new RowFades(this, delegate_->selectFades(), Animation::easeOut(0.12));
  setSelectionMode(QAbstractItemView::NoSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFrameShape(QFrame::NoFrame);
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  setAutoScroll(false);
  setTabKeyNavigation(false);
  viewport()->setAutoFillBackground(false);
  // The list lays its own ground, the colour of the column it stands in:
  // nothing behind it is drawn for its frames, and its rows know what they
  // are drawn over.
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  delegate_->setGround(Theme::panel);
  setAttribute(Qt::WA_MacShowFocusRect, false);
  setSpacing(0);

  connect(&store_, &AppStore::visibleChanged, this, &MessageList::reloadGroups);
  // New records may lie where old ones did: a row is known by its record's
  // address only among the records it was drawn from.
  connect(&store_, &AppStore::recordsChanged, this, [this] {
    drawn_.clear();
    delegate_->forgetRows();
    recordsReplaced_ = true;
  });
  connect(model_, &QAbstractItemModel::rowsRemoved, this, &MessageList::redrawChangedItems);
  connect(&store_, &AppStore::selectedPathChanged, this, &MessageList::syncSelection);
  connect(&store_.timeline(), &TimelineModel::scrubTargetChanged, this, &MessageList::followScrub);

  midnight_.setSingleShot(true);
  midnight_.setTimerType(Qt::VeryCoarseTimer);
  connect(&midnight_, &QTimer::timeout, this, [this] {
    // "14:05" becomes "Yesterday" at midnight.
    delegate_->forgetRows();
    viewport()->update();
    armMidnightRefresh();
  });
  armMidnightRefresh();
  // The first rows drawn would load the locale's month names and date
  // formats on this thread, in the frame that shows them: a worker loads
  // them while the vault is still being read.
  QThreadPool::globalInstance()->start([] {
    Fmt::prepare();
    MonthNames::full(1);
  });
  reloadGroups();
}

MessageList::~MessageList() = default;

void MessageList::armMidnightRefresh() {
  const QDateTime now = QDateTime::currentDateTime();
  const QDateTime next(now.date().addDays(1), QTime(0, 0));
  midnight_.start(int(std::clamp<qint64>(now.msecsTo(next) + 500, 1000, 24 * 3600 * 1000 + 1000)));
}

void MessageList::reloadGroups() {
  // A list nobody has moved from its top stays at the top while it fills:
  // a vault scan delivers older months first, and keeping the first top row
  // would leave the list years below the newest mail.
  const bool atTop = verticalScrollBar()->value() == 0;
  const QString keepAnchor = atTop ? QString() : topAnchor();
  const QString sidebarKey = BrowserText::sidebarKey(store_.sidebar());
  const bool startOver = sidebarKey != lastSidebarKey_ || store_.listEpoch() != lastEpoch_;
  lastSidebarKey_ = sidebarKey;
  lastEpoch_ = store_.listEpoch();

  const bool was = reporting_;
  reporting_ = false;
  const bool replaced = std::exchange(recordsReplaced_, false);
  if (!model_->setGroups(store_.groupsShared(), store_.groupsVersion(), replaced)) {
    // The same rows: nothing moves unless the list starts over.
    syncSelection();
    if (startOver) verticalScrollBar()->setValue(0);
    reporting_ = was;
    if (atTop) reportTopMonth();
    return;
  }
  // Rows are numbered anew; the model's signals had the rows that differ
  // on screen drawn again.
  hoverFades_->clear();
  selectFades_->clear();
  syncSelection();
  // The current item moved with the rows that came or went before it; it
  // stays the selection's.
  if (const int selected = delegate_->selectedRow(); selected >= 0 && currentIndex().row() != selected)
    setCurrentIndex(model_->index(selected));
  int row = -1;
  if (!startOver && !keepAnchor.isEmpty()) {
    if (keepAnchor.startsWith(QStringLiteral("month:"))) row = model_->headerRow(keepAnchor.mid(6).toInt());
    else row = rowOf(keepAnchor);
  }
  if (row >= 0) scrollToRowAtTop(row);
  else verticalScrollBar()->setValue(0);
  // Where the selection's look moved with its row.
  redrawChangedItems();
  reporting_ = was;
  // Staying at the top scrolls nothing, so nothing else tells the spine
  // which month is now at the top.
  if (atTop) reportTopMonth();
}

void MessageList::syncSelection() {
  const auto& sel = store_.selectedPath();
  const int row = sel ? rowOf(*sel) : -1;
  if (row == delegate_->selectedRow()) return;
  const int old = delegate_->selectedRow();
  delegate_->setSelectedRow(row);
  if (old >= 0 && old < model_->rowCount()) selectFades_->to(old, 0);
  selectFades_->to(row, 1);
  if (row >= 0) setCurrentIndex(model_->index(row));
}

int MessageList::itemHeight(int row) const {
  return model_->isHeader(row) ? MessageDelegate::headerHeight() : MessageDelegate::rowHeight();
}

int MessageList::itemTop(int row) const {
  const auto& headers = model_->headerRows();
  const int headersAbove = int(std::lower_bound(headers.begin(), headers.end(), row) - headers.begin());
  return row * MessageDelegate::rowHeight() +
         headersAbove * (MessageDelegate::headerHeight() - MessageDelegate::rowHeight());
}

int MessageList::contentsHeight() const {
  return model_->rowCount() * MessageDelegate::rowHeight() +
         int(model_->headerRows().size()) * (MessageDelegate::headerHeight() - MessageDelegate::rowHeight());
}

int MessageList::rowAtContentsY(int y) const {
  const auto& headers = model_->headerRows();
  if (y < 0 || y >= contentsHeight() || headers.empty()) return -1;
  const int rowH = MessageDelegate::rowHeight(), headerH = MessageDelegate::headerHeight();
  // The month whose header starts at or above y, then the row within it.
  const auto headerTop = [&](size_t i) { return headers[i] * rowH + int(i) * (headerH - rowH); };
  size_t lo = 0, hi = headers.size();
  while (hi - lo > 1) {
    const size_t mid = (lo + hi) / 2;
    if (headerTop(mid) <= y) lo = mid;
    else hi = mid;
  }
  const int below = y - headerTop(lo);
  if (below < headerH) return headers[lo];
  return headers[lo] + 1 + (below - headerH) / rowH;
}

QRect MessageList::visualRect(const QModelIndex& index) const {
  if (!index.isValid() || index.model() != model_ || index.row() >= model_->rowCount()) return {};
  // A reset asks for a layout: the scroll range then fits the new rows.
  const_cast<MessageList*>(this)->executeDelayedItemsLayout();
  return QRect(-horizontalOffset(), itemTop(index.row()) - verticalOffset(), viewport()->width(),
               itemHeight(index.row()));
}

QModelIndex MessageList::indexAt(const QPoint& p) const {
  const_cast<MessageList*>(this)->executeDelayedItemsLayout();
  if (p.x() < 0 || p.x() >= viewport()->width()) return {};
  const int row = rowAtContentsY(p.y() + verticalOffset());
  return row < 0 ? QModelIndex() : model_->index(row);
}

void MessageList::scrollTo(const QModelIndex& index, ScrollHint hint) {
  const QRect rect = visualRect(index);
  if (!rect.isValid()) return;
  const QRect area = viewport()->rect();
  if (hint == EnsureVisible && area.contains(rect)) {
    viewport()->update(rect);
    return;
  }
  const bool above = hint == EnsureVisible && rect.top() < area.top();
  const bool below = hint == EnsureVisible && rect.bottom() > area.bottom();
  int value = verticalScrollBar()->value();
  if (hint == PositionAtTop || above) value += rect.top();
  else if (hint == PositionAtBottom || below) value += std::min(rect.top(), rect.bottom() - area.height() + 1);
  else if (hint == PositionAtCenter) value += rect.top() - (area.height() - rect.height()) / 2;
  verticalScrollBar()->setValue(value);
}

void MessageList::doItemsLayout() {
  // The list view's own layout would measure every item; the geometry here
  // needs only the scroll range.
  QAbstractItemView::doItemsLayout();
}

void MessageList::redrawChangedItems() {
  updateGeometries();
  if (!isVisible()) return;
  const QRegion changed = changedRegion();
  if (!changed.isEmpty()) viewport()->update(changed);
}

// The list view's own handlers would lay out and draw every item again, and
// the item view's would draw the whole viewport.
void MessageList::dataChanged(const QModelIndex&, const QModelIndex&, const QList<int>&) { redrawChangedItems(); }

void MessageList::rowsInserted(const QModelIndex& parent, int start, int end) {
  QAbstractItemView::rowsInserted(parent, start, end);
  redrawChangedItems();
}

void MessageList::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) {
  // What is drawn after the removal, rowsRemoved decides.
  QAbstractItemView::rowsAboutToBeRemoved(parent, start, end);
}

MessageList::Drawn MessageList::drawnAt(int row, int top) const {
  Drawn d;
  d.top = top;
  d.height = itemHeight(row);
  if (const MessageRecord* r = model_->recordAt(row)) {
    d.record = r;
    d.select = delegate_->selectLevel(row);
    d.hover = delegate_->hoverLevel(row);
  } else if (const MonthGroup* g = model_->groupAt(row)) {
    d.month = g->key.index();
    d.count = int(g->records.size());
  }
  return d;
}

QRegion MessageList::changedRegion() const {
  const QRect area = viewport()->rect();
  if (drawnWidth_ != area.width() || drawnOffset_ != verticalOffset()) return area;
  QRegion changed(area);
  const int count = model_->rowCount();
  auto old = drawn_.begin();
  for (int row = count == 0 ? -1 : rowAtContentsY(std::max(0, verticalOffset())); row >= 0 && row < count; ++row) {
    const int top = itemTop(row) - verticalOffset();
    if (top > area.bottom()) break;
    const Drawn now = drawnAt(row, top);
    while (old != drawn_.end() && old->top < top) ++old;
    if (old != drawn_.end() && *old == now) changed -= QRect(0, top, area.width(), now.height);
  }
  return changed;
}

void MessageList::noteDrawn(const QRegion& painted, const std::vector<Drawn>& items) {
  const QRect area = viewport()->rect();
  // The rows cut by the viewport's edges count by their part on screen.
  const auto rectOf = [&](const Drawn& d) { return QRect(0, d.top, area.width(), d.height) & area; };
  const bool whole = (QRegion(area) - painted).isEmpty();
  if (whole || drawnWidth_ != area.width() || drawnOffset_ != verticalOffset()) {
    // What lies outside a partial drawing of a moved or resized viewport is
    // not known.
    drawn_.clear();
    drawnWidth_ = area.width();
    drawnOffset_ = verticalOffset();
  }
  // An item drawn only in part is known only if it was known as the same.
  std::vector<Drawn> next;
  next.reserve(drawn_.size() + items.size());
  auto old = drawn_.begin();
  for (const Drawn& d : items) {
    for (; old != drawn_.end() && old->top < d.top; ++old)
      if (!painted.intersects(rectOf(*old))) next.push_back(*old);
    const bool same = old != drawn_.end() && *old == d;
    if (same) ++old;
    if (same || (QRegion(rectOf(d)) - painted).isEmpty()) next.push_back(d);
  }
  for (; old != drawn_.end(); ++old)
    if (!painted.intersects(rectOf(*old))) next.push_back(*old);
  drawn_ = std::move(next);
}

void MessageList::hideEvent(QHideEvent* e) {
  drawn_.clear();
  QListView::hideEvent(e);
}

void MessageList::changeEvent(QEvent* e) {
  // A new look draws every row anew.
  drawn_.clear();
  switch (e->type()) {
  case QEvent::FontChange:
  case QEvent::StyleChange:
  case QEvent::LocaleChange:
  case QEvent::ApplicationFontChange: delegate_->forgetRows(); break;
  default: break;
  }
  QListView::changeEvent(e);
}

void MessageList::paintEvent(QPaintEvent* e) {
  std::vector<Drawn> items;
  // Whatever returns early drew no item over the region.
  struct Note {
    MessageList* list;
    const QRegion& region;
    std::vector<Drawn>& items;
    ~Note() { list->noteDrawn(region, items); }
  } note{this, e->region(), items};
  QPainter painter(viewport());
  const QRect area = e->rect();
  // In bands: a fill of many rows under a clip of several rectangles is
  // otherwise handed to the shared thread pool, and the frame waits for it.
  const QColor ground = Theme::panel.resolved();
  orrery::Bands::draw(painter, area, [&] { painter.fillRect(area, ground); });
  const int count = model_->rowCount();
  if (count == 0) return;
  int row = rowAtContentsY(std::max(0, area.top() + verticalOffset()));
  if (row < 0) return;
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  const QStyle::State state = option.state;
  const QModelIndex current = currentIndex();
  const bool focus = (hasFocus() || viewport()->hasFocus()) && current.isValid();
  for (; row < count; ++row) {
    const QModelIndex index = model_->index(row);
    option.rect = visualRect(index);
    if (option.rect.top() > area.bottom()) break;
    option.state = state;
    if (selectionModel() && selectionModel()->isSelected(index)) option.state |= QStyle::State_Selected;
    if (focus && index == current) option.state |= QStyle::State_HasFocus;
    option.state.setFlag(QStyle::State_MouseOver, row == delegate_->hoverRow());
    itemDelegateForIndex(index)->paint(&painter, option, index);
    items.push_back(drawnAt(row, option.rect.top()));
  }
}

void MessageList::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
#if QT_CONFIG(accessibility)
  if (QAccessible::isActive() && current.isValid() && hasFocus()) {
    QAccessibleEvent event(this, QAccessible::Focus);
    event.setChild(current.row());
    QAccessible::updateAccessibility(&event);
  }
#endif
  QAbstractItemView::currentChanged(current, previous);
}

void MessageList::updateGeometries() {
  QAbstractItemView::updateGeometries();
  horizontalScrollBar()->setRange(0, 0);
  QScrollBar* bar = verticalScrollBar();
  // A wheel's line is the height of the first item, a page the viewport.
  if (model_->rowCount() > 0) bar->setSingleStep(itemHeight(0));
  bar->setPageStep(viewport()->height());
  // The list scrolls 24 px past its last row, so the row never sits on the
  // window's bottom edge.
  const int range =
      model_->rowCount() == 0 ? 0 : std::max(0, contentsHeight() + bottomGap - viewport()->height());
  // The base class lays the scroll bar out for the rows alone: where they
  // fit only without the gap it would hide the bar that the gap then shows
  // again, over and over. Whether the bar shows is decided here, once, from
  // heights the bar's width does not change.
  const Qt::ScrollBarPolicy policy = range > 0 ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff;
  if (verticalScrollBarPolicy() != policy) setVerticalScrollBarPolicy(policy);
  verticalScrollBar()->setRange(0, range);
}

int MessageList::topRow() const {
  if (model_->rowCount() == 0) return -1;
  const QModelIndex idx = indexAt(QPoint(viewport()->width() / 2, 0));
  return idx.isValid() ? idx.row() : -1;
}

QString MessageList::topAnchor() const {
  const int row = topRow();
  return row < 0 ? QString() : model_->anchorAt(row);
}

int MessageList::rowOf(const QString& path) const {
  // By the store's record of the path: a table of the list's paths would
  // be made anew for every list.
  const QByteArray utf8 = path.toUtf8();
  return model_->rowOfRecord(store_.record(std::string_view(utf8.constData(), size_t(utf8.size()))));
}

std::optional<QRect> MessageList::rowRect(const QString& path) const {
  const int row = rowOf(path);
  if (row < 0) return std::nullopt;
  const QRect r = visualRect(model_->index(row));
  if (!r.isValid()) return std::nullopt;
  return r;
}

void MessageList::scrollContentsBy(int dx, int dy) {
  // The whole viewport is drawn again instead of moving its pixels: the
  // rows have no ground of their own (the column's colour shows through),
  // and the moved pixels reached the screen only where something else was
  // drawn at the same time (the row under the pointer), so the rest showed
  // the rows of before until the next full repaint.
  (void)dx;
  (void)dy;
  viewport()->update();
  reportTopMonth();
  // The row under a still pointer changed.
  const QPoint p = viewport()->mapFromGlobal(QCursor::pos());
  if (viewport()->rect().contains(p) && underMouse()) {
    const QModelIndex idx = indexAt(p);
    setHoverRow(idx.isValid() && !model_->isHeader(idx.row()) ? idx.row() : -1);
  }
}

void MessageList::reportTopMonth() {
  if (!reporting_) return;
  const int row = topRow();
  if (row < 0) return;
  store_.timeline().setCurrentMonth(MonthKey::fromIndex(model_->monthIndexAt(row)));
}

void MessageList::followScrub() {
  const auto target = store_.timeline().scrubTarget();
  if (!target) return;
  const int row = model_->headerRow(target->key.index());
  if (row < 0) return;
  // The scroll made for the scrub reports nothing: near the end of the list
  // the oldest headers cannot reach the top, and the month the scrub chose
  // must stay current.
  const bool was = reporting_;
  reporting_ = false;
  if (scrollAnimation_) scrollAnimation_->stop();
  executeDelayedItemsLayout();
  scrollToRowAtTop(row);
  reporting_ = was;
}

void MessageList::scrollToRowAtTop(int row) {
  scrollTo(model_->index(row), QAbstractItemView::PositionAtTop);
}

void MessageList::scrollRowIntoView(int row) {
  const QRect r = visualRect(model_->index(row));
  QScrollBar* bar = verticalScrollBar();
  int target = bar->value();
  if (r.top() < 0) target += r.top();
  else if (r.bottom() >= viewport()->height()) target += r.bottom() + 1 - viewport()->height();
  target = std::clamp(target, bar->minimum(), bar->maximum());
  if (target == bar->value()) return;
  const Animation a = motion(Motion::snappy);
  if (Motion::isInstant() || a.durationMs() <= 0) {
    bar->setValue(target);
    return;
  }
  if (!scrollAnimation_) {
    scrollAnimation_ = new QVariantAnimation(this);
    scrollAnimation_->setStartValue(0.0);
    scrollAnimation_->setEndValue(1.0);
  }
  scrollAnimation_->stop();
  scrollAnimation_->disconnect(this);
  const int from = bar->value();
  scrollAnimation_->setDuration(a.durationMs());
  connect(scrollAnimation_, &QVariantAnimation::valueChanged, this, [this, from, target, a](const QVariant& v) {
    const double t = a.progress(v.toDouble());
    verticalScrollBar()->setValue(int(std::lround(from + (target - from) * t)));
  });
  scrollAnimation_->start();
}

void MessageList::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) {
    QListView::mousePressEvent(e);
    return;
  }
  setFocus(Qt::MouseFocusReason);
  const QModelIndex idx = indexAt(e->position().toPoint());
  const MessageRecord* r = idx.isValid() ? model_->recordAt(idx.row()) : nullptr;
  if (!r) return;
  const QString path = QString::fromStdString(r->path);
  emit rowClicked(path);
  // The assignment alone opens the message.
  store_.setSelectedPath(path);
}

void MessageList::mouseDoubleClickEvent(QMouseEvent* e) {
  // The second press of a double-click is no new selection.
  e->accept();
}

void MessageList::mouseReleaseEvent(QMouseEvent* e) { e->accept(); }

void MessageList::mouseMoveEvent(QMouseEvent* e) {
  const QModelIndex idx = indexAt(e->position().toPoint());
  setHoverRow(idx.isValid() && !model_->isHeader(idx.row()) ? idx.row() : -1);
}

void MessageList::leaveEvent(QEvent* e) {
  setHoverRow(-1);
  QListView::leaveEvent(e);
}

void MessageList::setHoverRow(int row) {
  const int old = delegate_->hoverRow();
  if (old == row) return;
  delegate_->setHoverRow(row);
  if (old >= 0 && old < model_->rowCount()) hoverFades_->to(old, 0);
  hoverFades_->to(row, 1);
}

void MessageList::keyPressEvent(QKeyEvent* e) {
  QScrollBar* bar = verticalScrollBar();
  switch (e->key()) {
  case Qt::Key_Down:
  case Qt::Key_Up: {
    if (e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) break;
    const auto before = store_.selectedPath();
    store_.selectNext(e->key() == Qt::Key_Down ? 1 : -1);
    // Only a selection the key moved is scrolled into view; nothing of the
    // key press outlives it.
    const auto after = store_.selectedPath();
    if (after && after != before) {
      const int row = rowOf(*after);
      if (row >= 0) scrollRowIntoView(row);
    }
    e->accept();
    return;
  }
  case Qt::Key_PageDown: bar->triggerAction(QAbstractSlider::SliderPageStepAdd); e->accept(); return;
  case Qt::Key_PageUp: bar->triggerAction(QAbstractSlider::SliderPageStepSub); e->accept(); return;
  case Qt::Key_Home: bar->triggerAction(QAbstractSlider::SliderToMinimum); e->accept(); return;
  case Qt::Key_End: bar->triggerAction(QAbstractSlider::SliderToMaximum); e->accept(); return;
  default: break;
  }
  // Other keys (letters, Tab) are not the list's: no type-ahead search.
  e->ignore();
}

bool MessageList::viewportEvent(QEvent* e) {
  if (e->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(e);
    const QModelIndex idx = indexAt(help->pos());
    if (const MessageRecord* r = idx.isValid() ? model_->recordAt(idx.row()) : nullptr) {
      const auto layout = MessageDelegate::rowLayout(visualRect(idx), *r);
      for (const auto& [rect, tip] : layout.glyphTips) {
        if (rect.contains(help->pos())) {
          QToolTip::showText(help->globalPos(), BrowserText::plainToolTip(tip), viewport(), rect);
          return true;
        }
      }
    }
    QToolTip::hideText();
    e->ignore();
    return true;
  }
  return QListView::viewportEvent(e);
}

void MessageList::contextMenuEvent(QContextMenuEvent* e) {
  const QModelIndex idx = indexAt(viewport()->mapFrom(this, e->pos()));
  if (!idx.isValid() || model_->isHeader(idx.row())) return;
  showRowMenu(idx.row(), e->globalPos());
}

void MessageList::showRowMenu(int row, const QPoint& globalPos) {
  const MessageRecord* r = model_->recordAt(row);
  if (!r) return;
  QString file;
  try {
    file = QString::fromStdString(store_.layout().url(r->path).string());
  } catch (...) {
    return;  // a path that would leave the vault offers nothing
  }
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->addAction(PlatformText::localize(QStringLiteral("Show in Finder")), this,
                  [this, file] { FileActions::reveal(file, window()); });
  menu->addAction(QStringLiteral("Open in Default Mail App"), this, [this, file] { FileActions::open(file, window()); });
  menu->addAction(QStringLiteral("Copy File Path"), this, [file] { FileActions::copyPath(file); });
  menu->popup(globalPos);
}

} // namespace bx
