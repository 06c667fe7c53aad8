// The lists of a running scan, each grown from the last: same records and caches as a list made whole.

#include "Store/GrowingList.h"
#include "Store/RecordCaches.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>
#include <gtest/gtest.h>

namespace bx::test {
namespace {

double nowSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A record of `path` whose every field the caches read follows from `n`:
// another `n` under the same path is another message there.
MessageRecord record(const std::string& path, int n) {
  MessageRecord r;
  r.path = path;
  r.account = n % 3 ? "Work" : "Home";
  r.folder = n % 4 ? "INBOX" : "Archive " + std::to_string(n % 11);
  // Some within the last thirty days, most older; a few share a date.
  r.date = MessageRecord::dateFromSeconds(nowSeconds() - (n % 5 ? 86400.0 * (40 + n % 700) : 3600.0 * (n % 50)));
  r.size = n % 13 ? 1000 + n : 6'000'000;
  r.attachments = n % 6 == 0;
  r.trackers = n % 7 == 0;
  r.replyToMismatch = n % 17 == 0;
  r.trust = n % 4 ? SenderTrust::verified : SenderTrust::unknown;
  r.fromName = "Sender " + std::to_string(n % 9);
  r.fromEmail = "s@mail.d" + std::to_string(n % 5 + (n > 1000 ? 5 : 0)) + ".example";
  return r;
}

struct Step {
  // Records added (path, content), in order.
  std::vector<std::pair<std::string, int>> added;
};

std::string file(int i) { return "Work/INBOX/" + std::to_string(i) + ".eml"; }

// Paths 0..n-1 from content base+i.
std::vector<std::pair<std::string, int>> files(int from, int to, int base = 0) {
  std::vector<std::pair<std::string, int>> out;
  for (int i = from; i < to; ++i) out.emplace_back(file(i), base + i);
  return out;
}

void expectSameCaches(const RecordsWithCaches& grown, const RecordsWithCaches& whole) {
  ASSERT_TRUE(grown.byPath);
  EXPECT_EQ(*grown.byPath, *whole.byPath);
  EXPECT_EQ(grown.folders, whole.folders);
  EXPECT_EQ(grown.smartCounts, whole.smartCounts);
  EXPECT_EQ(grown.recordAccounts, whole.recordAccounts);
  EXPECT_EQ(grown.totalBytes, whole.totalBytes);
  EXPECT_EQ(grown.knownDomains, whole.knownDomains);
  EXPECT_EQ(grown.knownNames, whole.knownNames);
  ASSERT_TRUE(grown.allGroups);
  ASSERT_EQ(grown.allGroups->size(), whole.allGroups->size());
  for (size_t i = 0; i < grown.allGroups->size(); ++i) {
    EXPECT_EQ((*grown.allGroups)[i].key, (*whole.allGroups)[i].key);
    EXPECT_EQ((*grown.allGroups)[i].records, (*whole.allGroups)[i].records);
  }
}

// Each list holds the last record added under each path, newest first,
// with the caches a list made whole of the same records has. Run once with
// every list let go as the next comes (the store does so, and the maps come
// back to grow), once with every list held on to (no map may change under
// a list in use).
TEST(GrowingListTest, EachListHasTheRecordsAndCachesOfAWholeList) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases{
      {"new records batch after batch",
       {{files(0, 1)}, {files(1, 60)}, {files(60, 61)}, {files(61, 200)}, {{}}, {files(200, 400)}}},
      {"later batches replace records of earlier ones",
       {{files(0, 100)}, {files(100, 150)}, {files(0, 50, 2000)}, {files(150, 200)}, {files(20, 30, 3000)},
        {files(200, 260)}}},
      {"one path twice in a batch: the later wins",
       {{files(0, 40)}, {[] {
          auto v = files(40, 60);
          v.emplace_back(file(45), 2045);
          v.emplace_back(file(10), 2010);
          return v;
        }()},
        {files(60, 80)}}},
  };
  for (const bool holdEveryList : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (holdEveryList ? ", every list held" : ", lists let go"));
      // Records never move once added, as the scan's never do.
      auto storage = std::make_shared<std::deque<MessageRecord>>();
      GrowingList list(storage);
      std::map<std::string, const MessageRecord*> latest;
      std::vector<std::pair<std::shared_ptr<RecordsWithCaches>, std::set<const MessageRecord*>>> held;
      std::shared_ptr<RecordsWithCaches> last;
      int step = 0;
      for (const Step& s : c.steps) {
        SCOPED_TRACE(++step);
        std::vector<const MessageRecord*> added;
        for (const auto& [path, n] : s.added) {
          added.push_back(&storage->emplace_back(record(path, n)));
          latest[path] = added.back();
        }
        last = list.grow(added);
        const auto& order = last->records->pointers();
        EXPECT_TRUE(std::is_sorted(order.begin(), order.end(), newerFirst));
        std::set<const MessageRecord*> expected;
        for (const auto& [path, r] : latest) expected.insert(r);
        EXPECT_EQ(std::set<const MessageRecord*>(order.begin(), order.end()), expected);
        ASSERT_EQ(order.size(), expected.size());
        expectSameCaches(*last, *withCaches(last->records));
        if (holdEveryList) held.emplace_back(last, expected);
      }
      for (const auto& [l, records] : held) {
        using Sorted = std::map<std::string_view, const MessageRecord*>;
        Sorted own;
        for (const MessageRecord* r : records) own.emplace(r->path, r);
        EXPECT_EQ(Sorted(l->byPath->begin(), l->byPath->end()), own);
      }
    }
  }
}

// The complete list of a scan is made beside the last list, of the same
// records and a few the lists never saw: a map no list in use holds is
// handed to it, mapping exactly its records, and never one a list in use
// reads or one that maps a record the list lacks.
TEST(GrowingListTest, AFreeMapIsHandedOverOnlyWhenItCanMapExactlyTheList) {
  enum class Holding { lastList, everyList };
  struct Case {
    const char* name;
    Holding holding;
    bool listLacksARecord;
    bool handed;
  };
  const Case cases[] = {
      {"the earlier lists let go", Holding::lastList, false, true},
      {"every list held", Holding::everyList, false, false},
      {"the list lacks a record the map holds", Holding::lastList, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto storage = std::make_shared<std::deque<MessageRecord>>();
    GrowingList list(storage);
    std::map<std::string, const MessageRecord*> latest;
    std::vector<std::shared_ptr<RecordsWithCaches>> held;
    auto add = [&](const std::vector<std::pair<std::string, int>>& files) {
      std::vector<const MessageRecord*> added;
      for (const auto& [path, n] : files) {
        added.push_back(&storage->emplace_back(record(path, n)));
        latest[path] = added.back();
      }
      return added;
    };
    for (const auto& step : {files(0, 50), files(50, 120), files(0, 10, 500), files(120, 160)}) {
      auto grown = list.grow(add(step));
      if (c.holding == Holding::lastList) held.clear();
      held.push_back(grown);
    }
    // Added after the last list, and one replaced.
    add(files(160, 175));
    add({{file(30), 900}});
    std::vector<const MessageRecord*> order;
    for (const auto& [path, r] : latest) order.push_back(r);
    if (c.listLacksARecord) order.erase(order.begin() + 7);
    std::stable_sort(order.begin(), order.end(), newerFirst);
    const RecordList complete(order, storage);

    const auto map = list.takeMapFor(complete);
    EXPECT_EQ(bool(map), c.handed);
    if (!map) continue;
    EXPECT_EQ(*map, *withCaches(std::make_shared<const RecordList>(complete))->byPath);
    for (const auto& l : held) EXPECT_NE(l->byPath, map);
  }
}

// The complete list of a scan grows from the last list by the records the
// lists never saw (the last batches), with the same records, order and
// caches as a list made whole of the index's records; and is refused, the
// list untouched, whenever the index is not the last list and some more.
TEST(GrowingListTest, TheCompleteListGrowsFromTheLastOnlyIntoTheSameRecordsAndSomeMore) {
  struct Case {
    const char* name;
    // Changes the index's records after the last list.
    std::function<void(std::vector<SharedRecord>& index, std::deque<MessageRecord>& storage)> change;
    bool grows;
  };
  // A record numbered by its slot, as the index numbers its own.
  auto put = [](std::vector<SharedRecord>& index, std::deque<MessageRecord>& storage, const std::string& path, int n) {
    MessageRecord& r = storage.emplace_back(record(path, n));
    r.id = int64_t(index.size());
    index.push_back(SharedRecord(SharedRecord(), &r));
  };
  const Case cases[] = {
      {"nothing after the last list", [](auto&, auto&) {}, true},
      {"records after the last list, some sharing a date with the list's, and empty slots",
       [&](auto& index, auto& storage) {
         index.push_back(nullptr);
         for (int i = 160; i < 200; ++i) put(index, storage, file(i), i % 3 ? i : i - 150);
         index.push_back(nullptr);
       },
       true},
      {"the index lacks a record of the list", [](auto& index, auto&) { index[12] = nullptr; }, false},
      {"the index numbers a record of the list anew",
       [](auto& index, auto&) { std::swap(index[12], index[13]); }, false},
      {"the index holds another record under a path of the list",
       [&](auto& index, auto& storage) { put(index, storage, file(7), 707); }, false},
  };
  for (const bool replacedWhileGrowing : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (replacedWhileGrowing ? ", a record replaced while growing" : ""));
      auto storage = std::make_shared<std::deque<MessageRecord>>();
      GrowingList list(storage);
      // The index's records in slot order, as a scan's are: a replaced
      // record's slot is emptied and the new one comes last.
      std::vector<SharedRecord> index;
      std::vector<std::shared_ptr<RecordsWithCaches>> lists;
      auto steps = std::vector{files(0, 50), files(50, 120), files(120, 160)};
      if (replacedWhileGrowing) steps.insert(steps.begin() + 2, files(30, 35, 800));
      for (const auto& step : steps) {
        std::vector<const MessageRecord*> added;
        for (const auto& [path, n] : step) {
          for (SharedRecord& r : index)
            if (r && r->path == path) r = nullptr;
          put(index, *storage, path, n);
          added.push_back(index.back().get());
        }
        lists.push_back(list.grow(added));
        // Only the last list stays in use, as in the store.
        if (lists.size() > 1) lists.erase(lists.begin());
      }
      c.change(index, *storage);

      const auto complete = list.complete(index);
      ASSERT_EQ(bool(complete), c.grows && !replacedWhileGrowing);
      std::vector<const MessageRecord*> whole;
      for (const SharedRecord& r : index)
        if (r) whole.push_back(r.get());
      std::stable_sort(whole.begin(), whole.end(), newerFirst);
      if (!complete) {
        // Refused, the list's maps still serve a list made whole.
        const RecordList made(whole, storage);
        if (const auto map = list.takeMapFor(made)) {
          EXPECT_EQ(*map, *withCaches(std::make_shared<const RecordList>(made))->byPath);
        }
        continue;
      }
      EXPECT_EQ(complete->records->pointers(), whole);
      expectSameCaches(*complete, *withCaches(std::make_shared<const RecordList>(whole, storage)));
      EXPECT_NE(complete->byPath, lists.back()->byPath);
    }
  }
}

}  // namespace
}  // namespace bx::test
