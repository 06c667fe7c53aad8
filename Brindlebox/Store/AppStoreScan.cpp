// The store's side of the vault scan: starting it, and publishing what it reports to the views.
#include "Store/AppStore.h"

#include "Store/ArchiveScan.h"
#include "Store/OffThread.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QThreadPool>

#include <utility>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace bx {

void AppStore::reloadArchive() {
  checkVaultRoot();
  if (scanStop_) scanStop_->request_stop();
  auto stop = std::make_shared<std::stop_source>();
  scanStop_ = stop;
  const uint64_t run = ++scanRun_;
  ArchiveScan::Start start;
  start.layout = layout_;
  start.accounts = accounts_;
  // The records and index of the last complete scan, when they still stand
  // for index.json: an unchanged vault is then checked against them without
  // reading the index again.
  start.previous = indexStamp_ ? records_ : nullptr;
  start.previousIndex = index_;
  start.previousStamp = indexStamp_;
  start.listEvery = scanListsEvery_;
  setIndexing(IndexingProgress{0, 0});

  auto scan = std::make_shared<ArchiveScan>(std::move(start), stop, scanReports(run));
  QThreadPool::globalInstance()->start([scan] { scan->run(); });
}

// Each report reaches the store on the GUI thread, and only while its scan
// is the latest.
ArchiveScan::Reports AppStore::scanReports(uint64_t run) {
  QPointer<AppStore> self(this);
  ArchiveScan::Reports reports;
  reports.progress = [self, run](std::optional<IndexingProgress> progress) {
    onGuiThread(self, [run, progress](AppStore& s) {
      if (run != s.scanRun_) return;
      s.setIndexing(progress);
    });
  };
  reports.interimList = [self, run](std::shared_ptr<RecordsWithCaches> derived, IndexingProgress progress,
                                    std::optional<IndexingProgress> waitedProgress,
                                    std::function<void(qint64)> taken) {
    onGuiThread(self, [run, derived, progress, waitedProgress, taken](AppStore& s) {
      if (run != s.scanRun_) return;
      QElapsedTimer taking;
      taking.start();
      s.setIndexing(progress);
      s.publishRecords(derived, true);
      taken(taking.elapsed());
      if (waitedProgress) s.setIndexing(waitedProgress);
    });
  };
  reports.unchanged = [self, run](std::shared_ptr<SearchIndex> previousIndex, std::shared_ptr<RecordsWithCaches> derived,
                                  std::shared_ptr<ArchiveScan::ServerSizes> sizes,
                                  std::optional<IndexFileStamp> previousStamp) {
    onGuiThread(self, [run, derived, sizes, previousIndex, previousStamp](AppStore& s) {
      if (run != s.scanRun_) return;
      s.setIndexing(std::nullopt);
      if (s.index_ != previousIndex) {
        s.index_ = previousIndex;
        s.slotTableStale_ = true;
      }
      s.serverSizes_ = std::move(*sizes);
      s.publishRecords(derived);
      s.indexStamp_ = previousStamp;
      s.setIndexing(std::nullopt);
    });
  };
  reports.complete = [self, run](std::shared_ptr<SearchIndex> index, std::shared_ptr<RecordsWithCaches> derived,
                                 std::shared_ptr<ArchiveScan::ServerSizes> sizes, std::optional<IndexFileStamp> stamp) {
    onGuiThread(self, [run, index, derived, sizes, stamp](AppStore& s) {
      if (run != s.scanRun_) return;
      s.index_ = index;
      s.serverSizes_ = std::move(*sizes);
      s.publishRecords(derived);
      s.indexStamp_ = stamp;
      s.setIndexing(std::nullopt);
    });
  };
  return reports;
}

void AppStore::publishSortedRecords(std::shared_ptr<const RecordList> sorted) {
  publishRecords(withCaches(std::move(sorted)));
}

void AppStore::publishRecords(std::shared_ptr<RecordsWithCaches> d, bool scanGoesOn) {
  // visible_ and groups_ point into records_: both are rebuilt before any
  // signal goes out.
  if (d->placeTable) {
    placeTable_ = std::move(*d->placeTable);
    slotTableStale_ = false;
  } else if (d->records != records_ || d->slotTable) {
    slotTableStale_ = true;
  }
  auto old = std::make_shared<RecordsWithCaches>();
  old->records = std::exchange(records_, std::move(d->records));
  old->byPath = std::exchange(byPath_, std::move(d->byPath));
  old->folders = std::exchange(folders_, std::move(d->folders));
  smartCounts_ = std::move(d->smartCounts);
  recordAccounts_ = std::move(d->recordAccounts);
  totalBytes_ = d->totalBytes;
  old->knownDomains = std::exchange(knownDomains_, std::move(d->knownDomains));
  old->knownNames = std::exchange(knownNames_, std::move(d->knownNames));
  allGroups_ = std::move(d->allGroups);
  if (d->buffers) old->buffers = std::exchange(buffers_, std::move(d->buffers));
  indexStamp_.reset();
  static const auto noRecords = std::make_shared<const std::vector<const MessageRecord*>>();
  static const auto noGroups = std::make_shared<const std::vector<MonthGroup>>();
  visible_ = noRecords;
  groups_ = noGroups;
  emit recordsChanged();
  emit foldersChanged();
  emit cachesChanged();
  refreshVisible();
  // The list and maps it replaced are freed on a worker once the views hold
  // the new ones: a vault's worth of records takes longer to free than a
  // frame lasts.
  // The room for kept searches is written then too, after the old list's
  // memory is back and before the first key needs it.
  QThreadPool::globalInstance()->start([old = std::move(old), scanGoesOn, buffers = buffers_]() mutable {
    old.reset();
#ifdef __GLIBC__
    // Not while a scan goes on: it would hand back pages the index is about
    // to take again, and each page the allocator takes anew costs a fault.
    if (!scanGoesOn) malloc_trim(0);
#endif
    if (buffers->searches) buffers->searches->prepare();
  });
}

void AppStore::rebuildSlotTable() {
  placeTable_ = placeTableOf(*index_, slotTableOf(*index_, *records_));
  slotTableStale_ = false;
}

}  // namespace bx
