/*
 * Runs the built brindlebox executable as a child process and checks how it starts without and
 * with a display. Each run starts from cleanEnvironment, which keeps PATH and points HOME, the
 * config folder and the archive folder into a fresh temporary directory, so nothing from the user
 * running the tests reaches the app.
 */
#include "ShellTestSupport.h"

#include <QProcess>
#include <QTemporaryDir>
#include "support/Patience.h"

using namespace bx::test;

namespace {

class AppBinaryTest : public ShellTest {
protected:
  // BX_BINARY_DIR must name the build tree; if it is unset the path begins at "/Brindlebox", and
  // the existence check fails, printing that path.
  QString binary() const { return qEnvironmentVariable("BX_BINARY_DIR") + "/Brindlebox/brindlebox"; }

  // Starts from an empty environment, not the system one, so no display or platform variable of
  // the caller leaks in; each case adds only what it tests.
  QProcessEnvironment cleanEnvironment() const {
    QProcessEnvironment env;
    env.insert("PATH", qEnvironmentVariable("PATH"));
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.path() + "/config");
    env.insert("BRINDLEBOX_ARCHIVE_DIR", home.path() + "/vault");
    return env;
  }

  // One per fixture, so each test gets its own empty home.
  QTemporaryDir home;
};

} // namespace

TEST_F(AppBinaryTest, WithoutADisplayItSaysSoInOneLine) {
  ASSERT_TRUE(QFile::exists(binary())) << binary().toStdString();
  struct Case {
    const char* name;
    QList<std::pair<QString, QString>> env;
    QString why;
  };
  const QList<Case> cases{
      {"nothing set", {}, "DISPLAY is not set"},
      {"a local display nobody serves", {{"DISPLAY", ":97"}}, "nothing answers on DISPLAY :97"},
      {"xcb asked for", {{"QT_QPA_PLATFORM", "xcb"}}, "DISPLAY is not set"},
  };
  for (const Case& c : cases) {
    QProcess app;
    QProcessEnvironment env = cleanEnvironment();
    // Case values go in after the clean ones and may override them.
    for (const auto& [k, v] : c.env) env.insert(k, v);
    app.setProcessEnvironment(env);
    app.start(binary(), {});
    ASSERT_TRUE(app.waitForFinished(bx::test::patienceMs())) << c.name;
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << c.name;
    // A normal exit with code 2: the app chose to stop, it did not crash or get killed.
    EXPECT_EQ(app.exitCode(), 2) << c.name;
    const QString err = QString::fromUtf8(app.readAllStandardError());
    // Exactly one newline in all of standard error: the message is a single line and nothing else
    // is printed.
    EXPECT_EQ(err.count('\n'), 1) << c.name << ": " << err.toStdString();
    EXPECT_TRUE(err.contains(c.why)) << err.toStdString();
    EXPECT_TRUE(err.contains("xvfb-run")) << err.toStdString();
  }
}

TEST_F(AppBinaryTest, StartsWithAnEmptyVaultOnAPlatformThatNeedsNoDisplay) {
  QProcess app;
  QProcessEnvironment env = cleanEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  app.setProcessEnvironment(env);
  app.start(binary(), {});
  ASSERT_TRUE(app.waitForStarted(bx::test::patienceMs()));
  // Still running after start-up: no abort, no crash on the way in.
  EXPECT_FALSE(app.waitForFinished(3000)) << app.readAllStandardError().toStdString();
  // Three seconds still running count as a good start; the test then asks the process to stop and
  // waits for it.
  app.terminate();
  app.waitForFinished(5000);
}
