#pragma once
// Room for the results of searches: lists kept between searches with their pages already touched.

#include "Store/CoreIndex.h"
#include "Store/StoreTypes.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace bx {

// What a search fills on the GUI thread, kept between searches with its
// pages already touched: after a scan the allocator has handed its free
// memory back, and a search that took new buffers for a vault's worth of
// hits would fault in hundreds of pages on the key that starts it. Made
// off the GUI thread with each complete list: three lists of the list's
// size (the shown result, the next one, a filter's input), the hits, and
// two lists per month of the month's size (the shown groups and the next).
// Lists and months come back here when the last holder of a result lets
// go of it, from whichever thread that is.
struct ResultBuffers {
  using List = std::vector<const MessageRecord*>;
  using Pool = std::vector<List>;
  static constexpr size_t kLists = 3;
  static constexpr size_t kPerMonth = 2;
  // The buffers for a list of `n` records grouped by month as `groups`
  // (none: no month's lists).
  static std::shared_ptr<ResultBuffers> makeFor(size_t n, const std::vector<MonthGroup>* groups);
  // A spare list from `pool`, or an empty one; `list` into `pool` unless it
  // has `most` already. Both with the mutex held.
  static List take(Pool& pool);
  static void give(Pool& pool, List&& list, size_t most);
  // A spare list of the list's size, or of `month`'s; else an empty one.
  List takeList();
  List takeMonth(int month);
  // `list` back into the buffers `to`, when they are still there.
  static void giveBack(const std::weak_ptr<ResultBuffers>& to, List&& list);
  // A result to share with the views; what it holds goes back into `to`
  // when its last holder lets go of it.
  static std::shared_ptr<const List> keepList(const std::shared_ptr<ResultBuffers>& to, List list);
  static std::shared_ptr<const std::vector<MonthGroup>> keepGroups(const std::shared_ptr<ResultBuffers>& to,
                                                                   std::vector<MonthGroup> groups);
  std::mutex mutex;
  Pool lists;
  std::unordered_map<int, Pool> months;
  // GUI thread only: the hits (as slots, or as places in the index's date
  // order), and the dates of a search's list and of its filtered result.
  std::vector<SearchIndex::Slot> hits;
  std::vector<uint32_t> places;
  std::vector<Date> dates, resultDates;
  // GUI thread only: the matches of the last few searches among the
  // records, newest first and before any filter of the sidebar, with the
  // words each looked for, all in the index and records named here. A key
  // that only adds to the text keeps those of an earlier search's that
  // still match, and a key taken back finds its text's matches here,
  // instead of searching the whole index again.
  //
  // The matches lie in one block made with the buffers, each search's in a
  // run of its own, laid out one after the other and starting over at the
  // front when the block's end is reached; a new run takes the room of the
  // runs it overlaps. A search on every key would otherwise take new
  // memory for tens of thousands of matches each time, and fault in its
  // pages on the key that made it.
  class KeptSearches {
  public:
    struct Kept {
      std::vector<std::string> words;  // sorted, each once
      size_t at = 0, size = 0;         // the run in the block
      // The matches come as one run per month, newest month first, as a
      // grouping of them found: then any of them, in their order, can be
      // grouped by groupMonthRuns().
      bool monthRuns = false;
    };
    // Where a search writes its matches, side by side.
    struct Room {
      SearchIndex::Slot* hitSlots;
      const MessageRecord** records;
      Date* dates;
    };
    // A word typed and taken back a key at a time; the matches kept in all
    // at most a few times the vault's records.
    static constexpr size_t kMost = 8;
    static constexpr size_t kRecordsTimes = 4;

    // Room for the matches of searches among `records` records.
    explicit KeptSearches(size_t records);
    // Writes the block once, whichever thread comes first; a later caller
    // waits until it is written. A page's first write costs far more than a
    // copy into it (on a virtual machine it also costs the host a fault,
    // which mapping the page in advance does not spare), so a worker pays
    // it once the list is published, rather than the key that first keeps
    // a search, and rather than the scan at its peak of memory.
    void prepare();

    std::weak_ptr<const SearchIndex> inIndex;
    std::weak_ptr<const void> inRecords;
    const std::vector<Kept>& kept() const { return kept_; }  // the latest last
    void clear() { kept_.clear(); }
    // `k` becomes the latest.
    void touch(const Kept& k);
    // Room for the next search's `n` matches at most, to be written in
    // place and kept by keepRoom(); nothing when the block cannot hold
    // them. Earlier searches whose runs share that room are forgotten now,
    // but their matches stay readable while the room is written, a run at
    // a time from its front: the room begins at the block's front or where
    // the latest run ends, so it never begins after a run it overlaps, and
    // a search that keeps some of an earlier one's matches in their order
    // (the i-th match it writes no later than the i-th it reads) may read
    // them from there even when they share the room.
    std::optional<Room> room(size_t n);
    // The first `n` matches written into the last room() as the latest
    // search, for `words`; the oldest gives its place as needed. No earlier
    // search's run may be read past this call but through kept().
    void keepRoom(std::vector<std::string> words, size_t n);
    // Whether the latest search's matches come as one run per month: only
    // what a grouping of all of them found.
    void setLatestMonthRuns(bool runs) {
      if (!kept_.empty()) kept_.back().monthRuns = runs;
    }
    const SearchIndex::Slot* slotsOf(const Kept& k) const { return slots_ + k.at; }
    const MessageRecord* const* recordsOf(const Kept& k) const { return records_ + k.at; }
    const Date* datesOf(const Kept& k) const { return dates_ + k.at; }

  private:
    struct Block {
      void* bytes = nullptr;
      size_t size = 0;
      explicit Block(size_t bytes);
      ~Block();
      Block(const Block&) = delete;
      Block& operator=(const Block&) = delete;
    };
    size_t capacity_;
    Block block_;
    SearchIndex::Slot* slots_ = nullptr;
    const MessageRecord** records_ = nullptr;
    Date* dates_ = nullptr;
    std::once_flag prepared_;
    size_t next_ = 0;  // where the latest run ends
    size_t roomAt_ = 0;  // where the last room() begins
    std::vector<Kept> kept_;
  };
  std::unique_ptr<KeptSearches> searches;
  std::vector<uint64_t> hitBits;
};

}  // namespace bx
