/*
 * Builds rounded-rectangle and capsule outlines, strokes them inside their bounds, and paints soft
 * shadows under shapes or images. roundedRect walks the corners clockwise through addCorner, each
 * continuous when its span fits, circular otherwise. A shadow is the shape filled black, padded
 * and blurred by blurAlpha's box passes, then recoloured by a SourceIn fill. The path form of
 * drawShadow keeps the six latest shadows per thread so repeated frames skip the blur.
 */
#include "Theme/Shapes.h"

#include <QPainter>
#include <QtMath>
#include <algorithm>
#include <vector>

namespace bx {

namespace {

// A continuous corner starts this many radii away from the corner.
constexpr qreal kSpan = 1.52866483;

// One corner, from the point on the edge before it to the point on the edge
// after it. `c` is the corner point, `a` the unit vector from the corner back
// along the incoming edge, `b` the unit vector along the outgoing edge.
void addCorner(QPainterPath& path, QPointF c, QPointF a, QPointF b, qreal r, bool continuous) {
  // at(along, across) turns corner-local distances into points: for the top-right corner a points
  // left and b down, so at(r, 0) lies r before the corner on the top edge.
  auto at = [&](qreal along, qreal across) { return c + a * along + b * across; };
  if (r <= 0) {
    path.lineTo(c);
    return;
  }
  // The plain arc: k places the control points so one cubic closely follows a quarter circle of
  // radius r.
  if (!continuous) {
    constexpr qreal k = 0.55228475;
    path.lineTo(at(r, 0));
    path.cubicTo(at(r - r * k, 0), at(0, r - r * k), at(0, r));
    return;
  }
  // The continuous corner starts and ends kSpan radii from the corner through three cubics,
  // mirrored about the diagonal (along and across swap).
  path.lineTo(at(kSpan * r, 0));
  path.cubicTo(at(1.08849323 * r, 0), at(0.86840689 * r, 0.02050518 * r), at(0.63149399 * r, 0.07491100 * r));
  path.cubicTo(at(0.37282392 * r, 0.16905899 * r), at(0.16905899 * r, 0.37282392 * r),
               at(0.07491100 * r, 0.63149399 * r));
  path.cubicTo(at(0.02050518 * r, 0.86840689 * r), at(0, 1.08849323 * r), at(0, kSpan * r));
}

// Box blur of the alpha channel (premultiplied image), three passes giving a
// close match to a Gaussian of the given sigma.
void blurAlpha(QImage& img, qreal sigma) {
  if (sigma < 0.3) return;
  const int w = img.width(), h = img.height();
  // box is each pass's half-width: for sigma 2, sqrt(12*4/3+1) rounds to 4, giving box 2 and a
  // 5-pixel window.
  const int box = std::max(1, int(std::lround(std::sqrt(12.0 * sigma * sigma / 3 + 1))) / 2);
  std::vector<int> alpha(size_t(w) * h), tmp(size_t(w) * h);
  for (int y = 0; y < h; ++y) {
    const QRgb* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
    for (int x = 0; x < w; ++x) alpha[size_t(y) * w + x] = qAlpha(line[x]);
  }
  auto pass = [&](std::vector<int>& src, std::vector<int>& dst, bool horizontal) {
    const int n = horizontal ? w : h, lines = horizontal ? h : w;
    const int div = 2 * box + 1;
    for (int l = 0; l < lines; ++l) {
      auto idx = [&](int i) { return horizontal ? size_t(l) * w + i : size_t(i) * w + l; };
      int sum = 0;
      // Pixels outside the image count as zero, so alpha fades toward every edge; the sum then
      // slides by dropping the leaving pixel and adding the entering one.
      for (int i = -box; i <= box; ++i) sum += (i >= 0 && i < n) ? src[idx(i)] : 0;
      for (int i = 0; i < n; ++i) {
        dst[idx(i)] = sum / div;
        const int out = i - box, in = i + box + 1;
        if (out >= 0) sum -= src[idx(out)];
        if (in < n) sum += src[idx(in)];
      }
    }
  };
  // Each round goes horizontal into tmp, then vertical back into alpha, so alpha holds the result
  // after all three.
  for (int k = 0; k < 3; ++k) {
    pass(alpha, tmp, true);
    pass(tmp, alpha, false);
  }
  for (int y = 0; y < h; ++y) {
    QRgb* line = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int x = 0; x < w; ++x) {
      const int a = alpha[size_t(y) * w + x];
      line[x] = qRgba(0, 0, 0, a);
    }
  }
}

} // namespace

QPainterPath Shapes::roundedRect(const QRectF& rect, qreal radius) {
  return roundedRect(rect, radius, radius, radius, radius);
}

QPainterPath Shapes::roundedRect(const QRectF& r, qreal tl, qreal tr, qreal br, qreal bl) {
  QPainterPath path;
  if (r.isEmpty()) return path;
  const qreal half = std::min(r.width(), r.height()) / 2;
  auto fit = [&](qreal radius, bool& continuous) {
    radius = std::max<qreal>(0, radius);
    // A corner stays continuous only while its span fits half the shorter side: in a 40 by 20 rect
    // (half 10) radius 6 stays continuous (span 9.2), radius 8 becomes a circular arc and radius
    // 14 is clamped to 10.
    continuous = radius * kSpan <= half;
    return continuous ? radius : std::min(radius, half);
  };
  bool ctl, ctr, cbr, cbl;
  tl = fit(tl, ctl);
  tr = fit(tr, ctr);
  br = fit(br, cbr);
  bl = fit(bl, cbl);
  const QPointF right(1, 0), down(0, 1);
  // The path starts where the top-left corner ends, so closeSubpath joins that corner back to the
  // start.
  const qreal startOffset = ctl ? kSpan * tl : tl;
  path.moveTo(r.left() + startOffset, r.top());
  addCorner(path, r.topRight(), -right, down, tr, ctr);
  addCorner(path, r.bottomRight(), -down, -right, br, cbr);
  addCorner(path, r.bottomLeft(), right, -down, bl, cbl);
  addCorner(path, r.topLeft(), down, right, tl, ctl);
  path.closeSubpath();
  return path;
}

QPainterPath Shapes::capsule(const QRectF& rect) {
  QPainterPath path;
  if (rect.isEmpty()) return path;
  const qreal r = std::min(rect.width(), rect.height()) / 2;
  path.addRoundedRect(rect, r, r);
  return path;
}

void Shapes::strokeInside(QPainter& p, const QRectF& rect, qreal radius, const QColor& color, qreal width) {
  if (color.alpha() == 0 || rect.isEmpty()) return;
  const qreal inset = width / 2;
  p.save();
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(color, width));
  // The pen is centred on the path, so insetting by half the width keeps the stroke inside rect,
  // and the radius shrinks to stay concentric: width 2, radius 8 strokes a rect 1 smaller per side
  // with radius 7.
  p.drawPath(roundedRect(rect.adjusted(inset, inset, -inset, -inset), std::max<qreal>(0, radius - inset)));
  p.restore();
}

void Shapes::strokeInsideCapsule(QPainter& p, const QRectF& rect, const QColor& color, qreal width) {
  if (color.alpha() == 0 || rect.isEmpty()) return;
  const qreal inset = width / 2;
  p.save();
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(color, width));
  p.drawPath(capsule(rect.adjusted(inset, inset, -inset, -inset)));
  p.restore();
}

namespace {

// The blurred alpha of an image's opaque parts, in `color`, with the blur's
// reach added on every side.
QImage blurred(const QImage& source, const QColor& color, qreal radius, int* padOut) {
  const qreal dpr = source.devicePixelRatio();
  // The toolkit's shadow radius is about two standard deviations of blur.
  const qreal sigma = radius / 2 * dpr;
  // Three sigma plus one pixel holds the blur's reach: radius 8 at dpr 2 gives sigma 8 and pad 25
  // device pixels.
  const int pad = int(std::ceil(sigma * 3)) + 1;
  QImage img(source.width() + 2 * pad, source.height() + 2 * pad, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  {
    QPainter ip(&img);
    QImage src = source;
    // With ratio 1 the source lands pixel for pixel in img, which works in device pixels.
    src.setDevicePixelRatio(1);
    ip.drawImage(pad, pad, src);
  }
  blurAlpha(img, sigma);
  {
    QPainter ip(&img);
    // SourceIn keeps the blurred alpha and replaces the black with color.
    ip.setCompositionMode(QPainter::CompositionMode_SourceIn);
    ip.fillRect(img.rect(), color);
  }
  img.setDevicePixelRatio(dpr);
  *padOut = pad;
  return img;
}

// Exactly the same outline: a shadow drawn from another could differ in a
// pixel of its antialiased edge.
bool sameShape(const QPainterPath& a, const QPainterPath& b) {
  if (a.elementCount() != b.elementCount() || a.fillRule() != b.fillRule()) return false;
  for (int i = 0; i < a.elementCount(); ++i) {
    const QPainterPath::Element x = a.elementAt(i), y = b.elementAt(i);
    if (x.type != y.type || x.x != y.x || x.y != y.y) return false;
  }
  return true;
}

struct KeptShadow {
  QPainterPath shape;
  quint64 color;
  qreal radius;
  qreal dpr;
  Shapes::Shadow shadow;
};

constexpr std::size_t kKeptShadows = 6;

} // namespace

Shapes::Shadow Shapes::makeShadow(const QPainterPath& shape, const QColor& color, qreal radius, qreal dpr) {
  // The margin, in logical units, keeps the antialiased edge off the image border before blurred
  // adds its own padding.
  const qreal margin = std::ceil(radius * 1.5) + 1;
  const QRectF bounds = shape.boundingRect().adjusted(-margin, -margin, margin, margin);
  QImage img((bounds.size() * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  {
    QPainter ip(&img);
    ip.setRenderHint(QPainter::Antialiasing);
    ip.scale(dpr, dpr);
    ip.translate(-bounds.topLeft());
    ip.fillPath(shape, Qt::black);
  }
  img.setDevicePixelRatio(dpr);
  int pad = 0;
  QImage shadow = blurred(img, color, radius, &pad);
  // reach is pad in logical units, so drawing at at minus reach lines the blurred image up with
  // the shape.
  return {std::move(shadow), bounds.topLeft(), pad / dpr};
}

void Shapes::drawShadow(QPainter& p, const QPainterPath& shape, const QColor& color, qreal radius,
                        const QPointF& offset) {
  if (color.alpha() == 0 || shape.isEmpty()) return;
  const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
  // Views paint in the GUI thread, a shot or a test may paint in another:
  // each keeps its own.
  thread_local std::vector<KeptShadow> kept;  // the latest first
  const quint64 rgba = color.rgba64();
  auto it = std::find_if(kept.begin(), kept.end(), [&](const KeptShadow& k) {
    // The offset is no part of the key: one shadow image serves every offset.
    return k.color == rgba && k.radius == radius && k.dpr == dpr && sameShape(k.shape, shape);
  });
  if (it == kept.end()) {
    // On a miss the oldest entry goes and the new one is made at the front; on a hit rotate brings
    // it to the front, so front() is the wanted shadow either way.
    if (kept.size() == kKeptShadows) kept.pop_back();
    kept.insert(kept.begin(), {shape, rgba, radius, dpr, makeShadow(shape, color, radius, dpr)});
  } else if (it != kept.begin()) {
    std::rotate(kept.begin(), it, it + 1);
  }
  const Shadow& shadow = kept.front().shadow;
  p.drawImage(shadow.at + offset - QPointF(shadow.reach, shadow.reach), shadow.image);
}

void Shapes::drawShadow(QPainter& p, const QImage& source, const QPointF& topLeft, const QColor& color,
                        qreal radius, const QPointF& offset) {
  if (color.alpha() == 0 || source.isNull()) return;
  const qreal dpr = source.devicePixelRatio();
  int pad = 0;
  // Unlike the path form, this blurs on every call, at the source's own pixel ratio.
  const QImage img = blurred(source, color, radius, &pad);
  p.drawImage(topLeft + offset - QPointF(pad / dpr, pad / dpr), img);
}

} // namespace bx
