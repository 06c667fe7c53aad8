// The flat month list and the painted rows.

#include "AppTestSupport.h"
#include "Browser/MessageDelegate.h"
#include "Browser/MonthListModel.h"
#include "Theme/Theme.h"

#include <QPainter>
#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace bx;

namespace {

MessageRecord record(const std::string& path, const std::string& subject = "Hello") {
  MessageRecord r;
  r.path = path;
  r.account = "Work";
  r.folder = "INBOX";
  r.subject = subject;
  r.fromName = "Ada Lovelace";
  r.fromEmail = "ada@example.org";
  r.snippet = "A short snippet";
  r.date = dateFromSeconds(1'700'000'000);
  return r;
}

// What a view knows of the list when it learns only what the model's
// signals tell it: each item as it read it, kept in step by the rows the
// model says came, went or changed.
struct Mirror {
  explicit Mirror(MonthListModel& model) : m(model) {
    rows = all();
    QObject::connect(&m, &QAbstractItemModel::rowsInserted, [this](const QModelIndex&, int first, int last) {
      for (int r = first; r <= last; ++r) rows.insert(r, item(r));
      ++signals_;
    });
    QObject::connect(&m, &QAbstractItemModel::rowsRemoved, [this](const QModelIndex&, int first, int last) {
      rows.remove(first, last - first + 1);
      ++signals_;
    });
    QObject::connect(&m, &QAbstractItemModel::dataChanged, [this](const QModelIndex& from, const QModelIndex& to) {
      for (int r = from.row(); r <= to.row() && r < rows.size(); ++r) rows[r] = item(r);
      ++signals_;
    });
    QObject::connect(&m, &QAbstractItemModel::modelReset, [this] {
      rows = all();
      ++resets;
    });
  }
  // A header by its month and count, a row by its path.
  QString item(int row) const {
    if (const MessageRecord* r = m.recordAt(row)) return QString::fromStdString(r->path);
    return m.anchorAt(row) + QStringLiteral(" of ") + QString::number(m.groupAt(row)->records.size());
  }
  QStringList all() const {
    QStringList out;
    for (int r = 0; r < m.rowCount(); ++r) out << item(r);
    return out;
  }
  MonthListModel& m;
  QStringList rows;
  int resets = 0, signals_ = 0;
};

// A regroup (a key typed or taken back, a rescan) never resets the model:
// the list would lay out and draw every row of the vault again. The rows
// it announces as come, gone and changed take a view that follows them to
// the new list, and a regroup into the same rows announces nothing.
TEST(MonthListModel, ARegroupTellsWhichRowsCameWentOrChangedAndNeverResets) {
  std::vector<MessageRecord> recs;
  for (int i = 0; i < 14; ++i) recs.push_back(record("Work/INBOX/" + std::to_string(i) + ".eml"));
  // Months newest first: April holds 12 and 13, March 0-5, February 6-8,
  // January 9-11.
  const auto groups = [&](std::initializer_list<std::pair<MonthKey, std::vector<int>>> months) {
    auto out = std::make_shared<std::vector<MonthGroup>>();
    for (const auto& [key, indices] : months) {
      MonthGroup g;
      g.key = key;
      for (int i : indices) g.records.push_back(&recs[size_t(i)]);
      out->push_back(std::move(g));
    }
    return std::shared_ptr<const std::vector<MonthGroup>>(out);
  };
  const MonthKey apr(2024, 4), mar(2024, 3), feb(2024, 2), jan(2024, 1);
  const auto everything = groups({{mar, {0, 1, 2, 3, 4, 5}}, {feb, {6, 7, 8}}, {jan, {9, 10, 11}}});
  const auto narrower = groups({{mar, {0, 2, 4}}, {feb, {6, 8}}, {jan, {9, 10, 11}}});
  const auto narrowest = groups({{mar, {2}}, {jan, {11}}});
  const auto oldestOnly = groups({{jan, {9, 10, 11}}});
  const auto newerMonth = groups({{apr, {12, 13}}, {mar, {0, 1, 2, 3, 4, 5}}, {feb, {6, 7, 8}}, {jan, {9, 10, 11}}});
  const auto otherRows = groups({{feb, {7}}});
  const auto nothing = groups({});
  const struct {
    const char* name;
    std::shared_ptr<const std::vector<MonthGroup>> groups;
  } steps[] = {
      {"everything", everything}, {"a key narrows", narrower},     {"a month goes", narrowest},
      {"nothing matches", nothing}, {"taken back", narrowest},     {"taken back again", narrower},
      {"the whole list", everything}, {"a newer month comes", newerMonth}, {"the newest go", everything},
      {"the newest rows go", oldestOnly}, {"other rows", otherRows}, {"everything again", everything},
  };
  MonthListModel m;
  Mirror view(m);
  int version = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    m.setGroups(step.groups, ++version);
    EXPECT_EQ(view.rows, view.all());
    EXPECT_EQ(view.resets, 0);
    EXPECT_EQ(m.version(), version);
  }

  // The same rows again, in groups made anew: nothing to announce.
  view.signals_ = 0;
  EXPECT_FALSE(m.setGroups(std::make_shared<const std::vector<MonthGroup>>(*everything), ++version));
  EXPECT_EQ(view.signals_, 0);
  EXPECT_EQ(m.version(), version);
  EXPECT_EQ(m.rowOfPath(QStringLiteral("Work/INBOX/5.eml")), 6);

  // New records where the old ones lay (as after a rescan): the same
  // addresses, yet every row is read again.
  for (MessageRecord& r : recs) r.path = "Work/Sent/" + r.path.substr(11);
  EXPECT_TRUE(m.setGroups(everything, ++version, /*recordsReplaced=*/true));
  EXPECT_EQ(view.rows, view.all());
  EXPECT_EQ(view.rows.value(1), QStringLiteral("Work/Sent/0.eml"));
  EXPECT_EQ(m.rowOfPath(QStringLiteral("Work/Sent/5.eml")), 6);
  EXPECT_EQ(view.resets, 0);
}

TEST(MonthListModel, FlattensHeadersAndRowsAndFindsThemBack) {
  std::vector<MessageRecord> recs{record("Work/INBOX/a.eml"), record("Work/INBOX/b.eml"), record("Work/INBOX/c.eml")};
  std::vector<MonthGroup> groups(2);
  groups[0].key = MonthKey(2024, 3);
  groups[0].records = {&recs[0], &recs[1]};
  groups[1].key = MonthKey(2023, 12);
  groups[1].records = {&recs[2]};
  MonthListModel m;
  m.setGroups(groups, 7);
  ASSERT_EQ(m.rowCount(), 5);
  EXPECT_EQ(m.version(), 7);
  EXPECT_TRUE(m.isHeader(0));
  EXPECT_TRUE(m.isHeader(3));
  EXPECT_FALSE(m.isHeader(4));
  EXPECT_EQ(m.headerRow(MonthKey(2023, 12).index()), 3);
  EXPECT_EQ(m.headerRow(MonthKey(2022, 1).index()), -1);
  EXPECT_EQ(m.rowOfPath(QStringLiteral("Work/INBOX/c.eml")), 4);
  EXPECT_EQ(m.rowOfPath(QStringLiteral("missing")), -1);
  // By address: another record of the same path is not in the list.
  const MessageRecord lookalike = recs[2];
  EXPECT_EQ(m.rowOfRecord(&recs[2]), 4);
  EXPECT_EQ(m.rowOfRecord(&recs[0]), 1);
  EXPECT_EQ(m.rowOfRecord(&lookalike), -1);
  EXPECT_EQ(m.rowOfRecord(nullptr), -1);
  for (int row : {0, 3}) EXPECT_EQ(m.recordAt(row), nullptr) << row;
  EXPECT_EQ(m.recordAt(2), &recs[1]);
  EXPECT_EQ(m.recordAt(4), &recs[2]);
  EXPECT_EQ(m.recordAt(5), nullptr) << "past the end";
  EXPECT_EQ(m.groupAt(4), &m.groups()[1]);
  EXPECT_EQ(m.anchorAt(0), QStringLiteral("month:24290"));
  EXPECT_EQ(m.anchorAt(2), QStringLiteral("Work/INBOX/b.eml"));
  EXPECT_EQ(m.monthIndexAt(4), MonthKey(2023, 12).index());
  EXPECT_FALSE(m.flags(m.index(0)) & Qt::ItemIsSelectable) << "headers are never selected";
  EXPECT_TRUE(m.flags(m.index(1)) & Qt::ItemIsSelectable);
}

TEST(MessageDelegate, RowTextsAndGlyphs) {
  MessageRecord r = record("p");
  r.subject.clear();
  r.snippet.clear();
  EXPECT_EQ(MessageDelegate::subjectText(r), QStringLiteral("(no subject)"));
  EXPECT_EQ(MessageDelegate::snippetText(r), QStringLiteral(" ")) << "the third line stays";
  EXPECT_TRUE(MessageDelegate::glyphs(r).isEmpty());

  r.trust = SenderTrust::failed;
  r.trackers = 3;
  r.attachments = 1;
  ASSERT_TRUE(r.isSuspicious());
  const auto g = MessageDelegate::glyphs(r);
  ASSERT_EQ(g.size(), 3);
  EXPECT_EQ(g[0].symbol, QStringLiteral("exclamationmark.shield"));
  EXPECT_EQ(g[0].tooltip, QStringLiteral("Needs a second look"));
  EXPECT_EQ(g[1].tooltip, QStringLiteral("3 trackers blocked"));
  EXPECT_EQ(g[2].tooltip, QStringLiteral("1 attachment"));
  EXPECT_EQ(MessageDelegate::headerCountWord(1), QStringLiteral(" message"));
  EXPECT_EQ(MessageDelegate::headerCountWord(1204), QStringLiteral(" messages"));
}

TEST(MessageDelegate, LongAndRightToLeftTextsAreCutInsideTheirRoom) {
  const QRect item(0, 0, 420, MessageDelegate::rowHeight());
  struct Case {
    const char* name;
    std::string subject;
  } cases[] = {
      {"300 characters", std::string(300, 'W')},
      {"Arabic", "فاتورة الشهر الماضي مع جميع التفاصيل المطلوبة للمراجعة والموافقة عليها قبل نهاية الأسبوع القادم"},
      {"markup", "R&D <b>x</b> <img src=x>"},
  };
  for (const auto& c : cases) {
    MessageRecord r = record("p", c.subject);
    r.fromName = c.subject;
    const auto l = MessageDelegate::rowLayout(item, r);
    EXPECT_LE(l.sender.right(), l.date.left() - 6) << c.name;
    EXPECT_LE(l.subject.right(), item.right() - 8 - 12 + 1) << c.name;
    const QString shown = MessageDelegate::elided(QString::fromStdString(c.subject), Theme::Font::system(12.5),
                                                  l.subject.width());
    EXPECT_LE(QFontMetrics(Theme::Font::system(12.5)).horizontalAdvance(shown), l.subject.width()) << c.name;
  }
  // Markup is text: with room enough it is shown exactly as written.
  EXPECT_EQ(MessageDelegate::elided(QStringLiteral("R&D <b>x"), Theme::Font::body(), 1000), QStringLiteral("R&D <b>x"));
  EXPECT_EQ(MessageDelegate::elided(QStringLiteral("a\nb"), Theme::Font::body(), 1000), QStringLiteral("a b"));
}

class MessageRowPaint : public test::PinnedLook {};

TEST_F(MessageRowPaint, SelectedRowHasTheTintAndTheBarAndHoverDoesNotChangeIt) {
  const QRect item(0, 0, 400, MessageDelegate::rowHeight());
  const MessageRecord r = record("p");
  auto paint = [&](bool selected, bool hover) {
    QImage img(item.size(), QImage::Format_ARGB32);
    img.fill(Theme::panel.resolved());
    QPainter p(&img);
    MessageDelegate::paintRow(p, item, r, selected, hover);
    p.end();
    return img;
  };
  const QImage selected = paint(true, false);
  const auto l = MessageDelegate::rowLayout(item, r);
  const QColor bar = selected.pixelColor(l.bar.left() + 1, l.bar.center().y());
  EXPECT_TRUE(test::near(bar, Theme::focus.resolved(), 10)) << test::describe(bar);
  EXPECT_NE(selected.pixelColor(l.background.left() + 40, l.background.bottom() - 2), Theme::panel.resolved());
  const QImage plain = paint(false, false);
  EXPECT_EQ(plain.pixelColor(l.bar.left() + 1, l.bar.center().y()), Theme::panel.resolved());
  const QImage hovered = paint(false, true);
  EXPECT_NE(hovered.pixelColor(l.background.left() + 40, l.background.bottom() - 2),
            plain.pixelColor(l.background.left() + 40, l.background.bottom() - 2));
}

// Rows keep their laid-out lines between frames: a row drawn again looks
// exactly as drawn the first time, and a record whose text changed or a
// narrower column is drawn as a fresh row would be, never from a stale line.
TEST_F(MessageRowPaint, KeptLinesDrawTheSameAndChangedRowsLayOutAnew) {
  MessageRecord r = record("p", "Quarterly report for the whole of the northern region, with figures");
  r.snippet = "Please find attached the figures we discussed on Tuesday, and the notes";
  auto paint = [&](int width) {
    const QRect item(0, 0, width, MessageDelegate::rowHeight());
    QImage img(item.size(), QImage::Format_ARGB32);
    img.fill(Theme::panel.resolved());
    QPainter p(&img);
    MessageDelegate::paintRow(p, item, r, 0, 0);
    p.end();
    return img;
  };
  auto fresh = [&](int width) {
    MessageDelegate::forgetLaidOutLines();
    return paint(width);
  };
  const QImage first = fresh(420);
  EXPECT_EQ(paint(420), first) << "drawn again from the kept lines";

  // The same record (the same address) with another subject.
  r.subject = "Minutes of the meeting";
  const QImage changed = paint(420);
  EXPECT_NE(changed, first);
  EXPECT_EQ(changed, fresh(420));

  // A narrower column cuts the texts elsewhere.
  paint(420);
  const QImage narrow = paint(260);
  EXPECT_EQ(narrow, fresh(260));
  EXPECT_NE(narrow.copy(0, 0, 260, narrow.height()), first.copy(0, 0, 260, first.height()));

  // Another date is measured and drawn anew: a kept width of the old date
  // would move the glyphs and cut the sender elsewhere.
  paint(420);
  r.date = dateFromSeconds(1'600'000'000);
  const QImage redated = paint(420);
  EXPECT_NE(redated, changed);
  EXPECT_EQ(redated, fresh(420));
}

// The list's delegate keeps each row it drew by record and width: drawn
// again it has the pixels of a row drawn afresh, a new width lays it out
// anew, and once the list lets go of the kept rows (its records were
// replaced: a new record may lie where an old one did) a record at the
// same address is drawn from its own texts.
TEST_F(MessageRowPaint, TheListsKeptRowsDrawAsFreshRowsUntilTheRecordsAreReplaced) {
  MessageRecord r = record("p", "Quarterly report for the whole of the northern region, with figures");
  r.attachments = 2;
  std::vector<MonthGroup> groups(1);
  groups[0].key = MonthKey(2023, 11);
  groups[0].records = {&r};
  MonthListModel model;
  model.setGroups(groups, 1);
  MessageDelegate delegate;
  const auto paint = [&](int width, bool kept) {
    const QRect item(0, 0, width, MessageDelegate::rowHeight());
    QImage img(item.size(), QImage::Format_ARGB32);
    img.fill(Theme::panel.resolved());
    QPainter p(&img);
    if (kept) {
      QStyleOptionViewItem option;
      option.rect = item;
      delegate.paint(&p, option, model.index(1));
    } else {
      MessageDelegate::paintRow(p, item, r, 0, 0);
    }
    p.end();
    return img;
  };
  const QImage first = paint(420, true);
  EXPECT_EQ(first, paint(420, false));
  EXPECT_EQ(paint(420, true), first) << "drawn again from the kept row";
  EXPECT_EQ(paint(300, true), paint(300, false)) << "another width";

  // Another record where the first one lay.
  r.subject = "Minutes of the meeting";
  r.fromName = "Grace Hopper";
  r.attachments = 0;
  r.date = dateFromSeconds(1'600'000'000);
  delegate.forgetRows();
  const QImage replaced = paint(420, true);
  EXPECT_NE(replaced, first);
  EXPECT_EQ(replaced, paint(420, false));
}

// Over a ground the list names, a plain row copies its monogram from one
// drawn before: the copy has the pixels of a drawing in place, for each
// sender's initials and over each ground, and a tinted row draws its own.
TEST_F(MessageRowPaint, AKeptMonogramHasThePixelsOfOneDrawnInPlace) {
  const QRect item(0, 0, 420, MessageDelegate::rowHeight());
  auto paint = [&](const MessageRecord& r, const QColor& fill, const QColor& ground, double selected) {
    QImage img(item.size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(fill);
    QPainter p(&img);
    MessageDelegate::paintRow(p, item, r, selected, 0, ground);
    p.end();
    return img;
  };
  MessageRecord grace = record("p");
  grace.fromName = "Grace Hopper";
  const struct {
    MessageRecord r;
    QColor ground;
    double selected;
  } cases[] = {
      {record("p"), Theme::panel.resolved(), 0},
      {grace, Theme::panel.resolved(), 0},
      {record("p"), QColor(0x15, 0x1C, 0x2A), 0},
      {grace, Theme::panel.resolved(), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.r.fromName + " " + c.ground.name().toStdString());
    const QImage inPlace = paint(c.r, c.ground, QColor(), c.selected);
    EXPECT_EQ(paint(c.r, c.ground, c.ground, c.selected), inPlace);
    EXPECT_EQ(paint(c.r, c.ground, c.ground, c.selected), inPlace) << "copied from the kept one";
  }
}

// A month header's name, year and count are kept lines as well: a header
// whose count changed, or that stands for another month, is drawn as a
// fresh one would be.
TEST_F(MessageRowPaint, KeptHeaderTextsFollowTheMonthAndItsCount) {
  std::vector<MessageRecord> records(12, record("p"));
  MonthGroup group;
  group.key = MonthKey{2024, 5};
  for (const MessageRecord& r : records) group.records.push_back(&r);
  const QRect item(0, 0, 420, MessageDelegate::headerHeight());
  auto paint = [&] {
    QImage img(item.size(), QImage::Format_ARGB32);
    img.fill(Theme::panel.resolved());
    QPainter p(&img);
    MessageDelegate::paintHeader(p, item, group);
    p.end();
    return img;
  };
  auto fresh = [&] {
    MessageDelegate::forgetLaidOutLines();
    return paint();
  };
  const QImage first = fresh();
  EXPECT_EQ(paint(), first);
  group.records.resize(9);
  const QImage fewer = paint();
  EXPECT_NE(fewer, first);
  EXPECT_EQ(fewer, fresh());
  group.key = MonthKey{2023, 11};
  const QImage other = paint();
  EXPECT_NE(other, fewer);
  EXPECT_EQ(other, fresh());
}

}  // namespace
