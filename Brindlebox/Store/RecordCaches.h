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

// A list of records, newest first, with everything the store derives
// from it. Made off the GUI thread for a list of the vault's size, so that
// publishing it there only swaps it in.
struct RecordsWithCaches {
  std::shared_ptr<const RecordList> records;
  // Path -> record of records.
  std::unordered_map<std::string_view, const MessageRecord*> byPath;
  std::map<QString, std::vector<FolderSummary>> folders;
  std::map<SmartFilter, int> smartCounts;
  std::vector<std::string> recordAccounts;
  int64_t totalBytes = 0;
  std::set<std::string> knownDomains;
  std::map<std::string, std::string> knownNames;
  // Slot of the index that goes with the list -> its record, when made.
  std::optional<SlotTable> slotTable;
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

// `sorted` with its caches: path lookup, folder rows, shelf counts, the
// accounts that hold records, their total size, the senders learned from
// them (from `senders`, when given, which must count exactly `sorted`)
// and the month groups of the whole list (no search buffers, no slot
// table).
std::shared_ptr<RecordsWithCaches> withCaches(std::shared_ptr<const RecordList> sorted,
                                              const SenderCounts* senders = nullptr);

// The slot table of `index` for `records`.
SlotTable slotTableOf(const SearchIndex& index, const RecordList& records);

}  // namespace bx
