#include "Theme/Shapes.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <vector>

using namespace bx;

namespace {

struct ShadowCase {
  const char* name;
  QPainterPath shape;
  QColor color;
  qreal radius;
};

QImage canvas(qreal dpr) {
  QImage image(QSize(420, 200) * dpr, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(dpr);
  image.fill(QColor(250, 250, 250));
  return image;
}

// The shadow as drawShadow paints it, kept from before or not.
QImage drawn(const ShadowCase& c, qreal dpr) {
  QImage image = canvas(dpr);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  Shapes::drawShadow(p, c.shape, c.color, c.radius, QPointF(0, 5));
  return image;
}

// The same shadow made afresh.
QImage fresh(const ShadowCase& c, qreal dpr) {
  QImage image = canvas(dpr);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  const Shapes::Shadow s = Shapes::makeShadow(c.shape, c.color, c.radius, dpr);
  p.drawImage(s.at + QPointF(0, 5) - QPointF(s.reach, s.reach), s.image);
  return image;
}

} // namespace

// A shadow drawn again is the kept one, and the kept one is what a fresh
// blur gives; a shape of another size, colour or blur, or on a canvas of
// another pixel ratio, gets its own. More shapes than are kept, each drawn
// twice in a row and then all again, never get another's shadow.
TEST(Shapes, AKeptShadowIsTheFreshOneAndAnotherShapeGetsItsOwn) {
  const std::vector<ShadowCase> cases = {
      {"toast", Shapes::roundedRect(QRectF(24, 24, 300, 56), 12), QColor(0, 0, 0, 36), 12},
      {"toast, wider", Shapes::roundedRect(QRectF(24, 24, 340, 56), 12), QColor(0, 0, 0, 36), 12},
      {"toast, a pixel lower", Shapes::roundedRect(QRectF(24, 25, 300, 56), 12), QColor(0, 0, 0, 36), 12},
      {"toast, darker", Shapes::roundedRect(QRectF(24, 24, 300, 56), 12), QColor(0, 0, 0, 90), 12},
      {"toast, less blurred", Shapes::roundedRect(QRectF(24, 24, 300, 56), 12), QColor(0, 0, 0, 36), 8},
      {"month tip", Shapes::roundedRect(QRectF(16, 16, 150, 30), 7), QColor(0, 0, 0, 30), 8},
      {"month tip, longer", Shapes::roundedRect(QRectF(16, 16, 173, 30), 7), QColor(0, 0, 0, 30), 8},
      {"capsule", Shapes::capsule(QRectF(40, 60, 200, 40)), QColor(20, 40, 60, 50), 6},
  };
  for (const qreal dpr : {1.0, 2.0}) {
    std::vector<QImage> first;
    for (const ShadowCase& c : cases) {
      const QImage expected = fresh(c, dpr);
      first.push_back(drawn(c, dpr));
      EXPECT_TRUE(first.back() == expected) << c.name << " at ratio " << dpr;
      EXPECT_TRUE(drawn(c, dpr) == expected) << c.name << " drawn again, at ratio " << dpr;
    }
    for (std::size_t i = 0; i < cases.size(); ++i)
      EXPECT_TRUE(drawn(cases[i], dpr) == first[i]) << cases[i].name << " after the others, at ratio " << dpr;
    for (std::size_t i = 1; i < cases.size(); ++i)
      EXPECT_FALSE(first[i] == first[0]) << cases[i].name << " differs from " << cases[0].name;
  }
}
