/*
 * Draws a button from a style table. style_.look(state) gives the colours, border, opacity, scale
 * and hover tint for the current state. Two animated values, press and hover, each run from 0 to 1
 * and blend between the looks. Painting renders the fill, label and tint into an offscreen image
 * at the device pixel ratio. It then draws that image with the blended opacity and scale about the
 * centre, then the focus ring. Clicks count only inside the rounded shape. Animation ticks,
 * appearance changes and Reduce Motion changes each trigger a repaint.
 */
#include "Views/VaultButton.h"

#include "Orrery/Bands.h"

#include "Platform/ReduceMotion.h"
#include "Theme/Icons.h"
#include "Theme/FocusRing.h"
#include "Theme/Shapes.h"
#include "Theme/Theme.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QtMath>

namespace bx {

namespace {
// The press animation is driven by syncPressed and the hover animation by setHovered.
const Animation kPressAnimation = Animation::spring(0.16, 0.85);
const Animation kHoverAnimation = Animation::easeOut(0.12);
constexpr qreal kSymbolSpacing = 6;

// t = 0 gives a and t = 1 gives b. With a = 1, b = 0.9 and t = 0.5 it gives 0.95.
qreal lerp(qreal a, qreal b, qreal t) { return a + (b - a) * t; }
} // namespace

VaultButton::VaultButton(const QString& text, VaultButtonStyle style, QWidget* parent)
    : QAbstractButton(parent), style_(style) {
  setText(text);
  setFont(style_.font());
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setCursor(Qt::ArrowCursor);
  // TabFocus: the button takes focus from the keyboard only, not from a click.
  setFocusPolicy(Qt::TabFocus);
  connect(&press_, &AnimatedValue::changed, this, [this] { update(); });
  connect(&hoverT_, &AnimatedValue::changed, this, [this] { update(); });
  // Press and release retarget the press animation. paintEvent calls syncPressed again to catch
  // isDown changes that arrive by other routes.
  connect(this, &QAbstractButton::pressed, this, &VaultButton::syncPressed);
  connect(this, &QAbstractButton::released, this, &VaultButton::syncPressed);
  connect(&Appearance::shared(), &Appearance::changed, this, [this] { update(); });
  connect(&ReduceMotion::shared(), &ReduceMotion::changed, this, [this] { update(); });
}

void VaultButton::setButtonStyle(VaultButtonStyle style) {
  style_ = style;
  setFont(style_.font());
  updateGeometry();
  update();
}

void VaultButton::setSymbol(const QString& symbol, qreal fontPixels) {
  symbol_ = symbol;
  symbolPixels_ = fontPixels;
  updateGeometry();
  update();
}

void VaultButton::setHovered(bool hover) {
  if (hover_ == hover) return;
  hover_ = hover;
  hoverT_.animateTo(hover ? 1 : 0, kHoverAnimation);
  update();
}

void VaultButton::enterEvent(QEnterEvent* e) {
  setHovered(true);
  QAbstractButton::enterEvent(e);
}

void VaultButton::leaveEvent(QEvent* e) {
  setHovered(false);
  QAbstractButton::leaveEvent(e);
}

void VaultButton::syncPressed() {
  // A disabled button never shows as pressed, even while isDown is true. shownDown_ holds the last
  // target, so the animation restarts only on a real change.
  const bool down = isDown() && isEnabled();
  if (down == shownDown_) return;
  shownDown_ = down;
  press_.animateTo(down ? 1 : 0, kPressAnimation);
}

VaultButtonStyle::State VaultButton::state() const {
  VaultButtonStyle::State s;
  s.pressed = isDown();
  s.hover = hover_;
  s.enabled = isEnabled();
  s.reduceMotion = ReduceMotion::isOn();
  s.scheme = Appearance::shared().scheme();
  return s;
}

VaultButtonStyle::Look VaultButton::lookWhen(bool pressed) const {
  VaultButtonStyle::State s = state();
  s.pressed = pressed;
  return style_.look(s);
}

// The press animation runs between the table's up and down looks.
qreal VaultButton::currentOpacity() const {
  // With press_ at 0.5, an up opacity of 1 and a down opacity of 0.8, the result is 0.9.
  return lerp(lookWhen(false).opacity, lookWhen(true).opacity, press_.value());
}

qreal VaultButton::currentScale() const { return lerp(lookWhen(false).scale, lookWhen(true).scale, press_.value()); }

qreal VaultButton::currentHoverTint() const {
  VaultButtonStyle::State hovered = state();
  hovered.hover = true;
  // The hover tint of the hovered look is scaled by the hover animation: a tint of 0.08 at 0.5
  // gives 0.04. It is always 0 when disabled.
  return isEnabled() ? style_.look(hovered).hoverTint * hoverT_.value() : 0.0;
}

// Example: text 50 wide and a 16 px symbol give w = 16 + 6 + 50 = 72. The padding is then added on
// both sides in each direction.
QSize VaultButton::sizeHint() const {
  QFontMetricsF fm(style_.font());
  qreal w = text().isEmpty() ? 0 : fm.horizontalAdvance(text());
  qreal h = fm.height();
  if (!symbol_.isEmpty()) {
    // Without an explicit symbol size, the icon is sized from the style font's pixel size.
    const qreal side = Icons::boxSize(symbolPixels_ > 0 ? symbolPixels_ : style_.font().pixelSize());
    w += side + (text().isEmpty() ? 0 : kSymbolSpacing);
    h = std::max(h, side);
  }
  return QSize(qCeil(w) + 2 * style_.horizontalPadding(), qCeil(h) + 2 * style_.verticalPadding());
}

QRectF VaultButton::shapeRect() const { return QRectF(rect()); }

bool VaultButton::hitButton(const QPoint& pos) const {
  // Half a pixel is added so each pixel is tested at its centre. Points in the cut-off corners
  // miss.
  return Shapes::roundedRect(shapeRect(), VaultButtonStyle::kRadius).contains(QPointF(pos) + QPointF(0.5, 0.5));
}

void VaultButton::paintEvent(QPaintEvent*) {
  syncPressed();
  const VaultButtonStyle::State st = state();
  VaultButtonStyle::State over = st;
  over.hover = true;
  const VaultButtonStyle::Look l = style_.look(st);
  const VaultButtonStyle::Look lh = style_.look(over);
  // ht is 0 when disabled, so neither the hover background nor the hover tint is drawn.
  const qreal ht = st.enabled ? hoverT_.value() : 0.0;

  const qreal dpr = devicePixelRatioF();
  // The layer is in device pixels: an 80×24 button at ratio 2 gets a 160×48 image, painted in
  // logical coordinates.
  QImage layer((QSizeF(size()) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
  layer.fill(Qt::transparent);
  layer.setDevicePixelRatio(dpr);
  const QRectF r = shapeRect();
  const QPainterPath shape = Shapes::roundedRect(r, VaultButtonStyle::kRadius);
  {
    QPainter p(&layer);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    QColor hoverBg = lh.hoverBackground;
    // The hover background fades in with the hover animation through its alpha.
    hoverBg.setAlphaF(float(hoverBg.alphaF() * ht));
    // In bands of a few rows: a smoothed shape of a button's height is
    // enough runs for the raster engine to hand it to the shared thread
    // pool and wait (see VaultCard).
    orrery::Bands::draw(p, r, [&] {
      // The look decides whether the hover background goes under the gradient fill (here) or over
      // it (below).
      if (!l.hoverBackgroundOverFill && hoverBg.alpha() > 0) p.fillPath(shape, hoverBg);
      if (l.fillTop.alpha() > 0 || l.fillBottom.alpha() > 0) {
        QLinearGradient g(r.center().x(), r.top(), r.center().x(), r.bottom());
        g.setColorAt(0, l.fillTop);
        g.setColorAt(1, l.fillBottom);
        p.fillPath(shape, g);
      }
      if (l.hoverBackgroundOverFill && hoverBg.alpha() > 0) p.fillPath(shape, hoverBg);
      Shapes::strokeInside(p, r, VaultButtonStyle::kRadius, l.border, 1);
    }, orrery::Bands::smoothRows);

    // Label: symbol then text, centred.
    QFontMetricsF fm(style_.font());
    const qreal side = symbol_.isEmpty() ? 0 : Icons::boxSize(symbolPixels_ > 0 ? symbolPixels_ : style_.font().pixelSize());
    const qreal textW = text().isEmpty() ? 0 : fm.horizontalAdvance(text());
    const qreal contentW = side + textW + ((side > 0 && textW > 0) ? kSymbolSpacing : 0);
    // Symbol, spacing and text are centred together as one run of width contentW.
    qreal x = (width() - contentW) / 2;
    if (side > 0) {
      Icons::paint(p, QRectF(x, (height() - side) / 2, side, side), symbol_, l.text);
      x += side + kSymbolSpacing;
    }
    if (textW > 0) {
      p.setFont(style_.font());
      p.setPen(l.text);
      // Places the text's line box in the vertical middle and draws it on that line's baseline.
      const qreal baseline = (height() - fm.height()) / 2 + fm.ascent();
      p.drawText(QPointF(x, baseline), text());
    }
    // A white wash over the whole shape, scaled by the hover animation.
    const qreal tint = lh.hoverTint * ht;
    if (tint > 0) {
      QColor w(Qt::white);
      w.setAlphaF(float(tint));
      p.fillPath(shape, w);
    }
  }

  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.setOpacity(currentOpacity());
  const qreal s = currentScale();
  // The scale is about the shape's centre, so a pressed button shrinks in place.
  if (s != 1) {
    p.translate(r.center());
    p.scale(s, s);
    p.translate(-r.center());
  }
  p.drawImage(QPointF(0, 0), layer);
  // The ring is drawn with the same opacity and scale transform as the button image.
  if (hasFocus()) FocusRing::paint(p, r, VaultButtonStyle::kRadius);
}

} // namespace bx
