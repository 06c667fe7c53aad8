// The real application, installed as a user installs it, updates itself.
// `cmake --install` lays the build out in a temporary folder; its app-info
// gets a feed on 127.0.0.1 and the test key (what BX_UPDATE_FEED_URL and
// BX_UPDATE_PUBLIC_KEY write at configure time); newer versions, installed
// the same way, sealed, zipped and signed, are served over HTTPS. The app
// runs under its own Xvfb and is judged from outside: requests, files,
// processes and exit statuses.
//
//   1. A staged update installs when the app is ended by SIGTERM, without
//      reopening it; the installed desktop entry names the folder as it is
//      now, not the folder the update was packed in.
//   2. Started from that entry, the app takes the next update; "Restart
//      Now" (Return in the update window) installs it and reopens it from
//      the same folder, where it runs as the new version.
//   3. An install never moves into a folder that holds someone else's
//      files, and an update never replaces one.

#include "UpdaterFixtures.h"

#include "support/Process.h"
#include "support/TestCerts.h"

#include "Updater/Bundle.h"
#include "Updater/CodeSeal.h"
#include "Updater/InstallManifest.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include "support/Patience.h"

using namespace orrery;
using namespace orrery::test;

namespace {

QString str(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Sets keys of a folder's app-info, keeping the rest as installed.
void setAppInfo(const QString& folder, const QJsonObject& keys) {
  QJsonObject info = QJsonDocument::fromJson(readAll(folder + "/app-info.json")).object();
  for (auto it = keys.begin(); it != keys.end(); ++it) info.insert(it.key(), it.value());
  QFile f(folder + "/app-info.json");
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(QJsonDocument(info).toJson());
}

class InstalledApp : public WithFeedServer {
public:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "xdotool", "cmake"})
      if (QStandardPaths::findExecutable(tool).isEmpty()) GTEST_SKIP() << tool << " missing";
    // The reopened app is orphaned by the install script; as its
    // subreaper the test can still collect its exit status.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    server->clear();
    // As /proc names the running program: no link on the way.
    dest = QFileInfo(str(root.path())).canonicalFilePath() + "/Apps/Brindlebox";
    startDisplay();
  }

  void TearDown() override {
    for (const pid_t pid : running()) ::kill(pid, SIGKILL);
    if (xvfb > 0) bx::test::stopServer(xvfb);
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
  }

  // Stripped: a smaller archive to seal, zip, serve and unpack.
  static void install(const QString& prefix) {
    const auto r = bx::test::runCommand({"cmake", "--install", BX_BINARY_DIR, "--prefix", prefix.toStdString(), "--strip"});
    ASSERT_TRUE(r.ok()) << r.out << r.err;
  }

  QJsonObject feedKeys() const {
    return {{"OrreryUpdateFeedURL", server->url("/feed.json").replace("localhost", "127.0.0.1")},
            {"OrreryUpdatePublicKey", publicKeyBase64()}};
  }

  // Installs the build as `version`, seals it, and serves it as the update.
  void serveVersion(const QString& version) {
    const QString pack = str(root / ("pack-" + version.toStdString()) / "Brindlebox.app");
    install(pack);
    QJsonObject keys = feedKeys();
    keys.insert("CFBundleShortVersionString", version);
    setAppInfo(pack, keys);
    ASSERT_TRUE(CodeSeal::write(pack, privateKey()));
    const QString zip = QFileInfo(pack).absolutePath() + "/update.zip";
    const auto zipped = bx::test::runCommand(
        {BX_BINARY_DIR "/OrreryKit/tools/orrery-seal/orrery-seal", "zip", pack.toStdString(), zip.toStdString()});
    ASSERT_TRUE(zipped.ok()) << zipped.err;
    serveUpdate(version, readAll(zip));
  }

  void startDisplay() {
    const auto log = root / "xvfb.log";
    xvfb = bx::test::spawnServer({"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x900x24"}, log);
    ASSERT_TRUE(waitUntil(
        [&] {
          const auto m = QRegularExpression("^(\\d+)$", QRegularExpression::MultilineOption)
                             .match(QString::fromUtf8(readAll(str(log))));
          if (m.hasMatch()) display = ":" + m.captured(1);
          return !display.isEmpty();
        },
        20000))
        << "Xvfb did not start";
  }

  QProcessEnvironment environment() const {
    QProcessEnvironment env;
    env.insert("PATH", qEnvironmentVariable("PATH"));
    for (const char* d : {"home", "config", "data", "cache", "state", "runtime", "tmp", "vault"})
      QDir().mkpath(str(root / "env" / d));
    QFile::setPermissions(str(root / "env/runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    env.insert("HOME", str(root / "env/home"));
    env.insert("XDG_CONFIG_HOME", str(root / "env/config"));
    env.insert("XDG_DATA_HOME", str(root / "env/data"));
    env.insert("XDG_CACHE_HOME", str(root / "env/cache"));
    env.insert("XDG_STATE_HOME", str(root / "env/state"));
    env.insert("XDG_RUNTIME_DIR", str(root / "env/runtime"));
    env.insert("TMPDIR", str(root / "env/tmp"));
    env.insert("BRINDLEBOX_ARCHIVE_DIR", str(root / "env/vault"));
    env.insert("TZ", "UTC");
    env.insert("LC_ALL", "C.UTF-8");
    env.insert("DISPLAY", display);
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
    env.insert("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-background-networking --disable-component-update");
    // The one trust setting the whole app follows, mail and updates alike.
    env.insert("SSL_CERT_FILE", str(bx::test::TestCerts::get().trustedCA));
    return env;
  }

  // Processes running the program of the install folder.
  QList<pid_t> running() const {
    QList<pid_t> pids;
    const QString program = dest + "/bin/brindlebox";
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
      bool number = false;
      const pid_t pid = pid_t(entry.toInt(&number));
      if (number && QFileInfo("/proc/" + entry + "/exe").symLinkTarget() == program) pids << pid;
    }
    return pids;
  }

  // Starts the installed program as a user would, or as the menu does from
  // the installed desktop entry.
  void startApp(QProcess& app, bool fromEntry = false) const {
    app.setProcessEnvironment(environment());
    app.setProcessChannelMode(QProcess::MergedChannels);
    if (fromEntry) {
      const QStringList command = entryCommand();
      ASSERT_FALSE(command.isEmpty());
      app.start(command.front(), command.mid(1));
    } else {
      app.start(dest + "/bin/brindlebox");
    }
    ASSERT_TRUE(app.waitForStarted(bx::test::patienceMs()));
  }

  QString entryFile() const { return dest + "/share/applications/app.brindlebox.Brindlebox.desktop"; }

  // The value of a key of the installed entry's main group, its escapes
  // undone.
  QString entryValue(const QString& key) const {
    for (const QString& line : QString::fromUtf8(readAll(entryFile())).split('\n'))
      if (line.startsWith(key + "=")) return line.mid(key.size() + 1).replace("\\\\", "\\");
    return {};
  }

  // The entry's Exec as the words a launcher runs, field codes left out.
  QStringList entryCommand() const {
    QStringList words = QProcess::splitCommand(entryValue("Exec"));
    words.removeIf([](const QString& w) { return w.size() == 2 && w.startsWith('%'); });
    return words;
  }

  // The entry as menus check it: no error, no warning, no hint.
  void expectValidEntry() const {
    if (QStandardPaths::findExecutable("desktop-file-validate").isEmpty()) return;
    const auto r = bx::test::runCommand({"desktop-file-validate", entryFile().toStdString()});
    EXPECT_TRUE(r.ok()) << r.out << r.err;
    EXPECT_EQ(r.out + r.err, "");
  }

  // The entry names the program and the icon in the folder as it is now.
  void expectEntryNamesTheFolder() const {
    EXPECT_EQ(entryCommand(), QStringList{dest + "/bin/brindlebox"});
    EXPECT_EQ(entryValue("Icon"), dest + "/share/icons/hicolor/scalable/apps/app.brindlebox.Brindlebox.svg");
    EXPECT_TRUE(QFileInfo(entryValue("Icon")).isFile());
    expectValidEntry();
  }

  // scripts/install.sh DIR, as the user of the test's home runs it.
  bx::test::CommandResult runInstallScript(const QString& dir) const {
    const QProcessEnvironment env = environment();
    return bx::test::runCommand({"env", "BX_BUILD_DIR=" BX_BINARY_DIR, "HOME=" + env.value("HOME").toStdString(),
                                 "XDG_DATA_HOME=" + env.value("XDG_DATA_HOME").toStdString(), "sh",
                                 BX_SOURCE_DIR "/scripts/install.sh", dir.toStdString()});
  }

  // Whether the running app has staged `version`: its record names it.
  bool staged(const QString& version) const {
    return readAll(staging + "/staged.json").contains("\"" + version.toUtf8() + "\"");
  }

  QString installedVersion() const { return Bundle::open(dest)->shortVersion().value_or("?"); }

  // Waits for the update window; its X window id, empty when none came.
  QString updateWindow() {
    QString window;
    EXPECT_TRUE(waitUntil(
        [&] {
          const auto r = bx::test::runCommand(
              {"env", "DISPLAY=" + display.toStdString(), "xdotool", "search", "--name", "^Software Update$"});
          window = QString::fromStdString(r.out).trimmed().section('\n', -1);
          return r.ok() && !window.isEmpty();
        },
        90000))
        << "no update window";
    return window;
  }

  // Waits for the update window, then presses Return in it: its default
  // button.
  void pressReturnInUpdateWindow() {
    const QString window = updateWindow();
    ASSERT_FALSE(window.isEmpty());
    const auto focus = bx::test::runCommand(
        {"env", "DISPLAY=" + display.toStdString(), "xdotool", "windowfocus", window.toStdString(), "sleep", "0.5",
         "key", "Return"});
    ASSERT_TRUE(focus.ok()) << focus.err;
  }

  bx::test::TempDir root{"installed-app"};
  QString dest;
  QString staging = str(root / "env/cache/app.brindlebox.Brindlebox/OrreryUpdate");
  QString display;
  pid_t xvfb = -1;
};

} // namespace

TEST_F(InstalledApp, UpdatesOnSigtermAndOnRestartNowInItsOwnFolder) {
  install(dest);
  // The installed layout, named and versioned by the build.
  EXPECT_TRUE(QFileInfo(dest + "/bin/brindlebox").isExecutable());
  EXPECT_TRUE(QFileInfo(dest + "/bin/brindlebox-preview").isExecutable());
  EXPECT_TRUE(QFileInfo(dest + "/bin/brindlebox-html").isExecutable());
  EXPECT_TRUE(QFile::exists(dest + "/share/icons/hicolor/scalable/apps/app.brindlebox.Brindlebox.svg"));
  EXPECT_TRUE(readAll(entryFile()).contains("Exec=\"" + dest.toUtf8() + "/bin/brindlebox\"\n"));
  expectEntryNamesTheFolder();
  const auto bundle = Bundle::open(dest);
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->string("CFBundleName"), "Brindlebox");
  EXPECT_EQ(bundle->identifier(), "app.brindlebox.Brindlebox");
  EXPECT_EQ(bundle->shortVersion(), BX_PROJECT_VERSION);
  EXPECT_EQ(bundle->launcher({}), "bin/brindlebox");
  setAppInfo(dest, feedKeys());

  const QString v1 = BX_PROJECT_VERSION;
  const QString v2 = v1 + ".1";
  const QString v3 = v2 + ".1";

  // 1. The first check (8 s after start) downloads and stages v2 and
  //    announces it; SIGTERM then ends the app as Quit does.
  serveVersion(v2);
  QProcess first;
  startApp(first);
  ASSERT_TRUE(waitUntil([&] { return staged(v2); }, bx::test::patienceMs()))
      << "nothing staged\n" << server->requests().join('\n').toStdString();
  EXPECT_EQ(server->requests().value(0), "GET /feed.json Brindlebox/" + v1);
  ::kill(pid_t(first.processId()), SIGTERM);
  ASSERT_TRUE(first.waitForFinished(bx::test::patienceMs()));
  EXPECT_EQ(first.exitStatus(), QProcess::NormalExit) << first.readAll().right(2000).toStdString();
  EXPECT_EQ(first.exitCode(), 0);
  ASSERT_TRUE(waitUntil([&] { return !QFile::exists(staging + "/" + v2); }, bx::test::patienceMs())) << "not installed";
  EXPECT_EQ(installedVersion(), v2);
  // The installed folder is the sealed pack, but for its entry, written for
  // where the folder stands rather than where it was packed, and its record.
  const QString pack2 = str(root / ("pack-" + v2.toStdString()) / "Brindlebox.app");
  const auto withoutEntry = [](QByteArray lines) {
    QList<QByteArray> kept = lines.split('\n');
    kept.removeIf([](const QByteArray& l) { return l.endsWith(" share/applications/app.brindlebox.Brindlebox.desktop"); });
    return kept;
  };
  EXPECT_EQ(withoutEntry(CodeSeal::describe(dest)), withoutEntry(CodeSeal::describe(pack2)));
  EXPECT_TRUE(CodeSeal::verify(pack2));
  EXPECT_TRUE(readAll(pack2 + "/share/applications/app.brindlebox.Brindlebox.desktop").contains(pack2.toUtf8()));
  expectEntryNamesTheFolder();
  EXPECT_EQ(InstallManifest::strangers(dest), QStringList());
  waitUntil([] { return false; }, 1000);
  EXPECT_TRUE(running().isEmpty()) << "reopened after SIGTERM";

  // 2. v2, started from its entry, stages v3; Return in the update window
  //    is "Restart Now".
  server->clear();
  serveVersion(v3);
  QProcess second;
  startApp(second, true);
  ASSERT_TRUE(waitUntil([&] { return staged(v3); }, bx::test::patienceMs())) << "nothing staged";
  EXPECT_EQ(server->requests().value(0), "GET /feed.json Brindlebox/" + v2);
  pressReturnInUpdateWindow();
  ASSERT_TRUE(second.waitForFinished(bx::test::patienceMs())) << "Restart Now did not quit";
  EXPECT_EQ(second.exitCode(), 0) << second.readAll().right(2000).toStdString();

  // The new version runs from the same folder and reads itself as v3: its
  // first check names v3, the number its About tab shows.
  QList<pid_t> reopened;
  ASSERT_TRUE(waitUntil([&] { return !(reopened = running()).isEmpty(); }, bx::test::patienceMs())) << "not reopened";
  EXPECT_EQ(installedVersion(), v3);
  EXPECT_EQ(QDir(str(root / "Apps")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{"Brindlebox"});
  ASSERT_TRUE(waitUntil([&] { return server->requests().contains("GET /feed.json Brindlebox/" + v3); }, bx::test::patienceMs()))
      << server->requests().join('\n').toStdString();

  expectEntryNamesTheFolder();

  ::kill(reopened.front(), SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(reopened.front(), &status, 0), reopened.front());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

TEST_F(InstalledApp, NeverTakesAFolderThatHoldsSomeoneElsesFiles) {
  // A shared folder, as ~/.local is: the keyring stands for everything
  // else that lives there.
  const QString shared = str(root / "shared");
  const QString keyring = shared + "/share/keyrings/login.keyring";
  QDir().mkpath(QFileInfo(keyring).absolutePath());
  {
    QFile f(keyring);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("secret");
  }
  const auto everything = [](const QString& folder) {
    QStringList all;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) all << it.next();
    all.sort();
    return all;
  };
  const QStringList before = everything(shared);

  // Given the shared folder itself, the install refuses and lays nothing
  // down; the install script puts the application in a folder of its own.
  const auto refused = bx::test::runCommand(
      {"cmake", "--install", BX_BINARY_DIR, "--prefix", shared.toStdString(), "--strip"});
  EXPECT_FALSE(refused.ok());
  // CMake wraps a long message at its spaces, where the folder's name is
  // long enough: read as one line.
  const std::string said = QString::fromStdString(refused.out + refused.err).simplified().toStdString();
  EXPECT_NE(said.find(shared.toStdString() + " already holds"), std::string::npos) << refused.out << refused.err;
  EXPECT_EQ(everything(shared), before);
  const auto installed = runInstallScript(shared);
  ASSERT_TRUE(installed.ok()) << installed.out << installed.err;
  dest = QFileInfo(shared + "/Brindlebox").canonicalFilePath();
  EXPECT_TRUE(QFileInfo(dest + "/bin/brindlebox").isExecutable());
  EXPECT_EQ(QDir(shared).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            (QStringList{"Brindlebox", "share"}));
  EXPECT_EQ(readAll(keyring), "secret");
  setAppInfo(dest, feedKeys());

  // Someone keeps a file in the application's folder: the app finds the
  // update and announces it, but never downloads it, and the quit replaces
  // nothing.
  const QString notes = dest + "/notes.txt";
  {
    QFile f(notes);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("mine");
  }
  // And a second install there refuses too, leaving the folder as it is.
  const auto again = bx::test::runCommand(
      {"cmake", "--install", BX_BINARY_DIR, "--prefix", dest.toStdString(), "--strip"});
  EXPECT_FALSE(again.ok());
  EXPECT_NE((again.out + again.err).find("notes.txt"), std::string::npos) << again.out << again.err;

  const QString v2 = QString(BX_PROJECT_VERSION) + ".1";
  serveVersion(v2);
  QProcess app;
  startApp(app);
  // The announcement of v2, once the first check has seen the feed.
  ASSERT_FALSE(updateWindow().isEmpty());
  ::kill(pid_t(app.processId()), SIGTERM);
  ASSERT_TRUE(app.waitForFinished(bx::test::patienceMs()));
  EXPECT_EQ(app.exitCode(), 0) << app.readAll().right(2000).toStdString();
  EXPECT_TRUE(server->requests().contains("GET /feed.json Brindlebox/" BX_PROJECT_VERSION))
      << server->requests().join('\n').toStdString();
  EXPECT_EQ(server->count("/v.zip"), 0);
  EXPECT_FALSE(QFile::exists(staging + "/" + v2));
  EXPECT_EQ(installedVersion(), BX_PROJECT_VERSION);
  EXPECT_EQ(readAll(notes), "mine");
  EXPECT_EQ(readAll(keyring), "secret");
}

TEST_F(InstalledApp, TheMenuFindsItWhereverItIsMoved) {
  // Installed by the script: the user's applications folder links to the
  // install's own entry.
  const auto installed = runInstallScript(str(root / "Apps"));
  ASSERT_TRUE(installed.ok()) << installed.out << installed.err;
  const QString link = str(root / "env/data/applications/app.brindlebox.Brindlebox.desktop");
  ASSERT_TRUE(QFileInfo(link).isSymLink()) << link.toStdString();
  EXPECT_EQ(QFileInfo(link).symLinkTarget(), entryFile());
  expectEntryNamesTheFolder();

  // The user moves the folder: the link leads nowhere and the entry names
  // the old folder, until the app starts from the new one.
  const QString moved = str(root / "Moved");
  ASSERT_TRUE(QDir().mkpath(moved));
  ASSERT_TRUE(QDir().rename(dest, moved + "/Brindlebox"));
  const QString old = dest;
  dest = moved + "/Brindlebox";
  EXPECT_TRUE(readAll(entryFile()).contains(old.toUtf8()));
  EXPECT_FALSE(QFileInfo::exists(link));
  const QByteArray before = readAll(entryFile());

  QProcess app;
  startApp(app);
  ASSERT_TRUE(waitUntil([&] { return !readAll(entryFile()).contains(old.toUtf8()); }, bx::test::patienceMs()))
      << readAll(entryFile()).toStdString();
  expectEntryNamesTheFolder();
  ASSERT_TRUE(waitUntil([&] { return QFileInfo(link).symLinkTarget() == entryFile(); }, bx::test::patienceMs()))
      << QFileInfo(link).symLinkTarget().toStdString();
  EXPECT_EQ(readAll(link), readAll(entryFile()));
  EXPECT_NE(readAll(entryFile()), before);
  ::kill(pid_t(app.processId()), SIGTERM);
  ASSERT_TRUE(app.waitForFinished(bx::test::patienceMs()));
  EXPECT_EQ(app.exitCode(), 0) << app.readAll().right(2000).toStdString();
}

TEST_F(InstalledApp, TheScriptRefusesATakenFolderInOnePlainLine) {
  const QString taken = str(root / "Taken");
  ASSERT_TRUE(QDir().mkpath(taken + "/Brindlebox"));
  {
    QFile f(taken + "/Brindlebox/notes.txt");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("mine");
  }
  const auto refused = runInstallScript(taken);
  EXPECT_FALSE(refused.ok());
  const QString said = QString::fromStdString(refused.out + refused.err).trimmed();
  EXPECT_EQ(said.count('\n'), 0) << said.toStdString();
  EXPECT_TRUE(said.startsWith("Brindlebox wasn\u2019t installed: " + taken + "/Brindlebox already holds files"))
      << said.toStdString();
  EXPECT_FALSE(said.contains("CMake")) << said.toStdString();
  EXPECT_EQ(QDir(taken + "/Brindlebox").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{"notes.txt"});
  EXPECT_FALSE(QFileInfo::exists(str(root / "env/data/applications/app.brindlebox.Brindlebox.desktop")));
}
