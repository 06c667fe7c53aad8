#include "Views/VaultCard.h"

#include "Theme/Shapes.h"

#include "Orrery/Bands.h"

#include <QPainter>

namespace bx {

VaultCard::VaultCard(qreal radius, const ThemeColor& fill, QWidget* parent)
    : ThemedWidget(parent), radius_(radius), fill_(fill) {}

void VaultCard::setRadius(qreal radius) {
  radius_ = radius;
  update();
}

void VaultCard::setFill(const ThemeColor& fill) {
  fill_ = fill;
  update();
}

void VaultCard::paint(QPainter& p, const QRectF& rect, qreal radius, const ThemeColor& fill) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // A smoothed outline has several runs of pixels a row, and the raster
  // engine hands a drawing of about a hundred runs to the shared thread
  // pool and waits for it: the sidebar's backup strip, a card some fifty
  // rows tall, is drawn again as a scan reports its progress, and on a busy
  // machine each of those frames would wait for cores. Bands of a few rows
  // keep it on this thread, with the same pixels.
  const QPainterPath shape = Shapes::roundedRect(rect, radius);
  const QColor color = fill.resolved(), edge = Theme::rule.resolved();
  orrery::Bands::draw(p, rect, [&] {
    p.fillPath(shape, color);
    Shapes::strokeInside(p, rect, radius, edge, 1);
  }, orrery::Bands::smoothRows);
  p.restore();
}

void VaultCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paint(p, QRectF(rect()), radius_, fill_);
}

} // namespace bx
