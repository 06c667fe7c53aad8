#pragma once

#include <QListView>
#include <QPointer>
#include <QTimer>
#include <optional>
#include <vector>

class QVariantAnimation;

namespace bx {

class AppStore;
class MonthListModel;
class MessageDelegate;
class RowFades;

// The scrolling list of month headers and message rows. Its selection is
// the store's selected path: a click assigns it (which opens the message),
// the arrow keys step it through the store, and only a selection that a key
// moved scrolls into view. As it scrolls it tells the store's timeline
// which month is at its top, and it follows the timeline's scrub requests.
class MessageList : public QListView {
  Q_OBJECT
public:
  static constexpr int bottomGap = 24;

  explicit MessageList(AppStore& store, QWidget* parent = nullptr);
  ~MessageList() override;

  MonthListModel* monthModel() const { return model_; }
  MessageDelegate* messageDelegate() const { return delegate_; }

  // The row or header at the top edge of the viewport, or -1.
  int topRow() const;
  // "month:<index>" or the path of the item at the top, or empty.
  QString topAnchor() const;
  // The row of a message, or -1.
  int rowOf(const QString& path) const;
  // The rectangle of a message's row in viewport coordinates, if laid out.
  std::optional<QRect> rowRect(const QString& path) const;

  void keyboardSearch(const QString&) override {}

  // Where an item lies follows from the row and header heights and the
  // rows of the headers: nothing is measured per item, so a list of the
  // whole vault is laid out as fast as a list of one month.
  QRect visualRect(const QModelIndex& index) const override;
  QModelIndex indexAt(const QPoint& p) const override;
  void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
  void doItemsLayout() override;

  // Rebuilds the model from the store's groups. A regroup of the same view
  // keeps the item at the top; a new selection in the sidebar or a new list
  // epoch starts at the top.
  void reloadGroups();

signals:
  // The pointer pressed a row (the list then has the focus).
  void rowClicked(const QString& path);

protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  bool viewportEvent(QEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  void scrollContentsBy(int dx, int dy) override;
  void updateGeometries() override;
  void paintEvent(QPaintEvent* e) override;
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  void hideEvent(QHideEvent* e) override;
  void changeEvent(QEvent* e) override;
  // The model names the rows that changed, came or went; the list draws
  // again only the items on screen whose drawing differs from what it
  // shows, rather than laying out and drawing the whole list.
  void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                   const QList<int>& roles = QList<int>()) override;
  void rowsInserted(const QModelIndex& parent, int start, int end) override;
  void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;

private:
  // An item as the viewport last showed it: where it lay and what decided
  // its pixels.
  struct Drawn {
    int top = 0, height = 0;
    const void* record = nullptr;  // a message row's record
    int month = -1, count = 0;     // a month header's month and count
    double select = 0, hover = 0;
    friend bool operator==(const Drawn&, const Drawn&) = default;
  };
  Drawn drawnAt(int row, int top) const;
  void noteDrawn(const QRegion& painted, const std::vector<Drawn>& items);
  // The part of the viewport whose pixels differ from what it shows now.
  QRegion changedRegion() const;
  // Fits the scroll range to the rows and asks for changedRegion() to be drawn.
  void redrawChangedItems();

  // Item geometry in contents coordinates (0 = the top of the first item).
  int itemTop(int row) const;
  int itemHeight(int row) const;
  int contentsHeight() const;
  // The item that covers a contents height, or -1 outside the items.
  int rowAtContentsY(int y) const;

  void syncSelection();
  void reportTopMonth();
  void followScrub();
  void scrollRowIntoView(int row);
  void scrollToRowAtTop(int row);
  void setHoverRow(int row);
  void armMidnightRefresh();
  void showRowMenu(int row, const QPoint& globalPos);

  AppStore& store_;
  MonthListModel* model_;
  MessageDelegate* delegate_;
  bool reporting_ = true;         // off while a scroll made for a scrub runs
  QString lastSidebarKey_;
  int lastEpoch_ = -1;
  QTimer midnight_;
  QVariantAnimation* scrollAnimation_ = nullptr;
  RowFades* hoverFades_;
  RowFades* selectFades_;
  // The items on screen, top to bottom, each as last drawn; an item whose
  // drawing is not known in full is left out.
  std::vector<Drawn> drawn_;
  int drawnWidth_ = -1, drawnOffset_ = 0;
  // The store put new records in place of the old: the next groups share
  // no row with the ones shown, whatever the records' addresses.
  bool recordsReplaced_ = false;
};

} // namespace bx
