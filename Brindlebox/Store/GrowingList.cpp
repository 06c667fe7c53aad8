// A list that grows while a scan goes on, and the caches of each longer list made from the last one's.
#include "Store/GrowingList.h"

#include "Store/MonthGrouping.h"

#include <algorithm>
#include <iterator>
#include <atomic>

namespace bx {

namespace {

// Maps `r` by its path; true when it replaced another record's. The key is
// the new record's own path, whatever becomes of the old record.
bool mapRecord(PathMap& map, const MessageRecord* r) {
  const auto [it, isNew] = map.try_emplace(r->path, r);
  if (isNew) return false;
  map.erase(it);
  map.emplace(r->path, r);
  return true;
}

}  // namespace

GrowingList::HandedMap& GrowingList::freeMap() {
  for (HandedMap& m : maps_) {
    // Only this list holds it: no reader is left, and none can come.
    if (m.map.use_count() != 1) continue;
    // The readers' last looks at it come before the counts they dropped.
    std::atomic_thread_fence(std::memory_order_acquire);
    for (size_t i = m.covers; i < log_.size(); ++i) mapRecord(*m.map, log_[i]);
    m.covers = log_.size();
    return m;
  }
  // Every map is in use (the newest list's, and one that waits to be
  // freed): the oldest is left to its holders, and a new one made.
  if (maps_.size() >= kMaps) maps_.erase(maps_.begin());
  HandedMap m{std::make_shared<PathMap>(), log_.size()};
  m.map->reserve(log_.size());
  for (const MessageRecord* r : log_) mapRecord(*m.map, r);
  maps_.push_back(std::move(m));
  return maps_.back();
}

std::shared_ptr<const PathMap> GrowingList::takeMapFor(const RecordList& list) {
  for (auto m = maps_.begin(); m != maps_.end(); ++m) {
    if (m->map.use_count() != 1) continue;
    std::atomic_thread_fence(std::memory_order_acquire);
    PathMap& map = *m->map;
    for (const MessageRecord& r : list) {
      const auto it = map.find(r.path);
      if (it != map.end() && it->second == &r) continue;
      mapRecord(map, &r);
    }
    // Every path of the list is mapped to its record now: any more are
    // paths the list does not hold.
    if (map.size() != list.size()) return nullptr;
    std::shared_ptr<const PathMap> taken = std::move(m->map);
    maps_.erase(m);
    return taken;
  }
  return nullptr;
}

std::shared_ptr<RecordsWithCaches> GrowingList::grow(const std::vector<const MessageRecord*>& added) {
  HandedMap& handed = freeMap();
  PathMap& map = *handed.map;
  map.reserve(log_.size() + added.size());
  bool replaced = false;
  for (const MessageRecord* r : added)
    if (mapRecord(map, r)) replaced = true;
  replacedAny_ = replacedAny_ || replaced;
  log_.insert(log_.end(), added.begin(), added.end());
  handed.covers = log_.size();

  // The map now holds the one record of each path the list keeps.
  auto kept = [&](const MessageRecord* r) { return !replaced || map.find(r->path)->second == r; };
  std::vector<const MessageRecord*> fresh;
  fresh.reserve(added.size());
  for (const MessageRecord* r : added)
    if (kept(r)) fresh.push_back(r);
  std::stable_sort(fresh.begin(), fresh.end(), newerFirst);
  std::vector<const MessageRecord*> merged;
  merged.reserve(shown_.size() + fresh.size());
  auto k = shown_.begin();
  const auto kEnd = shown_.end();
  auto keep = [&](const MessageRecord* r) {
    if (kept(r)) merged.push_back(r);
  };
  for (const MessageRecord* r : fresh) {
    while (k != kEnd && !newerFirst(r, *k)) keep(*k++);
    merged.push_back(r);
  }
  while (k != kEnd) keep(*k++);
  shown_ = merged;

  if (replaced) {
    // What the counts hold of the records let go cannot be told apart from
    // the rest: counted anew.
    counts_ = {};
    senders_ = {};
    for (const MessageRecord* r : merged) {
      counts_.add(*r);
      senders_.add(*r);
    }
  } else {
    for (const MessageRecord* r : fresh) {
      counts_.add(*r);
      senders_.add(*r);
    }
  }

  auto d = std::make_shared<RecordsWithCaches>();
  d->records = std::make_shared<const RecordList>(std::move(merged), owner_);
  d->byPath = handed.map;
  counts_.countInto(*d);
  senders_.learnInto(*d);
  d->allGroups = std::make_shared<const std::vector<MonthGroup>>(groupByMonth(d->records->pointers()));
  return d;
}

std::shared_ptr<RecordsWithCaches> GrowingList::complete(const std::vector<SharedRecord>& all) {
  if (replacedAny_) return nullptr;
  // Each record carries its slot in the scan's index, which is where `all`
  // holds it: the list's records are found there, not looked up by path
  // (a vault's worth of look-ups would cost most of what this saves).
  std::vector<bool> listed(all.size());
  for (const MessageRecord* r : shown_) {
    const auto slot = uint64_t(r->id);
    if (r->id < 0 || slot >= all.size() || all[slot].get() != r || listed[slot]) return nullptr;
    listed[slot] = true;
  }
  std::vector<SharedRecord> unseen;
  for (size_t slot = 0; slot < all.size(); ++slot)
    if (all[slot] && !listed[slot]) unseen.push_back(all[slot]);
  std::vector<bool>().swap(listed);

  HandedMap& handed = freeMap();
  PathMap& map = *handed.map;
  // The map holds exactly the list's records: an unseen record under one
  // of their paths (or another unseen one's) would stand beside it.
  for (size_t i = 0; i < unseen.size(); ++i) {
    if (map.try_emplace(unseen[i]->path, unseen[i].get()).second) continue;
    for (size_t j = 0; j < i; ++j) map.erase(unseen[j]->path);
    return nullptr;
  }

  std::vector<const MessageRecord*> fresh;
  fresh.reserve(unseen.size());
  for (const SharedRecord& r : unseen) {
    fresh.push_back(r.get());
    counts_.add(*r);
    senders_.add(*r);
  }
  // Ties keep the order of `all`, as a list sorted whole from it has them:
  // the last list's records came before the unseen ones there too.
  std::stable_sort(fresh.begin(), fresh.end(), newerFirst);
  std::vector<const MessageRecord*> merged;
  merged.reserve(shown_.size() + fresh.size());
  std::merge(shown_.begin(), shown_.end(), fresh.begin(), fresh.end(), std::back_inserter(merged), newerFirst);

  struct Owner {
    std::shared_ptr<const void> lists;
    std::vector<SharedRecord> unseen;
  };
  auto owner = std::make_shared<const Owner>(Owner{owner_, std::move(unseen)});
  auto d = std::make_shared<RecordsWithCaches>();
  d->records = std::make_shared<const RecordList>(std::move(merged), std::move(owner));
  std::shared_ptr<const PathMap> taken = std::move(handed.map);
  d->byPath = std::move(taken);
  counts_.countInto(*d);
  senders_.learnInto(*d);
  d->allGroups = std::make_shared<const std::vector<MonthGroup>>(groupByMonth(d->records->pointers()));
  letGo();
  return d;
}

}  // namespace bx
