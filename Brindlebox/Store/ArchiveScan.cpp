// One vault scan off the GUI thread, step by step: walk, compare, index, and hand each list to the store.
#include "Store/ArchiveScan.h"

#include "Index/VaultScan.h"
#include "Store/GrowingList.h"
#include "Store/ProviderPreset.h"

#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <unordered_set>

#include <sys/stat.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace bx {

namespace {

// The records a scan has published so far, shared with the index. A record
// never moves or changes, so the lists published meanwhile point into it
// while the scan goes on adding more; only the scan's thread adds them.
struct RecordsSoFar {
  std::vector<SharedRecord> records;
};

// What the scan's thread and the thread that makes its lists share.
struct ListHandover {
  explicit ListHandover(std::shared_ptr<const void> records) : list(std::move(records)) {}
  // The list as last published, which each new list grows from; only the
  // thread that makes the lists touches it.
  GrowingList list;
  std::atomic<qint64> costMs{0};
  // A list is being made, or waits for the GUI to take it.
  std::atomic<bool> busy{false};
  // Progress goes to the GUI in the order of the batches, a list with
  // the batch it was made at: while one is being made, the scan's
  // reports wait here and go out right after it.
  std::mutex mutex;
  bool making = false;
  std::optional<IndexingProgress> waiting;
};

// The lists published while the scan goes on are made by a thread of
// their own, so the index grows meanwhile: the scan only stores each
// batch, which the lists then share rather than copy. A new list is made
// only once the GUI has taken the previous one, and no more often than
// its making and the GUI's taking of it can afford (a twentieth of the
// scan's time on one core: the scan keeps every core busy, and what the
// lists take it loses); the batches that arrive meanwhile wait for it.
class InterimLists {
public:
  InterimLists(const SearchIndex& index, const ArchiveScan::Reports& reports, std::optional<size_t> listEvery,
               std::stop_token stop)
      : index_(index), reports_(reports), listEvery_(listEvery), stop_(std::move(stop)) {
    sinceList_.start();
  }

  // A batch of the scan: stored, and a list made of it when one is due.
  void add(size_t done, size_t total, std::vector<SharedRecord> added);

  // The scan is complete: it holds on to none of its records any more.
  void letGoOfRecords() {
    std::vector<const MessageRecord*>().swap(pending_);
    records_.reset();
    letGoOfLists();
  }

  // No list comes any more: what the lists grew from goes, before the
  // complete list is made beside it.
  void letGoOfLists() {
    waitForLastList();
    handover_->list.letGo();
  }

  // The complete list of `all`, the index's records, grown from the last
  // list (null when it cannot be: the caller makes it whole). No list comes
  // any more.
  std::shared_ptr<RecordsWithCaches> complete(const std::vector<SharedRecord>& all) {
    waitForLastList();
    return handover_->list.complete(all);
  }

  // The complete list `list` is made of the records the lists grew from:
  // a path map of theirs that no list in use holds becomes its map (null
  // when there is none), rather than a vault's worth mapped anew beside it.
  // No list comes any more.
  std::shared_ptr<const PathMap> takeMapFor(const RecordList& list) {
    waitForLastList();
    auto map = handover_->list.takeMapFor(list);
    handover_->list.letGo();
    return map;
  }

  // Joined before the complete list goes out, so that it comes after any
  // list made before it.
  void waitForLastList() {
    if (listThread_.joinable()) listThread_.join();
  }

private:
  // On listThread_: the list as last shown with `pending` merged in,
  // reported with its caches.
  static void make(const ArchiveScan::Reports& reports, const std::shared_ptr<ListHandover>& handover,
                   IndexingProgress progress, std::vector<const MessageRecord*> pending);

  const SearchIndex& index_;
  const ArchiveScan::Reports& reports_;
  std::shared_ptr<RecordsSoFar> records_ = std::make_shared<RecordsSoFar>();
  std::shared_ptr<ListHandover> handover_ = std::make_shared<ListHandover>(records_);
  std::vector<const MessageRecord*> pending_;
  bool published_ = false;
  // Set by tests: a list after every so many records, each taken by the
  // GUI before the scan goes on, whatever the time.
  std::optional<size_t> listEvery_;
  std::stop_token stop_;
  // A thread rather than a pool's task, which could wait behind the scan.
  std::jthread listThread_;
  QElapsedTimer sinceList_;
  size_t sinceListRecords_ = 0;
  // Since the count last went out, alone or with a list.
  QElapsedTimer sinceProgress_;
  static constexpr qint64 kProgressMs = 100;
  // However cheap a list is to make, showing it lays out and paints the
  // window anew on the cores the scan needs: a list a second at most (the
  // count moves meanwhile).
  static constexpr qint64 kListMs = 1000;
};

void InterimLists::add(size_t done, size_t total, std::vector<SharedRecord> added) {
  if (!published_) {
    // Live records before this scan's additions come first (the index holds
    // the batch already); those of them it replaces give way to the new
    // ones.
    std::unordered_set<const MessageRecord*> batch;
    for (const SharedRecord& r : added) batch.insert(r.get());
    for (const SharedRecord& r : index_.records()) {
      if (!r || batch.count(r.get())) continue;
      records_->records.push_back(r);
      pending_.push_back(r.get());
    }
  }
  for (SharedRecord& r : added) {
    pending_.push_back(r.get());
    records_->records.push_back(std::move(r));
  }
  const IndexingProgress progress{int(done), int(total)};
  sinceListRecords_ += added.size();
  if (listEvery_) {
    // The previous list taken first, so that every one is seen.
    while (handover_->busy.load() && !stop_.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The last batch is followed by the complete list at once: a list of it
  // would cost its making and the window's showing it for nothing.
  const bool due = listEvery_ ? !published_ || sinceListRecords_ >= *listEvery_
                              : done < total && (!published_ || sinceList_.elapsed() >=
                                                                    std::max(kListMs, 20 * handover_->costMs.load()));
  if (due && !handover_->busy.load()) {
    sinceListRecords_ = 0;
    handover_->busy.store(true);
    {
      std::lock_guard lock(handover_->mutex);
      handover_->making = true;
    }
    published_ = true;
    sinceList_.restart();
    sinceProgress_.restart();
    // The previous list is made already: the GUI has taken it.
    if (listThread_.joinable()) listThread_.join();
    listThread_ = std::jthread([reports = reports_, handover = handover_, progress,
                                pending = std::exchange(pending_, {})]() mutable {
      make(reports, handover, progress, std::move(pending));
    });
    return;
  }
  {
    std::lock_guard lock(handover_->mutex);
    if (handover_->making) {
      handover_->waiting = progress;
      return;
    }
  }
  // A batch takes a few milliseconds: each one's count would redraw the
  // window dozens of times a second, on the cores the scan needs. The
  // count still moves several times a second.
  if (sinceProgress_.isValid() && sinceProgress_.elapsed() < kProgressMs) return;
  sinceProgress_.restart();
  reports_.progress(progress);
}

void InterimLists::make(const ArchiveScan::Reports& reports, const std::shared_ptr<ListHandover>& handover,
                        IndexingProgress progress, std::vector<const MessageRecord*> pending) {
  QElapsedTimer cost;
  cost.start();
  auto derived = handover->list.grow(pending);
  handover->costMs.store(cost.elapsed());
  {
    std::lock_guard lock(handover->mutex);
    handover->making = false;
    reports.interimList(derived, progress, std::exchange(handover->waiting, {}),
                        [handover](qint64 takingMs) {
                          handover->costMs.fetch_add(takingMs);
                          handover->busy.store(false);
                        });
  }
}

// The complete list of a finished scan, newest first, made of the index's
// own records (the ones its lists published share them): nothing is
// copied. Reads the index only, so it runs while the index is saved.
std::shared_ptr<const RecordList> indexRecords(const SearchIndex& index) {
  auto owned = std::make_shared<std::vector<SharedRecord>>();
  owned->reserve(index.count());
  for (const SharedRecord& r : index.records())
    if (r) owned->push_back(r);
  std::vector<const MessageRecord*> order;
  order.reserve(owned->size());
  for (const SharedRecord& r : *owned) order.push_back(r.get());
  std::stable_sort(order.begin(), order.end(), newerFirst);
  return std::make_shared<const RecordList>(std::move(order), std::shared_ptr<const void>(std::move(owned)));
}

// The buffers for searches on the list, made here rather than on the GUI
// thread.
void addResultBuffers(RecordsWithCaches& derived) {
  derived.buffers = ResultBuffers::makeFor(derived.records->size(), derived.allGroups.get());
}

// The complete list with its caches, the slot table and the search
// buffers: everything the store takes from a finished scan but the index.
// `lists`, when given, grow into it, or else hand over a path map of theirs
// for it.
std::shared_ptr<RecordsWithCaches> completeList(const SearchIndex& index, InterimLists* lists = nullptr) {
  // Most of a first scan's records are counted already, by the lists that
  // grew during it: sorting, mapping and counting them all again would
  // keep the cores from the index's save for a good part of a second.
  std::shared_ptr<RecordsWithCaches> derived = lists ? lists->complete(index.records()) : nullptr;
  if (!derived) {
    auto records = indexRecords(index);
    std::shared_ptr<const PathMap> byPath = lists ? lists->takeMapFor(*records) : nullptr;
    derived = withCaches(std::move(records), nullptr, std::move(byPath));
  }
  // The first search after the scan finds its records ready: sorting a
  // vault's tokens and dates would stall the first keys typed.
  derived->slotTable = slotTableOf(index, *derived->records);
  addResultBuffers(*derived);
  return derived;
}

// The slot table put in the index's date order, once the index has it
// (its queries prepared): searches read it in that order.
void orderSlotTable(RecordsWithCaches& derived, const SearchIndex& index) {
  if (!derived.slotTable) return;
  derived.placeTable = placeTableOf(index, *derived.slotTable);
  derived.slotTable.reset();
}

}  // namespace

std::optional<IndexFileStamp> IndexFileStamp::of(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  return IndexFileStamp{int64_t(st.st_size), int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                        uint64_t(st.st_ino)};
}

void ArchiveScan::run() {
  // The store hands its memory back after every scan, complete or not:
  // what a scan freed on this worker stays with the allocator otherwise.
  struct Trim {
    ~Trim() {
#ifdef __GLIBC__
      malloc_trim(0);
#endif
    }
  } trim;
  const ArchiveLayout& layout = start_.layout;

  // The message files on disk, with their times.
  auto onDisk = VaultScan::walk(layout.root);
  if (stop_->stop_requested()) return;

  // Nothing to add or remove: the list in use is reported again.
  if (reportIfUnchanged(onDisk)) return;
  // The old list stays only as long as the window shows it.
  start_.previous.reset();

  // Load the index, drop the records of files that are gone, index the
  // files that are new or changed, with progress and lists meanwhile.
  std::shared_ptr<SearchIndex> index = loadIndex(layout);
  InterimLists lists(*index, reports_, start_.listEvery, stop_->get_token());
  VaultScan::Events events;
  events.trusted = ProviderPreset::trustByFolder(start_.accounts);
  events.planned = [&](size_t total) {
    reports_.progress(total ? std::optional(IndexingProgress{0, int(total)}) : std::nullopt);
  };
  events.batch = [&](size_t done, size_t total, std::vector<SharedRecord> added) {
    lists.add(done, total, std::move(added));
  };
  // The complete list is made while the index is saved, which only reads
  // it: made after, its sorting and caches would keep the window waiting
  // beyond the save.
  std::shared_ptr<RecordsWithCaches> derived;
  std::jthread finishing;
  events.saving = [&](const SearchIndex& saving) {
    finishing = std::jthread([&derived, &saving, &lists] { derived = completeList(saving, &lists); });
  };
  // Once its bytes are written, the save only waits for the disk: the
  // index is made ready for searches meanwhile (it lets go of the records
  // the list holds, and sorts what queries read). What that frees goes
  // back once the list is reported: handing pages back takes a good part
  // of a second, which the window would wait for here.
  std::jthread thinning;
  bool thinned = false;
  events.written = [&] {
    thinning = std::jthread([&] {
      if (finishing.joinable()) finishing.join();
      index->dropRecords();
      index->prepareQueries();
      if (derived) orderSlotTable(*derived, *index);
      thinned = true;
    });
  };
  const VaultScan::Result result = VaultScan::run(*index, layout, std::move(onDisk), stop_->get_token(), events);
  if (thinning.joinable()) thinning.join();
  if (finishing.joinable()) finishing.join();
  if (!result.completed || stop_->stop_requested()) return;

  // The index stays only to answer searches: the list has its records,
  // the very ones the lists of the scan shared, so they are not kept twice.
  lists.letGoOfRecords();
  const std::optional<IndexFileStamp> stamp = IndexFileStamp::of(layout.indexURL());
  if (!derived) derived = completeList(*index);
  if (!thinned) {
    index->dropRecords();
    index->prepareQueries();
  }
  orderSlotTable(*derived, *index);
  auto sizes = std::make_shared<ServerSizes>(serverSizesOf(layout, start_.accounts));
  lists.waitForLastList();
  reports_.complete(index, derived, sizes, stamp);
}

bool ArchiveScan::reportIfUnchanged(const std::vector<std::pair<std::string, double>>& onDisk) {
  const std::shared_ptr<const RecordList>& previous = start_.previous;
  if (!previous || IndexFileStamp::of(start_.layout.indexURL()) != start_.previousStamp ||
      !VaultScan::matches(onDisk, previous->pointers()))
    return false;
  // Nothing to add or remove and nothing to save: the index in use is
  // the scanned one, and the list is published again as it is.
  auto derived = withCaches(previous);
  addResultBuffers(*derived);
  auto sizes = std::make_shared<ServerSizes>(serverSizesOf(start_.layout, start_.accounts));
  reports_.unchanged(start_.previousIndex, derived, sizes, start_.previousStamp);
  return true;
}

std::shared_ptr<SearchIndex> ArchiveScan::loadIndex(const ArchiveLayout& layout) {
  // Loaded here rather than on the GUI thread: a large index.json takes
  // long enough to read that the window would stall.
  std::shared_ptr<SearchIndex> index(SearchIndex::load(layout.indexURL()).release());
  if (!index) index = std::make_shared<SearchIndex>();
  return index;
}

ArchiveScan::ServerSizes ArchiveScan::serverSizesOf(const ArchiveLayout& layout,
                                                    const std::vector<MailAccount>& accounts) {
  std::unordered_map<std::string, int64_t> map;
  for (const MailAccount& account : accounts) {
    for (const auto& [mailbox, folder] : layout.loadSync(account).folders) {
      if (!folder.hasSizes) continue;
      folder.entries.forEachFile([&](std::string_view, std::string_view path, std::optional<int64_t> size) {
        if (size) map[std::string(path)] = *size;
      });
    }
  }
  return map;
}

}  // namespace bx
