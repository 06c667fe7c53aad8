#pragma once

#include <QRectF>

#include <functional>

class QPainter;

namespace orrery {

// Qt's raster painter hands a fill or picture of many rows to the shared
// thread pool in pieces and waits for all of them: it does so from about 100
// runs of pixels at once. Whatever else the application gave that pool then
// holds up the painting thread. Drawing band by band keeps each drawing
// below that.
namespace Bands {

// A band of this many rows holds fewer runs for a rectangle or a picture,
// which have one run a row; an antialiased shape has several a row and
// needs lower bands.
inline constexpr int rows = 64;
// Bands low enough for a smoothed (antialiased) shape's edges.
inline constexpr int smoothRows = 8;

// Runs `draw`, which paints only inside `area` (the painter's coordinates),
// once per band of at most `bandRows` device rows, clipped to that band: the
// same pixels as one run.
void draw(QPainter& p, const QRectF& area, const std::function<void()>& draw, int bandRows = rows);

} // namespace Bands

} // namespace orrery
