#pragma once
// The reader's column: the opened message with its slide from the last one, or the empty state.

#include "Store/StoreTypes.h"
#include "Views/ThemedWidget.h"
#include "Views/VaultEmpty.h"

#include <QImage>
#include <QTimer>

#include <memory>

namespace bx {

class AppStore;
class MessageReader;
class PaneTransition;
class SlidingColumn;

// The third column: the opened message, or the empty state.
class ReaderView : public ThemedWidget {
  Q_OBJECT
public:
  explicit ReaderView(AppStore* store, QWidget* parent = nullptr);

  MessageReader* reader() const { return reader_; }
  QWidget* emptyState() const { return empty_; }
  // The change of content playing now, if any.
  PaneTransition* transition() const;
  // Shows `message` (the store's open message, shared, never copied: it
  // holds the whole file's parts); the empty state for none. Follows the
  // store by itself.
  void present(std::shared_ptr<const OpenMessage> message);
  void sync();
  // How long after the shown body loaded (and any slide ended) the next
  // message's web view is made.
  static constexpr int kSpareDelayMs = 200;
  // With no message shown yet, the first web view is made only once the
  // person has left the window alone this long: the engine's start, seconds
  // of work beside this thread, would otherwise land between their keys.
  static constexpr int kSpareQuietMs = 1500;

protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void showEmpty();
  QImage snapshot();
  void awaitQuiet();
  void stopAwaitingQuiet();

  AppStore* store_;
  SlidingColumn* layout_;
  MessageReader* reader_ = nullptr;
  VaultEmpty* empty_ = nullptr;
  QTimer spareTimer_;  // when the next message's web view is made ahead
  QTimer quietTimer_;  // when the person has stopped typing, clicking and scrolling
  bool watchingInput_ = false;  // the application's input restarts quietTimer_
  QTimer showTimer_;  // shows a reader that arrived under a slide's first frame
  bool emptyOffersNewest_ = false;  // whether empty_ shows "Open the Newest"
  QImage leavingPicture_;  // the last picture of the pane, its memory kept for the next
  bool drawn_ = false;  // since it was last shown or resized: its window holds its pixels
};

} // namespace bx
