/*
 * Small shared widgets for the sheets. Three helpers turn core UTF-8 strings and fonts into styled
 * text blocks. RollingCount keeps the old and new grouped text and draws a roll between them as an
 * AnimatedValue goes from 0 to 1. SmallSpinner steps twelve spokes on a timer that runs only while
 * it is shown. LeaderRow lays out a label, a stretching leader and a value. NoteSlot keeps one
 * SafetyNote, which it rebuilds only when the tone or texts change.
 */
#include "Sheets/FreeUpSheetParts.h"

#include "Sheets/FreeUpText.h"
#include "Theme/Theme.h"
#include "Views/Hairline.h"
#include "Views/Leader.h"
#include "Views/CountText.h"
#include "Views/TextBlock.h"

#include "Theme/Motion.h"

#include <QHBoxLayout>
#include <QVariantAnimation>
#include <QPainter>
#include <QVBoxLayout>

#include <QtMath>

#include <algorithm>
#include <cmath>

namespace bx {

QString toQString(const std::string& utf8) { return QString::fromStdString(utf8); }

QFont monospacedFont(qreal pixels, QFont::Weight weight) { return Theme::Font::system(pixels, weight, true); }

TextBlock* sheetText(const QString& text, const QFont& font, const ThemeColor& color, QWidget* parent,
                     int maxLines) {
  auto* b = new TextBlock(text, parent);
  b->setTextFont(font);
  b->setColor(color);
  // A limit of zero or below leaves the block's own line limit as it is.
  if (maxLines > 0) b->setMaxLines(maxLines);
  return b;
}

// ---------------------------------------------------------------- rolling count

RollingCount::RollingCount(const QFont& font, const ThemeColor& color, QWidget* parent)
    : ThemedWidget(parent), font_(font), color_(color), roll_(1) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // Each step of the roll's animation repaints the count.
  connect(&roll_, &AnimatedValue::changed, this, [this] { update(); });
}

void RollingCount::setValue(std::int64_t value) {
  // An unchanged value returns here, so a running roll is not restarted.
  if (value_ == value) return;
  // The first value, or one set while hidden, has nothing on screen to roll from, so the new text
  // appears at once.
  const bool roll = value_.has_value() && isVisible();
  // A first value counts as rising; paintRoll gets the inverse as its direction.
  up_ = !value_ || value > *value_;
  value_ = value;
  // The previous grouped text is kept as the outgoing digits for paintEvent.
  old_ = text_;
  text_ = FreeUpText::grouped(value);
  // The width follows text_, so the layout must ask for the new size hint.
  updateGeometry();
  if (roll) {
    // The roll runs from 0 to 1; below 1, paintEvent draws old_ rolling into text_.
    roll_.setValue(0);
    roll_.animateTo(1, motion(Motion::snappy));
  } else {
    roll_.setValue(1);
  }
  update();
}

QSize RollingCount::sizeHint() const {
  const QFontMetricsF fm(font_);
  return QSize(qCeil(fm.horizontalAdvance(text_)), qCeil(fm.height()));
}

void RollingCount::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setFont(font_);
  p.setPen(color_.resolved());
  const QFontMetricsF fm(font_);
  const double t = roll_.value();
  // Once the roll reaches 1, both texts are text_ and nothing moves.
  const QString& from = t >= 1 ? text_ : old_;
  // Right-aligned, so a number that keeps its length rolls only the digits
  // that changed.
  const qreal wide = std::max(fm.horizontalAdvance(from), fm.horizontalAdvance(text_));
  // The origin x is width() minus the wider text, which right-aligns both texts; t is capped at 1
  // in case the animated value passes it.
  CountText::paintRoll(p, QPointF(width() - wide, fm.ascent()), from, text_, std::min(t, 1.0), !up_, true);
}

// ---------------------------------------------------------------- spinner

SmallSpinner::SmallSpinner(QWidget* parent) : ThemedWidget(parent) {
  setFixedSize(16, 16);
  // Twelve steps of 80 ms each make one full turn in 960 ms.
  timer_.setInterval(80);
  connect(&timer_, &QTimer::timeout, this, [this] {
    step_ = (step_ + 1) % 12;
    update();
  });
}

void SmallSpinner::showEvent(QShowEvent*) { timer_.start(); }
void SmallSpinner::hideEvent(QHideEvent*) { timer_.stop(); }

void SmallSpinner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.translate(width() / 2.0, height() / 2.0);
  const QColor base = Theme::ink2.resolved();
  for (int i = 0; i < 12; ++i) {
    QColor c = base;
    // The factor runs from 0.25 to 1. With step_ 3, spoke 3 gets (0/11) and so 0.25, and spoke 2
    // gets (11/11) and so full alpha, which leaves a fading tail behind the step.
    c.setAlphaF(base.alphaF() * (0.25 + 0.75 * (((i - step_ + 12) % 12) / 11.0)));
    QPen pen(c, 1.6, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    p.save();
    // Twelve spokes at 30° each fill the circle.
    p.rotate(i * 30.0);
    p.drawLine(QPointF(0, -3.5), QPointF(0, -6.5));
    p.restore();
  }
}

// ---------------------------------------------------------------- leader row

LeaderRow::LeaderRow(const QString& label, const QFont& labelFont, const ThemeColor& labelColor, QWidget* parent)
    : ThemedWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  label_ = new TextBlock(label, this);
  label_->setTextFont(labelFont);
  label_->setColor(labelColor);
  label_->setMaxLines(1);
  // Both text blocks are fixed-size, so the leader, with stretch 1, takes all the remaining width.
  label_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  value_ = new TextBlock({}, this);
  value_->setMaxLines(1);
  value_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  row->addWidget(label_, 0, Qt::AlignBottom);
  row->addWidget(new Leader(this), 1, Qt::AlignBottom);
  row->addWidget(value_, 0, Qt::AlignBottom);
}

void LeaderRow::setValue(const QString& value, const QFont& font, const ThemeColor& color) {
  value_->setTextFont(font);
  value_->setColor(color);
  value_->setText(value);
}

QString LeaderRow::value() const { return value_->text(); }
ThemeColor LeaderRow::valueColor() const { return value_->color(); }

// ---------------------------------------------------------------- note slot

NoteSlot::NoteSlot(QWidget* parent) : QWidget(parent) {
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  setVisible(false);
}

void NoteSlot::show(SafetyNote::Tone tone, const QString& symbol, const QString& title, const QString& text) {
  // The same tone and texts on an existing note only make the slot visible again, without
  // rebuilding the note.
  if (note_ && title == title_ && text == text_ && note_->tone() == tone) {
    setVisible(true);
    return;
  }
  // clear() hides the slot; it is shown again once the new note is added.
  clear();
  title_ = title;
  text_ = text;
  note_ = new SafetyNote(tone, symbol, title, text, {}, std::nullopt, std::nullopt, this);
  layout_->addWidget(note_);
  setVisible(true);
}

void NoteSlot::clear() {
  if (note_) {
    layout_->removeWidget(note_);
    // Deleting the note takes it out of the widget tree too; note_ is reset so note() does not
    // return a dangling pointer.
    delete note_;
    note_ = nullptr;
  }
  title_.clear();
  text_.clear();
  setVisible(false);
}

}  // namespace bx
