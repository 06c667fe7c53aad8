/*
 * Paints a count that rolls from its old text to its new one. setCount keeps the old text and
 * animates a value from 0 to 1, and each change of that value repaints the widget. While the roll
 * runs, paintEvent hands both texts and the value to a cached RollGlyphs, which rebuilds its Roll
 * only when the texts, direction, font, device or Reduce Motion change. Roll::make splits the
 * texts into shaped pieces that stay, go out or come in, and Roll::paint moves and fades them by
 * the value.
 */
#include "Views/CountText.h"

#include "Platform/ReduceMotion.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

namespace bx {

namespace {

// `s` shaped in `font` on one line, its baseline at y = 0.
QList<QGlyphRun> shaped(const QString& s, const QFont& font, const QPaintDevice* device) {
  QTextLayout layout(s, font, const_cast<QPaintDevice*>(device));
  QTextOption option;
  option.setWrapMode(QTextOption::NoWrap);
  layout.setTextOption(option);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  if (!line.isValid()) return {};
  line.setPosition(QPointF(0, 0));
  layout.endLayout();
  QList<QGlyphRun> runs = line.glyphRuns();
  const qreal ascent = line.ascent();
  for (QGlyphRun& run : runs) {
    QList<QPointF> at = run.positions();
    // Glyph positions come relative to the line's top; subtracting the ascent puts the baseline at
    // y = 0, as Piece expects.
    for (QPointF& point : at) point.ry() -= ascent;
    run.setPositions(at);
  }
  return runs;
}

} // namespace

CountText::CountText(const Animation& animation, QWidget* parent)
    : TextBlock(QString(), parent), animation_(animation), roll_(1) {
  setMaxLines(1);
  connect(&roll_, &AnimatedValue::changed, this, [this] { update(); });
}

void CountText::setCount(const QString& text, bool countsDown) {
  // Same text: no roll, and previous_ keeps the last replaced text.
  if (text == this->text()) return;
  previous_ = this->text();
  down_ = countsDown;
  setText(text);
  // Nothing rolls in from an empty text or on a widget nobody sees.
  if (previous_.isEmpty() || !isVisible()) {
    roll_.setValue(1);
    return;
  }
  roll_.setValue(0);
  roll_.animateTo(1, motion(animation_));
}

void CountText::paintEvent(QPaintEvent* e) {
  if (!isRolling()) {
    TextBlock::paintEvent(e);
    return;
  }
  // One painter for the frame: beginning one costs about what the glyphs do.
  QPainter p(this);
  fillBackground(p, e->rect());
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setPen(color().resolved());
  // The baseline sits one ascent below the widget's top.
  glyphs_.paint(p, textFont(), QPointF(0, QFontMetricsF(textFont()).ascent()), previous_, text(), roll_.value(), down_);
}

CountText::Roll CountText::Roll::make(const QFont& font, const QPaintDevice* device, const QString& from,
                                      const QString& to, bool down) {
  Roll roll;
  const QFontMetricsF fm(font, const_cast<QPaintDevice*>(device));
  const bool still = ReduceMotion::isOn();
  // Under Reduce Motion travel is 0, so pieces only fade; a font 20 px high moves 12 px, negative
  // when counting down.
  roll.travel = still ? 0 : fm.height() * 0.6 * (down ? -1 : 1);
  const qreal fromWide = fm.horizontalAdvance(from), toWide = fm.horizontalAdvance(to);
  const qreal wide = std::max(fromWide, toWide);
  // Different lengths, as in "99" to "100": the whole old text goes out and the whole new one
  // comes in, each shifted by its width difference for right alignment.
  if (to.size() != from.size()) {
    roll.pieces.append(Piece{shaped(from, font, device), 0, wide - fromWide, -1});
    roll.pieces.append(Piece{shaped(to, font, device), 0, wide - toWide, 1});
    return roll;
  }
  qreal x = 0;
  for (qsizetype i = 0; i < to.size(); ++i) {
    const QString a = from.mid(i, 1), b = to.mid(i, 1);
    if (a == b) {
      // x advances by the new character's width, so both old and new characters sit at the new
      // text's positions; right adds the gap between the wider text and the new one.
      roll.pieces.append(Piece{shaped(b, font, device), x, x + wide - toWide, 0});
    } else {
      roll.pieces.append(Piece{shaped(a, font, device), x, x + wide - toWide, -1});
      roll.pieces.append(Piece{shaped(b, font, device), x, x + wide - toWide, 1});
    }
    x += fm.horizontalAdvance(b);
  }
  return roll;
}

void CountText::Roll::paint(QPainter& p, QPointF origin, qreal t, bool alignRight) const {
  const qreal opacity = p.opacity();
  for (const Piece& piece : pieces) {
    qreal dy = 0, o = 1;
    // At t = 0.25 an outgoing piece has risen a quarter of travel at opacity 0.75, while an
    // incoming one lies three quarters of travel below its place at 0.25.
    if (piece.moves < 0) dy = -travel * t, o = 1 - t;
    else if (piece.moves > 0) dy = travel * (1 - t), o = t;
    // Scales the painter's own opacity, which is restored after the loop.
    p.setOpacity(opacity * std::clamp(o, 0.0, 1.0));
    const QPointF at(origin.x() + (alignRight ? piece.right : piece.left), origin.y() + dy);
    for (const QGlyphRun& run : piece.glyphs) p.drawGlyphRun(at, run);
  }
  p.setOpacity(opacity);
}

void CountText::paintRoll(QPainter& p, QPointF origin, const QString& from, const QString& to, qreal t, bool down,
                          bool alignRight) {
  Roll::make(p.font(), p.device(), from, to, down).paint(p, origin, t, alignRight);
}

void CountText::RollGlyphs::paint(QPainter& p, const QFont& font, QPointF origin, const QString& from,
                                  const QString& to, qreal t, bool down, bool alignRight) {
  // Shaping each character again at every frame cost more than drawing it.
  const QPaintDevice* device = p.device();
  const bool still = ReduceMotion::isOn();
  // Resolution and pixel ratio are compared as well as the device pointer, since the shaped glyphs
  // depend on them.
  if (!valid_ || from != from_ || to != to_ || down != down_ || still != still_ || device != device_ ||
      device->logicalDpiX() != dpiX_ || device->logicalDpiY() != dpiY_ || device->devicePixelRatioF() != dpr_ ||
      font != font_) {
    roll_ = Roll::make(font, device, from, to, down);
    from_ = from;
    to_ = to;
    font_ = font;
    device_ = device;
    dpiX_ = device->logicalDpiX();
    dpiY_ = device->logicalDpiY();
    dpr_ = device->devicePixelRatioF();
    down_ = down;
    still_ = still;
    valid_ = true;
  }
  roll_.paint(p, origin, t, alignRight);
}

} // namespace bx
