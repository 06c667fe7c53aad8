#include "Views/Hairline.h"

#include <QEvent>
#include <QPainter>
#include <QPaintEvent>

#include <algorithm>

namespace bx {

Hairline::Hairline(QWidget* host, Qt::Edge edge, const ThemeColor& color)
    : ThemedWidget(host), edge_(edge), color_(color) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  host->installEventFilter(this);
  follow();
  show();
  raise();
}

Hairline* hairline(QWidget* widget, Qt::Edge edge, const ThemeColor& color) {
  return new Hairline(widget, edge, color);
}

void Hairline::setColor(const ThemeColor& color) {
  color_ = color;
  update();
}

QRect Hairline::lineRect(const QSize& s, Qt::Edge edge) {
  switch (edge) {
  case Qt::TopEdge: return QRect(0, 0, s.width(), 1);
  case Qt::BottomEdge: return QRect(0, s.height() - 1, s.width(), 1);
  case Qt::LeftEdge: return QRect(0, 0, 1, s.height());
  case Qt::RightEdge: return QRect(s.width() - 1, 0, 1, s.height());
  }
  return {};
}

void Hairline::follow() {
  if (parentWidget()) setGeometry(lineRect(parentWidget()->size(), edge_));
}

bool Hairline::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget()) {
    if (event->type() == QEvent::Resize || event->type() == QEvent::Show) follow();
    else if (event->type() == QEvent::ChildAdded || event->type() == QEvent::LayoutRequest) raise();
  }
  return ThemedWidget::eventFilter(watched, event);
}

void Hairline::paintEvent(QPaintEvent* e) {
  QPainter p(this);
  const QColor color = color_.resolved();
  // The raster engine hands a blended fill of many lines to a pool of
  // threads and waits for them: for a rule one pixel wide, waking them
  // costs far more than the fill, and on a busy machine it stalls the
  // frame. Bands short enough to be filled in place draw the same pixels.
  const QRect area = e->rect() & rect();
  for (int top = area.top(); top <= area.bottom(); top += kBand)
    p.fillRect(QRect(area.left(), top, area.width(), std::min(kBand, area.bottom() + 1 - top)), color);
}

} // namespace bx
