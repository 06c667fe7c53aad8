// The compose table is read when a text field first takes the focus, not at
// the first key typed into it, and sequences still compose afterwards.

#include "Platform/KeyboardInput.h"

#include <QApplication>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

namespace {

// Counts the times a file is opened, by any process.
class OpenCounter {
public:
  explicit OpenCounter(const QByteArray& path) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0 && inotify_add_watch(fd_, path.constData(), IN_OPEN) < 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~OpenCounter() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool watching() const { return fd_ >= 0; }
  int opens() {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->mask & IN_OPEN) ++opens_;
        at += ssize_t(sizeof(inotify_event) + event->len);
      }
    }
    return opens_;
  }

private:
  int fd_ = -1;
  int opens_ = 0;
};

TEST(KeyboardInputTest, TheComposeTableIsReadWhenATextFieldTakesTheFocusAndStillComposes) {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs an X server";
  const QByteArray table = qgetenv("XCOMPOSEFILE");
  ASSERT_FALSE(table.isEmpty()) << "the test names its compose table in XCOMPOSEFILE";
  OpenCounter counter(table);
  ASSERT_TRUE(counter.watching()) << table.constData();

  bx::KeyboardInput::readComposeTableOnFirstTextFocus();

  QWidget window;
  auto* button = new QPushButton(QStringLiteral("Button"), &window);
  auto* field = new QLineEdit(&window);
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(button);
  layout->addWidget(field);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  button->setFocus();
  QTest::qWait(100);
  EXPECT_EQ(counter.opens(), 0) << "a button took the focus; nothing there composes";

  field->setFocus();
  EXPECT_TRUE(QTest::qWaitFor([&] { return counter.opens() == 1; }, 3000)) << counter.opens();

  // Real key presses through the server: the sequence composes once, and
  // the first key did not read the table again.
  QProcess xdotool;
  xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("a"),
                                            QStringLiteral("e"), QStringLiteral("x")});
  ASSERT_TRUE(xdotool.waitForFinished(10000));
  ASSERT_EQ(xdotool.exitCode(), 0) << xdotool.readAllStandardError().constData();
  EXPECT_TRUE(QTest::qWaitFor([&] { return field->text() == QStringLiteral("æx"); }, 3000))
      << field->text().toStdString();
  EXPECT_EQ(counter.opens(), 1);
}

}  // namespace
