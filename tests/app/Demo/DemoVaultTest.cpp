// The demo vault's generators and writer, with the clock pinned where the
// output depends on it (TZ=UTC comes from the test environment).
#include "DemoMode/DemoFiller.h"
#include "DemoMode/DemoMail.h"
#include "DemoMode/DemoMode.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "Store/CoreIndex.h"
#include "Store/ProviderPreset.h"
#include "Mime/MIMEParser.h"
#include "Util/AtomicFile.h"
#include "Util/Json.h"
#include "Vault/ArchiveLayout.h"
#include "Vault/MailAccount.h"
#include "support/PlainSync.h"

using bx::test::PlainFolder;
using bx::test::PlainSync;

namespace fs = std::filesystem;
using bx::DemoFiller;
using bx::DemoMail;
using bx::DemoMode;

namespace {

// A fixed "now" of 10 December 2026 at noon UTC is passed to every generator, so the generated
// mail is the same on every run.
const QDateTime kNow(QDate(2026, 12, 10), QTime(12, 0), Qt::UTC);

// Formats whole minutes between two times as days, hours and minutes; leftover seconds are dropped
// by integer division. For example, 3334 minutes is 2 days (2880), then 454 minutes, which is 7h
// 34m, giving "2d 7h 34m".
std::string minutesAfter(const QDateTime& from, const QDateTime& to) {
    const qint64 m = from.secsTo(to) / 60;
    return std::to_string(m / 1440) + "d " + std::to_string(m % 1440 / 60) + "h " + std::to_string(m % 60) + "m";
}

std::string str(const QByteArray& b) { return b.toStdString(); }

}  // namespace

TEST(DemoFiller, FirstMonthMatchesTheSeededDraws) {
    const auto all = DemoFiller::messages(kNow);
    // Fifteen years before kNow's year. The later test confirms that nothing is earlier than
    // February 2011, so this is where the offsets are measured from.
    const QDateTime start(QDate(2011, 2, 1), QTime(0, 0));
    struct Row {
        const char* folder;
        const char* subject;
        const char* body;
        const char* offset;
        bool newsletter;
    };
    // Sorted by date; the making order was reply, library, newsletter, energy.
    const Row rows[] = {
        {"INBOX", "Meter reading reminder", "Quick question when you have a minute.", "2d 7h 34m", false},
        {"INBOX", "Renewed: 2 items", "Short note to say thanks — talk soon.", "7d 8h 6m", false},
        {"INBOX", "Notebooks worth keeping", nullptr, "24d 8h 46m", true},
        {"Sent", "Re: Climbing on Thursday?", "Short note to say thanks — talk soon.", "25d 22h 7m", false},
    };
    // At least five messages, so all[4] can be read after the four rows are checked.
    ASSERT_GE(all.size(), 5u);
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(all[i].account, "Personal");
        EXPECT_EQ(all[i].folder, rows[i].folder);
        EXPECT_EQ(all[i].subject, rows[i].subject);
        // A null body marks the newsletter row, whose body is not compared.
        if (rows[i].body) {
            EXPECT_EQ(all[i].body, rows[i].body);
        }
        EXPECT_EQ(all[i].newsletter, rows[i].newsletter);
        EXPECT_EQ(minutesAfter(start, all[i].date), rows[i].offset);
    }
    // The fifth message falls in March or later, so February holds exactly the four rows above.
    EXPECT_GE(all[4].date, QDateTime(QDate(2011, 3, 1), QTime(0, 0)));
    // substr up to find('<') equals the whole string only when there is no '<', because npos takes
    // the full length.
    EXPECT_EQ(all[3].to, all[3].to.substr(0, all[3].to.find('<')));  // a bare name, no address
}

TEST(DemoFiller, MonthRulesAndOrder) {
    const auto all = DemoFiller::messages(kNow);
    const int Y = 2026;
    std::set<std::string> events = {"Menu tasting", "Flowers — final", "RSVP list", "Speech draft"};
    for (size_t i = 0; i < all.size(); ++i) {
        const auto& m = all[i];
        const QDate d = m.date.date();
        if (i) {
            // Messages must come out in non-decreasing date order.
            ASSERT_LE(all[i - 1].date, m.date);
        }
        ASSERT_FALSE(d.year() == Y - 15 && d.month() == 1);
        ASSERT_GE(d, QDate(Y - 15, 2, 1));
        // Studio messages start nine years back, in January 2017.
        if (m.account == "Studio") {
            ASSERT_GE(d, QDate(Y - 9, 1, 1)) << m.subject;
        }
        // rfind with position 0 is a prefix test, so any "Seating plan v…" subject counts as an
        // event.
        const bool isEvent = events.count(m.subject) || m.subject.rfind("Seating plan v", 0) == 0;
        if (isEvent) {
            // Event subjects are drawn only in April to June seven years back,
            // and a message may fall up to four weeks after its month start.
            ASSERT_TRUE(d >= QDate(Y - 7, 4, 1) && d < QDate(Y - 7, 7, 29)) << d.toString().toStdString();
        }
    }
    // kNow minus 40 days plus 28 is 28 November 2026 at noon; the newest message must fall before
    // it.
    EXPECT_LT(all.back().date, kNow.addDays(-40).addDays(28));
    // The event months and the busy September stand out from their neighbours.
    auto personalIn = [&](int y, int month) {
        const QDateTime a(QDate(y, month, 1), QTime(0, 0));
        const QDateTime b = a.addMonths(1);
        int n = 0;
        // Messages of a month may spill into the next, so count by the
        // month they were made for: up to 27 days 23 hours after its start.
        for (const auto& m : all)
            if (m.account == "Personal" && m.date >= a.addSecs(3600) && m.date < b) ++n;
        return n;
    };
    // With Y = 2026, these check that May 2019 has more than 10 extra Personal messages over March
    // 2019. September 2021 must have more than 7 extra over August 2021.
    EXPECT_GT(personalIn(Y - 7, 5), personalIn(Y - 7, 3) + 10);
    EXPECT_GT(personalIn(Y - 5, 9), personalIn(Y - 5, 8) + 7);
    // The same day gives the same list.
    const auto again = DemoFiller::messages(kNow.addSecs(3600));
    ASSERT_EQ(again.size(), all.size());
    EXPECT_EQ(again[100].subject, all[100].subject);
}

// Every generated message must survive a round trip through the MIME parser. Newsletters must
// carry an HTML body with the open-tracking image path; all others must have a trimmed text body
// equal to the body they were made with.
TEST(DemoFiller, EveryMessageParsesToItsSubjectAndSender) {
    const auto all = DemoFiller::messages(kNow);
    for (const auto& m : all) {
        const auto parsed = bx::MIMEParser::parse(str(m.eml()));
        ASSERT_EQ(parsed.subject, m.subject);
        ASSERT_EQ(parsed.from.size(), 1u);
        ASSERT_EQ(parsed.from[0].email, m.fromEmail);
        if (m.newsletter) {
            ASSERT_TRUE(parsed.htmlBody.has_value());
            ASSERT_NE(parsed.htmlBody->find("/i/open.gif?u="), std::string::npos);
        } else {
            ASSERT_EQ(QString::fromStdString(parsed.textBody.value_or("")).trimmed().toStdString(), m.body);
        }
    }
}

TEST(DemoFiller, DomainRules) {
    // Each pair is an input and its expected domain. The domain is the part after the last '@', or
    // the part before it when nothing follows. An empty input or one made only of '@' signs gives
    // mail.invalid.
    const std::pair<const char*, const char*> rows[] = {
        {"a@b.se", "b.se"}, {"b.se", "b.se"}, {"a@b@c.se", "c.se"}, {"a@", "a"}, {"", "mail.invalid"},
        {"@@", "mail.invalid"},
    };
    for (auto [in, want] : rows) EXPECT_EQ(bx::demo::senderDomain(in), want) << in;
}

// Builds a record for each of the 26 featured rows, with the trust map from the two demo presets.
// Only the 0-based rows 3 and 7 fail sender trust, carry link warnings and count as suspicious.
// Only row 3 has a Reply-To mismatch.
TEST(DemoMail, RowsThroughTheRecordAndSafetyCode) {
    // The demo's accounts, of the presets the demo gives them.
    auto account = [](const char* label, const char* provider) {
        return bx::MailAccount(bx::UUID::random(), label, "owner",
                               bx::IMAPServer(bx::ProviderPreset::named(provider).host.toStdString(), 993, false),
                               provider, {}, {});
    };
    const auto trusted =
        bx::ProviderPreset::trustByFolder({account("Personal", "icloud"), account("Studio", "fastmail")});
    const auto& all = DemoMail::all();
    ASSERT_EQ(all.size(), 26u);
    int newCount = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i + 1));
        const auto& m = all[i];
        newCount += m.isNew;
        // daysAgo is turned into seconds and dated back from kNow, the same as the row's own age.
        const std::string data = str(m.eml(kNow.addSecs(-static_cast<qint64>(m.daysAgo * 86400))));
        const auto parsed = bx::MIMEParser::parse(data);
        EXPECT_EQ(parsed.subject, m.subject);
        ASSERT_EQ(parsed.fileAttachmentCount(), m.attachments.size());
        const auto files = parsed.fileAttachments();
        for (size_t a = 0; a < files.size(); ++a) {
            EXPECT_EQ(files[a].filename, m.attachments[a].name);
            EXPECT_EQ(files[a].data(), str(DemoMail::attachmentContent(m.attachments[a].size)));
        }
        const auto rec = bx::SearchIndex::makeRecord(data, m.account + "/" + m.folder + "/x.eml", 0, trusted).first;
        const bool phishing = i == 3 || i == 7;
        EXPECT_EQ(rec.trust == bx::SenderTrust::failed, phishing);
        EXPECT_EQ(rec.trust == bx::SenderTrust::verified, !phishing);
        EXPECT_EQ(rec.replyToMismatch, i == 3);
        EXPECT_EQ(rec.linkWarnings > 0, phishing);
        EXPECT_EQ(rec.isSuspicious(), phishing);
        if (m.kind == DemoMail::Kind::newsletter) {
            EXPECT_EQ(rec.trackers, 2);
            EXPECT_GE(rec.remoteImages, 3);
        }
        // A row without attachments must have multipart/alternative at its root.
        if (m.attachments.empty()) {
            EXPECT_EQ(parsed.root.contentType.mimeType(), "multipart/alternative");
        }
    }
    EXPECT_EQ(newCount, 6);
}

TEST(DemoMail, PlainHTMLKeepsBlankLinesAsBreaks) {
    // Copies the first row so its text can change without touching the shared list.
    DemoMail m = DemoMail::all()[0];
    m.text = "Hi\n\nBye";
    const auto parsed = bx::MIMEParser::parse(str(m.eml(kNow)));
    // A blank line between paragraphs must become a <br> between two styled paragraphs.
    EXPECT_NE(parsed.htmlBody->find("<p style=\"margin:0 0 4px\">Hi</p><br><p style=\"margin:0 0 4px\">Bye</p>"),
              std::string::npos);
}

namespace {

// Points TMPDIR at a fresh folder for the object's lifetime and puts the earlier value back in the
// destructor. The demo paths in the tests below are resolved while it is set.
struct TempHome {
    QTemporaryDir dir;
    QByteArray old = qgetenv("TMPDIR");
    TempHome() { qputenv("TMPDIR", dir.path().toUtf8()); }
    ~TempHome() { qputenv("TMPDIR", old); }
};

// The id must parse as a UUID, because the result is dereferenced without a check.
std::map<std::string, bx::test::PlainFolder> foldersOf(const fs::path& root, const char* id) {
    const bx::ArchiveLayout layout(root);
    return bx::test::loadPlain(layout, *bx::UUID::parse(id)).folders;
}

}  // namespace

// A stray file in the demo root must be gone after preparation. Nothing may be pending, and no
// index or filters file may be written. The two accounts must be in fixed order with fixed ids,
// and the Personal backup must be about two hours old (7200 s within 60).
TEST(DemoVault, WritesFilesAndTheStateABackupWouldLeave) {
    TempHome tmp;
    const fs::path stray = DemoMode::archiveRoot() / "stray.txt";
    fs::create_directories(stray.parent_path());
    std::ofstream(stray) << "left over";

    const fs::path root = DemoMode::prepareArchive(kNow);
    EXPECT_EQ(root, DemoMode::archiveRoot());
    EXPECT_FALSE(fs::exists(stray));
    EXPECT_TRUE(DemoMode::pending.empty());
    EXPECT_FALSE(fs::exists(root / ".brindlebox" / "index.json"));
    EXPECT_FALSE(fs::exists(root / ".brindlebox" / "filters.json"));

    const auto accounts = bx::decodeJSON<std::vector<bx::MailAccount>>(
        bx::parseJSON(*bx::readFile(root / ".brindlebox" / "accounts.json")));
    ASSERT_EQ(accounts.size(), 2u);
    EXPECT_EQ(accounts[0].label, "Personal");
    EXPECT_EQ(accounts[0].id.string(), DemoMode::personalID);
    EXPECT_EQ(accounts[1].id.string(), DemoMode::studioID);
    EXPECT_EQ(accounts[1].server.port, 993);
    const auto ago = std::chrono::system_clock::now() - *accounts[0].lastBackup;
    EXPECT_NEAR(std::chrono::duration<double>(ago).count(), 7200, 60);

    std::map<std::string, std::string> featuredUIDs;  // subject -> uid
    for (const auto* id : {DemoMode::personalID, DemoMode::studioID}) {
        for (const auto& [mailbox, state] : foldersOf(root, id)) {
            SCOPED_TRACE(state.directory);
            ASSERT_TRUE(state.sizes.has_value());
            // Every folder of both accounts holds UIDs 101 and 104.
            EXPECT_EQ(state.files.count("101"), 1u);
            EXPECT_EQ(state.files.count("104"), 1u);
            std::uint32_t highest = 0;
            // UIDs are stored as strings, so the highest one is found numerically and must equal
            // the recorded highestUID.
            for (const auto& [uid, rel] : state.files) highest = std::max<std::uint32_t>(highest, std::stoul(uid));
            EXPECT_EQ(state.highestUID, highest);
            size_t onDisk = 0;
            // Counts the .eml files on disk under the folder; the total must equal the recorded
            // file count, and each file's size must match.
            for (const auto& e : fs::recursive_directory_iterator(root / state.directory))
                onDisk += e.path().extension() == ".eml";
            EXPECT_EQ(onDisk, state.files.size());
            EXPECT_EQ(state.sizes->size(), state.files.size());
            for (const auto& [uid, rel] : state.files) {
                ASSERT_EQ(fs::file_size(root / rel), static_cast<uintmax_t>(state.sizes->at(uid))) << rel;
            }
        }
    }
    const auto personal = foldersOf(root, DemoMode::personalID);
    // Personal names its sent folder "Sent Messages" and Studio names its folder "Sent".
    EXPECT_TRUE(personal.count("Sent Messages"));
    EXPECT_FALSE(personal.count("Sent"));
    EXPECT_TRUE(foldersOf(root, DemoMode::studioID).count("Sent"));
    const std::string first = personal.at("INBOX").files.at("101");
    EXPECT_NE(first.find("Meter reading reminder"), std::string::npos);
    EXPECT_NE(personal.at("Sent Messages").files.at("101").find("Climbing on Thursday"), std::string::npos);

    // Filler files carry their header date; featured files the time of writing
    // and the highest UIDs of their folder.
    struct stat st {};
    ASSERT_EQ(::stat((root / first).c_str(), &st), 0);
    const auto parsed = bx::MIMEParser::parse(*bx::readFile(root / first));
    // A filler file's modification time equals its Date header in seconds since 1970.
    EXPECT_EQ(st.st_mtime, bx::secondsSince1970(*parsed.date));
    const auto& inbox = personal.at("INBOX");
    // The file with the folder's highest UID is the newest featured message. Its modification time
    // must be within two minutes of the clock.
    const std::string newest = inbox.files.at(std::to_string(inbox.highestUID));
    EXPECT_NE(newest.find("Dinner on Friday"), std::string::npos);
    ASSERT_EQ(::stat((root / newest).c_str(), &st), 0);
    EXPECT_NEAR(static_cast<double>(st.st_mtime), static_cast<double>(::time(nullptr)), 120);
}

// A directory link placed at the demo root is replaced by a real folder, and the linked folder's
// canary survives. Then a private brindlebox-<uid> folder under a second TMPDIR is made a link:
// the call must still return a non-empty path and write no demo archive into the link's target.
TEST(DemoVault, NeverFollowsALinkAtTheDemoPathAndAlwaysReturns) {
    TempHome tmp;
    QTemporaryDir outside;
    const fs::path canary = fs::path(outside.path().toStdString()) / "canary.txt";
    std::ofstream(canary) << "keep me";
    const fs::path root = DemoMode::archiveRoot();
    fs::create_directories(root.parent_path());
    fs::create_directory_symlink(outside.path().toStdString(), root);
    EXPECT_EQ(DemoMode::prepareArchive(kNow), root);
    EXPECT_TRUE(fs::exists(canary));
    EXPECT_FALSE(fs::is_symlink(root));

    // A private folder that is not ours is never used; the call still returns.
    TempHome other;
    const fs::path priv = fs::path(other.dir.path().toStdString()) / ("brindlebox-" + std::to_string(::getuid()));
    fs::create_directory_symlink(outside.path().toStdString(), priv);
    const fs::path r = DemoMode::prepareArchive(kNow);
    EXPECT_FALSE(r.empty());
    EXPECT_TRUE(fs::exists(canary));
    EXPECT_FALSE(fs::exists(fs::path(outside.path().toStdString()) / "Brindlebox-demo-archive"));
}

TEST(DemoVault, ASecondRunRestoresEveryFileAndNeverWritesThroughALink) {
    TempHome tmp;
    const fs::path root = DemoMode::prepareArchive(kNow);
    const auto inbox = foldersOf(root, DemoMode::personalID).at("INBOX");
    const fs::path linked = root / inbox.files.at("101");
    const fs::path edited = root / inbox.files.at("104");
    const fs::path folderLink = root / "Studio" / "Sent";
    const std::string original = *bx::readFile(edited);

    QTemporaryDir outside;
    const fs::path canary = fs::path(outside.path().toStdString()) / "canary.eml";
    std::ofstream(canary) << "keep me";
    // Three kinds of tampering: file 101 becomes a link to the canary, file 104 is overwritten,
    // and Studio/Sent becomes a directory link.
    fs::remove(linked);
    fs::create_symlink(canary, linked);
    std::ofstream(edited, std::ios::trunc) << "changed by someone";
    fs::remove_all(folderLink);
    fs::create_directory_symlink(outside.path().toStdString(), folderLink);

    EXPECT_EQ(DemoMode::prepareArchive(kNow), root);
    EXPECT_EQ(*bx::readFile(canary), "keep me");
    // The first entry of the outside folder is still the canary.
    EXPECT_EQ(fs::directory_iterator(outside.path().toStdString())->path(), canary);
    EXPECT_FALSE(fs::is_symlink(linked));
    EXPECT_FALSE(fs::is_symlink(folderLink));
    // The overwritten file gets back its original bytes.
    EXPECT_EQ(*bx::readFile(edited), original);
    for (const auto* id : {DemoMode::personalID, DemoMode::studioID})
        for (const auto& [mailbox, state] : foldersOf(root, id))
            for (const auto& [uid, rel] : state.files)
                ASSERT_EQ(fs::file_size(root / rel), static_cast<uintmax_t>(state.sizes->at(uid))) << rel;
    // Re-dated as the first run left them.
    struct stat st {};
    // The file restored in place of the link carries its header date as its modification time
    // again.
    ASSERT_EQ(::stat(linked.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, bx::secondsSince1970(*bx::MIMEParser::parse(*bx::readFile(linked)).date));
}
