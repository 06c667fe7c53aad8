// The application's style over the toolkit's own: scroll bars drawn in
// bands that keep to the painting thread, with the base style's pixels.

#include "AppTestSupport.h"
#include "Shell/AppPalette.h"

#include <QApplication>
#include <QPainter>
#include <QProxyStyle>
#include <QScrollBar>
#include <QSemaphore>
#include <QStyleOptionSlider>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>

using namespace bx;

namespace {

struct Bar : QScrollBar {
  using QScrollBar::QScrollBar;
  using QScrollBar::initStyleOption;
};

// The application's style, installed as the application does, and the
// style it draws over.
struct Styles {
  QStyle* app;
  QStyle* base;
};
Styles installed() {
  AppPalette::install();
  auto* proxy = qobject_cast<QProxyStyle*>(QApplication::style());
  return {QApplication::style(), proxy ? proxy->baseStyle() : nullptr};
}

QImage drawn(QStyle* style, const QStyleOptionSlider& option, const QSize& size) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(QColor(200, 220, 240));
  QPainter p(&image);
  style->drawComplexControl(QStyle::CC_ScrollBar, &option, &p, nullptr);
  return image;
}

// Where two images of one size first differ, for a failure's message.
std::string firstDifference(const QImage& a, const QImage& b) {
  int count = 0;
  std::string first;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      if (a.pixel(x, y) != b.pixel(x, y) && count++ == 0)
        first = QStringLiteral("%1,%2: %3 against %4")
                    .arg(x).arg(y).arg(a.pixel(x, y), 8, 16).arg(b.pixel(x, y), 8, 16).toStdString();
  return count == 0 ? std::string("none") : first + " (" + std::to_string(count) + " pixels)";
}

}  // namespace

TEST(AppStyle, ScrollBarsHaveTheBaseStylesPixels) {
  const Styles styles = installed();
  ASSERT_NE(styles.base, nullptr);
  const struct Case {
    const char* name;
    Qt::Orientation orientation;
    QSize size;
    int value;  // of 0…10000
    std::function<void(QStyleOptionSlider&)> state;
  } cases[] = {
      {"tall, at the top", Qt::Vertical, QSize(14, 1100), 0, {}},
      {"tall, in the middle", Qt::Vertical, QSize(14, 1100), 5000, {}},
      {"tall, at the end", Qt::Vertical, QSize(14, 1100), 10000, {}},
      {"tall, slider pressed",
       Qt::Vertical,
       QSize(14, 1100),
       3000,
       [](QStyleOptionSlider& o) {
         o.activeSubControls = QStyle::SC_ScrollBarSlider;
         o.state |= QStyle::State_Sunken;
       }},
      {"tall, pointer over the page below", Qt::Vertical, QSize(14, 1100), 2000,
       [](QStyleOptionSlider& o) {
         o.activeSubControls = QStyle::SC_ScrollBarAddPage;
         o.state |= QStyle::State_MouseOver;
       }},
      {"tall, disabled", Qt::Vertical, QSize(14, 1100), 7000,
       [](QStyleOptionSlider& o) { o.state &= ~QStyle::State_Enabled; }},
      {"tall, in translucent colours", Qt::Vertical, QSize(14, 1100), 7000,
       [](QStyleOptionSlider& o) {
         for (QPalette::ColorRole role : {QPalette::Button, QPalette::Window})
           o.palette.setColor(role, QColor(90, 120, 150, 110));
       }},
      {"a band's height and one row more", Qt::Vertical, QSize(14, 65), 4000, {}},
      {"short", Qt::Vertical, QSize(14, 40), 4000, {}},
      {"wide", Qt::Horizontal, QSize(900, 14), 6000, {}},
  };
  for (const Case& c : cases) {
    Bar bar(c.orientation);
    bar.resize(c.size);
    bar.setRange(0, 10000);
    bar.setPageStep(800);
    bar.setValue(c.value);
    QStyleOptionSlider option;
    bar.initStyleOption(&option);
    option.rect = QRect(QPoint(0, 0), c.size);
    option.subControls = QStyle::SC_All;
    if (c.state) c.state(option);
    // As a widget draws it: on a device of its own size.
    const QImage once = drawn(styles.base, option, c.size);
    const QImage banded = drawn(styles.app, option, c.size);
    EXPECT_TRUE(banded == once) << c.name << "; " << firstDifference(banded, once);
  }
}

// A list's scroll bar as the window paints it: the whole bar, or the part a
// change left dirty, in the application's style and in its base style.
TEST(AppStyle, AScrollBarWidgetPaintsTheBaseStylesPixels) {
  const Styles styles = installed();
  ASSERT_NE(styles.base, nullptr);
  Bar app(Qt::Vertical), base(Qt::Vertical);
  base.setStyle(styles.base);
  for (Bar* bar : {&app, &base}) {
    bar->resize(14, 1100);
    bar->setRange(0, 50000);
    bar->setPageStep(900);
    bar->setValue(12000);
  }
  for (const QRegion& dirty : {QRegion(0, 0, 14, 1100), QRegion(0, 333, 14, 500), QRegion(3, 20, 8, 1000)}) {
    QImage a(16, 1104, QImage::Format_ARGB32_Premultiplied), b = a;
    a.fill(QColor(200, 220, 240));
    b.fill(QColor(200, 220, 240));
    app.render(&a, QPoint(2, 3), dirty, QWidget::DrawChildren);
    base.render(&b, QPoint(2, 3), dirty, QWidget::DrawChildren);
    EXPECT_TRUE(a == b) << firstDifference(a, b) << ", " << dirty.boundingRect().y() << "+" << dirty.boundingRect().height();
  }
}

// A scroll bar as tall as a list is drawn with every pool thread held until
// it is done: a drawing that waited for the pool would run the hold out.
TEST(AppStyle, ATallScrollBarDoesNotWaitForTheSharedPool) {
  const Styles styles = installed();
  Bar bar(Qt::Vertical);
  bar.resize(14, 1100);
  bar.setRange(0, 10000);
  bar.setValue(2500);
  QStyleOptionSlider option;
  bar.initStyleOption(&option);
  option.subControls = QStyle::SC_All;

  QImage image;
  EXPECT_TRUE(test::runsWithThePoolHeld([&] { image = drawn(styles.app, option, bar.size()); }));
  EXPECT_NE(image.pixel(7, 550), qRgb(200, 220, 240)) << "the groove was drawn";
}

// A bar drawn again for a new range, as every key typed into the search
// draws the list's, is copied from the last drawing only while its parts
// stay where they were: a handle that grew, moved or lit up is drawn anew.
TEST(AppStyle, ABarDrawnAgainShowsItsNewRangeAndState) {
  const Styles styles = installed();
  ASSERT_NE(styles.base, nullptr);
  const struct Step {
    const char* name;
    int maximum, value;
    QStyle::State extra;
  } steps[] = {
      {"thousands of rows", 50000, 0, {}},
      {"fewer rows, the handle as it was", 42000, 0, {}},
      {"a few pages", 2000, 0, {}},
      {"scrolled down", 2000, 700, {}},
      {"at the end", 2000, 2000, {}},
      {"pointer over the handle", 2000, 2000, QStyle::State_MouseOver},
      {"thousands of rows again", 50000, 0, {}},
  };
  const QSize size(14, 1100);
  // One bar throughout, as the list keeps its own.
  Bar bar(Qt::Vertical);
  bar.resize(size);
  for (const Step& s : steps) {
    bar.setRange(0, s.maximum);
    bar.setPageStep(900);
    bar.setValue(s.value);
    QStyleOptionSlider option;
    bar.initStyleOption(&option);
    option.rect = QRect(QPoint(0, 0), size);
    option.subControls = QStyle::SC_All;
    if (s.extra) {
      option.state |= s.extra;
      option.activeSubControls = QStyle::SC_ScrollBarSlider;
    }
    const QImage once = drawn(styles.base, option, size);
    // Twice: the second is the copy where there is one.
    for (int i = 0; i < 2; ++i) {
      const QImage app = drawn(styles.app, option, size);
      EXPECT_TRUE(app == once) << s.name << "; " << firstDifference(app, once);
    }
  }
}
