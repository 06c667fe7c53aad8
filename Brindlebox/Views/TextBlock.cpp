#include "Views/TextBlock.h"

#include "Theme/Icons.h"
#include "Theme/Motion.h"
#include "Theme/Theme.h"

#include <QAccessibleWidget>
#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QTextLayout>
#include <QVariantAnimation>
#include <QtMath>

#include <algorithm>
#include <cmath>

namespace bx {

TextBlock::Laid TextBlock::layoutText(const QString& text, const QFont& font, int width, int maxLines) {
  Laid out;
  QFontMetricsF fm(font);
  out.lineHeight = fm.height();
  if (text.isEmpty()) return out;
  QString t = text;
  t.replace(QLatin1Char('\n'), QChar::LineSeparator);
  QTextLayout layout(t, font);
  QTextOption opt;
  opt.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(opt);
  layout.beginLayout();
  QList<QPair<int, int>> ranges;
  for (;;) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(std::max(1, width));
    ranges.append({line.textStart(), line.textLength()});
  }
  layout.endLayout();
  const int shown = (maxLines > 0) ? std::min<int>(maxLines, ranges.size()) : ranges.size();
  for (int i = 0; i < shown; ++i) {
    QString s = t.mid(ranges[i].first, ranges[i].second);
    if (i == shown - 1 && shown < ranges.size()) {
      // The last line shown ends in an ellipsis: after its own text when it
      // ended at a line break, else where the rest of the text runs out of
      // width.
      const bool hardBreak = s.endsWith(QChar::LineSeparator);
      QString rest = hardBreak ? s.chopped(1).trimmed() + QChar(0x2026) : t.mid(ranges[i].first);
      rest.replace(QChar::LineSeparator, QLatin1Char(' '));
      s = fm.elidedText(rest, Qt::ElideRight, width);
    }
    while (s.endsWith(QChar::LineSeparator) || s.endsWith(QLatin1Char(' '))) s.chop(1);
    out.lines << s;
  }
  return out;
}

namespace {

// A block is drawn text: to a screen reader it is static text reading the
// whole text (not the lines cut short with an ellipsis).
class TextBlockAccessible : public QAccessibleWidget {
public:
  explicit TextBlockAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::StaticText) {}
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) {
      const QString own = widget()->accessibleName();
      return own.isEmpty() ? static_cast<const TextBlock*>(widget())->text().simplified() : own;
    }
    return QAccessibleWidget::text(t);
  }
};

QAccessibleInterface* textBlockAccessible(const QString& className, QObject* object) {
  if (className == QLatin1String("bx::TextBlock") && object && object->isWidgetType())
    return new TextBlockAccessible(static_cast<QWidget*>(object));
  return nullptr;
}

} // namespace

TextBlock::TextBlock(const QString& text, QWidget* parent)
    : ThemedWidget(parent), text_(text), font_(Theme::Font::body()), color_(Theme::ink) {
  static const bool named = [] {
    QAccessible::installFactory(textBlockAccessible);
    return true;
  }();
  Q_UNUSED(named);
  QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Preferred);
  sp.setHeightForWidth(true);
  setSizePolicy(sp);
}

void TextBlock::forgetLayouts() {
  for (CachedLayout& c : cache_) c = {};
  idealWidth_ = -1;
}

void TextBlock::changed() {
  forgetLayouts();
  updateGeometry();
  update();
}

const TextBlock::Laid& TextBlock::laidOut(int width) const {
  for (const CachedLayout& c : cache_)
    if (c.width == width) return c.laid;
  CachedLayout& slot = cache_[cacheNext_];
  cacheNext_ = 1 - cacheNext_;
  slot.width = width;
  // A text of one line that the size hint has measured and that fits is
  // its own line: a counter or a search's words change it on every key,
  // and laying it out again only to find that would shape it once more.
  const bool plain = !text_.isEmpty() && std::none_of(text_.begin(), text_.end(), [](QChar c) {
    return c.unicode() < 0x20 || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
  });
  if (plain && idealWidth_ >= 0 && idealWidth_ <= width) {
    QString line = text_;
    while (line.endsWith(QLatin1Char(' '))) line.chop(1);
    slot.laid = Laid{{line}, QFontMetricsF(font_).height()};
    return slot.laid;
  }
  slot.laid = layoutText(text_, font_, width, maxLines_);
  return slot.laid;
}

void TextBlock::setText(const QString& text) {
  if (text == text_) return;
  // One line is one line tall at any width: a new text as wide as the old
  // leaves every layout the block is in as it was, so only the block is
  // drawn again. A scan's counter changes its text many times a second,
  // and laying out the column around it each time would cost more than
  // the scan's own reports.
  const bool oneLine = maxLines_ == 1;
  const QSize hint = oneLine ? sizeHint() : QSize(), minHint = oneLine ? minimumSizeHint() : QSize();
  text_ = text;
  forgetLayouts();
  if (oneLine && sizeHint() == hint && minimumSizeHint() == minHint) {
    update();
    return;
  }
  changed();
}
void TextBlock::setTextFont(const QFont& font) {
  font_ = font;
  changed();
}
void TextBlock::setColor(const ThemeColor& color) {
  color_ = color;
  update();
}
void TextBlock::setMaxLines(int lines) {
  maxLines_ = lines;
  changed();
}
void TextBlock::setAlignment(Qt::Alignment alignment) {
  alignment_ = alignment;
  update();
}
void TextBlock::setMaxTextWidth(int width) {
  maxTextWidth_ = width;
  changed();
}
void TextBlock::setStrikeOut(bool on) {
  font_.setStrikeOut(on);
  forgetLayouts();
  update();
}

void TextBlock::setBackground(const ThemeColor& color) {
  background_ = color;
  opaque_ = true;
  setAttribute(Qt::WA_OpaquePaintEvent);
  update();
}

void TextBlock::fillBackground(QPainter& p, const QRect& area) const {
  if (opaque_) p.fillRect(area, background_.resolved());
}

qreal TextBlock::idealWidth(const QString& text, const QFont& font) {
  QFontMetricsF fm(font);
  qreal w = 0;
  for (const QString& para : text.split(QLatin1Char('\n'))) w = std::max(w, fm.horizontalAdvance(para));
  return w;
}

QStringList TextBlock::wrap(const QString& text, const QFont& font, int width, int maxLines) {
  return layoutText(text, font, width, maxLines).lines;
}

int TextBlock::idealTextWidth() const {
  if (idealWidth_ < 0) idealWidth_ = qCeil(idealWidth(text_, font_)) + 1;
  return std::min(idealWidth_, maxTextWidth_);
}

QStringList TextBlock::linesForWidth(int width) const { return laidOut(std::min(width, maxTextWidth_)).lines; }

int TextBlock::heightForWidth(int width) const {
  // One line, or none, is one line tall: no layout needed to know it.
  if (maxLines_ == 1) return qCeil(QFontMetricsF(font_).height());
  const Laid& l = laidOut(std::min(width, maxTextWidth_));
  return qCeil(l.lineHeight * std::max<qsizetype>(1, l.lines.size()));
}

int TextBlock::firstBaseline() const { return qCeil(QFontMetricsF(font_).ascent()); }

QSize TextBlock::sizeHint() const {
  const int w = idealTextWidth();
  return QSize(w, heightForWidth(w));
}

// The height for any real width comes from heightForWidth; the minimum is
// one line, or a narrow squeeze would make every layout above it tall.
QSize TextBlock::minimumSizeHint() const {
  return QSize(std::min(idealTextWidth(), 40), qCeil(QFontMetricsF(font_).height()));
}

void TextBlock::paintEvent(QPaintEvent* e) {
  QPainter p(this);
  fillBackground(p, e->rect());
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setFont(font_);
  p.setPen(color_.resolved());
  const int w = std::min(width(), maxTextWidth_);
  const qreal x0 = (alignment_ & Qt::AlignHCenter) ? (width() - w) / 2.0 : 0;
  const Laid& l = laidOut(w);
  QFontMetricsF fm(font_);
  qreal y = 0;
  for (const QString& line : l.lines) {
    qreal x = x0;
    if (alignment_ & Qt::AlignHCenter) x = x0 + (w - fm.horizontalAdvance(line)) / 2;
    p.drawText(QPointF(x, y + fm.ascent()), line);
    y += l.lineHeight;
  }
}

SymbolView::SymbolView(const QString& symbol, qreal fontPixels, const ThemeColor& color, QWidget* parent)
    : ThemedWidget(parent), symbol_(symbol), fontPixels_(fontPixels), color_(color) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SymbolView::setSymbol(const QString& symbol) {
  if (symbol == symbol_) return;
  symbol_ = symbol;
  update();
}
void SymbolView::setColor(const ThemeColor& color) {
  if (color == color_) return;
  color_ = color;
  update();
}
void SymbolView::setBoxWidth(int width) {
  boxWidth_ = width;
  updateGeometry();
}
void SymbolView::setScaleFactor(qreal scale) {
  scale_ = scale;
  update();
}

QSize SymbolView::sizeHint() const {
  const int side = qCeil(Icons::boxSize(fontPixels_));
  return QSize(boxWidth_ > 0 ? boxWidth_ : side, side);
}

void SymbolView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const qreal side = Icons::boxSize(fontPixels_);
  QRectF box((width() - side) / 2, (height() - side) / 2, side, side);
  if (scale_ != 1) {
    p.translate(box.center());
    p.scale(scale_, scale_);
    p.translate(-box.center());
  }
  Icons::paint(p, box, symbol_, color_.resolved());
}

void bounceSymbol(SymbolView* symbol) {
  if (!symbol || Motion::isInstant()) return;
  auto* anim = new QVariantAnimation(symbol);
  anim->setDuration(std::max(200, motion(Motion::spring).durationMs()));
  anim->setStartValue(0.0);
  anim->setEndValue(1.0);
  QObject::connect(anim, &QVariantAnimation::valueChanged, symbol, [symbol](const QVariant& v) {
    const double t = v.toDouble();
    symbol->setScaleFactor(1.0 + 0.2 * std::sin(t * M_PI));
  });
  QObject::connect(anim, &QVariantAnimation::finished, symbol, [symbol] { symbol->setScaleFactor(1.0); });
  anim->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace bx
