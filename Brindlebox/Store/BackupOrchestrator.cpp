/*
 * Drives a backup run as a loop on the GUI thread. backUpNow clears the chosen accounts' problems
 * and ledger lines, stores a Run under a fresh id and posts next(). next() either skips an account
 * with no password or hands it to one worker and returns; that worker's posted onAccountDone
 * advances the index and calls next() again, so only one account's engine runs at a time. finish()
 * runs once the index passes the last account or the run is cancelled, and it clears current_
 * before reporting so that startQueued can begin a waiting run.
 */
#include "Store/BackupOrchestrator.h"

#include "Imap/CancellationError.h"
#include "Theme/Theme.h"

namespace bx {

BackupOrchestrator::BackupOrchestrator(Host host, QObject* parent) : QObject(parent), host_(std::move(host)) {
    // An engine or clock the host leaves unset falls back to the real ones, so tests can supply
    // only what they replace.
    if (!host_.engine) host_.engine = realEngine();
    if (!host_.now) host_.now = [] { return std::chrono::system_clock::now(); };
}

// Each worker's lambda uses this, so the workers are stopped and joined before the members go.
BackupOrchestrator::~BackupOrchestrator() { workers_.stopAndJoin(); }

BackupOrchestrator::Engine BackupOrchestrator::realEngine() {
    return [](const ArchiveLayout& layout, const MailAccount& account, const std::string& password,
              const BackupRunner::ProgressHandler& progress, std::stop_token stop) {
        BackupRunner runner(layout, account, password);
        return runner.run(progress, stop);
    };
}

void BackupOrchestrator::backUpNow(const std::optional<MailAccount>& only) {
    // A request made while a run is going is not kept here: it only shows the activity, unlike
    // queue().
    if (current_) {
        host_.showBackupActivity();
        return;
    }
    std::vector<MailAccount> list = only ? std::vector<MailAccount>{*only} : host_.accounts();
    if (list.empty()) {
        host_.showAddAccount();
        return;
    }

    BackupStatus status = host_.status();
    status.running = true;
    status.progress = BackupProgress();
    status.accountIndex = 0;
    status.accountCount = int(list.size());
    status.lastMessage.reset();
    status.lastError.reset();
    status.stopped.reset();
    host_.setStatus(status);

    // The accounts of this run lose their old problems and get their ledger lines reset before any
    // engine starts.
    BackupProblems problems = host_.problems();
    Ledger ledger = host_.ledger();
    for (const auto& account : list) {
        problems.remove(BackupRules::problemKey(account));
        BackupRules::resetLines(ledger, account);
    }
    host_.setProblems(problems);
    host_.setLedger(ledger);

    Run run;
    // nextId_ starts at 0 and is incremented first, so the first run is 1.
    run.id = ++nextId_;
    run.accounts = std::move(list);
    run.layout = host_.layout();
    current_ = std::move(run);
    const quint64 id = current_->id;
    // next() is deferred through the event loop; the id check makes the call do nothing if another
    // run has replaced this one by then.
    postTo(this, [this, id] {
        if (current_ && current_->id == id) next();
    });
}

void BackupOrchestrator::queue(const std::optional<MailAccount>& only) {
    if (!current_) {
        backUpNow(only);
        return;
    }
    const std::optional<UUID> id = only ? std::optional<UUID>(only->id) : std::nullopt;
    // Duplicates are skipped, so asking twice for all accounts while a run is going leaves one
    // waiting entry.
    if (std::find(queued_.begin(), queued_.end(), id) == queued_.end()) queued_.push_back(id);
    host_.showBackupActivity();
}

void BackupOrchestrator::dropQueued(const UUID& id) {
    // Only that account's entries go; waiting runs of all accounts (nil) stay.
    std::erase(queued_, std::optional<UUID>(id));
}

void BackupOrchestrator::startQueued() {
    // The loop goes on because an entry may start nothing. For example, with [A, nil] where A was
    // removed, A is dropped and nil starts a run of all accounts.
    while (!current_ && !queued_.empty()) {
        const std::optional<UUID> id = queued_.front();
        queued_.erase(queued_.begin());
        const std::vector<MailAccount> accounts = host_.accounts();
        if (!id) {
            // With no accounts the entry is dropped rather than reaching backUpNow, which would
            // show the add-account view.
            if (!accounts.empty()) backUpNow(std::nullopt);
            continue;
        }
        const auto it = std::find_if(accounts.begin(), accounts.end(), [&](const MailAccount& a) { return a.id == *id; });
        if (it != accounts.end()) backUpNow(*it);
    }
}

// An id can appear twice: once in the running run and again in a waiting one.
std::vector<UUID> BackupOrchestrator::runAccounts() const {
    std::vector<UUID> ids;
    if (current_)
        for (const auto& a : current_->accounts) ids.push_back(a.id);
    for (const auto& id : queued_)
        if (id) ids.push_back(*id);
    return ids;
}

void BackupOrchestrator::cancel() {
    if (!current_) return;
    // The flag is read by next() and onAccountDone, and the token by the engine, which is why both
    // are set.
    current_->cancelled = true;
    current_->stop.request_stop();
}

void BackupOrchestrator::recordProblem(const MailAccount& account, const FriendlyError::Message& message) {
    BackupProblems problems = host_.problems();
    // A new problem replaces the account's earlier one under the same key.
    problems[BackupRules::problemKey(account)] = message;
    host_.setProblems(problems);
    // Its folders say what is still missing, not how long ago they were done.
    Ledger ledger = host_.ledger();
    BackupRules::failUnfinishedLines(ledger, account);
    host_.setLedger(ledger);
}

void BackupOrchestrator::next() {
    while (current_) {
        Run& run = *current_;
        if (run.cancelled || run.index >= run.accounts.size()) {
            finish();
            return;
        }
        const MailAccount account = run.accounts[run.index];
        BackupStatus status = host_.status();
        status.accountIndex = int(run.index);
        status.accountID = account.id;
        host_.setStatus(status);

        const std::optional<std::string> password = host_.password(account);
        // A missing password counts as a problem and moves on within this loop, without a worker.
        // The reason from passwordProblem is used when the host gives one.
        if (!password) {
            ++run.problems;
            if (auto why = host_.passwordProblem ? host_.passwordProblem(account) : std::nullopt)
                recordProblem(account, {"The saved password can’t be read", *why});
            else
                recordProblem(account, {"No saved password",
                                        "Remove the account and add it again with a fresh app-specific password."});
            ++run.index;
            continue;
        }

        const quint64 id = run.id;
        const QString accountKey = BackupRules::accountKey(account.id);
        // Everything the worker needs is copied here, so it never touches current_, which the GUI
        // thread may reset.
        Engine engine = host_.engine;
        const ArchiveLayout layout = run.layout;
        const std::stop_token token = run.stop.get_token();
        // The worker's own stop source is not used: the run's covers every
        // account of the run.
        workers_.start([this, id, engine, layout, account, pw = *password, accountKey, token](std::stop_token) {
            std::optional<BackupSummary> summary;
            std::exception_ptr error;
            // Any exception from the engine is caught and carried over, so each worker posts
            // exactly one onAccountDone, with either a summary or an error.
            try {
                summary = engine(layout, account, pw,
                                 [this, id, accountKey](const BackupProgress& p) {
                                     postTo(this, [this, id, p, accountKey] { onProgress(id, p, accountKey); });
                                 },
                                 token);
            } catch (...) {
                error = std::current_exception();
            }
            postTo(this, [this, id, summary, error] { onAccountDone(id, summary, error); });
        });
        // The loop resumes only when onAccountDone calls next().
        return;
    }
}

void BackupOrchestrator::onProgress(quint64 run, const BackupProgress& progress, const QString& accountKey) {
    if (!current_ || current_->id != run) return;  // a report of a finished run
    BackupStatus status = host_.status();
    Ledger ledger = host_.ledger();
    // BackupRules::apply folds the report into both the status and the ledger for this account.
    BackupRules::apply(status, ledger, progress, accountKey);
    host_.setStatus(status);
    host_.setLedger(ledger);
}

void BackupOrchestrator::onAccountDone(quint64 runId, std::optional<BackupSummary> summary,
                                       std::exception_ptr error) {
    if (!current_ || current_->id != runId) return;
    Run& run = *current_;
    const MailAccount account = run.accounts[run.index];
    const Date now = host_.now();
    // Successes and failures both stamp the attempt; checkSchedule passes these stamps to
    // BackupRules::due.
    lastAttempts_[BackupRules::problemKey(account)] = now;

    if (summary) {
        run.newMessages += summary->newMessages;
        host_.recordBackup(account.id, now);
        // Folders refused and messages too large are failures of their own
        // folders only; the account's note names them.
        if (auto note = FriendlyError::describe(*summary)) {
            // A note is recorded even when neither list has entries, but it counts as a problem
            // only when one does.
            if (!summary->refused.empty() || !summary->skipped.empty()) ++run.problems;
            recordProblem(account, *note);
        }
        host_.reloadArchive();
    } else {
        if (isCancellation(error)) {
            // The engine noticed the stop: nothing to record, the rest of
            // the accounts are skipped.
            run.cancelled = true;
            // The index stays on this account, so finish() marks its unfinished lines stopped
            // along with the ones after it.
            finish();
            return;
        }
        ++run.problems;
        recordProblem(account, BackupRules::accountProblem(FriendlyError::describe(error, account.server.host)));
        host_.reloadArchive();
    }
    // current_ is checked again after the host calls above before the run moves on.
    if (!current_ || current_->id != runId) return;
    ++current_->index;
    next();
}

void BackupOrchestrator::finish() {
    if (!current_) return;
    // Clearing current_ first makes isRunning false during the host calls and lets startQueued
    // start the next run.
    const Run run = std::move(*current_);
    current_.reset();

    Ledger ledger = host_.ledger();
    BackupRules::stopRunningLines(ledger);
    // A stop is not a success: the folders it did not finish say so, and
    // the status keeps how far the run got.
    std::optional<BackupStop> stopped;
    if (run.cancelled) {
        // On a cancel, every account from the current index on has its unfinished lines stopped,
        // and stopCount sums up what was stopped across the run.
        for (std::size_t i = run.index; i < run.accounts.size(); ++i)
            BackupRules::stopUnfinishedLines(ledger, run.accounts[i]);
        stopped = BackupRules::stopCount(ledger, run.accounts);
    }
    host_.setLedger(ledger);

    BackupStatus status = host_.status();
    status.stopped = stopped;
    status.running = false;
    status.accountID.reset();
    status.lastFinished = host_.now();
    // The error text is built from all of the host's problems, not only this run's.
    status.lastError = run.problems > 0 ? std::optional<QString>(BackupRules::problemTitles(host_.problems()))
                                        : std::nullopt;
    const QString outcome = BackupRules::outcomeLine(run.cancelled, run.newMessages, run.problems);
    status.lastMessage = outcome;
    host_.setStatus(status);

    // No problems and a stop gives the stop toast, no problems and no stop gives the success
    // toast, and any problem gives the attention toast with its count.
    if (run.problems < 1) {
        if (run.cancelled)
            host_.toast(outcome, QStringLiteral("stop.circle.fill"), Theme::ink2);
        else
            host_.toast(outcome, QStringLiteral("checkmark.shield.fill"), Theme::seal);
    } else {
        host_.toast(BackupRules::attentionLine(run.problems), QStringLiteral("exclamationmark.triangle.fill"),
                    Theme::caution);
    }
    host_.reloadArchive();
    emit runFinished(run.id);
    // Waiting runs begin only after this run's reload and signal.
    startQueued();
}

void BackupOrchestrator::checkSchedule() {
    if (!host_.scheduleEnabled()) return;
    // No automatic run starts while this object or the host's status shows one running.
    if (current_ || host_.status().running) return;
    const std::vector<MailAccount> accounts = host_.accounts();
    if (accounts.empty()) return;
    // BackupRules::scheduleHours turns the stored value, which may be nullopt, into the interval
    // that `due` compares against each account's last attempt.
    const int hours = BackupRules::scheduleHours(host_.scheduleHours());
    if (BackupRules::due(accounts, lastAttempts_, hours, host_.now())) backUpNow(std::nullopt);
}

}  // namespace bx
