/*
 * Decides how pieces of the reader come and go, and plays those changes. ReaderTransition picks an
 * offset and a curve when it is asked, and falls back to a plain fade while Reduce Motion is on.
 * PaneTransition covers the pane with a snapshot of the old content that fades away. Under it, the
 * new content slides up through SlidingColumn::setSlide, from the offset down to 0. A newer play
 * first finishes and deletes any running transition on the same pane. PieceFade and fadePiece do
 * the same for one small widget: a graphics effect draws it at a changing opacity and rise, and
 * the effect is removed when the fade ends.
 */
#include "Reader/ReaderMotion.h"

#include "Platform/ReduceMotion.h"
#include "Theme/Theme.h"

#include <QBoxLayout>
#include <QGraphicsOpacityEffect>
#include <QPainter>

namespace bx {

namespace {
// Response of 0.22 with a damping of 1.0, so it has no bounce.
const Animation kReaderSpring = Animation::spring(0.22, 1.0);
}  // namespace

ReaderTransition ReaderTransition::reader() {
  if (ReduceMotion::isOn()) return {0, Motion::fade};
  return {6, kReaderSpring};
}

ReaderTransition ReaderTransition::emptyState() {
  return {0, ReduceMotion::isOn() ? Motion::fade : kReaderSpring};
}

ReaderTransition ReaderTransition::linkList() {
  if (ReduceMotion::isOn()) return {0, Motion::fade};
  return {8, Motion::spring};
}

void SlidingColumn::setSlide(int pixels) {
  // An unchanged slide costs no layout. A column that has never been laid out has nothing to move
  // yet; its first setGeometry applies slide_.
  if (pixels == slide_) return;
  slide_ = pixels;
  if (!geometry().isEmpty()) setGeometry(geometry());
}

void SlidingColumn::setGeometry(const QRect& rect) {
  // The box places its items only when something changed; back at their
  // places first, they move by this slide and never by the sum of all.
  auto moveAll = [this](int dy) {
    if (dy)
      for (int i = 0; i < count(); ++i)
        if (QWidget* w = itemAt(i)->widget()) w->move(w->x(), w->y() + dy);
  };
  // Undo the last slide before the box lays out, then apply the new one. Example: applied_ 4 and
  // slide_ 2 move each widget up 4 and then down 2. If nothing had changed, the box would not
  // re-place the widgets, and without the undo the offsets would add up over successive calls.
  moveAll(-applied_);
  QVBoxLayout::setGeometry(rect);
  moveAll(slide_);
  applied_ = slide_;
}

PaneTransition* PaneTransition::play(QWidget* pane, SlidingColumn* layout, const QImage& leaving,
                                     const ReaderTransition& how) {
  // Returns nullptr here, so callers must allow for no transition being made.
  if (Motion::isInstant() || !pane->isVisible()) return nullptr;
  // One at a time: a newer change starts from where the pane is now.
  for (auto* running : pane->findChildren<PaneTransition*>(QString(), Qt::FindDirectChildrenOnly)) {
    running->clock_.stop();
    running->step(1);
    delete running;
  }
  return new PaneTransition(pane, layout, leaving, how);
}

PaneTransition::PaneTransition(QWidget* pane, SlidingColumn* layout, const QImage& leaving, const ReaderTransition& how)
    : QWidget(pane), layout_(layout), leaving_(leaving), how_(how) {
  setObjectName(QStringLiteral("paneTransition"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  setGeometry(pane->rect());
  raise();
  show();

  clock_.setStartValue(0.0);
  clock_.setEndValue(1.0);
  clock_.setDuration(how_.animation.durationMs());
  connect(&clock_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& v) { step(how_.animation.progress(v.toDouble())); });
  connect(&clock_, &QAbstractAnimation::finished, this, [this] {
    step(1);
    deleteLater();
  });
  // The first state is drawn before the clock starts: full cover, full snapshot and the whole
  // offset. The first frame therefore never shows the new content in place.
  step(0);
  clock_.start();
}

void PaneTransition::step(double progress) {
  progress_ = progress;
  // Slide is offset × (1 − progress), rounded. Example: offset 6 at progress 0.5 gives 3. The min
  // keeps the slide from going negative if the curve passes 1.
  if (layout_ && how_.offset) layout_->setSlide(int(std::lround(how_.offset * (1 - std::min(1.0, progress)))));
  // Re-fitting to the parent on every step keeps the overlay covering the pane if the pane is
  // resized mid-transition.
  if (parentWidget()) setGeometry(parentWidget()->rect());
  update();
}

void PaneTransition::paintEvent(QPaintEvent*) {
  const double p = std::clamp(progress_, 0.0, 1.0);
  // At the end nothing is drawn, so the overlay is fully transparent until it is deleted.
  if (p >= 1) return;
  QPainter painter(this);
  // The arriving content shows through as the panel colour clears…
  QColor cover = Theme::panel.resolved();
  // The panel colour's own alpha is scaled by 1 − p, so the cover clears at the same rate as the
  // snapshot.
  cover.setAlphaF(float(cover.alphaF() * (1 - p)));
  painter.fillRect(rect(), cover);
  // …while the leaving one fades out above it.
  if (!leaving_.isNull()) {
    painter.setOpacity(1 - p);
    painter.drawImage(0, 0, leaving_);
  }
}

void PieceFade::set(double opacity, int rise) {
  // Skips the repaint when neither value has changed.
  if (opacity == opacity_ && rise == rise_) return;
  opacity_ = opacity;
  rise_ = rise;
  update();
}

void PieceFade::draw(QPainter* painter) {
  QPoint offset;
  // NoPad gives the widget's own pixmap. The extra room below comes from boundingRectFor, which
  // grows the rect by maxRise_ so a risen drawing is not clipped.
  const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
  painter->save();
  painter->setOpacity(painter->opacity() * opacity_);
  painter->drawPixmap(offset + QPoint(0, rise_), pixmap);
  painter->restore();
}

void fadePiece(QWidget* widget, bool in, const ReaderTransition& how, std::function<void()> done) {
  // A piece just added is not shown yet, but its window is.
  if (Motion::isInstant() || !widget->window()->isVisible()) {
    if (done) done();
    return;
  }
  auto* effect = new PieceFade(how.offset, widget);
  const auto show = [effect, how](double shown) {
    effect->set(shown, int(std::lround(how.offset * (1 - shown))));
  };
  // The starting opacity and rise are set before the effect is attached, so the piece never
  // flashes at full opacity for one frame.
  show(in ? 0 : 1);
  widget->setGraphicsEffect(effect);
  auto* clock = new QVariantAnimation(widget);
  clock->setStartValue(0.0);
  clock->setEndValue(1.0);
  clock->setDuration(how.animation.durationMs());
  QPointer<QWidget> guard(widget);
  QObject::connect(clock, &QVariantAnimation::valueChanged, widget, [=](const QVariant& v) {
    const double p = std::clamp(how.animation.progress(v.toDouble()), 0.0, 1.0);
    show(in ? p : 1 - p);
  });
  QObject::connect(clock, &QAbstractAnimation::finished, widget, [=] {
    if (guard) guard->setGraphicsEffect(nullptr);
    if (done) done();
  });
  // The clock deletes itself once it stops. It is also parented to the widget, so it goes with the
  // widget.
  clock->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace bx
