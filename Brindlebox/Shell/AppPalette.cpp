#include "Shell/AppPalette.h"

#include "Platform/Appearance.h"
#include "Theme/Theme.h"

#include "Orrery/Bands.h"

#include <QApplication>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOption>

#include <optional>

namespace bx::AppPalette {

namespace {

// The style's check box edge is a shade of the window colour: in the dark
// it all but vanishes against its own fill. The edge is drawn again in a
// colour that stands out in both appearances.
class IndicatorStyle : public QProxyStyle {
public:
  using QProxyStyle::QProxyStyle;

  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                          const QWidget* widget) const override {
    if (control == CC_ScrollBar && drawScrollBarInBands(control, option, painter, widget)) return;
    QProxyStyle::drawComplexControl(control, option, painter, widget);
  }

  // A scroll bar as tall as a list is a gradient fill and an outline of a
  // thousand rows, and the raster engine hands such a drawing to the shared
  // thread pool in pieces and waits for all of them: the list's bar is
  // drawn again on every key typed into the search field, and on a busy
  // machine each frame would wait for cores. The base style clips its
  // groove's edge with a clip of its own, which would undo a band's clip,
  // so each band is drawn into an image only a band tall, whose painter
  // cannot hand anything to the pool; the bands are then copied in. The
  // groove is opaque, so the copy has the pixels a drawing in place has;
  // where anything is left translucent (or the painter is scaled, faded or
  // set to another composition) the bar is drawn in place. Returns whether
  // it drew.
  bool drawScrollBarInBands(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                   const QWidget* widget) const {
    const QPaintDevice* device = painter->device();
    const QTransform world = painter->worldTransform();
    if (!device || device->devicePixelRatioF() != 1.0 || world.type() > QTransform::TxTranslate ||
        painter->opacity() != 1.0 || painter->compositionMode() != QPainter::CompositionMode_SourceOver)
      return false;
    const QRect area = world.mapRect(option->rect) & QRect(0, 0, device->width(), device->height());
    if (area.height() <= orrery::Bands::rows) return false;
    // A key typed into the search changes the list's range, which draws its
    // bar again; over thousands of rows the handle mostly stays the same
    // few pixels at the same place. A bar drawn for the same parts at the
    // same places in the same state is copied from the last such drawing.
    const std::optional<Drawn> drawn = drawnFor(control, option, painter, widget, area);
    for (const Kept& k : kept_) {
      if (!drawn || !(k.drawn == *drawn)) continue;
      painter->save();
      painter->resetTransform();
      orrery::Bands::draw(*painter, QRectF(area), [&] { painter->drawImage(area.topLeft(), k.image); });
      painter->restore();
      return true;
    }
    QImage whole(area.size(), QImage::Format_ARGB32_Premultiplied);
    whole.fill(Qt::transparent);
    for (int top = 0; top < area.height(); top += orrery::Bands::rows) {
      QImage band(whole.scanLine(top), area.width(), std::min(orrery::Bands::rows, area.height() - top),
                  whole.bytesPerLine(), whole.format());
      QPainter p(&band);
      p.setRenderHints(painter->renderHints());
      p.setFont(painter->font());
      p.setPen(painter->pen());
      p.setBrush(painter->brush());
      p.setWorldTransform(world * QTransform::fromTranslate(-area.left(), -area.top() - top));
      QProxyStyle::drawComplexControl(control, option, &p, widget);
    }
    for (int y = 0; y < whole.height(); ++y) {
      const auto* row = reinterpret_cast<const QRgb*>(whole.constScanLine(y));
      for (int x = 0; x < whole.width(); ++x)
        if (qAlpha(row[x]) != 255) return false;
    }
    painter->save();
    painter->resetTransform();
    orrery::Bands::draw(*painter, QRectF(area), [&] { painter->drawImage(area.topLeft(), whole); });
    painter->restore();
    // The last few bars drawn: the list's, the sidebar's, the reader's.
    if (drawn) {
      if (kept_.size() >= 4) kept_.removeFirst();
      kept_.append({*drawn, whole});
    }
    return true;
  }

  // Everything a bar's pixels follow from: its parts' rectangles rather
  // than its range and value, which a key changes without moving the handle.
  struct Drawn {
    const QWidget* widget = nullptr;
    QRect rect;
    QSize size;
    QPointF offset;  // the bar's origin within its area, fractions and all
    QTransform::TransformationType transform = QTransform::TxNone;
    int state = 0, subControls = 0, active = 0, orientation = 0, direction = 0;
    bool empty = false, atStart = false, atEnd = false, upsideDown = false;
    qint64 palette = 0;
    QPen pen;
    QBrush brush;
    QPainter::RenderHints hints;
    QList<QRect> parts;
    friend bool operator==(const Drawn&, const Drawn&) = default;
  };
  struct Kept {
    Drawn drawn;
    QImage image;
  };

  // Nothing for an option that is not a scroll bar's: its range is not
  // known, so neither is whether it changed.
  std::optional<Drawn> drawnFor(ComplexControl control, const QStyleOptionComplex* option, const QPainter* painter,
                                const QWidget* widget, const QRect& area) const {
    const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (!bar) return std::nullopt;
    Drawn d;
    const QTransform world = painter->worldTransform();
    d.widget = widget;
    d.rect = option->rect;
    d.size = area.size();
    d.offset = QPointF(world.dx() - area.left(), world.dy() - area.top());
    d.transform = world.type();
    d.state = int(option->state);
    d.subControls = int(option->subControls);
    d.active = int(option->activeSubControls);
    d.direction = int(option->direction);
    d.palette = option->palette.cacheKey();
    d.pen = painter->pen();
    d.brush = painter->brush();
    d.hints = painter->renderHints();
    d.orientation = int(bar->orientation);
    d.empty = bar->minimum == bar->maximum;
    d.atStart = bar->sliderValue == bar->minimum;
    d.atEnd = bar->sliderValue == bar->maximum;
    d.upsideDown = bar->upsideDown;
    for (SubControl part : {SC_ScrollBarAddLine, SC_ScrollBarSubLine, SC_ScrollBarAddPage, SC_ScrollBarSubPage,
                            SC_ScrollBarFirst, SC_ScrollBarLast, SC_ScrollBarSlider, SC_ScrollBarGroove})
      d.parts.append(subControlRect(control, option, part, widget));
    return d;
  }

  mutable QList<Kept> kept_;

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    if (element != PE_IndicatorCheckBox) return;
    if ((option->state & State_HasFocus) && (option->state & State_KeyboardFocusChange)) return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(checkBoxEdge(), 1));
    painter->drawRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5));
    painter->restore();
  }
};

} // namespace

// At least 3:1 against the box's own fill in either appearance.
QColor checkBoxEdge() { return (Appearance::shared().isDark() ? Theme::ink3 : Theme::ink2).resolved(); }

QPalette make() {
  QPalette p;
  const QColor ink = Theme::ink.resolved();
  const QColor ink3 = Theme::ink3.resolved();
  for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    const bool off = g == QPalette::Disabled;
    p.setColor(g, QPalette::Window, Theme::paper.resolved());
    p.setColor(g, QPalette::WindowText, off ? ink3 : ink);
    p.setColor(g, QPalette::Base, Theme::panel.resolved());
    p.setColor(g, QPalette::AlternateBase, Theme::raised.resolved());
    p.setColor(g, QPalette::Text, off ? ink3 : ink);
    p.setColor(g, QPalette::Button, Theme::raised.resolved());
    p.setColor(g, QPalette::ButtonText, off ? ink3 : ink);
    p.setColor(g, QPalette::PlaceholderText, ink3);
    p.setColor(g, QPalette::ToolTipBase, Theme::raised.resolved());
    p.setColor(g, QPalette::ToolTipText, ink);
    p.setColor(g, QPalette::Highlight, Theme::focus.resolved());
    p.setColor(g, QPalette::HighlightedText, Theme::white.resolved());
    p.setColor(g, QPalette::Link, Theme::focus.resolved());
    p.setColor(g, QPalette::Mid, Theme::ruleStrong.resolved());
    p.setColor(g, QPalette::Midlight, Theme::rule.resolved());
  }
  return p;
}

void install() {
  if (!dynamic_cast<IndicatorStyle*>(QApplication::style()))
    QApplication::setStyle(new IndicatorStyle(QApplication::style()->name()));
  QApplication::setPalette(make());
  static bool following = false;
  if (following) return;
  following = true;
  QObject::connect(&Appearance::shared(), &Appearance::changed, qApp, [] { QApplication::setPalette(make()); });
}

} // namespace bx::AppPalette
