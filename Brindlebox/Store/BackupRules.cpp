/*
 * Keeps a per-folder ledger keyed by account id, "/" and mailbox, and turns it and other run facts
 * into display text and scheduling decisions. resetLines zeroes an account's chosen folders, apply
 * folds each engine report into the ledger and the status, and the stop and fail functions close
 * lines that never finished. stopCount reads the same lines back to total a stopped run. The
 * remaining functions word outcomes and problems and decide whether an automatic run is due.
 */
#include "Store/BackupRules.h"

#include <algorithm>

namespace bx {

void BackupRules::resetLines(Ledger& ledger, const MailAccount& account) {
    // operator[] inserts or overwrites, so finished, failed or stopped marks from a previous run
    // are cleared; folders not in account.folders keep their lines.
    for (const auto& mailbox : account.folders) ledger[ledgerKey(account, mailbox)] = LedgerLine{};
}

void BackupRules::apply(BackupStatus& status, Ledger& ledger, const BackupProgress& progress,
                        const QString& accountKey) {
    status.progress = progress;
    for (const auto& [folder, count] : progress.completed) {
        const QString key = ledgerKey(accountKey, folder);
        // A finished line is final for the run: later reports that list the folder again leave it
        // as it is until resetLines clears it.
        if (auto it = ledger.find(key); it != ledger.end() && it->finished) continue;
        ledger[key] = LedgerLine{false, count, count, true, count};
    }
    // No current folder, a current folder already listed as completed (writing it would turn its
    // finished line back into a running one), or the "Done" phase: no running line is written.
    if (progress.mailbox.empty()) return;
    if (progress.completed.count(progress.mailbox)) return;
    if (progress.phase == "Done") return;
    ledger[ledgerKey(accountKey, progress.mailbox)] =
        LedgerLine{true, progress.messagesDone, progress.messagesTotal, false, 0};
}

void BackupRules::stopRunningLines(Ledger& ledger) {
    // Only the running mark is cleared; finished, failed and stopped lines keep their state.
    for (auto it = ledger.begin(); it != ledger.end(); ++it)
        if (it->running) it->running = false;
}

void BackupRules::failUnfinishedLines(Ledger& ledger, const MailAccount& account) {
    for (const auto& mailbox : account.folders) {
        // operator[] creates a default line for a folder never reported, so that folder is marked
        // failed too.
        LedgerLine& line = ledger[ledgerKey(account, mailbox)];
        if (line.finished) continue;
        line.running = false;
        line.failed = true;
    }
}

void BackupRules::stopUnfinishedLines(Ledger& ledger, const MailAccount& account) {
    for (const auto& mailbox : account.folders) {
        LedgerLine& line = ledger[ledgerKey(account, mailbox)];
        // A failed line stays failed rather than becoming stopped.
        if (line.finished || line.failed) continue;
        line.running = false;
        line.stopped = true;
    }
}

BackupStop BackupRules::stopCount(const Ledger& ledger, const std::vector<MailAccount>& accounts) {
    BackupStop stop;
    for (const auto& account : accounts)
        for (const auto& mailbox : account.folders) {
            // value() returns a default line for a missing key, which ends in the last branch.
            const LedgerLine line = ledger.value(ledgerKey(account, mailbox));
            // Example: a finished line with 3 new messages adds 3 to both totals; an unfinished
            // line at 40 of 100 adds 40 saved and 100 found; a line with total 0 clears
            // everyFolderReached.
            if (line.finished) {
                stop.saved += line.newMessages;
                stop.found += line.newMessages;
            } else if (line.total > 0) {
                stop.saved += line.done;
                stop.found += line.total;
            } else {
                stop.everyFolderReached = false;
            }
        }
    return stop;
}

FriendlyError::Message BackupRules::accountProblem(FriendlyError::Message message) {
    // Exact match on the title, including its typographic apostrophe; the advice is extended after
    // a leading space.
    if (message.title == "The password wasn\u2019t accepted")
        message.advice += " For a new password, remove the account in Settings and add it again: its mail stays in the "
                          "vault and isn\u2019t downloaded again.";
    return message;
}

void BackupRules::removeLines(Ledger& ledger, const UUID& id) {
    // The trailing "/" keeps an id that is a prefix of another id from removing that account's
    // lines.
    const QString prefix = accountKey(id) + QLatin1Char('/');
    for (auto it = ledger.begin(); it != ledger.end();)
        it = it.key().startsWith(prefix) ? ledger.erase(it) : std::next(it);
}

QString BackupRules::outcomeLine(bool cancelled, std::int64_t newMessages, int problems, const QLocale& locale) {
    // Cancellation wins over counts and problems.
    if (cancelled) return QStringLiteral("Stopped");
    QString saved;
    if (newMessages > 0) {
        QLocale grouped = locale;
        // Clearing OmitGroupSeparator forces grouping even when the caller's locale turned it off,
        // e.g. 1234 reads "1,234" in a comma-grouping locale.
        grouped.setNumberOptions(grouped.numberOptions() & ~QLocale::OmitGroupSeparator);
        saved = grouped.toString(qlonglong(newMessages)) + QStringLiteral(" new message") +
                (newMessages == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" saved");
    }
    // Example: 2 problems and 5 new messages give "Backup finished — 2 accounts need attention · 5
    // new messages saved".
    if (problems > 0) return saved.isEmpty() ? attentionLine(problems) : attentionLine(problems) + QStringLiteral(" · ") + saved;
    if (!saved.isEmpty()) return saved;
    return QStringLiteral("Everything was already in the vault");
}

QString BackupRules::attentionLine(int problems) {
    return QStringLiteral("Backup finished — ") + QString::number(problems) + QStringLiteral(" account") +
           (problems == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" need") +
           (problems == 1 ? QStringLiteral("s") : QString()) + QStringLiteral(" attention");
}

QString BackupRules::problemTitles(const BackupProblems& problems) {
    QStringList titles;
    // QMap iterates by key, so titles come in account-id order; an empty map gives an empty
    // string.
    for (const auto& message : problems) titles << QString::fromStdString(message.title);
    return titles.join(QLatin1Char('\n'));
}

int BackupRules::scheduleHours(std::optional<int> stored) {
    // Example: stored 0 or -3 gives 1; nothing stored gives 6.
    return std::max(1, stored.value_or(defaultScheduleHours));
}

bool BackupRules::due(const std::vector<MailAccount>& accounts, const std::map<QString, Date>& lastAttempts,
                      int hours, Date now) {
    std::optional<Date> oldest;
    for (const auto& account : accounts) {
        std::optional<Date> latest = account.lastBackup;
        if (auto it = lastAttempts.find(problemKey(account)); it != lastAttempts.end())
            latest = latest ? std::max(*latest, it->second) : it->second;
        if (!latest) continue;
        if (!oldest || *latest < *oldest) oldest = latest;
    }
    // Also true for an empty account list.
    if (!oldest) return true;
    const double elapsed = std::chrono::duration<double>(now - *oldest).count();
    // Example: hours 6 needs 21600 seconds; exactly 21600 counts as due.
    return double(hours) * 3600.0 <= elapsed;
}

}  // namespace bx
