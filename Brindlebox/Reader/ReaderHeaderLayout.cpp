// How the reader lays out its header: the subject's lines, the sender's lines, and the header above the body.
#include "Reader/ReaderHeaderLayout.h"

#include "Reader/ReaderPieces.h"
#include "Theme/Theme.h"
#include "Views/TextBlock.h"

#include <QResizeEvent>

#include <algorithm>
#include <cmath>

namespace bx {

SenderLines::SenderLines(QLabel* name, QLabel* email, QWidget* parent) : QWidget(parent), name_(name), email_(email) {
  box_ = new QBoxLayout(QBoxLayout::LeftToRight, this);
  box_->setContentsMargins(0, 0, 0, 0);
  box_->setSpacing(6);
  box_->addWidget(name_, 0, Qt::AlignBottom);
  if (email_) box_->addWidget(email_, 0, Qt::AlignBottom);
  box_->addStretch();
  // The Ignored horizontal policy lets the pane make this narrower than name plus email, which is
  // what lets resizeEvent stack them.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void SenderLines::resizeEvent(QResizeEvent* e) {
  // Side by side needs both size hints plus the 6 px spacing. Example: name 120 and email 180 need
  // 306, so at a width of 300 the address moves under the name with 1 px spacing.
  const int need = name_->sizeHint().width() + (email_ ? 6 + email_->sizeHint().width() : 0);
  const bool fits = need <= e->size().width();
  box_->setDirection(fits ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
  box_->setSpacing(fits ? 6 : 1);
  QWidget::resizeEvent(e);
}

SubjectText::SubjectText(const QString& text, QWidget* parent) : QLabel(parent), full_(text) {
  setTextFormat(Qt::PlainText);
  setWordWrap(true);
  setFont(Theme::Font::title());
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  setCursor(Qt::IBeamCursor);
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  // The whole subject laid out the way this label lays it out, to know
  // whether it fits in three lines.
  probe_.setTextFormat(Qt::PlainText);
  probe_.setWordWrap(true);
  probe_.setFont(font());
  probe_.setTextInteractionFlags(textInteractionFlags());
  probe_.setText(full_);
  QLabel::setText(full_);
  followColor(this, Theme::ink);
}

int SubjectText::heightForWidth(int width) const {
  // The height is the whole subject's wrapped height, capped at three line spacings. A subject
  // wrapping to five lines asks for only 3 × lineSpacing. The floor of 1 keeps the probe from
  // being asked for zero width.
  return std::min(probe_.heightForWidth(std::max(1, width)), kMaxLines * QFontMetrics(font()).lineSpacing());
}

QSize SubjectText::sizeHint() const {
  const QFontMetrics fm(font());
  // The preferred size is the unwrapped width on one line; the real height comes from
  // heightForWidth.
  return {int(std::ceil(TextBlock::idealWidth(full_, font()))), fm.lineSpacing()};
}

// A zero minimum width lets the pane squeeze the subject freely; it always keeps at least one
// line.
QSize SubjectText::minimumSizeHint() const { return {0, QFontMetrics(font()).lineSpacing()}; }

void SubjectText::resizeEvent(QResizeEvent* e) {
  // Within three lines the whole subject stays as it is, so a copy gives
  // it back exactly; past them the shown (cut) lines are the text.
  const int width = std::max(1, e->size().width());
  const bool fits = probe_.heightForWidth(width) <= kMaxLines * QFontMetrics(font()).lineSpacing();
  const QString shown = fits ? full_ : TextBlock::wrap(full_, font(), width, kMaxLines).join('\n');
  // Comparing first avoids setting the same text, and the relayout that goes with it, on every
  // resize.
  if (shown != text()) QLabel::setText(shown);
  QLabel::resizeEvent(e);
}

HeaderFirstLayout::~HeaderFirstLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

int HeaderFirstLayout::heightForWidth(int width) const {
  int h = 0;
  // Every item but the last takes its fixed height; the last one, the body, counts only
  // bodyMinimum. Example: strip 30 and header 140 give 30 + 140 + 120 = 290.
  for (int i = 0; i < items_.size(); ++i) h += i + 1 < items_.size() ? fixedHeight(items_[i], width) : bodyMinimum;
  return h;
}

QSize HeaderFirstLayout::minimumSize() const {
  int w = 0;
  // The minimum height is 0, so the pane can be shorter than the header plus 120. The body then
  // overflows instead of the header being squeezed.
  for (auto* item : items_) w = std::max(w, item->minimumSize().width());
  return {w, 0};
}

void HeaderFirstLayout::setGeometry(const QRect& r) {
  QLayout::setGeometry(r);
  int y = r.top();
  for (int i = 0; i < items_.size(); ++i) {
    const bool body = i + 1 == items_.size();
    // The body fills from y to r.bottom() + 1, because QRect's bottom is inclusive. Example: r
    // with top 0 and height 400, and y = 170, gives 230. If y were 350 it gets 120 and runs 70 px
    // past the edge.
    const int h = body ? std::max(bodyMinimum, r.bottom() + 1 - y) : fixedHeight(items_[i], r.width());
    items_[i]->setGeometry(QRect(r.left(), y, r.width(), h));
    y += h;
  }
}

int HeaderFirstLayout::fixedHeight(QLayoutItem* item, int width) {
  // The minimum height always wins over heightForWidth or the size hint.
  if (item->hasHeightForWidth()) return std::max(item->heightForWidth(width), item->minimumSize().height());
  return std::max(item->sizeHint().height(), item->minimumSize().height());
}

} // namespace bx
