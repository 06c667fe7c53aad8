#include "Browser/MessageDelegate.h"

#include "Browser/MonthListModel.h"
#include "Browser/MonthNames.h"
#include "Theme/Icons.h"
#include "Theme/Shapes.h"
#include "Theme/Theme.h"
#include "Util/LocalCalendar.h"
#include "Views/Monogram.h"

#include <QLocale>
#include <QPainter>
#include <QHash>
#include <QTextLayout>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>

namespace bx {

namespace {

QFont senderFont() { return Theme::Font::weighted(Theme::Font::body(), QFont::DemiBold); }
QFont glyphFont() { return Theme::Font::system(10.5, QFont::Medium); }
QFont dateFont() { return Theme::Font::system(10.5, QFont::Normal, true); }
QFont subjectFont() { return Theme::Font::system(12.5); }
QFont snippetFont() { return Theme::Font::callout(); }
QFont yearFont() { return Theme::Font::system(15, QFont::Normal, true); }
QFont headerCountFont() { return Theme::Font::system(10.5, QFont::Medium, true); }

int lineHeight(const QFont& f) { return QFontMetrics(f).height(); }
int firstLineHeight() {
  return std::max({lineHeight(senderFont()), lineHeight(dateFont()), lineHeight(glyphFont())});
}

constexpr int outerPad = 8;   // between the list's edge and the tinted shape
constexpr int padH = 12;
constexpr int padV = 8;
constexpr int monogramSide = 24;

QString qs(const std::string& s) { return QString::fromStdString(s); }

// The local calendar day that holds `now`, from its midnight to the next;
// nothing where the calendar cannot say.
std::optional<std::pair<Date, Date>> localDayOf(Date now) {
  std::tm day = localCalendar(now);
  day.tm_hour = day.tm_min = day.tm_sec = 0;
  day.tm_isdst = -1;
  std::tm next = day;
  next.tm_mday += 1;
  const std::time_t start = mktime(&day), end = mktime(&next);
  if (start == -1 || end == -1) return std::nullopt;
  const Date from = std::chrono::system_clock::from_time_t(start), until = std::chrono::system_clock::from_time_t(end);
  if (until <= now) return std::nullopt;
  return std::pair{from, until};
}

} // namespace

MessageDelegate::MessageDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

int MessageDelegate::rowHeight() {
  static const int h = padV + firstLineHeight() + 2 + lineHeight(subjectFont()) + 2 + lineHeight(snippetFont()) + padV;
  return h;
}

int MessageDelegate::headerHeight() {
  static const int h = 20 + std::max(lineHeight(Theme::Font::month()), lineHeight(yearFont())) + 8 + 4;
  return h;
}

QSize MessageDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  // The list places its items from rowHeight and headerHeight alone; this
  // gives anyone else who asks the same heights, from the model's item
  // table rather than a role that would box the answer in a variant.
  const auto* model = qobject_cast<const MonthListModel*>(index.model());
  const bool header = model ? model->isHeader(index.row())
                            : index.data(MonthListModel::KindRole).toInt() == int(MonthListModel::ItemKind::Header);
  return QSize(option.rect.width() > 0 ? option.rect.width() : 400, header ? headerHeight() : rowHeight());
}

QString MessageDelegate::subjectText(const MessageRecord& r) {
  return r.subject.empty() ? QStringLiteral("(no subject)") : qs(r.subject);
}

QString MessageDelegate::snippetText(const MessageRecord& r) {
  // An empty snippet keeps its line.
  return r.snippet.empty() ? QStringLiteral(" ") : qs(r.snippet);
}

QString MessageDelegate::dateText(const MessageRecord& r) {
  // Every row drawn asks for its date, and each key typed into the search
  // draws a screen of rows again, mostly the same ones: formatting them
  // anew (the calendar and the locale's pattern) cost the frame more than
  // drawing their text. A date's text changes only when the day does
  // ("14:05" becomes "Yesterday"), so the texts are kept until the next
  // local midnight. Only the GUI thread paints.
  struct Kept {
    QHash<qint64, QString> texts;
    Date from{}, until{};
  };
  static Kept kept;
  const Date now = std::chrono::system_clock::now();
  if (now < kept.from || now >= kept.until) {
    kept.texts.clear();
    const auto day = localDayOf(now);
    if (!day) return Fmt::rowDate(r.date, now);
    std::tie(kept.from, kept.until) = *day;
  }
  const qint64 key = std::chrono::duration_cast<std::chrono::nanoseconds>(r.date.time_since_epoch()).count();
  if (const auto it = kept.texts.constFind(key); it != kept.texts.constEnd()) return *it;
  // A screen of rows many times over; beyond that the texts start over.
  if (kept.texts.size() >= 4096) kept.texts.clear();
  const QString text = Fmt::rowDate(r.date, now);
  kept.texts.insert(key, text);
  return text;
}

QList<MessageDelegate::Glyph> MessageDelegate::glyphs(const MessageRecord& r) {
  QList<Glyph> out;
  if (r.isSuspicious()) out.push_back({QStringLiteral("exclamationmark.shield"), QStringLiteral("Needs a second look"), true});
  if (r.trackers >= 1)
    out.push_back({QStringLiteral("eye.slash"),
                   QString::number(r.trackers) + QStringLiteral(" tracker") +
                       (r.trackers == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" blocked"),
                   false});
  if (r.attachments >= 1)
    out.push_back({QStringLiteral("paperclip"),
                   QString::number(r.attachments) + QStringLiteral(" attachment") +
                       (r.attachments == 1 ? QString() : QStringLiteral("s")),
                   false});
  return out;
}

QString MessageDelegate::headerCountWord(int count) {
  return count == 1 ? QStringLiteral(" message") : QStringLiteral(" messages");
}

QString MessageDelegate::elided(const QString& text, const QFont& font, int width) {
  // One line: line breaks inside a subject or name would otherwise be drawn
  // as boxes or break the row.
  QString line = text;
  for (QChar& c : line)
    if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
      c = QLatin1Char(' ');
  return QFontMetrics(font).elidedText(line, Qt::ElideRight, std::max(width, 0));
}

namespace {

// A line of a row as drawn: its text cut to its room and laid out. A key
// typed into the search field draws every visible row again, mostly the
// same rows: shaping their texts anew each time would cost the frame more
// than everything else it draws. The line depends on nothing but the text,
// the font and the width, so those are the key: a record whose text
// changed, a column of another width or a new text size each find no line
// and lay out anew. Only the GUI thread paints.
struct LineKey {
  QString text;
  QFont font;
  int width = 0;
  friend bool operator==(const LineKey& a, const LineKey& b) {
    return a.width == b.width && a.text == b.text && a.font == b.font;
  }
};
size_t qHash(const LineKey& k, size_t seed = 0) { return qHashMulti(seed, k.text, k.font, k.width); }

struct LaidOutLine {
  QTextLayout layout;
  bool valid = false;
  int advance = 0;  // a natural line's width as QFontMetrics gives it
};

// A line drawn whole at a point, as QPainter::drawText draws it: no room,
// no ellipsis. The dates and the headers' texts are such lines; shaping
// them anew in every frame (once to measure, once to draw) cost a row more
// than its cut lines did.
constexpr int kNatural = -1;

// Several screens of rows. The lines are kept in two generations: when the
// newer is full it becomes the older, and a line found in the older moves
// back into the newer. Clearing them all at once instead made one frame in
// many lay out every row on screen anew.
constexpr qsizetype kMaxLines = 1024;

using LineTable = QHash<LineKey, std::shared_ptr<const LaidOutLine>>;
struct LineTables {
  LineTable newer, older;
};

LineTables& laidOutLines() {
  static LineTables lines;
  return lines;
}

void keep(LineTables& lines, LineKey&& key, std::shared_ptr<const LaidOutLine> line) {
  if (lines.newer.size() >= kMaxLines) {
    lines.older = std::move(lines.newer);
    lines.newer = LineTable();
  }
  lines.newer.insert(std::move(key), std::move(line));
}

std::shared_ptr<const LaidOutLine> laidOut(const QString& text, const QFont& font, int width) {
  auto& lines = laidOutLines();
  LineKey key{text, font, width};
  if (const auto it = lines.newer.constFind(key); it != lines.newer.constEnd()) return *it;
  if (const auto it = lines.older.constFind(key); it != lines.older.constEnd()) {
    std::shared_ptr<const LaidOutLine> line = *it;
    lines.older.erase(it);
    keep(lines, std::move(key), line);
    return line;
  }
  auto line = std::make_shared<LaidOutLine>();
  const bool natural = width == kNatural;
  const QString shown = natural ? text : MessageDelegate::elided(text, font, width);
  line->layout.setText(shown);
  line->layout.setFont(font);
  QTextOption opt;
  // The text's own direction: an Arabic subject reads right to left and
  // keeps to the row's leading edge. A natural line reads as drawText
  // reads it on a left-to-right painter.
  opt.setTextDirection(!natural && shown.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
  opt.setAlignment(Qt::AlignLeft | Qt::AlignAbsolute);
  opt.setWrapMode(QTextOption::NoWrap);
  line->layout.setTextOption(opt);
  line->layout.beginLayout();
  QTextLine first = line->layout.createLine();
  if (first.isValid()) {
    if (natural) first.setNumColumns(int(shown.size()));
    else first.setLineWidth(width);
    line->valid = true;
  }
  line->layout.endLayout();
  if (natural) line->advance = QFontMetrics(font).horizontalAdvance(shown);
  keep(lines, std::move(key), line);
  return line;
}

// `text` whole in `font`, with its baseline's left end at `at`.
void drawNatural(QPainter& p, QPointF at, const QString& text, const QFont& font, const QColor& color) {
  if (text.isEmpty()) return;
  const std::shared_ptr<const LaidOutLine> laid = laidOut(text, font, kNatural);
  if (!laid->valid) return;
  const QTextLine line = laid->layout.lineAt(0);
  p.setPen(color);
  line.draw(&p, QPointF(at.x(), at.y() - line.ascent()));
}

int naturalAdvance(const QString& text, const QFont& font) {
  return text.isEmpty() ? 0 : laidOut(text, font, kNatural)->advance;
}

void paintMonogram(QPainter& p, const QRectF& m, const QString& initials) {
  p.fillPath(Shapes::roundedRect(m, monogramSide * 0.26), Theme::hover.resolved());
  Shapes::strokeInside(p, m, monogramSide * 0.26, Theme::rule.resolved(), 1);
  p.setFont(Theme::Font::system(monogramSide * 0.36, QFont::DemiBold, true));
  p.setPen(Theme::ink2.resolved());
  p.drawText(m, Qt::AlignCenter, initials);
}

// A monogram drawn once over its ground, by everything its pixels follow
// from. Its outline, its border and its centred initials were a fifth of
// every row drawn, the same few drawings over and over.
struct MonogramKey {
  QString initials;
  QFont font;
  QRgb ground = 0, fill = 0, border = 0, ink = 0;
  QPainter::RenderHints hints;
  friend bool operator==(const MonogramKey&, const MonogramKey&) = default;
};
size_t qHash(const MonogramKey& k, size_t seed = 0) {
  return qHashMulti(seed, k.initials, k.font, k.ground, k.fill, k.border, k.ink, k.hints.toInt());
}

// Copies the monogram for `initials` into `box`, drawn over `ground` the
// first time; false where a copy would not have the pixels a drawing in
// place has (an unknown ground, a fade, a scale or a fractional offset).
bool paintKeptMonogram(QPainter& p, const QRect& box, const QString& initials, const QColor& ground) {
  if (!ground.isValid() || ground.alpha() != 255 || !p.device() || p.device()->devicePixelRatioF() != 1.0 ||
      p.opacity() != 1.0 || p.compositionMode() != QPainter::CompositionMode_SourceOver)
    return false;
  const QTransform& t = p.worldTransform();
  if (t.type() > QTransform::TxTranslate || t.dx() != std::floor(t.dx()) || t.dy() != std::floor(t.dy()))
    return false;
  static QHash<MonogramKey, QImage> kept;
  MonogramKey key{initials,
                  Theme::Font::system(monogramSide * 0.36, QFont::DemiBold, true),
                  ground.rgba(),
                  Theme::hover.resolved().rgba(),
                  Theme::rule.resolved().rgba(),
                  Theme::ink2.resolved().rgba(),
                  p.renderHints()};
  auto it = kept.constFind(key);
  if (it == kept.constEnd()) {
    // Many screens of senders; beyond that they start over.
    if (kept.size() >= 512) kept.clear();
    QImage image(box.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(ground);
    QPainter q(&image);
    q.setRenderHints(p.renderHints());
    paintMonogram(q, QRectF(QPointF(0, 0), QSizeF(box.size())), initials);
    q.end();
    it = kept.insert(std::move(key), std::move(image));
  }
  p.drawImage(box.topLeft(), *it);
  return true;
}

} // namespace

void MessageDelegate::forgetLaidOutLines() {
  laidOutLines().newer.clear();
  laidOutLines().older.clear();
}

namespace {

// A line laid out for `rect`'s width, drawn cut to it.
void drawLaidOut(QPainter& p, const QRect& rect, int baseline, const LaidOutLine& laid, const QColor& color) {
  if (rect.width() <= 0 || !laid.valid) return;
  const QTextLine line = laid.layout.lineAt(0);
  p.save();
  p.setPen(color);
  p.setClipRect(rect.adjusted(0, -4, 0, 4), Qt::IntersectClip);
  line.draw(&p, QPointF(rect.left(), baseline - line.ascent()));
  p.restore();
}

}  // namespace

void MessageDelegate::drawLine(QPainter& p, const QRect& rect, int baseline, const QString& text, const QFont& font,
                               const QColor& color) {
  if (rect.width() <= 0) return;
  drawLaidOut(p, rect, baseline, *laidOut(text, font, rect.width()), color);
}

MessageDelegate::RowLayout MessageDelegate::rowLayout(const QRect& item, const MessageRecord& record) {
  return rowLayout(item, record, dateText(record));
}

MessageDelegate::RowLayout MessageDelegate::rowLayout(const QRect& item, const MessageRecord& record,
                                                      const QString& date) {
  RowLayout l;
  l.background = item.adjusted(outerPad, 0, -outerPad, 0);
  l.bar = QRect(l.background.left(), l.background.top() + 8, 3, std::max(0, l.background.height() - 16));
  const QRect content = l.background.adjusted(padH, padV, -padH, -padV);
  l.monogram = QRect(content.left(), content.top() + 1, monogramSide, monogramSide);
  const int textLeft = content.left() + monogramSide + 10;
  const int right = content.right() + 1;
  const int h1 = firstLineHeight();
  const int y1 = content.top();

  const int dateW = naturalAdvance(date, dateFont());
  l.date = QRect(right - dateW, y1, dateW, h1);
  int x = l.date.left();
  const QList<Glyph> gs = glyphs(record);
  if (!gs.isEmpty()) {
    const int box = int(std::ceil(Icons::boxSize(10.5)));
    const int groupW = int(gs.size()) * box + (int(gs.size()) - 1) * 5;
    x -= 6 + groupW;
    l.glyphs = QRect(x, y1, groupW, h1);
    for (int i = 0; i < gs.size(); ++i)
      l.glyphTips.push_back({QRect(x + i * (box + 5), y1 + (h1 - box) / 2, box, box), gs[i].tooltip});
  }
  // The sender takes what the date and glyphs leave, less the spacer's
  // minimum of 6.
  l.sender = QRect(textLeft, y1, std::max(0, x - 6 - textLeft), h1);
  const int y2 = y1 + h1 + 2;
  l.subject = QRect(textLeft, y2, std::max(0, right - textLeft), lineHeight(subjectFont()));
  const int y3 = y2 + l.subject.height() + 2;
  l.snippet = QRect(textLeft, y3, std::max(0, right - textLeft), lineHeight(snippetFont()));
  return l;
}

// Everything a row's drawing reads of its record, worked out.
struct MessageDelegate::KeptRow {
  QString date, initials;
  QList<Glyph> glyphs;
  RowLayout layout;  // of an item at (0, 0), `width` wide
  int width = -1;
  std::shared_ptr<const LaidOutLine> sender, dateLine, subject, snippet;

  // The texts of `r`; the layout and lines follow with lay().
  explicit KeptRow(const MessageRecord& r)
      : date(dateText(r)), initials(Monogram::initials(qs(r.fromName), qs(r.fromEmail))), glyphs(MessageDelegate::glyphs(r)) {}

  void lay(const MessageRecord& r, const QRect& item) {
    width = item.width();
    layout = rowLayout(item, r, date);
    sender = laidOut(qs(r.fromDisplay()), senderFont(), layout.sender.width());
    dateLine = laidOut(date, dateFont(), kNatural);
    subject = laidOut(subjectText(r), subjectFont(), layout.subject.width());
    snippet = laidOut(snippetText(r), snippetFont(), layout.snippet.width());
  }
};

namespace {

// A row as `kept` has it, its layout moved from (0, 0) to `at`.
void paintKeptRow(QPainter& p, const QPoint& at, const MessageDelegate::KeptRow& kept, double selected, double hover,
                  const QColor& ground) {
  const MessageDelegate::RowLayout& l = kept.layout;
  p.setRenderHint(QPainter::Antialiasing);
  const qreal opacity = p.opacity();
  // The selection covers the hover tint: hovering a selected row leaves it
  // as it is.
  if (hover * (1 - selected) > 0) {
    p.setOpacity(opacity * hover * (1 - selected));
    p.fillPath(Shapes::roundedRect(l.background.translated(at), 8), Theme::hover.resolved());
  }
  if (selected > 0) {
    p.setOpacity(opacity * selected);
    p.fillPath(Shapes::roundedRect(l.background.translated(at), 8), Theme::selection.resolved());
    p.fillPath(Shapes::capsule(l.bar.translated(at)), Theme::focus.resolved());
  }
  p.setOpacity(opacity);

  // Monogram: the same drawing as the shared piece. On a plain row over a
  // known ground it is copied from the one drawn for the same initials.
  const QRect monogram = l.monogram.translated(at);
  if (hover > 0 || selected > 0 || !paintKeptMonogram(p, monogram, kept.initials, ground))
    paintMonogram(p, QRectF(monogram), kept.initials);

  const QRect sender = l.sender.translated(at);
  const int base1 =
      sender.top() + QFontMetrics(senderFont()).ascent() + (sender.height() - QFontMetrics(senderFont()).height()) / 2;
  drawLaidOut(p, sender, base1, *kept.sender, Theme::ink.resolved());
  for (int i = 0; i < kept.glyphs.size(); ++i)
    Icons::paint(p, l.glyphTips[i].first.translated(at), kept.glyphs[i].symbol,
                 (kept.glyphs[i].caution ? Theme::caution : Theme::ink3).resolved());
  if (kept.dateLine->valid) {
    const QTextLine line = kept.dateLine->layout.lineAt(0);
    p.setPen(Theme::ink3.resolved());
    line.draw(&p, QPointF(l.date.left() + at.x(), base1 - line.ascent()));
  }

  const QRect subject = l.subject.translated(at), snippet = l.snippet.translated(at);
  drawLaidOut(p, subject, subject.top() + QFontMetrics(subjectFont()).ascent(), *kept.subject, Theme::ink.resolved());
  drawLaidOut(p, snippet, snippet.top() + QFontMetrics(snippetFont()).ascent(), *kept.snippet, Theme::ink2.resolved());
}

}  // namespace

void MessageDelegate::paintRow(QPainter& p, const QRect& item, const MessageRecord& r, double selected,
                               double hover, const QColor& ground) {
  // Worked out for this drawing alone: only the list's own delegate knows
  // when a record's address stands for another record.
  KeptRow row(r);
  row.lay(r, QRect(QPoint(0, 0), item.size()));
  paintKeptRow(p, item.topLeft(), row, selected, hover, ground);
}

const MessageDelegate::KeptRow& MessageDelegate::keptRow(const MessageRecord& record, const QRect& item) const {
  // A row's date reads "14:05" today and "Yesterday" tomorrow: rows kept
  // from another day are let go.
  const Date now = std::chrono::system_clock::now();
  if (now < dayStarts_ || now >= dayEnds_) {
    newerRows_.clear();
    olderRows_.clear();
    // Without a calendar day, nothing is kept past this drawing.
    std::tie(dayStarts_, dayEnds_) = localDayOf(now).value_or(std::pair{now, now});
  }
  std::shared_ptr<KeptRow> row;
  if (const auto it = newerRows_.constFind(&record); it != newerRows_.constEnd()) {
    row = *it;
  } else {
    if (const auto old = olderRows_.constFind(&record); old != olderRows_.constEnd()) {
      row = *old;
      olderRows_.erase(old);
    } else {
      row = std::make_shared<KeptRow>(record);
    }
    // Several screens of rows.
    if (newerRows_.size() >= 512) olderRows_ = std::exchange(newerRows_, {});
    newerRows_.insert(&record, row);
  }
  if (row->width != item.width()) row->lay(record, QRect(QPoint(0, 0), item.size()));
  return *row;
}

void MessageDelegate::forgetRows() {
  newerRows_.clear();
  olderRows_.clear();
}

void MessageDelegate::paintHeader(QPainter& p, const QRect& item, const MonthGroup& group) {
  p.setRenderHint(QPainter::Antialiasing);
  const QRect padded = item.adjusted(0, 0, 0, -4);
  const QRect content = padded.adjusted(20, 20, -20, -8);
  const QFont month = Theme::Font::month();
  const QFontMetrics mm(month), ym(yearFont());
  const int baseline = content.top() + std::max(mm.ascent(), ym.ascent());
  const QString name = MonthNames::full(group.key.month);
  drawNatural(p, QPointF(content.left(), baseline), name, month, Theme::ink.resolved());
  drawNatural(p, QPointF(content.left() + naturalAdvance(name, month) + 8, baseline), QString::number(group.key.year),
              yearFont(), Theme::ink3.resolved());

  const int n = int(group.records.size());
  const QString number = QLocale().toString(n);
  const QString word = headerCountWord(n);
  const QFont countFont = headerCountFont(), wordFont = Theme::Font::caption();
  const int numberW = naturalAdvance(number, countFont);
  const int x = content.right() + 1 - numberW - naturalAdvance(word, wordFont);
  drawNatural(p, QPointF(x, baseline), number, countFont, Theme::ink2.resolved());
  drawNatural(p, QPointF(x + numberW, baseline), word, wordFont, Theme::ink3.resolved());

  p.fillRect(QRect(padded.left(), padded.bottom(), padded.width(), 1), Theme::rule.resolved());
}

void MessageDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const auto* model = qobject_cast<const MonthListModel*>(index.model());
  if (!model) return;
  painter->save();
  if (const MessageRecord* r = model->recordAt(index.row())) {
    paintKeptRow(*painter, option.rect.topLeft(), keptRow(*r, option.rect), selectLevel(index.row()),
                 hoverLevel(index.row()), ground_.isClear() ? QColor() : ground_.resolved());
  } else if (const MonthGroup* g = model->groupAt(index.row())) {
    paintHeader(*painter, option.rect, *g);
  }
  painter->restore();
}

} // namespace bx
