// Runs the real application under a virtual X display, once per scenario,
// with its home, settings, caches, temporary files, time zone and locale
// kept apart from the machine's, and judges each run from the outside: exit
// status, the expected PASS lines, no FAIL line, the last line, and what
// the server and the vault hold afterwards.

#include "support/DovecotFixture.h"
#include "support/RawIMAPClient.h"
#include "support/TempDir.h"
#include "UITest/UITestValues.h"
#include "CountServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>

using namespace bx;
using namespace std::chrono;

namespace {

// Outcome of one application run: the exit code, which stays -1 if the process never started, a
// crash flag, stdout split into non-empty lines, and stderr. dump() shows every line plus the last
// 4000 characters of stderr for failure messages.
struct AppRun {
  int status = -1;
  bool crashed = false;
  QStringList lines;
  QString err;
  QString dump() const { return lines.join('\n') + "\n--- stderr ---\n" + err.right(4000); }
};

// Returns the file's bytes, or the marker "<absent>" when the file cannot be opened. A
// before/after comparison therefore still notices a file that was created or removed.
QByteArray fileBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<absent>");
}

// Creates the parent directories first. The ASSERT only returns from this helper, not from the
// calling test, so a caller goes on even after a failed open.
void writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
  f.write(bytes);
}

int emlCount(const QString& root) {
  return UITest::vaultFileCount(std::filesystem::path(root.toStdString()));
}

class UITestDriver : public ::testing::Test {
protected:
  // Skips when BX_BRINDLEBOX_APP is unset or names no file, or when Xvfb is not on PATH. Otherwise
  // it creates one directory under the temporary root for each isolated location that isolated()
  // points at.
  void SetUp() override {
    app_ = qEnvironmentVariable("BX_BRINDLEBOX_APP");
    if (app_.isEmpty() || !QFile::exists(app_)) GTEST_SKIP() << "application not built";
    if (QStandardPaths::findExecutable("Xvfb").isEmpty()) GTEST_SKIP() << "Xvfb missing";
    root_ = QString::fromStdString(tmp_.path().string());
    for (const char* d : {"home", "config", "data", "cache", "state", "runtime", "tmp", "vault"})
      QDir().mkpath(root_ + "/" + d);
    // XDG_RUNTIME_DIR points here, and Qt expects that directory to be owner-only (0700).
    QFile::setPermissions(root_ + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }

  QString vault() const { return root_ + "/vault"; }
  QString credentials() const { return root_ + "/credentials.json"; }
  QString accountsJson() const { return vault() + "/.brindlebox/accounts.json"; }

  // Starts from an empty environment and copies over only PATH and the two build directories, so
  // nothing else from the caller leaks into the app. The extra entries are inserted last and
  // override any same-named value set here.
  QProcessEnvironment isolated(const QList<std::pair<QString, QString>>& extra) const {
    QProcessEnvironment env;
    for (const char* keep : {"PATH", "BX_SOURCE_DIR", "BX_BINARY_DIR"})
      if (qEnvironmentVariableIsSet(keep)) env.insert(keep, qEnvironmentVariable(keep));
    env.insert("HOME", root_ + "/home");
    env.insert("XDG_CONFIG_HOME", root_ + "/config");
    env.insert("XDG_DATA_HOME", root_ + "/data");
    env.insert("XDG_CACHE_HOME", root_ + "/cache");
    env.insert("XDG_STATE_HOME", root_ + "/state");
    env.insert("XDG_RUNTIME_DIR", root_ + "/runtime");
    env.insert("TMPDIR", root_ + "/tmp");
    // A fixed time zone and locale keep the dates and text in the app's output the same on every
    // machine.
    env.insert("TZ", "UTC");
    env.insert("LANG", "C.UTF-8");
    env.insert("LC_ALL", "C.UTF-8");
    env.insert("QT_QPA_PLATFORM", "xcb");
    // Turns off the web engine's sandbox and its background networking and component updates for
    // the run.
    env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
    env.insert("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-background-networking --disable-component-update");
    for (const auto& [k, v] : extra) env.insert(k, v);
    return env;
  }

  // Starts the app through with-xvfb.sh on a 1600x1000, 24-bit screen and waits up to
  // timeoutSeconds. On a failed start the result keeps status -1 and no lines. On a timeout the
  // process is killed and given five more seconds, and its output and status are still collected,
  // with "timed out" leading stderr.
  AppRun run(const QList<std::pair<QString, QString>>& extra, int timeoutSeconds = 240) const {
    QProcess p;
    p.setProcessEnvironment(isolated(extra));
    // An X server of the run's own, safe beside the others the suite starts.
    p.start(qEnvironmentVariable("BX_SOURCE_DIR", BX_SOURCE_DIR_FALLBACK) + "/tests/support/with-xvfb.sh",
            {"-s", "-screen 0 1600x1000x24", app_});
    AppRun r;
    // patienceMs bounds only the start; the run itself is bounded by timeoutSeconds below.
    if (!p.waitForStarted(bx::test::patienceMs())) {
      r.err = "did not start";
      return r;
    }
    if (!p.waitForFinished(timeoutSeconds * 1000)) {
      p.kill();
      p.waitForFinished(5000);
      r.err = "timed out\n";
    }
    r.crashed = p.exitStatus() == QProcess::CrashExit;
    r.status = p.exitCode();
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    // Empty lines are dropped, so lines.last() is the last non-empty line printed, which is the
    // line expectPassed and expectFailedRun judge.
    r.lines = out.split('\n', Qt::SkipEmptyParts);
    r.err += QString::fromUtf8(p.readAllStandardError());
    return r;
  }

  // A passing run: status 0, each expected name as a PASS line (a name
  // ending in "*" is a prefix: the rest carries a value), no FAIL line,
  // "UITEST OK" last.
  static void expectPassed(const AppRun& r, const QStringList& names) {
    EXPECT_FALSE(r.crashed) << r.dump().toStdString();
    EXPECT_EQ(r.status, 0) << r.dump().toStdString();
    for (const QString& name : names) {
      // For a prefix name such as "released: *", want becomes "PASS released: " and any line
      // starting with it counts; otherwise a line must equal want exactly. found stays true once
      // it is set.
      const bool prefix = name.endsWith('*');
      const QString want = "PASS " + (prefix ? name.chopped(1) : name);
      bool found = false;
      for (const QString& l : r.lines) found = found || (prefix ? l.startsWith(want) : l == want);
      EXPECT_TRUE(found) << want.toStdString() << "\n" << r.dump().toStdString();
    }
    // Each FAIL line is reported on its own, so the failure output lists all of them.
    for (const QString& l : r.lines) EXPECT_FALSE(l.startsWith("FAIL ")) << l.toStdString();
    // The ASSERT stops here, before lines.last() is read on an empty list.
    ASSERT_FALSE(r.lines.isEmpty()) << r.dump().toStdString();
    EXPECT_EQ(r.lines.last(), "UITEST OK") << r.dump().toStdString();
  }

  static void expectFailedRun(const AppRun& r) {
    EXPECT_EQ(r.status, 1) << r.dump().toStdString();
    ASSERT_FALSE(r.lines.isEmpty()) << r.dump().toStdString();
    // The count has no leading zero and must be at least 1, so "UITEST 0 FAILED" does not match.
    EXPECT_TRUE(QRegularExpression("^UITEST [1-9][0-9]* FAILED$").match(r.lines.last()).hasMatch())
        << r.dump().toStdString();
  }

  // app_ is the binary named by BX_BRINDLEBOX_APP; root_ is the path of tmp_, which owns the
  // temporary tree that every run is confined to.
  QString app_;
  QString root_;
  test::TempDir tmp_;
};

// ---- main scenario ------------------------------------------------------------

const test::TestUser kUser{UITest::kTestUser, UITest::kTestPassword};

// Formats a time as an RFC 2822 date in UTC, for example "Mon, 10 Mar 2025 10:00:00 +0000".
// gmtime_r keeps the offset at +0000 whatever TZ the driver runs with.
std::string rfc2822(system_clock::time_point t) {
  const std::time_t tt = system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", &tm);
  return buf;
}

// One plain-text message with CRLF line ends, dated when, with a Message-ID made unique by n and
// the \Seen flag set on the server.
test::SeedMessage seed(const std::string& subject, system_clock::time_point when, int n) {
  std::string m = "From: Sender <sender@example.com>\r\nTo: " + std::string(UITest::kTestUser) +
                  "\r\nSubject: " + subject + "\r\nDate: " + rfc2822(when) + "\r\nMessage-ID: <uitest-" +
                  std::to_string(n) + "@example.test>\r\nMIME-Version: 1.0\r\n"
                  "Content-Type: text/plain; charset=utf-8\r\n\r\nMessage " + std::to_string(n) + ".\r\n";
  return {m, when, {"\\Seen"}};
}

// 15 messages: 10 in INBOX (2 of them more than a year old), 5 in Archive;
// one subject says "Invoice", one "café" in an encoded word.
void seedServer(test::DovecotFixture& dovecot) {
  const auto now = system_clock::now();
  std::vector<test::SeedMessage> inbox;
  // At 400 and 420 days old, these are the two messages more than a year old; the scenario's
  // expected lines have them released, taking the server INBOX from 10 to 8.
  inbox.push_back(seed("Old statement", now - hours(24 * 400), 1));
  inbox.push_back(seed("Older statement", now - hours(24 * 420), 2));
  inbox.push_back(seed("Invoice 2041 for October", now - hours(24 * 3), 3));
  inbox.push_back(seed("=?UTF-8?Q?Lunch_at_the_caf=C3=A9?=", now - hours(24 * 5), 4));
  for (int i = 5; i <= 10; ++i) inbox.push_back(seed("Note " + std::to_string(i), now - hours(24 * i), i));
  dovecot.append(kUser, "INBOX", inbox);
  dovecot.createMailbox(kUser, "Archive");
  std::vector<test::SeedMessage> archive;
  // For i = 11..15, i - 10 runs 1..5, so the Archive messages are 30, 60, 90, 120 and 150 days
  // old.
  for (int i = 11; i <= 15; ++i) archive.push_back(seed("Archived " + std::to_string(i), now - hours(24 * 30 * (i - 10)), i));
  dovecot.append(kUser, "Archive", archive);
}

test::DovecotOptions options() {
  test::DovecotOptions o;
  o.users = {kUser};
  return o;
}

}  // namespace

TEST_F(UITestDriver, MainScenarioAgainstTheTestServer) {
  // Each test gets its own server. The INBOX count is asserted before launch, so a seeding failure
  // is not mistaken for an app failure.
  test::DovecotFixture dovecot(options());
  seedServer(dovecot);
  ASSERT_EQ(dovecot.uids(kUser, "INBOX").size(), 10u);
  // The port variable selects the main scenario, and the archive and credential variables keep the
  // vault and the stored passwords inside the temporary root.
  const AppRun r = run({{"BRINDLEBOX_UITEST_PORT", QString::number(dovecot.imapPort())},
                     {"BRINDLEBOX_ARCHIVE_DIR", vault()},
                     {"BRINDLEBOX_CREDENTIALS_FILE", credentials()}});
  expectPassed(r, {"credentials go to the test file, not the Keychain",
                   "password stored in the test credential file",
                   "backup starts",
                   "15 messages in the vault (*",
                   "no backup problems",
                   "every ledger line finished: *",
                   "INBOX ledger shows +10",
                   ".eml files on disk: 15",
                   "reader shows a verified copy",
                   "incremental: Everything was already in the vault",
                   "cancel during verify returns to Choose",
                   "2 old INBOX messages, both verified (2)",
                   "released: *",
                   "server INBOX now holds 8 (8)",
                   "every local copy kept after release",
                   "bad password \u2192 The password wasn\u2019t accepted",
                   "refused \u2192 Couldn\u2019t reach*",
                   "search finds the invoice",
                   "accented search",
                   "removing an account forgets its password"});
  // Exactly 20 PASS lines, one per expected name, so any extra passing check the app prints is
  // noticed.
  int passes = 0;
  for (const QString& l : r.lines) passes += l.startsWith("PASS ");
  EXPECT_EQ(passes, 20) << r.dump().toStdString();
  // Our own look at the server and the vault.
  EXPECT_EQ(dovecot.uids(kUser, "INBOX").size(), 8u);
  EXPECT_EQ(emlCount(vault()), 15);
}

TEST_F(UITestDriver, MainScenarioWithTheServerDown) {
  test::DovecotFixture dovecot(options());
  // The port is read before the server stops, so the app is pointed at a port the fixture no
  // longer serves.
  const uint16_t port = dovecot.imapPort();
  dovecot.stop();
  const AppRun r = run({{"BRINDLEBOX_UITEST_PORT", QString::number(port)},
                     {"BRINDLEBOX_ARCHIVE_DIR", vault()},
                     {"BRINDLEBOX_CREDENTIALS_FILE", credentials()}});
  // The run must fail at sign-in specifically, not just fail somewhere.
  bool signInFailed = false;
  for (const QString& l : r.lines) signInFailed = signInFailed || l.startsWith("FAIL sign in: ");
  EXPECT_TRUE(signInFailed) << r.dump().toStdString();
  expectFailedRun(r);
}

TEST_F(UITestDriver, MainScenarioRefusesToTouchSomeonesSetUp) {
  // Without a test credential file the passwords would go to the keyring,
  // and a vault that already holds mail is someone's: either way the run
  // prints its failures and changes nothing.
  struct Case {
    const char* name;
    bool credentialFile;
    bool mailInVault;
    QString firstLine;
  };
  // With a credential file, the keyring check passes and one FAIL line follows, so with the final
  // line there are three. Without one, the keyring check itself is the failure, so two lines are
  // printed.
  const QList<Case> cases{
      {"mail in the vault", true, true, "PASS credentials go to the test file, not the Keychain"},
      {"keyring in use", false, false, "FAIL credentials go to the test file, not the Keychain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty vault and no credential file, so the first case's files
    // cannot leak into the second.
    QDir(vault()).removeRecursively();
    QFile::remove(credentials());
    if (c.mailInVault)
      writeFile(vault() + "/Someone/INBOX/2024/2024-01-01 Hello 1.eml",
                "From: a@example.com\r\nSubject: Hello\r\nDate: Mon, 01 Jan 2024 10:00:00 +0000\r\n\r\nHi\r\n");
    writeFile(accountsJson(), "[]");
    // Both files are written in every case and read back, so the test can prove the run left them
    // unchanged byte for byte.
    writeFile(credentials(), "{\"someone@example.com@imap.example.com:993\":\"secret\"}");
    const QByteArray accountsBefore = fileBytes(accountsJson());
    const QByteArray credentialsBefore = fileBytes(credentials());
    // Port 1 only selects the main scenario; no server is started for these runs.
    QList<std::pair<QString, QString>> env{{"BRINDLEBOX_UITEST_PORT", "1"}, {"BRINDLEBOX_ARCHIVE_DIR", vault()}};
    if (c.credentialFile) env.append({"BRINDLEBOX_CREDENTIALS_FILE", credentials()});
    const AppRun r = run(env);
    expectFailedRun(r);
    EXPECT_EQ(r.lines.size(), c.mailInVault ? 3 : 2) << r.dump().toStdString();
    if (!r.lines.isEmpty()) EXPECT_EQ(r.lines.first(), c.firstLine);
    EXPECT_EQ(fileBytes(accountsJson()), accountsBefore);
    EXPECT_EQ(fileBytes(credentials()), credentialsBefore);
    // The mail case keeps only its planted message, and the keyring case leaves the vault empty.
    EXPECT_EQ(emlCount(vault()), c.mailInVault ? 1 : 0);
  }
}

// ---- scrub scenario -------------------------------------------------------------

namespace {
// A message dated the 10th of the given month, with its subject and ID numbered n. month must be
// 1..12, since it indexes names directly.
QByteArray monthMessage(int year, int month, int n) {
  static const char* names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return QStringLiteral("From: Sender <sender@example.com>\r\nTo: me@example.com\r\nSubject: Month %1\r\n"
                        "Date: Mon, 10 %2 %3 10:00:00 +0000\r\nMessage-ID: <m%1@example.test>\r\n\r\nHi\r\n")
      .arg(n)
      .arg(names[month - 1])
      .arg(year)
      .toUtf8();
}

// One message per month, going back from December 2025: i = 0 gives 2025-12, i = 11 gives 2025-01
// and i = 12 gives 2024-12. File names carry the zero-padded month and i.
void writeMonths(const QString& vault, int months) {
  for (int i = 0; i < months; ++i) {
    const int year = 2025 - i / 12;
    const int month = 12 - i % 12;
    writeFile(QStringLiteral("%1/Mail/INBOX/%2/%2-%3-10 Month %4 %4.eml")
                  .arg(vault)
                  .arg(year)
                  .arg(month, 2, 10, QChar('0'))
                  .arg(i),
              monthMessage(year, month, i));
  }
}
}  // namespace

TEST_F(UITestDriver, ScrubFollowsTheSpineAcrossManyMonths) {
  // More than 150 months, so the drag stops at the newest 150.
  writeMonths(vault(), 160);
  // An empty value still selects the scrub scenario, since dispatch goes by whether the variable
  // is present.
  const AppRun r = run({{"BRINDLEBOX_UITEST_SCRUB", ""}, {"BRINDLEBOX_ARCHIVE_DIR", vault()}});
  expectPassed(r, {"rapid drag keeps the list on the spine\u2019s month (*"});
  // Counts the per-month scrub checks the app printed.
  int months = 0;
  for (const QString& l : r.lines) months += l.startsWith("PASS scrub to ");
  EXPECT_EQ(months, 15) << r.dump().toStdString();  // 160 / 12 = 13 → 13 + oldest + fourth
}

TEST_F(UITestDriver, ScrubOnTheDemoVault) {
  const AppRun r = run({{"BRINDLEBOX_UITEST_SCRUB", "1"}, {"BRINDLEBOX_SNAPSHOT_DEMO", "1"}});
  // The demo vault's directory under the run's TMPDIR is only looked for after the run. If it is
  // absent, the test skips instead of judging the output.
  if (!QFileInfo::exists(root_ + "/tmp/brindlebox-" + QString::number(::getuid()) + "/Brindlebox-demo-archive"))
    GTEST_SKIP() << "the demo vault is not built into this application yet";
  expectPassed(r, {"rapid drag keeps the list on the spine\u2019s month (*"});
}

TEST_F(UITestDriver, ScrubWithThreeMonthsEndsInOrder) {
  // With only three months, the run must fail cleanly: one FAIL line mentioning 3, then the count
  // line, and no crash.
  writeMonths(vault(), 3);
  const AppRun r = run({{"BRINDLEBOX_UITEST_SCRUB", ""}, {"BRINDLEBOX_ARCHIVE_DIR", vault()}}, 120);
  EXPECT_FALSE(r.crashed);
  expectFailedRun(r);
  ASSERT_EQ(r.lines.size(), 2) << r.dump().toStdString();
  EXPECT_TRUE(r.lines[0].startsWith("FAIL ") && r.lines[0].contains("3")) << r.dump().toStdString();
}

// ---- network scenario -------------------------------------------------------------

namespace {

using test::CountServer;

// HTML message for the network scenario. n sets both the March day (11 or 12) and the Message-ID.
QByteArray htmlMessage(const QString& subject, const QString& html, int n) {
  return QStringLiteral("From: News <news@example.com>\r\nTo: me@example.com\r\nSubject: %1\r\n"
                        "Date: Mon, %2 Mar 2025 10:00:00 +0000\r\nMessage-ID: <net%2@example.test>\r\n"
                        "MIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n\r\n%3\r\n")
      .arg(subject)
      .arg(10 + n)
      .arg(html)
      .toUtf8();
}

// base points at the local counting server, so any fetch of the rich body's stylesheet, script,
// images, frame or link lands in its log. When remoteImages is false, both messages get the plain
// body, which carries only a link.
void writeNetworkVault(const QString& vault, quint16 port, bool remoteImages) {
  const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);
  const QString rich =
      QStringLiteral("<html><head><link rel=\"stylesheet\" href=\"%1/style.css\">"
                     "<script src=\"%1/app.js\"></script></head><body>"
                     "<img src=\"%1/hero.png\" width=\"600\" height=\"300\">"
                     "<img src=\"%1/pixel.png\" width=\"1\" height=\"1\">"
                     "<img src=\"%1/open.gif\" width=\"1\" height=\"1\">"
                     "<iframe src=\"%1/frame.html\"></iframe>"
                     "<a href=\"%1/link-track?u=1\">Read more</a></body></html>")
          .arg(base);
  const QString plain = QStringLiteral("<html><body><p>No pictures here.</p>"
                                       "<a href=\"%1/link-track?u=2\">Link</a></body></html>")
                            .arg(base);
  writeFile(vault + "/News/INBOX/2025/2025-03-11 Plain 1.eml", htmlMessage("Plain", plain, 1));
  writeFile(vault + "/News/INBOX/2025/2025-03-12 Rich 2.eml",
            htmlMessage("Rich", remoteImages ? rich : plain, 2));
}

}  // namespace

TEST_F(UITestDriver, NetworkOnlyTheAllowedImageLoads) {
  const QString log = root_ + "/requests.log";
  CountServer server(log);
  ASSERT_NE(server.port(), 0);
  writeNetworkVault(vault(), server.port(), true);
  const AppRun r = run({{"BRINDLEBOX_UITEST_NETWORK", log}, {"BRINDLEBOX_ARCHIVE_DIR", vault()}});
  expectPassed(r, {"reading 2 messages made no network requests ([])",
                   "allowing images loads the real image (*",
                   "tracking pixels stay blocked after allowing images",
                   "remote CSS, scripts, frames and links never load (*"});
  // Our own reading of the log: the hero image and its connection only.
  const QStringList lines = QString::fromUtf8(fileBytes(log)).split('\n', Qt::SkipEmptyParts);
  for (const QString& l : lines)
    EXPECT_TRUE(l == "CONN" || (l.startsWith("REQ GET /hero.png"))) << l.toStdString();
  // The hero request must actually appear, so an empty log cannot pass the loop above.
  EXPECT_TRUE(lines.contains("REQ GET /hero.png")) << lines.join('\n').toStdString();
}

TEST_F(UITestDriver, NetworkLogNotEmptyBeforeTheRun) {
  const QString log = root_ + "/requests.log";
  CountServer server(log);
  ASSERT_NE(server.port(), 0);
  writeNetworkVault(vault(), server.port(), true);
  {
    // A stale request written before the run must show up in the app's first check, which requires
    // the app to read the whole log and not only lines added during the run.
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write("REQ GET /stale\n");
  }
  const AppRun r = run({{"BRINDLEBOX_UITEST_NETWORK", log}, {"BRINDLEBOX_ARCHIVE_DIR", vault()}});
  bool firstFailed = false;
  for (const QString& l : r.lines)
    firstFailed = firstFailed || l.startsWith("FAIL reading 2 messages made no network requests ([\"REQ GET /stale\"");
  EXPECT_TRUE(firstFailed) << r.dump().toStdString();
  expectFailedRun(r);
}

TEST_F(UITestDriver, NetworkWithoutRemoteImages) {
  const QString log = root_ + "/requests.log";
  CountServer server(log);
  ASSERT_NE(server.port(), 0);
  writeNetworkVault(vault(), server.port(), false);
  const AppRun r = run({{"BRINDLEBOX_UITEST_NETWORK", log}, {"BRINDLEBOX_ARCHIVE_DIR", vault()}});
  // When the fixture has no remote images, the run ends on this FAIL line instead of the usual
  // "UITEST n FAILED" line.
  EXPECT_EQ(r.status, 1) << r.dump().toStdString();
  ASSERT_FALSE(r.lines.isEmpty()) << r.dump().toStdString();
  EXPECT_EQ(r.lines.last(), "FAIL fixture has remote images") << r.dump().toStdString();
}

// ---- HTML that ends the parser -----------------------------------------------------

namespace {
// Builds the headers as text and appends the body bytes unchanged, without passing them through
// QString.
QByteArray htmlMessage(const QString& subject, const QByteArray& body, int n) {
  return QStringLiteral("From: Sender <sender@example.com>\r\nTo: me@example.com\r\nSubject: %1\r\n"
                        "Date: Mon, 10 Nov 2025 10:0%2:00 +0000\r\nMessage-ID: <h%2@example.test>\r\n"
                        "MIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n\r\n")
             .arg(subject)
             .arg(n)
             .toUtf8() +
         body + "\r\n";
}
}  // namespace

// Bodies that make the HTML parser abort: each costs only its own
// formatting. The application starts, scans, lists them, opens each as plain
// text with the reader's note and quits normally; started again it shows
// them the same way, from what it remembered.
TEST_F(UITestDriver, HTMLThatEndsTheParserIsShownAsPlainText) {
  // The crasher files come from the source tree. The test asserts at least one exists, so an empty
  // directory cannot pass.
  const QString crashers = qEnvironmentVariable("BX_SOURCE_DIR") + "/tests/data/html-crashers";
  const QStringList names = QDir(crashers).entryList({"*.html"}, QDir::Files, QDir::Name);
  ASSERT_FALSE(names.isEmpty()) << crashers.toStdString();
  int n = 0;
  for (const QString& name : names) {
    const QByteArray body = fileBytes(crashers + "/" + name);
    // As the scan meets it (it reads bodies with a link) and as only the reader does.
    writeFile(QStringLiteral("%1/Mail/INBOX/2025/linked-%2.eml").arg(vault(), name),
              htmlMessage("Linked " + name, body + "<a href=\"https://evil.example/\">www.bank.example</a>", ++n));
    writeFile(QStringLiteral("%1/Mail/INBOX/2025/bare-%2.eml").arg(vault(), name), htmlMessage("Bare " + name, body, ++n));
  }
  // linked is the number of crasher files, and so the number of linked messages that the scan must
  // report as unchecked.
  const QString linked = QString::number(names.size());
  const AppRun first = run({{"BRINDLEBOX_UITEST_UNCHECKED", linked}, {"BRINDLEBOX_ARCHIVE_DIR", vault()}}, 180);
  expectPassed(first, {"the scan lists the messages", "the scan indexed " + linked + " of " + linked +
                       " messages as unchecked", "Needs a Second Look counts them"});
  int plain = 0;
  for (const QString& l : first.lines) plain += l.startsWith("PASS ") && l.endsWith(" is shown as plain text");
  // Both the linked and the bare copy of each crasher must be shown as plain text, so the count is
  // twice the number of files.
  EXPECT_EQ(plain, 2 * names.size()) << first.dump().toStdString();
  // The file the app keeps under XDG_CACHE_HOME must name every message, counted by occurrences of
  // ".eml".
  const QString remembered = root_ + "/cache/Brindlebox/Brindlebox/unchecked-html.json";
  EXPECT_EQ(fileBytes(remembered).count(".eml"), 2 * names.size()) << fileBytes(remembered).toStdString();

  // Second run over the same vault and cache: the scan count and the plain-text views must repeat.
  const AppRun second = run({{"BRINDLEBOX_UITEST_UNCHECKED", linked}, {"BRINDLEBOX_ARCHIVE_DIR", vault()}}, 180);
  expectPassed(second, {"the scan indexed " + linked + " of " + linked + " messages as unchecked"});
  plain = 0;
  for (const QString& l : second.lines) plain += l.startsWith("PASS ") && l.endsWith(" is shown as plain text");
  EXPECT_EQ(plain, 2 * names.size()) << second.dump().toStdString();
}
