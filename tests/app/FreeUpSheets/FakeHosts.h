/*
 * Two test doubles for the sheets' store interface, both built on NullSheetStore. Each public
 * field is returned unchanged by the matching const override, and each action override records a
 * short text in calls instead of doing any work. Tests set fields and then call publish,
 * setAccounts or setCleanupStage, which emit the change signal an open sheet is connected to.
 * FakeLedgerHost also counts loadSync calls, so tests can check how often sync state is read.
 */
#pragma once
// Hosts the sheets can be driven by in tests: every value settable, every
// call recorded.
#include "NullSheetStore.h"

#include <QStringList>

#include <map>

namespace bx::test {

// Free-up double. Stage changes made by the sheet are stored in current and echoed back through
// cleanupChanged.
class FakeFreeUpHost : public NullSheetStore {
  Q_OBJECT
public:
  std::vector<MailAccount> accountList;
  FreeUpState current;
  QStringList calls;
  std::optional<MailAccount> lastAccount;
  std::string lastMailbox;
  // Hold the arguments of the latest checkCleanup, or of runCleanup, which overwrites only
  // lastAccount.
  std::optional<Date> lastBefore;

  std::vector<MailAccount> accounts() const override { return accountList; }
  FreeUpState cleanupState() const override { return current; }

  void checkCleanup(const MailAccount& account, const std::string& mailbox, Date before) override {
    calls << "check";
    lastAccount = account;
    lastMailbox = mailbox;
    lastBefore = before;
  }
  void runCleanup(const MailAccount& account) override {
    calls << "run";
    lastAccount = account;
  }
  void cancelCleanup() override { calls << "cancel"; }
  void resetCleanup() override { calls << "reset"; }
  void setCleanupStage(FreeUpStage stage) override {
    // The stage is logged as its integer value, e.g. "stage 2".
    calls << QString("stage %1").arg(int(stage));
    current.stage = stage;
    emit cleanupChanged();
  }

  // Replaces the whole state at once, then notifies the sheet.
  void publish(const FreeUpState& s) {
    current = s;
    emit cleanupChanged();
  }
  // Takes the list by value and moves it in before emitting accountsChanged.
  void setAccounts(std::vector<MailAccount> a) {
    accountList = std::move(a);
    emit accountsChanged();
  }
};

// Ledger double. Every query reads one field or map, and every action appends to calls.
class FakeLedgerHost : public NullSheetStore {
  Q_OBJECT
public:
  std::vector<MailAccount> accountList;
  bool running = false;
  QString runningLabel;
  std::optional<UUID> runningID;
  QString phaseText;
  std::optional<QString> last;
  bool stopped = false;
  std::optional<Date> finished;
  // Keyed by account id. anyProblem() is true whenever the map is non-empty, whichever account the
  // entry belongs to.
  std::map<UUID, FriendlyError::Message> problems;
  // Keyed by (account id, mailbox). A missing pair gives no ledger line at all.
  std::map<std::pair<UUID, std::string>, BackupLedgerLine> lines;
  // Keyed by (account dir, folder dir). A missing pair counts as 0, not as absent.
  std::map<std::pair<std::string, std::string>, std::int64_t> counts;
  std::map<UUID, SyncFolders> syncs;
  std::map<UUID, std::string> folders;  // account folders other than the label's
  QString summary = "0 messages";
  QString path = "/srv/vault";
  std::int64_t imported = 0;
  bool importedShown = false;
  QStringList calls;
  // Mutable because loadSync is const yet must count every call.
  mutable int syncReads = 0;

  std::vector<MailAccount> accounts() const override { return accountList; }
  bool backupRunning() const override { return running; }
  QString runningAccountLabel() const override { return runningLabel; }
  std::optional<UUID> runningAccountID() const override { return runningID; }
  QString phase() const override { return phaseText; }
  std::optional<QString> lastMessage() const override { return last; }
  std::optional<Date> lastFinished() const override { return finished; }
  bool lastRunStopped() const override { return stopped; }
  std::optional<FriendlyError::Message> problem(const MailAccount& a) const override {
    auto it = problems.find(a.id);
    if (it == problems.end()) return std::nullopt;
    return it->second;
  }
  bool anyProblem() const override { return !problems.empty(); }
  std::string accountFolder(const MailAccount& a) const override {
    auto it = folders.find(a.id);
    // Accounts without an entry in folders fall back to their own directoryName.
    return it == folders.end() ? a.directoryName() : it->second;
  }
  std::optional<BackupLedgerLine> ledgerLine(const MailAccount& a, const std::string& mailbox) const override {
    auto it = lines.find({a.id, mailbox});
    if (it == lines.end()) return std::nullopt;
    return it->second;
  }
  std::int64_t count(const std::string& accountDir, const std::string& folderDir) const override {
    auto it = counts.find({accountDir, folderDir});
    return it == counts.end() ? 0 : it->second;
  }
  SyncState loadSync(const MailAccount& a) const override {
    // Counted before the lookup, so reads for unknown accounts count too. Those get a default
    // SyncState with no folders.
    ++syncReads;
    auto it = syncs.find(a.id);
    SyncState state;
    if (it != syncs.end()) state.folders = it->second;
    return state;
  }
  QString vaultSummary() const override { return summary; }
  QString vaultRoot() const override { return path; }
  std::int64_t importedCount() const override { return imported; }
  bool hasImported() const override { return importedShown; }
  void backUpNow(const std::optional<MailAccount>& only) override {
    // A single account is logged with its label, e.g. "backup Work"; no account gives "backup
    // all".
    calls << (only ? "backup " + QString::fromStdString(only->label) : QString("backup all"));
  }
  void stopBackup() override { calls << "stop"; }
  // The callback is ignored and never called.
  void openArchiveInFinder(std::function<void()> = {}) override { calls << "show"; }
  void requestAddAccount() override { calls << "add account"; }

  // Emits ledgerChanged so an open sheet re-reads the fields set so far.
  void publish() { emit ledgerChanged(); }
};

}  // namespace bx::test
