// The vault scan indexes files on several threads; what it builds must not
// depend on that.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "Index/SearchIndex.h"
#include "Index/VaultScan.h"
#include "Util/AtomicFile.h"
#include "support/TempDir.h"

using namespace bx;
namespace fs = std::filesystem;

namespace {

const fs::path vaultData = fs::path(BX_SOURCE_DIR) / "tests/data/safety/vault";

// The fixture messages, and many more of every kind the parser tells apart:
// plain ASCII, text beyond ASCII, HTML, attachments, long bodies, no date.
void fillVault(const test::TempDir& vault) {
    for (const auto& e : fs::recursive_directory_iterator(vaultData))
        if (e.is_regular_file()) vault.write("Fixtures/INBOX" / fs::relative(e.path(), vaultData), *readFile(e.path()));
    for (int i = 0; i < 700; ++i) {
        const std::string n = std::to_string(i);
        std::string m = "From: Sender " + n + " <s" + n + "@example.com>\r\nTo: Ann <ann@example.org>\r\n";
        if (i % 5) m += "Date: Tue, " + std::to_string(1 + i % 28) + " Mar 2024 09:15:00 +0100\r\n";
        switch (i % 4) {
            case 0:
                m += "Subject: Report " + n + "\r\n\r\nQuarterly numbers " + n + " and more words\r\n";
                break;
            case 1:
                m += "Subject: =?utf-8?B?R3LDvMOfZQ==?= " + n +
                     "\r\nContent-Type: text/plain; charset=iso-8859-1\r\n\r\nCaf\xE9 cr\xE8me na\xEFve " + n + "\r\n";
                break;
            case 2:
                m += "Subject: Letter " + n +
                     "\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>Hello <a href=\"https://example.net/\">"
                     "example.com</a> <img src=\"http://t.example/p.gif\" width=1 height=1> \xC3\xA9t\xC3\xA9 " +
                     n + "</p>\r\n";
                break;
            default:
                m += "Subject: Files " + n +
                     "\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\n" + std::string(9000 + i, 'w') +
                     " \xE6\x97\xA5\xE6\x9C\xAC\r\n--b\r\nContent-Type: application/pdf; name=\"r" + n +
                     ".pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERi0=\r\n--b--\r\n";
        }
        vault.write("Work/INBOX/2024/m" + n + ".eml", m);
    }
}

struct Scan {
    std::string indexText;
    std::vector<std::string> batchPaths;
    VaultScan::Result result;
};

Scan scan(const test::TempDir& vault, bool ownReader) {
    const ArchiveLayout layout(vault.path());
    SearchIndex index;
    VaultScan::Events events;
    Scan out;
    events.batch = [&](size_t, size_t, std::vector<SharedRecord> added) {
        for (const auto& r : added) out.batchPaths.push_back(r->path);
    };
    // A reader of the caller's own is called on the calling thread alone,
    // so that scan runs on one thread.
    if (ownReader) events.read = [](const fs::path& p) { return readFile(p); };
    out.result = VaultScan::run(index, layout, {}, events);
    out.indexText = index.encode();
    return out;
}

}  // namespace

TEST(VaultScan, ThreadedBuildIsTheOneThreadBuild) {
    test::TempDir vault;
    fillVault(vault);
    const Scan threaded = scan(vault, false);
    const Scan oneThread = scan(vault, true);
    EXPECT_TRUE(threaded.result.completed);
    EXPECT_GT(threaded.result.indexed, 700u);
    EXPECT_EQ(threaded.result.indexed, oneThread.result.indexed);
    EXPECT_EQ(threaded.batchPaths, oneThread.batchPaths);
    EXPECT_EQ(threaded.indexText, oneThread.indexText);

    // And the same as adding each file's record by hand, in the same order.
    SearchIndex byHand;
    for (const auto& [path, mtime] : VaultScan::walk(vault.path())) {
        const auto data = readFile(vault / path);
        ASSERT_TRUE(data) << path;
        auto [record, text] = SearchIndex::makeRecord(*data, path, mtime, {});
        byHand.add(std::move(record), text);
    }
    EXPECT_EQ(byHand.encode(), threaded.indexText);
}

// The records a scan reports are the index's own, shared rather than copied,
// and an index whose records are held elsewhere saves the very bytes of one
// whose records nobody held.
TEST(VaultScan, ReportedRecordsAreTheIndexsOwnAndSaveTheSameFile) {
    test::TempDir vault;
    fillVault(vault);
    const ArchiveLayout layout(vault.path());
    std::vector<SharedRecord> held;
    {
        SearchIndex index;
        VaultScan::Events events;
        size_t notShared = 0;
        events.batch = [&](size_t, size_t, std::vector<SharedRecord> added) {
            for (auto& r : added) {
                if (index.records().at(size_t(r->id)) != r) ++notShared;
                held.push_back(std::move(r));
            }
        };
        ASSERT_TRUE(VaultScan::run(index, layout, {}, events).completed);
        EXPECT_EQ(notShared, 0u);
        EXPECT_EQ(held.size(), index.count() / VaultScan::batchSize * VaultScan::batchSize);
    }
    const std::string whileHeld = vault.read(layout.indexURL());
    fs::remove(layout.indexURL());
    SearchIndex alone;
    ASSERT_TRUE(VaultScan::run(alone, layout, {}, {}).completed);
    EXPECT_EQ(vault.read(layout.indexURL()), whileHeld);
    // What was held outlives the index, whole.
    for (const auto& r : held) EXPECT_EQ(alone.record(r->path)->subject, r->subject) << r->path;
}

// The index is handed out once it is whole and before index.json is
// written, so that a caller can read it while it saves; a scan that
// changes nothing saves nothing and hands out nothing.
TEST(VaultScan, SavingHandsOutTheWholeIndexBeforeTheFileIsWritten) {
    test::TempDir vault;
    fillVault(vault);
    const ArchiveLayout layout(vault.path());
    const size_t files = VaultScan::walk(vault.path()).size();
    struct Case {
        const char* what;
        std::function<void()> change;
        size_t calls, count;
    };
    const std::vector<Case> cases{
        {"first scan", [] {}, 1, files},
        {"nothing changed", [] {}, 0, 0},
        {"a file removed", [&] { fs::remove(vault / "Work/INBOX/2024/m3.eml"); }, 1, files - 1},
    };
    SearchIndex index;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        const std::string before = fs::exists(layout.indexURL()) ? vault.read(layout.indexURL()) : "";
        size_t calls = 0, count = 0;
        bool fileAsBefore = false, sameIndex = false;
        VaultScan::Events events;
        events.saving = [&](const SearchIndex& saving) {
            ++calls;
            count = saving.count();
            sameIndex = &saving == &index;
            fileAsBefore = (fs::exists(layout.indexURL()) ? vault.read(layout.indexURL()) : "") == before;
        };
        ASSERT_TRUE(VaultScan::run(index, layout, {}, events).completed);
        EXPECT_EQ(calls, c.calls);
        if (!c.calls) continue;
        EXPECT_EQ(count, c.count);
        EXPECT_TRUE(sameIndex);
        EXPECT_TRUE(fileAsBefore);
        EXPECT_EQ(SearchIndex::load(layout.indexURL())->count(), c.count);
    }
}

// Once the index's bytes are written a caller may change the index while
// the disk catches up: the file is the whole index all the same.
TEST(VaultScan, AnIndexChangedOnceWrittenIsSavedWhole) {
    test::TempDir vault;
    fillVault(vault);
    const ArchiveLayout layout(vault.path());
    SearchIndex index;
    std::string whole;
    bool savingFirst = false;
    int written = 0;
    VaultScan::Events events;
    events.saving = [&](const SearchIndex& saving) { whole = saving.encode(); };
    events.written = [&] {
        ++written;
        savingFirst = !whole.empty();
        index.dropRecords();
    };
    ASSERT_TRUE(VaultScan::run(index, layout, {}, events).completed);
    EXPECT_EQ(written, 1);
    EXPECT_TRUE(savingFirst);
    EXPECT_EQ(vault.read(layout.indexURL()), whole);
    EXPECT_TRUE(index.records().empty());
}

TEST(VaultScan, StopEndsAThreadedBuildWithoutSaving) {
    test::TempDir vault;
    fillVault(vault);
    const ArchiveLayout layout(vault.path());
    SearchIndex index;
    std::stop_source stop;
    VaultScan::Events events;
    size_t reports = 0;
    bool saving = false;
    events.batch = [&](size_t, size_t, std::vector<SharedRecord>) {
        if (++reports == 3) stop.request_stop();
    };
    events.saving = [&](const SearchIndex&) { saving = true; };
    const auto result = VaultScan::run(index, layout, stop.get_token(), events);
    EXPECT_FALSE(result.completed);
    EXPECT_EQ(reports, 3u);
    EXPECT_EQ(index.count(), 3 * VaultScan::batchSize);
    EXPECT_FALSE(saving);
    EXPECT_FALSE(fs::exists(layout.indexURL()));
}

// The application readies a scanned index for queries while its file syncs
// to disk (the prefixes that begin many words answered from bits made
// then). The file is written once; what the prepared index finds, in the
// same order, is what the same scan finds unprepared, by walking its
// lists, and what a fresh load of the file finds (whose dates keep whole
// seconds, so its ties may come in another order).
TEST(VaultScan, AnIndexPreparedWhileItSavesFindsWhatAWalkFinds) {
    test::TempDir vault;
    fillVault(vault);
    const ArchiveLayout layout(vault.path());
    SearchIndex index;
    int written = 0;
    VaultScan::Events events;
    events.written = [&] {
        ++written;
        index.dropRecords();
        index.prepareQueries();
    };
    ASSERT_TRUE(VaultScan::run(index, layout, {}, events).completed);
    EXPECT_EQ(written, 1);
    EXPECT_TRUE(index.queriesPrepared());

    std::string error;
    const auto loaded = SearchIndex::load(layout.indexURL(), &error);
    ASSERT_EQ(loaded->count(), index.count()) << error;
    SearchIndex walked;
    ASSERT_TRUE(VaultScan::run(walked, layout, {}, {}).completed);
    ASSERT_FALSE(walked.queriesPrepared());

    std::vector<std::string> queries;
    for (const auto& [token, slots] : loaded->postings()) {
        for (size_t length : {1u, 2u, 3u})
            if (token.size() > length) queries.push_back(token.substr(0, length));
        queries.push_back(token);
    }
    std::sort(queries.begin(), queries.end());
    queries.erase(std::unique(queries.begin(), queries.end()), queries.end());
    // Two words, each answered from bits of its own.
    for (const char* q : {"ex an", "re qu", "exa ann", "fil pd", "w r"}) queries.push_back(q);
    std::vector<uint64_t> prepared, fromFile;
    for (const std::string& q : queries) {
        ASSERT_EQ(index.searchSlots(q), walked.searchSlots(q)) << q;
        index.hitBits(q, prepared);
        loaded->hitBits(q, fromFile);
        ASSERT_EQ(prepared, fromFile) << q;
        ASSERT_EQ(index.tokensWithPrefix(q), loaded->tokensWithPrefix(q)) << q;
    }
}
