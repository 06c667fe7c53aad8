#pragma once

#include "Theme/ThemeColor.h"
#include "Views/ThemedWidget.h"

#include <QFont>

class QPainter;

namespace bx {

// Plain text (never rich text) in one font and theme colour, wrapped at word
// boundaries to the width it is given, cut to `maxLines` lines with an
// ellipsis (0 = no limit).
class TextBlock : public ThemedWidget {
  Q_OBJECT
public:
  explicit TextBlock(const QString& text = {}, QWidget* parent = nullptr);

  void setText(const QString& text);
  QString text() const { return text_; }
  void setTextFont(const QFont& font);
  QFont textFont() const { return font_; }
  void setColor(const ThemeColor& color);
  ThemeColor color() const { return color_; }
  void setMaxLines(int lines);
  int maxLines() const { return maxLines_; }
  // Horizontal alignment of each line: Qt::AlignLeft or Qt::AlignHCenter.
  void setAlignment(Qt::Alignment alignment);
  // The widest the text is laid out (its ideal width is never more).
  void setMaxTextWidth(int width);
  void setStrikeOut(bool on);
  // The colour the block stands on. Once set, the block fills its own box
  // with it, so that a new text draws the block alone rather than
  // everything behind it as well.
  void setBackground(const ThemeColor& color);

  // The lines shown at `width`, after the line limit.
  QStringList linesForWidth(int width) const;
  // The same for any text: `text` in `font` wrapped at `width`, cut to
  // `maxLines` (0 = no limit) with an ellipsis.
  static QStringList wrap(const QString& text, const QFont& font, int width, int maxLines);
  // Widest paragraph of `text` in `font`, unwrapped.
  static qreal idealWidth(const QString& text, const QFont& font);
  // Distance from the top to the first line's baseline.
  int firstBaseline() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

protected:
  void paintEvent(QPaintEvent*) override;
  // Fills `area` with the background, when one is set.
  void fillBackground(QPainter& p, const QRect& area) const;

private:
  struct Laid {
    QStringList lines;
    qreal lineHeight = 0;
  };
  // The text laid out at `width`: the last two widths asked are kept until
  // the text or its look changes, as a layout asks the height for the same
  // widths many times over and the paint wants the lines once more.
  const Laid& laidOut(int width) const;
  // `text` in `font` wrapped at `width`, cut to `maxLines` with an ellipsis.
  static Laid layoutText(const QString& text, const QFont& font, int width, int maxLines);
  int idealTextWidth() const;
  void forgetLayouts();
  void changed();

  struct CachedLayout {
    int width = -1;
    Laid laid;
  };
  mutable CachedLayout cache_[2];
  mutable int cacheNext_ = 0;
  mutable int idealWidth_ = -1;

  QString text_;
  QFont font_;
  ThemeColor color_;
  int maxLines_ = 0;
  Qt::Alignment alignment_ = Qt::AlignLeft;
  int maxTextWidth_ = QWIDGETSIZE_MAX;
  bool opaque_ = false;
  ThemeColor background_;
};

// A symbol drawn tinted in a fixed box; the box is `boxWidth` wide (the
// icon's own size when 0) and as tall as the icon.
class SymbolView : public ThemedWidget {
  Q_OBJECT
public:
  SymbolView(const QString& symbol, qreal fontPixels, const ThemeColor& color, QWidget* parent = nullptr);

  void setSymbol(const QString& symbol);
  QString symbol() const { return symbol_; }
  void setColor(const ThemeColor& color);
  ThemeColor color() const { return color_; }
  void setBoxWidth(int width);
  void setScaleFactor(qreal scale);  // for the bounce effect
  qreal scaleFactor() const { return scale_; }

  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent*) override;

private:
  QString symbol_;
  qreal fontPixels_;
  ThemeColor color_;
  int boxWidth_ = 0;
  qreal scale_ = 1;
};

// One bounce of a symbol: up by a fifth and back, over the spring's time
// (the fade's under Reduce Motion); nothing while animations are instant.
void bounceSymbol(SymbolView* symbol);

} // namespace bx
