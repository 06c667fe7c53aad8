/*
 * Tests how the app picks its launch path from environment switches, the order of the launch
 * steps, the parsing of the self-test port, and that the app's data, cache and settings folders
 * end up owner-only. Launch::run gets a Recorder's hooks and two target callbacks that all append
 * to one log, so each case compares the exact sequence of steps; the task it returns is polled
 * until done. The folder tests point the XDG variables or the QSettings path into a temporary
 * directory and read the permission bits with stat.
 */
#include "FakeShellStore.h"
#include "ShellTestSupport.h"
#include "Shell/Harness.h"
#include "Shell/AppSession.h"
#include "support/TempDir.h"

#include <QFile>
#include <QStandardPaths>

#include <sys/stat.h>
#include "support/Patience.h"

using namespace bx;
using namespace bx::test;

namespace {

class LaunchTest : public ShellTest {};

// Hooks that log when they run; the harness scripts pause like real ones.
struct Recorder {
  // One log shared by the hooks and the targets, in call order.
  QStringList log;
  // Started by the test before Launch::run; uiTestAt reads it to measure the self-test delay.
  QElapsedTimer clock;
  // -1 until uiTestRun runs.
  qint64 uiTestAt = -1;

  HarnessHooks hooks() {
    HarnessHooks h;
    h.warmUpReader = [this] { log << "warmUp"; };
    // The demo pauses before finishing, so run returns while it is still pending.
    h.demoRun = [this]() -> orrery::Task<> {
      log << "demo";
      co_await orrery::pause(10);
    };
    h.uiTestRun = [this]() -> orrery::Task<> {
      uiTestAt = clock.elapsed();
      log << "uiTest";
      co_return;
    };
    h.snapshotRun = [this]() -> orrery::Task<> {
      log << "snapshot";
      co_return;
    };
    return h;
  }
};

} // namespace

TEST_F(LaunchTest, PathTableFromTheEnvironment) {
  struct Case {
    const char* name;
    QList<std::pair<const char*, const char*>> env;
    LaunchPath path;
    QStringList log;
  };
  // An empty value counts as set. Demo wins over a port, a self-test switch wins over a snapshot,
  // a port that is no number selects nothing, and a snapshot over the demo vault skips the
  // scheduler.
  const QList<Case> cases{
      {"none", {}, LaunchPath::Normal, {"warmUp", "reload", "scheduler"}},
      {"demo empty", {{"BRINDLEBOX_DEMO_DIR", ""}}, LaunchPath::Demo, {"warmUp", "reload", "demo"}},
      {"demo and port",
       {{"BRINDLEBOX_DEMO_DIR", "/x"}, {"BRINDLEBOX_UITEST_PORT", "1143"}},
       LaunchPath::Demo,
       {"warmUp", "reload", "demo"}},
      {"snapshot alone",
       {{"BRINDLEBOX_SNAPSHOT_DIR", ""}},
       LaunchPath::Normal,
       {"warmUp", "reload", "snapshot", "scheduler"}},
      {"snapshot over the demo vault",
       {{"BRINDLEBOX_SNAPSHOT_DIR", "/tmp"}, {"BRINDLEBOX_SNAPSHOT_DEMO", ""}},
       LaunchPath::Normal,
       {"warmUp", "reload", "snapshot"}},
      {"self-test and snapshot",
       {{"BRINDLEBOX_UITEST_SCRUB", ""}, {"BRINDLEBOX_SNAPSHOT_DIR", "/tmp"}},
       LaunchPath::UITest,
       {"warmUp", "reload", "uiTest"}},
      {"network switch", {{"BRINDLEBOX_UITEST_NETWORK", ""}}, LaunchPath::UITest, {"warmUp", "reload", "uiTest"}},
      {"port abc", {{"BRINDLEBOX_UITEST_PORT", "abc"}}, LaunchPath::Normal, {"warmUp", "reload", "scheduler"}},
  };
  for (const Case& c : cases) {
    QProcessEnvironment env;
    for (const auto& [k, v] : c.env) env.insert(QString::fromLatin1(k), QString::fromLatin1(v));
    // choosePath reads only the environment it is given, never the process one.
    EXPECT_EQ(Launch::choosePath(env), c.path) << c.name;

    Recorder rec;
    rec.clock.start();
    HarnessHooks hooks = rec.hooks();
    QObject context;
    // Targets: the reload callback, the scheduler callback and a context object that outlives the
    // run here.
    Launch::Targets targets{[&rec] { rec.log << "reload"; }, [&rec] { rec.log << "scheduler"; }, &context};
    auto task = Launch::run(targets, hooks, env);
    // The sequence never blocks: reload is under way before the paths wait.
    EXPECT_GE(rec.log.size(), 2) << c.name;
    QTRY_VERIFY_WITH_TIMEOUT(task.done(), bx::test::patienceMs());
    EXPECT_EQ(task.result(), c.path) << c.name;
    EXPECT_EQ(rec.log, c.log) << c.name;
    if (c.path == LaunchPath::UITest) {
      // uiTestAt counts milliseconds from the clock's start, so at least 1500 shows the self-test
      // waited.
      EXPECT_GE(rec.uiTestAt, 1500) << "the self-test starts 1.5 s later";
    }
  }
}

TEST_F(LaunchTest, PortValues) {
  // Digits with an optional plus sign, no spaces, 0 to 65535: "65536" and "-1" are rejected, "+5"
  // reads 5 and "-0" reads 0.
  const QList<std::pair<const char*, std::optional<quint16>>> cases{
      {"1143", 1143}, {"0", 0}, {"65535", 65535}, {"65536", std::nullopt}, {"", std::nullopt},
      {" 12", std::nullopt}, {"12a", std::nullopt}, {"-1", std::nullopt}, {"+5", 5}, {"-0", 0},
  };
  for (const auto& [value, port] : cases) {
    QProcessEnvironment env;
    env.insert("BRINDLEBOX_UITEST_PORT", value);
    EXPECT_EQ(Launch::uiTestPort(env), port) << value;
  }
  EXPECT_EQ(Launch::uiTestPort(QProcessEnvironment()), std::nullopt);
}

TEST_F(LaunchTest, SelfTestWaitEndsWithItsContext) {
  Recorder rec;
  HarnessHooks hooks = rec.hooks();
  QProcessEnvironment env;
  env.insert("BRINDLEBOX_UITEST_NETWORK", "");
  auto* context = new QObject;
  auto task = Launch::run({[] {}, [] {}, context}, hooks, env);
  // Deleting the context while the self-test still waits must cancel it; 1.7 s later it has not
  // run.
  delete context;
  QTest::qWait(1700);
  EXPECT_FALSE(rec.log.contains("uiTest"));
}

TEST(OwnFolders, DataCacheAndSettingsFoldersAreOwnerOnly) {
  const test::TempDir home("bx-own-folders");
  const std::filesystem::path data = home / "data", cache = home / "cache", config = home / "config";
  // Saved so the test can restore them; a null value means the variable was unset and is removed
  // again.
  const QByteArray saved[] = {qgetenv("XDG_DATA_HOME"), qgetenv("XDG_CACHE_HOME"), qgetenv("XDG_CONFIG_HOME")};
  qputenv("XDG_DATA_HOME", QByteArray::fromStdString(data.string()));
  qputenv("XDG_CACHE_HOME", QByteArray::fromStdString(cache.string()));
  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config.string()));
  // One left open by an earlier run, the others not there yet.
  const std::string open = QStandardPaths::writableLocation(QStandardPaths::CacheLocation).toStdString();
  // The cache folder is made now with 0755, as an earlier run might have left it; the data and
  // config folders don't exist yet, so makeOwnFoldersPrivate has to both create and tighten.
  std::filesystem::create_directories(open);
  ASSERT_EQ(::chmod(open.c_str(), 0755), 0);
  AppSession::makeOwnFoldersPrivate();
  for (const auto location :
       {QStandardPaths::AppDataLocation, QStandardPaths::CacheLocation, QStandardPaths::AppConfigLocation}) {
    const QString path = QStandardPaths::writableLocation(location);
    // Confirms each location moved under the temporary home, so the mode checks never read the
    // user's real folders.
    EXPECT_TRUE(path.startsWith(QString::fromStdString(home.path().string()))) << path.toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    // 07777 keeps the permission, setuid, setgid and sticky bits; exactly 0700 is required.
    EXPECT_EQ(st.st_mode & 07777, 0700u) << path.toStdString();
  }
  const char* names[] = {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"};
  for (int i = 0; i < 3; ++i) {
    if (saved[i].isNull())
      qunsetenv(names[i]);
    else
      qputenv(names[i], saved[i]);
  }
}

// QSettings rewrites its file on each sync; every rewrite must still come out 0600 in a 0700
// folder.
TEST(OwnFolders, TheSettingsFileIsOwnerOnlyThroughItsRewrites) {
  const test::TempDir home("bx-own-settings");
  const std::filesystem::path config = home / "config";
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(config.string()));
  QCoreApplication::setOrganizationName(QStringLiteral("Brindlebox"));
  QCoreApplication::setApplicationName(QStringLiteral("Brindlebox"));
  // Under a 022 umask a new file would be 0644 and a folder 0755; umask returns the old mask,
  // restored at the end.
  const mode_t umaskBefore = ::umask(022);  // as most desktops have it
  const auto mode = [](const std::filesystem::path& p) {
    struct stat st {};
    // 0 stands for a missing path, so a missing file fails the mode checks instead of aborting.
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
  };
  const std::filesystem::path file = QFile::encodeName(QSettings().fileName()).toStdString();
  ASSERT_EQ(file.parent_path(), config / "Brindlebox");

  // A first start, then a second over the file the first wrote.
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    AppSession::makeOwnFoldersPrivate();
    for (int write = 0; write < 2; ++write) {
      QSettings settings;
      // Writes 3 then 4, so the read after each start sees 4.
      settings.setValue(QStringLiteral("scheduleHours"), 3 + write);
      settings.sync();
      ASSERT_EQ(settings.status(), QSettings::NoError);
      EXPECT_EQ(mode(file), 0600u);
      EXPECT_EQ(mode(file.parent_path()), 0700u);
    }
    EXPECT_EQ(QSettings().value(QStringLiteral("scheduleHours")).toInt(), 4);
  }

  // A file and folder an earlier version left open are closed at the next start.
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  ASSERT_EQ(::chmod(file.parent_path().c_str(), 0755), 0);
  AppSession::makeOwnFoldersPrivate();
  EXPECT_EQ(mode(file), 0600u);
  EXPECT_EQ(mode(file.parent_path()), 0700u);
  EXPECT_EQ(QSettings().value(QStringLiteral("scheduleHours")).toInt(), 4) << "nothing of it is lost";
  ::umask(umaskBefore);
}
