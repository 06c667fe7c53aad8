/*
 * Shows a rounded, faintly tinted note with a symbol on the left. Next to the symbol are a bold
 * title, optional wrapped text, bullet lines and, on the right, an optional quiet button. The tone
 * picks one accent used for the icon, the bullet dots, the 6 % fill and the 70 % left edge bar.
 * Its height follows its width through the layout, so wrapped text blocks make the note taller.
 */
#include "Views/SafetyNote.h"

#include "Orrery/Bands.h"

#include "Theme/Shapes.h"
#include "Theme/Theme.h"
#include "Views/TextBlock.h"
#include "Views/VaultButton.h"

#include <QBoxLayout>
#include <QPainter>

namespace bx {

namespace {

constexpr qreal kRadius = 8;

// One bullet line: a 4 px dot in the accent at 70 % whose bottom sits 1 px
// above the text's first baseline, 6 px before the text.
class BulletRow : public ThemedWidget {
public:
  BulletRow(const QString& line, const ThemeColor& accent, QWidget* parent)
      : ThemedWidget(parent), accent_(accent) {
    auto* l = new QHBoxLayout(this);
    // The left margin of 10 holds the 4 px dot plus the 6 px gap before the text.
    l->setContentsMargins(4 + 6, 0, 0, 0);
    l->setSpacing(0);
    text = new TextBlock(line, this);
    text->setTextFont(Theme::Font::callout());
    text->setColor(Theme::ink2);
    text->setMaxLines(2);
    l->addWidget(text);
    // Height-for-width lets the enclosing layout ask for the wrapped height of up to two lines.
    QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Preferred);
    sp.setHeightForWidth(true);
    setSizePolicy(sp);
  }
  TextBlock* text;

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(accent_.opacity(0.7).resolved());
    // The dot is placed from the text's real position. With the text at top 0 and a first baseline
    // of 13, bottom is 12 and the dot spans y 8 to 12.
    const qreal bottom = text->geometry().top() + text->firstBaseline() - 1;
    p.drawEllipse(QRectF(0, bottom - 4, 4, 4));
  }

private:
  ThemeColor accent_;
};

} // namespace

ThemeColor SafetyNote::accent(Tone tone) {
  switch (tone) {
  case Tone::Shield: return Theme::seal;
  case Tone::Caution: return Theme::caution;
  case Tone::Danger: return Theme::danger;
  }
  // Reached only for a value outside the three named tones; it falls back to the shield colour.
  return Theme::seal;
}

SafetyNote::SafetyNote(Tone tone, const QString& symbol, const QString& title, std::optional<QString> text,
                       const QStringList& lines, std::optional<Action> action, std::optional<QString> anchor,
                       QWidget* parent)
    : ThemedWidget(parent), tone_(tone) {
  const ThemeColor accentColor = accent(tone);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10, 8, 8, 8);
  row->setSpacing(10);

  auto* symbolColumn = new QVBoxLayout;
  // The 1 px top margin and the stretch below keep the icon pinned to the top beside the title,
  // however tall the column grows.
  symbolColumn->setContentsMargins(0, 1, 0, 0);
  auto* icon = new SymbolView(symbol, 13, accentColor, this);
  icon->setBoxWidth(18);
  symbolColumn->addWidget(icon);
  symbolColumn->addStretch(1);
  row->addLayout(symbolColumn);

  auto* column = new QVBoxLayout;
  column->setSpacing(2);
  column->setContentsMargins(0, 0, 0, 0);
  title_ = new TextBlock(title, this);
  title_->setTextFont(Theme::Font::weighted(Theme::Font::callout(), QFont::DemiBold));
  title_->setColor(Theme::ink);
  column->addWidget(title_);
  if (text) {
    text_ = new TextBlock(*text, this);
    text_->setTextFont(Theme::Font::callout());
    text_->setColor(Theme::ink2);
    text_->setMaxLines(4);
    column->addWidget(text_);
  }
  // lines_ keeps each bullet's TextBlock so the bullet texts stay reachable after construction.
  for (const QString& line : lines) {
    auto* bullet = new BulletRow(line, accentColor, this);
    lines_ << bullet->text;
    column->addWidget(bullet);
  }
  column->addStretch(1);
  row->addLayout(column, 1);
  row->addSpacing(8);

  if (action) {
    button_ = new VaultButton(action->title, VaultButtonStyle::Kind::Quiet, true, this);
    // The demo anchor defaults to "noteAction" when no anchor is given.
    button_->setProperty("demoAnchor", anchor.value_or(QStringLiteral("noteAction")));
    // The handler is copied into the lambda, so clicks do not depend on `action` after the
    // constructor returns. An empty handler is skipped.
    auto handler = action->handler;
    connect(button_, &QAbstractButton::clicked, this, [handler] {
      if (handler) handler();
    });
    auto* buttonColumn = new QVBoxLayout;
    buttonColumn->addWidget(button_);
    buttonColumn->addStretch(1);
    row->addLayout(buttonColumn);
  }
  QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Preferred);
  sp.setHeightForWidth(true);
  setSizePolicy(sp);
}

bool SafetyNote::hasHeightForWidth() const { return layout() && layout()->hasHeightForWidth(); }
// Returns -1, meaning no preference, when no layout is set.
int SafetyNote::heightForWidth(int width) const { return layout() ? layout()->totalHeightForWidth(width) : -1; }

void SafetyNote::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const ThemeColor a = accent(tone_);
  const QRectF r(rect());
  const QPainterPath shape = Shapes::roundedRect(r, kRadius);
  const QColor fill = a.opacity(0.06).resolved(), bar = a.opacity(0.7).resolved();
  // In bands: drawn at once, the smoothed corners are handed to the shared
  // thread pool and the reader's first paint waits for it.
  orrery::Bands::draw(p, r, [&] {
    p.fillPath(shape, fill);
    // The edge bar keeps the note's rounded left corners: the note's shape
    // clips a 3 px strip (within the band's own clip).
    p.save();
    // IntersectClip keeps the band's clip, so the bar is cut by both the band and the rounded
    // shape.
    p.setClipPath(shape, Qt::IntersectClip);
    p.fillRect(QRectF(0, 0, 3, height()), bar);
    p.restore();
  }, orrery::Bands::smoothRows);
}

} // namespace bx
