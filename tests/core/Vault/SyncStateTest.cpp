#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <fstream>
#include <sstream>
#include <map>
#include <optional>
#include <tuple>

#include "Util/Json.h"
#include "support/PlainSync.h"
#include "Vault/ArchiveLayout.h"
#include "Vault/MailAccount.h"
#include "Vault/SyncStateCodec.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using bx::test::PlainSync;
using bx::ArchiveLayout;
using bx::test::PlainFolder;

namespace {

const bx::UUID kAccount = *bx::UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");

PlainSync sample() {
    PlainSync s;
    PlainFolder inbox("INBOX", "Work/INBOX", 1700000000);
    inbox.highestUID = 4294967295u;
    inbox.files = {{"1", "Work/INBOX/2024/2024-01-01 \"Quoted\" \\ back\tslash 1.eml"},
                   {"4294967295", "Work/INBOX/2024/2024-01-02 Caf\xC3\xA9 \x01 4294967295.eml"}};
    inbox.lastRun = *bx::parseISO8601("2024-05-01T12:00:00Z");
    inbox.sizes = std::map<std::string, std::int64_t>{{"1", 12}, {"4294967295", 9000000000LL}};
    s.folders["INBOX"] = inbox;
    s.folders["Entw&APw-rfe"] = PlainFolder("Entw&APw-rfe", "Work/Entw\xC3\xBCrfe", 0);
    return s;
}

}  // namespace

TEST(SyncState, RoundTripsThroughTheFile) {
    bx::test::TempDir dir;
    ArchiveLayout layout(dir / "vault");
    const auto state = sample();
    layout.saveSync(state, kAccount);  // creates the state folder
    EXPECT_TRUE(fs::exists(layout.syncURL(kAccount)));
    EXPECT_EQ(bx::test::loadPlain(layout, kAccount), state);

    // The text is ordinary JSON with the documented keys; absent values leave
    // their keys out.
    const auto doc = bx::parseJSON(dir.read(layout.syncURL(kAccount)));
    const auto& inbox = doc["folders"]["INBOX"];
    EXPECT_EQ(inbox["highestUID"], 4294967295u);
    EXPECT_EQ(inbox["lastRun"], "2024-05-01T12:00:00Z");
    EXPECT_EQ(inbox["sizes"]["4294967295"], 9000000000LL);
    const auto& drafts = doc["folders"]["Entw&APw-rfe"];
    EXPECT_FALSE(drafts.contains("lastRun"));
    EXPECT_FALSE(drafts.contains("sizes"));
    EXPECT_EQ(drafts["files"], bx::json::object());
}

TEST(SyncState, BrokenFilesLoadAsEmpty) {
    const char* broken[] = {
        "",
        "{not json",
        "[]",
        R"({"other": {}})",
        R"({"folders": {"INBOX": {"mailbox": "INBOX", "directory": "A/INBOX", "uidValidity": 1.5, "highestUID": 0, "files": {}}}})",
        R"({"folders": {"INBOX": {"mailbox": "INBOX", "directory": "A/INBOX", "uidValidity": -1, "highestUID": 0, "files": {}}}})",
        R"({"folders": {"INBOX": {"mailbox": "INBOX", "directory": "A/INBOX", "uidValidity": 1, "files": {}}}})",
        R"({"folders": {"INBOX": {"mailbox": "INBOX", "directory": "A/INBOX", "uidValidity": 1, "highestUID": 0, "files": {"1": 5}}}})",
        R"({"folders": {"INBOX": {"mailbox": "INBOX", "directory": "A/INBOX", "uidValidity": 1, "highestUID": 0, "files": {}, "lastRun": "yesterday"}}})",
    };
    bx::test::TempDir dir;
    ArchiveLayout layout(dir.path());
    for (const char* text : broken) {
        dir.write(layout.syncURL(kAccount), text);
        EXPECT_TRUE(bx::test::loadPlain(layout, kAccount).folders.empty()) << text;
    }
    fs::remove(layout.syncURL(kAccount));
    EXPECT_TRUE(bx::test::loadPlain(layout, kAccount).folders.empty());
}

TEST(SyncState, OptionalKeysMayBeMissingAndUnknownKeysAreIgnored) {
    bx::test::TempDir dir;
    ArchiveLayout layout(dir.path());
    dir.write(layout.syncURL(kAccount),
              R"({"folders": {"INBOX": {"mailbox": "INBOX", "directory": "A/INBOX", "uidValidity": 7,
                  "highestUID": 3, "files": {"3": "A/INBOX/2024/x 3.eml"}, "extra": true}}, "v": 2})");
    const auto s = bx::test::loadPlain(layout, kAccount);
    ASSERT_EQ(s.folders.count("INBOX"), 1u);
    const auto& f = s.folders.at("INBOX");
    EXPECT_EQ(f.uidValidity, 7u);
    EXPECT_EQ(f.highestUID, 3u);
    EXPECT_FALSE(f.lastRun.has_value());
    EXPECT_FALSE(f.sizes.has_value());
    EXPECT_EQ(f.files.at("3"), "A/INBOX/2024/x 3.eml");
}

// A tampered sync file must not steer writes or reads outside the vault: a
// folder whose directory leaves it is forgotten (the next backup starts that
// folder afresh in its proper place), and so is any file entry that does.
TEST(SyncState, PathsLeavingTheVaultAreDropped) {
    bx::test::TempDir dir;
    ArchiveLayout layout(dir.path());
    dir.write(layout.syncURL(kAccount), R"({"folders": {
        "INBOX": {"mailbox": "INBOX", "directory": "../../etc", "uidValidity": 7, "highestUID": 3, "files": {}},
        "Sent": {"mailbox": "Sent", "directory": "A/Sent", "uidValidity": 7, "highestUID": 3,
                 "files": {"1": "/etc/passwd", "2": "A/Sent/../../x.eml", "3": "A/Sent/2024/ok 3.eml", "4": ""}},
        "Abs": {"mailbox": "Abs", "directory": "/tmp", "uidValidity": 1, "highestUID": 0, "files": {}}}})");
    const auto s = bx::test::loadPlain(layout, kAccount);
    EXPECT_EQ(s.folders.count("INBOX"), 0u);
    EXPECT_EQ(s.folders.count("Abs"), 0u);
    ASSERT_EQ(s.folders.count("Sent"), 1u);
    EXPECT_EQ(s.folders.at("Sent").files, (std::map<std::string, std::string>{{"3", "A/Sent/2024/ok 3.eml"}}));
}

TEST(SyncState, SaveReplacesWholeAndLeavesNoTempFiles) {
    bx::test::TempDir dir;
    ArchiveLayout layout(dir.path());
    auto state = sample();
    layout.saveSync(state, kAccount);
    state.folders.erase("INBOX");
    layout.saveSync(state, kAccount);
    EXPECT_EQ(bx::test::loadPlain(layout, kAccount), state);
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(layout.metaDirectory())) ++entries;
    EXPECT_EQ(entries, 1);
}

// The journal a backup appends between two saves of the sync file: what a
// loader sees is the file with every complete line applied in order.
TEST(SyncState, JournalAddsToTheFileUntilTheNextSave) {
    bx::test::TempDir dir;
    ArchiveLayout layout(dir.path());
    PlainSync saved;
    PlainFolder inbox("INBOX", "Work/INBOX", 7);
    inbox.highestUID = 2;
    inbox.files = {{"1", "Work/INBOX/2024/a 1.eml"}, {"2", "Work/INBOX/2024/b 2.eml"}};
    inbox.sizes = std::map<std::string, std::int64_t>{{"1", 10}, {"2", 20}};
    saved.folders["INBOX"] = inbox;
    saved.folders["Old"] = PlainFolder("Old", "Work/Old", 3);
    layout.saveSync(saved, kAccount);

    const std::string journal =
        // a batch of INBOX
        R"({"mailbox":"INBOX","directory":"Work/INBOX","uidValidity":7,"highestUID":4,)"
        R"("files":{"3":"Work/INBOX/2024/c 3.eml","4":"Work/INBOX/2024/d 4.eml"},"sizes":{"3":30,"4":40}})" "\n"
        // not JSON: its entries are lost, so from here on no mark moves
        // (entries still count)
        "{\"mailbox\":\n"
        // an older mark never lowers the folder's; a path leaving the vault is dropped
        R"({"mailbox":"INBOX","directory":"Work/INBOX","uidValidity":7,"highestUID":1,)"
        R"("files":{"5":"../outside 5.eml"},"sizes":{"5":50}})" "\n"
        // a renumbered folder starts afresh
        R"({"mailbox":"Old","directory":"Work/Old","uidValidity":4,"highestUID":9,)"
        R"("files":{"9":"Work/Old/2024/e 9.eml"},"sizes":{"9":90}})" "\n"
        // a new folder; the line after it was cut short by a kill
        R"({"mailbox":"New","directory":"Work/New","uidValidity":1,"highestUID":1,)"
        R"("files":{"1":"Work/New/2024/f 1.eml"},"sizes":{"1":11}})" "\n"
        R"({"mailbox":"INBOX","directory":"Work/INBOX","uidValidity":7,"highestUID":6,"files":{"6":"Wo)";
    dir.write(".brindlebox/" + layout.syncJournalURL(kAccount).filename().string(), journal);

    PlainSync expected = saved;
    auto& in = expected.folders.at("INBOX");
    in.highestUID = 4;
    in.files["3"] = "Work/INBOX/2024/c 3.eml";
    in.files["4"] = "Work/INBOX/2024/d 4.eml";
    (*in.sizes)["3"] = 30;
    (*in.sizes)["4"] = 40;
    (*in.sizes)["5"] = 50;
    PlainFolder old("Old", "Work/Old", 4);
    old.highestUID = 0;
    old.files["9"] = "Work/Old/2024/e 9.eml";
    old.sizes = std::map<std::string, std::int64_t>{{"9", 90}};
    expected.folders["Old"] = old;
    PlainFolder added("New", "Work/New", 1);
    added.highestUID = 0;
    added.files["1"] = "Work/New/2024/f 1.eml";
    added.sizes = std::map<std::string, std::int64_t>{{"1", 11}};
    expected.folders["New"] = added;
    EXPECT_EQ(bx::test::loadPlain(layout, kAccount), expected);

    // Lines appended later start on a line of their own; the cut piece is gone.
    bx::MailAccount account(kAccount, "Work", "u", bx::IMAPServer("h", 993, false), "custom", {}, {});
    layout.appendSyncJournal(
        R"({"mailbox":"New","directory":"Work/New","uidValidity":1,"highestUID":2,)"
        R"("files":{"2":"Work/New/2024/g 2.eml"},"sizes":{"2":22}})" "\n",
        account);
    expected.folders.at("New").files["2"] = "Work/New/2024/g 2.eml";
    (*expected.folders.at("New").sizes)["2"] = 22;
    const auto loaded = bx::test::loadPlain(layout, kAccount);
    EXPECT_EQ(loaded, expected);

    // A save holds it all and the journal goes.
    layout.saveSync(loaded, kAccount);
    EXPECT_FALSE(fs::exists(layout.syncJournalURL(kAccount)));
    EXPECT_EQ(bx::test::loadPlain(layout, kAccount), expected);
}

// Sync files are decoded without a document tree, strictly: each text
// either gives exactly these states or is refused whole.
TEST(SyncState, StrictDecoding) {
    const std::string ok = R"("mailbox":"INBOX","directory":"A/INBOX","uidValidity":7,"highestUID":3,"files":{"3":"A/INBOX/x 3.eml"})";
    auto folder = [](const std::string& members) { return R"({"folders":{"INBOX":{)" + members + "}}}"; };
    auto okState = [] {
        PlainFolder f("INBOX", "A/INBOX", 7);
        f.highestUID = 3;
        f.files = {{"3", "A/INBOX/x 3.eml"}};
        return f;
    };
    using Folders = std::map<std::string, PlainFolder>;
    PlainFolder dated = okState();
    dated.lastRun = *bx::parseISO8601("2024-05-01T12:00:00Z");
    dated.sizes = std::map<std::string, std::int64_t>{{"3", 9000000000LL}};
    PlainFolder noFiles = okState();
    noFiles.files.clear();
    PlainFolder repeated = okState();
    repeated.files = {{"4", "A/INBOX/y 4.eml"}};
    struct Row {
        std::string text;
        std::optional<Folders> expected;  // nullopt: refused
    };
    const Row rows[] = {
        {folder(ok), Folders{{"INBOX", okState()}}},
        {folder(ok + R"(,"lastRun":"2024-05-01T12:00:00Z","sizes":{"3":9000000000})"), Folders{{"INBOX", dated}}},
        {folder(ok + R"(,"lastRun":null,"sizes":null)"), Folders{{"INBOX", okState()}}},
        {folder(ok + R"(,"extra":{"deep":[1,{"x":[]}],"n":null},"more":[[]],"flag":true)"), Folders{{"INBOX", okState()}}},
        {folder(R"("mailbox":"INBOX","directory":"A/INBOX","uidValidity":7.0,"highestUID":3e0,"files":{})"),
         Folders{{"INBOX", noFiles}}},
        {folder(ok + R"(,"files":{"4":"A/INBOX/y 4.eml"})"), Folders{{"INBOX", repeated}}},  // the last counts
        {R"({"v":[1,2,{"folders":3}],"folders":{},"w":{"folders":null}})", Folders{}},
        {R"({"folders":{"A":)" + std::string("{") + ok + R"(},"B":{)" + ok + "}}}",
         Folders{{"A", okState()}, {"B", okState()}}},
        {R"({"folders":{"INBOX":{)" + ok + R"(}},"folders":{}})", Folders{}},
        // refused
        {"", std::nullopt}, {"[]", std::nullopt}, {"3", std::nullopt}, {"{\"folders\":null}", std::nullopt},
        {"{\"folders\":[]}", std::nullopt}, {"{\"folders\":{\"INBOX\":[]}}", std::nullopt},
        {"{\"folders\":{\"INBOX\":null}}", std::nullopt}, {"{\"other\":{}}", std::nullopt},
        {"{\"folders\":{}} x", std::nullopt},
        {folder(R"("mailbox":"INBOX","directory":"A/INBOX","uidValidity":7,"files":{})"), std::nullopt},
        {folder(R"("mailbox":"INBOX","directory":"A/INBOX","uidValidity":7,"highestUID":null,"files":{})"), std::nullopt},
        {folder(R"("mailbox":"INBOX","directory":"A/INBOX","uidValidity":4294967296,"highestUID":1,"files":{})"), std::nullopt},
        {folder(R"("mailbox":"INBOX","directory":"A/INBOX","uidValidity":-1,"highestUID":1,"files":{})"), std::nullopt},
        {folder(R"("mailbox":"INBOX","directory":"A/INBOX","uidValidity":1.5,"highestUID":1,"files":{})"), std::nullopt},
        {folder(R"("mailbox":3,"directory":"A/INBOX","uidValidity":1,"highestUID":1,"files":{})"), std::nullopt},
        {folder(R"("mailbox":{},"directory":"A/INBOX","uidValidity":1,"highestUID":1,"files":{})"), std::nullopt},
        {folder(R"("mailbox":"INBOX","directory":"A/INBOX","uidValidity":1,"highestUID":1,"files":[])"), std::nullopt},
        {folder(R"("mailbox":"INBOX","directory":"A/INBOX","uidValidity":1,"highestUID":1,"files":"x")"), std::nullopt},
        {folder(ok + R"(,"files":{"1":null})"), std::nullopt},
        {folder(ok + R"(,"sizes":{"1":"5"})"), std::nullopt},
        {folder(ok + R"(,"sizes":{"1":1.5})"), std::nullopt},
        {folder(ok + R"(,"sizes":{"1":9223372036854775808})"), std::nullopt},
        {folder(ok + R"(,"lastRun":"yesterday")"), std::nullopt},
        {folder(ok + R"(,"lastRun":5)"), std::nullopt},
    };
    bx::test::TempDir dir;
    ArchiveLayout layout(dir.path());
    for (const auto& row : rows) {
        std::optional<PlainSync> decoded;
        try {
            decoded = PlainSync::fromJSON(row.text);
        } catch (const bx::JSONDecodeError&) {
        }
        ASSERT_EQ(decoded.has_value(), row.expected.has_value()) << row.text;
        if (decoded) EXPECT_EQ(decoded->folders, *row.expected) << row.text;
        // The loader reads the file the same way; a refused file is the empty state.
        dir.write(layout.syncURL(kAccount), row.text);
        EXPECT_EQ(bx::test::loadPlain(layout, kAccount).folders, row.expected.value_or(Folders{})) << row.text;
    }
}

// Keys that are not a UID's plain decimal text survive a load and a save,
// beside the ordinary ones, whatever order the file gives them in.
TEST(SyncState, EveryKeyRoundTrips) {
    bx::test::TempDir dir;
    ArchiveLayout layout(dir.path());
    PlainSync state;
    PlainFolder f("INBOX", "A/INBOX", 7);
    f.highestUID = 100;
    for (int uid : {100, 9, 10, 1, 99, 4294967}) f.files[std::to_string(uid)] = "A/INBOX/m " + std::to_string(uid) + ".eml";
    f.files["007"] = "A/INBOX/seven.eml";
    f.files["x"] = "A/INBOX/x.eml";
    f.sizes = std::map<std::string, std::int64_t>{{"9", -1}, {"10", 0}, {"+5", 5}, {"4294967296", 6}, {"77", 77}};
    state.folders["INBOX"] = f;
    layout.saveSync(state, kAccount);
    EXPECT_EQ(bx::test::loadPlain(layout, kAccount), state);
    EXPECT_EQ(PlainSync::fromJSON(state.toJSON()), state);
}

// A large folder is written in pieces; what is read back is the whole state.
TEST(SyncState, LargeFolderRoundTripsThroughPieces) {
    bx::test::TempDir dir;
    ArchiveLayout layout(dir.path());
    PlainSync state;
    for (const char* name : {"Archive", "INBOX"}) {
        PlainFolder f(name, std::string("Work/") + name, 9);
        f.sizes.emplace();
        for (std::uint32_t uid = 1; uid <= 20000; ++uid) {
            const std::string key = std::to_string(uid * 7);
            f.files[key] = f.directory + "/2024/2024-01-01 Message \"" + key + "\" " + key + ".eml";
            (*f.sizes)[key] = uid * 1000;
        }
        f.highestUID = 140000;
        state.folders[name] = f;
    }
    layout.saveSync(state, kAccount);
    EXPECT_GT(fs::file_size(layout.syncURL(kAccount)), 4u * 65536u);
    EXPECT_EQ(bx::test::loadPlain(layout, kAccount), state);
}

TEST(SyncState, FileNamesTheLoginItWasFetchedFrom) {
    bx::test::TempDir dir;
    ArchiveLayout layout(dir / "vault");
    const bx::MailAccount account(kAccount, "Work", "ann@example.com", bx::IMAPServer("Mail.Example.com", 993, false),
                                  "custom", {"INBOX"}, {});
    const auto state = sample();
    layout.saveSync(state, account);
    EXPECT_EQ(bx::test::loadPlain(layout, kAccount), state);

    std::ifstream in(layout.syncURL(kAccount), std::ios::binary);
    const auto owner = bx::readSyncOwner(in);
    ASSERT_TRUE(owner);
    EXPECT_EQ(*owner, (bx::SyncOwner{"Mail.Example.com", 993, "ann@example.com"}));
    EXPECT_TRUE(owner->matches({"mail.example.COM", 993, "ann@example.com"}));
    EXPECT_FALSE(owner->matches({"mail.example.com", 143, "ann@example.com"}));
    EXPECT_FALSE(owner->matches({"mail.example.com", 993, "Ann@example.com"}));

    // Files written by id alone, and files that are not sync files, name nobody.
    const std::pair<const char*, std::string> nameless[] = {
        {"by id", (layout.saveSync(state, kAccount), dir.read(layout.syncURL(kAccount)))},
        {"not JSON", "{\"account\":"},
        {"no port", R"({"account":{"host":"h","username":"u"},"folders":{}})"},
        {"port out of range", R"({"account":{"host":"h","port":70000,"username":"u"},"folders":{}})"},
        {"account not an object", R"({"account":"ann","folders":{}})"},
    };
    for (const auto& [what, text] : nameless) {
        std::istringstream stream(text);
        EXPECT_FALSE(bx::readSyncOwner(stream)) << what;
    }
}

namespace {

std::optional<PlainSync> readAny(const std::string& text) {
    try {
        return PlainSync::from(bx::decodeAnySyncFile(text));
    } catch (const bx::JSONDecodeError&) {
        return std::nullopt;
    }
}

// The written-form reader fed `piece` bytes at a time.
std::optional<PlainSync> readWrittenInPieces(const std::string& text, std::size_t piece) {
    std::size_t at = 0;
    const std::function<std::size_t(char*, std::size_t)> read = [&](char* buffer, std::size_t capacity) {
        const std::size_t n = std::min({piece, capacity, text.size() - at});
        std::memcpy(buffer, text.data() + at, n);
        at += n;
        return n;
    };
    const auto folders = bx::decodeWrittenSyncFile(read);
    if (!folders) return std::nullopt;
    return PlainSync::from(*folders);
}

std::string written(const PlainSync& state, const bx::SyncOwner* owner = nullptr) {
    std::string out;
    bx::writeSyncFile(state.compact(), [&](std::string_view piece) { out += piece; }, owner);
    return out;
}

}  // namespace

// What the writer wrote is read by hand, and must come out as the general
// reader reads it; any other text is left to the general reader, whatever
// it makes of it.
TEST(SyncState, TheWrittenFormReaderReadsAsTheGeneralReaderDoes) {
    const bx::SyncOwner owner{"mail.example.com", 993, "ann \"the\" user\\\x01"};
    PlainSync keys;
    PlainFolder odd("INBOX", "A/INBOX", 7);
    odd.highestUID = 100;
    odd.files = {{"1", "A/INBOX/a 1.eml"}, {"007", "A/INBOX/seven.eml"}, {"x", "A/INBOX/x.eml"},
                 {"4294967296", "A/INBOX/big.eml"}};
    odd.sizes = std::map<std::string, std::int64_t>{
        {"1", 0}, {"9", -1}, {"+5", 5}, {"77", std::numeric_limits<std::int64_t>::min()},
        {"78", std::numeric_limits<std::int64_t>::max()}};
    keys.folders["INBOX"] = odd;
    PlainSync emptyLists;
    PlainFolder bare("Sent", "A/Sent", 4294967295u);
    bare.sizes.emplace();
    emptyLists.folders["Sent"] = bare;
    PlainFolder datedOnly("Drafts", "A/Drafts", 3);
    datedOnly.lastRun = *bx::parseISO8601("2024-05-01T12:00:00Z");
    emptyLists.folders["Drafts"] = datedOnly;

    const std::string inbox = R"("INBOX":{"mailbox":"INBOX","directory":"A/INBOX","uidValidity":7,"highestUID":3,)";
    struct Row {
        const char* what;
        std::string text;
        bool handRead;  // the written-form reader reads it
    };
    const Row rows[] = {
        {"escapes and unicode", written(sample()), true},
        {"the account entry", written(sample(), &owner), true},
        {"odd keys and extreme sizes", written(keys), true},
        {"empty lists", written(emptyLists), true},
        {"no folders", written(PlainSync()), true},
        {"every escape", R"({"folders":{)" + inbox +
             R"("files":{"3":"A\/INBOX\/\u00e9\u20AC\t\"\\ \b\f\n\r 3.eml"}}}})", true},
        {"raw UTF-8", "{\"folders\":{\"Entw\xC3\xBC" "rfe\":{\"mailbox\":\"Entw\xC3\xBC" "rfe\",\"directory\":\"A/\xE2\x82\xAC\","
                      "\"uidValidity\":1,\"highestUID\":0,\"files\":{}}}}", true},
        {"a path leaving the vault", R"({"folders":{)" + inbox + R"("files":{"1":"../x 1.eml","3":"A/INBOX/y 3.eml"}},)" +
             R"("Out":{"mailbox":"Out","directory":"/etc","uidValidity":1,"highestUID":0,"files":{}}}})", true},
        {"a folder named twice", R"({"folders":{)" + inbox + R"("files":{}},)" + inbox + R"("files":{"3":"A/x 3.eml"}}}})",
         true},
        {"UIDs out of order and twice", R"({"folders":{)" + inbox +
             R"("files":{"9":"A/n 9.eml","10":"A/t 10.eml","9":"A/m 9.eml"},"sizes":{"10":1,"9":2,"10":3}}}})", true},
        // left to the general reader
        {"spaces", R"({ "folders": {} })", false},
        {"a line end after", written(sample()) + "\n", false},
        {"keys in another order", R"({"folders":{"INBOX":{"directory":"A/INBOX","mailbox":"INBOX","uidValidity":7,)"
                                  R"("highestUID":3,"files":{}}}})", false},
        {"an unknown key", R"({"folders":{)" + inbox + R"("files":{},"extra":true}}})", false},
        {"a null", R"({"folders":{)" + inbox + R"("files":{},"lastRun":null}}})", false},
        {"a fraction", R"({"folders":{"INBOX":{"mailbox":"INBOX","directory":"A/INBOX","uidValidity":7.0,)"
                       R"("highestUID":3,"files":{}}}})", false},
        {"an exponent size", R"({"folders":{)" + inbox + R"("files":{},"sizes":{"3":1e3}}}})", false},
        {"a leading zero", R"({"folders":{)" + inbox + R"("files":{},"sizes":{"3":012}}}})", false},
        {"a surrogate pair", R"({"folders":{)" + inbox + R"("files":{"3":"A/\ud83d\ude00 3.eml"}}}})", false},
        {"another top-level key", R"({"v":2,"folders":{}})", false},
        {"the account after the folders", R"({"folders":{},"account":{"host":"h","port":1,"username":"u"}})", false},
        {"cut short", written(sample()).substr(0, 120), false},
        {"cut at the last brace", written(sample()).substr(0, written(sample()).size() - 1), false},
        {"invalid UTF-8", "{\"folders\":{" + inbox + "\"files\":{\"3\":\"A/\xFF 3.eml\"}}}}", false},
        {"an encoded surrogate", "{\"folders\":{" + inbox + "\"files\":{\"3\":\"A/\xED\xA0\x80 3.eml\"}}}}", false},
        {"a raw control character", "{\"folders\":{" + inbox + "\"files\":{\"3\":\"A/\x01 3.eml\"}}}}", false},
        {"a UID out of range", R"({"folders":{"INBOX":{"mailbox":"INBOX","directory":"A/INBOX","uidValidity":4294967296,)"
                               R"("highestUID":3,"files":{}}}})", false},
        {"a size out of range", R"({"folders":{)" + inbox + R"("files":{},"sizes":{"3":9223372036854775808}}}})", false},
        {"not a date", R"({"folders":{)" + inbox + R"("files":{},"lastRun":"yesterday"}}})", false},
    };
    for (const auto& row : rows) {
        const auto any = readAny(row.text);
        const auto hand = bx::decodeWrittenSyncFile(row.text);
        ASSERT_EQ(hand.has_value(), row.handRead) << row.what;
        if (hand) {
            ASSERT_TRUE(any) << row.what;
            EXPECT_EQ(PlainSync::from(*hand), *any) << row.what;
        }
        // In pieces, a piece boundary falls inside every token somewhere.
        for (std::size_t piece : {1, 2, 3, 7, 64, 65536}) {
            const auto pieces = readWrittenInPieces(row.text, piece);
            ASSERT_EQ(pieces.has_value(), row.handRead) << row.what << ", pieces of " << piece;
            if (pieces) {
                EXPECT_EQ(*pieces, *any) << row.what << ", pieces of " << piece;
            }
        }
        // Whichever reads it, the outcome is the general reader's.
        std::optional<PlainSync> either;
        try {
            either = PlainSync::from(bx::decodeSyncFile(row.text));
        } catch (const bx::JSONDecodeError&) {
        }
        EXPECT_EQ(either, any) << row.what;
    }
    EXPECT_EQ(*readAny(written(sample())), sample());
}

namespace {

std::string fixture(const char* name) {
    std::ifstream in(fs::path(BX_SOURCE_DIR) / "tests/core/Vault/sync-fixtures" / name, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

}  // namespace

// Sync files and journals as backups have been writing them: read, and
// written back, to the byte (a file naming its login, one by id alone with a
// journal of two batches, odd keys, escapes, sizes beyond 32 bits).
TEST(SyncState, StoredFilesAreWrittenBackByteForByte) {
    bx::test::TempDir dir;
    ArchiveLayout layout(dir / "vault");
    const bx::MailAccount account(kAccount, "Work", "ann@example.com", bx::IMAPServer("Mail.Example.com", 993, false),
                                  "custom", {"INBOX"}, {});
    const std::string named = fixture("named.json");
    ASSERT_FALSE(named.empty());
    dir.write(layout.syncURL(kAccount), named);
    const bx::SyncState loaded = layout.loadSync(account);
    EXPECT_FALSE(loaded.damaged);
    EXPECT_FALSE(loaded.journalDamaged);
    ASSERT_EQ(loaded.folders.size(), 3u);
    EXPECT_EQ(loaded.folders.at("INBOX").entries.path(4294967295u),
              "Work/INBOX/2025/2025-01-02 Caf\xC3\xA9 \x01 4294967295.eml");
    EXPECT_EQ(loaded.folders.at("INBOX").entries.size(4294967295u), 9000000000LL);
    layout.saveSync(loaded.folders, account);
    EXPECT_EQ(dir.read(layout.syncURL(kAccount)), named);

    const bx::UUID other = *bx::UUID::parse("0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9");
    const std::string journal = fixture("by-id.journal");
    dir.write(layout.syncURL(other), fixture("by-id.json"));
    dir.write(layout.syncJournalURL(other), journal);
    const bx::SyncState joined = layout.loadSync(other);
    EXPECT_FALSE(joined.damaged);
    EXPECT_FALSE(joined.journalDamaged);
    layout.saveSync(joined.folders, other);
    EXPECT_EQ(dir.read(layout.syncURL(other)), fixture("by-id-saved.json"));
    EXPECT_FALSE(fs::exists(layout.syncJournalURL(other)));

    std::istringstream lines(journal);
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        std::string again;
        bx::appendSyncFolder(again, bx::decodeSyncFolder(line));
        EXPECT_EQ(again, line);
    }
    EXPECT_EQ(count, 2);
}

// Every reader of sync state goes through the one loader, and the loader
// says what it could not read: a damaged file is never an empty one, and a
// garbled journal line never a skipped one. What a kill leaves (no file, a
// last line cut short) is no damage.
TEST(SyncState, TheLoaderSaysWhatItCouldNotRead) {
    const std::string whole = fixture("by-id.json");
    const std::string journal = fixture("by-id.journal");
    const std::size_t secondLine = journal.find('\n') + 1;
    std::string twoBytes = whole;
    twoBytes.replace(whole.size() / 2, 2, "\"}");
    std::string garbledLine = journal;
    garbledLine[5] = '#';
    struct Row {
        const char* what;
        std::optional<std::string> file, journal;
        bool damaged, journalDamaged;
        std::size_t folders;
    };
    const Row rows[] = {
        {"nothing stored", std::nullopt, std::nullopt, false, false, 0},
        {"file and journal whole", whole, journal, false, false, 2},
        {"file cut in half", whole.substr(0, whole.size() / 2), std::nullopt, true, false, 0},
        {"file emptied", "", std::nullopt, true, false, 0},
        {"two bytes overwritten", twoBytes, std::nullopt, true, false, 0},
        {"a damaged file's journal is not applied alone", whole.substr(0, 40), journal, true, false, 0},
        {"a garbled complete journal line", whole, garbledLine, false, true, 2},
        {"a last journal line cut short", whole, journal.substr(0, secondLine + 30), false, false, 1},
        {"a journal alone", std::nullopt, journal, false, false, 2},
    };
    for (const auto& row : rows) {
        bx::test::TempDir dir;
        ArchiveLayout layout(dir.path());
        layout.ensure();
        if (row.file) dir.write(layout.syncURL(kAccount), *row.file);
        if (row.journal) dir.write(layout.syncJournalURL(kAccount), *row.journal);
        const bx::SyncState state = layout.loadSync(kAccount);
        EXPECT_EQ(state.damaged, row.damaged) << row.what;
        EXPECT_EQ(state.journalDamaged, row.journalDamaged) << row.what;
        EXPECT_EQ(state.folders.size(), row.folders) << row.what;
    }
}

// A file neither reader can read loads as no state, never as the part that
// was read before the fault, and loading it changes nothing on disk.
TEST(SyncState, AnUnreadableFileIsLeftAsItWas) {
    bx::test::TempDir dir;
    ArchiveLayout layout(dir.path());
    PlainSync state;
    for (const char* name : {"Archive", "INBOX", "Sent"}) {
        PlainFolder f(name, std::string("Work/") + name, 9);
        f.sizes.emplace();
        for (std::uint32_t uid = 1; uid <= 3000; ++uid) {
            const std::string key = std::to_string(uid);
            f.files[key] = f.directory + "/2024/2024-01-01 Message " + key + ".eml";
            (*f.sizes)[key] = uid * 10;
        }
        f.highestUID = 3000;
        state.folders[name] = f;
    }
    layout.saveSync(state, kAccount);
    const std::string whole = dir.read(layout.syncURL(kAccount));
    ASSERT_GT(whole.size(), 3u * 65536u);
    const std::size_t secondFolder = whole.find("\"INBOX\":");

    struct Row {
        const char* what;
        std::string text;
    };
    std::string badByte = whole;
    badByte[secondFolder + 70000] = '\xFF';
    std::string badNumber = whole;
    badNumber.replace(whole.find("\"sizes\":{\"1\":10", secondFolder) + 14, 1, "x");
    const Row rows[] = {
        {"cut inside the first folder", whole.substr(0, 100)},
        {"cut between two folders", whole.substr(0, secondFolder)},
        {"cut in a later piece", whole.substr(0, secondFolder + 70000)},
        {"cut before the last brace", whole.substr(0, whole.size() - 1)},
        {"a byte that is no UTF-8", badByte},
        {"a size that is no number", badNumber},
        {"emptied", ""},
    };
    const fs::path file = layout.syncURL(kAccount);
    for (const auto& row : rows) {
        dir.write(file, row.text);
        const auto before = fs::last_write_time(file);
        EXPECT_TRUE(bx::test::loadPlain(layout, kAccount).folders.empty()) << row.what;
        EXPECT_TRUE(layout.loadSync(kAccount).folders.empty()) << row.what;
        EXPECT_EQ(dir.read(file), row.text) << row.what;
        EXPECT_EQ(fs::last_write_time(file), before) << row.what;
        int entries = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(layout.metaDirectory())) ++entries;
        EXPECT_EQ(entries, 1) << row.what;
    }
    // A folder where the file belongs cannot be read at all.
    fs::remove(file);
    fs::create_directory(file);
    EXPECT_TRUE(bx::test::loadPlain(layout, kAccount).folders.empty());
    EXPECT_TRUE(fs::is_directory(file));
    // The whole file again reads whole.
    fs::remove(file);
    dir.write(file, whole);
    EXPECT_EQ(bx::test::loadPlain(layout, kAccount), state);
}

// The compact form gives back every path and size as they were set, whatever
// order they came in, with or without the " <uid>.eml" ending the backup
// gives its files, across the block's restart points, with sizes on both
// sides of what an entry holds itself, and with a path replaced.
TEST(SyncEntries, GivesBackWhatWasSetInEveryForm) {
    std::map<std::uint32_t, std::string> paths;
    std::map<std::uint32_t, std::int64_t> sizes;
    for (std::uint32_t uid = 1; uid <= 100; ++uid) {
        if (uid % 7 == 0)
            paths[uid] = "A/INBOX/2024/odd name " + std::to_string(uid + 1) + ".eml";  // not its own UID
        else if (uid % 11 == 0)
            paths[uid] = "A/INBOX/2024/" + std::to_string(uid) + ".eml";  // the UID alone, no space before
        else
            paths[uid] = "A/INBOX/2024/2024-01-0" + std::to_string(uid % 9 + 1) + " Message " + std::to_string(uid) +
                         " " + std::to_string(uid) + ".eml";
        // Sizes either side of what an entry holds itself (below 2^28) and
        // of 32 bits, besides the ordinary ones.
        sizes[uid] = uid % 13 == 0   ? -5
                     : uid % 17 == 0 ? (std::int64_t{1} << 40) + uid
                     : uid % 19 == 0 ? (std::int64_t{1} << 28) - 1 + uid % 2
                     : uid % 23 == 0 ? (std::int64_t{1} << 32) - 1 + uid % 2
                                     : 1000 + uid;
    }
    auto check = [&](const bx::SyncEntries& e, const char* how) {
        SCOPED_TRACE(how);
        for (const auto& [uid, path] : paths) {
            EXPECT_EQ(e.path(uid), path) << uid;
            EXPECT_EQ(e.size(uid), sizes.at(uid)) << uid;
        }
        std::vector<std::uint32_t> uids;
        for (const auto& [uid, path] : paths) uids.push_back(uid);
        std::reverse(uids.begin(), uids.end());
        std::size_t at = 0;
        e.forEachPathOf(uids, [&](std::string_view p) { EXPECT_EQ(p, paths.at(uids[at++])); });
        EXPECT_EQ(at, uids.size());
        // In UID order, as the backup lists a folder, with a UID named twice
        // and one that has no entry.
        std::vector<std::uint32_t> ascending = {0, 3, 3, 50, 99, 100, 5000};
        std::vector<std::string> got;
        e.forEachPathOf(ascending, [&](std::string_view p) { got.emplace_back(p); });
        EXPECT_EQ(got, (std::vector<std::string>{paths.at(3), paths.at(3), paths.at(50), paths.at(99), paths.at(100)}));
        std::map<std::string, std::int64_t> sized;
        e.forEachSize([&](std::string_view k, std::int64_t size) { sized.emplace(k, size); });
        EXPECT_EQ(sized.size(), sizes.size());
        for (const auto& [uid, size] : sizes) EXPECT_EQ(sized[std::to_string(uid)], size);
        std::map<std::string, std::string> listed;
        e.forEachPath([&](std::string_view k, std::string_view p) { listed.emplace(k, p); });
        EXPECT_EQ(listed.size(), paths.size());
        for (const auto& [uid, path] : paths) EXPECT_EQ(listed[std::to_string(uid)], path);
        EXPECT_EQ(e.pathCount(), paths.size());
    };

    bx::SyncEntries inOrder;
    for (const auto& [uid, path] : paths) {
        inOrder.setPath(uid, path);
        inOrder.setSize(uid, sizes.at(uid));
    }
    inOrder.setPath(50, "A/INBOX/first 50.eml");
    inOrder.setPath(50, paths.at(50));  // replaced: the last one counts
    inOrder.setSize(17, 3);
    inOrder.setSize(17, sizes.at(17));  // narrow, then wide again
    check(inOrder, "set in order");

    // As a decoder gives them: keys in text order, paths and sizes apart,
    // a key given twice.
    bx::SyncEntries decoded;
    std::map<std::string, std::uint32_t> byText;
    for (const auto& [uid, path] : paths) byText[std::to_string(uid)] = uid;
    decoded.appendUnordered("34", std::string_view("A/INBOX/old 34.eml"), std::nullopt);
    decoded.appendUnordered("34", std::nullopt, std::int64_t{1} << 35);
    for (const auto& [key, uid] : byText) decoded.appendUnordered(key, std::string_view(paths.at(uid)), std::nullopt);
    for (const auto& [key, uid] : byText) decoded.appendUnordered(key, std::nullopt, sizes.at(uid));
    decoded.finish();
    check(decoded, "decoded");

    // Packed, as the backup holds a folder it is done with, every form reads
    // the same; a change unpacks it, and nothing is lost on the way. A block
    // whose paths do not lie in UID order (a path replaced) stays unpacked.
    bx::SyncEntries fresh;  // as a first backup fills a folder
    for (const auto& [uid, path] : paths) {
        fresh.setPath(uid, path);
        fresh.setSize(uid, sizes.at(uid));
    }
    const std::tuple<const bx::SyncEntries*, const char*, bool> packings[] = {
        {&fresh, "fresh, packed", true}, {&decoded, "decoded, packed", true}, {&inOrder, "path replaced", false}};
    for (const auto& [entries, how, packs] : packings) {
        bx::SyncEntries packed = *entries;
        packed.freeze();
        EXPECT_EQ(packed.frozen(), packs) << how;
        check(packed, how);
        packed.setPath(101, "A/INBOX/2024/later 101.eml");
        packed.setSize(101, 7);
        EXPECT_FALSE(packed.frozen());
        paths[101] = "A/INBOX/2024/later 101.eml";
        sizes[101] = 7;
        check(packed, how);
        packed.freeze();  // packed again, with what came after
        check(packed, how);
        paths.erase(101);
        sizes.erase(101);
    }
}
