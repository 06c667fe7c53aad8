// The backup run as the store drives it: ledger rules, texts, outcome
// precedence, the schedule, and the run itself against scripted engines.
#include "LongWorkSupport.h"

#include "Imap/CancellationError.h"
#include "Theme/Theme.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

using namespace bx;
using namespace bx::test;
using namespace std::chrono_literals;

namespace {

// Builds a progress report for the account labelled "Work" with folder equal to mailbox;
// `completed` maps a finished mailbox to its new-message count, which apply turns into a completed
// ledger line.
BackupProgress report(std::string mailbox, std::string phase, std::int64_t done, std::int64_t total,
                      std::map<std::string, std::int64_t> completed = {}) {
    BackupProgress p;
    p.account = "Work";
    p.mailbox = std::move(mailbox);
    p.folder = p.mailbox;
    p.phase = std::move(phase);
    p.messagesDone = done;
    p.messagesTotal = total;
    p.completed = std::move(completed);
    return p;
}

}  // namespace

// The ledger is keyed "label/mailbox" from the label passed to apply, and the five values of a
// line read in order: running, done, total, completed, new messages; a sixth marks a folder left
// unfinished.
TEST(BackupRules, ApplyFoldsReportsIntoTheLedger) {
    BackupStatus status;
    Ledger ledger;
    // A working folder gets a running line.
    BackupRules::apply(status, ledger, report("INBOX", "Downloading", 3, 10), "Work");
    // Downloading 3 of 10 gives a running line {true, 3, 10, false, 0}, and the same report
    // becomes the status' progress.
    EXPECT_EQ(ledger["Work/INBOX"], (LedgerLine{true, 3, 10, false, 0}));
    EXPECT_EQ(status.progress.messagesDone, 3);

    // Completed folders are written once and never overwritten.
    BackupRules::apply(status, ledger, report("Sent", "Checking", 0, 0, {{"INBOX", 10}}), "Work");
    // The completed map {INBOX: 10} turns INBOX into a finished line of 10/10 with 10 new, while
    // Sent, now being checked, gets a running 0/0 line.
    EXPECT_EQ(ledger["Work/INBOX"], (LedgerLine{false, 10, 10, true, 10}));
    EXPECT_EQ(ledger["Work/Sent"], (LedgerLine{true, 0, 0, false, 0}));
    // This report claims INBOX saved 99, yet the line written from the earlier completion keeps
    // its 10.
    BackupRules::apply(status, ledger, report("Sent", "Downloading", 1, 2, {{"INBOX", 99}}), "Work");
    EXPECT_EQ(ledger["Work/INBOX"].newMessages, 10);

    // A report about a completed mailbox, a "Done" report and one without a
    // mailbox add no running line, but still become the status' progress.
    Ledger before = ledger;
    // INBOX is already completed, so this report may not reopen it as a running line.
    BackupRules::apply(status, ledger, report("INBOX", "Downloading", 5, 5, {{"INBOX", 10}}), "Work");
    BackupRules::apply(status, ledger, report("Drafts", "Done", 4, 4), "Work");
    BackupRules::apply(status, ledger, report("", "Checking", 0, 0), "Work");
    // Comparing the whole ledger proves none of the three reports touched it, while the progress
    // check shows the last one, the mailbox-less "Checking", was still taken.
    EXPECT_EQ(ledger, before);
    EXPECT_EQ(status.progress.phase, "Checking");

    // stopRunningLines only clears the running flag: Sent keeps its last counts, 1 of 2 from the
    // report above.
    BackupRules::stopRunningLines(ledger);
    EXPECT_EQ(ledger["Work/Sent"], (LedgerLine{false, 1, 2, false, 0}));

    // A failed run keeps what it saved and marks every folder it did not
    // finish; a removed account's lines go, and only its own.
    const MailAccount work = makeAccount("Work", {"INBOX", "Sent", "Drafts"});
    // The plain "Work/INBOX" key sits beside the ledgerKey ones; the test only works if ledgerKey
    // builds a different key, and that line must survive removing the account.
    Ledger lines{{BackupRules::ledgerKey(work, "INBOX"), LedgerLine{false, 10, 10, true, 10}},
                 {BackupRules::ledgerKey(work, "Sent"), LedgerLine{true, 1, 2, false, 0}},
                 {QStringLiteral("Work/INBOX"), LedgerLine{}}};
    // The completed INBOX line is left alone, the running Sent line stops with its 1/2 kept and
    // gets the unfinished flag, and Drafts, which had no line, gets a zeroed line with only that
    // flag.
    BackupRules::failUnfinishedLines(lines, work);
    EXPECT_EQ(lines[BackupRules::ledgerKey(work, "INBOX")], (LedgerLine{false, 10, 10, true, 10}));
    EXPECT_EQ(lines[BackupRules::ledgerKey(work, "Sent")], (LedgerLine{false, 1, 2, false, 0, true}));
    EXPECT_EQ(lines[BackupRules::ledgerKey(work, "Drafts")], (LedgerLine{false, 0, 0, false, 0, true}));
    // Lines are removed by account id, so the label-only "Work/INBOX" line, which belongs to no
    // id, stays.
    BackupRules::removeLines(lines, work.id);
    EXPECT_EQ(lines.keys(), QStringList{QStringLiteral("Work/INBOX")});
}

TEST(BackupRules, OutcomeAndAttentionTexts) {
    // A fixed US English locale makes the count formatting predictable: 1234 becomes "1,234".
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    struct Case {
        bool cancelled;
        std::int64_t count;
        const char* text;
    } cases[] = {
        {false, 1, "1 new message saved"},
        {false, 2, "2 new messages saved"},
        {false, 1234, "1,234 new messages saved"},
        {false, 0, "Everything was already in the vault"},
        {true, 5, "Stopped"},
        {true, 0, "Stopped"},
    };
    // The third argument is the number of accounts needing attention, zero here, so only the
    // cancelled flag and the saved count choose the text; a stop reads "Stopped" whatever was
    // saved.
    for (const auto& c : cases)
        EXPECT_EQ(BackupRules::outcomeLine(c.cancelled, c.count, 0, english), QString::fromUtf8(c.text)) << c.count;
    // Failed accounts come first; a stop still reads as a stop.
    EXPECT_EQ(BackupRules::outcomeLine(false, 0, 1, english), QStringLiteral("Backup finished — 1 account needs attention"));
    EXPECT_EQ(BackupRules::outcomeLine(false, 1234, 2, english),
              QStringLiteral("Backup finished — 2 accounts need attention · 1,234 new messages saved"));
    // Being stopped outranks the failure count and the saved count.
    EXPECT_EQ(BackupRules::outcomeLine(true, 3, 1, english), QStringLiteral("Stopped"));
    EXPECT_EQ(BackupRules::attentionLine(1), QStringLiteral("Backup finished — 1 account needs attention"));
    EXPECT_EQ(BackupRules::attentionLine(3), QStringLiteral("Backup finished — 3 accounts need attention"));
    // attentionLine takes no locale, so 1000 is written without a group separator.
    EXPECT_EQ(BackupRules::attentionLine(1000), QStringLiteral("Backup finished — 1000 accounts need attention"));
}

TEST(BackupRules, ScheduleTable) {
    // A fixed instant makes every age in the table exact.
    const Date now = std::chrono::system_clock::time_point(std::chrono::seconds(1800000000));
    // Each case lists one optional last-backup time per account; nullopt means that account was
    // never backed up.
    auto ago = [&](std::chrono::seconds s) { return std::optional<Date>(now - s); };
    struct Case {
        const char* name;
        std::optional<int> hours;
        std::vector<std::optional<Date>> backups;
        // The cases show the interval rules: no stored setting means six hours, zero or negative
        // means one hour, there is no upper limit, and an age equal to the interval is already
        // due.
        bool due;
    } cases[] = {
        {"never stored: six hours, not yet", std::nullopt, {ago(5h)}, false},
        {"never stored: six hours, due", std::nullopt, {ago(6h)}, true},
        {"zero counts as one hour", 0, {ago(1h)}, true},
        {"negative counts as one hour", -4, {ago(59min)}, false},
        {"no upper clamp", 1000, {ago(999h)}, false},
        {"never backed up at all", 2, {std::nullopt, std::nullopt}, true},
        {"the never-backed-up one is skipped", 1, {std::nullopt, ago(10min)}, false},
        {"oldest decides", 1, {ago(2h), ago(10min)}, true},
    };
    for (const auto& c : cases) {
        std::vector<MailAccount> accounts;
        // Every account is labelled "A" with one INBOX; only its last backup differs.
        for (const auto& b : c.backups) accounts.push_back(makeAccount("A", {"INBOX"}, b));
        // The empty map means no failed attempts are recorded, so only last backups decide.
        EXPECT_EQ(BackupRules::due(accounts, {}, BackupRules::scheduleHours(c.hours), now), c.due) << c.name;
    }
    // A failing account's last try counts like a backup.
    auto failing = makeAccount("Failing", {"INBOX"});
    // Failed attempts are keyed by problemKey; a try 10 minutes ago with a one-hour interval is
    // not due, and 50 minutes later exactly 60 have passed, which is due.
    std::map<QString, Date> attempts{{BackupRules::problemKey(failing), now - 10min}};
    EXPECT_FALSE(BackupRules::due({failing}, attempts, 1, now));
    EXPECT_TRUE(BackupRules::due({failing}, attempts, 1, now + 50min));
}

// ---- the run, against scripted engines

namespace {

// An engine whose behaviour per account label is scripted by the test.
struct ScriptedEngine {
    // Scripted behaviour for one account: reports to send in order, then either block for a stop,
    // throw the stored error, or return a summary with the given new-message count.
    struct Step {
        std::vector<BackupProgress> reports;
        std::int64_t newMessages = 0;
        std::exception_ptr error;
        bool waitForStop = false;  // blocks until the run is stopped, then throws CancellationError
    };
    // Scripts are looked up by account label, so accounts sharing a label share a script; ran
    // records the labels in the order the engine was called.
    std::map<std::string, Step> steps;
    std::vector<std::string> ran;
    // Guards steps and ran, which the engine touches from the run while the test reads or
    // rescripts them.
    std::mutex mutex;

    BackupOrchestrator::Engine engine() {
        return [this](const ArchiveLayout&, const MailAccount& account, const std::string&,
                      const BackupRunner::ProgressHandler& progress, std::stop_token stop) {
            // The step is copied under the lock so the reports and the stop wait run without
            // holding it; steps[] creates a default step for an unscripted label, which returns
            // zero new messages.
            Step step;
            {
                std::lock_guard lock(mutex);
                ran.push_back(account.label);
                step = steps[account.label];
            }
            // All reports are delivered before the step blocks or fails.
            for (const auto& r : step.reports) progress(r);
            if (step.waitForStop) {
                while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
                throw CancellationError();
            }
            // A scripted error is thrown only after the reports, so a failing account can still
            // have written ledger lines.
            if (step.error) std::rethrow_exception(step.error);
            BackupSummary s;
            s.newMessages = step.newMessages;
            return s;
        };
    }
};

}  // namespace

TEST(BackupRun, SecondRunOpensTheLedgerAndNoAccountsOpensAddAccount) {
    FakeBackupStore store;
    ScriptedEngine engine;
    BackupOrchestrator backups(store.host(engine.engine()));

    // With no accounts the call only asks to show the add-account view: no run starts and the
    // status is never written.
    backups.backUpNow(std::nullopt);
    EXPECT_TRUE(store.showAddAccount);
    EXPECT_FALSE(store.status.running);
    EXPECT_TRUE(store.statusHistory.empty());

    store.accounts = {makeAccount("Work", {"INBOX"})};
    store.passwords["Work"] = "pw";
    // The engine blocks until stopped, keeping the first run going while the second request
    // arrives.
    engine.steps["Work"].waitForStop = true;
    backups.backUpNow(std::nullopt);
    ASSERT_TRUE(store.status.running);
    const BackupStatus during = store.status;
    const Ledger ledgerDuring = store.ledger;
    // A request during a run opens the activity view instead, and the comparisons below prove it
    // neither restarts the run nor resets status or ledger.
    backups.backUpNow(std::nullopt);
    EXPECT_TRUE(store.showBackupActivity);
    EXPECT_TRUE(store.status.running);
    EXPECT_EQ(store.status.accountCount, during.accountCount);
    EXPECT_EQ(store.status.progress, during.progress);
    EXPECT_EQ(store.ledger, ledgerDuring);
    // The blocked engine throws CancellationError once stopped, and the run must then end.
    backups.cancel();
    ASSERT_TRUE(spinUntil([&] { return !store.status.running; }));
}

TEST(BackupRun, MissingPasswordCountsAsAProblemWhileTheNextAccountRuns) {
    FakeBackupStore store;
    ScriptedEngine engine;
    auto noPassword = makeAccount("Home", {"INBOX"});
    auto work = makeAccount("Work", {"INBOX", "Sent"});
    auto other = makeAccount("Other", {"INBOX"});
    // Other is not among the accounts, so the run must leave its line and problem alone.
    store.accounts = {noPassword, work};
    store.passwords["Work"] = "pw";
    // Lines and problems of accounts outside the run stay as they were.
    store.ledger[BackupRules::ledgerKey(other, "INBOX")] = LedgerLine{false, 7, 7, true, 7};
    store.problems[BackupRules::problemKey(other)] = {"Sign-in failed", "Check the password."};
    // An earlier completed line for Work's INBOX, which the run must reset before its engine
    // reports.
    store.ledger[BackupRules::ledgerKey(work, "INBOX")] = LedgerLine{false, 9, 9, true, 9};
    // Traced: INBOX runs at 1/2, then the Sent report completes INBOX with 2 new, giving {false,
    // 2, 2, true, 2}, while Sent runs at 0/3 until the end stops it.
    engine.steps["Work"].reports = {report("INBOX", "Downloading", 1, 2), report("Sent", "Checking", 0, 3, {{"INBOX", 2}})};
    engine.steps["Work"].newMessages = 2;

    BackupOrchestrator backups(store.host(engine.engine()));
    // backUpNow returns once the run is set up, so the reset and the account count can be checked
    // before the run ends.
    backups.backUpNow(std::nullopt);
    // The run's own lines start from zero.
    EXPECT_EQ(store.ledger[BackupRules::ledgerKey(work, "INBOX")], LedgerLine{});
    // Home is counted though it never reaches the engine.
    EXPECT_EQ(store.status.accountCount, 2);
    ASSERT_TRUE(spinUntil([&] { return !store.status.running; }));

    ASSERT_EQ(store.toasts.size(), 1u);
    EXPECT_EQ(store.toasts[0].text, QStringLiteral("Backup finished — 1 account needs attention"));
    EXPECT_EQ(store.toasts[0].symbol, QStringLiteral("exclamationmark.triangle.fill"));
    EXPECT_EQ(store.toasts[0].tint, Theme::caution);
    // The outcome says first that an account failed, then what was saved.
    EXPECT_EQ(store.status.lastMessage, QStringLiteral("Backup finished — 1 account needs attention · 2 new messages saved"));
    // Home, skipped for its missing password, gets a zeroed line marked unfinished.
    EXPECT_EQ(store.ledger[BackupRules::ledgerKey(noPassword, "INBOX")], (LedgerLine{false, 0, 0, false, 0, true}));
    // Titles of every kept problem, also the other account's.
    ASSERT_TRUE(store.status.lastError);
    // lastError gathers the titles of all kept problems, Other's earlier sign-in failure included.
    EXPECT_TRUE(store.status.lastError->contains(QStringLiteral("No saved password")));
    EXPECT_TRUE(store.status.lastError->contains(QStringLiteral("Sign-in failed")));
    EXPECT_EQ(store.problems[BackupRules::problemKey(noPassword)].advice,
              "Remove the account and add it again with a fresh app-specific password.");

    EXPECT_EQ(store.ledger[BackupRules::ledgerKey(work, "INBOX")], (LedgerLine{false, 2, 2, true, 2}));
    EXPECT_EQ(store.ledger[BackupRules::ledgerKey(work, "Sent")], (LedgerLine{false, 0, 3, false, 0}));  // no longer running
    EXPECT_EQ(store.ledger[BackupRules::ledgerKey(other, "INBOX")], (LedgerLine{false, 7, 7, true, 7}));
    EXPECT_EQ(store.status.lastFinished, store.now);
    // Only the account that ran gets a last-backup time; Home keeps none.
    EXPECT_EQ(store.accounts[1].lastBackup, store.now);
    EXPECT_FALSE(store.accounts[0].lastBackup);
    // Home is skipped before the engine is called, so only Work appears.
    EXPECT_EQ(engine.ran, std::vector<std::string>{"Work"});
    EXPECT_EQ(store.reloads, 2);  // after the account that ran, and at the end
}

TEST(BackupRun, TwoAccountsWithTheSameLabelKeepTheirOwnProblems) {
    FakeBackupStore store;
    ScriptedEngine engine;
    auto first = makeAccount("Mail", {"INBOX"});
    // Both accounts share the label "Mail", so they share the password and the failing script, yet
    // problemKey must tell them apart.
    auto second = makeAccount("Mail", {"INBOX"});
    store.accounts = {first, second};
    store.passwords["Mail"] = "pw";
    engine.steps["Mail"].error = std::make_exception_ptr(std::runtime_error("disk trouble"));
    BackupOrchestrator backups(store.host(engine.engine()));

    backups.backUpNow(std::nullopt);
    ASSERT_TRUE(spinUntil([&] { return !store.status.running; }));
    // Two entries prove problemKey differs for accounts with the same label.
    EXPECT_EQ(store.problems.size(), 2);
    EXPECT_EQ(store.toasts.back().text, QStringLiteral("Backup finished — 2 accounts need attention"));

    // A run of the second one clears its own problem only.
    engine.steps["Mail"].error = nullptr;
    // A run of one named account clears only that account's problem.
    backups.backUpNow(second);
    ASSERT_TRUE(spinUntil([&] { return !store.status.running; }));
    EXPECT_TRUE(store.problems.contains(BackupRules::problemKey(first)));
    EXPECT_FALSE(store.problems.contains(BackupRules::problemKey(second)));
}

TEST(BackupRun, OutcomePrecedence) {
    struct Case {
        const char* name;
        std::int64_t newMessages;
        bool cancel;
        bool failAfterStop;
        const char* toast;
        const char* symbol;
        ThemeColor tint;
        const char* lastMessage;
    } cases[] = {
        {"one saved", 1, false, false, "1 new message saved", "checkmark.shield.fill", Theme::seal,
         "1 new message saved"},
        {"nothing new", 0, false, false, "Everything was already in the vault", "checkmark.shield.fill",
         Theme::seal, "Everything was already in the vault"},
        {"stopped", 0, true, false, "Stopped", "stop.circle.fill", Theme::ink2, "Stopped"},
        {"stopped, engine failed instead", 0, true, true, "Backup finished — 1 account needs attention",
         "exclamationmark.triangle.fill", Theme::caution, "Stopped"},
    };
    for (const auto& c : cases) {
        FakeBackupStore store;
        ScriptedEngine engine;
        store.accounts = {makeAccount("First", {"INBOX"}), makeAccount("Second", {"INBOX"})};
        store.passwords = {{"First", "pw"}, {"Second", "pw"}};
        // Set on the run's thread and read by the test, hence atomic.
        std::atomic<bool> started{false};
        auto eng = [&](const ArchiveLayout& l, const MailAccount& a, const std::string& p,
                       const BackupRunner::ProgressHandler& progress, std::stop_token stop) -> BackupSummary {
            // Only First blocks for a stop; Second, when reached, returns at once.
            if (c.cancel && a.label == "First") {
                started = true;
                progress(report("INBOX", "Downloading", 1, 5));
                while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
                // Failing with an ordinary error after the stop makes the toast warn that an
                // account needs attention, while lastMessage still reads "Stopped".
                if (c.failAfterStop) throw std::runtime_error("connection lost");
                throw CancellationError();
            }
            BackupSummary s;
            // Only First reports the case's count, so the toast shows exactly it.
            s.newMessages = a.label == "First" ? c.newMessages : 0;
            return s;
        };
        BackupOrchestrator backups(store.host(eng));
        backups.backUpNow(std::nullopt);
        if (c.cancel) {
            // Waits until First's report has reached the ledger as a running line, so the stop
            // lands mid-folder.
            ASSERT_TRUE(spinUntil([&] { return started.load() && store.ledger[BackupRules::ledgerKey(store.accounts[0], "INBOX")].running; })) << c.name;
            backups.cancel();
        }
        ASSERT_TRUE(spinUntil([&] { return !store.status.running; })) << c.name;
        ASSERT_EQ(store.toasts.size(), 1u) << c.name;
        EXPECT_EQ(store.toasts[0].text, QString::fromUtf8(c.toast)) << c.name;
        EXPECT_EQ(store.toasts[0].symbol, QString::fromUtf8(c.symbol)) << c.name;
        EXPECT_EQ(store.toasts[0].tint, c.tint) << c.name;
        EXPECT_EQ(store.status.lastMessage, QString::fromUtf8(c.lastMessage)) << c.name;
        if (c.cancel) {
            // The stop must clear the running flag the report set.
            EXPECT_FALSE(store.ledger[BackupRules::ledgerKey(store.accounts[0], "INBOX")].running) << c.name;
            // Never reached: it says so rather than its age from an earlier run.
            LedgerLine notReached;
            notReached.stopped = true;
            // Second was never reached, so its line carries only the unfinished flag and no
            // counts.
            EXPECT_EQ(store.ledger[BackupRules::ledgerKey(store.accounts[1], "INBOX")], notReached) << c.name;
            EXPECT_FALSE(store.accounts[1].lastBackup) << c.name;
        }
    }
}

// What a finished run left out (a folder the server refused, a message too
// large to receive) is a failure of those folders: the account's note names
// it while the rest counts as backed up. Deletion marks it took off are told
// in the note without counting as a failure.
TEST(BackupRun, WhatARunLeftOutIsTheAccountsNote) {
    struct Case {
        const char* name;
        bool refused, skipped, unflagged;
        const char* title;
        const char* toast;
    } cases[] = {
        {"refused and too large", true, true, false, "The server said no",
         "Backup finished — 1 account needs attention"},
        {"too large", false, true, false, "A message is too large to back up",
         "Backup finished — 1 account needs attention"},
        {"marks taken off", false, false, true, "Marks for deletion were taken off", "3 new messages saved"},
        {"nothing left out", false, false, false, nullptr, "3 new messages saved"},
    };
    for (const auto& c : cases) {
        FakeBackupStore store;
        auto work = makeAccount("Work", {"INBOX", "Private"});
        store.accounts = {work};
        store.passwords = {{"Work", "pw"}};
        auto eng = [&](const ArchiveLayout&, const MailAccount&, const std::string&,
                       const BackupRunner::ProgressHandler&, std::stop_token) -> BackupSummary {
            BackupSummary s;
            s.newMessages = 3;
            // A refused folder counts as a failure of that folder and makes the account need
            // attention.
            if (c.refused) s.refused.push_back({"Private", "Private", "The server said no", "EXAMINE was refused: no."});
            // The size of 600000000 bytes is written "600 MB" in the advice checked below.
            if (c.skipped) s.skipped.push_back({"INBOX", "Inbox", "Holiday video", 7, 600000000});
            if (c.unflagged) s.unflagged.push_back({"INBOX", "Inbox", 2});
            return s;
        };
        BackupOrchestrator backups(store.host(eng));
        backups.backUpNow(std::nullopt);
        ASSERT_TRUE(spinUntil([&] { return !store.status.running; })) << c.name;
        ASSERT_EQ(store.toasts.size(), 1u) << c.name;
        EXPECT_EQ(store.toasts[0].text, QString::fromUtf8(c.toast)) << c.name;
        // The account counts as backed up even when some of its folders were left out.
        EXPECT_EQ(store.accounts[0].lastBackup, store.now) << c.name;
        const QString key = BackupRules::problemKey(work);
        // A null title means the case expects no problem for the account at all.
        if (!c.title) {
            EXPECT_FALSE(store.problems.contains(key)) << c.name;
            continue;
        }
        ASSERT_TRUE(store.problems.contains(key)) << c.name;
        // With both a refusal and a too-large message, the refusal's title is the one shown.
        EXPECT_EQ(store.problems[key].title, c.title) << c.name;
        if (c.skipped)
            EXPECT_NE(store.problems[key].advice.find("\u201CHoliday video\u201D in Inbox is 600 MB"), std::string::npos)
                << c.name;
    }
}

// Reports that reach the GUI thread after their run has ended are dropped,
// also while a newer run is going: no line may be marked running by a run
// that has finished.
TEST(BackupRun, LateReportsOfAFinishedRunAreDropped) {
    FakeBackupStore store;
    store.accounts = {makeAccount("Work", {"INBOX"})};
    store.passwords["Work"] = "pw";
    // The first run's engine keeps a copy of its progress callback, which a
    // stray thread calls later; the second run waits until it is stopped.
    std::mutex m;
    // The first run's progress callback, kept beyond its run; m guards it between the engine and
    // the stray thread.
    BackupRunner::ProgressHandler kept;
    std::atomic<int> calls{0};
    auto eng = [&](const ArchiveLayout&, const MailAccount&, const std::string&,
                   const BackupRunner::ProgressHandler& progress, std::stop_token stop) {
        // The first call keeps the callback and finishes at once; any later call blocks until
        // stopped.
        if (++calls == 1) {
            std::lock_guard lock(m);
            kept = progress;
            return BackupSummary{};
        }
        while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
        throw CancellationError();
    };
    BackupOrchestrator backups(store.host(eng));
    backups.backUpNow(std::nullopt);
    ASSERT_TRUE(spinUntil([&] { return !store.status.running; }));
    // The first run's worker is joined, so the later calls through kept can come from no engine
    // still running.
    backups.joinWorkers();
    // Calls the kept callback from another thread, then drains the event queue so whatever that
    // call posted is handled before the checks.
    auto stray = [&] {
        std::thread t([&] {
            std::lock_guard lock(m);
            kept(report("INBOX", "Downloading", 1, 9));
        });
        t.join();
        drainEvents();
    };

    // While idle the late report must set neither a running line nor a progress total of 9.
    stray();  // while idle
    EXPECT_FALSE(store.ledger[BackupRules::ledgerKey(store.accounts[0], "INBOX")].running);
    EXPECT_EQ(store.status.progress.messagesTotal, 0);

    backups.backUpNow(std::nullopt);
    // Waits until the second run's engine is called, so the stray report arrives while a newer run
    // is working.
    ASSERT_TRUE(spinUntil([&] { return calls.load() == 2; }));
    stray();  // while the next run works
    // The line stays as the new run reset it; the stray 1/9 report of the finished run was
    // dropped.
    EXPECT_EQ(store.ledger[BackupRules::ledgerKey(store.accounts[0], "INBOX")], LedgerLine{});
    EXPECT_EQ(store.status.progress.messagesTotal, 0);
    backups.cancel();
    ASSERT_TRUE(spinUntil([&] { return !store.status.running; }));
}

TEST(BackupRun, ScheduleStartsOnlyWhenDueAndRetriesAFailingAccountOnlyAfterTheInterval) {
    FakeBackupStore store;
    ScriptedEngine engine;
    store.accounts = {makeAccount("Work", {"INBOX"})};
    store.passwords["Work"] = "pw";
    // The account fails on every run, so later schedule checks depend on its last try, not on a
    // backup.
    engine.steps["Work"].error = std::make_exception_ptr(std::runtime_error("locked"));
    BackupOrchestrator backups(store.host(engine.engine()));

    // With the schedule disabled, a check starts nothing even though the account was never backed
    // up.
    store.scheduleEnabled = false;
    backups.checkSchedule();
    EXPECT_FALSE(store.status.running);

    store.scheduleEnabled = true;
    backups.checkSchedule();  // never backed up: due
    EXPECT_TRUE(store.status.running);
    ASSERT_TRUE(spinUntil([&] { return !store.status.running; }));
    EXPECT_EQ(engine.ran.size(), 1u);

    // Five minutes later the failing account is not tried again...
    store.now += 5min;
    backups.checkSchedule();
    EXPECT_FALSE(store.status.running);
    // ...but six hours (the default) after the last try it is.
    store.now += 6h;
    backups.checkSchedule();
    EXPECT_TRUE(store.status.running);
    ASSERT_TRUE(spinUntil([&] { return !store.status.running; }));
    // Exactly two runs reached the engine: the first due one and this retry, none from the early
    // checks.
    EXPECT_EQ(engine.ran.size(), 2u);
}
