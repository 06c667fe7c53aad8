#pragma once
// How the reader lays out its header: the subject's lines, the sender's lines, and the header above the body.

#include <QBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QList>

namespace bx {

// Name and address side by side when they fit, else the address under the
// name.
class SenderLines : public QWidget {
public:
  SenderLines(QLabel* name, QLabel* email, QWidget* parent);
  bool sideBySide() const { return box_->direction() == QBoxLayout::LeftToRight; }

protected:
  void resizeEvent(QResizeEvent* e) override;

private:
  QLabel* name_;
  QLabel* email_;
  QBoxLayout* box_;
};

// The subject: selectable plain text, wrapped, at most three lines, the
// last one cut with an ellipsis.
class SubjectText : public QLabel {
public:
  SubjectText(const QString& text, QWidget* parent);
  QString fullText() const { return full_; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

protected:
  void resizeEvent(QResizeEvent* e) override;

private:
  static constexpr int kMaxLines = 3;
  QString full_;
  QLabel probe_;
};

// Strip, header and body from top to bottom: the strip and the header take
// the height they need at this width first, the body what is left but never
// less than 120. When the pane is shorter than that, the body runs past its
// bottom edge; the header is never squeezed.
class HeaderFirstLayout : public QLayout {
public:
  explicit HeaderFirstLayout(QWidget* parent) : QLayout(parent) { setContentsMargins(0, 0, 0, 0); }
  ~HeaderFirstLayout() override;
  static constexpr int bodyMinimum = 120;

  void addItem(QLayoutItem* item) override { items_.append(item); }
  int count() const override { return int(items_.size()); }
  QLayoutItem* itemAt(int i) const override { return items_.value(i); }
  QLayoutItem* takeAt(int i) override { return i >= 0 && i < items_.size() ? items_.takeAt(i) : nullptr; }
  Qt::Orientations expandingDirections() const override { return Qt::Horizontal | Qt::Vertical; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override { return {400, heightForWidth(400)}; }
  QSize minimumSize() const override;
  void setGeometry(const QRect& r) override;

private:
  static int fixedHeight(QLayoutItem* item, int width);
  QList<QLayoutItem*> items_;
};

} // namespace bx
