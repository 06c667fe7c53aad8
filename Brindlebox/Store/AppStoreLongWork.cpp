// Backups and their schedule, the free-up flow and imports: the store's
// side of each, over the engines that do the work on worker threads.

#include "Store/AppStore.h"
#include "Platform/Credentials.h"
#include "Platform/RevealFile.h"
#include "Store/BackupOrchestrator.h"
#include "Store/CleanupModel.h"
#include "Store/ImportQueue.h"
#include "Theme/Theme.h"

#include <QFileDialog>
#include <QSettings>
#include <QTimer>

#include <system_error>

namespace bx {

namespace {

// Turns the keyring's password for the account into a std::string, or nullopt when the keyring
// holds none. Both the backup host and the cleanup services use it.
std::optional<std::string> passwordOf(const MailAccount& account) {
  if (auto pw = Credentials::password(account)) return pw->toStdString();
  return std::nullopt;
}

}  // namespace

// ---- Backup and schedule

BackupOrchestrator& AppStore::backups() {
  // The orchestrator is built on first use and reused after that. Its hooks capture `this`, so
  // each one reads the store's accounts, layout, ledger and problems as they are at call time, not
  // as they were when the orchestrator was built.
  if (backups_) return *backups_;
  BackupOrchestrator::Host h;
  h.accounts = [this] { return accounts_; };
  h.layout = [this] { return layout_; };
  h.password = passwordOf;
  h.passwordProblem = Credentials::readProblem;
  h.status = [this] { return backup_; };
  h.setStatus = [this](const BackupStatus& s) { setBackup(s); };
  h.ledger = [this] { return ledger_; };
  h.setLedger = [this](const Ledger& l) { setLedger(l); };
  h.problems = [this] { return backupProblems_; };
  h.setProblems = [this](const BackupProblems& p) { setBackupProblems(p); };
  // If no account has this id (for example, it was removed during the run), nothing is set or
  // saved. saveAccounts swallows a failed write, so the new lastBackup then lives only in memory.
  h.recordBackup = [this](const UUID& id, Date when) {
    // The store's current copy, so edits made during the run survive.
    std::vector<MailAccount> list = accounts_;
    for (auto& a : list) {
      if (a.id != id) continue;
      a.lastBackup = when;
      setAccounts(std::move(list));
      saveAccounts();
      return;
    }
  };
  // accountsChanged goes out only when the account-to-folder map actually changed, but the archive
  // is reloaded every time.
  h.reloadArchive = [this] {
    // A first backup settles where a new account's mail goes.
    if (refreshAccountFolders()) emit accountsChanged();
    reloadArchive();
  };
  h.toast = [this](const QString& t, const QString& s, const ThemeColor& c) { showToast(t, s, c); };
  h.showBackupActivity = [this] { setShowBackupActivity(true); };
  h.showAddAccount = [this] { setShowAddAccount(true); };
  // The schedule settings are read on every call, so a change made in Settings takes effect
  // without rebuilding the orchestrator. An absent scheduleHours key gives nullopt, which is kept
  // apart from a stored 0.
  h.scheduleEnabled = [] { return QSettings().value(QStringLiteral("scheduleEnabled"), false).toBool(); };
  h.scheduleHours = []() -> std::optional<int> {
    QSettings settings;
    if (!settings.contains(QStringLiteral("scheduleHours"))) return std::nullopt;
    return settings.value(QStringLiteral("scheduleHours")).toInt();
  };
  // Parented to the store, so Qt deletes it with the store.
  backups_ = new BackupOrchestrator(std::move(h), this);
  return *backups_;
}

std::optional<FriendlyError::Message> AppStore::backupProblem(const MailAccount& account) const {
  auto it = backupProblems_.find(BackupRules::problemKey(account));
  if (it == backupProblems_.end()) return std::nullopt;
  return *it;
}

// A vault that is not where the settings say (or whose settings cannot be
// read) is not to be written: a backup would make a new, empty vault.
bool AppStore::refuseBackupForVault() {
  checkVaultRoot();
  // A settings problem is reported ahead of a vault problem. An accounts-file problem does not
  // block a backup.
  const auto& problem = settingsProblem_ ? settingsProblem_ : vaultProblem_;
  if (!problem) return false;
  showToast(QString::fromStdString(problem->title) + QStringLiteral(" — no backup was started"),
            QStringLiteral("exclamationmark.triangle.fill"), Theme::caution);
  return true;
}

void AppStore::backUpNow(const std::optional<MailAccount>& only) {
  // With no accounts, the vault check is skipped and the call still goes to the orchestrator.
  // queueBackup always checks.
  if (!accounts_.empty() && refuseBackupForVault()) return;
  backups().backUpNow(only);
}

void AppStore::queueBackup(const std::optional<MailAccount>& only) {
  if (refuseBackupForVault()) return;
  backups().queue(only);
}

// Gives 0 before the orchestrator exists, without creating it as backups() would.
std::size_t AppStore::queuedBackups() const { return backups_ ? backups_->queuedCount() : 0; }

void AppStore::stopBackup() { backups().cancel(); }

// Status and ledger are changed on copies and then set, status first, so each setter receives one
// finished value.
void AppStore::apply(const BackupProgress& progress, const QString& accountKey) {
  BackupStatus status = backup_;
  QMap<QString, LedgerLine> ledger = ledger_;
  BackupRules::apply(status, ledger, progress, accountKey);
  setBackup(status);
  setLedger(ledger);
}

// Calling this again deletes the earlier timer, so only one timer ever ticks. scheduleInterval is
// in seconds; QTimer wants milliseconds.
void AppStore::startScheduler() {
  delete scheduleTimer_;
  scheduleTimer_ = new QTimer(this);
  scheduleTimer_->setInterval(BackupOrchestrator::scheduleInterval * 1000);
  connect(scheduleTimer_, &QTimer::timeout, this, [this] { checkSchedule(); });
  scheduleTimer_->start();
}

// The vault is checked on disk only while a problem is known. That way a reconnected disk clears
// the problem on the next tick, and a healthy vault costs no disk check per tick.
void AppStore::checkSchedule() {
  if (settingsProblem_ || vaultProblem_) {
    checkVaultRoot();
    if (settingsProblem_ || vaultProblem_) return;
  }
  backups().checkSchedule();
}

// ---- Free-up

CleanupModel& AppStore::preparedCleanup() {
  // The services are handed over once, on first use; every cleanup entry point below goes through
  // here, so none runs without them.
  if (!cleanup_->hasServices()) {
    CleanupModel::Services s;
    s.layout = [this] { return layout_; };
    s.password = passwordOf;
    s.passwordProblem = Credentials::readProblem;
    s.toast = [this](const QString& t, const QString& sym, const ThemeColor& c) { showToast(t, sym, c); };
    cleanup_->setServices(std::move(s));
  }
  return *cleanup_;
}

void AppStore::resetCleanup() { preparedCleanup().reset(); }

void AppStore::checkCleanup(const MailAccount& account, const QString& mailbox, Date before) {
  preparedCleanup().check(account, mailbox.toStdString(), before);
}

void AppStore::verifyProgressively(const CleanupPlan& plan, const ArchiveLayout& layout,
                                   std::function<void()> done) {
  preparedCleanup().verifyProgressively(plan, layout, std::move(done));
}

void AppStore::runCleanup(const MailAccount& account) { preparedCleanup().run(account); }

void AppStore::finishCleanup(int released, const CleanupPlan& plan, const MailAccount& account, bool partial) {
  preparedCleanup().finish(released, plan, account, partial);
}

void AppStore::cancelCleanup() { preparedCleanup().cancel(); }

// ---- Import

ImportQueue& AppStore::imports() {
  // The importFinished connection is made once, with the queue. Each finish lowers the count that
  // importFiles raised.
  if (imports_) return *imports_;
  ImportQueue::Host h;
  h.layout = [this] { return layout_; };
  h.setImportMessage = [this](const std::optional<QString>& m) { setImportMessage(m); };
  h.importMessage = [this] { return importMessage_; };
  h.toast = [this](const QString& t, const QString& s, const ThemeColor& c) { showToast(t, s, c); };
  h.reloadArchive = [this] { reloadArchive(); };
  imports_ = new ImportQueue(std::move(h), this);
  connect(imports_, &ImportQueue::importFinished, this, [this] { --importsRunning_; });
  return *imports_;
}

void AppStore::presentImportPanel(QWidget* parent) {
  // The dialog deletes itself when closed, and open() does not block. The chosen files arrive
  // later through filesSelected. It is window-modal only when it has a parent.
  auto* dialog = new QFileDialog(parent);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setFileMode(QFileDialog::ExistingFiles);
  dialog->setNameFilter(QStringLiteral("Mail files (*.eml *.mbox *.mbx)"));
  dialog->setWindowTitle(QStringLiteral("Choose .eml or .mbox files to copy into your Brindlebox archive."));
  dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Import"));
  if (parent) dialog->setWindowModality(Qt::WindowModal);
  connect(dialog, &QFileDialog::filesSelected, this, [this](const QStringList& files) { importFiles(files); });
  dialog->open();
}

void AppStore::importFiles(const QStringList& paths) {
  std::vector<std::filesystem::path> files;
  files.reserve(std::size_t(paths.size()));
  for (const QString& p : paths) files.emplace_back(p.toStdString());
  ImportQueue& queue = imports();
  // Raised once per call, before the files are handed to the queue; it is matched by the decrement
  // on importFinished.
  ++importsRunning_;
  queue.importFiles(files);
}

void AppStore::openArchiveInFinder(std::function<void()> unopened) {
  std::error_code ec;
  // Creating the root first lets a vault that has not been made yet still be opened. unopened runs
  // only when the folder could not be opened and a callback was given.
  std::filesystem::create_directories(layout_.root, ec);  // a failure is ignored
  RevealFile::openFolder(QString::fromStdString(layout_.root.string()), this,
                         [unopened = std::move(unopened)](bool opened) {
                           if (!opened && unopened) unopened();
                         });
}

}  // namespace bx
