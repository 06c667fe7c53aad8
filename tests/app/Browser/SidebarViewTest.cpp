// The sidebar and the backup strip against a real store.

#include "AppTestSupport.h"
#include "BrowserFixture.h"
#include "Platform/Appearance.h"
#include "SteppedClock.h"
#include "Browser/SidebarModel.h"
#include "Browser/BrowserText.h"
#include "Browser/SidebarView.h"
#include "Browser/VaultStatus.h"
#include "Shell/AppPalette.h"
#include "Theme/Motion.h"
#include "Theme/Theme.h"
#include "Views/CountText.h"
#include "Views/TextBlock.h"
#include "Views/VaultButton.h"

#include <QGraphicsOpacityEffect>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPaintEvent>
#include <QScrollBar>
#include <QSemaphore>
#include <QSignalSpy>
#include <QStyleOptionViewItem>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include "support/Patience.h"

using namespace bx;

namespace {

// Each call draws a fresh random id, so two accounts that share a label and provider stay distinct
// records; the grouping test relies on this.
MailAccount account(const std::string& label, const std::string& user) {
  MailAccount a;
  a.id = UUID::random();
  a.label = label;
  a.username = user;
  a.provider = "gmail";
  return a;
}

// Tests create the store with open(), then create the sidebar view on it with build(); tests that
// only need the backup strip use the plain fixture below.
class SidebarViewTest : public test::BrowserFixture {
protected:
  // Tests must call open() before build(), because the view is built on the fixture's store.
  // Waiting for exposure gives visualRect and viewport grabs real geometry. An ASSERT here ends
  // only this helper, not the calling test.
  void build() {
    window = std::make_unique<SidebarView>(*store);
    window->resize(280, 700);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }
  // The view is reset before the base teardown, so it goes away while the store it was built on
  // still exists.
  void TearDown() override {
    window.reset();
    BrowserFixture::TearDown();
  }
  QModelIndex anchor(const QString& a) const { return window->model()->indexOfAnchor(a); }
  // visualRect is in viewport coordinates, so the point is only valid for events sent to
  // tree()->viewport(), as every click here is.
  QPoint centre(const QModelIndex& i) const { return window->tree()->visualRect(i).center(); }
  // The row id of the top-level row titled `title`, or empty.
  QString rowId(const QString& title) const {
    const auto* m = window->model();
    // Only top-level rows in column 0 are searched, and the first title that matches wins; folder
    // rows under an account group are never found this way.
    for (int r = 0; r < m->rowCount(); ++r)
      if (m->index(r, 0).data().toString() == title) return m->index(r, 0).data(SidebarModel::RowIdRole).toString();
    return {};
  }
  // qobject_cast gives null if the tree's delegate is not a SidebarDelegate; the tests that call
  // through this take the delegate to be one.
  SidebarDelegate* rows() const { return qobject_cast<SidebarDelegate*>(window->tree()->itemDelegate()); }
  // Top-level display texts in model order, so tests can check both membership and the order of
  // the shelves.
  QStringList titles() const {
    QStringList out;
    const auto* m = window->model();
    for (int r = 0; r < m->rowCount(); ++r) out << m->index(r, 0).data().toString();
    return out;
  }
  // The top-level rows (by row id) where a sidebar lays them out now.
  using Layout = std::vector<std::pair<QString, QRect>>;
  // Static so it can measure a second view as well as the fixture's own. The pairs follow model
  // row order, and layouts are compared with ==, so both the row ids and every rect must match
  // exactly.
  static Layout layoutOf(const SidebarView& view) {
    Layout out;
    const auto* m = view.model();
    for (int r = 0; r < m->rowCount(); ++r)
      out.emplace_back(m->index(r, 0).data(SidebarModel::RowIdRole).toString(),
                       view.tree()->visualRect(m->index(r, 0)));
    return out;
  }
  // How a sidebar built afresh on the same store lays its rows out.
  Layout plainLayout() const {
    // A second sidebar on the same store and at the same size, destroyed on return; it is the
    // reference for where rows should settle once every animation has ended. EXPECT is used
    // because an ASSERT cannot return a value.
    SidebarView fresh(*store);
    fresh.resize(window->size());
    fresh.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&fresh));
    return layoutOf(fresh);
  }
  // A row as its delegate draws it now into a room `room` px high, on paper
  // taller than any row.
  static constexpr int paperHeight = 60;
  QImage drawnRow(const QModelIndex& index, int room) const {
    SidebarTree* tree = window->tree();
    QStyleOptionViewItem option;
    option.initFrom(tree->viewport());
    // Hover, selection and focus are cleared, so the ink measured afterwards comes only from the
    // row's own content.
    option.state &= ~(QStyle::State_MouseOver | QStyle::State_Selected | QStyle::State_HasFocus);
    option.widget = tree;
    option.rect = QRect(0, 0, tree->viewport()->width(), room);
    // The image is always paperHeight tall while the row's rect is only `room` tall, so anything
    // the delegate draws past its room lands on the strip below, where `spilled` looks for it.
    QImage image(option.rect.width(), paperHeight, QImage::Format_ARGB32_Premultiplied);
    // It is filled with the same paper colour that inkIn measures against.
    image.fill(Theme::paper.resolved());
    QPainter painter(&image);
    rows()->paint(&painter, option, index);
    return image;
  }

  std::unique_ptr<SidebarView> window;
};

// How much darker than the paper a region is drawn, and the height of the
// middle of that darkness.
struct Ink {
  // The sum of how much darker than the paper each pixel is, in gray levels.
  double amount = 0;
  // The mean y of that darkness, weighted by it. For example, darkness 10 at y=4 and 30 at y=8
  // gives amount 40 and middle (40+240)/40 = 7.
  double middle = 0;
};
// The region is inclusive on all four sides (top to bottom, left to right). Pixels as light as the
// paper or lighter add nothing, so only darker drawing counts.
Ink inkIn(const QImage& image, const QRect& region) {
  const int paper = qGray(Theme::paper.resolved().rgb());
  Ink ink;
  double weighted = 0;
  for (int y = region.top(); y <= region.bottom(); ++y)
    for (int x = region.left(); x <= region.right(); ++x) {
      const int d = paper - qGray(image.pixel(x, y));
      if (d <= 0) continue;
      ink.amount += d;
      weighted += double(d) * y;
    }
  // With no ink at all, middle stays 0 instead of dividing by zero.
  if (ink.amount > 0) ink.middle = weighted / ink.amount;
  return ink;
}

// Part-way through, each of the `moving` rows takes about `share` of the
// height it has in `full`, and every row below them stands higher than in
// `full` by the room they do not take yet; the others keep their height.
void expectRoomPartWay(const std::vector<std::pair<QString, QRect>>& now,
                       const std::vector<std::pair<QString, QRect>>& full, const QStringList& moving, double share) {
  // Both layouts must list the same rows in the same order; a row that appears in only one of them
  // fails here.
  ASSERT_EQ(now.size(), full.size());
  int notYet = 0;
  for (size_t i = 0; i < now.size(); ++i) {
    const auto& [id, rect] = now[i];
    SCOPED_TRACE(id.toStdString());
    ASSERT_EQ(id, full[i].first);
    // notYet is the room that the moving rows above have not taken yet. For example, a moving row
    // 30 px high in `full` at share 0.4 is 12 px high now, so every row below it sits 18 px higher
    // than in `full`.
    EXPECT_EQ(rect.top(), full[i].second.top() - notYet);
    if (moving.contains(id)) {
      // A tolerance of 1 px allows the height to be rounded to whole pixels.
      EXPECT_NEAR(rect.height(), full[i].second.height() * share, 1.0);
      notYet += full[i].second.height() - rect.height();
    } else {
      EXPECT_EQ(rect.height(), full[i].second.height());
    }
  }
  // The shortfall must be positive, so a call at share 1, or with no moving rows, fails; the check
  // is only meant to be used part-way.
  EXPECT_GT(notYet, 0) << "the rows below are still on their way";
}

// Matches the exact button text and gives null when none matches; the tests call click() on the
// result directly.
QAbstractButton* buttonNamed(QMessageBox* box, const QString& text) {
  for (QAbstractButton* b : box->buttons())
    if (b->text() == text) return b;
  return nullptr;
}

// writeMonths writes months × messages per month, so 2 × 7 gives the 14 counted under Everything.
// Row 0 is the vault header row, which is why titles are compared from row 1.
TEST_F(SidebarViewTest, ShelvesWithCountsAndNoSavedSearchSection) {
  int serial = 0;
  test::writeMonths(root(), QDate::currentDate(), 2, 7, &serial);  // 2 with attachments
  open();
  build();
  const QStringList t = titles();
  EXPECT_EQ(t.mid(1, 7), (QStringList{"Shelves", "Everything", "Last 30 Days", "With Attachments", "Trackers Blocked",
                                      "Needs a Second Look", "Over 5 MB"}));
  EXPECT_FALSE(t.contains(QStringLiteral("Saved Searches")));
  EXPECT_EQ(anchor("allMessages").data(SidebarModel::CountRole).toInt(), 14);
  EXPECT_EQ(anchor("smart-attachments").data(SidebarModel::CountRole).toInt(), 2);
  // A shelf with nothing in it has an invalid CountRole, not a 0.
  EXPECT_FALSE(anchor("smart-trackers").data(SidebarModel::CountRole).isValid()) << "a count of 0 shows nothing";
  EXPECT_EQ(anchor("smart-suspicious").data(SidebarModel::TintRole).toInt(), 0);
}

TEST_F(SidebarViewTest, AClickWritesTheSelectionOnceAndARightClickSelectsNothing) {
  int serial = 0;
  test::writeMonths(root(), QDate(2024, 6, 1), 2, 7, &serial);
  open();
  build();
  QSignalSpy changes(store.get(), &AppStore::sidebarChanged);
  // One left click on a shelf must give exactly one sidebarChanged and move the tree's current
  // index with it.
  QTest::mouseClick(window->tree()->viewport(), Qt::LeftButton, {}, centre(anchor("smart-attachments")));
  EXPECT_EQ(changes.count(), 1);
  EXPECT_EQ(store->sidebar(), SidebarItem::makeSmart(SmartFilter::attachments));
  EXPECT_EQ(window->tree()->currentIndex(), anchor("smart-attachments"));

  // The press and release are sent separately, so the right button never produces a click that
  // could write the selection.
  QTest::mousePress(window->tree()->viewport(), Qt::RightButton, {}, centre(anchor("smart-large")));
  QTest::mouseRelease(window->tree()->viewport(), Qt::RightButton, {}, centre(anchor("smart-large")));
  EXPECT_EQ(changes.count(), 1);
  EXPECT_EQ(store->sidebar(), SidebarItem::makeSmart(SmartFilter::attachments));

  // A change made by the store comes back as the highlight, not as a write.
  store->setSidebar(SidebarItem::makeAll());
  // The count reaches 2 and not 3, so the view following the store's own change does not write it
  // back a second time.
  EXPECT_EQ(changes.count(), 2);
  EXPECT_EQ(window->tree()->currentIndex(), anchor("allMessages"));
}

TEST_F(SidebarViewTest, RemovingASavedSearch) {
  open();
  // The markup in the name checks that saved-search titles are shown as plain text.
  const SavedSearch a{QUuid::createUuid(), QStringLiteral("R&D <b>x"), QStringLiteral("rd")};
  const SavedSearch b{QUuid::createUuid(), QStringLiteral("Invoices"), QStringLiteral("invoice")};
  store->setSavedSearches({a, b});
  build();
  EXPECT_TRUE(titles().contains(QStringLiteral("Saved Searches")));
  EXPECT_TRUE(titles().contains(QStringLiteral("R&D <b>x"))) << "names are shown as written";

  store->setSidebar(SidebarItem::makeSaved(a.id));
  auto removeVia = [&](const SavedSearch& s) {
    // match() without Qt::MatchRecursive searches only the siblings of index(0,0), so saved-search
    // rows must be top-level rows. At most one hit is asked for.
    const auto hits = window->model()->match(window->model()->index(0, 0), Qt::DisplayRole, s.name, 1, Qt::MatchExactly);
    ASSERT_EQ(hits.size(), 1);
    // The menu is owned here and deleted at the end of the lambda; its single action removes that
    // saved search.
    std::unique_ptr<QMenu> menu(window->menuFor(hits.front()));
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions().front()->text(), QStringLiteral("Remove Saved Search"));
    menu->actions().front()->trigger();
  };
  // Removing another one leaves the selection alone.
  removeVia(b);
  EXPECT_EQ(store->sidebar(), SidebarItem::makeSaved(a.id));
  EXPECT_EQ(store->savedSearches().size(), 1);
  // Removing the selected one selects Everything first.
  removeVia(a);
  EXPECT_EQ(store->sidebar(), SidebarItem::makeAll());
  EXPECT_TRUE(store->savedSearches().isEmpty());
  EXPECT_FALSE(titles().contains(QStringLiteral("Saved Searches")));
}

TEST_F(SidebarViewTest, TwoAccountsWithOneLabelAreOneGroupWhoseMenuNamesEach) {
  open();
  const MailAccount first = account("R&D Work", "ada@example.org");
  const MailAccount second = account("R&D Work", "grace@example.org");
  store->setAccounts({first, second});
  build();
  // Both accounts are looked up through the first one's directory name, and exactly one
  // Account-kind row is expected for the shared label.
  const QModelIndex group = window->model()->accountIndex(QString::fromStdString(first.directoryName()));
  ASSERT_TRUE(group.isValid());
  int groups = 0;
  for (int r = 0; r < window->model()->rowCount(); ++r)
    if (window->model()->index(r, 0).data(SidebarModel::KindRole).toInt() == int(SidebarModel::Kind::Account)) ++groups;
  EXPECT_EQ(groups, 1);
  std::unique_ptr<QMenu> menu(window->menuFor(group));
  ASSERT_TRUE(menu);
  QStringList texts;
  for (QAction* a : menu->actions())
    if (!a->isSeparator()) texts << a->text();
  // In a Qt action text a single & marks a mnemonic, so "&&" is how a literal & in the label
  // reaches the menu. Each account gets a Back Up and a Remove entry, told apart by username.
  EXPECT_EQ(texts, (QStringList{"Back Up R&&D Work (ada@example.org)", "Remove R&&D Work (ada@example.org)…",
                                "Back Up R&&D Work (grace@example.org)", "Remove R&&D Work (grace@example.org)…"}));

  // Removing the second removes the second, not the first.
  QMessageBox* box = window->confirmRemove(second);
  // Plain text keeps "R&D" literal in the dialog. Window modality ties the dialog to the sidebar's
  // window.
  EXPECT_EQ(box->textFormat(), Qt::PlainText);
  EXPECT_EQ(box->text(), QStringLiteral("Remove “R&D Work” (grace@example.org) from Brindlebox?"));
  EXPECT_EQ(box->windowModality(), Qt::WindowModal);
  ASSERT_TRUE(buttonNamed(box, QStringLiteral("Cancel")));
  // The second account is removed, so the username that remains is ada's.
  buttonNamed(box, QStringLiteral("Remove"))->click();
  ASSERT_EQ(store->accounts().size(), 1u);
  EXPECT_EQ(store->accounts().front().username, "ada@example.org");
}

TEST_F(SidebarViewTest, NoRemovalWhileABackupRuns) {
  open();
  const MailAccount a = account("Home", "me@example.org");
  store->setAccounts({a});
  build();
  BackupStatus running;
  running.running = true;
  store->setBackup(running);
  std::unique_ptr<QMenu> menu(window->menuFor(window->model()->accountIndex("Home")));
  ASSERT_TRUE(menu);
  // With one account, the second action is the remove entry, which is disabled while a run is in
  // progress.
  EXPECT_FALSE(menu->actions().at(1)->isEnabled());
  // A confirmation that was open when the run started removes nothing.
  store->setBackup(BackupStatus{});
  QMessageBox* box = window->confirmRemove(a);
  store->setBackup(running);
  buttonNamed(box, QStringLiteral("Remove"))->click();
  EXPECT_EQ(store->accounts().size(), 1u);
}

TEST_F(SidebarViewTest, AScanKeepsSelectionAndOpenGroups) {
  int serial = 0;
  test::writeMonths(root(), QDate(2024, 6, 1), 2, 10, &serial);
  open();
  build();
  const QModelIndex work = window->model()->accountIndex("Work");
  ASSERT_TRUE(work.isValid());
  window->tree()->expand(work);
  // Expanding a group in the tree is recorded in the store's set of expanded accounts.
  EXPECT_TRUE(store->expandedAccounts().contains("Work"));
  const QModelIndex sent = window->model()->indexOf(SidebarItem::makeFolder("Work", "Sent"));
  QTest::mouseClick(window->tree()->viewport(), Qt::LeftButton, {}, centre(sent));
  ASSERT_EQ(store->sidebar(), SidebarItem::makeFolder("Work", "Sent"));
  const int sentBefore = sent.data(SidebarModel::CountRole).toInt();

  QSignalSpy changes(store.get(), &AppStore::sidebarChanged);
  test::Mail m;
  m.folder = QStringLiteral("Sent");
  m.date = QDateTime(QDate(2024, 6, 3), QTime(8, 0), QTimeZone::utc());
  // One extra message in Sent, written after the first load, so the rescan finds exactly one more.
  test::writeMail(root(), m, serial++);
  store->reloadArchive();
  // The scan is over once the store's indexing value is empty; the wait is bounded by the suite's
  // patience.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !store->indexing().has_value(); }, bx::test::patienceMs()));
  // The index is looked up again after the scan rather than reusing `sent`, which was taken before
  // the model was updated.
  const QModelIndex after = window->model()->indexOf(SidebarItem::makeFolder("Work", "Sent"));
  EXPECT_EQ(after.data(SidebarModel::CountRole).toInt(), sentBefore + 1);
  EXPECT_EQ(changes.count(), 0) << "updates never write the selection back";
  EXPECT_EQ(window->tree()->currentIndex(), after);
  EXPECT_TRUE(window->tree()->isExpanded(window->model()->accountIndex("Work")));
}

// A folder of loose .eml files, the README's first example: the files at
// the vault root are one group, never an account per file.
TEST_F(SidebarViewTest, LooseFilesAtTheVaultRootAreOneGroup) {
  int serial = 0;
  test::Mail filed;
  filed.date = QDateTime(QDate(2024, 6, 3), QTime(8, 0), QTimeZone::utc());
  // This message stays where writeMail puts it and makes up the "Work" group; only the three
  // renamed files below sit loose.
  test::writeMail(root(), filed, serial++);
  for (const char* name : {"attach.eml", "plain.eml", "filler00.eml"}) {
    // writeMail returns a path relative to the vault root, and the rename moves that file to the
    // root under a fixed name.
    const QString rel = test::writeMail(root(), filed, serial++);
    ASSERT_TRUE(QFile::rename(root() + QLatin1Char('/') + rel, root() + QLatin1Char('/') + QLatin1String(name)));
  }
  open();
  build();
  QStringList groups;
  const auto* m = window->model();
  for (int r = 0; r < m->rowCount(); ++r)
    if (m->index(r, 0).data(SidebarModel::KindRole).toInt() == int(SidebarModel::Kind::Account))
      groups << m->index(r, 0).data().toString();
  EXPECT_EQ(groups, (QStringList{"Work", "Loose Messages"}));

  // The loose group is addressed by an empty account name, both here and in the sidebar item that
  // selects it.
  const QModelIndex loose = window->model()->accountIndex(QString());
  ASSERT_TRUE(loose.isValid());
  EXPECT_EQ(loose.data().toString(), QStringLiteral("Loose Messages"));
  EXPECT_EQ(m->rowCount(loose), 0) << "no folder rows under the loose files";
  QTest::mouseClick(window->tree()->viewport(), Qt::LeftButton, {}, centre(loose));
  EXPECT_EQ(store->sidebar(), SidebarItem::makeAccount(QString()));
  EXPECT_EQ(store->sidebarTitle(), QStringLiteral("Loose Messages"));
  QStringList shown;
  for (const MessageRecord* r : store->visible()) shown << QString::fromStdString(r->path);
  // The store's order of visible records is not what is under test, so the paths are sorted first.
  shown.sort();
  EXPECT_EQ(shown, (QStringList{"attach.eml", "filler00.eml", "plain.eml"}));
}

// The header row grows when the "checked …" line first appears (and
// shrinks when it goes), so the count above it is never cut.
TEST_F(SidebarViewTest, TheVaultHeaderRowFollowsItsLines) {
  int serial = 0;
  test::writeMonths(root(), QDate(2024, 6, 1), 1, 3, &serial);
  open();
  build();
  VaultHeader* header = window->vaultHeader();
  ASSERT_TRUE(header->checkedText().isEmpty());
  const QModelIndex row = window->model()->index(0, 0);
  const int before = window->tree()->visualRect(row).height();
  // The first row holds the vault header and is at least as tall as the header asks to be.
  EXPECT_GE(before, header->sizeHint().height());

  BackupStatus done;
  done.lastFinished = std::chrono::system_clock::now();
  store->setBackup(done);
  // Events are processed so that the store's signal reaches the header and the tree lays its rows
  // out again before anything is measured.
  QCoreApplication::processEvents();
  ASSERT_FALSE(header->checkedText().isEmpty());
  const int after = window->tree()->visualRect(row).height();
  EXPECT_GT(after, before);
  EXPECT_GE(after, header->sizeHint().height());
  // The header widget's own height may catch up after the row has grown, so it is polled rather
  // than read once.
  EXPECT_TRUE(QTest::qWaitFor([&] { return header->height() >= header->sizeHint().height(); }, bx::test::patienceMs()))
      << header->height() << " of " << header->sizeHint().height();

  store->setBackup(BackupStatus{});
  QCoreApplication::processEvents();
  // Clearing the backup status removes the line again and gives the row back exactly its earlier
  // height.
  EXPECT_EQ(window->tree()->visualRect(row).height(), before);
}

// A selected folder row is drawn inside the row only: nothing in the
// indent to its left, in either appearance.
TEST_F(SidebarViewTest, ASelectedFolderRowLeavesItsIndentClear) {
  int serial = 0;
  test::writeMonths(root(), QDate(2024, 6, 1), 2, 10, &serial);
  open();
  for (ColorScheme scheme : {ColorScheme::Light, ColorScheme::Dark}) {
    SCOPED_TRACE(scheme == ColorScheme::Dark ? "dark" : "light");
    // Each scheme builds a fresh window, so the colours are taken from a sidebar created under
    // that appearance.
    Appearance::shared().setOverride(scheme);
    build();
    const QModelIndex work = window->model()->accountIndex("Work");
    window->tree()->expand(work);
    const QModelIndex sent = window->model()->indexOf(SidebarItem::makeFolder("Work", "Sent"));
    QTest::mouseClick(window->tree()->viewport(), Qt::LeftButton, {}, centre(sent));
    QCoreApplication::processEvents();
    const QRect r = window->tree()->visualRect(sent);
    // The row must start far enough right that there is an indent to sample halfway into.
    ASSERT_GT(r.left(), 4);
    const QImage shot = window->tree()->viewport()->grab().toImage();
    const QColor inside = shot.pixelColor(r.left() + 8, r.center().y());
    const QColor indent = shot.pixelColor(r.left() / 2, r.center().y());
    // The pixel 3 px above the row in the same column shows the ground with no selection on it. If
    // the indent matches it, nothing was painted into the indent.
    const QColor above = shot.pixelColor(r.left() / 2, r.top() - 3);
    EXPECT_EQ(indent, above) << indent.name().toStdString() << " vs " << above.name().toStdString();
    // Sampled 8 px inside the row, the selection must show, so an equal indent is not just the
    // same colour everywhere.
    EXPECT_NE(inside, indent);
    window.reset();
  }
  // The override is cleared so later tests see the platform's own appearance.
  Appearance::shared().setOverride(std::nullopt);
}

// A saved search's row rises 8 px into place as it fades in, with the
// section that holds it, and sinks as it fades out, on the shared spring;
// under Reduce Motion it only fades, and an account group only ever fades.
// The room a row takes opens and closes with its fade, so the rows below
// slide; a half-open row draws nothing outside its room. A row on its way
// out selects nothing and goes once it has faded, leaving the rows laid
// out as a fresh sidebar lays them. Time is stepped by hand and the rows
// are checked as drawn and as laid out.
TEST_F(SidebarViewTest, RowsComeAndGoWithTheSpringOrOnlyFade) {
  open();
  build();
  const SavedSearch invoices{QUuid::createUuid(), QStringLiteral("Invoices"), QStringLiteral("invoice")};
  // The saved search is removed through its menu in one case and by the store directly in another.
  // Only the first case uses an 8 px offset; Reduce Motion and the account group have none. Only
  // the saved-search cases bring a section row along.
  const struct {
    const char* name;
    bool reduce;
    std::function<void()> add, remove;
    QString title, section;  // the row, and a section that comes and goes with it
    double offset;           // px below its place at the hidden end
  } cases[] = {
      {"saved search", false, [&] { store->setSavedSearches({invoices}); },
       [&] {
         std::unique_ptr<QMenu> menu(window->menuFor(window->model()->indexOf(SidebarItem::makeSaved(invoices.id))));
         menu->actions().front()->trigger();
       },
       QStringLiteral("Invoices"), QStringLiteral("Saved Searches"), 8},
      {"saved search, Reduce Motion", true, [&] { store->setSavedSearches({invoices}); },
       [&] { store->setSavedSearches({}); }, QStringLiteral("Invoices"), QStringLiteral("Saved Searches"), 0},
      {"account group", false, [&] { store->setAccounts({account("Home", "me@example.org")}); },
       [&] { store->setAccounts({}); }, QStringLiteral("Home"), QString(), 0},
  };
  SidebarTree* tree = window->tree();
  QSignalSpy selections(store.get(), &AppStore::sidebarChanged);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Motion is made non-instant and time comes from a stepped clock, so the animations advance
    // only when step or run is called.
    ReduceMotion::shared().setOverride(c.reduce);
    Motion::setInstant(false);
    test::SteppedClock clock;
    const Animation animation = c.reduce ? Motion::fade : Motion::spring;
    const int duration = animation.durationMs();
    // 30% of the duration. done is the animation's progress at that moment, and the bounds keep
    // the part-way checks from being near either end.
    const int at = duration * 3 / 10;
    const double done = animation.progress(double(at) / duration);
    ASSERT_GT(done, 0.1);
    ASSERT_LT(done, 0.9);
    // The row drawn at full size, with the paper below for the offset.
    auto drawnInk = [&] {
      // The row is given the whole paper as its room, so the offset can push its ink lower without
      // any of it being cut.
      return inkIn(drawnRow(window->model()->indexOfRowId(rowId(c.title)), paperHeight),
                   QRect(0, 0, tree->viewport()->width(), paperHeight));
    };
    // What a row draws below its room, as the list gives it now.
    auto spilled = [&](const QString& title) {
      SCOPED_TRACE(title.toStdString());
      const QModelIndex i = window->model()->indexOfRowId(rowId(title));
      const int room = tree->visualRect(i).height();
      // Only the strip below the room the list gives the row is measured; a half-open row must
      // leave it blank.
      return inkIn(drawnRow(i, room), QRect(0, room, tree->viewport()->width(), paperHeight - room)).amount;
    };
    auto expectShown = [&](const QString& title, double shown, double offset) {
      SCOPED_TRACE(title.toStdString());
      const QString id = rowId(title);
      ASSERT_FALSE(id.isEmpty());
      // rowShown gives what the delegate is drawing for a row that is still animating, and nothing
      // once the row is settled.
      const auto drawn = rows()->rowShown(id);
      ASSERT_TRUE(drawn);
      EXPECT_NEAR(drawn->opacity, shown, 0.03);
      // The offset shrinks as the row appears. For example, offset 8 at shown 0.6 puts the row 3.2
      // px below its place.
      EXPECT_NEAR(drawn->offset, offset * (1 - shown), 0.3);
    };

    c.add();
    // The ids of rows just added: the row alone, or the row and its section.
    const QStringList entering = window->model()->rowChanges().inserted;
    ASSERT_EQ(entering.size(), c.section.isEmpty() ? 1 : 2);
    clock.step(at);
    expectShown(c.title, done, c.offset);
    if (!c.section.isEmpty()) expectShown(c.section, done, 0);
    const Ink comingIn = drawnInk();
    const Layout opening = layoutOf(*window);
    EXPECT_EQ(spilled(c.title), 0);
    clock.run(duration);
    EXPECT_FALSE(rows()->rowShown(rowId(c.title))) << "in place";
    const Ink inPlace = drawnInk();
    ASSERT_GT(inPlace.amount, 0);
    // The ink scales with opacity, so its ratio to the settled row follows the progress. Its
    // middle sits lower by the offset that remains.
    EXPECT_NEAR(comingIn.amount / inPlace.amount, done, 0.12);
    EXPECT_NEAR(comingIn.middle - inPlace.middle, c.offset * (1 - done), 1.0);
    const Layout opened = layoutOf(*window);
    expectRoomPartWay(opening, opened, entering, done);
    // Once opened, the rows stand exactly where a sidebar built afresh on the same store puts
    // them.
    EXPECT_EQ(opened, plainLayout());

    c.remove();
    // The leaving rows must be the same rows that came in, section included.
    const QStringList leavingIds = window->model()->rowChanges().leaving;
    ASSERT_EQ(leavingIds.size(), entering.size());
    const QModelIndex leaving = window->model()->indexOfRowId(rowId(c.title));
    ASSERT_TRUE(leaving.isValid()) << "stays while it fades";
    EXPECT_TRUE(SidebarModel::isLeaving(leaving));
    // With no item flags the row cannot be selected, so the click below leaves the selection on
    // Everything.
    EXPECT_EQ(window->model()->flags(leaving), Qt::NoItemFlags);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, centre(leaving));
    EXPECT_EQ(store->sidebar(), SidebarItem::makeAll()) << "a leaving row selects nothing";
    clock.step(at);
    expectShown(c.title, 1 - done, c.offset);
    if (!c.section.isEmpty()) expectShown(c.section, 1 - done, 0);
    const Ink goingOut = drawnInk();
    EXPECT_NEAR(goingOut.amount / inPlace.amount, 1 - done, 0.12);
    EXPECT_NEAR(goingOut.middle - inPlace.middle, c.offset * done, 1.0);
    // The rows are measured against the fully opened layout, now with the leaving rows closing at
    // share 1 − done.
    expectRoomPartWay(layoutOf(*window), opened, leavingIds, 1 - done);
    EXPECT_EQ(spilled(c.title), 0);
    clock.run(duration);
    EXPECT_FALSE(titles().contains(c.title)) << "gone once faded";
    if (!c.section.isEmpty()) {
      EXPECT_FALSE(titles().contains(c.section));
    }
    // Once the rows have gone, no room is left behind.
    EXPECT_EQ(layoutOf(*window), plainLayout());
  }
  // Across every case nothing wrote the selection, and the highlight stayed on Everything
  // throughout.
  EXPECT_EQ(selections.count(), 0);
  EXPECT_EQ(tree->currentIndex(), anchor(QStringLiteral("allMessages")));
}

// Rows coming and going leave the selection, the open groups and the
// scroll position where they were.
TEST_F(SidebarViewTest, RowsComingAndGoingKeepSelectionOpenGroupsAndScroll) {
  int serial = 0;
  test::writeMonths(root(), QDate(2024, 6, 1), 2, 10, &serial);
  open();
  build();
  const SidebarItem sent = SidebarItem::makeFolder("Work", "Sent");
  window->tree()->expand(window->model()->accountIndex("Work"));
  QTest::mouseClick(window->tree()->viewport(), Qt::LeftButton, {}, centre(window->model()->indexOf(sent)));
  ASSERT_EQ(store->sidebar(), sent);
  // At 300 px tall the list scrolls, so the scroll position can be checked at 20.
  window->resize(280, 300);  // short enough to scroll
  QCoreApplication::processEvents();
  QScrollBar* scroll = window->tree()->verticalScrollBar();
  ASSERT_GT(scroll->maximum(), 20);
  scroll->setValue(20);
  Motion::setInstant(false);
  test::SteppedClock clock;
  QSignalSpy selections(store.get(), &AppStore::sidebarChanged);
  // Selection, open group, scroll position and the absence of writes are each checked while rows
  // move and again after they settle.
  auto expectKept = [&] {
    EXPECT_EQ(window->tree()->currentIndex(), window->model()->indexOf(sent));
    EXPECT_TRUE(window->tree()->selectionModel()->isSelected(window->model()->indexOf(sent)));
    EXPECT_TRUE(window->tree()->isExpanded(window->model()->accountIndex("Work")));
    EXPECT_EQ(scroll->value(), 20);
    EXPECT_EQ(selections.count(), 0);
  };
  const SavedSearch a{QUuid::createUuid(), QStringLiteral("Invoices"), QStringLiteral("invoice")};
  store->setSavedSearches({a});
  clock.step(100);
  expectKept();
  // Running 1000 ms is taken as long enough for the rows to come in or go out completely.
  clock.run(1000);
  expectKept();
  store->setSavedSearches({});
  clock.step(100);
  expectKept();
  clock.run(1000);
  ASSERT_FALSE(titles().contains(QStringLiteral("Invoices")));
  expectKept();
}

TEST(SidebarModel, FolderSymbols) {
  struct Case {
    const char* name;
    const char* symbol;
  } cases[] = {{"INBOX", "tray"},           {"Inbox/Receipts", "folder"}, {"All Mail", "archivebox"},
               {"Entwürfe", "doc"},         {"Deleted Items", "trash"},   {"Junk E-mail", "xmark.bin"},
               {"Sent Drafts", "paperplane"}, {"Cabinet", "trash"}};
  // Names are converted from UTF-8 because some are not ASCII. A path nested under Inbox gets the
  // plain folder symbol, not the inbox one.
  for (const auto& c : cases)
    EXPECT_EQ(SidebarModel::folderSymbol(QString::fromUtf8(c.name)), QString::fromUtf8(c.symbol)) << c.name;
}

// These tests build a BackupStrip directly on the store, with no sidebar around it.
class BackupStripTest : public test::BrowserFixture {};

TEST_F(BackupStripTest, ImportedVaultWithoutAccounts) {
  int serial = 0;
  test::writeMonths(root(), QDate(2024, 6, 1), 1, 2, &serial);
  open();
  BackupStrip strip(*store);
  EXPECT_EQ(strip.statusTitle(), QStringLiteral("No accounts yet"));
  EXPECT_EQ(strip.statusDetail(), QStringLiteral("0 accts"));
  EXPECT_FALSE(strip.backUpButton()->isEnabled());
  // With no account the button is disabled, and its tooltip says what to do instead.
  EXPECT_EQ(strip.backUpButton()->toolTip(), QStringLiteral("Add an account first"));
}

// An account list that cannot be read hides accounts: the strip asks for
// attention without counting them as none.
TEST_F(BackupStripTest, AnUnreadableAccountListIsNotCountedAsNoAccounts) {
  QDir(root()).mkpath(QStringLiteral(".brindlebox"));
  QFile list(root() + QStringLiteral("/.brindlebox/accounts.json"));
  ASSERT_TRUE(list.open(QIODevice::WriteOnly));
  // Truncated JSON is written before open(), so the store loads an account list it cannot parse.
  list.write("[{\"id\":");
  list.close();
  open();
  ASSERT_TRUE(store->accountsProblem());
  BackupStrip strip(*store);
  // A problem reading the list shows as needing attention, not as "No accounts yet".
  EXPECT_EQ(strip.statusTitle(), QStringLiteral("Needs attention"));
  EXPECT_EQ(strip.statusDetail(), QStringLiteral("account list unreadable"));
}

TEST_F(BackupStripTest, ScheduleChangesShowAtOnce) {
  open();
  store->setAccounts({account("Home", "me@example.org")});
  BackupStrip strip(*store);
  EXPECT_EQ(strip.statusTitle(), QStringLiteral("Not backed up yet"));
  EXPECT_EQ(strip.statusDetail(), QStringLiteral("1 acct"));
  QSettings().setValue("scheduleEnabled", true);
  // notifyChanged is what makes the strip read the settings again; the test checks the detail
  // straight after each call, with no events processed.
  ScheduleSettings::shared().notifyChanged();
  EXPECT_EQ(strip.statusDetail(), QStringLiteral("auto 6 h"));
  QSettings().setValue("scheduleHours", 12);
  ScheduleSettings::shared().notifyChanged();
  EXPECT_EQ(strip.statusDetail(), QStringLiteral("auto 12 h"));
}

TEST_F(BackupStripTest, RunningStateAndIndexingLine) {
  open();
  store->setAccounts({account("Home", "me@example.org")});
  BackupStrip strip(*store);
  strip.show();
  BackupStatus s;
  s.running = true;
  store->setBackup(s);
  EXPECT_TRUE(strip.isRunningShown());
  EXPECT_EQ(strip.runningTitle(), QStringLiteral("Connecting…"));
  EXPECT_EQ(strip.stopButton()->accessibleName(), QStringLiteral("Stop backup"));
  s.progress.phase = "Downloading";
  s.progress.folder = "INBOX";
  s.progress.messagesDone = 1204;
  s.progress.messagesTotal = 3310;
  s.progress.bytesDone = 84'200'000;
  store->setBackup(s);
  EXPECT_EQ(strip.runningTitle(), QStringLiteral("Downloading · INBOX"));
  // Message counts get thousands separators, and 84,200,000 bytes are shown as 84.2 MB.
  EXPECT_EQ(strip.progressText(), QStringLiteral("1,204 / 3,310 · 84.2 MB"));
  s.running = false;
  s.lastFinished = std::chrono::system_clock::now();
  store->setBackup(s);
  EXPECT_FALSE(strip.isRunningShown());
  EXPECT_EQ(strip.statusTitle(), QStringLiteral("Backed up"));
  // A finish time of now reads "just now"; the rest of the detail is not pinned.
  EXPECT_TRUE(strip.statusDetail().startsWith(QStringLiteral("just now · ")));
}

TEST_F(BackupStripTest, TheIndexingLineFollowsEveryReportOfAScanAndGoesWithIt) {
  int serial = 0;
  test::writeMonths(root(), QDate(2024, 6, 1), 3, 40, &serial);
  // A fresh store with no open(); accounts are set before the strip is built, so the strip starts
  // with a status title and detail of its own.
  store = std::make_unique<AppStore>();
  store->setAccounts({account("Home", "me@example.org")});
  BackupStrip strip(*store);
  strip.show();
  const QString title = strip.statusTitle(), detail = strip.statusDetail();
  // Connected after the strip: each report is read once the strip has taken it.
  std::vector<std::pair<QString, QString>> seen;  // expected, shown
  // The strip connected first, and Qt calls slots in the order they were connected, so the
  // recorded text is what the strip has already taken from the same report.
  QObject::connect(store.get(), &AppStore::indexingChanged, &strip, [&] {
    const auto ix = store->indexing();
    // The expected line is empty when there is no indexing or its total is 0; otherwise it is
    // built by BrowserText, as the strip is meant to build it.
    seen.emplace_back(ix && ix->total > 0 ? BrowserText::indexingLine(ix->done, ix->total) : QString(),
                      strip.indexingText());
  });
  store->reloadArchive();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !seen.empty() && !store->indexing(); }, bx::test::patienceMs()));
  ASSERT_GE(seen.size(), 3u);
  // 3 × 40 makes 120 messages, and one report must fall at 50 of them.
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const auto& s) { return s.first == "Indexing 50 of 120"; }));
  for (const auto& [expected, shown] : seen) EXPECT_EQ(shown, expected);
  EXPECT_TRUE(strip.indexingText().isEmpty());
  // After the scan the status title and detail are what they were before it.
  EXPECT_EQ(strip.statusTitle(), title);
  EXPECT_EQ(strip.statusDetail(), detail);
}

TEST_F(BackupStripTest, ADoubleClickOnBackUpOpensTheLedgerAndNeverStopsTheRun) {
  open();
  store->setAccounts({account("Home", "me@example.org")});
  BackupStrip strip(*store);
  strip.resize(260, 90);
  strip.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&strip));
  // Starting a run shows the running block at once, its stop button where
  // "Back Up" was.
  QObject::connect(strip.backUpButton(), &QAbstractButton::clicked, store.get(), [&] {
    BackupStatus s;
    s.running = true;
    store->setBackup(s);
  });
  QSignalSpy stops(strip.stopButton(), &QAbstractButton::clicked);
  VaultButton* backUp = strip.backUpButton();
  // The point is kept in strip coordinates, because once the run shows, a different widget lies
  // under it.
  const QPoint at = backUp->mapTo(&strip, backUp->rect().center());
  QTest::mouseClick(backUp, Qt::LeftButton, {}, backUp->rect().center());
  ASSERT_TRUE(strip.isRunningShown());
  QWidget* under = strip.childAt(at);
  ASSERT_TRUE(under);
  const QPoint local = under->mapFrom(&strip, at);
  // The second press of a double-click goes to whatever now lies under that point, with a release
  // after it, as a real double-click would arrive.
  QMouseEvent dbl(QEvent::MouseButtonDblClick, local, under->mapToGlobal(local), Qt::LeftButton, Qt::LeftButton,
                  Qt::NoModifier);
  QCoreApplication::sendEvent(under, &dbl);
  QTest::mouseRelease(under, Qt::LeftButton, {}, local);
  // Neither click reached Stop, and the double-click opened the activity ledger.
  EXPECT_EQ(stops.count(), 0);
  EXPECT_TRUE(store->showBackupActivity());
  // A double-click on the card's empty part opens the ledger too.
  store->setShowBackupActivity(false);
  // A corner point of the card, clear of its buttons.
  QTest::mouseDClick(&strip, Qt::LeftButton, {}, QPoint(3, 3));
  EXPECT_TRUE(store->showBackupActivity());
}

// The strip's title and detail keep to one line and are never cut at the
// sidebar's narrowest, usual and widest widths; "Back Up" moves below them
// only where they would not fit beside it.
TEST_F(SidebarViewTest, TheStripShowsItsTextsWholeAtEverySidebarWidth) {
  open();
  build();
  struct Case {
    const char* what;
    bool accounts;
    bool finished;
    bool problem;
    bool schedule;
  } cases[] = {
      {"no accounts", false, false, false, false},
      {"not backed up, schedule on", true, false, false, true},
      {"backed up, schedule on", true, true, false, true},
      {"needs attention", true, true, true, false},
  };
  for (const auto& c : cases) {
    // The hours are set in every case, so "auto 12 h" is the detail whenever the schedule is on.
    QSettings().setValue("scheduleEnabled", c.schedule);
    QSettings().setValue("scheduleHours", 12);
    ScheduleSettings::shared().notifyChanged();
    store->setAccounts(c.accounts ? std::vector<MailAccount>{account("Home", "me@example.org")}
                                  : std::vector<MailAccount>{});
    BackupStatus status;
    if (c.finished) status.lastFinished = std::chrono::system_clock::now() - std::chrono::minutes(12);
    store->setBackup(status);
    QMap<QString, FriendlyError::Message> problems;
    if (c.problem) problems.insert(QStringLiteral("Home"), FriendlyError::Message{"Sign-in failed", "Check it."});
    store->setBackupProblems(problems);
    for (const int width : {210, 236, 300}) {
      window->resize(width, 700);
      QCoreApplication::processEvents();
      QCoreApplication::processEvents();
      BackupStrip* strip = window->backupStrip();
      // A text shows whole on one line when the lines for its own width are exactly its full text.
      for (TextBlock* t : strip->findChildren<TextBlock*>()) {
        if (!t->isVisibleTo(strip) || t->text().isEmpty()) continue;
        EXPECT_EQ(t->linesForWidth(t->width()), QStringList{t->text()}) << c.what << " at " << width;
      }
      const QRect button(strip->backUpButton()->mapTo(strip, QPoint()), strip->backUpButton()->size());
      // The Back Up button must lie entirely inside the strip at each width, whether beside the
      // texts or below them.
      EXPECT_TRUE(strip->rect().contains(button)) << c.what << " at " << width;
    }
  }
  // Short texts at the widest sidebar leave "Back Up" beside them.
  store->setAccounts({account("Home", "me@example.org")});
  QSettings().setValue("scheduleEnabled", false);
  ScheduleSettings::shared().notifyChanged();
  BackupStatus done;
  done.lastFinished = std::chrono::system_clock::now();
  store->setBackup(done);
  store->setBackupProblems({});
  window->resize(300, 700);
  QCoreApplication::processEvents();
  // A short detail at the widest sidebar leaves the button on the texts' line.
  EXPECT_FALSE(window->backupStrip()->isBackUpBelow());
}

TEST_F(BackupStripTest, TheSwitchFadesInAndTheShieldBouncesOnceARunFinishes) {
  open();
  store->setAccounts({account("Home", "me@example.org")});
  BackupStrip strip(*store);
  strip.show();
  Motion::setInstant(false);
  BackupStatus s;
  s.running = true;
  store->setBackup(s);
  // The running block fades in with the switch.
  auto* fade = qobject_cast<QGraphicsOpacityEffect*>(strip.stopButton()->parentWidget()->graphicsEffect());
  ASSERT_TRUE(fade);
  EXPECT_LT(fade->opacity(), 1.0);
  EXPECT_TRUE(QTest::qWaitFor([&] { return fade->opacity() == 1.0; }, bx::test::patienceMs()));
  s.running = false;
  // Ending the run without a new finish time must not bounce the shield.
  store->setBackup(s);  // no new finish: still
  QTest::qWait(50);
  EXPECT_EQ(strip.shield()->scaleFactor(), 1.0);
  s.lastFinished = std::chrono::system_clock::now();
  store->setBackup(s);
  // The scale rises above 1 and comes back to exactly 1.
  EXPECT_TRUE(QTest::qWaitFor([&] { return strip.shield()->scaleFactor() > 1.0; }, bx::test::patienceMs()));
  EXPECT_TRUE(QTest::qWaitFor([&] { return strip.shield()->scaleFactor() == 1.0; }, bx::test::patienceMs()));
  // Motion is made instant again so later tests are not animated.
  Motion::setInstant(true);
}

// The vault's count rolls to its new value once it is on screen, and the
// roll settles on the new text; a hidden or first text just shows.
TEST_F(SidebarViewTest, TheVaultCountRollsToANewValue) {
  int serial = 0;
  test::writeMonths(root(), QDate(2024, 6, 1), 1, 3, &serial);
  open();
  build();
  CountText* count = window->vaultHeader()->countLabel();
  EXPECT_FALSE(count->isRolling());
  // The first text is shown at once, without a roll.
  EXPECT_EQ(count->text(), QStringLiteral("3"));
  auto* rows = qobject_cast<SidebarDelegate*>(window->tree()->itemDelegate());
  ASSERT_TRUE(rows);
  // KeyRole is the key the delegate's rollingFrom is asked with.
  const QString everything = anchor(QStringLiteral("allMessages")).data(SidebarModel::KeyRole).toString();
  QCoreApplication::processEvents();
  EXPECT_FALSE(rows->rollingFrom(everything));
  Motion::setInstant(false);
  // Two more messages in a later month bring the count from 3 to 5.
  test::writeMonths(root(), QDate(2024, 8, 1), 1, 2, &serial);
  store->reloadArchive();
  ASSERT_TRUE(QTest::qWaitFor([&] { return count->text() == QStringLiteral("5"); }, bx::test::patienceMs()));
  EXPECT_TRUE(count->isRolling());
  EXPECT_EQ(count->previousText(), QStringLiteral("3"));
  // The sidebar's "Everything" row rolls its count the same way.
  EXPECT_TRUE(QTest::qWaitFor([&] { return rows->rollingFrom(everything) == QStringLiteral("3"); }, bx::test::patienceMs()));
  EXPECT_TRUE(QTest::qWaitFor([&] { return !count->isRolling() && !rows->rollingFrom(everything); }, bx::test::patienceMs()));
  // When the roll has settled, no previous text is kept.
  EXPECT_TRUE(count->previousText().isEmpty());

  // This CountText is never shown, so changing its count does not roll it.
  CountText hidden(Motion::snappy);
  hidden.setCount(QStringLiteral("1"));
  hidden.setCount(QStringLiteral("2"));
  EXPECT_FALSE(hidden.isRolling());
  Motion::setInstant(true);
}

// A count that rolls draws its own row again at each frame, never the rows
// around it, whose look does not change.
TEST_F(SidebarViewTest, ARollingCountRedrawsOnlyItsRow) {
  int serial = 0;
  test::writeMonths(root(), QDate(2024, 6, 1), 1, 3, &serial);
  open();
  build();
  auto* rows = qobject_cast<SidebarDelegate*>(window->tree()->itemDelegate());
  ASSERT_TRUE(rows);
  const QModelIndex everything = anchor(QStringLiteral("allMessages"));
  const QString key = everything.data(SidebarModel::KeyRole).toString();
  QModelIndex section;
  // The first Section-kind row stands in for a row that must not be repainted.
  for (int r = 0; r < window->model()->rowCount() && !section.isValid(); ++r)
    if (window->model()->index(r, 0).data(SidebarModel::KindRole).toInt() == int(SidebarModel::Kind::Section))
      section = window->model()->index(r, 0);
  ASSERT_TRUE(section.isValid());
  // Pending paints are handled before the filter is installed, so only painting during the roll is
  // gathered.
  QCoreApplication::processEvents();

  Motion::setInstant(false);
  // The count is set on the model directly, which starts a roll in the Everything row.
  window->model()->setData(everything, 42, SidebarModel::CountRole);
  ASSERT_TRUE(QTest::qWaitFor([&] { return rows->rollingFrom(key).has_value(); }, bx::test::patienceMs()));
  struct Paints : QObject {
    QRegion painted;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) painted += static_cast<QPaintEvent*>(e)->region();
      // Returning false lets each paint go ahead; the filter only records the regions.
      return false;
    }
  } paints;
  window->tree()->viewport()->installEventFilter(&paints);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !rows->rollingFrom(key); }, bx::test::patienceMs()));
  window->tree()->viewport()->removeEventFilter(&paints);
  Motion::setInstant(true);
  EXPECT_FALSE(paints.painted.isEmpty()) << "the roll is drawn";
  // Everything painted during the roll fits inside the Everything row, and none of it touches the
  // section row.
  EXPECT_TRUE(QRegion(window->tree()->visualRect(everything)).contains(paints.painted.boundingRect()))
      << paints.painted.boundingRect().y() << " " << paints.painted.boundingRect().height();
  EXPECT_FALSE(paints.painted.intersects(window->tree()->visualRect(section)));
}

}  // namespace

// The sidebar (its rows, the vault header and the backup strip's card) is
// drawn again as a scan reports its progress: it is drawn without the
// shared thread pool. With every pool thread held until the paint is done,
// no paint runs the hold out.
TEST_F(SidebarViewTest, TheSidebarPaintsWithoutWaitingForTheSharedPool) {
  AppPalette::install();
  int serial = 0;
  // 12 × 20 gives 240 messages, so the rows, the header and the strip's card all have counts to
  // draw.
  test::writeMonths(root(), QDate(2024, 6, 1), 12, 20, &serial);
  open();
  build();
  // repaint() paints at once, on this thread. The helper holds every thread of the shared pool
  // while the paint runs and reports whether it finished anyway.
  EXPECT_TRUE(test::runsWithThePoolHeld([&] { window->repaint(); }));
}
