// Room for the results of searches: lists kept between searches with their pages already touched.
#include "Store/ResultBuffers.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace bx {

// Each vector is sized and then cleared: sizing writes every element, faulting its pages in now,
// and clear keeps the capacity for the search that refills it.
std::shared_ptr<ResultBuffers> ResultBuffers::makeFor(size_t n, const std::vector<MonthGroup>* groups) {
  auto b = std::make_shared<ResultBuffers>();
  // Written once here, so that the pages are in place before a search
  // fills them.
  auto touched = [](size_t size) {
    std::vector<const MessageRecord*> v(size);
    v.clear();
    return v;
  };
  for (size_t i = 0; i < ResultBuffers::kLists; ++i) b->lists.push_back(touched(n));
  b->searches = std::make_unique<KeptSearches>(n);
  b->hits.resize(n);
  b->hits.clear();
  b->places.resize(n);
  b->places.clear();
  for (std::vector<Date>* dates : {&b->dates, &b->resultDates}) {
    dates->resize(n);
    dates->clear();
  }
  if (groups)
    for (const MonthGroup& g : *groups) {
      // Months are keyed by the group key's index, with kPerMonth lists each as large as that
      // month's records.
      auto& spare = b->months[g.key.index()];
      for (size_t i = 0; i < ResultBuffers::kPerMonth; ++i) spare.push_back(touched(g.records.size()));
    }
  return b;
}

ResultBuffers::List ResultBuffers::take(Pool& pool) {
  // Pools hand out from the back; an empty pool gives a list with no capacity, which the caller
  // grows as needed.
  if (pool.empty()) return {};
  List list = std::move(pool.back());
  pool.pop_back();
  return list;
}

void ResultBuffers::give(Pool& pool, List&& list, size_t most) {
  // A list with no capacity holds no pages worth keeping, and a full pool bounds what is kept;
  // either way the list stays with the caller and is freed there.
  if (list.capacity() == 0 || pool.size() >= most) return;
  list.clear();
  pool.push_back(std::move(list));
}

ResultBuffers::List ResultBuffers::takeList() {
  std::lock_guard lock(mutex);
  return take(lists);
}

ResultBuffers::List ResultBuffers::takeMonth(int month) {
  std::lock_guard lock(mutex);
  // find rather than operator[], so asking for a month without a pool adds none.
  const auto it = months.find(month);
  return it == months.end() ? List() : take(it->second);
}

void ResultBuffers::giveBack(const std::weak_ptr<ResultBuffers>& to, std::vector<const MessageRecord*>&& list) {
  if (list.capacity() == 0) return;
  const auto buffers = to.lock();
  if (!buffers) return;
  std::lock_guard lock(buffers->mutex);
  give(buffers->lists, std::move(list), kLists);
}

std::shared_ptr<const ResultBuffers::List> ResultBuffers::keepList(const std::shared_ptr<ResultBuffers>& to, List list) {
  // The deleter holds only a weak pointer, so a result outliving its buffers does not keep them
  // alive; const is cast away to move the vector back out, as the shared pointer exposes only a
  // const list.
  return std::shared_ptr<const List>(new List(std::move(list)), [to = std::weak_ptr(to)](const List* kept) {
    List* list = const_cast<List*>(kept);
    giveBack(to, std::move(*list));
    delete list;
  });
}

std::shared_ptr<const std::vector<MonthGroup>> ResultBuffers::keepGroups(const std::shared_ptr<ResultBuffers>& to,
                                                                          std::vector<MonthGroup> groups) {
  using Groups = std::vector<MonthGroup>;
  return std::shared_ptr<const Groups>(new Groups(std::move(groups)), [to = std::weak_ptr(to)](const Groups* kept) {
    Groups* groups = const_cast<Groups*>(kept);
    if (const auto buffers = to.lock()) {
      std::lock_guard lock(buffers->mutex);
      // Each group's records return to its month's pool, which operator[] creates if the month had
      // none.
      for (MonthGroup& g : *groups)
        if (g.records.capacity() != 0)
          give(buffers->months[g.key.index()], std::move(g.records), ResultBuffers::kPerMonth);
    }
    delete groups;
  });
}

ResultBuffers::KeptSearches::Block::Block(size_t bytes) {
  // On zero bytes or a failed mapping, bytes stays null, which KeptSearches takes as no room; the
  // destructor unmaps only what was mapped.
  if (bytes == 0) return;
  // Mapped rather than allocated: a trim of the heap never hands its
  // written pages back to the system.
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return;
  this->bytes = p;
  size = bytes;
}

ResultBuffers::KeptSearches::Block::~Block() {
  if (bytes) ::munmap(bytes, size);
}

namespace {
constexpr size_t kPerMatch = sizeof(SearchIndex::Slot) + sizeof(const MessageRecord*) + sizeof(Date);
}

ResultBuffers::KeptSearches::KeptSearches(size_t records)
    : capacity_(kRecordsTimes * std::max<size_t>(records, 1)), block_(capacity_ * kPerMatch) {
  if (!block_.bytes) {
    // No room: nothing is kept, and every search looks in the index.
    capacity_ = 0;
    return;
  }
  // Widest first, so that each array starts aligned for its type.
  auto* bytes = static_cast<unsigned char*>(block_.bytes);
  records_ = reinterpret_cast<const MessageRecord**>(bytes);
  dates_ = reinterpret_cast<Date*>(bytes + capacity_ * sizeof(const MessageRecord*));
  slots_ = reinterpret_cast<SearchIndex::Slot*>(bytes + capacity_ * (sizeof(const MessageRecord*) + sizeof(Date)));
}

void ResultBuffers::KeptSearches::prepare() {
  std::call_once(prepared_, [this] {
    if (block_.bytes) std::memset(block_.bytes, 0, block_.size);
  });
}

void ResultBuffers::KeptSearches::touch(const Kept& k) {
  // The entry is rotated to the end, the later ones each moving down a place in their order.
  const auto it = kept_.begin() + (&k - kept_.data());
  std::rotate(it, it + 1, kept_.end());
}

std::optional<ResultBuffers::KeptSearches::Room> ResultBuffers::KeptSearches::room(size_t n) {
  if (n > capacity_) return std::nullopt;
  prepare();
  // A run that would pass the block's end starts over at the front: with capacity 100, the latest
  // run ending at 90 and n 20, the room is 0 to 20, and every kept run overlapping that range is
  // forgotten.
  const size_t at = next_ + n <= capacity_ ? next_ : 0;
  std::erase_if(kept_, [&](const Kept& k) { return k.size != 0 && k.at < at + n && at < k.at + k.size; });
  roomAt_ = at;
  return Room{slots_ + at, records_ + at, dates_ + at};
}

void ResultBuffers::KeptSearches::keepRoom(std::vector<std::string> words, size_t n) {
  // At kMost kept runs the oldest, at the front, is dropped; the next room starts where this run
  // ends.
  if (kept_.size() >= kMost) kept_.erase(kept_.begin());
  kept_.push_back(Kept{std::move(words), roomAt_, n});
  next_ = roomAt_ + n;
}

}  // namespace bx
