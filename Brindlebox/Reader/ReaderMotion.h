#pragma once

#include "Theme/Motion.h"

#include <QBoxLayout>
#include <QGraphicsEffect>
#include <QImage>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>

class QBoxLayout;

namespace bx {

// How a piece of the reader comes and goes: `offset` is how far below its
// place it starts (0 = fades only), `animation` what moves it. Read when the
// change happens: under Reduce Motion every one of them is a fade.
struct ReaderTransition {
  int offset = 0;
  Animation animation = Motion::fade;

  // The reader replacing what the pane showed: from 6 below, with a spring
  // of response 0.22 and no bounce.
  static ReaderTransition reader();
  // The empty state: opacity only, on the same spring.
  static ReaderTransition emptyState();
  // The list of deceptive links: from 8 below, with Motion::spring.
  static ReaderTransition linkList();
};

// A column whose items can be shown moved down by a few pixels at their
// laid-out size: a transition's slide that never resizes what slides (a web
// view made smaller and larger again on every frame draws its page anew
// each time).
class SlidingColumn : public QVBoxLayout {
public:
  using QVBoxLayout::QVBoxLayout;
  // Moves the items `pixels` below their places now and at every later
  // layout, until set back to 0.
  void setSlide(int pixels);
  int slide() const { return slide_; }
  void setGeometry(const QRect& rect) override;

private:
  int slide_ = 0;
  int applied_ = 0;
};

// Plays one change of a pane in place: the leaving content (a snapshot)
// fades out while the arriving content fades in and, through the top margin
// of the layout that holds it, slides up from `offset` to its place. Covers
// the pane without taking its clicks; removes itself at the end.
class PaneTransition : public QWidget {
  Q_OBJECT
public:
  // Nothing plays (and nothing is made) while animations are instant or the
  // pane is hidden; returns the transition otherwise.
  static PaneTransition* play(QWidget* pane, SlidingColumn* layout, const QImage& leaving, const ReaderTransition& how);

  // How far it is: 0 at the start, 1 at the end.
  double progress() const { return progress_; }
  // The picture of what the pane showed before, fading out.
  const QImage& leaving() const { return leaving_; }
  const ReaderTransition& transition() const { return how_; }

protected:
  void paintEvent(QPaintEvent*) override;

private:
  PaneTransition(QWidget* pane, SlidingColumn* layout, const QImage& leaving, const ReaderTransition& how);
  void step(double progress);

  QPointer<SlidingColumn> layout_;
  QImage leaving_;
  ReaderTransition how_;
  QVariantAnimation clock_;
  double progress_ = 0;
};

// A piece's fade: drawn at `opacity`, `rise` pixels below its place. The
// piece keeps its laid-out size all the while, so what sits below it (the
// web view) is not resized on every frame.
class PieceFade : public QGraphicsEffect {
  Q_OBJECT
public:
  explicit PieceFade(int maxRise, QObject* parent = nullptr) : QGraphicsEffect(parent), maxRise_(maxRise) {}
  double opacity() const { return opacity_; }
  int rise() const { return rise_; }
  void set(double opacity, int rise);
  QRectF boundingRectFor(const QRectF& rect) const override { return rect.adjusted(0, 0, 0, maxRise_); }

protected:
  void draw(QPainter* painter) override;

private:
  int maxRise_;
  double opacity_ = 1;
  int rise_ = 0;
};

// Fades `widget` in (with `how.offset` of rise) or out, then runs `done`.
// Used for small pieces without a web view (the link list, the images
// button); `done` runs at once when animations are instant.
void fadePiece(QWidget* widget, bool in, const ReaderTransition& how, std::function<void()> done = {});

} // namespace bx
