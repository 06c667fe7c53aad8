// The visible list, shelves, saved searches, month groups, scrubbing,
// selection and opening.

#include "StoreFixture.h"

#include "Store/OpenedMessage.h"
#include "Theme/Theme.h"
#include "support/PlainSync.h"
#include "support/Patience.h"

using bx::test::PlainFolder;
using bx::test::PlainSync;

namespace bx::test {
namespace {

class BrowseTest : public StoreTest {
protected:
  // Work/INBOX: march-1, march-2 (invoice), feb (invoice); Work/Sent: jan;
  // Home/INBOX: dec 2023.
  // The paths a search of the whole index finds for `text`, kept to the sidebar's folder.
  static std::vector<std::string> found(AppStore& s, const std::string& text, const std::string& folder) {
    std::vector<std::string> out;
    for (const std::string& p : paths(s.index().search(text)))
      if (folder.empty() || p.starts_with(folder)) out.push_back(p);
    return out;
  }

  AppStore& browseStore() {
    put("Work/INBOX/m1.eml", eml("march-one", "Fri, 15 Mar 2024 10:00:00 +0000"));
    put("Work/INBOX/m2.eml", eml("invoice march", "Sun, 10 Mar 2024 10:00:00 +0000"));
    put("Work/INBOX/f.eml", eml("invoice february", "Sat, 10 Feb 2024 10:00:00 +0000"));
    put("Work/Sent/j.eml", eml("january", "Wed, 10 Jan 2024 10:00:00 +0000"));
    put("Home/INBOX/d.eml", eml("december", "Sun, 10 Dec 2023 10:00:00 +0000"));
    AppStore& s = makeStore();
    scan(s);
    return s;
  }
  static std::vector<int> groupMonths(const AppStore& s) {
    std::vector<int> out;
    for (const auto& g : s.groups()) out.push_back(g.key.index());
    return out;
  }
  // The groups hold the shown list in its order, each record under the
  // month of its own date.
  static void expectGroupsHoldTheList(const AppStore& s) {
    std::vector<const MessageRecord*> grouped;
    for (const MonthGroup& g : s.groups())
      for (const MessageRecord* r : g.records) {
        EXPECT_EQ(MonthKey(r->date), g.key) << r->path;
        grouped.push_back(r);
      }
    EXPECT_EQ(grouped, s.visible());
  }
  static std::optional<std::string> opened(const AppStore& s) {
    if (!s.openMessage()) return std::nullopt;
    return s.openMessage()->record.path;
  }
};

TEST_F(BrowseTest, SidebarSelectionsAndQueries) {
  AppStore& s = browseStore();
  EXPECT_EQ(s.visible().size(), 5u);
  EXPECT_EQ(groupMonths(s), (std::vector<int>{24290, 24289, 24288, 24287}));
  EXPECT_EQ(s.timeline().currentMonth(), MonthKey(2024, 3));

  struct Case {
    SidebarItem item;
    QString query;
    std::vector<std::string> expected;
    QString title;
  };
  const std::vector<Case> cases{
      {SidebarItem::makeAccount("Home"), "", {"Home/INBOX/d.eml"}, "Home"},
      {SidebarItem::makeFolder("Work", "Sent"), "", {"Work/Sent/j.eml"}, "Sent"},
      {SidebarItem::makeAll(), "invoice", {"Work/INBOX/m2.eml", "Work/INBOX/f.eml"}, "Everything"},
      {SidebarItem::makeAll(), " \t ", {"Work/INBOX/m1.eml", "Work/INBOX/m2.eml", "Work/INBOX/f.eml",
                                        "Work/Sent/j.eml", "Home/INBOX/d.eml"}, "Everything"},
      {SidebarItem::makeAll(), "invoice febr", {"Work/INBOX/f.eml"}, "Everything"},
      {SidebarItem::makeSmart(SmartFilter::large), "", {}, "Over 5 MB"},
      {SidebarItem::makeFolder("Work", "INBOX"), "invoice", {"Work/INBOX/m2.eml", "Work/INBOX/f.eml"}, "INBOX"},
  };
  for (const Case& c : cases) {
    s.setQuery(c.query);
    s.setSidebar(c.item);
    EXPECT_EQ(paths(s.visible()), c.expected) << c.query.toStdString() << " " << c.title.toStdString();
    EXPECT_EQ(s.sidebarTitle(), c.title);
    expectGroupsHoldTheList(s);
  }
}

// A search's hits are grouped by the dates its slot table keeps: after a
// message's date changed, the table is the new scan's, not the one made
// for the first search.
TEST_F(BrowseTest, ASearchGroupsAMessageUnderItsDateAfterTheDateChanged) {
  AppStore& s = browseStore();
  s.setQuery("invoice");
  EXPECT_EQ(groupMonths(s), (std::vector<int>{MonthKey(2024, 3).index(), MonthKey(2024, 2).index()}));
  const auto file = put("Work/INBOX/m2.eml", eml("invoice march", "Wed, 3 Jan 2024 10:00:00 +0000"));
  setMtime(file, mtimeOf(file) + 10);
  scan(s);
  for (const SidebarItem& item : {SidebarItem::makeAll(), SidebarItem::makeFolder("Work", "INBOX")}) {
    s.setSidebar(item);
    EXPECT_EQ(paths(s.visible()), (std::vector<std::string>{"Work/INBOX/f.eml", "Work/INBOX/m2.eml"}));
    EXPECT_EQ(groupMonths(s), (std::vector<int>{MonthKey(2024, 2).index(), MonthKey(2024, 1).index()}));
    expectGroupsHoldTheList(s);
  }
}

TEST_F(BrowseTest, EveryAssignmentRefreshesAndEverySelectionOpens) {
  AppStore& s = browseStore();
  const int before = s.groupsVersion();
  s.setQuery(s.query());
  s.setSidebar(s.sidebar());
  EXPECT_EQ(s.groupsVersion(), before + 2);
  s.setSelectedPath(QString("Work/INBOX/m1.eml"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return opened(s) == "Work/INBOX/m1.eml"; }, bx::test::patienceMs()));
  int opens = 0;
  QObject::connect(&s, &AppStore::openMessageChanged, &s, [&] { ++opens; });
  s.setSelectedPath(QString("Work/INBOX/m1.eml"));  // the same message is read again
  EXPECT_TRUE(QTest::qWaitFor([&] { return opens == 1; }, bx::test::patienceMs()));
}

TEST_F(BrowseTest, SavedSearchesCombineWithTheTypedText) {
  AppStore& s = browseStore();
  const SavedSearch invoices{QUuid::createUuid(), "Invoices", "invoice"};
  const SavedSearch empty{QUuid::createUuid(), "All", ""};
  s.setSavedSearches({invoices, empty});
  EXPECT_TRUE(std::filesystem::exists(vault / ".brindlebox/filters.json"));

  s.setSidebar(SidebarItem::makeSaved(invoices.id));
  EXPECT_EQ(paths(s.visible()), (std::vector<std::string>{"Work/INBOX/m2.eml", "Work/INBOX/f.eml"}));
  EXPECT_EQ(s.sidebarTitle(), "Invoices");
  s.setQuery("march");
  EXPECT_EQ(paths(s.visible()), (std::vector<std::string>{"Work/INBOX/m2.eml"}));
  s.setQuery("");
  s.setSidebar(SidebarItem::makeSaved(empty.id));
  EXPECT_EQ(s.visible().size(), 5u);
  // A removed entry: everything with the typed text, titled "Saved Search".
  s.setSavedSearches({invoices});
  s.setQuery("january");
  EXPECT_EQ(paths(s.visible()), (std::vector<std::string>{"Work/Sent/j.eml"}));
  EXPECT_EQ(s.sidebarTitle(), "Saved Search");
}

TEST_F(BrowseTest, SavingTheTypedSearch) {
  AppStore& s = browseStore();
  s.setQuery("  invoice  ");
  s.saveCurrentSearch();
  ASSERT_EQ(s.savedSearches().size(), 1);
  const SavedSearch saved = s.savedSearches()[0];
  EXPECT_EQ(saved.query, "invoice");
  EXPECT_EQ(saved.name, "Invoice");
  EXPECT_EQ(s.query(), "");
  EXPECT_EQ(s.sidebar(), SidebarItem::makeSaved(saved.id));
  EXPECT_EQ(s.visible().size(), 2u);
  ASSERT_TRUE(s.toast());
  EXPECT_EQ(s.toast()->text, "Saved “Invoice” to the sidebar");
  EXPECT_EQ(s.toast()->symbol, "magnifyingglass.circle.fill");
  const auto onDisk = SavedSearch::decodeList(QByteArray::fromStdString(dir.read(vault / ".brindlebox/filters.json")));
  ASSERT_TRUE(onDisk);
  EXPECT_EQ(*onDisk, s.savedSearches());
  // Only spaces: nothing happens.
  s.setQuery(" \t");
  s.saveCurrentSearch();
  EXPECT_EQ(s.savedSearches().size(), 1);
}

TEST_F(BrowseTest, SelectionFollowsTheList) {
  AppStore& s = browseStore();
  // Nothing selected: both directions select the first message.
  for (int step : {1, -1}) {
    s.setSelectedPath(std::nullopt);
    s.selectNext(step);
    EXPECT_EQ(s.selectedPath(), QString("Work/INBOX/m1.eml"));
  }
  s.selectNext(1);
  s.selectNext(10);  // clamped at the end
  EXPECT_EQ(s.selectedPath(), QString("Home/INBOX/d.eml"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return opened(s) == "Home/INBOX/d.eml"; }, bx::test::patienceMs()));

  // While a search is typed a selection that dropped out stays.
  s.setQuery("invoice");
  EXPECT_EQ(s.selectedPath(), QString("Home/INBOX/d.eml"));
  s.setQuery("");
  // With an empty query it moves to the first visible message and opens it.
  s.setSidebar(SidebarItem::makeFolder("Work", "INBOX"));
  EXPECT_EQ(s.selectedPath(), QString("Work/INBOX/m1.eml"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return opened(s) == "Work/INBOX/m1.eml"; }, bx::test::patienceMs()));
  // An empty list clears the selection and the reader.
  s.setSidebar(SidebarItem::makeSmart(SmartFilter::large));
  EXPECT_FALSE(s.selectedPath());
  EXPECT_FALSE(s.openMessage());
}

TEST_F(BrowseTest, ScrubPicksTheMonthOrItsOlderNeighbour) {
  AppStore& s = browseStore();
  struct Case {
    MonthKey request, chosen;
  };
  const std::vector<Case> cases{
      {MonthKey(2025, 1), MonthKey(2024, 3)},   // newer than every group
      {MonthKey(2024, 2), MonthKey(2024, 2)},
      {MonthKey(2023, 12), MonthKey(2023, 12)},
      {MonthKey(2020, 1), MonthKey(2023, 12)},  // older than every group: the last
  };
  s.setSidebar(SidebarItem::makeAccount("Work"));  // Mar, Feb, Jan 2024
  EXPECT_EQ(groupMonths(s), (std::vector<int>{24290, 24289, 24288}));
  s.scrub(MonthKey(2023, 11));
  EXPECT_EQ(s.timeline().currentMonth(), MonthKey(2024, 1));
  s.setSidebar(SidebarItem::makeAll());
  int token = s.timeline().scrubTarget()->token;
  for (const Case& c : cases) {
    s.scrub(c.request);
    ASSERT_TRUE(s.timeline().scrubTarget());
    EXPECT_EQ(s.timeline().scrubTarget()->key, c.chosen) << c.request.index();
    EXPECT_EQ(s.timeline().scrubTarget()->token, ++token);
    EXPECT_EQ(s.timeline().currentMonth(), c.chosen);
  }
  // Between two groups: the older neighbour.
  s.setSidebar(SidebarItem::makeAccount("Work"));
  s.setSidebar(SidebarItem::makeAll());
  s.setQuery("march january");  // no hits: no groups, nothing happens
  s.scrub(MonthKey(2024, 2));
  EXPECT_EQ(s.timeline().scrubTarget()->token, token);
}

// Keys that add to the text filter the last hits rather than search the
// whole index again; whatever the order of keys, backspaces, pastes, filters
// and rescans, each step shows what a search of the whole index finds.
TEST_F(BrowseTest, EachKeyShowsWhatAFreshSearchFinds) {
  put("Work/INBOX/a.eml", eml("meeting about the project report", "Mon, 04 Mar 2024 10:00:00 +0000"));
  put("Work/INBOX/b.eml", eml("meetup notes", "Tue, 05 Mar 2024 10:00:00 +0000"));
  put("Work/INBOX/c.eml", eml("project meeting moved", "Wed, 14 Feb 2024 10:00:00 +0000"));
  put("Work/Sent/d.eml", eml("invoice payment account", "Thu, 11 Jan 2024 10:00:00 +0000"));
  put("Work/Sent/e.eml", eml("payment met", "Fri, 12 Jan 2024 10:00:00 +0000"));
  put("Home/INBOX/f.eml", eml("re: the meeting report", "Sat, 09 Dec 2023 10:00:00 +0000"));
  put("Home/INBOX/g.eml", eml("projector repair invoice", "Sun, 10 Dec 2023 10:00:00 +0000"));
  AppStore& s = makeStore();
  scan(s);
  const SavedSearch invoices{QUuid::createUuid(), "Invoices", "invoice"};
  s.setSavedSearches({invoices});

  const auto fresh = [&](const std::string& text, const std::string& folder) { return found(s, text, folder); };
  struct Step {
    std::string typed;  // the field's whole text after the step
    SidebarItem item = SidebarItem::makeAll();
    std::string folder;  // the sidebar's folder, for the oracle
    std::string saved;   // the saved search's text, for the oracle
    bool rescanFirst = false;  // a message arrives and a scan runs before the step
  };
  const SidebarItem inbox = SidebarItem::makeFolder("Work", "INBOX");
  std::vector<Step> steps;
  for (const char* t : {"m", "me", "mee", "meet", "meeti", "meetin", "meeting", "meetin", "meet", "me", "m", ""})
    steps.push_back({t});
  for (const char* t : {"project report", "project r", "project re", "project", "project ", "project m", "project mee"})
    steps.push_back({t});
  for (const char* t : {"Project MEE", "mee project", "meeting x", "meeting", "!!", "!!m", "!!me", "a b", "ab"})
    steps.push_back({t});
  for (const char* t : {"m", "me", "mee", "meet", "me"}) steps.push_back({t, inbox, "Work/INBOX/"});
  for (const char* t : {"me", "p", "pa", "pay", "pa"}) steps.push_back({t, SidebarItem::makeSaved(invoices.id), "", "invoice"});
  steps.push_back({"mee"});
  steps.push_back({"meet", SidebarItem::makeAll(), "", "", true});
  steps.push_back({"meeti"});
  steps.push_back({"meetin", SidebarItem::makeAll(), "", "", true});

  int arrived = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.typed + (step.saved.empty() ? "" : " with " + step.saved) + " in " + step.folder);
    if (step.rescanFirst) {
      const std::string name = "Work/INBOX/new" + std::to_string(++arrived) + ".eml";
      put(name, eml("meeting " + std::to_string(arrived), "Mon, 01 Apr 2024 10:00:00 +0000"));
      scan(s);
    }
    s.setSidebar(step.item);
    s.setQuery(QString::fromStdString(step.typed));
    const std::string searched = step.saved.empty() ? step.typed : step.saved + " " + step.typed;
    if (searched.find_first_not_of(' ') == std::string::npos) continue;  // the whole list, no search
    EXPECT_EQ(paths(s.visible()), fresh(searched, step.folder));
    expectGroupsHoldTheList(s);
  }
}

// A key that only adds to the text groups its hits from the shown list's
// months; every other key groups them all again. Whatever the keys, the
// months shown are those a grouping of the whole list makes, and the list
// is what a search of the whole index finds.
TEST_F(BrowseTest, MonthsAfterEveryKeyAreThoseOfTheWholeList) {
  // Nine months, each with messages on its first second and its last, so
  // that a narrowing key takes away the records that end or begin a month,
  // a month's only matches, or a month between two that stay.
  const char* const months[] = {"Sep", "Aug", "Jul", "Jun", "May", "Apr", "Mar", "Feb", "Jan"};
  const int lastDay[] = {30, 31, 31, 30, 31, 30, 31, 29, 31};
  const auto subject = [](int i) {
    std::string s = "note" + std::to_string(i);
    if (i % 2 == 0) s += " report";
    if (i % 3 == 0) s += " replay";
    if (i % 5 == 0) s += " reporter";
    if (i % 7 == 0) s += " retro";
    return s;
  };
  int n = 0;
  for (int m = 0; m < 9; ++m)
    for (const std::string& time : {std::to_string(lastDay[m]) + " " + months[m] + " 2024 23:59:59",
                                    "15 " + std::string(months[m]) + " 2024 12:00:00",
                                    "01 " + std::string(months[m]) + " 2024 00:00:00"}) {
      ++n;
      const std::string folder = n % 4 == 0 ? "Home/INBOX/" : "Work/INBOX/";
      put(folder + "m" + std::to_string(n) + ".eml", eml(subject(n), time + " +0000"));
    }
  AppStore& s = makeStore();
  scan(s);
  const SavedSearch reports{QUuid::createUuid(), "Reports", "rep"};
  s.setSavedSearches({reports});

  const auto fresh = [&](const std::string& text, const std::string& folder) { return found(s, text, folder); };
  struct Step {
    std::string typed;
    SidebarItem item;
    std::string folder, saved;  // for the oracle
    bool rescanFirst;           // a message arrives in an older month and a scan runs first
    Step(std::string t, SidebarItem i = SidebarItem::makeAll(), std::string f = {}, std::string sv = {},
         bool rescan = false)
        : typed(std::move(t)), item(std::move(i)), folder(std::move(f)), saved(std::move(sv)), rescanFirst(rescan) {}
  };
  const SidebarItem work = SidebarItem::makeFolder("Work", "INBOX");
  const SidebarItem saved = SidebarItem::makeSaved(reports.id);
  const auto typed = [](std::initializer_list<const char*> texts, const SidebarItem& item = SidebarItem::makeAll(),
                        const std::string& folder = "", const std::string& saved = "") {
    std::vector<Step> out;
    for (const char* t : texts) out.emplace_back(t, item, folder, saved);
    return out;
  };
  struct Sequence {
    const char* name;
    std::vector<Step> steps;
  };
  std::vector<Sequence> sequences{
      {"narrowing a letter at a time", typed({"r", "re", "rep", "repo", "repor", "report", "reporte", "reporter"})},
      {"widening a letter at a time", typed({"reporter", "reporte", "report", "repo", "rep", "re", "r"})},
      {"narrowing to nothing and back", typed({"re", "ret", "retr", "retro", "retrox", "retro", "retr", "re"})},
      {"clearing and starting again", typed({"rep", "repl", "", "repl", "repla", " ", "replay"})},
      {"another word, then one taken away", typed({"note", "note rep", "note repl", "note re", "note r", "note"})},
      {"a word typed over", typed({"report", "repla", "replay", "retro", "report retro", "retro"})},
      {"in a folder", typed({"r", "re", "rep", "repo", "re", "rep"}, work, "Work/INBOX/")},
      {"in a saved search", typed({"r", "re", "rep", "repor", "report", "re"}, saved, "", "rep")},
      {"a folder chosen between keys",
       {{"re"}, {"rep", work, "Work/INBOX/"}, {"repo", work, "Work/INBOX/"}, {"repor"}, {"report", work, "Work/INBOX/"}}},
      {"a scan between keys",
       {{"rep"}, {"repo", SidebarItem::makeAll(), "", "", true}, {"repor"}, {"report", SidebarItem::makeAll(), "", "", true}}},
  };

  int arrived = 0;
  for (const Sequence& sequence : sequences) {
    s.setSidebar(SidebarItem::makeAll());
    s.setQuery({});
    for (const Step& step : sequence.steps) {
      SCOPED_TRACE(std::string(sequence.name) + ": \"" + step.typed + "\"");
      if (step.rescanFirst) {
        const std::string number = std::to_string(++arrived);
        put("Work/INBOX/late" + number + ".eml", eml("note late report retro " + number, "10 Jun 2024 10:00:00 +0000"));
        scan(s);
      }
      s.setSidebar(step.item);
      s.setQuery(QString::fromStdString(step.typed));
      const std::vector<MonthGroup> whole = AppStore::group(s.visible());
      ASSERT_EQ(s.groups().size(), whole.size());
      for (size_t g = 0; g < whole.size(); ++g) {
        EXPECT_EQ(s.groups()[g].key, whole[g].key) << "month " << g;
        EXPECT_EQ(paths(s.groups()[g].records), paths(whole[g].records)) << "month " << g;
      }
      const std::string searched = step.saved.empty() ? step.typed : step.saved + " " + step.typed;
      if (searched.find_first_not_of(' ') != std::string::npos) {
        EXPECT_EQ(paths(s.visible()), fresh(searched, step.folder));
      }
    }
  }
}

// While a scan goes on, the list may hold a changed message's new record
// where the index in use still has its old date: a search's hits then come
// out of date order. A key taken back must group such hits whole, though a
// sidebar's few of them came in runs, or the same words found them in runs
// before.
TEST_F(BrowseTest, HitsOutOfDateOrderAreGroupedWholeWhenTheirKeyIsTakenBack) {
  // In the index: Sep, Sep, Aug, Aug (h1), Aug, Aug, Jul; h1 then moves
  // to September, behind an August message.
  const std::vector<std::pair<std::string, std::string>> files{
      {"Work/INBOX/w1.eml", "20 Sep 2024 10:00:00"}, {"Work/INBOX/w2.eml", "10 Sep 2024 10:00:00"},
      {"Work/INBOX/w3.eml", "25 Aug 2024 10:00:00"}, {"Home/INBOX/h1.eml", "20 Aug 2024 10:00:00"},
      {"Work/INBOX/w4.eml", "15 Aug 2024 10:00:00"}, {"Work/INBOX/w5.eml", "10 Aug 2024 10:00:00"},
      {"Work/INBOX/w6.eml", "10 Jul 2024 10:00:00"}};
  for (const auto& [path, date] : files) put(path, eml("report " + path.substr(path.size() - 6, 2), date + " +0000"));
  AppStore& s = makeStore();
  scan(s);

  const SidebarItem all = SidebarItem::makeAll(), work = SidebarItem::makeFolder("Work", "INBOX");
  struct Step {
    const char* typed;
    SidebarItem item;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases{
      {"a folder's hits in runs", {{"report", work}, {"report", all}}},
      {"the same words again", {{"report", all}, {"repo", all}, {"report", all}}},
  };
  int added = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    s.setSidebar(all);
    s.setQuery({});
    const auto back = put("Home/INBOX/h1.eml", eml("report h1", "20 Aug 2024 10:00:00 +0000"));
    setMtime(back, mtimeOf(back) + 100);
    scan(s);
    const auto moved = put("Home/INBOX/h1.eml", eml("report h1", "05 Sep 2024 10:00:00 +0000"));
    setMtime(moved, mtimeOf(moved) + 200);
    // A list comes with a batch of the scan's files, the first of which
    // (in path order) is the moved one.
    for (int i = 0; i < 60; ++i) put("Other/INBOX/" + std::to_string(++added) + ".eml", eml("filler"));
    bool tried = false;
    auto connection = QObject::connect(&s, &AppStore::recordsChanged, &s, [&] {
      if (!s.indexing() || tried) return;
      tried = true;
      for (const Step& step : c.steps) {
        SCOPED_TRACE(step.typed);
        s.setSidebar(step.item);
        s.setQuery(QString::fromUtf8(step.typed));
      }
      // The hits are out of date order, as the case needs.
      EXPECT_FALSE(std::is_sorted(s.visible().begin(), s.visible().end(), newerFirst));
      const std::vector<MonthGroup> whole = AppStore::group(s.visible());
      ASSERT_EQ(s.groups().size(), whole.size());
      for (size_t g = 0; g < whole.size(); ++g) {
        EXPECT_EQ(s.groups()[g].key, whole[g].key) << "month " << g;
        EXPECT_EQ(paths(s.groups()[g].records), paths(whole[g].records)) << "month " << g;
      }
    });
    s.setScanListsEvery(1);
    scan(s);
    QObject::disconnect(connection);
    EXPECT_TRUE(tried);
  }
}

TEST(Grouping, InterleavedMonthsAreMergedNewestFirst) {
  auto at = [](const char* iso, const char* path) {
    MessageRecord r;
    r.path = path;
    r.date = *parseISO8601(iso);
    return r;
  };
  const std::vector<MessageRecord> recs{at("2024-03-20T00:00:00Z", "a"), at("2024-02-20T00:00:00Z", "b"),
                                        at("2024-03-01T00:00:00Z", "c"), at("2024-01-01T00:00:00Z", "d")};
  std::vector<const MessageRecord*> in;
  for (auto& r : recs) in.push_back(&r);
  const auto groups = AppStore::group(in);
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].key, MonthKey(2024, 3));
  ASSERT_EQ(groups[0].records.size(), 2u);
  EXPECT_EQ(groups[0].records[0]->path, "a");
  EXPECT_EQ(groups[0].records[1]->path, "c");
  EXPECT_EQ(groups[1].key, MonthKey(2024, 2));
  EXPECT_EQ(groups[2].key, MonthKey(2024, 1));
  // One unbroken run per month keeps the input order, unsorted.
  std::vector<const MessageRecord*> rising{&recs[3], &recs[1]};
  const auto kept = AppStore::group(rising);
  EXPECT_EQ(kept[0].key, MonthKey(2024, 1));
}

TEST_F(BrowseTest, CopyStatusOfOpenedMessages) {
  const std::string good = eml("good");
  put("Work/INBOX/good.eml", good);
  put("Work/INBOX/short.eml", good);
  put("Work/INBOX/empty0.eml", "");
  put("Work/INBOX/empty10.eml", "");
  const std::string notMail(40, 'x');
  put("Work/INBOX/nomail.eml", notMail);
  put("Work/INBOX/nosize.eml", good);
  put("Imported/Loose Messages/imp.eml", good);
  put("Imported/Loose Messages/impsized.eml", good);

  AppStore& s = makeStore();
  MailAccount work = account("Work");
  s.addAccount(work, "pw");
  PlainFolder folder("INBOX", "Work/INBOX", 1);
  const std::vector<std::pair<std::string, int64_t>> sized{
      {"Work/INBOX/good.eml", int64_t(good.size())},       {"Work/INBOX/short.eml", int64_t(good.size()) + 5},
      {"Work/INBOX/empty0.eml", 0},                         {"Work/INBOX/empty10.eml", 10},
      {"Work/INBOX/nomail.eml", int64_t(notMail.size())}, {"Imported/Loose Messages/impsized.eml", 3}};
  folder.sizes.emplace();
  int uid = 1;
  for (const auto& [path, size] : sized) {
    folder.files[std::to_string(uid)] = path;
    (*folder.sizes)[std::to_string(uid)] = size;
    ++uid;
  }
  PlainSync state;
  state.folders["INBOX"] = folder;
  s.layout().saveSync(state, work);
  scan(s);

  const int64_t n = int64_t(good.size());
  const std::vector<std::pair<std::string, CopyStatus>> cases{
      {"Work/INBOX/good.eml", CopyStatus::verified(n)},
      {"Work/INBOX/short.eml", CopyStatus::differs(n, n + 5)},
      {"Work/INBOX/empty0.eml", CopyStatus::differs(0, 0)},
      {"Work/INBOX/empty10.eml", CopyStatus::differs(0, 10)},
      {"Work/INBOX/nomail.eml", CopyStatus::differs(40, 40)},
      {"Work/INBOX/nosize.eml", CopyStatus::saved()},
      {"Imported/Loose Messages/imp.eml", CopyStatus::imported()},
      {"Imported/Loose Messages/impsized.eml", CopyStatus::differs(n, 3)},
  };
  for (const auto& [path, expected] : cases) {
    s.setSelectedPath(QString::fromStdString(path));
    ASSERT_TRUE(QTest::qWaitFor([&] { return opened(s) == path; }, bx::test::patienceMs())) << path;
    EXPECT_EQ(s.openMessage()->copy, expected) << path;
    EXPECT_FALSE(s.openMessage()->unreadable);
  }
  EXPECT_EQ(s.openMessage()->fileSize, n);
}

TEST(FirstPart, EndsAfterATagOrAtACharacterNeverInsideEither) {
  const std::string filler(100, 'x');
  struct Case {
    const char* what;
    std::string html;
    size_t bytes;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"a body within the size is whole", "<p>short</p>", 64, "<p>short</p>"},
      {"cut after the last tag near the end", "<p>" + filler + "</p><p>tail", 112, "<p>" + filler + "</p><p>"},
      // The 110th byte is the first of an "é": the part stops before it.
      {"no tag near the end: not inside a character", "<p>" + std::string(106, 'x') + "\xC3\xA9\xC3\xA9" + filler,
       110, "<p>" + std::string(106, 'x')},
      {"a tag too far back is not taken", "<b>" + filler + filler, 120, "<b>" + std::string(117, 'x')},
  };
  for (const Case& c : cases) EXPECT_EQ(firstPartOf(c.html, c.bytes), c.expected) << c.what;
}

TEST_F(BrowseTest, ALargeHTMLBodyShowsItsCheckedFirstPartThenTheWhole) {
  // A deceptive link near the end of a long letter: the first part neither
  // shows nor reports it, the whole does both.
  std::string html = "<html><body><p>Opening words <a href=\"https://good.example/a\">read on</a></p>\n";
  while (html.size() < firstPartFrom + 200'000) html += "<p>A paragraph of the long letter, and nothing more.</p>\n";
  html += "<p>Closing words <a href=\"http://evil.example/\">www.paypal.com</a></p></body></html>";
  put("Work/INBOX/long.eml", "From: Ann Lee <ann@example.com>\r\nTo: me@example.org\r\n"
                             "Date: Tue, 05 Mar 2024 10:00:00 +0000\r\nSubject: long\r\n"
                             "Message-ID: <long@example.com>\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" +
                                 html + "\r\n");
  put("Work/INBOX/short.eml", eml("short"));
  AppStore& s = makeStore();
  scan(s);
  std::vector<std::shared_ptr<const OpenMessage>> values;
  QObject::connect(&s, &AppStore::openMessageChanged, &s, [&] {
    if (s.openMessage() && s.openMessage()->record.path == "Work/INBOX/long.eml") values.push_back(s.openMessageShared());
  });
  auto whole = [&] { return !values.empty() && !values.back()->firstPartOnly; };
  s.setSelectedPath(QString("Work/INBOX/long.eml"));
  ASSERT_TRUE(QTest::qWaitFor(whole, bx::test::patienceMs()));
  ASSERT_EQ(values.size(), 2u);

  const OpenMessage& first = *values[0];
  ASSERT_TRUE(first.firstPartOnly);
  ASSERT_TRUE(first.display && first.displayFacts);
  EXPECT_LT(first.display->size(), 2 * firstPartBytes);
  EXPECT_NE(first.display->find("Opening words"), std::string::npos);
  EXPECT_EQ(first.display->find("Closing words"), std::string::npos);
  EXPECT_TRUE(first.report.linkWarnings.empty());
  ASSERT_EQ(first.displayFacts->links.size(), 1u);
  EXPECT_EQ(first.displayFacts->links[0].href, "https://good.example/a");
  // Its body is the part it shows; everything else is the message's own.
  ASSERT_TRUE(first.parsed.htmlBody && values[1]->parsed.htmlBody);
  EXPECT_EQ(*first.parsed.htmlBody, firstPartOf(*values[1]->parsed.htmlBody));
  EXPECT_EQ(first.fileSize, values[1]->fileSize);
  EXPECT_EQ(first.copy, values[1]->copy);
  EXPECT_EQ(first.trust, values[1]->trust);
  EXPECT_EQ(first.parsed.subject, values[1]->parsed.subject);

  const OpenMessage& all = *values[1];
  EXPECT_NE(all.display->find("Closing words"), std::string::npos);
  ASSERT_EQ(all.report.linkWarnings.size(), 1u);
  EXPECT_EQ(all.displayFacts->links.size(), 2u);

  // Opened again by a rescan, the whole on screen is not traded back for
  // its first part.
  values.clear();
  put("Work/INBOX/later.eml", eml("later"));
  scan(s);
  QTest::qWait(500);
  for (const auto& v : values) EXPECT_FALSE(v->firstPartOnly);

  // A small body comes once, whole.
  values.clear();
  s.setSelectedPath(QString("Work/INBOX/short.eml"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return opened(s) == "Work/INBOX/short.eml"; }, bx::test::patienceMs()));
  EXPECT_FALSE(s.openMessage()->firstPartOnly);
}

TEST_F(BrowseTest, AFirstPartReadsAsTheWholeBodyReadsThere) {
  // Bodies whose opening could decode differently from the whole: a
  // character across the place the opening is cut, bad bytes repaired, a
  // charset of its own, an encoded body, parts. Whichever way the first
  // part is had, it is the whole body's first part.
  const std::string head = "From: Ann Lee <ann@example.com>\r\nTo: me@example.org\r\n"
                           "Date: Tue, 05 Mar 2024 10:00:00 +0000\r\nSubject: long\r\n";
  auto filled = [](std::string line) {
    std::string html = "<html><body>";
    while (html.size() < firstPartFrom + 300'000) html += line;
    return html + "</body></html>";
  };
  struct Case {
    const char* what;
    std::string eml;
  };
  const std::string wide = filled("<p>\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xA7\xE2\x82\xAC\xC3\xA9\xC3\xA9</p>");
  const std::string bad = filled("<p>caf\xE9 and \xFF\xFEbytes \xC3 cut</p>\n");
  const std::vector<Case> cases{
      {"characters of two to four bytes throughout",
       head + "Content-Type: text/html; charset=utf-8\r\n\r\n" + wide},
      {"no charset, bad bytes repaired", head + "Content-Type: text/html\r\n\r\n" + bad},
      {"8-bit text in a charset of its own",
       head + "Content-Type: text/html; charset=iso-8859-1\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" + bad},
      {"quoted-printable", head + "Content-Type: text/html; charset=utf-8\r\n"
                                  "Content-Transfer-Encoding: quoted-printable\r\n\r\n" +
                               filled("<p>caf=C3=A9 au lait, long enough to be wrapped by a soft =\r\nbreak</p>\r\n")},
      {"a part among parts",
       head + "Content-Type: multipart/alternative; boundary=b\r\n\r\n--b\r\nContent-Type: text/html; "
              "charset=utf-8\r\n\r\n" + wide + "\r\n--b--\r\n"},
  };
  for (size_t i = 0; i < cases.size(); ++i) put("Work/INBOX/case" + std::to_string(i) + ".eml", cases[i].eml);
  AppStore& s = makeStore();
  scan(s);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    const std::string path = "Work/INBOX/case" + std::to_string(i) + ".eml";
    std::vector<std::shared_ptr<const OpenMessage>> values;
    auto c = QObject::connect(&s, &AppStore::openMessageChanged, &s, [&] {
      if (s.openMessage() && s.openMessage()->record.path == path) values.push_back(s.openMessageShared());
    });
    s.setSelectedPath(QString::fromStdString(path));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !values.empty() && !values.back()->firstPartOnly; },
                                bx::test::patienceMs()));
    QObject::disconnect(c);
    ASSERT_EQ(values.size(), 2u);
    const OpenMessage &first = *values[0], &all = *values[1];
    ASSERT_TRUE(first.firstPartOnly && first.display && first.parsed.htmlBody && all.parsed.htmlBody);
    // The whole body, or exactly its first part.
    const std::string& body = *first.parsed.htmlBody;
    EXPECT_TRUE(body == *all.parsed.htmlBody || body == firstPartOf(*all.parsed.htmlBody));
  }
}

TEST_F(BrowseTest, LateResultsOfEarlierSelectionsAreDropped) {
  AppStore& s = browseStore();
  std::vector<std::string> shown;
  QObject::connect(&s, &AppStore::openMessageChanged, &s, [&] {
    if (s.openMessage()) shown.push_back(s.openMessage()->record.path);
  });
  s.setSelectedPath(QString("Work/INBOX/m1.eml"));
  s.setSelectedPath(QString("Work/INBOX/m2.eml"));
  s.setSelectedPath(QString("Work/INBOX/f.eml"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return opened(s) == "Work/INBOX/f.eml"; }, bx::test::patienceMs()));
  QTest::qWait(300);
  EXPECT_EQ(shown, (std::vector<std::string>{"Work/INBOX/f.eml"}));
  // A path that is no record of the vault closes the reader.
  s.setSelectedPath(QString("Work/INBOX/none.eml"));
  EXPECT_FALSE(s.openMessage());
}

TEST_F(BrowseTest, UnreadableSelectionIsShownAsSuchNotAsThePreviousMessage) {
  AppStore& s = browseStore();
  s.setSelectedPath(QString("Work/INBOX/m1.eml"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return opened(s) == "Work/INBOX/m1.eml"; }, bx::test::patienceMs()));
  std::filesystem::remove(vault / "Work/INBOX/m2.eml");
  s.setSelectedPath(QString("Work/INBOX/m2.eml"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return opened(s) == "Work/INBOX/m2.eml"; }, bx::test::patienceMs()));
  EXPECT_TRUE(s.openMessage()->unreadable);
}

}  // namespace
}  // namespace bx::test
