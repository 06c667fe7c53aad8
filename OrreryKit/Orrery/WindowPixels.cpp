#include "Orrery/WindowPixels.h"

#include <QBackingStore>
#include <QImage>
#include <QRegion>
#include <QWidget>

#include <cstring>

namespace orrery::WindowPixels {

namespace {

QRect inWindow(const QWidget* w, const QWidget* window) { return {w->mapTo(window, QPoint(0, 0)), w->size()}; }

// Where widgets the window paints after `w` (later siblings of it or of one
// of its ancestors) overlap it, in `w`'s coordinates. A masked widget paints
// only inside its mask: a thin splitter handle is wider than it draws, for
// the pointer's sake, and overlaps its neighbours by the difference.
QRegion coveredPart(const QWidget* w, const QWidget* window) {
    const QRect area = inWindow(w, window);
    QRegion covered;
    for (const QWidget* child = w; child && child != window; child = child->parentWidget()) {
        const QObjectList& siblings = child->parentWidget()->children();
        for (qsizetype i = siblings.indexOf(const_cast<QWidget*>(child)) + 1; i < siblings.size(); ++i) {
            const auto* above = qobject_cast<const QWidget*>(siblings[i]);
            if (!above || above->isWindow() || !above->isVisible()) continue;
            const QRegion drawn = above->mask().isEmpty() ? QRegion(above->rect()) : above->mask();
            covered += drawn.translated(above->mapTo(window, QPoint(0, 0))) & area;
        }
    }
    return covered.translated(-area.topLeft());
}

// `picture`, kept where it is the only holder of an image of that size and
// format, else made anew.
void reuse(QImage& picture, QSize size, QImage::Format format) {
    if (picture.size() != size || picture.format() != format || !picture.isDetached()) picture = QImage(size, format);
}

} // namespace

QSize physicalSize(const QWidget* w) { return (QSizeF(w->size()) * w->devicePixelRatioF()).toSize(); }

const QImage* backing(QWidget* window) {
    QBackingStore* store = window->backingStore();
    if (!store) return nullptr;
    const auto* image = dynamic_cast<const QImage*>(store->paintDevice());
    const QSize size = physicalSize(window);
    if (image && !image->isNull() && image->width() >= size.width() && image->height() >= size.height()) return image;
    return nullptr;
}

bool shownInto(QWidget* w, QImage& picture) {
    if (!w || !w->isVisible()) return false;
    QWidget* window = w->window();
    const QImage* image = backing(window);
    const QRect area = inWindow(w, window);
    if (!image || image->depth() != 32 || !window->rect().contains(area)) return false;
    const qreal dpr = window->devicePixelRatioF();
    const QRect pixels = QRectF(QPointF(area.topLeft()) * dpr, QSizeF(area.size()) * dpr).toAlignedRect();
    if (!image->rect().contains(pixels)) return false;
    reuse(picture, pixels.size(), image->format());
    picture.setDevicePixelRatio(dpr);
    const qsizetype rowBytes = qsizetype(pixels.width()) * 4;
    for (int y = 0; y < pixels.height(); ++y)
        std::memcpy(picture.scanLine(y), image->constScanLine(pixels.top() + y) + qsizetype(pixels.left()) * 4,
                    size_t(rowBytes));
    for (const QRect& part : coveredPart(w, window))
        w->render(&picture, part.topLeft(), QRegion(part), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    return true;
}

void makeReady(QWidget* w, QImage& picture) {
    const QImage* image = w ? backing(w->window()) : nullptr;
    if (!image || image->depth() != 32) return;
    reuse(picture, physicalSize(w), image->format());
    picture.fill(0);
}

} // namespace orrery::WindowPixels
