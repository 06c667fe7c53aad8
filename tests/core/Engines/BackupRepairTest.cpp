// What the backup does when its own record or the vault's copies were
// damaged behind its back: a garbled line of the sync journal after a killed
// run, a copy deleted or cut short, temp files a killed save left. Against a
// real Dovecot; the damage is done to the real files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iterator>

#include "BackupTestSupport.h"
#include "Engines/BackupRunner.h"
#include "Engines/Cleaner.h"
#include "Engines/FriendlyError.h"
#include "Util/AtomicFile.h"
#include "support/TestCerts.h"
#include "support/PlainSync.h"

using bx::test::PlainFolder;
using bx::test::PlainSync;

namespace fs = std::filesystem;
using namespace bx;
using namespace bx::test;

namespace {

BackupRunner makeRunner(const fs::path& vault, const MailAccount& account) {
    BackupRunner runner{ArchiveLayout(vault), account, users::alice.password};
    runner.batchCount = 7;
    return runner;
}

std::size_t linesIn(const fs::path& file) {
    const auto text = readFile(file);
    return text ? static_cast<std::size_t>(std::count(text->begin(), text->end(), '\n')) : 0;
}

// Every UID of the server recorded, each file holding that UID's bytes, and
// no message stored twice.
void expectWhole(const ArchiveLayout& layout, const MailAccount& account,
                 const std::map<std::uint32_t, std::string>& server) {
    const auto folder = bx::test::loadPlain(layout, account).folders.at("INBOX");
    EXPECT_EQ(folder.highestUID, server.rbegin()->first);
    EXPECT_EQ(folder.files.size(), server.size());
    for (const auto& [uid, bytes] : server) {
        const auto path = folder.files.find(std::to_string(uid));
        ASSERT_NE(path, folder.files.end()) << uid;
        EXPECT_EQ(readFile(layout.url(path->second)), bytes) << path->second;
    }
    for (const auto& [rel, facts] : snapshot(layout.root)) EXPECT_EQ(rel.find(" (2)"), std::string::npos) << rel;
}

std::map<std::uint32_t, std::string> serverCopies(const DovecotFixture& dovecot) {
    std::map<std::uint32_t, std::string> out;
    auto s = dovecot.session(users::alice);
    for (auto uid : s.uids("INBOX")) out[uid] = s.fetchRaw("INBOX", uid);
    return out;
}

}  // namespace

// Runs one backup in this process and kills it with SIGKILL right after the
// journal holds BX_REPAIR_CHILD_LINES lines; for the test below.
TEST(BackupRepairChild, RunUntilKilled) {
    const char* vault = std::getenv("BX_REPAIR_CHILD_VAULT");
    if (!vault) GTEST_SKIP() << "runs only as a child";
    const MailAccount account(*UUID::parse(std::getenv("BX_REPAIR_CHILD_ID")), "Test Account", users::alice.name,
                              IMAPServer("localhost",
                                         static_cast<std::uint16_t>(std::atoi(std::getenv("BX_REPAIR_CHILD_PORT"))),
                                         false),
                              "custom", {"INBOX"}, {});
    const std::size_t lines = std::strtoul(std::getenv("BX_REPAIR_CHILD_LINES"), nullptr, 10);
    const fs::path journal = ArchiveLayout(vault).syncJournalURL(account.id);
    makeRunner(vault, account).run([&](const BackupProgress&) {
        if (linesIn(journal) >= lines) ::raise(SIGKILL);
    });
}

// A backup killed after four batches, one of whose journal lines is then
// garbled: the next backup says so once, asks for the lost batch's UIDs
// again (the later batches' mark would have passed over them for good) and
// recognises the files of the batches still on record instead of fetching
// them. Nothing is stored twice.
TEST(BackupRepair, AGarbledJournalLineIsSaidAndItsMessagesFetchedAgain) {
    trustTestCA();
    DovecotFixture dovecot(quickDovecot());
    dovecot.append(users::alice, "INBOX", makeSeed(60));
    const auto server = serverCopies(dovecot);
    TempDir vault;
    const MailAccount account = testAccount(dovecot, {"INBOX"});
    const ArchiveLayout layout(vault.path());

    ::setenv("BX_REPAIR_CHILD_VAULT", vault.string().c_str(), 1);
    ::setenv("BX_REPAIR_CHILD_ID", account.id.string().c_str(), 1);
    ::setenv("BX_REPAIR_CHILD_PORT", std::to_string(dovecot.imapsPort()).c_str(), 1);
    ::setenv("BX_REPAIR_CHILD_LINES", "4", 1);
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        ::execl(self.c_str(), self.c_str(), "--gtest_filter=BackupRepairChild.RunUntilKilled", nullptr);
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::unsetenv("BX_REPAIR_CHILD_VAULT");
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    ASSERT_EQ(linesIn(layout.syncJournalURL(account.id)), 4u);

    // The second batch's line, whole but unreadable.
    std::string journal = *readFile(layout.syncJournalURL(account.id));
    const std::size_t second = journal.find('\n') + 1;
    journal.replace(second, 2, "#!");
    writeFileAtomically(layout.syncJournalURL(account.id), journal);

    const BackupSummary summary = makeRunner(vault.path(), account).run();
    EXPECT_TRUE(summary.syncJournalDamaged);
    EXPECT_FALSE(summary.syncStateDamaged);
    const auto told = FriendlyError::describe(summary);
    ASSERT_TRUE(told);
    EXPECT_EQ(told->title, "The backup record couldn\u2019t be read");
    EXPECT_EQ(told->advice,
              "Part of the record of what was already backed up was damaged, so the messages it named were looked "
              "for again; copies already in the vault were recognised, not stored twice.");
    // The lost batch (7) and what the kill left (60 - 28), not the 14 on record.
    EXPECT_EQ(summary.newMessages, 7 + 32);
    expectWhole(layout, account, server);

    const BackupSummary again = makeRunner(vault.path(), account).run();
    EXPECT_FALSE(again.syncJournalDamaged);
    EXPECT_EQ(again.newMessages, 0);
}

// A copy deleted from the vault is written anew; one cut short is kept as
// the person left it and the server's copy is written beside it. Free Up
// Space then finds a verified copy of every message and releases them all.
TEST(BackupRepair, MissingAndChangedCopiesComeBackAndCanBeReleased) {
    trustTestCA();
    DovecotFixture dovecot(quickDovecot());
    dovecot.append(users::alice, "INBOX", makeSeed(6));
    const auto server = serverCopies(dovecot);
    TempDir vault;
    const MailAccount account = testAccount(dovecot, {"INBOX"});
    const ArchiveLayout layout(vault.path());
    ASSERT_EQ(makeRunner(vault.path(), account).run().newMessages, 6);

    auto folder = bx::test::loadPlain(layout, account).folders.at("INBOX");
    const std::uint32_t gone = server.begin()->first, cut = std::next(server.begin(), 3)->first;
    const std::string gonePath = folder.files.at(std::to_string(gone));
    const std::string cutPath = folder.files.at(std::to_string(cut));
    fs::remove(layout.url(gonePath));
    const std::string shortened = server.at(cut).substr(0, server.at(cut).size() / 2);
    vault.write(cutPath, shortened);

    const BackupSummary summary = makeRunner(vault.path(), account).run();
    EXPECT_EQ(summary.newMessages, 2);
    EXPECT_EQ(summary.missing, 0);
    folder = bx::test::loadPlain(layout, account).folders.at("INBOX");
    EXPECT_EQ(folder.files.at(std::to_string(gone)), gonePath);
    EXPECT_EQ(readFile(layout.url(gonePath)), server.at(gone));
    EXPECT_EQ(readFile(layout.url(cutPath)), shortened);  // never overwritten
    const std::string beside = folder.files.at(std::to_string(cut));
    EXPECT_NE(beside, cutPath);
    EXPECT_EQ(fs::path(beside).parent_path(), fs::path(cutPath).parent_path());
    EXPECT_EQ(readFile(layout.url(beside)), server.at(cut));
    EXPECT_EQ(makeRunner(vault.path(), account).run().newMessages, 0);

    Cleaner cleaner(layout, account, users::alice.password);
    const CleanupPlan plan = cleaner.plan("INBOX", std::chrono::system_clock::now() - std::chrono::hours(24 * 730));
    ASSERT_EQ(plan.items.size(), 6u);
    EXPECT_EQ(plan.verified().size(), 6u);
    EXPECT_EQ(cleaner.execute(plan), 6);
    EXPECT_TRUE(dovecot.uids(users::alice, "INBOX").empty());
}

// The copies of several folders are looked at side by side before the
// first folder is backed up: what each folder lost comes back to that
// folder, and only that.
TEST(BackupRepair, LostCopiesOfEveryFolderComeBackToTheirOwn) {
    trustTestCA();
    DovecotFixture dovecot(quickDovecot());
    const std::vector<std::string> names = {"INBOX", "Work", "Quiet", "Sent"};
    for (std::size_t i = 0; i < names.size(); ++i)
        dovecot.append(users::alice, names[i], makeSeed(5, static_cast<int>(i) * 100));
    TempDir vault;
    const MailAccount account = testAccount(dovecot, names);
    const ArchiveLayout layout(vault.path());
    ASSERT_EQ(makeRunner(vault.path(), account).run().newMessages, 20);

    // In each folder one copy removed and one cut short, at different UIDs.
    const auto before = bx::test::loadPlain(layout, account);
    std::map<std::string, std::pair<std::string, std::string>> damaged;  // folder -> removed, cut
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto& files = before.folders.at(names[i]).files;
        ASSERT_EQ(files.size(), 5u) << names[i];
        const std::string removed = std::next(files.begin(), static_cast<std::ptrdiff_t>(i % 5))->second;
        const std::string cut = std::next(files.begin(), static_cast<std::ptrdiff_t>((i + 2) % 5))->second;
        fs::remove(layout.url(removed));
        const auto bytes = readFile(layout.url(cut));
        ASSERT_TRUE(bytes);
        vault.write(cut, bytes->substr(0, bytes->size() / 3));
        damaged[names[i]] = {removed, cut};
    }

    EXPECT_EQ(makeRunner(vault.path(), account).run().newMessages, 8);
    const auto after = bx::test::loadPlain(layout, account);
    auto session = dovecot.session(users::alice);
    for (const auto& name : names) {
        const auto& folder = after.folders.at(name);
        EXPECT_EQ(folder.files.size(), 5u) << name;
        for (const auto uid : session.uids(name))
            EXPECT_EQ(readFile(layout.url(folder.files.at(std::to_string(uid)))), session.fetchRaw(name, uid))
                << name << " " << uid;
        EXPECT_TRUE(fs::exists(layout.url(damaged[name].first))) << name;
    }
    EXPECT_EQ(makeRunner(vault.path(), account).run().newMessages, 0);
}

// Temp files of the sync file that a kill during a save left behind are
// removed by the next run, also one that has nothing new to save.
TEST(BackupRepair, ARunRemovesTheSyncFilesStaleTemporaries) {
    trustTestCA();
    DovecotFixture dovecot(quickDovecot());
    dovecot.append(users::alice, "INBOX", makeSeed(3));
    TempDir vault;
    const MailAccount account = testAccount(dovecot, {"INBOX"});
    const ArchiveLayout layout(vault.path());
    ASSERT_EQ(makeRunner(vault.path(), account).run().newMessages, 3);
    const std::string sync = layout.syncURL(account).filename().string();
    const fs::path stale = layout.metaDirectory() / ("." + sync + ".tmp-k1ll3dmidsav");
    const fs::path other = layout.metaDirectory() / ".accounts.json.tmp-k1ll3dmidsav";
    vault.write(".brindlebox/" + stale.filename().string(), std::string(4096, '{'));
    vault.write(".brindlebox/" + other.filename().string(), "[");
    EXPECT_EQ(makeRunner(vault.path(), account).run().newMessages, 0);
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(other));  // not this run's to remove
}
