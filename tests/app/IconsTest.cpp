#include "AppTestSupport.h"

#include "Theme/Icons.h"

#include <QFile>
#include <QPainter>
#include <QTextStream>

using namespace bx;

namespace {

QStringList tableSymbols() {
  QFile f(qEnvironmentVariable("BX_SOURCE_DIR", BX_SOURCE_DIR_FALLBACK) + "/Brindlebox/Resources/icons.tsv");
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << f.fileName().toStdString();
  QStringList out;
  QTextStream in(&f);
  while (!in.atEnd()) {
    const QString line = in.readLine();
    if (line.isEmpty() || line.startsWith('#')) continue;
    out << line.section('\t', 0, 0);
  }
  return out;
}

} // namespace

TEST(Icons, EverySymbolOfTheTableIsCompiledInAndDrawsInItsTint) {
  const QStringList symbols = tableSymbols();
  ASSERT_GT(symbols.size(), 50);
  EXPECT_EQ(Icons::symbols().size(), symbols.size());
  const QColor tint(0x23, 0x87, 0x7B);
  for (const QString& s : symbols) {
    SCOPED_TRACE(s.toStdString());
    ASSERT_TRUE(Icons::has(s));
    const QImage img = Icons::pixmap(s, 14, tint, 2.0).toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(img.width(), qCeil(Icons::boxSize(14) * 2));
    int inked = 0, offTint = 0;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) {
        const QColor c = img.pixelColor(x, y);
        if (c.alpha() < 255) continue;  // edges carry premultiplication rounding
        ++inked;
        if (!bx::test::near(c, tint, 3)) ++offTint;
      }
    EXPECT_GT(inked, 10);       // not blank
    EXPECT_EQ(offTint, 0);      // one colour: the tint
  }
}

TEST(Icons, SymbolsTheViewsNameAreInTheTable) {
  // A few names used across the interface, including ones drawn by the pieces themselves.
  for (const char* s : {"checkmark", "checkmark.shield.fill", "exclamationmark.triangle", "eye.slash", "lock.fill",
                        "person.crop.circle.badge.questionmark", "arrow.triangle.2.circlepath", "tray", "paperplane",
                        "xmark.bin", "y.circle.fill", "server.rack"})
    EXPECT_TRUE(Icons::has(s)) << s;
}

TEST(Icons, AnUnknownSymbolDrawsNothing) {
  EXPECT_FALSE(Icons::has("no.such.symbol"));
  QImage img(20, 20, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  Icons::paint(p, QRectF(0, 0, 20, 20), "no.such.symbol", Qt::red);
  p.end();
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) ASSERT_EQ(qAlpha(img.pixel(x, y)), 0);
}

// Icons are kept once drawn: asking again for a symbol at a size, tint and
// pixel ratio gives what the first drawing gave, and any of the four that
// differs gives a drawing of its own, whatever was asked in between.
TEST(Icons, AgainTheSameDrawingAndAnyOtherAskMadeAnew) {
  const QColor teal(0x23, 0x87, 0x7B), red(0xC0, 0x20, 0x20);
  auto draw = [](const char* symbol, qreal px, const QColor& c, qreal dpr) {
    return Icons::pixmap(symbol, px, c, dpr).toImage().convertToFormat(QImage::Format_ARGB32);
  };
  const QImage first = draw("tray", 14, teal, 2.0);
  struct Case {
    const char* name;
    QImage other;
  };
  const Case cases[] = {
      {"tint", draw("tray", 14, red, 2.0)},
      {"size", draw("tray", 20, teal, 2.0)},
      {"pixel ratio", draw("tray", 14, teal, 1.0)},
      {"symbol", draw("paperplane", 14, teal, 2.0)},
  };
  for (const Case& c : cases) EXPECT_NE(c.other, first) << c.name;
  EXPECT_EQ(draw("tray", 14, teal, 2.0), first);
  // The other tint is that tint all over.
  const QImage reddened = cases[0].other;
  for (int y = 0; y < reddened.height(); ++y)
    for (int x = 0; x < reddened.width(); ++x)
      if (reddened.pixelColor(x, y).alpha() == 255) EXPECT_TRUE(bx::test::near(reddened.pixelColor(x, y), red, 3));
}
