#pragma once

#include <QRectF>

class QPainter;

namespace bx::FocusRing {

// The keyboard focus: a ring of the focus colour just inside a control's
// rounded outline, the same on every control that takes the focus.
void paint(QPainter& p, const QRectF& rect, qreal radius);

} // namespace bx::FocusRing
