// The check, download and staging against a real local HTTPS server.

#include "UpdaterFixtures.h"

#include "Updater/CodeSeal.h"
#include "Updater/InstallManifest.h"
#include "Updater/UpdateError.h"
#include "Updater/UpdateView.h"
#include "Updater/Updater.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QRandomGenerator>
#include <QSettings>
#include <QSignalSpy>

#include <gtest/gtest.h>
#include "support/Patience.h"

using namespace orrery;
using namespace orrery::test;
using Kind = Updater::Phase::Kind;

namespace {

// Fills `n` bytes from a generator seeded with 7, so each run serves the same bytes. The result is
// not a zip, so it suits tests that watch the download and expect unpacking to be refused.
QByteArray randomBytes(qsizetype n) {
  QByteArray b(n, '\0');
  QRandomGenerator gen(7);
  for (qsizetype i = 0; i < n; ++i) b[i] = char(gen.generate() & 0xff);
  return b;
}

// Each test, and each table case through its explicit `SetUp()` call, starts with an empty route
// table, no settings and no cache folder. `work` and `install` last for the whole test.
class UpdaterNet : public WithFeedServer {
public:
  void SetUp() override {
    server->clear();
    // Announcement flags are kept in QSettings under "OrreryAnnounced-<version>", so clearing them
    // here keeps one case's announcement from silencing the next case.
    QSettings().clear();
    // Removes whatever an earlier case left in the cache folder, so a staged update from before
    // cannot turn a case into a "staged" one.
    QDir(QString::fromStdString((scratch() / "cache").string())).removeRecursively();
  }

  // An updater for an install folder of "Vault" at `version` whose feed is
  // served at /feed.json.
  std::unique_ptr<Updater> make(const QString& version = QStringLiteral("1.0"), QVariantMap extra = {}) {
    // `extra` entries overwrite or add app-info keys. For example, `{"OrreryUpdatePublicKey",
    // QVariant()}` replaces the key with a null value.
    QVariantMap info = appInfo(version, server->url("/feed.json"));
    for (auto it = extra.cbegin(); it != extra.cend(); ++it) info.insert(it.key(), it.value());
    const QString folder = QString::fromStdString(install.string());
    writeAppInfo(folder, info);
    // The install record is written after the app-info, so it lists every file the folder holds.
    // Without it the folder is not provably its own, and updates are only announced.
    EXPECT_TRUE(InstallManifest::write(folder, {folder}));
    auto updater = std::make_unique<Updater>(*Bundle::open(folder));
    // Pins the system at 2.36.0. A feed whose minimum is "2.36" then passes, and one asking for
    // "2.37" is skipped as too new for this system.
    updater->setSystemVersion({2, 36, 0});
    return updater;
  }

  // Runs one check to its end; returns how often the window was asked for.
  int check(Updater& u, bool user) {
    // Both spies are attached before `check` is called, so signals emitted before `check` returns
    // are still counted.
    QSignalSpy windows(&u, &Updater::windowRequested);
    QSignalSpy done(&u, &Updater::checkFinished);
    u.check(user);
    // On a timeout this records a failure but still returns the window count, so the caller's own
    // expectations also report.
    EXPECT_TRUE(waitUntil([&] { return done.count() > 0; })) << "check did not finish";
    return int(windows.count());
  }

  static bool announced(const QString& v) { return QSettings().value("OrreryAnnounced-" + v).toBool(); }

  bx::test::TempDir work{"updater-work"};
  bx::test::TempDir install{"vault-install"};
};

} // namespace

// Each row fixes who asked (user or background), what the server offers, and the outcome: the
// phase, how many windows were requested, and whether 1.1 ended up marked as announced.
TEST_F(UpdaterNet, OneCheckDecisionTable) {
  const QByteArray zip11 = sealedAppZip(work, "1.1");
  struct Case {
    const char* what;
    bool user;
    std::function<void(UpdaterNet&, Updater&)> arrange;
    Kind phase;
    int windows;
    bool announcedAfter;
  };
  // Builds a feed with the three optional fields left empty, so the updater can at most announce
  // the version. `minimum` sets the system version the feed requires.
  auto feedOnly = [](const char* version, const char* minimum = nullptr) {
    return [=](UpdaterNet&, Updater&) {
      UpdateFeed f{version, "https://example.com/", std::nullopt, std::nullopt, std::nullopt};
      if (minimum) f.minimumSystemVersion = QString::fromLatin1(minimum);
      Route r;
      r.body = f.encode();
      server->route("/feed.json", r);
    };
  };
  // Serves the feed route with a bare status and body, for example 500 with "{}" or 200 with
  // "<html>". This exercises the server-error and parse-failure paths.
  auto status = [](int code, QByteArray body = "{}") {
    return [=](UpdaterNet&, Updater&) {
      Route r;
      r.status = code;
      r.body = body;
      server->route("/feed.json", r);
    };
  };
  auto autoDownload = [&](UpdaterNet& t, Updater&) { t.serveUpdate("1.1", zip11); };
  // Turning automatic downloads off while the archive is still served shows that it is the
  // setting, not the server, that stops the download.
  auto noAutoDownload = [&](UpdaterNet& t, Updater& u) {
    u.setAutomaticallyDownloads(false);
    t.serveUpdate("1.1", zip11);
  };
  // Runs a background check to Ready first, then clears settings. The announcement made during
  // this setup check therefore does not count towards the case's `announcedAfter`.
  auto staged = [&](UpdaterNet& t, Updater& u) {
    t.serveUpdate("1.1", zip11);
    t.check(u, false);
    ASSERT_EQ(u.phase().kind, Kind::Ready);
    QSettings().clear();
  };
  // A failure reached by a background check ends Idle with no window, while a user check ends
  // Failed with one. "auto download, user" expects two window requests, where the background run
  // expects one.
  const Case cases[] = {
      {"server error, user", true, status(500), Kind::Failed, 1, false},
      {"server error, background", false, status(500), Kind::Idle, 0, false},
      {"not modified, user", true, status(304), Kind::Failed, 1, false},
      {"not JSON, background", false, status(200, "<html>"), Kind::Idle, 0, false},
      {"not newer, user", true, feedOnly("1.0"), Kind::UpToDate, 1, false},
      {"not newer, background", false, feedOnly("0.9"), Kind::UpToDate, 0, false},
      {"system too old, background", false, feedOnly("1.1", "2.37"), Kind::UpToDate, 0, false},
      {"system new enough, background", false, feedOnly("1.1", "2.36"), Kind::Available, 1, true},
      {"newer without download, user", true, feedOnly("1.1"), Kind::Available, 1, false},
      {"auto download, background", false, autoDownload, Kind::Ready, 1, true},
      {"auto download, user", true, autoDownload, Kind::Ready, 2, true},
      {"auto download off, background", false, noAutoDownload, Kind::Available, 1, true},
      {"auto download off, user", true, noAutoDownload, Kind::Available, 1, false},
      {"staged, user", true, staged, Kind::Ready, 1, false},
      {"staged, background", false, staged, Kind::Ready, 0, false},
  };
  for (const Case& c : cases) {
    // TEST_F runs `SetUp` only once, so it is repeated here to give each row a clean server,
    // settings and cache.
    SetUp();
    auto u = make();
    c.arrange(*this, *u);
    // The count is taken after `arrange`, because the "staged" rows already fetched the feed while
    // arranging.
    const int before = server->count("/feed.json");
    EXPECT_EQ(check(*u, c.user), c.windows) << c.what;
    EXPECT_EQ(u->phase().kind, c.phase) << c.what << ": " << u->phase().message.toStdString();
    EXPECT_EQ(announced("1.1"), c.announcedAfter) << c.what;
    if (c.phase == Kind::Failed) EXPECT_EQ(u->phase().message, UpdateMessages::checkFailed) << c.what;
    // Only a staged update keeps the check from fetching.
    const bool wasStaged = c.phase == Kind::Ready && std::string(c.what).starts_with("staged");
    // Every row except the staged ones must request the feed at least once more during its own
    // check.
    EXPECT_EQ(server->count("/feed.json") > before, !wasStaged) << c.what;
    // `lastChecked` is set only when a feed was read and decided on (UpToDate, Available or
    // Ready). A Failed or Idle outcome leaves it empty.
    EXPECT_EQ(u->lastChecked().has_value(), c.phase != Kind::Failed && c.phase != Kind::Idle) << c.what;
  }
}

// "1.10" must count as newer than "1.9". The expected Available phase shows that versions are
// compared part by part as numbers, not as text, which would put "1.10" first.
TEST_F(UpdaterNet, AnnouncesEachVersionOnceAndSendsItsName) {
  auto u = make("1.9");
  u->setAutomaticallyDownloads(false);
  Route r;
  r.body = R"({"version":"1.10","url":"https://example.com/"})";
  server->route("/feed.json", r);
  EXPECT_EQ(check(*u, true), 1);
  EXPECT_FALSE(announced("1.10")) << "a user check does not mark the version";
  // The first background check marks 1.10 and asks for the window. The next background check finds
  // the mark and asks for none.
  EXPECT_EQ(check(*u, false), 1);
  EXPECT_EQ(check(*u, false), 0);
  EXPECT_EQ(u->phase().kind, Kind::Available);
  ASSERT_FALSE(server->requests().isEmpty());
  // The first logged request shows that the fetch carries the app's name and running version as
  // "Vault/1.9".
  EXPECT_EQ(server->requests().front(), "GET /feed.json Vault/1.9");
  // A later failed background check clears what was shown.
  server->route("/feed.json", Route{500});
  // `lastChecked` is captured before the failing check, to show that a failure does not move it.
  const auto last = u->lastChecked();
  check(*u, false);
  EXPECT_EQ(u->phase().kind, Kind::Idle);
  EXPECT_EQ(u->lastChecked(), last);
}

TEST_F(UpdaterNet, OnlyHttpsIsFetched) {
  const QByteArray zip = sealedAppZip(work, "1.1");
  // A feed address that is not https leaves the updater inert.
  for (const QString& feed : {server->url("/feed.json").replace("https:", "http:"),
                              QStringLiteral("file:///etc/passwd"), QStringLiteral("not a url")}) {
    // Each feed address is rewritten into the app-info before the updater is built. For every one,
    // `feedURL` comes back empty and a background check does nothing visible.
    writeAppInfo(QString::fromStdString(install.string()), appInfo("1.0", feed));
    Updater u(*Bundle::open(QString::fromStdString(install.string())));
    EXPECT_FALSE(u.feedURL());
    EXPECT_EQ(check(u, false), 0);
    EXPECT_EQ(u.phase().kind, Kind::Idle);
  }
  // A download address that is not https is only announced.
  auto u = make();
  Route r;
  // The feed is served over https, but its archive address is rewritten to http. The check may
  // still announce 1.1 but must not fetch the archive.
  r.body = feedFor("1.1", server->url("/v.zip").replace("https:", "http:"), zip);
  server->route("/feed.json", r);
  check(*u, false);
  EXPECT_EQ(u->phase().kind, Kind::Available);
  // A version that could name another folder fails the decode, and the
  // user is told it is the feed, not the connection.
  r.body = feedFor("1.1/../../x", server->url("/v.zip"), zip);
  server->route("/feed.json", r);
  check(*u, true);
  EXPECT_EQ(u->phase().kind, Kind::Failed);
  EXPECT_EQ(u->phase().message, UpdateMessages::unusableVersion("1.1/../../x"));
  EXPECT_EQ(u->phase().message,
            "The update feed names the version \u201C1.1/../../x\u201D, which can\u2019t be used as a version number.");
  // The same unusable feed, met by a background check, ends Idle and shows nothing.
  check(*u, false);
  EXPECT_EQ(u->phase().kind, Kind::Idle);
  // A redirect may not leave https.
  server->route("/feed.json", Route{302, {}, 0, 0, -1, server->url("/other.json").replace("https:", "http:")});
  check(*u, true);
  EXPECT_EQ(u->phase().kind, Kind::Failed);
  EXPECT_EQ(server->count("/v.zip"), 0);
  EXPECT_EQ(server->count("/other.json"), 0);
  // An oversized feed is not read to its end.
  server->route("/feed.json", Route{200, QByteArray(Updater::maxFeedBytes + 10, ' ') + "{}"});
  check(*u, true);
  EXPECT_EQ(u->phase().kind, Kind::Failed);
}

// The table pins a boundary. A body one byte short, or up to 1024 bytes over the announced length,
// is reported as incomplete; at 1025 bytes over, the read is cut off as too large.
TEST_F(UpdaterNet, SizeRules) {
  const QByteArray zip = sealedAppZip(work, "1.1");
  struct Case {
    const char* what;
    qint64 extra; // bytes the server sends beyond the announced length
    QString message;
  } cases[] = {
      {"one byte missing", -1, UpdateMessages::incomplete},
      {"1024 bytes too many", 1024, UpdateMessages::incomplete},
      {"1025 bytes too many", 1025, UpdateMessages::tooLarge},
  };
  for (const auto& c : cases) {
    SetUp();
    auto u = make();
    Route archive;
    // A negative `extra` trims the zip, so -1 serves size - 1 bytes. A positive value appends that
    // many 'z' bytes, so 1024 serves size + 1024.
    archive.body = c.extra < 0 ? zip.left(zip.size() + c.extra) : zip + QByteArray(c.extra, 'z');
    // The feed is built from the intact zip, while the archive route overrides what is actually
    // served.
    serveUpdate("1.1", zip, std::nullopt, archive);
    check(*u, false);
    EXPECT_EQ(u->phase().kind, Kind::Failed) << c.what;
    EXPECT_EQ(u->phase().message, c.message) << c.what;
  }
  // Above the cap nothing is fetched; a negative length is never reserved.
  for (qint64 length : {Updater::maxDownloadBytes + 1, std::numeric_limits<qint64>::max(), qint64(-5)}) {
    SetUp();
    auto u = make();
    serveUpdate("1.1", zip, length);
    check(*u, false);
    EXPECT_EQ(u->phase().kind, Kind::Failed) << length;
    EXPECT_EQ(u->phase().message, UpdateMessages::tooLarge) << length;
    // Only the positive lengths are checked for no archive request; the negative case is checked
    // by its message alone.
    if (length > 0) EXPECT_EQ(server->count("/v.zip"), 0) << length;
  }
  SetUp();
  auto u = make();
  // A 404 for the archive is a download failure, distinct from the incomplete and too-large
  // messages.
  serveUpdate("1.1", zip, std::nullopt, Route{404});
  check(*u, false);
  EXPECT_EQ(u->phase().message, UpdateMessages::downloadFailed);
}

TEST_F(UpdaterNet, ProgressPointsDoNotDependOnChunking) {
  const qsizetype size = 600 * 1024;
  const QByteArray body = randomBytes(size);
  // With 614400 bytes, the progress reports are expected at 262145 and 524290 bytes, then at the
  // end. For example, 262145 / 614400 ≈ 0.4267.
  const QList<double> expected{262145.0 / size, 524290.0 / size, 1.0};
  // The same list for chunk settings 0, 65536 and 1 shows that reports follow bytes received, not
  // how the server splits its writes.
  for (int chunk : {0, 65536, 1}) {
    SetUp();
    auto u = make();
    Route archive;
    archive.chunk = chunk;
    serveUpdate("1.1", body, std::nullopt, archive);
    QList<double> points;
    // Only Downloading phases with progress above zero are collected, so the starting zero and the
    // later phases stay out of the list.
    QObject::connect(u.get(), &Updater::phaseChanged, [&] {
      if (u->phase().kind == Kind::Downloading && u->phase().progress > 0) points << u->phase().progress;
    });
    check(*u, false);
    EXPECT_EQ(points, expected) << "chunk " << chunk;
    // Not a zip: the download itself was fine.
    EXPECT_EQ(u->phase().message, UpdateMessages::unpackRefused + "its archive couldn\u2019t be read as a zip file.");
  }
}

TEST_F(UpdaterNet, AStallFailsAndTheNextCheckWorks) {
  const QByteArray zip = sealedAppZip(work, "1.1");
  auto u = make();
  // A 700 ms idle timeout makes the stalled route fail quickly instead of waiting for the default
  // timeout.
  u->setIdleTimeout(700);
  Route stalled;
  stalled.stallAfter = 100;
  serveUpdate("1.1", zip, std::nullopt, stalled);
  check(*u, false);
  EXPECT_EQ(u->phase().kind, Kind::Failed);
  EXPECT_TRUE(u->phase().message.startsWith(UpdateMessages::otherPrefix)) << u->phase().message.toStdString();
  // Serving the archive normally again and checking shows that a stalled download leaves nothing
  // behind that blocks the next attempt.
  serveUpdate("1.1", zip);
  check(*u, true);
  EXPECT_EQ(u->phase().kind, Kind::Ready) << u->phase().message.toStdString();
}

TEST_F(UpdaterNet, OverlappingChecksMakeOneArchiveRequest) {
  const QByteArray zip = sealedAppZip(work, "1.1");
  auto u = make();
  Route slow;
  // Small chunks with 20 ms pauses keep the download running long enough for the second and third
  // checks to arrive while it is still in progress.
  slow.chunk = 4096;
  slow.pauseMs = 20;
  serveUpdate("1.1", zip, std::nullopt, slow);
  QSignalSpy done(u.get(), &Updater::checkFinished);
  u->check(false);
  u->check(true);
  u->check(false);
  // Waits for all three checks to report finished and for the download to be over. The later
  // checks must join the running one rather than fetch the archive again.
  ASSERT_TRUE(waitUntil([&] { return done.count() >= 3 && u->phase().kind != Kind::Downloading; }));
  EXPECT_EQ(u->phase().kind, Kind::Ready) << u->phase().message.toStdString();
  EXPECT_EQ(server->count("/v.zip"), 1);
  ASSERT_TRUE(u->stagedApp());
  EXPECT_TRUE(CodeSeal::verify(*u->stagedApp()));
  // A check while staged fetches nothing and keeps the staged update.
  check(*u, true);
  EXPECT_EQ(u->phase().kind, Kind::Ready);
  EXPECT_EQ(server->count("/v.zip"), 1);
}

// A staged app must be at the top of the archive, carry exactly the feed's version and identifier,
// and match its seal file for file. "2.0" against "2.0.0" fails, so version strings must match
// exactly.
TEST_F(UpdaterNet, StagedAppMustBeThisAppAtThisVersionUnderItsSeal) {
  struct Case {
    const char* what;
    QString feedVersion;
    std::function<QByteArray(UpdaterNet&)> zip;
    QString message;
  } cases[] = {
      {"good", "1.1", [](UpdaterNet& t) { return sealedAppZip(t.work, "1.1"); }, QString()},
      {"app in a subfolder", "1.1",
       [](UpdaterNet&) { return ZipMaker().dir("Release").file("Release/Vault.app/app-info.json", "{}").bytes(); },
       UpdateMessages::noApp},
      {"2.0 against 2.0.0", "2.0.0", [](UpdaterNet& t) { return sealedAppZip(t.work, "2.0"); }, UpdateMessages::mismatch},
      {"another app", "1.1",
       [](UpdaterNet& t) {
         // Rewrites the app-info with another identifier and reseals with the same key. The seal
         // is valid, so only the identity can cause the mismatch.
         return sealedAppZip(t.work, "1.1", [](const QString& app) {
           QVariantMap info = appInfo("1.1");
           info["CFBundleIdentifier"] = "app.test.other";
           writeAppInfo(app, info);
           CodeSeal::write(app, privateKey());
         });
       },
       UpdateMessages::mismatch},
      {"a byte changed", "1.1",
       [](UpdaterNet& t) {
         return sealedAppZip(t.work, "1.1", [](const QString& app) {
           // Overwrites the first byte of a sealed file after sealing, so its content no longer
           // matches the seal.
           QFile f(app + "/lib/data.txt");
           f.open(QIODevice::ReadWrite);
           f.write("X");
         });
       },
       UpdateMessages::sealDamaged},
      {"a file extra", "1.1",
       [](UpdaterNet& t) {
         // Adds an empty file that the seal does not list.
         return sealedAppZip(t.work, "1.1", [](const QString& app) { QFile(app + "/lib/more").open(QIODevice::WriteOnly); });
       },
       UpdateMessages::sealDamaged},
      {"a file missing", "1.1",
       [](UpdaterNet& t) {
         return sealedAppZip(t.work, "1.1", [](const QString& app) { QFile::remove(app + "/lib/data.txt"); });
       },
       UpdateMessages::sealDamaged},
      {"no seal", "1.1",
       [](UpdaterNet& t) {
         // Removes the seal file itself, which is reported the same way as a damaged seal.
         return sealedAppZip(t.work, "1.1", [](const QString& app) { QFile::remove(app + "/.orrery-seal"); });
       },
       UpdateMessages::sealDamaged},
  };
  for (const auto& c : cases) {
    SetUp();
    auto u = make();
    serveUpdate(c.feedVersion, c.zip(*this));
    check(*u, false);
    if (c.message.isEmpty()) {
      EXPECT_EQ(u->phase().kind, Kind::Ready) << c.what << ": " << u->phase().message.toStdString();
      const QString staging = u->stagingFolder();
      // Staging holds the app under `<staging>/<version>/Vault.app`.
      EXPECT_EQ(u->stagedApp(), staging + "/1.1/Vault.app");
      // All group and other permission bits (mask 0x0077) must be clear, so only the owner can
      // reach the staging folder. The downloaded zip must be gone once it has been unpacked.
      EXPECT_EQ(QFileInfo(staging).permissions() & 0x0077, QFile::Permissions(0)) << "staging is private";
      EXPECT_FALSE(QFile::exists(staging + "/update.zip"));
    } else {
      EXPECT_EQ(u->phase().kind, Kind::Failed) << c.what;
      EXPECT_EQ(u->phase().message, c.message) << c.what;
      EXPECT_FALSE(u->stagedApp()) << c.what;
    }
  }
  // A bad signature stops before anything is written.
  SetUp();
  auto u = make();
  const QByteArray zip = sealedAppZip(work, "1.1");
  Route archive;
  // Alters the first two bytes of the served archive while the feed is built from the intact zip.
  // The archive then fails the signature check before a staging folder is even created.
  archive.body = QByteArray(zip).replace(0, 2, "PL");
  serveUpdate("1.1", zip, std::nullopt, archive);
  check(*u, false);
  EXPECT_EQ(u->phase().message, UpdateMessages::badSignature);
  EXPECT_FALSE(QFile::exists(u->stagingFolder()));
}

TEST_F(UpdaterNet, StartChecksEightSecondsLater) {
  auto u = make("1.0");
  u->setAutomaticallyDownloads(false);
  Route r;
  r.body = R"({"version":"1.0","url":"https://example.com/"})";
  server->route("/feed.json", r);
  QElapsedTimer clock;
  clock.start();
  u->start();
  ASSERT_TRUE(waitUntil([&] { return u->phase().kind == Kind::UpToDate; }, bx::test::patienceMs()));
  // The delayed start is expected after 8 seconds; 7900 ms leaves room for timer slack. Exactly
  // one feed request follows.
  EXPECT_GE(clock.elapsed(), 7900);
  EXPECT_EQ(server->count("/feed.json"), 1);
}

TEST_F(UpdaterNet, ACopyThatCannotBeReplacedIsOnlyAnnounced) {
  const QByteArray zip = sealedAppZip(work, "1.1");
  QVariantMap info = appInfo("1.0", server->url("/feed.json"));
  // A Bundle made directly for a path that does not exist. With no folder to replace, the update
  // can only be announced, and the archive is never fetched.
  Bundle elsewhere{QString::fromStdString((install / "not-here/Vault").string()), info};
  Updater u(elsewhere);
  EXPECT_FALSE(u.canInstallInPlace());
  serveUpdate("1.1", zip);
  EXPECT_EQ(check(u, false), 1);
  EXPECT_EQ(u.phase().kind, Kind::Available);
  EXPECT_EQ(server->count("/v.zip"), 0);
}

TEST_F(UpdaterNet, AFolderThatIsNotProvablyItsOwnIsNeverReplaced) {
  // An install folder that holds someone else's file, or that no install
  // record describes, is never downloaded into or replaced: the update is
  // only announced, and the window says why in place of the usual hint.
  const QByteArray zip = sealedAppZip(work, "1.1");
  const QString folder = QString::fromStdString(install.string());
  struct Case {
    const char* what;
    std::function<void()> arrange;
    QString message;
  } cases[] = {
      {"a stranger's file", [&] { install.write("share/keyrings/login.keyring", "secret"); },
       "Vault can\u2019t update itself: its folder " + folder +
           " also holds \u201Cshare\u201D, which isn\u2019t part of Vault. Install Vault into a folder of its own "
           "to get updates."},
      {"a stranger's file in a folder of ours",
       [&] {
         // `bin/vault` is written before the record, so it counts as Vault's own.
         // `bin/other-program` comes after the record, so it is a stranger inside a known folder
         // and is named by its full path, unlike the unknown top-level "share".
         install.write("bin/vault", "#!/bin/sh\n");
         ASSERT_TRUE(InstallManifest::write(folder, {folder}));
         install.write("bin/other-program", "#!/bin/sh\n");
       },
       "Vault can\u2019t update itself: its folder " + folder +
           " also holds \u201Cbin/other-program\u201D, which isn\u2019t part of Vault. Install Vault into a folder "
           "of its own to get updates."},
      {"no install record", [&] { QFile::remove(folder + "/.orrery-manifest"); },
       "Vault can\u2019t update itself: nothing shows that its folder " + folder +
           " holds only Vault. Install Vault again into a folder of its own to get updates."},
  };
  for (const auto& c : cases) {
    SetUp();
    // Empties the install folder before each case, so `make` writes a fresh app-info and record,
    // and the folder starts out replaceable until `arrange` changes it.
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    auto u = make();
    ASSERT_TRUE(u->canInstallInPlace()) << c.what;
    c.arrange();
    EXPECT_FALSE(u->canInstallInPlace()) << c.what;
    EXPECT_EQ(u->notOwnFolder(), c.message) << c.what;
    serveUpdate("1.1", zip);
    check(*u, false);
    EXPECT_EQ(u->phase().kind, Kind::Available) << c.what;
    EXPECT_EQ(server->count("/v.zip"), 0) << c.what;
    // The window's "hint" label must carry the same reason that `notOwnFolder` gives.
    UpdateView view(*u);
    const auto* hint = view.findChild<QLabel*>("hint");
    ASSERT_TRUE(hint) << c.what;
    EXPECT_EQ(hint->text(), c.message) << c.what;
  }
  // Leaves an empty install folder behind after the last case.
  QDir(folder).removeRecursively();
  QDir().mkpath(folder);
}

TEST_F(UpdaterNet, WithoutFeedOnlyTheUserHearsWhyAndWithoutKeyItIsAnnounced) {
  writeAppInfo(QString::fromStdString(install.string()), appInfo("1.0"));
  Updater inert(*Bundle::open(QString::fromStdString(install.string())));
  QSignalSpy phases(&inert, &Updater::phaseChanged);
  // Without a feed, neither starting nor a background check changes the phase or asks for the
  // window.
  inert.start();
  EXPECT_EQ(check(inert, false), 0);
  EXPECT_EQ(phases.count(), 0);
  // Asked by the user, a copy without a feed says so in the update window.
  EXPECT_EQ(check(inert, true), 1);
  EXPECT_EQ(inert.phase(),
            Updater::Phase::failed("This copy of Vault doesn\u2019t get updates: it was built without an update feed."));
  EXPECT_TRUE(server->requests().isEmpty());

  const QByteArray zip = sealedAppZip(work, "1.1");
  // A null public key means downloads cannot be verified. The update is only announced, and even
  // an explicit `download` call changes nothing and fetches nothing.
  auto u = make("1.0", {{"OrreryUpdatePublicKey", QVariant()}});
  EXPECT_FALSE(u->publicKey());
  serveUpdate("1.1", zip);
  check(*u, false);
  EXPECT_EQ(u->phase().kind, Kind::Available);
  u->download(*u->phase().feed);
  EXPECT_EQ(u->phase().kind, Kind::Available);
  EXPECT_EQ(server->count("/v.zip"), 0);
}

TEST_F(UpdaterNet, AStagingFolderThatIsALinkIsRefusedBeforeAnythingIsRemoved) {
  const QByteArray zip = sealedAppZip(work, "1.1");
  // The staging folder itself, or the identifier folder above it, replaced
  // by a link to a folder of the user's.
  for (const bool parent : {false, true}) {
    SetUp();
    auto u = make();
    bx::test::TempDir victim{"victim"};
    victim.write("keep/precious.txt", "mine");
    victim.write("keep/OrreryUpdate/also.txt", "mine too");
    const QString staging = u->stagingFolder();
    const QString linkAt = parent ? QFileInfo(staging).absolutePath() : staging;
    // The link's own parent must exist before `QFile::link` can create the link.
    QDir().mkpath(QFileInfo(linkAt).absolutePath());
    ASSERT_TRUE(QFile::link(QString::fromStdString((victim / "keep").string()), linkAt));
    serveUpdate("1.1", zip);
    check(*u, false);
    EXPECT_EQ(u->phase().kind, Kind::Failed) << parent;
    // The failure must name the linked path, and both of the user's files must be untouched
    // afterwards.
    EXPECT_TRUE(u->phase().message.endsWith(linkAt + " is not a folder.")) << u->phase().message.toStdString();
    EXPECT_EQ(victim.read("keep/precious.txt"), "mine") << parent;
    EXPECT_EQ(victim.read("keep/OrreryUpdate/also.txt"), "mine too") << parent;
    // Removes the link, so the next case's `SetUp` and staging start from a real path.
    QFile::remove(linkAt);
  }
}

TEST_F(UpdaterNet, AnUpdateLeftStagedIsTakenUpAtTheNextStart) {
  const QByteArray zip = sealedAppZip(work, "1.1");
  struct Case {
    const char* what;
    bool note;          // the install script gave up: the app was still running
    bool tamper;        // a staged file changed while nothing ran
    QString running;    // the version that starts next
    bool taken;
  } cases[] = {
      {"script gave up", true, false, "1.0", true},
      {"app ended without installing", false, false, "1.0", true},
      {"staged copy changed", true, true, "1.0", false},
      {"installed meanwhile", true, false, "1.1", false},
  };
  for (const auto& c : cases) {
    SetUp();
    QString staging, app;
    {
      // The first updater lives only in this block and is destroyed before the next one is made,
      // as if the app had quit with the update staged.
      auto first = make();
      serveUpdate("1.1", zip);
      check(*first, false);
      ASSERT_EQ(first->phase().kind, Kind::Ready) << first->phase().message.toStdString();
      staging = first->stagingFolder();
      app = *first->stagedApp();
    }
    // An empty "still-running" file in staging is the note the install script leaves when the app
    // outlived its wait.
    if (c.note) QFile(staging + "/still-running").open(QIODevice::WriteOnly);
    if (c.tamper) {
      QFile f(app + "/lib/data.txt");
      ASSERT_TRUE(f.open(QIODevice::ReadWrite));
      f.write("X");
    }
    // A running version of 1.1 means the staged update is already installed, so the next start
    // must not take it up.
    auto next = make(c.running);
    QSignalSpy windows(next.get(), &Updater::windowRequested);
    next->start();
    if (c.taken) {
      ASSERT_TRUE(waitUntil([&] { return next->phase().kind == Kind::Ready; }, bx::test::patienceMs())) << c.what;
      EXPECT_EQ(next->stagedApp(), app) << c.what;
      EXPECT_EQ(next->phase().feed->version, "1.1") << c.what;
      // The interrupted flag mirrors the note, and the note file is removed once it has been read.
      EXPECT_EQ(next->installWasInterrupted(), c.note) << c.what;
      // Only the user who quit and saw nothing happen is told, once.
      EXPECT_EQ(windows.count(), c.note ? 1 : 0) << c.what;
      EXPECT_FALSE(QFile::exists(staging + "/still-running")) << c.what;
      UpdateView view(*next);
      auto* said = view.findChild<QLabel*>("interrupted");
      EXPECT_EQ(said ? said->text() : QString(),
                // The window names the running app (a test build: App).
                c.note ? "It wasn\u2019t installed when you last quit App, because App was still running a minute "
                         "later."
                       : QString())
          << c.what;
    } else {
      // This always-false wait just lets 1.5 seconds pass, giving the start time to take up the
      // staged update if it wrongly would. Its result is ignored.
      waitUntil([] { return false; }, 1500);
      EXPECT_EQ(next->phase().kind, Kind::Idle) << c.what;
      EXPECT_FALSE(next->stagedApp()) << c.what;
    }
  }
}
