#pragma once
// A list that grows while a scan goes on, and the caches of each longer list made from the last one's.

#include "Store/RecordCaches.h"
#include "Index/MessageRecord.h"
#include "Store/RecordList.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace bx {

// The lists a scan publishes as it goes: each holds the last one's records
// and the ones added since, newest first. Each longer list counts only its
// additions and maps their paths into a path map that an earlier list
// handed out and no list in use holds any more, so that a list of a vault's
// size costs about as much as its additions rather than its whole length.
// A record added under the path of one the list holds replaces it; the
// counts are then made anew from the whole list.
//
// Used by one thread at a time; the lists it makes may be read anywhere.
class GrowingList {
public:
  // `owner` keeps every record added alive as long as the lists last.
  explicit GrowingList(std::shared_ptr<const void> owner) : owner_(std::move(owner)) {}

  // The list with `added` merged in (in the order given: the last record
  // of a path wins), with its caches; no search buffers, no slot table.
  std::shared_ptr<RecordsWithCaches> grow(const std::vector<const MessageRecord*>& added);

  // No list grows from it any more: it lets go of the records, the last
  // list and its maps (the lists handed out keep theirs).
  void letGo() { *this = GrowingList(nullptr); }

  // A map that no list in use holds, made to map exactly `list` (whose
  // paths are distinct), for a list made beside this one of the same
  // records; null when no map is free or one holds paths `list` lacks.
  // The map is the caller's then: it is no longer handed out.
  std::shared_ptr<const PathMap> takeMapFor(const RecordList& list);

  // The complete list of `all` (empty entries skipped), grown from the
  // last list rather than sorted, mapped and counted anew: it takes the
  // records of `all` the lists never saw (the scan's last batches) with
  // the counts of those alone, and a map no list in use holds. `all` must
  // keep its records alive while the call runs; the list keeps them after.
  // Null, and nothing changed, when `all` is not the last list and some
  // records more: it lacks one the list holds, holds another record under
  // one of its paths, or the lists ever replaced a record (the records
  // they let go of would stay with the complete list).
  std::shared_ptr<RecordsWithCaches> complete(const std::vector<SharedRecord>& all);

private:
  // A path map that no list in use holds, holding every record of the last
  // list (the log so far).
  struct HandedMap {
    std::shared_ptr<PathMap> map;
    // How much of the log it maps.
    size_t covers = 0;
  };
  HandedMap& freeMap();

  std::shared_ptr<const void> owner_;
  // The last list, newest first.
  std::vector<const MessageRecord*> shown_;
  // Every record added, in the order added.
  std::vector<const MessageRecord*> log_;
  ListCounts counts_;
  SenderCounts senders_;
  // A record was added under the path of one the list held.
  bool replacedAny_ = false;
  // The maps handed out with lists, which come back once no list holds
  // them: two take turns, one in use while the other grows.
  std::vector<HandedMap> maps_;
  static constexpr size_t kMaps = 2;
};

}  // namespace bx
