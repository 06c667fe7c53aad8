/*
 * Draws a clickable card for one provider preset: an icon tile, the name, the host or "any IMAP
 * server", the preset's requirements and a chevron. The child widgets only draw, so the card
 * itself takes the pointer, Tab focus, Space and Return. Pointer hover and keyboard focus feed one
 * hover flag. hoverT_ animates that flag, fading the chevron in and blending the card's fill.
 * pointerInside_ and keyboardFocus_ keep the hover look on while either source still holds it. A
 * selected card gets a focus-tinted icon and a wider focus-coloured border.
 */
#include "Sheets/ProviderCard.h"

#include "Theme/FocusRing.h"
#include "Theme/Shapes.h"
#include "Theme/Theme.h"
#include "Views/TextBlock.h"
#include "Views/VaultCard.h"

#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace bx {

namespace {

// The icon tile: the symbol on paper in a rounded square with a rule border.
class IconTile : public ThemedWidget {
public:
  // The tile is a fixed 34×34 with the 15-point symbol centred in a margin-free layout.
  IconTile(const QString& symbol, const ThemeColor& tint, QWidget* parent) : ThemedWidget(parent) {
    setFixedSize(34, 34);
    auto* l = new QHBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    auto* s = new SymbolView(symbol, 15, tint, this);
    l->addWidget(s, 0, Qt::AlignCenter);
  }

protected:
  // The paper-coloured rounded card, radius 8, is painted beneath the symbol child.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    VaultCard::paint(p, QRectF(rect()), 8, Theme::paper);
  }
};

} // namespace

ProviderCard::ProviderCard(const ProviderPreset& preset, bool selected, QWidget* parent)
    : QAbstractButton(parent), preset_(preset), selected_(selected) {
  // Reachable with Tab and chosen with Space or Return; focus shows as the
  // hover look and the focus ring.
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setToolTip(QStringLiteral("Set up ") + preset.name);
  setAccessibleName(preset.name);
  // Makes Qt send hover events to the card, which the enter and leave handlers below rely on.
  setAttribute(Qt::WA_Hover);

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 12, 12, 12);
  row->setSpacing(12);
  row->addWidget(new IconTile(preset.symbol, selected ? Theme::focus : Theme::ink2, this), 0, Qt::AlignVCenter);

  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  auto* name = new TextBlock(preset.name, this);
  name->setTextFont(Theme::Font::headline());
  name->setColor(Theme::ink);
  name->setMaxLines(1);
  texts->addWidget(name);
  auto* host = new TextBlock(preset.host.isEmpty() ? QStringLiteral("any IMAP server") : preset.host, this);
  host->setTextFont(Theme::Font::system(10, QFont::Normal, true));
  host->setColor(Theme::ink3);
  host->setMaxLines(1);
  texts->addWidget(host);
  auto* needs = new TextBlock(preset.needs(), this);
  needs->setTextFont(Theme::Font::caption());
  needs->setColor(Theme::ink2);
  texts->addWidget(needs);
  row->addLayout(texts, 1);

  chevron_ = new SymbolView(QStringLiteral("chevron.right"), 10, Theme::ink3, this);
  auto* fade = new QGraphicsOpacityEffect(chevron_);
  fade->setOpacity(0.4);
  chevron_->setGraphicsEffect(fade);
  row->addWidget(chevron_, 0, Qt::AlignVCenter);

  // The children only draw: the pointer belongs to the tile.
  for (auto* child : findChildren<QWidget*>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);

  // t runs from 0 to 1, so the chevron's opacity goes from 0.4 to 1.0; halfway it is 0.7. update()
  // repaints the fill blend that uses the same t.
  connect(&hoverT_, &AnimatedValue::changed, this, [this, fade](double t) {
    fade->setOpacity(0.4 + 0.6 * t);
    update();
  });
}

QSize ProviderCard::sizeHint() const { return layout()->sizeHint(); }

void ProviderCard::setHovered(bool hover) {
  // Repeated calls with the same state return early, so a running animation is not restarted.
  if (hover_ == hover) return;
  hover_ = hover;
  hoverT_.animateTo(hover ? 1 : 0, Animation::spring(0.16, 0.85));
  update();
}

void ProviderCard::enterEvent(QEnterEvent*) {
  pointerInside_ = true;
  setHovered(true);
}
void ProviderCard::leaveEvent(QEvent*) {
  pointerInside_ = false;
  // Leaving with the pointer keeps the hover look if keyboard focus is still on the card.
  setHovered(keyboardFocus_);
}
void ProviderCard::focusInEvent(QFocusEvent* e) {
  QAbstractButton::focusInEvent(e);
  // Only focus the user moved here with the keyboard shows.
  keyboardFocus_ = e->reason() == Qt::TabFocusReason || e->reason() == Qt::BacktabFocusReason;
  if (keyboardFocus_) setHovered(true);
}
void ProviderCard::focusOutEvent(QFocusEvent* e) {
  QAbstractButton::focusOutEvent(e);
  keyboardFocus_ = false;
  // Losing focus keeps the hover look if the pointer is still inside.
  setHovered(pointerInside_);
}
void ProviderCard::keyPressEvent(QKeyEvent* e) {
  // Return chooses the tile the user moved to; otherwise it stays the
  // sheet's (Continue).
  if (keyboardFocus_ && (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)) {
    // click() goes through QAbstractButton, so it emits clicked just as a mouse press would.
    click();
    return;
  }
  QAbstractButton::keyPressEvent(e);
}

void ProviderCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = QRectF(rect());
  const qreal t = hoverT_.value();
  // The hover fill is translucent: laid over the panel it reads as a tint.
  const QColor hover = Theme::hover.resolved();
  // The hover colour's alpha is the blend weight over the panel colour, which turns the
  // translucent hover into an opaque colour. The fill then blends from raised to that colour by
  // the animation value.
  const QColor hovered = mixColors(Theme::panel.resolved(), QColor(hover.red(), hover.green(), hover.blue()),
                                   hover.alphaF());
  const QColor fill = mixColors(Theme::raised.resolved(), hovered, t);
  qreal width = 1;
  QColor stroke;
  if (selected_) {
    width = 1.5;
    stroke = Theme::focus.resolved();
    // A selected card's border is 1.5 wide in the focus colour at 60% of its alpha. Other cards
    // switch between the strong and plain rule with the hover flag, not the animation.
    stroke.setAlphaF(stroke.alphaF() * 0.6);
  } else {
    stroke = (hover_ ? Theme::ruleStrong : Theme::rule).resolved();
  }
  p.fillPath(Shapes::roundedRect(r, Theme::rCard), fill);
  Shapes::strokeInside(p, r, Theme::rCard, stroke, width);
  // The ring follows hasFocus, so it also shows for focus that didn't come from the keyboard. The
  // hover look needs keyboard focus or the pointer.
  if (hasFocus()) FocusRing::paint(p, r, Theme::rCard);
}

} // namespace bx
