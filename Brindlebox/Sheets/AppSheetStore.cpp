/*
 * Adapts the application store to the SheetStore interface the sheets read, forwarding each query
 * or action to the AppStore and converting between std::string and QString on the way. The
 * constructor fans the store's many change signals into the sheet store's few: accounts, vault,
 * ledger, busy and cleanup. A sheet therefore listens to one object. It also watches the backup's
 * running flag across backupChanged, so backupRunEnded fires once when a run stops. of() keeps a
 * single adapter per store as the store's direct child, so every sheet shares it and it outlives
 * any one sheet.
 */
#include "Sheets/AppSheetStore.h"

#include "Platform/Credentials.h"
#include "Sheets/BackupLedgerSheet.h"
#include "Sheets/FreeUpSpaceSheet.h"
#include "Store/AppStore.h"
#include "Store/BackupRules.h"
#include "Store/CleanupModel.h"
#include "Store/ProviderPreset.h"

#include <QTimer>

namespace bx {

namespace {
// Shorthand for the std::string to QString conversion used throughout the forwarding methods.
QString qs(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

AppSheetStore::AppSheetStore(AppStore* store, QObject* parent)
    : SheetStore(parent), store_(store), wasRunning_(store->backup().running) {
  for (auto signal : {&AppStore::accountsChanged, &AppStore::storageProblemChanged})
    connect(store, signal, this, &SheetStore::accountsChanged);
  for (auto signal : {&AppStore::layoutChanged, &AppStore::recordsChanged, &AppStore::cachesChanged})
    connect(store, signal, this, &SheetStore::vaultChanged);
  // The ledger depends on more than the ledger itself, so ledgerChanged is also re-emitted for
  // account, record, layout and storage-problem changes.
  for (auto signal : {&AppStore::ledgerChanged, &AppStore::backupProblemsChanged, &AppStore::accountsChanged,
                      &AppStore::recordsChanged, &AppStore::layoutChanged, &AppStore::storageProblemChanged})
    connect(store, signal, this, &SheetStore::ledgerChanged);
  connect(store, &AppStore::backupChanged, this, [this] {
    // store_ is a QPointer and reads null once the store is destroyed; the handler then does
    // nothing.
    if (!store_) return;
    const bool running = store_->backup().running;
    // True only on a running-to-idle edge. If the flag goes true then false, one backupRunEnded is
    // emitted; a later idle backupChanged sees wasRunning_ already false and stays quiet.
    const bool ended = wasRunning_ && !running;
    wasRunning_ = running;
    // busyChanged and backupRunEnded go out before ledgerChanged, so a sheet reloading its cards
    // on run end does so before the ledger redraw that follows.
    emit busyChanged();
    if (ended) emit backupRunEnded();
    emit ledgerChanged();
  });
  connect(&store->cleanup(), &CleanupModel::busyChanged, this, &SheetStore::busyChanged);
  connect(&store->cleanup(), &CleanupModel::changed, this, &SheetStore::cleanupChanged);
}

AppSheetStore* AppSheetStore::of(AppStore& store) {
  // Looks only among the store's direct children. The first call creates an adapter parented to
  // the store, so Qt deletes it with the store, and every later call returns that same object.
  if (auto* existing = store.findChild<AppSheetStore*>(QString(), Qt::FindDirectChildrenOnly)) return existing;
  return new AppSheetStore(&store, &store);
}

// ---------------------------------------------------------------- accounts

std::vector<MailAccount> AppSheetStore::accounts() const { return store_->accounts(); }

void AppSheetStore::addAccount(const MailAccount& account, const std::string& password) {
  try {
    // A CredentialError is reported as a Password-part save error and any other std::exception as
    // an Accounts-part error, each keeping the original message; the CredentialError handler is
    // listed first so it is matched before the general one.
    store_->addAccount(account, QString::fromStdString(password));
  } catch (const CredentialError& e) {
    throw AccountSaveError(AccountSaveError::Part::Password, e.what());
  } catch (const std::exception& e) {
    throw AccountSaveError(AccountSaveError::Part::Accounts, e.what());
  }
}

void AppSheetStore::updateAccount(const MailAccount& account) { store_->updateAccount(account); }
void AppSheetStore::removeAccount(const MailAccount& account) { store_->removeAccount(account); }

bool AppSheetStore::accountBusy(const UUID& id) const { return store_->accountBusy(id); }

// ---------------------------------------------------------------- backups

void AppSheetStore::backUpNow(const std::optional<MailAccount>& only) { store_->queueBackup(only); }

void AppSheetStore::stopBackup() { store_->stopBackup(); }
bool AppSheetStore::backupRunning() const { return store_->backup().running; }
QString AppSheetStore::runningAccountLabel() const { return qs(store_->backup().progress.account); }
QString AppSheetStore::phase() const { return qs(store_->backup().progress.phase); }
std::optional<QString> AppSheetStore::lastMessage() const { return store_->backup().lastMessage; }
std::optional<Date> AppSheetStore::lastFinished() const { return store_->backup().lastFinished; }
bool AppSheetStore::lastRunStopped() const { return store_->backup().stopped.has_value(); }

std::optional<UUID> AppSheetStore::runningAccountID() const {
  // The account ID counts only while a run is in progress; when idle this is nullopt, whatever ID
  // the store still holds.
  if (!store_->backup().running) return std::nullopt;
  return store_->backup().accountID;
}

std::optional<FriendlyError::Message> AppSheetStore::problem(const MailAccount& account) const {
  return store_->backupProblem(account);
}

// True when the store holds a backup problem for at least one account.
bool AppSheetStore::anyProblem() const { return !store_->backupProblems().isEmpty(); }

std::optional<FriendlyError::Message> AppSheetStore::storageProblem() const { return store_->storageProblem(); }

std::optional<BackupLedgerLine> AppSheetStore::ledgerLine(const MailAccount& account,
                                                          const std::string& mailbox) const {
  const auto& ledger = store_->ledger();
  // Ledger entries are keyed by BackupRules::ledgerKey of account and mailbox; a folder with no
  // entry yields nullopt, which the ledger sheet shows as its last-run age or as waiting.
  const auto it = ledger.find(BackupRules::ledgerKey(account, mailbox));
  if (it == ledger.end()) return std::nullopt;
  return BackupLedgerLine{it->running, it->done, it->total, it->finished, it->newMessages, it->failed,
                          it->stopped};
}

std::string AppSheetStore::accountFolder(const MailAccount& account) const {
  return store_->accountFolder(account).toStdString();
}

// ---------------------------------------------------------------- the vault

std::int64_t AppSheetStore::count(const std::string& accountDirectory, const std::string& folderDirectory) const {
  return store_->count(qs(accountDirectory), qs(folderDirectory));
}

SyncState AppSheetStore::loadSync(const MailAccount& account) const {
  return store_->layout().loadSync(account);
}

std::set<std::string> AppSheetStore::heldFolders(const MailAccount& account) const {
  std::vector<UUID> current;
  for (const MailAccount& a : store_->accounts()) current.push_back(a.id);
  // The store's layout is asked for sync state this account could adopt, given the IDs of all
  // current accounts; with none, there are no held folders.
  const auto gone = store_->layout().adoptableSync(account, current);
  if (!gone) return {};
  std::set<std::string> names;
  try {
    // The held folders are the mailbox names in that state's folder map; if loading it throws, the
    // error is swallowed and the set stays empty.
    for (const auto& [mailbox, state] : store_->layout().loadSync(*gone).folders) names.insert(mailbox);
  } catch (const std::exception&) {
  }
  return names;
}

std::int64_t AppSheetStore::importedCount() const {
  std::int64_t n = 0;
  // Counts records whose account is exactly "Imported"; the comparison adds 0 or 1 per record.
  for (const auto& r : store_->records()) n += r.account == "Imported";
  return n;
}

bool AppSheetStore::hasImported() const { return store_->archiveAccounts().contains("Imported"); }

QString AppSheetStore::vaultRoot() const { return QString::fromStdString(store_->layout().root.string()); }
QString AppSheetStore::vaultSummary() const { return store_->vaultSummary(); }
void AppSheetStore::openArchiveInFinder(std::function<void()> unopened) {
  store_->openArchiveInFinder(std::move(unopened));
}

std::optional<QString> AppSheetStore::changeArchiveRoot(const QString& path) {
  // The store refuses the move while work is running. Success is reported as nullopt, and a
  // refusal as this message.
  if (store_->changeArchiveRoot(std::filesystem::path(path.toStdString()))) return std::nullopt;
  return QStringLiteral("A backup, release or import is still running. Move the vault when it has finished.");
}

// ---------------------------------------------------------------- free-up

FreeUpState AppSheetStore::cleanupState() const {
  const CleanupModel& m = store_->cleanup();
  FreeUpState s;
  // The stage is converted through its integer value, so FreeUpStage and CleanupStage must list
  // their stages in the same order; setCleanupStage converts back the same way.
  s.stage = FreeUpStage(int(m.stage()));
  s.plan = m.plan();
  s.checked = m.checked();
  s.busy = m.busy();
  s.error = m.error();
  // The released progress is copied as a (done, total) pair only when the model has one.
  if (auto r = m.released()) s.released = std::pair<std::int64_t, std::int64_t>(r->done, r->total);
  if (m.result()) s.result = m.result()->toStdString();
  s.releasedUIDs = m.releasedUIDs();
  s.leftoversUnflagged = m.leftoversUnflagged();
  s.leftoversReleased = m.leftoversReleased();
  return s;
}

void AppSheetStore::checkCleanup(const MailAccount& account, const std::string& mailbox, Date before) {
  store_->checkCleanup(account, qs(mailbox), before);
}
void AppSheetStore::runCleanup(const MailAccount& account) { store_->runCleanup(account); }
void AppSheetStore::cancelCleanup() { store_->cancelCleanup(); }
void AppSheetStore::resetCleanup() { store_->resetCleanup(); }
void AppSheetStore::setCleanupStage(FreeUpStage stage) { store_->cleanup().setStage(CleanupStage(int(stage))); }

// ---------------------------------------------------------------- presenting

void AppSheetStore::setShowAddAccount() { store_->setShowAddAccount(true); }
void AppSheetStore::setShowWelcome() { store_->setShowWelcome(true); }

void AppSheetStore::requestAddAccount() {
  // The store owns the timer: the ledger has gone by the time it fires.
  AppStore* store = store_;
  // The lambda captures the raw store rather than this, and the timer uses the store as its
  // context, so after 300 ms the add-account flag is raised even if the sheet that asked has
  // closed.
  QTimer::singleShot(300, store, [store] { store->setShowAddAccount(true); });
}

QString AppSheetStore::ago(Date date) const {
  // An empty result from Fmt::ago falls back to the base SheetStore wording; providerSymbol below
  // falls back the same way on an empty preset symbol.
  const QString text = Fmt::ago(date);
  return text.isEmpty() ? SheetStore::ago(date) : text;
}

QString AppSheetStore::providerSymbol(const std::string& provider) const {
  const QString symbol = ProviderPreset::named(qs(provider)).symbol;
  return symbol.isEmpty() ? SheetStore::providerSymbol(provider) : symbol;
}

// ---------------------------------------------------------------- factories

QDialog* makeFreeUpSheet(AppStore& store, QWidget* window) {
  // Both factories hand the sheet the shared adapter from of(), never a fresh one.
  return new FreeUpSpaceSheet(AppSheetStore::of(store), window);
}

QDialog* makeBackupLedger(AppStore& store, QWidget* window) {
  return new BackupLedgerSheet(AppSheetStore::of(store), window);
}

} // namespace bx
