#pragma once
// The caches derived from a list of records: path lookup, folder rows, shelf counts, learned senders, month groups.

#include "Store/CoreIndex.h"
#include "Store/RecordList.h"
#include "Store/ResultBuffers.h"
#include "Store/StoreTypes.h"

#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace bx {

// The order of every list the store shows: newest first.
inline bool newerFirst(const MessageRecord* a, const MessageRecord* b) { return a->date > b->date; }

// Path -> record of a list.
using PathMap = std::unordered_map<std::string_view, const MessageRecord*>;

// Slot of an index -> the record of a list with the same path (null when
// none), so that a search turns its hits into records without a lookup by
// path each; and that record's date beside it, so that the hits are
// grouped by month without a visit to each record, which lie scattered
// over a vault's worth of memory.
struct SlotTable {
  // A slot's record and date side by side: the hits of a search come in
  // date order, scattered over the slots, and each costs one cache line
  // rather than one in each of two tables.
  struct Entry {
    const MessageRecord* record = nullptr;
    Date date{};
  };
  std::vector<Entry> entries;
};

// The slot table in the index's date order: entry p is that of the slot at
// place p of SearchIndex::slotsNewestFirst(), with the slot beside it. A
// search's hits come as rising places, so their records and dates are read
// front to back rather than scattered over a vault's worth of slots.
struct PlaceTable {
  struct Entry {
    const MessageRecord* record = nullptr;
    Date date{};
    SearchIndex::Slot slot = 0;
  };
  std::vector<Entry> entries;
  // The records' dates never rise along the table, as they do not where
  // the list and the index come from one scan: then every search's hits,
  // read in this order, come as one run per month.
  bool datesInOrder = false;
};

// A list of records, newest first, with everything the store derives
// from it. Made off the GUI thread for a list of the vault's size, so that
// publishing it there only swaps it in.
struct RecordsWithCaches {
  std::shared_ptr<const RecordList> records;
  // Path -> record of records. Shared, so that the maker of a list that
  // grows can take the map back once no list in use holds it and add the
  // newer records to it rather than map a vault's worth again.
  std::shared_ptr<const PathMap> byPath;
  std::map<QString, std::vector<FolderSummary>> folders;
  std::map<SmartFilter, int> smartCounts;
  std::vector<std::string> recordAccounts;
  int64_t totalBytes = 0;
  std::set<std::string> knownDomains;
  std::map<std::string, std::string> knownNames;
  // Slot of the index that goes with the list -> its record, when made;
  // placeTable the same in the index's date order, made from it once the
  // index has that order.
  std::optional<SlotTable> slotTable;
  std::optional<PlaceTable> placeTable;
  // The month groups of the whole list: what the list shows with no
  // search and no filter, made with the list rather than on the GUI
  // thread.
  std::shared_ptr<const std::vector<MonthGroup>> allGroups;
  // Room for the results of searches on this list, when made.
  std::shared_ptr<ResultBuffers> buffers;
};

// What the senders are learned from: how often each registrable domain
// sent verified mail, and each sender name's domains. Kept by a list that
// grows, so that each longer list learns from its new records alone.
class SenderCounts {
public:
  void add(const MessageRecord& r);
  void add(const RecordList& records) {
    for (const MessageRecord& r : records) add(r);
  }
  void learnInto(RecordsWithCaches& d) const;

private:
  std::map<std::string, int> domains_;
  std::map<std::string, std::map<std::string, int>> nameDomains_;
};

// What a list counts of its records for the sidebar and the status line:
// kept by a list that grows, like its senders.
class ListCounts {
public:
  void add(const MessageRecord& r);
  // Into `d`, whose records are what was added, newest first.
  void countInto(RecordsWithCaches& d) const;

private:
  std::map<std::pair<std::string, std::string>, int> folders_;
  // The filters whose answer does not change with the time; the recent
  // ones are a run at the head of the list.
  std::map<SmartFilter, int> timeless_;
  std::set<std::string> accounts_;
  int64_t totalBytes_ = 0;
};

// `sorted` with its caches: path lookup, folder rows, shelf counts, the
// accounts that hold records, their total size, the senders learned from
// them (from `senders`, when given, which must count exactly `sorted`)
// and the month groups of the whole list (no search buffers, no slot
// table). `byPath`, when given, must map exactly `sorted`.
std::shared_ptr<RecordsWithCaches> withCaches(std::shared_ptr<const RecordList> sorted,
                                              const SenderCounts* senders = nullptr,
                                              std::shared_ptr<const PathMap> byPath = nullptr);

// The slot table of `index` for `records`.
SlotTable slotTableOf(const SearchIndex& index, const RecordList& records);
// `bySlot` (of `index`) in the index's date order. Makes that order when
// the index has none yet, so it runs where the index may be queried.
PlaceTable placeTableOf(const SearchIndex& index, const SlotTable& bySlot);

}  // namespace bx
