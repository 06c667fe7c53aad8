#pragma once

#include "Theme/AnimatedValue.h"
#include "Views/TextBlock.h"

#include <QGlyphRun>
#include <QList>

namespace bx {

// A one-line text of numbers whose changes roll: each character that
// changed moves out upwards while its successor comes in from below (the
// other way when counting down), both fading; a change of length rolls the
// whole text. Under Reduce Motion the two texts only cross-fade. Unchanged
// characters stay still.
class CountText : public TextBlock {
  Q_OBJECT

  // The pieces of one roll with their glyphs shaped: made once for a change
  // of text, drawn at every frame of it.
  struct Roll {
    struct Piece {
      QList<QGlyphRun> glyphs;  // baseline at y = 0, left edge at x = 0
      qreal left = 0;           // from the origin, the texts' left edges aligned
      qreal right = 0;          // the same with their right edges aligned
      int moves = 0;            // 0 still, -1 going out, +1 coming in
    };
    QList<Piece> pieces;
    qreal travel = 0;  // how far a piece moves up (down when negative) over the roll
    // Shaped for `device` (its resolution), as drawText would shape them.
    static Roll make(const QFont& font, const QPaintDevice* device, const QString& from, const QString& to,
                     bool down);
    void paint(QPainter& p, QPointF origin, qreal t, bool alignRight) const;
  };

public:
  explicit CountText(const Animation& animation, QWidget* parent = nullptr);

  // Shows `text`; `countsDown` sends the roll the other way.
  void setCount(const QString& text, bool countsDown = false);
  bool isRolling() const { return roll_.isRunning(); }
  // The text being replaced while rolling, else empty.
  QString previousText() const { return isRolling() ? previous_ : QString(); }

  // Draws the roll from `from` to `to` at `t` (0…1) in the painter's font
  // and pen, with the first baseline at `origin`; `alignRight` keeps both
  // texts' right edges at origin.x + width of the wider. For painted
  // lists that roll their counts themselves.
  static void paintRoll(QPainter& p, QPointF origin, const QString& from, const QString& to, qreal t, bool down,
                        bool alignRight = false);

  // paintRoll in `font` for a caller that draws every frame of a roll: its
  // glyphs are shaped at the first frame and kept for the others while the
  // texts, the direction, the font, the device and Reduce Motion stay.
  class RollGlyphs {
  public:
    void paint(QPainter& p, const QFont& font, QPointF origin, const QString& from, const QString& to, qreal t,
               bool down, bool alignRight = false);

  private:
    Roll roll_;
    QString from_, to_;
    QFont font_;
    const QPaintDevice* device_ = nullptr;
    int dpiX_ = 0, dpiY_ = 0;
    qreal dpr_ = 0;
    bool down_ = false, still_ = false, valid_ = false;
  };

protected:
  void paintEvent(QPaintEvent* e) override;

private:
  Animation animation_;
  AnimatedValue roll_;
  QString previous_;
  bool down_ = false;
  // The roll now shown.
  RollGlyphs glyphs_;
};

} // namespace bx
