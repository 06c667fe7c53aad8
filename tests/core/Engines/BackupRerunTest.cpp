// A rerun decides from the folder listing's status which folders have
// nothing new, against a real Dovecot over TLS: it must skip exactly those,
// and never one that changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <sstream>
#include <string>

#include "BackupTestSupport.h"
#include "support/TestCerts.h"
#include "support/PlainSync.h"

using bx::test::PlainFolder;
using bx::test::PlainSync;

using namespace bx;
using namespace bx::test;

namespace {

// Dovecot writes a debug line for each IMAP command it finishes; the
// mailboxes opened by EXAMINE are read back from them.
DovecotOptions loggingCommands() {
    DovecotOptions o = quickDovecot();
    o.extraConfig += "log_debug = event=imap_command_finished\n";
    return o;
}

// How many EXAMINE commands the log shows, from `from` (a log length) on.
int examinesSince(const DovecotFixture& dovecot, std::size_t from) {
    const std::string log = dovecot.log().substr(std::min(from, dovecot.log().size()));
    int n = 0;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        if (line.find("EXAMINE") != std::string::npos) ++n;
    return n;
}

struct RerunCase {
    const char* what;
    std::function<void(const DovecotFixture&, const MailAccount&, const ArchiveLayout&)> change;
    long long newMessages;  // on the rerun
    int examined;           // folders the rerun opened
    int examinedNextRun;    // and the run after it
};

}  // namespace

TEST(BackupRerun, SkipsOnlyTheFoldersWithNothingAboveTheirMark) {
    trustTestCA();
    const std::vector<RerunCase> cases = {
        {"nothing changed", [](auto&, auto&, auto&) {}, 0, 0, 0},
        {"new mail in one folder",
         [](const DovecotFixture& d, auto&, auto&) { d.append(users::alice, "Work", makeSeed(2, 100)); }, 2, 1, 0},
        // UIDNEXT moved but nothing is there: the folder is looked at, and
        // recorded as unchanged. The mark stays at the last UID stored, so
        // later runs look at it too.
        {"a message added and expunged again",
         [](const DovecotFixture& d, auto&, auto&) {
             const auto uids = d.append(users::alice, "Work", makeSeed(1, 200));
             d.expunge(users::alice, "Work", uids);
         },
         0, 1, 1},
        // The same messages under the same UIDs in a renumbered folder: only
        // UIDVALIDITY tells, and the folder is taken afresh (its files found
        // again, not written twice).
        {"renumbered with the same UIDs",
         [](const DovecotFixture& d, const MailAccount& account, const ArchiveLayout& layout) {
             const auto validity = bx::test::loadPlain(layout, account).folders.at("Quiet").uidValidity;
             {
                 auto s = d.session(users::alice);
                 s.check("DELETE Quiet");
             }
             d.append(users::alice, "Quiet", makeSeed(4, 50));
             d.setUidValidity(users::alice, "Quiet", validity + 7);
         },
         4, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DovecotFixture dovecot(loggingCommands());
        TempDir vault;
        dovecot.append(users::alice, "INBOX", makeSeed(6));
        dovecot.append(users::alice, "Work", makeSeed(3, 20));
        dovecot.append(users::alice, "Quiet", makeSeed(4, 50));
        const auto account = testAccount(dovecot, {"INBOX", "Work", "Quiet"});
        ArchiveLayout layout(vault.path());
        BackupRunner runner(layout, account, users::alice.password);
        ASSERT_EQ(runner.run().newMessages, 13);
        // A second run with nothing new writes the journal; the case's rerun
        // then starts from a journal as well as the file.
        std::size_t logAt = dovecot.log().size();
        ASSERT_EQ(runner.run().newMessages, 0);
        ASSERT_EQ(examinesSince(dovecot, logAt), 0) << "Dovecot lists no status, or the log shows no commands:\n"
                                                    << dovecot.log();

        c.change(dovecot, account, layout);
        logAt = dovecot.log().size();
        const auto summary = runner.run();
        EXPECT_EQ(summary.newMessages, c.newMessages);
        EXPECT_EQ(summary.folders, 3);
        EXPECT_EQ(examinesSince(dovecot, logAt), c.examined);

        // What the vault records is what the server holds: every UID there
        // has its file, with the server's bytes.
        const auto after = bx::test::loadPlain(layout, account);
        for (const char* folder : {"INBOX", "Work", "Quiet"}) {
            const auto& state = after.folders.at(folder);
            const auto uids = dovecot.uids(users::alice, folder);
            for (const auto uid : uids) {
                const auto file = state.files.find(std::to_string(uid));
                ASSERT_NE(file, state.files.end()) << folder << " UID " << uid;
                EXPECT_EQ(vault.read(file->second), dovecot.fetchRaw(users::alice, folder, uid));
            }
            EXPECT_EQ(state.highestUID, uids.empty() ? 0u : *std::max_element(uids.begin(), uids.end())) << folder;
        }
        // And the run after that has nothing to look at.
        logAt = dovecot.log().size();
        EXPECT_EQ(runner.run().newMessages, 0);
        EXPECT_EQ(examinesSince(dovecot, logAt), c.examinedNextRun);
    }
}
