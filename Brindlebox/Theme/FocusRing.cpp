/*
 * Strokes a 2-wide ring of the focus colour just inside the outline, at full opacity, restoring
 * the painter afterwards.
 */
#include "Theme/FocusRing.h"

#include "Theme/Shapes.h"
#include "Theme/Theme.h"

#include <QPainter>

namespace bx::FocusRing {

void paint(QPainter& p, const QRectF& rect, qreal radius) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setOpacity(1);
  Shapes::strokeInside(p, rect, radius, Theme::focus.resolved(), 2);
  p.restore();
}

} // namespace bx::FocusRing
