#pragma once
// One vault scan off the GUI thread, step by step: walk, compare, index, and hand each list to the store.

#include "Store/CoreIndex.h"
#include "Store/RecordCaches.h"
#include "Store/RecordList.h"
#include "Store/StoreTypes.h"
#include "Vault/ArchiveLayout.h"
#include "Vault/MailAccount.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace bx {

// What index.json looked like when an index and its records were made from
// it by a complete scan. A rescan that finds the same file and the same
// message files has nothing to read.
struct IndexFileStamp {
  int64_t size = 0, mtimeNs = 0;
  uint64_t inode = 0;
  bool operator==(const IndexFileStamp&) const = default;
  static std::optional<IndexFileStamp> of(const std::filesystem::path& file);
};

class ArchiveScan {
public:
  using ServerSizes = std::unordered_map<std::string, int64_t>;

  // What the scan hands to the store, called on the scan's threads in the
  // order the store is to see them; each passes its values on to the GUI
  // thread.
  struct Reports {
    // Files to add as (done, total); none when the scan adds no files.
    std::function<void(std::optional<IndexingProgress>)> progress;
    // A list made while the scan goes on, with the progress of the batch it
    // was made at and the progress that waited for it meanwhile; `taken`
    // runs once the GUI thread has it, with what taking it cost there (ms).
    std::function<void(std::shared_ptr<RecordsWithCaches>, IndexingProgress progress,
                       std::optional<IndexingProgress> waitedProgress, std::function<void(qint64 takingMs)> taken)>
        interimList;
    // Nothing to add or remove: the previous index and list stand, with the
    // server sizes read anew.
    std::function<void(std::shared_ptr<SearchIndex>, std::shared_ptr<RecordsWithCaches>,
                       std::shared_ptr<ServerSizes>, std::optional<IndexFileStamp>)>
        unchanged;
    // The scan is complete: its index and list, the server sizes and the
    // stamp of the index file it stands for.
    std::function<void(std::shared_ptr<SearchIndex>, std::shared_ptr<RecordsWithCaches>,
                       std::shared_ptr<ServerSizes>, std::optional<IndexFileStamp>)>
        complete;
  };

  // What the scan starts from, taken on the GUI thread.
  struct Start {
    ArchiveLayout layout;
    std::vector<MailAccount> accounts;
    // The records and index of the last complete scan, when they still
    // stand for index.json (`previousStamp`): an unchanged vault is then
    // checked against them without reading the index again.
    std::shared_ptr<const RecordList> previous;
    std::shared_ptr<SearchIndex> previousIndex;
    std::optional<IndexFileStamp> previousStamp;
    // Set by tests, which cannot wait for time to pass: a list after every
    // so many records while the scan goes on, each taken before the scan
    // goes on, rather than as the scan's time allows.
    std::optional<size_t> listEvery;
  };

  ArchiveScan(Start start, std::shared_ptr<std::stop_source> stop, Reports reports)
      : start_(std::move(start)), stop_(std::move(stop)), reports_(std::move(reports)) {}

  // The whole scan, on a worker thread; once stopped it reports nothing
  // more.
  void run();

  // Sizes the server reported, by vault-relative path, from the accounts'
  // sync state.
  static ServerSizes serverSizesOf(const ArchiveLayout& layout, const std::vector<MailAccount>& accounts);

private:
  // Reports the previous list again and returns true when the vault on disk
  // is the one it was made of.
  bool reportIfUnchanged(const std::vector<std::pair<std::string, double>>& onDisk);
  static std::shared_ptr<SearchIndex> loadIndex(const ArchiveLayout& layout);

  Start start_;
  std::shared_ptr<std::stop_source> stop_;
  Reports reports_;
};

}  // namespace bx
