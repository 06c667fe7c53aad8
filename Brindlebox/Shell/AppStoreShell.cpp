/*
 * Adapts the application store to the ShellStore interface the window uses. The constructor turns
 * the store's many signals into a few coarser ones, and the getters read the store or derive small
 * facts from it. Two values are kept here: whether the selected path still names a loaded record,
 * and the indexing on/off state last announced. Commands are passed straight to the store, with
 * window_ (given through setWindow) as the parent for the import panel, file actions and path
 * notices. shutDown is meant to run while the store still exists.
 */
#include "Shell/AppStoreShell.h"
#include "Browser/FileActions.h"
#include "Sheets/VaultPathNotice.h"

#include "Store/AppStore.h"
#include "Platform/WebSandbox.h"

#include <QDesktopServices>
#include <QUrl>

namespace bx {

AppStoreShell::AppStoreShell(AppStore& store, QObject* parent) : ShellStore(parent), store_(store) {
  // commandStateChanged carries no data. Listeners call commandState() again, so any store change
  // that could flip a command only needs to trigger it.
  auto commands = [this] { emit commandStateChanged(); };
  auto vault = [this] { emit vaultChanged(); };
  for (auto signal : {&AppStore::backupChanged, &AppStore::accountsChanged, &AppStore::queryChanged,
                      &AppStore::visibleChanged})
    connect(&store_, signal, this, commands);
  // Whether the selection is live depends on both the selected path and the record list, so a
  // change to either recomputes it before listeners read commandState.
  for (auto signal : {&AppStore::selectedPathChanged, &AppStore::recordsChanged}) {
    connect(&store_, signal, this, [this] {
      recheckSelection();
      emit commandStateChanged();
    });
  }
  // accountsChanged is also connected in the first loop, so one account change emits both
  // commandStateChanged and vaultChanged.
  for (auto signal : {&AppStore::accountsChanged, &AppStore::recordsChanged, &AppStore::storageProblemChanged})
    connect(&store_, signal, this, vault);
  // A scan reports its count several times a second; the shell reads only
  // whether one runs, so the pages and the toolbar hear of the turns alone.
  shownIndexing_ = isIndexing();
  connect(&store_, &AppStore::indexingChanged, this, [this] {
    if (isIndexing() == shownIndexing_) return;
    shownIndexing_ = isIndexing();
    emit vaultChanged();
  });
  connect(&store_, &AppStore::backupChanged, this, &ShellStore::backupChanged);
  connect(&store_, &AppStore::importMessageChanged, this, &ShellStore::importMessageChanged);
  connect(&store_, &AppStore::toastChanged, this, &ShellStore::toastChanged);
  // Each flag change is forwarded with its new value, read at emit time, so listeners need not
  // call flag().
  connect(&store_, &AppStore::showAddAccountChanged, this,
          [this] { emit flagChanged(Sheet::AddAccount, store_.showAddAccount()); });
  connect(&store_, &AppStore::showFreeUpChanged, this,
          [this] { emit flagChanged(Sheet::FreeUp, store_.showFreeUp()); });
  connect(&store_, &AppStore::showBackupActivityChanged, this,
          [this] { emit flagChanged(Sheet::BackupActivity, store_.showBackupActivity()); });
  connect(&store_, &AppStore::showWelcomeChanged, this,
          [this] { emit flagChanged(Sheet::Welcome, store_.showWelcome()); });
  // A selection may already exist before any signal fires, so it is checked once here.
  recheckSelection();
}

// This scans every record and compares path strings; with no selection the result stays false. For
// example, if the selected "a/1.eml" is among the records, the result is true. If a reload drops
// it, the result is false, and commandState then reports hasSelection true but selectionLive
// false.
void AppStoreShell::recheckSelection() {
  selectionLive_ = false;
  const std::optional<QString>& path = store_.selectedPath();
  if (!path) return;
  const std::string wanted = path->toStdString();
  for (const MessageRecord& r : store_.records()) {
    if (r.path == wanted) {
      selectionLive_ = true;
      return;
    }
  }
}

CommandState AppStoreShell::commandState() const {
  CommandState s;
  s.backupRunning = store_.backup().running;
  s.hasAccounts = !store_.accounts().empty();
  s.query = store_.query();
  s.hasSelection = store_.selectedPath().has_value();
  s.selectionLive = s.hasSelection && selectionLive_;
  s.visibleEmpty = store_.visible().empty();
  s.imagesCanLoad = !WebSandbox::refusesHere();
  return s;
}

bool AppStoreShell::hasAccounts() const { return !store_.accounts().empty(); }
int AppStoreShell::accountCount() const { return int(store_.accounts().size()); }
bool AppStoreShell::hasRecords() const { return !store_.records().empty(); }
bool AppStoreShell::hasStorageProblem() const { return store_.storageProblem().has_value(); }
// A scan that has not yet found anything to add ((0, 0) while it walks the
// vault) is not counted: an empty vault would show the browser for that
// moment at every launch.
bool AppStoreShell::isIndexing() const {
  const auto& indexing = store_.indexing();
  return indexing && indexing->total > 0;
}
bool AppStoreShell::backupRunning() const { return store_.backup().running; }

std::optional<QDateTime> AppStoreShell::lastFinished() const {
  const auto& d = store_.backup().lastFinished;
  if (!d) return std::nullopt;
  // The store's time point goes through milliseconds since the epoch into a UTC QDateTime, so
  // anything finer than a millisecond is dropped.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d->time_since_epoch()).count();
  return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

bool AppStoreShell::flag(Sheet kind) const {
  switch (kind) {
  case Sheet::AddAccount: return store_.showAddAccount();
  case Sheet::FreeUp: return store_.showFreeUp();
  case Sheet::BackupActivity: return store_.showBackupActivity();
  case Sheet::Welcome: return store_.showWelcome();
  }
  // This is only reached for a value outside the enum's named cases.
  return false;
}

std::optional<QString> AppStoreShell::importMessage() const { return store_.importMessage(); }
std::optional<Toast> AppStoreShell::toast() const { return store_.toast(); }

void AppStoreShell::setFlag(Sheet kind, bool value) {
  switch (kind) {
  case Sheet::AddAccount: store_.setShowAddAccount(value); break;
  case Sheet::FreeUp: store_.setShowFreeUp(value); break;
  case Sheet::BackupActivity: store_.setShowBackupActivity(value); break;
  case Sheet::Welcome: store_.setShowWelcome(value); break;
  }
}

// A click takes the banner away; the store forgets it too, unless a newer
// toast has already replaced it.
void AppStoreShell::clearToast(QUuid id) {
  if (store_.toast() && store_.toast()->id == id) store_.clearToast();
}

void AppStoreShell::backUpNow() { store_.backUpNow(std::nullopt); }
void AppStoreShell::stopBackup() { store_.stopBackup(); }
void AppStoreShell::presentImportPanel() { store_.presentImportPanel(window_); }
void AppStoreShell::openArchiveInFinder() {
  // Where nothing opens folders, the window says where the vault is.
  QPointer<QWidget> window = window_;
  // The path is captured as text now, and the window through a QPointer, so a callback that runs
  // after the window is gone shows nothing.
  const QString path = QString::fromStdString(store_.layout().root.string());
  store_.openArchiveInFinder([window, path] {
    if (window) showVaultPathNotice(window, path);
  });
}
void AppStoreShell::reloadArchive() { store_.reloadArchive(); }
void AppStoreShell::startScheduler() { store_.startScheduler(); }

void AppStoreShell::selectShelf(Shelf shelf) {
  switch (shelf) {
  case Shelf::All: store_.setSidebar(SidebarItem::makeAll()); break;
  case Shelf::Recent: store_.setSidebar(SidebarItem::makeSmart(SmartFilter::recent)); break;
  case Shelf::Attachments: store_.setSidebar(SidebarItem::makeSmart(SmartFilter::attachments)); break;
  case Shelf::Suspicious: store_.setSidebar(SidebarItem::makeSmart(SmartFilter::suspicious)); break;
  }
  // Changing the sidebar is followed by an explicit refresh so the visible list matches the new
  // shelf.
  store_.refreshVisible();
}

void AppStoreShell::selectNext(int step) { store_.selectNext(step); }

void AppStoreShell::showImagesForSelection() {
  if (const auto& path = store_.selectedPath()) store_.allowImages(*path);
}

void AppStoreShell::revealSelection() {
  const auto& path = store_.selectedPath();
  if (!path) return;
  // When the layout resolves no file for the selected path, revealing quietly does nothing;
  // openSelection below does the same.
  const std::optional<std::filesystem::path> file = store_.layout().resolve(path->toStdString());
  if (!file) return;
  FileActions::reveal(QString::fromStdString(file->string()), window_);
}

void AppStoreShell::openSelection() {
  const auto& path = store_.selectedPath();
  if (!path) return;
  const std::optional<std::filesystem::path> file = store_.layout().resolve(path->toStdString());
  if (!file) return;
  FileActions::open(QString::fromStdString(file->string()), window_);
}

void AppStoreShell::saveCurrentSearch() { store_.saveCurrentSearch(); }

// AppSession's destructor calls this first, before the window, shell and store are released.
void AppStoreShell::shutDown() {
  // Long work is asked to stop before the store goes.
  store_.stopBackup();
  store_.cancelCleanup();
}

} // namespace bx
