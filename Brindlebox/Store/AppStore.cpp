// The store's state, its setters and signals, browsing the records, and opening the selected message.
#include "Store/AppStore.h"

#include "Store/BackupOrchestrator.h"
#include "Store/CleanupModel.h"
#include "Store/OffThread.h"
#include "Store/OpenedMessage.h"
#include "Store/ProviderPreset.h"
#include "Platform/RevealFile.h"
#include "Theme/Theme.h"

#include "Util/AtomicFile.h"

#include <QSettings>
#include <QTextBoundaryFinder>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace bx {

namespace {

AppStore* sharedStore = nullptr;

constexpr int toastMillis = 2600;

bool envPresent(const char* name) { return std::getenv(name) != nullptr; }

double nowSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

bool isSpaceOrTab(QChar c) {
  return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

// Spaces and tabs off both ends; line breaks stay.
QString trimSpacesAndTabs(const QString& s) {
  qsizetype b = 0, e = s.size();
  while (b < e && isSpaceOrTab(s[b])) ++b;
  while (e > b && isSpaceOrTab(s[e - 1])) --e;
  return s.mid(b, e - b);
}

// A settings file that holds something and still names no vault: a key bent
// out of shape (one flipped character, a damaged section line) would
// otherwise open the default vault as if none had ever been chosen, and a
// backup there would fetch every account again. Keys this program writes
// are known; one it never writes means the file is not what it wrote.
bool holdsSomethingButNoVault(const QSettings& settings) {
  const auto text = readFile(settings.fileName().toStdString());
  if (!text || text->find_first_not_of(" \t\r\n") == std::string::npos) return false;
  const QStringList keys = settings.allKeys();
  if (keys.isEmpty()) return true;
  for (const QString& key : keys) {
    // Called only when no vault came of it: a vault key that is there is
    // one that does not read as a folder.
    if (key == QLatin1String("archiveRoot")) return true;
    const bool known = key == QLatin1String("scheduleEnabled") ||
                       key == QLatin1String("scheduleHours") || key.startsWith(QLatin1String("bx.")) ||
                       key.startsWith(QLatin1String("Orrery"));
    if (!known) return true;
  }
  return false;
}

}  // namespace

AppStore::AppStore(QObject* parent)
    : QObject(parent),
      records_(std::make_shared<const RecordList>()),
      visible_(std::make_shared<const std::vector<const MessageRecord*>>()),
      groups_(std::make_shared<const std::vector<MonthGroup>>()),
      timeline_(new TimelineModel(this)),
      cleanup_(new CleanupModel(this)),
      toastTimer_(new QTimer(this)),
      index_(std::make_shared<SearchIndex>()) {
  toastTimer_->setSingleShot(true);
  connect(toastTimer_, &QTimer::timeout, this, [this] {
    toast_.reset();
    emit toastChanged();
  });

  std::filesystem::path root;
  if (envPresent("BRINDLEBOX_DEMO_DIR") || envPresent("BRINDLEBOX_SNAPSHOT_DEMO")) {
    if (demoArchivePreparer())
      root = demoArchivePreparer()();
    else
      root = privateTempDirectory() / "demo-vault";
  } else if (const char* dir = std::getenv("BRINDLEBOX_ARCHIVE_DIR")) {
    root = std::filesystem::path(dir);
  } else {
    const QSettings settings;
    const QVariant stored = settings.value(QStringLiteral("archiveRoot"));
    if (stored.typeId() == QMetaType::QString) {
      root = std::filesystem::path(stored.toString().toStdString());
      rootFromSettings_ = true;
    } else {
      root = ArchiveLayout::defaultRoot();
    }
    // The vault the settings name is not known: the default one shown
    // instead must not pass for it.
    if (settings.status() != QSettings::NoError)
      settingsProblem_ = FriendlyError::Message{
          "The settings can\u2019t be read",
          settings.fileName().toStdString() + " could not be read (" +
              (settings.status() == QSettings::FormatError ? "it is damaged" : "no access") +
              "), so the vault folder chosen there is not known and " + root.string() +
              " is shown instead. Brindlebox leaves the file as it is: repair it, or move it aside, then open "
              "Brindlebox again."};
    else if (!rootFromSettings_ && holdsSomethingButNoVault(settings))
      settingsProblem_ = FriendlyError::Message{
          "The settings can\u2019t be read",
          settings.fileName().toStdString() + " could not be read (it names no vault folder), so the vault folder "
              "chosen there is not known and " + root.string() +
              " is shown instead. Brindlebox leaves the file as it is: repair it, or move it aside, then open "
              "Brindlebox again."};
  }
  layout_ = ArchiveLayout(root);

  checkVaultRoot();
  readAccounts();
  readFilters();
  for (const MailAccount& a : accounts_) expandedAccounts_.insert(accountFolder(a));
}

AppStore::~AppStore() {
  if (scanStop_) scanStop_->request_stop();
  if (sharedStore == this) sharedStore = nullptr;
}

AppStore* AppStore::shared() { return sharedStore; }
void AppStore::setShared(AppStore* store) { sharedStore = store; }

std::function<std::filesystem::path()>& AppStore::demoArchivePreparer() {
  static std::function<std::filesystem::path()> preparer;
  return preparer;
}

// ---- Setters ------------------------------------------------------------------

void AppStore::setAccounts(std::vector<MailAccount> accounts) {
  accounts_ = std::move(accounts);
  refreshAccountFolders();
  emit accountsChanged();
}

void AppStore::setSidebar(const SidebarItem& item) {
  // Every assignment refreshes, also of the same item: the shelves move with
  // the clock.
  const bool changed = item != sidebar_;
  sidebar_ = item;
  if (changed) emit sidebarChanged();
  refreshVisible();
}

void AppStore::setQuery(const QString& query) {
  const bool changed = query != query_;
  query_ = query;
  if (changed) emit queryChanged();
  refreshVisible();
}

void AppStore::setSelectedPath(const std::optional<QString>& path) {
  const bool changed = path != selectedPath_;
  selectedPath_ = path;
  if (changed) emit selectedPathChanged();
  openSelected();
}

void AppStore::setSavedSearches(const QList<SavedSearch>& list) {
  savedSearches_ = list;
  emit savedSearchesChanged();
  saveFilters();
}

void AppStore::setBackup(const BackupStatus& status) {
  backup_ = status;
  emit backupChanged();
}

void AppStore::setShowAddAccount(bool on) {
  showAddAccount_ = on;
  emit showAddAccountChanged();
}
void AppStore::setShowFreeUp(bool on) {
  showFreeUp_ = on;
  emit showFreeUpChanged();
}
void AppStore::setShowBackupActivity(bool on) {
  showBackupActivity_ = on;
  emit showBackupActivityChanged();
}
void AppStore::setShowWelcome(bool on) {
  showWelcome_ = on;
  emit showWelcomeChanged();
}
void AppStore::setAllowImagesFor(const QSet<QString>& keys) {
  allowImagesFor_ = keys;
  emit allowImagesForChanged();
}
void AppStore::allowImages(const QString& key) {
  allowImagesFor_.insert(key);
  emit allowImagesForChanged();
}
void AppStore::setImportMessage(const std::optional<QString>& text) {
  importMessage_ = text;
  emit importMessageChanged();
}
void AppStore::setExpandedAccounts(const QSet<QString>& dirs) {
  expandedAccounts_ = dirs;
  emit expandedAccountsChanged();
}
void AppStore::setListEpoch(int epoch) {
  listEpoch_ = epoch;
  emit listEpochChanged();
}
void AppStore::setLedger(const QMap<QString, LedgerLine>& ledger) {
  ledger_ = ledger;
  emit ledgerChanged();
}
void AppStore::setBackupProblems(const QMap<QString, FriendlyError::Message>& problems) {
  backupProblems_ = problems;
  emit backupProblemsChanged();
}
void AppStore::setIndexing(std::optional<IndexingProgress> p) {
  indexing_ = p;
  emit indexingChanged();
}
void AppStore::setOpenMessage(std::shared_ptr<const OpenMessage> m) {
  openMessage_ = std::move(m);
  emit openMessageChanged();
}

bool AppStore::longWorkRunning() const {
  return backup_.running || cleanup_->busy() || importsRunning_ > 0;
}

bool AppStore::accountBusy(const UUID& id) const {
  const std::vector<UUID> run = backups_ ? backups_->runAccounts() : std::vector<UUID>{};
  // Work whose accounts are not known holds every account.
  if (backup_.running && run.empty()) return true;
  if (std::find(run.begin(), run.end(), id) != run.end()) return true;
  if (cleanup_->busy()) return !cleanup_->busyAccount() || *cleanup_->busyAccount() == id;
  return false;
}

void AppStore::showToast(const QString& text, const QString& symbol, const ThemeColor& tint) {
  toast_ = Toast::make(text, symbol, tint);
  emit toastChanged();
  toastTimer_->start(toastMillis);
}

void AppStore::clearToast() {
  toastTimer_->stop();
  if (!toast_) return;
  toast_.reset();
  emit toastChanged();
}

QStringList AppStore::archiveAccounts() const {
  QStringList out;
  for (const MailAccount& a : accounts_)
    if (const QString folder = accountFolder(a); !out.contains(folder)) out.append(folder);
  for (const std::string& dir : recordAccounts_) {
    const QString d = QString::fromStdString(dir);
    if (!out.contains(d)) out.append(d);
  }
  return out;
}

QString AppStore::vaultSummary() const {
  const qlonglong n = qlonglong(records_->size());
  QStringList parts;
  parts << QLocale().toString(n) + QStringLiteral(" message") + (n == 1 ? QString() : QStringLiteral("s"));
  parts << Fmt::bytes(totalBytes_);
  std::optional<Date> last = backup_.lastFinished;
  if (!last) {
    for (const MailAccount& a : accounts_)
      if (a.lastBackup && (!last || *a.lastBackup > *last)) last = a.lastBackup;
  }
  if (last) parts << QStringLiteral("last checked ") + Fmt::ago(*last);
  return parts.join(QStringLiteral(" · "));
}

// ---- Browsing ----------------------------------------------------------------------

void AppStore::refreshVisible() {
  const QString typed = trimSpacesAndTabs(query_);
  QString searchText = typed;
  if (sidebar_.kind == SidebarItem::Kind::saved) {
    for (const SavedSearch& s : savedSearches_) {
      if (s.id != sidebar_.saved) continue;
      QStringList parts;
      if (!s.query.isEmpty()) parts << s.query;
      if (!typed.isEmpty()) parts << typed;
      searchText = parts.join(QLatin1Char(' '));
      break;
    }
  }

  // No search and no filter show the list as it is, with the groups made
  // along with it: nothing of a vault's size is copied or walked here.
  const bool everything = sidebar_.kind == SidebarItem::Kind::all || sidebar_.kind == SidebarItem::Kind::saved;
  if (searchText.isEmpty() && everything) {
    visible_ = std::shared_ptr<const std::vector<const MessageRecord*>>(records_, &records_->pointers());
    groups_ = allGroups_ ? allGroups_ : std::make_shared<const std::vector<MonthGroup>>(groupByMonth(*visible_));
    shown_ = ShownSearch{};
    publishVisible(typed);
    return;
  }

  // The lists below come from buffers_ and go back there once no one
  // holds them.
  std::vector<const MessageRecord*> base = buffers_->takeList();
  // A search's hits come with their dates, in step with `base`: read where
  // the kept searches hold them, or from baseDates when they had no room.
  // A list walked from the records has none.
  std::vector<Date>& baseDates = buffers_->dates;
  baseDates.clear();
  const Date* baseDated = nullptr;
  const bool dated = !searchText.isEmpty();
  const bool filtered = sidebar_.kind != SidebarItem::Kind::all && sidebar_.kind != SidebarItem::Kind::saved;
  std::vector<std::string> searched;
  // The kept searches when `base` is their latest's matches; and whether
  // `base` is known to come as one run per month: read off a table whose
  // dates never rise, or kept by a search whose grouping found its matches
  // so (a narrowing key keeps some of them, in their order).
  ResultBuffers::KeptSearches* keptIn = nullptr;
  bool baseInRuns = false;
  if (searchText.isEmpty()) {
    base.assign(records_->pointers().begin(), records_->pointers().end());
  } else {
    // Hits of the index as it was at the last finished scan; those that are
    // not among the current records are left out.
    if (slotTableStale_) rebuildSlotTable();
    const std::string text = searchText.toStdString();
    std::vector<std::string> words = SearchIndex::tokenize(text);
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());
    searched = words;
    // Buffers not made by a scan have no room for kept searches yet.
    if (!buffers_->searches) buffers_->searches = std::make_unique<ResultBuffers::KeptSearches>(records_->size());
    ResultBuffers::KeptSearches& searches = *buffers_->searches;
    if (searches.inIndex.lock() != index_ || searches.inRecords.lock() != records_) {
      searches.clear();
      searches.inIndex = index_;
      searches.inRecords = records_;
    }
    const std::vector<ResultBuffers::KeptSearches::Kept>& kept = searches.kept();
    const auto same = std::find_if(kept.begin(), kept.end(), [&](const auto& k) { return k.words == words; });
    if (same != kept.end()) {
      base.assign(searches.recordsOf(*same), searches.recordsOf(*same) + same->size);
      baseDated = searches.datesOf(*same);
      baseInRuns = same->monthRuns;
      searches.touch(*same);
      keptIn = &searches;
    } else {
      const ResultBuffers::KeptSearches::Kept* from = nullptr;
      for (const auto& k : kept)
        if (SearchIndex::narrows(k.words, words) && (!from || k.size < from->size)) from = &k;
      // What is read of the wider search, taken before its run may give
      // its room to this one's.
      size_t fromSize = 0;
      const SearchIndex::Slot* fromSlots = nullptr;
      const MessageRecord* const* fromRecords = nullptr;
      const Date* fromDates = nullptr;
      std::vector<uint32_t>& places = buffers_->places;
      std::vector<uint64_t>& bits = buffers_->hitBits;
      if (from) {
        fromSize = from->size;
        fromSlots = searches.slotsOf(*from);
        fromRecords = searches.recordsOf(*from);
        fromDates = searches.datesOf(*from);
        baseInRuns = from->monthRuns;
        index_->hitBitsOfTokens(words, bits);
      } else {
        index_->searchPlaces(words, places);
        baseInRuns = placeTable_.datesInOrder;
      }
      // The matches go straight into the kept searches' block, or where
      // there is no room for them, into the buffers.
      const size_t most = from ? fromSize : places.size();
      std::optional<ResultBuffers::KeptSearches::Room> room = searches.room(most);
      const bool inBlock = room.has_value();
      if (!inBlock) {
        std::vector<SearchIndex::Slot>& hits = buffers_->hits;
        hits.resize(most);
        base.resize(most);
        baseDates.resize(most);
        room = ResultBuffers::KeptSearches::Room{hits.data(), base.data(), baseDates.data()};
      }
      SearchIndex::Slot* const outSlots = room->hitSlots;
      const MessageRecord** const outRecords = room->records;
      Date* const outDates = room->dates;
      size_t found = 0;
      if (from) {
        // Every match is among that search's: those are kept that match
        // still, in their order, with the records and dates found for them.
        // Each is read before it is written, at the same place or nearer
        // the front (see KeptSearches::room).
        for (size_t i = 0; i < fromSize; ++i) {
          const SearchIndex::Slot slot = fromSlots[i];
          const MessageRecord* const record = fromRecords[i];
          const Date date = fromDates[i];
          outSlots[found] = slot;
          outRecords[found] = record;
          outDates[found] = date;
          found += (slot >> 6) < bits.size() && (bits[slot >> 6] >> (slot & 63) & 1) != 0;
        }
      } else {
        // Rising places read the table front to back.
        const std::vector<PlaceTable::Entry>& entries = placeTable_.entries;
        for (const uint32_t p : places) {
          if (p >= entries.size() || !entries[p].record) continue;
          const PlaceTable::Entry& e = entries[p];
          outSlots[found] = e.slot;
          outRecords[found] = e.record;
          outDates[found] = e.date;
          ++found;
        }
      }
      if (inBlock) {
        searches.keepRoom(std::move(words), found);
        base.assign(outRecords, outRecords + found);
        keptIn = &searches;
      } else {
        base.resize(found);
        baseDates.resize(found);
      }
      baseDated = outDates;
    }
  }

  std::vector<const MessageRecord*> result;
  std::vector<Date>& dates = buffers_->resultDates;
  dates.clear();
  const Date* resultDated = nullptr;
  if (filtered) result = buffers_->takeList();
  const auto keepIf = [&](auto&& wanted) {
    for (size_t i = 0; i < base.size(); ++i)
      if (wanted(*base[i])) {
        result.push_back(base[i]);
        if (dated) dates.push_back(baseDated[i]);
      }
    if (dated) resultDated = dates.data();
  };
  switch (sidebar_.kind) {
    case SidebarItem::Kind::account: {
      const std::string a = sidebar_.account.toStdString();
      keepIf([&](const MessageRecord& r) { return r.account == a; });
      break;
    }
    case SidebarItem::Kind::folder: {
      const std::string a = sidebar_.account.toStdString(), f = sidebar_.folder.toStdString();
      keepIf([&](const MessageRecord& r) { return r.account == a && r.folder == f; });
      break;
    }
    case SidebarItem::Kind::smart: {
      const double now = nowSeconds();
      keepIf([&](const MessageRecord& r) { return SmartFilters::contains(sidebar_.smart, r, now); });
      break;
    }
    case SidebarItem::Kind::saved:
    case SidebarItem::Kind::all:
      result = std::move(base);
      resultDated = baseDated;
      break;
  }

  ResultBuffers::giveBack(buffers_, std::move(base));
  // A key that only adds to the text finds some of the shown list's
  // records, in its order, in the same sidebar: the shown list's months
  // then hold its hits in runs. A shelf's records change with the clock.
  // So do some of a kept search's matches in their order, when its own
  // grouping found them in runs.
  const auto take = [this](int month) { return buffers_->takeMonth(month); };
  const bool narrowed =
      dated && (baseInRuns || (shown_.monthRuns && sidebar_.kind != SidebarItem::Kind::smart &&
                               shown_.sidebar == sidebar_ && shown_.records.lock() == records_ &&
                               shown_.index.lock() == index_ && SearchIndex::narrows(shown_.words, searched)));
  std::optional<std::vector<MonthGroup>> groups;
  if (narrowed) groups = groupMonthRuns(result, take, resultDated);
  bool monthRuns = groups.has_value();
  if (!groups) groups = groupByMonth(result, take, resultDated, &monthRuns);
  // Marked by a grouping of all of the kept search's matches only: a
  // sidebar's few of them may come in runs where the rest do not.
  if (keptIn && !filtered) keptIn->setLatestMonthRuns(monthRuns);
  shown_ = ShownSearch{std::move(searched), sidebar_, records_, index_, monthRuns};
  groups_ = ResultBuffers::keepGroups(buffers_, std::move(*groups));
  visible_ = ResultBuffers::keepList(buffers_, std::move(result));
  publishVisible(typed);
}

void AppStore::publishVisible(const QString& typed) {
  ++groupsVersion_;
  // visible, groups and groupsVersion change together: one signal says so.
  emit visibleChanged();

  const std::vector<MonthGroup>& groups = *groups_;
  const auto current = timeline_->currentMonth();
  const bool known = current && std::any_of(groups.begin(), groups.end(),
                                            [&](const MonthGroup& g) { return g.key == *current; });
  if (!known) timeline_->setCurrentMonth(groups.empty() ? std::nullopt : std::optional(groups.front().key));

  if (!selectedPath_) return;
  // The selection's record, looked for among the visible ones by address:
  // a list holds each path's record once, the very one records() holds.
  const std::vector<const MessageRecord*>& visible = *visible_;
  const QByteArray selected = selectedPath_->toUtf8();
  const MessageRecord* record = this->record(std::string_view(selected.constData(), size_t(selected.size())));
  if (record && std::find(visible.begin(), visible.end(), record) != visible.end()) return;
  if (!typed.isEmpty()) return;
  if (visible.empty())
    setSelectedPath(std::nullopt);
  else
    setSelectedPath(QString::fromStdString(visible.front()->path));
}

const MessageRecord* AppStore::record(std::string_view path) const {
  if (!byPath_) return nullptr;
  const auto it = byPath_->find(path);
  return it == byPath_->end() ? nullptr : it->second;
}

void AppStore::scrub(const MonthKey& key) {
  const std::vector<MonthGroup>& groups = *groups_;
  if (groups.empty()) return;
  const int t = key.index();
  const MonthGroup* chosen = &groups.back();
  for (const MonthGroup& g : groups) {
    if (g.key.index() <= t) {
      chosen = &g;
      break;
    }
  }
  ++scrubToken_;
  const MonthKey target = chosen->key;
  timeline_->setScrubTarget(ScrubTarget{target, scrubToken_});
  timeline_->setCurrentMonth(target);
}

void AppStore::selectNext(int step) {
  const std::vector<const MessageRecord*>& visible = *visible_;
  if (visible.empty()) return;
  int i = -1;
  if (selectedPath_) {
    const std::string selected = selectedPath_->toStdString();
    for (size_t k = 0; k < visible.size(); ++k) {
      if (visible[k]->path == selected) {
        i = int(k);
        break;
      }
    }
  }
  const int target = std::clamp(i + step, 0, int(visible.size()) - 1);
  setSelectedPath(QString::fromStdString(visible[size_t(target)]->path));
}

void AppStore::revealSelected() {
  if (!selectedPath_) return;
  const auto file = layout_.resolve(selectedPath_->toStdString());
  if (!file) return;
  RevealFile::reveal(QString::fromStdString(file->string()));
}

void AppStore::saveCurrentSearch() {
  const QString typed = trimSpacesAndTabs(query_);
  if (typed.isEmpty()) return;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, typed);
  const qsizetype firstEnd = std::max<qsizetype>(1, finder.toNextBoundary());
  const QString name = typed.left(firstEnd).toUpper() + typed.mid(firstEnd);
  const SavedSearch saved{QUuid::createUuid(), name, typed};
  QList<SavedSearch> list = savedSearches_;
  list.append(saved);
  setSavedSearches(list);
  setQuery(QString());
  setSidebar(SidebarItem::makeSaved(saved.id));
  showToast(QStringLiteral("Saved “") + name + QStringLiteral("” to the sidebar"),
            QStringLiteral("magnifyingglass.circle.fill"), Theme::seal);
}

int AppStore::count(const QString& account, const QString& folderDir) const {
  const std::string a = account.toStdString(), f = folderDir.toStdString();
  int n = 0;
  for (const MessageRecord& r : *records_)
    if (r.account == a && r.folder == f) ++n;
  return n;
}

QString AppStore::sidebarTitle() const {
  switch (sidebar_.kind) {
    case SidebarItem::Kind::account: return SidebarItem::accountTitle(sidebar_.account);
    case SidebarItem::Kind::folder: return sidebar_.folder;
    case SidebarItem::Kind::smart: return SmartFilters::title(sidebar_.smart);
    case SidebarItem::Kind::saved:
      for (const SavedSearch& s : savedSearches_)
        if (s.id == sidebar_.saved) return s.name;
      return QStringLiteral("Saved Search");
    case SidebarItem::Kind::all: return QStringLiteral("Everything");
  }
  return {};
}

// ---- Opening ------------------------------------------------------------------------

void AppStore::openSelected() {
  if (!selectedPath_) {
    setOpenMessage(nullptr);
    return;
  }
  const std::string path = selectedPath_->toStdString();
  const MessageRecord* found = record(path);
  if (!found) {
    setOpenMessage(nullptr);
    return;
  }
  const MessageRecord record = *found;
  const std::optional<std::filesystem::path> file = layout_.resolve(path);
  std::optional<int64_t> serverSize;
  if (const auto it = serverSizes_.find(path); it != serverSizes_.end()) serverSize = it->second;
  const std::set<std::string> domains = knownDomains_;
  const std::map<std::string, std::string> names = knownNames_;
  // The card asks what the index asked: the account's own servers only.
  AuthservTrust trust;
  if (!record.account.empty()) {
    const AuthservTrustByFolder trusted = ProviderPreset::trustByFolder(accounts_);
    if (const auto it = trusted.find(record.account); it != trusted.end()) trust = it->second;
  }
  const QString selected = *selectedPath_;
  ++openRun_;

  const uint64_t run = openRun_;
  // A large body's first part reaches the reader while the whole is still
  // being checked; each is shown only while this is still the open run.
  auto shown = [selected, run](AppStore& s, OpenMessage m) {
    if (!s.selectedPath_ || *s.selectedPath_ != selected || s.openRun_ != run) return;
    // Opened again (after a rescan): the whole already on screen stays
    // until the new whole replaces it.
    const auto& open = s.openMessage_;
    if (m.firstPartOnly && open && !open->firstPartOnly && open->record == m.record && open->fileSize == m.fileSize)
      return;
    s.setOpenMessage(std::make_shared<const OpenMessage>(std::move(m)));
  };
  QPointer<AppStore> self(this);
  runOffThread(
      this,
      [file, serverSize, record, domains, names, trust, self, shown]() {
        return openedMessage(record, file ? readFile(*file) : std::nullopt, serverSize, domains, names, trust,
                             [self, shown](OpenMessage first) {
                               onGuiThread(self, [shown, first = std::move(first)](AppStore& s) mutable {
                                 shown(s, std::move(first));
                               });
                             });
      },
      shown);
}

}  // namespace bx
