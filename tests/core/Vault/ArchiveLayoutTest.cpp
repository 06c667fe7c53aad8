/*
 * Tests ArchiveLayout, which maps a vault root to where message files and the state files in its
 * meta folder live. Writes must refuse paths that leave the vault, store identical bytes only
 * once, number clashing names with " (n)", and never follow or replace links. They must also stay
 * correct under racing writers and leave files 0600 and folders 0700. Scans find message files by
 * the UID ending their names or by size. The account tests cover how sync state decides an
 * account's folder and how a re-added account adopts an old state.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "Util/AtomicFile.h"
#include "Util/Date.h"
#include "Vault/ArchiveLayout.h"
#include "Vault/MailAccount.h"
#include "support/TempDir.h"
#include "support/PlainSync.h"

using bx::test::PlainFolder;
using bx::test::PlainSync;

namespace fs = std::filesystem;
using bx::ArchiveLayout;

namespace {

// Parses an ISO 8601 text and dereferences the result unchecked, so callers pass only texts that
// parse.
bx::Date at(const char* iso) { return *bx::parseISO8601(iso); }

// Returns the modification time in whole seconds, or -1 when stat fails, so a missing file never
// matches a real date.
long long mtimeSeconds(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return -1;
    return st.st_mtim.tv_sec;
}

// Lists every regular file below dir, not only .eml ones, as sorted paths relative to dir. Counts
// therefore include any leftover temp file, and comparisons ignore scan order. The iterator throws
// if dir does not exist.
std::vector<std::string> emlFiles(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) out.push_back(fs::relative(e.path(), dir).string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

// State files live in the .brindlebox folder under the root. The sync file name carries the
// account's UUID in uppercase, whatever case it was parsed from, and url appends a relative path
// to the root.
TEST(ArchiveLayout, Locations) {
    ArchiveLayout layout("/v");
    EXPECT_EQ(layout.metaDirectory(), fs::path("/v/.brindlebox"));
    EXPECT_EQ(layout.indexURL(), fs::path("/v/.brindlebox/index.json"));
    EXPECT_EQ(layout.accountsURL(), fs::path("/v/.brindlebox/accounts.json"));
    EXPECT_EQ(layout.filtersURL(), fs::path("/v/.brindlebox/filters.json"));
    const auto id = *bx::UUID::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    EXPECT_EQ(layout.syncURL(id), fs::path("/v/.brindlebox/sync-E621E1F8-C36C-495A-93FC-0C247A3E6E5F.json"));
    EXPECT_EQ(layout.url("Acct/INBOX/2024/x.eml"), fs::path("/v/Acct/INBOX/2024/x.eml"));
}

// A safe path is relative and non-empty, has no empty, "." or ".." segment, and no trailing slash.
// Dots inside a segment, as in "..c" and "c..", are allowed. For every unsafe path, resolve gives
// an empty result and url throws UnsafePathError.
TEST(ArchiveLayout, PathsThatLeaveTheVaultAreRefused) {
    const struct {
        const char* path;
        bool safe;
    } cases[] = {
        {"a/b/c.eml", true},    {"a b/..c/c..", true},  {"", false},         {"/etc/passwd", false},
        {"a/../../etc", false}, {"..", false},          {"./a", false},      {"a//b", false},
        {"a/b/", false},        {"a/./b", false},       {"a/..", false},
    };
    ArchiveLayout layout("/v");
    for (const auto& c : cases) {
        EXPECT_EQ(ArchiveLayout::isSafeRelativePath(c.path), c.safe) << c.path;
        EXPECT_EQ(layout.resolve(c.path).has_value(), c.safe) << c.path;
        if (!c.safe) {
            EXPECT_THROW(layout.url(c.path), bx::UnsafePathError) << c.path;
        }
    }
    // An embedded NUL makes a path unsafe; the explicit length of 3 keeps the NUL inside the
    // string.
    EXPECT_FALSE(ArchiveLayout::isSafeRelativePath(std::string("a\0b", 3)));
    // write checks the path as well and throws UnsafePathError.
    EXPECT_THROW(layout.write("x", "../outside.eml", at("2024-01-01T00:00:00Z")), bx::UnsafePathError);
}

// write creates the missing folders, stores the bytes, sets the file's modification time to the
// given date and returns the relative path it used.
TEST(ArchiveLayout, WriteStoresOnceAndDatesTheFile) {
    bx::test::TempDir dir;
    ArchiveLayout layout(dir.path());
    const auto date = at("2021-06-01T10:00:00Z");
    const std::string rel = "Acct/INBOX/2021/2021-06-01 Hi 1.eml";

    EXPECT_EQ(layout.write("message one", rel, date), rel);  // folders are created
    EXPECT_EQ(dir.read(rel), "message one");
    EXPECT_EQ(mtimeSeconds(dir / rel), bx::secondsSince1970(date));

    // Identical bytes: same path, nothing written, the file's date untouched.
    bx::setModificationTime(dir / rel, at("2022-01-01T00:00:00Z"));
    EXPECT_EQ(layout.write("message one", rel, date), rel);
    EXPECT_EQ(mtimeSeconds(dir / rel), bx::secondsSince1970(at("2022-01-01T00:00:00Z")));

    // Same length, other bytes: a second file beside it.
    const std::string second = "Acct/INBOX/2021/2021-06-01 Hi 1 (2).eml";
    // Contents are compared byte by byte, not only by length: both messages are 11 bytes yet
    // differ. The new one goes to the name with " (2)" before the extension, and the first file is
    // untouched.
    EXPECT_EQ(layout.write("message two", rel, date), second);
    EXPECT_EQ(dir.read(rel), "message one");
    EXPECT_EQ(dir.read(second), "message two");
    EXPECT_EQ(emlFiles(dir.path()).size(), 2u);
}

// Taken names are walked in order: name.eml, (2) and (3) hold 1, 2 and 3 bytes. "dddd" matches
// none of them and gets (4). "bb" equals the content of (2), so that path is returned without a
// new file, leaving four files.
TEST(ArchiveLayout, WriteCountsPastTakenNames) {
    bx::test::TempDir dir;
    ArchiveLayout layout(dir.path());
    dir.write("F/name.eml", "a");
    dir.write("F/name (2).eml", "bb");
    dir.write("F/name (3).eml", "ccc");
    const auto date = at("2020-01-01T00:00:00Z");
    EXPECT_EQ(layout.write("dddd", "F/name.eml", date), "F/name (4).eml");
    EXPECT_EQ(layout.write("bb", "F/name.eml", date), "F/name (2).eml");
    EXPECT_EQ(dir.read("F/name (2).eml"), "bb");
    EXPECT_EQ(emlFiles(dir / "F").size(), 4u);
}

// A link at the target name counts as taken, even though its target holds the same bytes. write
// neither writes through it nor reports it as the stored copy; it moves on to (2), leaving the
// link and its target as they were.
TEST(ArchiveLayout, WriteNeverFollowsOrReplacesWhatIsThere) {
    bx::test::TempDir dir;
    ArchiveLayout layout(dir.path());
    const auto victim = dir.write("outside.txt", "precious");
    dir.mkdir("F");
    fs::create_symlink(victim, dir / "F/m.eml");
    EXPECT_EQ(layout.write("precious", "F/m.eml", at("2020-01-01T00:00:00Z")), "F/m (2).eml");
    EXPECT_EQ(dir.read("outside.txt"), "precious");
    EXPECT_TRUE(fs::is_symlink(dir / "F/m.eml"));
}

// A name beyond NAME_MAX makes the name check itself fail, so write throws ENAMETOOLONG rather
// than counting past the name.
TEST(ArchiveLayout, WriteFailsClearlyWhenTheNameCannotBeChecked) {
    bx::test::TempDir dir;
    ArchiveLayout layout(dir.path());
    const std::string longName = "F/" + std::string(300, 'x') + ".eml";  // beyond NAME_MAX
    try {
        layout.write("data", longName, at("2020-01-01T00:00:00Z"));
        FAIL() << "expected an error";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), ENAMETOOLONG);
    }
    // emlFiles would throw if F did not exist, so this also expects F to have been created before
    // the name failed, and to be empty.
    EXPECT_TRUE(emlFiles(dir / "F").empty());
}

// Several writers racing for one name: every message ends up stored, none is
// replaced, and no temp file is left over.
TEST(ArchiveLayout, ConcurrentWritersNeverReplaceEachOther) {
    bx::test::TempDir dir;
    ArchiveLayout layout(dir.path());
    // Each of the 20 rounds uses a fresh name. The writers' texts are all 8 bytes long but differ,
    // so none may be stored as a duplicate of another.
    const int writers = 8, rounds = 20;
    for (int round = 0; round < rounds; ++round) {
        const std::string rel = "R/" + std::to_string(round) + ".eml";
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        std::vector<std::string> got(writers);
        for (int w = 0; w < writers; ++w) {
            threads.emplace_back([&, w] {
                // ready works as a spin barrier: each thread counts itself in and busy-waits until
                // all eight have started, so the writes begin as close together as possible.
                ready.fetch_add(1);
                while (ready.load() < writers) {
                }
                got[w] = layout.write("writer " + std::to_string(w), rel, at("2020-01-01T00:00:00Z"));
            });
        }
        for (auto& t : threads) t.join();
        // Eight distinct returned paths, each holding its own writer's text, show that no write
        // replaced another.
        std::set<std::string> paths(got.begin(), got.end());
        EXPECT_EQ(paths.size(), static_cast<size_t>(writers));
        for (int w = 0; w < writers; ++w) EXPECT_EQ(dir.read(got[w]), "writer " + std::to_string(w));
    }
    // 8 writers times 20 rounds makes 160 regular files; any leftover temp file would raise the
    // count.
    EXPECT_EQ(emlFiles(dir / "R").size(), static_cast<size_t>(writers * rounds));
}

// A link where a folder of the vault belongs (account, mail folder, year, or
// the state folder) never sends a message file or the sync state elsewhere:
// the write fails and names the path.
TEST(ArchiveLayout, LinkedFoldersInsideTheVaultAreRefused) {
    // Each row turns one vault folder into a link to "outside", then writes a message whose path
    // runs through that link.
    const struct {
        const char* link;      // vault-relative folder made a link to "outside"
        const char* relative;  // what is written
    } cases[] = {
        {"Acct", "Acct/INBOX/2020/m 1.eml"},
        {"Acct/INBOX", "Acct/INBOX/2020/m 1.eml"},
        {"Acct/INBOX/2020", "Acct/INBOX/2020/m 1.eml"},
    };
    for (const auto& c : cases) {
        // A fresh TempDir per case keeps one case's link out of the next.
        bx::test::TempDir dir;
        fs::create_directories(dir / "outside");
        // The link's parent folders are made first so the link can sit at the deeper levels.
        fs::create_directories((dir / "vault" / c.link).parent_path());
        fs::create_directory_symlink(dir / "outside", dir / "vault" / c.link);
        ArchiveLayout layout(dir / "vault");
        try {
            layout.write("data", c.relative, at("2020-01-01T00:00:00Z"));
            ADD_FAILURE() << c.link << ": expected an error";
        } catch (const std::system_error& e) {
            // The error text must contain the full path of the linked folder.
            EXPECT_NE(std::string(e.what()).find((dir / "vault" / c.link).string()), std::string::npos)
                << e.what();
        }
        // Nothing may have been created through the link.
        EXPECT_TRUE(fs::is_empty(dir / "outside")) << c.link;
    }

    bx::test::TempDir dir;
    fs::create_directories(dir / "outside");
    fs::create_directories(dir / "vault");
    // With the meta folder itself a link, both ensure and saveSync must throw, and the linked-to
    // folder stays empty.
    fs::create_directory_symlink(dir / "outside", dir / "vault/.brindlebox");
    ArchiveLayout layout(dir / "vault");
    EXPECT_THROW(layout.ensure(), std::system_error);
    EXPECT_THROW(layout.saveSync(bx::test::PlainSync(), bx::UUID::random()), std::system_error);
    EXPECT_TRUE(fs::is_empty(dir / "outside"));
}

// The vault's root itself may be reached through a link (a Documents folder
// on another disk); only what lies below it is walked without links.
TEST(ArchiveLayout, RootReachedThroughALinkWorks) {
    // Here the root is a link to "real". write and saveSync succeed and the message lands in
    // "real", because only folders below the root are refused as links.
    bx::test::TempDir dir;
    fs::create_directories(dir / "real");
    fs::create_directory_symlink(dir / "real", dir / "vault");
    ArchiveLayout layout(dir / "vault");
    EXPECT_EQ(layout.write("data", "Acct/INBOX/2020/m 1.eml", at("2020-01-01T00:00:00Z")), "Acct/INBOX/2020/m 1.eml");
    layout.saveSync(bx::test::PlainSync(), bx::UUID::random());
    EXPECT_EQ(dir.read("real/Acct/INBOX/2020/m 1.eml"), "data");
}

// Temp files that a killed save left beside a state file go with its next save.
TEST(ArchiveLayout, NextSaveRemovesTempFilesAKillLeft) {
    // The first save creates the state file whose name the leftover names are built from.
    bx::test::TempDir dir;
    ArchiveLayout layout(dir.path());
    const auto id = bx::UUID::random();
    layout.saveSync(bx::test::PlainSync(), id);
    const std::string name = layout.syncURL(id).filename().string();
    // A leftover is "." plus the state file's name plus ".tmp-" and a 12-character suffix; this
    // one must go with the next save.
    const auto leftover = dir.write(".brindlebox/." + name + ".tmp-abcdefghij12", "{\"folders\":{");
    const auto otherFile = dir.write(".brindlebox/.index.json.tmp-abcdefghij12", "{");
    // Same prefix but a different suffix, so the next save keeps it.
    const auto similar = dir.write(".brindlebox/." + name + ".tmp-notours", "x");
    layout.saveSync(bx::test::PlainSync(), id);
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_TRUE(fs::exists(otherFile));  // another file's temp is that file's business
    EXPECT_TRUE(fs::exists(similar));
    // The state reloads from the fresh save, with no folders.
    EXPECT_EQ(bx::test::loadPlain(layout, id).folders.size(), 0u);
}

namespace {
// A minimal message with CRLF line ends, written into every scanned file.
const std::string kScanMail = "From: a@example.com\r\nSubject: Hello\r\n\r\nBody.\r\n";
}  // namespace

TEST(ArchiveLayoutScan, FilesByTheUIDThatEndsTheirName) {
    bx::test::TempDir dir;
    bx::ArchiveLayout layout(dir / "vault");
    const std::string folder = "Acct/INBOX";
    auto put = [&](const std::string& rel) { dir.write("vault/" + folder + "/" + rel, kScanMail); };
    put("2019/2019-01-02 Hello 4711.eml");
    put("2020/2020-05-06 Upper 12.EML");
    put("2020/2020-05-06 Two  spaces   13 .eml");
    put("2020/2020-05-06 Not a number abc.eml");
    put("2020/2020-05-06 Too big 4294967296.eml");
    put("2020/2020-05-06 Signed +14.eml");
    put("2020/2020-05-06 Text 15.txt");
    put(".hidden/2018-01-01 Hidden 16.eml");
    put("2021/2021-01-01 First 20.eml");
    put("2022/2022-01-01 Second 20.eml");
    put("2023/2023-01-01 Collision 21 (2).eml");  // last word is "(2)"
    dir.write("vault/Acct/Other/2019-01-01 Elsewhere 30.eml", kScanMail);

    auto found = layout.filesByUID(folder);
    const std::map<std::uint32_t, std::string> expected = {
        {4711, "Acct/INBOX/2019/2019-01-02 Hello 4711.eml"},
        {12, "Acct/INBOX/2020/2020-05-06 Upper 12.EML"},
        {13, "Acct/INBOX/2020/2020-05-06 Two  spaces   13 .eml"},
        {16, "Acct/INBOX/.hidden/2018-01-01 Hidden 16.eml"},
        {20, "Acct/INBOX/2021/2021-01-01 First 20.eml"},
    };
    EXPECT_EQ(found, expected);

    // The root may be given with dot segments or a trailing slash.
    bx::ArchiveLayout dotted(dir / "vault" / "." / "Acct" / ".." / "");
    // vault/./Acct/.. with a trailing empty part names the same vault, so the scan must give the
    // same map.
    EXPECT_EQ(dotted.filesByUID(folder), expected);

    // A missing folder, and a folder path containing "..", each give an empty map rather than an
    // error.
    EXPECT_TRUE(layout.filesByUID("Acct/Missing").empty());
    EXPECT_TRUE(layout.filesByUID("../vault/Acct/INBOX").empty());
}

// filesBySize groups the vault-relative paths of .eml files (any case, hidden folders included) by
// byte size. The .txt file, the other folder's file and the link are left out, though the link
// points at a 5-byte .eml file. Paths within each group are sorted before comparing, since their
// order is not fixed.
TEST(ArchiveLayoutScan, FilesBySizeListsTheFolder) {
    bx::test::TempDir dir;
    bx::ArchiveLayout layout(dir.path());
    dir.write("A/INBOX/2024/one.eml", "12345");
    dir.write("A/INBOX/2023/two.EML", "abcde");
    dir.write("A/INBOX/.hidden/three.eml", "xyz");
    dir.write("A/INBOX/notes.txt", "12345");
    dir.write("A/Other/four.eml", "12345");
    std::filesystem::create_symlink(dir / "A/Other/four.eml", dir / "A/INBOX/link.eml");
    auto map = layout.filesBySize("A/INBOX");
    for (auto& [size, paths] : map) std::sort(paths.begin(), paths.end());
    EXPECT_EQ(map, (std::map<std::int64_t, std::vector<std::string>>{
                       {5, {"A/INBOX/2023/two.EML", "A/INBOX/2024/one.eml"}}, {3, {"A/INBOX/.hidden/three.eml"}}}));
    EXPECT_TRUE(layout.filesBySize("A/None").empty());
    EXPECT_TRUE(layout.filesBySize("../A").empty());
}

namespace {

// Each call makes a new random id, so two calls with the same label and user still give different
// accounts.
bx::MailAccount accountOf(const std::string& label, const std::string& user, const std::string& host = "mail.example.com") {
    return bx::MailAccount(bx::UUID::random(), label, user, bx::IMAPServer(host, 993, false), "custom", {"INBOX"}, {});
}

// A sync state that files the account's INBOX under `accountDir`.
bx::test::PlainSync stateIn(const std::string& accountDir) {
    bx::test::PlainSync s;
    bx::test::PlainFolder inbox("INBOX", accountDir + "/INBOX", 77);
    inbox.highestUID = 3;
    // The files entry maps UID "3" to a message path inside accountDir, so the state files mail
    // under that folder.
    inbox.files = {{"3", accountDir + "/INBOX/2024/2024-01-01 Hello 3.eml"}};
    s.folders["INBOX"] = inbox;
    return s;
}

// lstat reports a link's own mode rather than its target's. The mask keeps the permission, set-id
// and sticky bits, and if lstat fails the zeroed struct gives 0.
mode_t modeOf(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}

}  // namespace

// Without sync state, the account folder is the label. Once the first account's state files mail
// under "Work", the second account gets the label plus the first 8 characters of its uppercase id
// in parentheses. For an id starting E621E1F8, that is "Work (E621E1F8)".
TEST(ArchiveLayoutAccounts, AccountFolderFollowsTheSyncStateThenTheLabel) {
    bx::test::TempDir dir;
    ArchiveLayout layout(dir / "vault");
    const auto first = accountOf("Work", "ann"), second = accountOf("Work", "bob");
    EXPECT_EQ(layout.accountFolder(first), "Work");
    layout.saveSync(stateIn("Work"), first);
    // The label's folder is taken: the second account gets one of its own.
    const std::string own = "Work (" + second.id.string().substr(0, 8) + ")";
    EXPECT_EQ(layout.accountFolder(second), own);
    EXPECT_EQ(layout.accountFolder(first), "Work");
    // Once an account has state, its folder is where that state files mail,
    // whatever its label says now.
    layout.saveSync(stateIn(own), second);
    EXPECT_EQ(layout.accountFolder(second), own);
    auto renamed = first;
    renamed.label = "Office";
    // After a rename, the folder still comes from the saved state, not from the new label.
    EXPECT_EQ(layout.accountFolder(renamed), "Work");
}

// adoptSync gives a gone account's saved state to a new account with the same user and host, the
// host compared without case. The second argument lists the ids of current accounts, whose files
// are not taken.
TEST(ArchiveLayoutAccounts, AnAccountAddedAgainTakesOverItsOldSyncState) {
    bx::test::TempDir dir;
    ArchiveLayout layout(dir / "vault");
    const auto gone = accountOf("Work", "ann");
    const auto stillHere = accountOf("Work", "ann", "other.example.com");
    layout.saveSync(stateIn("Work"), gone);
    layout.saveSync(stateIn("Elsewhere"), stillHere);

    // Another login, or a login whose file belongs to a current account, takes nothing.
    EXPECT_FALSE(layout.adoptSync(accountOf("Work", "bob"), {stillHere.id}));
    auto sameAsCurrent = accountOf("Again", "ann", "other.example.com");
    // This login matches stillHere, whose id is listed as current, so its file is not taken.
    EXPECT_FALSE(layout.adoptSync(sameAsCurrent, {stillHere.id}));

    // The same login, host in another case, under another label: the gone
    // account's state becomes the new one's, folder and all.
    auto again = accountOf("Work 2", "ann", "MAIL.example.com");
    ASSERT_TRUE(layout.adoptSync(again, {stillHere.id}));
    // Adoption removes the gone account's file and saves the same state under the new account,
    // folder included.
    EXPECT_FALSE(fs::exists(layout.syncURL(gone)));
    EXPECT_EQ(bx::test::loadPlain(layout, again), stateIn("Work"));
    EXPECT_EQ(layout.accountFolder(again), "Work");
    // Now it belongs to a current account, and an account with state takes nothing.
    EXPECT_FALSE(layout.adoptSync(accountOf("Work", "ann"), {stillHere.id, again.id}));
    layout.saveSync(stateIn("Work"), gone);
    // Even with gone's file saved again, an account that already has state adopts nothing, and the
    // file stays.
    EXPECT_FALSE(layout.adoptSync(again, {stillHere.id, again.id}));
    EXPECT_TRUE(fs::exists(layout.syncURL(gone)));

    // A file from before files named their login is named when its account goes.
    const auto old = accountOf("Old", "carol");
    // Saved by id alone, this state has no login to match, so the adoption below fails.
    layout.saveSync(stateIn("Old"), old.id);
    EXPECT_FALSE(layout.adoptSync(accountOf("Old", "carol"), {}));
    // nameSyncOwner records the account's login in its state without changing the state itself,
    // after which the same login can adopt it.
    layout.nameSyncOwner(old);
    EXPECT_EQ(bx::test::loadPlain(layout, old), stateIn("Old"));
    EXPECT_TRUE(layout.adoptSync(accountOf("Old", "carol"), {}));
}

// Every folder the layout creates must be 0700, from the intermediate "vault" above a root two
// levels deep to the year and meta folders. The message, sync and journal files must be 0600.
TEST(ArchiveLayoutAccounts, WhatTheVaultWritesIsForItsOwnerOnly) {
    bx::test::TempDir dir;
    ArchiveLayout layout(dir / "vault" / "deeper");
    const auto account = accountOf("Work", "ann");
    const std::string path = layout.write("Subject: x\r\n\r\nbody\r\n", "Work/INBOX/2024/2024-01-01 x 1.eml",
                                          at("2024-01-01T00:00:00Z"));
    layout.saveSync(stateIn("Work"), account);
    layout.appendSyncJournal(std::string("{}\n"), account);
    for (const fs::path folder : {dir / "vault", layout.root, layout.root / "Work", layout.root / "Work/INBOX/2024",
                                  layout.metaDirectory()})
        EXPECT_EQ(modeOf(folder), 0700u) << folder;
    for (const fs::path file : {layout.url(path), layout.syncURL(account), layout.syncJournalURL(account.id)})
        EXPECT_EQ(modeOf(file), 0600u) << file;

    // A rewrite keeps the permissions the file had, opened up or closed down.
    const fs::path state = layout.metaDirectory() / "filters.json";
    // A new file from writeFileAtomically gets 0600. A rewrite keeps the mode the existing file
    // has, both the wider 0644 and the read-only 0400.
    bx::writeFileAtomically(state, "[]");
    EXPECT_EQ(modeOf(state), 0600u);
    for (const mode_t mode : {mode_t(0644), mode_t(0400)}) {
        ASSERT_EQ(::chmod(state.c_str(), mode), 0);
        bx::writeFileAtomically(state, "[1]");
        EXPECT_EQ(modeOf(state), mode);
    }
    // Saving the sync state again keeps its file at 0600.
    layout.saveSync(stateIn("Work"), account);
    EXPECT_EQ(modeOf(layout.syncURL(account)), 0600u);
}
