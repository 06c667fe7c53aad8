// The store's accounts, vault folder and saved searches: their files, account changes, and a switch of vault.
#include "Store/AppStore.h"

#include "Store/FolderTitle.h"
#include "Store/AccountsFile.h"
#include "Store/BackupOrchestrator.h"
#include "Store/BackupRules.h"
#include "Platform/Credentials.h"
#include "Theme/Theme.h"
#include "Util/AtomicFile.h"

#include <QSettings>

#include <algorithm>
#include <system_error>

namespace bx {

QString AppStore::accountFolder(const MailAccount& account) const {
  const auto it = accountFolders_.find(QString::fromStdString(account.id.string()));
  return it != accountFolders_.end() ? *it : QString::fromStdString(account.directoryName());
}

QString AppStore::folderTitle(const QString& accountDirectory, const QString& folderDirectory) const {
  std::vector<const MailAccount*> filed;
  for (const auto& a : accounts_)
    if (accountFolder(a) == accountDirectory) filed.push_back(&a);
  return FolderTitle::ofDirectory(filed, folderDirectory);
}

bool AppStore::refreshAccountFolders() {
  QHash<QString, QString> folders = AccountsFile::foldersById(layout_, accounts_);
  if (folders == accountFolders_) return false;
  // An open group stays open when its account's mail turns out to live in
  // another folder (a second account of the same label, after its first backup).
  bool opened = false;
  for (auto it = folders.cbegin(); it != folders.cend(); ++it) {
    const auto before = accountFolders_.constFind(it.key());
    if (before != accountFolders_.cend() && *before != *it && expandedAccounts_.contains(*before) &&
        !expandedAccounts_.contains(*it)) {
      expandedAccounts_.insert(*it);
      opened = true;
    }
  }
  accountFolders_ = std::move(folders);
  if (opened) emit expandedAccountsChanged();
  return true;
}

void AppStore::checkVaultRoot() {
  // A vault not made yet is no problem: the first backup makes it.
  std::optional<FriendlyError::Message> problem;
  std::error_code ec;
  const auto status = std::filesystem::status(layout_.root, ec);
  std::string why;
  if (ec == std::errc::no_such_file_or_directory && rootFromSettings_)
    problem = FriendlyError::Message{
        "The vault folder is missing",
        layout_.root.string() +
            " is not there. If it is on a disk that is not connected, connect it and open Brindlebox again; or "
            "choose another vault folder in Settings. No backup runs until then, so no new, empty vault is made in "
            "its place."};
  else if (ec && ec != std::errc::no_such_file_or_directory)
    why = ec.message();
  else if (!ec && !std::filesystem::is_directory(status))
    why = "it is not a folder";
  else if (!ec) {
    std::filesystem::directory_iterator it(layout_.root, ec);
    if (ec) why = ec.message();
  }
  if (!why.empty())
    problem = FriendlyError::Message{
        "The vault folder can\u2019t be read",
        layout_.root.string() + " could not be opened (" + why +
            "), so none of its mail is shown. Check that the folder is there and that you may read it, or choose "
            "another vault folder in Settings. Nothing in it has been changed."};
  if (problem == vaultProblem_) return;
  vaultProblem_ = std::move(problem);
  emit storageProblemChanged();
}

std::optional<FriendlyError::Message> AppStore::storageProblem() const {
  if (settingsProblem_) return settingsProblem_;
  return vaultProblem_ ? vaultProblem_ : accountsProblem_;
}

void AppStore::readAccounts() {
  const auto before = accountsProblem_;
  accounts_ = AccountsFile::read(layout_.accountsURL(), accountsProblem_);
  refreshAccountFolders();
  if (accountsProblem_ != before) emit storageProblemChanged();
}

bool AppStore::readFilters() {
  const auto data = readFile(layout_.filtersURL());
  if (!data) return false;
  auto list = SavedSearch::decodeList(QByteArray::fromStdString(*data));
  if (!list) return false;
  setSavedSearches(*list);
  return true;
}

void AppStore::saveAccounts() {
  try {
    writeAccounts(accounts_);
  } catch (...) {
  }
}

void AppStore::writeAccounts(const std::vector<MailAccount>& accounts) {
  // The user's file stays as it is until they have seen to it.
  if (accountsProblem_) throw std::runtime_error(accountsProblem_->advice);
  AccountsFile::write(layout_, accounts);
}

void AppStore::saveFilters() {
  try {
    layout_.ensure();
  } catch (...) {
  }
  const QByteArray data = SavedSearch::encodeList(savedSearches_);
  try {
    writeFileAtomically(layout_.filtersURL(), std::string_view(data.constData(), size_t(data.size())));
  } catch (...) {
  }
}

void AppStore::addAccount(const MailAccount& account, const QString& password) {
  // What the keyring held for this login before: a failed save puts it back.
  const std::optional<QString> previous = Credentials::password(account);
  Credentials::save(password, account);
  std::vector<MailAccount> next = accounts_;
  const bool isNew = std::none_of(next.begin(), next.end(), [&](const MailAccount& a) { return a.id == account.id; });
  std::erase_if(next, [&](const MailAccount& a) { return a.id == account.id; });
  next.push_back(account);
  // An account missing from accounts.json is gone at the next start: a
  // failed write is the caller's to report, with nothing left behind.
  try {
    writeAccounts(next);
  } catch (...) {
    try {
      if (previous)
        Credentials::save(*previous, account);
      else
        Credentials::remove(account);
    } catch (...) {
    }
    throw;
  }
  if (isNew) {
    std::vector<UUID> others;
    for (const MailAccount& a : accounts_) others.push_back(a.id);
    layout_.adoptSync(account, others);
  }
  accounts_ = std::move(next);
  refreshAccountFolders();
  expandedAccounts_.insert(accountFolder(account));
  emit accountsChanged();
  emit expandedAccountsChanged();
}

void AppStore::updateAccount(const MailAccount& account) {
  std::vector<MailAccount> next = accounts_;
  const auto it = std::find_if(next.begin(), next.end(), [&](const MailAccount& a) { return a.id == account.id; });
  if (it == next.end()) return;
  *it = account;
  // What is not in accounts.json is lost at the next start: the change
  // holds only once it is written.
  try {
    writeAccounts(next);
  } catch (const std::exception& e) {
    // Views showing the change read the account as it still is.
    emit accountsChanged();
    showToast(AccountsFile::writeFailure(QStringLiteral("Couldn’t save the change to “") +
                                       QString::fromStdString(account.label) + QStringLiteral("”"),
                                   e),
              QStringLiteral("exclamationmark.triangle.fill"), Theme::caution);
    return;
  }
  accounts_ = std::move(next);
  emit accountsChanged();
}

void AppStore::removeAccount(const MailAccount& account) {
  // The list is written first: an account still in accounts.json comes back
  // at the next start, and must find its password then.
  std::vector<MailAccount> next = accounts_;
  std::erase_if(next, [&](const MailAccount& a) { return a.id == account.id; });
  try {
    writeAccounts(next);
  } catch (const std::exception& e) {
    showToast(AccountsFile::writeFailure(QStringLiteral("Couldn’t remove “") + QString::fromStdString(account.label) +
                                       QStringLiteral("”"),
                                   e),
              QStringLiteral("exclamationmark.triangle.fill"), Theme::caution);
    return;
  }
  // Two accounts with the same login on the same server share one password
  // entry: it stays while another account still uses it.
  const std::string key = Credentials::key(account);
  const bool shared = std::any_of(accounts_.begin(), accounts_.end(), [&](const MailAccount& a) {
    return a.id != account.id && Credentials::key(a) == key;
  });
  if (!shared) Credentials::remove(account);
  layout_.nameSyncOwner(account);
  accounts_ = std::move(next);
  accountFolders_.remove(QString::fromStdString(account.id.string()));
  if (backups_) backups_->dropQueued(account.id);
  // What the ledger and the strip said about it goes with it.
  if (backupProblems_.remove(BackupRules::problemKey(account)) > 0) emit backupProblemsChanged();
  Ledger ledger = ledger_;
  BackupRules::removeLines(ledger, account.id);
  if (ledger != ledger_) setLedger(ledger);
  emit accountsChanged();
  showToast(QStringLiteral("Removed “") + QString::fromStdString(account.label) +
                QStringLiteral("” — its messages stay in the vault"),
            QStringLiteral("person.crop.circle.badge.minus"), Theme::ink2);
}

bool AppStore::changeArchiveRoot(const std::filesystem::path& root) {
  // A running backup, release or import would go on writing into the old
  // vault while its results land in the new one.
  if (longWorkRunning()) return false;
  QSettings().setValue(QStringLiteral("archiveRoot"), QString::fromStdString(root.string()));
  layout_ = ArchiveLayout(root);
  rootFromSettings_ = true;
  checkVaultRoot();
  emit layoutChanged();
  if (scanStop_) scanStop_->request_stop();
  ++scanRun_;
  index_ = std::make_shared<SearchIndex>();
  slotTableStale_ = true;
  // The same relative path in another vault is another message.
  selectedPath_.reset();
  emit selectedPathChanged();
  setOpenMessage(nullptr);
  setAllowImagesFor({});
  serverSizes_.clear();
  publishSortedRecords(std::make_shared<const RecordList>());
  readAccounts();
  emit accountsChanged();
  readFilters();
  reloadArchive();
  return true;
}

}  // namespace bx
