// The application used by keyboard, in the real window under a real X
// server with a window manager: keys are sent by the X server (xdotool),
// the focus ring is read back from the screen's pixels, and the
// accessibility tree is walked as a screen reader walks it.
//   xvfb-run -a -s "-screen 0 1600x1000x24" tests/app/Screen/with-window-manager.sh
//     env QT_QPA_PLATFORM=xcb test_app_focus

#include "AppOnX.h"
#include "Browser/BrowserFixture.h"
#include "Browser/MessageList.h"
#include "Reader/MailContent.h"
#include "Reader/MailWebView.h"
#include "Reader/MessageReader.h"
#include "Reader/ReaderView.h"
#include "Shell/AppPalette.h"
#include "Shell/AppSession.h"
#include "Shell/BrindleboxCommands.h"
#include "Shell/MainWindow.h"
#include "Shell/Quitting.h"
#include "Shell/RootView.h"
#include "Shell/SheetHost.h"
#include "Shell/ToolbarButton.h"
#include "Sheets/AddAccountSheet.h"
#include "Sheets/ProviderCard.h"
#include "Shell/FakeShellStore.h"
#include "Store/AppStore.h"
#include "Theme/Theme.h"
#include "Views/VaultButton.h"

#include <QAccessible>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QLineEdit>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QTest>
#include <QWebEnginePage>

#include <optional>
#include <set>

#include <gtest/gtest.h>

using namespace bx;
using namespace bx::test;

namespace {

const bool schemeRegistered = [] {
  MailContent::registerScheme();
  return true;
}();


bool waitUntil(const std::function<bool()>& done, int ms = 15000) { return waitUntilOnX(done, ms); }


void key(const QString& keys) { xdotool({"key", "--delay", "30", keys}); }

// Waits until the window is the one the keys go to.
bool takesTheKeys(QWidget* window) {
  return waitUntil([&] {
    if (QApplication::activeWindow() != window) window->activateWindow();
    return QApplication::activeWindow() == window && window->isVisible();
  });
}

QString describeWidget(const QWidget* w) {
  if (!w) return QStringLiteral("(nothing)");
  QString name = QString::fromLatin1(w->metaObject()->className());
  if (auto* b = qobject_cast<const QAbstractButton*>(w)) name += QStringLiteral(" \"%1\"").arg(b->text());
  if (!w->accessibleName().isEmpty()) name += QStringLiteral(" [%1]").arg(w->accessibleName());
  return name;
}




class KeyboardUseTest : public AppOnXTest {
protected:
  void SetUp() override {
    AppOnXTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Quitting::reset();
    Quitting::setHandler([this] { ++quits; });
  }
  void TearDown() override {
    session.reset();
    Quitting::reset();
    Quitting::setHandler({});
    if (onX()) QApplication::setPalette(AppPalette::make());
    AppOnXTest::TearDown();
  }

  // The application over the vault written so far, its window shown and
  // active, every message read.
  void launch(QSize size = MainWindow::kDefaultSize) {
    ASSERT_NO_FATAL_FAILURE(startApp(size));
    ASSERT_TRUE(takesTheKeys(&window()));
  }

  // Opens a sheet by its menu command and waits until it takes the keys.
  QDialog* openSheet(Command command) {
    window().commands()->action(command)->trigger();
    QDialog* sheet = nullptr;
    EXPECT_TRUE(waitUntil([&] {
      sheet = window().root()->sheets()->current();
      return sheet && sheet->isVisible();
    })) << "no sheet opened";
    if (!sheet) return nullptr;
    EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet));
    EXPECT_TRUE(takesTheKeys(sheet)) << "the sheet does not take the keys";
    return sheet;
  }

  void closeSheet() {
    if (QDialog* sheet = window().root()->sheets()->current()) sheet->reject();
    ASSERT_TRUE(waitUntil([&] { return window().root()->sheets()->current() == nullptr; }));
    ASSERT_TRUE(takesTheKeys(&window()));
  }

  // Presses Tab until `target` has the focus; false when the focus went
  // round without reaching it.
  bool tabTo(QWidget* target, int most = 60) {
    for (int i = 0; i < most && QApplication::focusWidget() != target; ++i) {
      key(QStringLiteral("Tab"));
      QWidget* before = QApplication::focusWidget();
      waitUntil([&] { return QApplication::focusWidget() != before; }, 500);
    }
    return QApplication::focusWidget() == target;
  }

  int quits = 0;
};

// Ctrl+Q quits and Ctrl+. stops the backup from any sheet, as from the
// window: the keys are the window's, and a sheet is a window of its own.
TEST_F(KeyboardUseTest, QuitAndStopBackupReachTheWindowFromEverySheet) {
  FakeShellStore store;
  store.state.backupRunning = true;
  MainWindow w(store);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  ASSERT_TRUE(takesTheKeys(&w));
  const struct {
    Seams::Sheet kind;
    const char* name;
  } sheets[] = {{Seams::Sheet::Welcome, "welcome guide"},
                {Seams::Sheet::BackupActivity, "backup ledger"},
                {Seams::Sheet::AddAccount, "add account"},
                {Seams::Sheet::FreeUp, "free up space"}};
  for (const auto& s : sheets) {
    SCOPED_TRACE(s.name);
    store.setFlag(s.kind, true);
    QDialog* sheet = nullptr;
    ASSERT_TRUE(waitUntil([&] {
      sheet = w.root()->sheets()->current();
      return sheet && sheet->isVisible();
    }));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    ASSERT_TRUE(takesTheKeys(sheet));
    store.calls.clear();
    ASSERT_NO_FATAL_FAILURE(key(QStringLiteral("ctrl+period")));
    EXPECT_TRUE(waitUntil([&] { return store.calls.contains(QStringLiteral("stopBackup")); }, 5000))
        << "Ctrl+. did not stop the backup; calls: " << store.calls.join(", ").toStdString();
    quits = 0;
    ASSERT_NO_FATAL_FAILURE(key(QStringLiteral("ctrl+q")));
    EXPECT_TRUE(waitUntil([&] { return quits == 1; }, 5000)) << "Ctrl+Q did not quit";
    Quitting::reset();
    EXPECT_TRUE(sheet->isVisible()) << "the keys closed the sheet";
    store.setFlag(s.kind, false);
    ASSERT_TRUE(waitUntil([&] { return w.root()->sheets()->current() == nullptr; }));
    ASSERT_TRUE(takesTheKeys(&w));
  }
}

// The real welcome guide and Backup Ledger: Ctrl+Q goes the menu's way.
TEST_F(KeyboardUseTest, QuitFromTheRealSheetsGoesTheMenusWay) {
  writeMonths(vault.path(), QDate(2024, 6, 1), 2, 3, &serial);
  ASSERT_NO_FATAL_FAILURE(launch());
  for (Command command : {Command::Welcome, Command::BackupLedger}) {
    SCOPED_TRACE(int(command));
    QDialog* sheet = openSheet(command);
    ASSERT_NE(sheet, nullptr);
    quits = 0;
    ASSERT_NO_FATAL_FAILURE(key(QStringLiteral("ctrl+q")));
    EXPECT_TRUE(waitUntil([&] { return quits == 1; }, 5000)) << "Ctrl+Q did not quit";
    Quitting::reset();
    ASSERT_NO_FATAL_FAILURE(closeSheet());
  }
}

// The wizard by keyboard: each step puts the cursor in its first field,
// Return on the provider step does not leave the focus on Cancel (where a
// space would close the sheet and lose what was typed), a provider chosen
// with Space keeps the focus in the sheet, and Tab goes through the step in
// reading order, then the footer, without leaving the sheet.
TEST_F(KeyboardUseTest, TheWizardPutsTheCursorWhereThePersonTypes) {
  writeMonths(vault.path(), QDate(2024, 6, 1), 2, 3, &serial);
  ASSERT_NO_FATAL_FAILURE(launch());
  auto* sheet = qobject_cast<AddAccountSheet*>(openSheet(Command::AddAccount));
  ASSERT_NE(sheet, nullptr);
  ASSERT_EQ(sheet->step(), AddAccountSheet::Step::Provider);
  auto* onCard = qobject_cast<ProviderCard*>(QApplication::focusWidget());
  ASSERT_NE(onCard, nullptr) << "the provider step starts on " << describeWidget(QApplication::focusWidget()).toStdString();
  EXPECT_TRUE(onCard->isSelected());

  // Continue by Return, then a name with a space in it.
  ASSERT_NO_FATAL_FAILURE(key(QStringLiteral("Return")));
  ASSERT_TRUE(waitUntil([&] { return sheet->step() == AddAccountSheet::Step::Credentials; }));
  ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == sheet->labelField(); }, 3000))
      << "the focus is on " << describeWidget(QApplication::focusWidget()).toStdString();
  ASSERT_NO_FATAL_FAILURE(xdotool({"type", "--delay", "30", "Work mail"}));
  ASSERT_TRUE(waitUntil([&] { return sheet->labelField()->text() == QStringLiteral("Work mail"); }))
      << sheet->labelField()->text().toStdString();
  EXPECT_EQ(window().root()->sheets()->current(), sheet) << "typing closed the sheet";
  ASSERT_NO_FATAL_FAILURE(key(QStringLiteral("Tab")));
  ASSERT_NO_FATAL_FAILURE(xdotool({"type", "--delay", "30", "me@example.org"}));
  ASSERT_NO_FATAL_FAILURE(key(QStringLiteral("Tab")));
  ASSERT_NO_FATAL_FAILURE(xdotool({"type", "--delay", "30", "secret"}));
  ASSERT_TRUE(waitUntil([&] { return sheet->password() == QStringLiteral("secret"); }))
      << "the keys went elsewhere: " << sheet->username().toStdString();
  EXPECT_EQ(sheet->username(), QStringLiteral("me@example.org"));

  // Once round with Tab, from the password field back to it.
  QList<QWidget*> round;
  for (int i = 0; i < 20; ++i) {
    QWidget* before = QApplication::focusWidget();
    ASSERT_NO_FATAL_FAILURE(key(QStringLiteral("Tab")));
    waitUntil([&] { return QApplication::focusWidget() != before; }, 1000);
    round << QApplication::focusWidget();
    if (round.back() == sheet->passwordField()) break;
  }
  QStringList seen;
  for (QWidget* w : round) seen << describeWidget(w);
  const std::string order = seen.join(" → ").toStdString();
  ASSERT_EQ(round.back(), sheet->passwordField()) << "Tab did not come round: " << order;
  for (QWidget* w : round) EXPECT_TRUE(w && (w == sheet || sheet->isAncestorOf(w))) << "Tab left the sheet: " << order;
  const QList<QWidget*> expected = {sheet->backButton(), sheet->cancelButton(), sheet->forwardButton(),
                                    sheet->labelField(), sheet->usernameField(), sheet->passwordField()};
  qsizetype from = round.indexOf(sheet->backButton());
  ASSERT_GE(from, 0) << order;
  // Before Back only the step's own controls (the provider's help link).
  for (qsizetype i = 0; i < from; ++i) EXPECT_TRUE(sheet->stepView()->isAncestorOf(round[i])) << order;
  EXPECT_EQ(round.mid(from), expected) << order;

  // Back to the providers, another one chosen with Space.
  ASSERT_TRUE(tabTo(sheet->backButton()));
  ASSERT_NO_FATAL_FAILURE(key(QStringLiteral("space")));
  ASSERT_TRUE(waitUntil([&] { return sheet->step() == AddAccountSheet::Step::Provider; }));
  ASSERT_TRUE(waitUntil([&] { return qobject_cast<ProviderCard*>(QApplication::focusWidget()); }, 3000))
      << "back on the providers the focus is on " << describeWidget(QApplication::focusWidget()).toStdString();
  const QString first = sheet->preset().id;
  ASSERT_NO_FATAL_FAILURE(key(QStringLiteral("Tab")));
  ASSERT_TRUE(waitUntil([&] {
    auto* card = qobject_cast<ProviderCard*>(QApplication::focusWidget());
    return card && !card->isSelected();
  }, 3000)) << describeWidget(QApplication::focusWidget()).toStdString();
  const QString next = qobject_cast<ProviderCard*>(QApplication::focusWidget())->preset().id;
  ASSERT_NO_FATAL_FAILURE(key(QStringLiteral("space")));
  ASSERT_TRUE(waitUntil([&] { return sheet->step() == AddAccountSheet::Step::Credentials; }));
  EXPECT_EQ(sheet->preset().id, next);
  EXPECT_NE(next, first);
  ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == sheet->labelField(); }, 3000))
      << "after Space the focus is on " << describeWidget(QApplication::focusWidget()).toStdString();
  EXPECT_EQ(QApplication::activeWindow(), sheet);
  ASSERT_NO_FATAL_FAILURE(key(QStringLiteral("Tab")));
  EXPECT_TRUE(waitUntil([&] { return QApplication::focusWidget() == sheet->usernameField(); }, 3000))
      << "the next Tab went to " << describeWidget(QApplication::focusWidget()).toStdString();
}

// Tab in every other sheet stays in the sheet and reaches each of its
// controls once per round.
TEST_F(KeyboardUseTest, TabStaysInsideEverySheet) {
  writeMonths(vault.path(), QDate(2024, 6, 1), 2, 3, &serial);
  ASSERT_NO_FATAL_FAILURE(launch());
  for (Command command : {Command::Welcome, Command::BackupLedger}) {
    SCOPED_TRACE(int(command));
    QDialog* sheet = openSheet(command);
    ASSERT_NE(sheet, nullptr);
    QList<QWidget*> round;
    for (int i = 0; i < 30; ++i) {
      QWidget* before = QApplication::focusWidget();
      ASSERT_NO_FATAL_FAILURE(key(QStringLiteral("Tab")));
      waitUntil([&] { return QApplication::focusWidget() != before; }, 1000);
      QWidget* now = QApplication::focusWidget();
      if (round.contains(now)) break;
      round << now;
    }
    QStringList seen;
    for (QWidget* w : round) seen << describeWidget(w);
    ASSERT_FALSE(round.isEmpty());
    for (QWidget* w : round)
      EXPECT_TRUE(w && sheet->isAncestorOf(w)) << "Tab left the sheet: " << seen.join(" → ").toStdString();
    ASSERT_NO_FATAL_FAILURE(closeSheet());
  }
}

// The toolbar's buttons, a provider card and the sheet's buttons show the
// keyboard focus on screen: a ring of the focus colour that was not there
// before Tab reached them, in either appearance.
TEST_F(KeyboardUseTest, TheFocusShowsAsARingOnScreen) {
  writeMonths(vault.path(), QDate(2024, 6, 1), 2, 3, &serial);
  for (ColorScheme scheme : {ColorScheme::Light, ColorScheme::Dark}) {
    SCOPED_TRACE(scheme == ColorScheme::Dark ? "dark" : "light");
    Appearance::shared().setOverride(scheme);
    QApplication::setPalette(AppPalette::make());
    ASSERT_NO_FATAL_FAILURE(launch());
    QList<QWidget*> targets;
    for (auto* b : window().findChildren<ToolbarButton*>())
      if (b->isVisible() && b->isEnabled()) targets << b;
    ASSERT_FALSE(targets.isEmpty());
    // The whole screen before and after Tab reaches the target: the pixels
    // that took the focus colour make a ring the target's size. (Where a
    // sheet is on screen is the window manager's say; the ring is found
    // wherever it is drawn.)
    auto expectRing = [&](QWidget* target) {
      const std::string name = describeWidget(target).toStdString();
      const QRect screen = QGuiApplication::primaryScreen()->geometry();
      const QImage before = settledPixels(screen);
      ASSERT_TRUE(tabTo(target)) << "Tab does not reach " << name;
      const QImage after = settledPixels(screen);
      const QColor focus = Theme::focus.resolved();
      int came = 0;
      QRect box;
      for (int y = 0; y < after.height(); ++y)
        for (int x = 0; x < after.width(); ++x)
          if (near(QColor(after.pixel(x, y)), focus, 12) && !near(QColor(before.pixel(x, y)), focus, 12)) {
            ++came;
            box |= QRect(x, y, 1, 1);
          }
      EXPECT_GT(came, 2 * target->height()) << name << ": no ring of the focus colour on screen";
      EXPECT_LE(std::abs(box.width() - target->width()), 6) << name << ": the ring is " << box.width() << " wide";
      EXPECT_LE(std::abs(box.height() - target->height()), 6) << name << ": the ring is " << box.height() << " tall";
      if (HasFailure()) after.save(QDir::tempPath() + QStringLiteral("/focus-ring-%1.png").arg(target->metaObject()->className()));
    };
    for (QWidget* t : targets) ASSERT_NO_FATAL_FAILURE(expectRing(t));

    auto* sheet = qobject_cast<AddAccountSheet*>(openSheet(Command::AddAccount));
    ASSERT_NE(sheet, nullptr);
    ProviderCard* other = nullptr;
    for (auto* card : sheet->findChildren<ProviderCard*>())
      if (!card->isSelected() && card->isVisible()) other = card;
    ASSERT_NE(other, nullptr);
    ASSERT_NO_FATAL_FAILURE(expectRing(other));
    ASSERT_NO_FATAL_FAILURE(expectRing(sheet->cancelButton()));
    ASSERT_NO_FATAL_FAILURE(closeSheet());
    session.reset();
  }
}

// --- Accessibility ---

bool interactive(QAccessibleInterface* a) {
  switch (a->role()) {
  case QAccessible::PushButton:
  case QAccessible::CheckBox:
  case QAccessible::RadioButton:
  case QAccessible::EditableText:
  case QAccessible::ComboBox:
  case QAccessible::ButtonMenu:
  case QAccessible::ButtonDropDown:
  case QAccessible::Link:
  case QAccessible::Slider:
  case QAccessible::SpinBox:
  case QAccessible::PageTab:
  case QAccessible::ListItem:
  case QAccessible::TreeItem:
    return true;
  default: return a->state().focusable;
  }
}

// Walks the tree under `root` as a screen reader does: the interactive
// elements on screen without a name, and every name read.
void walk(QAccessibleInterface* a, QStringList& unnamed, QStringList& names, int depth = 0) {
  if (!a || !a->isValid() || depth > 40) return;
  const QAccessible::State state = a->state();
  if (state.invisible) return;
  const QString name = a->text(QAccessible::Name).trimmed();
  if (!name.isEmpty()) names << name;
  if (interactive(a) && name.isEmpty()) {
    QString what = QStringLiteral("role %1").arg(int(a->role()));
    if (QObject* o = a->object())
      what += QStringLiteral(" %1 \"%2\"").arg(QString::fromLatin1(o->metaObject()->className()), o->objectName());
    unnamed << what;
  }
  // A long list is read row by row; a few rows tell whether rows are named.
  const int children = std::min(a->childCount(), 60);
  for (int i = 0; i < children; ++i) walk(a->child(i), unnamed, names, depth + 1);
}

struct Walked {
  QStringList unnamed, names;
};

Walked walkWidget(QWidget* root) {
  Walked w;
  walk(QAccessible::queryAccessibleInterface(root), w.unnamed, w.names);
  return w;
}

// Every interactive element of the welcome page, the browser with a message
// open and each wizard step has a name; the welcome page's headline and its
// promises, and the search field, are read by name.
TEST_F(KeyboardUseTest, EveryInteractiveElementHasAName) {
  // The empty vault: the welcome page.
  ASSERT_NO_FATAL_FAILURE(launch());
  {
    const Walked w = walkWidget(&window());
    EXPECT_TRUE(w.unnamed.isEmpty()) << "welcome page: " << w.unnamed.join("; ").toStdString();
    EXPECT_TRUE(w.names.contains(QStringLiteral("A vault for every email you\u2019ve ever kept.")))
        << w.names.join(" | ").toStdString();
    EXPECT_TRUE(w.names.contains(QStringLiteral("Read without being watched"))) << w.names.join(" | ").toStdString();
  }
  session.reset();

  Mail mail;
  mail.subject = QStringLiteral("Quarterly figures");
  mail.attachments = 1;
  mail.date = QDateTime(QDate(2024, 5, 2), QTime(9, 0), QTimeZone::utc());
  const QString path = writeMail(vault.path(), mail, serial++);
  writeMonths(vault.path(), QDate(2024, 6, 1), 2, 3, &serial);
  ASSERT_NO_FATAL_FAILURE(launch());
  session->store().setSelectedPath(path);
  ASSERT_TRUE(waitUntil([&] {
    return session->store().openMessage() && session->store().openMessage()->record.path == path.toStdString();
  }, 30000));
  QTest::qWait(300);
  {
    const Walked w = walkWidget(&window());
    EXPECT_TRUE(w.unnamed.isEmpty()) << "browser: " << w.unnamed.join("; ").toStdString();
    EXPECT_TRUE(w.names.contains(QStringLiteral("Search"))) << w.names.join(" | ").toStdString();
  }

  auto* sheet = qobject_cast<AddAccountSheet*>(openSheet(Command::AddAccount));
  ASSERT_NE(sheet, nullptr);
  for (AddAccountSheet::Step step : {AddAccountSheet::Step::Provider, AddAccountSheet::Step::Credentials}) {
    sheet->go(step);
    QTest::qWait(100);
    const Walked w = walkWidget(sheet);
    EXPECT_TRUE(w.unnamed.isEmpty()) << "wizard step " << int(step) << ": " << w.unnamed.join("; ").toStdString();
  }
  EXPECT_EQ(QAccessible::queryAccessibleInterface(sheet->labelField())->text(QAccessible::Name),
            QStringLiteral("Name in the sidebar"));
  EXPECT_EQ(QAccessible::queryAccessibleInterface(sheet->passwordField())->text(QAccessible::Name),
            QStringLiteral("App password"));
}

} // namespace

namespace {

// Pictures of the focus as the screen shows it, light and dark, at the
// default and the smallest window: a toolbar button reached with Tab, a
// provider card reached with Tab, and the sign-in step entered by Return.
// Written only when BX_FOCUS_PICTURES names a folder.
TEST_F(KeyboardUseTest, Pictures) {
  const QString dir = qEnvironmentVariable("BX_FOCUS_PICTURES");
  if (dir.isEmpty()) GTEST_SKIP() << "set BX_FOCUS_PICTURES to a folder";
  QDir().mkpath(dir);
  writeMonths(vault.path(), QDate(2024, 6, 1), 6, 8, &serial);
  for (ColorScheme scheme : {ColorScheme::Light, ColorScheme::Dark}) {
    Appearance::shared().setOverride(scheme);
    QApplication::setPalette(AppPalette::make());
    const QString look = scheme == ColorScheme::Dark ? "dark" : "light";
    for (QSize size : {MainWindow::kDefaultSize, MainWindow::kMinimumSize}) {
      SCOPED_TRACE(look.toStdString());
      const QString name = look + QStringLiteral("-%1x%2").arg(size.width()).arg(size.height());
      ASSERT_NO_FATAL_FAILURE(launch(size));
      QWidget* more = window().findChild<QWidget*>(QStringLiteral("more"));
      ASSERT_NE(more, nullptr);
      ASSERT_TRUE(tabTo(more));
      settledPixels(globalRect(&window())).save(dir + "/toolbar-focus-" + name + ".png");
      auto* sheet = qobject_cast<AddAccountSheet*>(openSheet(Command::AddAccount));
      ASSERT_NE(sheet, nullptr);
      settledPixels(globalRect(&window())).save(dir + "/wizard-providers-" + name + ".png");
      ASSERT_NO_FATAL_FAILURE(key(QStringLiteral("Tab")));
      settledPixels(globalRect(&window())).save(dir + "/wizard-card-focus-" + name + ".png");
      ASSERT_NO_FATAL_FAILURE(key(QStringLiteral("shift+Tab")));
      ASSERT_NO_FATAL_FAILURE(key(QStringLiteral("Return")));
      ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == sheet->labelField(); }));
      settledPixels(globalRect(&window())).save(dir + "/wizard-signin-" + name + ".png");
      ASSERT_TRUE(tabTo(sheet->cancelButton()));
      settledPixels(globalRect(&window())).save(dir + "/wizard-cancel-focus-" + name + ".png");
      ASSERT_NO_FATAL_FAILURE(closeSheet());
      session.reset();
    }
  }
}

} // namespace

namespace {

// Everything a screen reader can read under `a`: names, values and text.
void readAll(QAccessibleInterface* a, QString& out, int depth = 0) {
  if (!a || !a->isValid() || depth > 60) return;
  out += a->text(QAccessible::Name) + QLatin1Char('\n') + a->text(QAccessible::Value) + QLatin1Char('\n');
  if (QAccessibleTextInterface* t = a->textInterface()) out += t->text(0, t->characterCount()) + QLatin1Char('\n');
  for (int i = 0; i < std::min(a->childCount(), 200); ++i) readAll(a->child(i), out, depth + 1);
}

// With a screen reader listening, the message body is more than an empty
// document: its text is in the tree under the reader's web view.
TEST_F(KeyboardUseTest, TheMessageBodyIsReadByAScreenReader) {
  Mail mail;
  mail.subject = QStringLiteral("Figures");
  mail.body = QStringLiteral("The quarterly figures came in on Thursday.\r\n");
  mail.date = QDateTime(QDate(2024, 5, 2), QTime(9, 0), QTimeZone::utc());
  const QString path = writeMail(vault.path(), mail, serial++);
  ASSERT_NO_FATAL_FAILURE(launch());
  QAccessible::setActive(true);
  session->store().setSelectedPath(path);
  MailWebView* web = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    auto* reader = window().findChild<ReaderView*>()->reader();
    web = reader ? reader->webView() : nullptr;
    return web && web->isVisible() && web->loadsStarted() > 0 && !web->page()->isLoading();
  }, 30000));
  QString read;
  const bool found = waitUntil([&] {
    read.clear();
    readAll(QAccessible::queryAccessibleInterface(web), read);
    return read.contains(QStringLiteral("quarterly figures came in"));
  }, 20000);
  QAccessible::setActive(false);
  EXPECT_TRUE(found) << "the body's text is not in the tree: " << read.simplified().left(400).toStdString();
}

} // namespace
