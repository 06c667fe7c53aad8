#include "Orrery/Bands.h"

#include <QPaintDevice>
#include <QPainter>

#include <algorithm>

namespace orrery::Bands {

void draw(QPainter& p, const QRectF& area, const std::function<void()>& draw, int bandRows) {
    const QPaintDevice* device = p.device();
    // The bands are cut in device pixels, which the painter's own
    // coordinates are only on a device of ratio 1.
    if (!device || device->devicePixelRatioF() != 1.0) {
        draw();
        return;
    }
    const QTransform world = p.worldTransform();
    const QRect drawn = world.mapRect(area).toAlignedRect() & QRect(0, 0, device->width(), device->height());
    bandRows = std::max(bandRows, 1);
    if (drawn.height() <= bandRows) {
        if (!drawn.isEmpty()) draw();
        return;
    }
    for (int y = drawn.top(); y <= drawn.bottom(); y += bandRows) {
        p.save();
        p.resetTransform();
        p.setClipRect(QRect(drawn.left(), y, drawn.width(), std::min(bandRows, drawn.bottom() + 1 - y)),
                      Qt::IntersectClip);
        p.setWorldTransform(world);
        draw();
        p.restore();
    }
}

} // namespace orrery::Bands
