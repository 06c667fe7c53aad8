#pragma once

// The whole application over a vault of test mail, its main window on a
// real X server: what the window tests that drive it by xdotool share.

#include "AppTestSupport.h"
#include "XScreen.h"
#include "Shell/AppSession.h"
#include "Shell/MainWindow.h"
#include "Store/AppStore.h"

#include <QLocale>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

namespace bx::test {

class AppOnXTest : public PinnedLook {
protected:
  void SetUp() override {
    if (!onX()) GTEST_SKIP() << "needs an X display (xvfb-run, QT_QPA_PLATFORM=xcb)";
    PinnedLook::SetUp();
    static const bool configured = [] {
      AppSession::configureApplication();
      return true;
    }();
    (void)configured;
    ASSERT_TRUE(vault.isValid());
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QSettings().clear();
    QSettings().setValue("bx.didShowWelcome", true);
  }
  void TearDown() override {
    session.reset();
    qunsetenv("BRINDLEBOX_ARCHIVE_DIR");
    if (onX()) PinnedLook::TearDown();
  }

  // Starts the application over the vault written so far and waits until
  // its window, shown at `size`, has read every message.
  void startApp(QSize size) {
    qputenv("BRINDLEBOX_ARCHIVE_DIR", vault.path().toUtf8());
    const size_t messages = size_t(serial);
    session.emplace();
    session->start();
    MainWindow& w = session->window();
    w.resize(size);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    ASSERT_TRUE(waitUntilOnX([&] {
      return session->store().records().size() == messages && !session->store().indexing() && session->launched();
    }, 30000)) << "the vault was not read";
  }

  MainWindow& window() { return session->window(); }

  QTemporaryDir vault;
  int serial = 0;
  std::optional<AppSession> session;
};

} // namespace bx::test
