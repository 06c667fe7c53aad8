// The update window per phase, the settings tab's status line, the kit's
// start-up call, window host and menu command, read from the real widgets.

#include "UpdaterFixtures.h"

#include "Orrery/Orrery.h"
#include "Platform/PlatformText.h"
#include "Orrery/OrreryCommands.h"
#include "Orrery/WindowHost.h"
#include "Updater/InstallManifest.h"
#include "Updater/UpdateError.h"
#include "Updater/UpdateSettingsView.h"
#include "Updater/UpdateView.h"

#include <QAction>
#include <QCheckBox>
#include <QDesktopServices>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTimeZone>
#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace orrery;
using namespace orrery::test;
using Phase = Updater::Phase;

namespace {

// Builds a version 1.1 feed whose page link is `url`. The download, when asked for, is a fixed
// archive entry of 10 bytes signed "sig". Cases without it are offered only the download page.
UpdateFeed feed(std::optional<QString> notes, bool withDownload, const QString& url = "https://example.com/v") {
  UpdateFeed f{"1.1", url, notes, std::nullopt, std::nullopt};
  if (withDownload) f.download = UpdateFeed::Download{"https://example.com/v.zip", 10, "sig"};
  return f;
}

// What read() collects from one view. The defaults match a view with no spinner, no progress bar
// (-1) and no orange hint, so table rows can leave those fields out.
struct Seen {
  QString title;
  QStringList texts; // detail labels, in order
  QStringList buttons;
  QString defaultButton;
  bool spinner = false;
  int progress = -1;
  bool orangeHint = false;
};

// Reads the title, then the labels under "detail" and the buttons under "buttons" in child order.
// It also checks that each label is plain text, so notes such as "<b>not bold</b>" show as typed,
// and that no button text makes a keyboard mnemonic.
Seen read(UpdateView& view) {
  Seen s;
  s.title = view.findChild<QLabel*>("title")->text();
  for (QLabel* l : view.findChild<QWidget*>("detail")->findChildren<QLabel*>()) {
    s.texts << l->text();
    EXPECT_EQ(l->textFormat(), Qt::PlainText) << l->text().toStdString();
    if (l->objectName() == "hint") s.orangeHint = l->palette().color(QPalette::WindowText) == QColor(255, 149, 0);
  }
  for (QPushButton* b : view.findChild<QWidget*>("buttons")->findChildren<QPushButton*>()) {
    // As drawn: "&&" shows one ampersand, a single "&" marks a shortcut
    // letter and is not shown.
    QString shown = b->text();
    // Example: "Download && Install" becomes "Download \x01 Install", no single '&' is left to
    // remove, and the placeholder turns back into "Download & Install". Without the placeholder,
    // remove() would also eat the escaped pair.
    shown.replace("&&", QChar(1)).remove(u'&').replace(QChar(1), u'&');
    EXPECT_TRUE(QKeySequence::mnemonic(b->text()).isEmpty()) << b->text().toStdString();
    s.buttons << shown;
    if (b->isDefault()) s.defaultButton = shown;
  }
  // The progress value is read only when the bar exists, so a phase without one keeps -1.
  s.spinner = view.findChild<QProgressBar*>("spinner") != nullptr;
  if (auto* bar = view.findChild<QProgressBar*>("progress")) s.progress = bar->value();
  return s;
}

class UpdateViews : public ::testing::Test {
public:
  // Makes sure the shared cache and settings folder exists before any updater is built in the
  // test.
  void SetUp() override { scratch(); }
  // An updater of version 1.4; `inPlace` false points it at a folder that
  // does not exist, so it cannot be replaced where it stands.
  std::unique_ptr<Updater> make(bool withKey, bool inPlace) {
    // Each call rewrites app-info at 1.4 with a feed and, when `withKey`, a key. It also writes a
    // manifest that lists the folder itself. The bundle is opened from the real folder first, so
    // its info is read before the path is pointed elsewhere for the not-in-place case. EXPECT is
    // used rather than ASSERT because this function returns a value.
    const QString folder = QString::fromStdString(dir.string());
    writeAppInfo(folder, appInfo("1.4", "https://example.com/feed.json", withKey));
    EXPECT_TRUE(InstallManifest::write(folder, {folder}));
    Bundle b = *Bundle::open(folder);
    if (!inPlace) b.path = folder + "/missing/Vault";
    return std::make_unique<Updater>(b);
  }
  bx::test::TempDir dir{"view-app"};
};

} // namespace

TEST_F(UpdateViews, UpdateViewPerPhase) {
  // The English hint for a copy that cannot be replaced where it stands, seen when no localizer is
  // installed.
  const QString move = "Move App to your Applications folder to get updates automatically.";
  struct Case {
    const char* what;
    Phase phase;
    bool withKey, inPlace;
    Seen expected;
  } cases[] = {
      {"idle", Phase::idle(), true, true, {"Checking for updates\u2026", {}, {"OK"}, "OK", true}},
      {"checking", Phase::checking(), true, true, {"Checking for updates\u2026", {}, {"OK"}, "OK", true}},
      {"up to date", Phase::upToDate(), true, true,
       {"You\u2019re up to date", {"App 1.4 is the newest version."}, {"OK"}, "OK"}},
      {"available", Phase::available(feed("Fixes.", true)), true, true,
       {"App 1.1 is available", {"Fixes."}, {"Later", "Download & Install"}, "Download & Install"}},
      {"available, no download", Phase::available(feed("Fixes.", false)), true, true,
       {"App 1.1 is available", {"Fixes."}, {"Later", "Open Download Page"}, "Open Download Page"}},
      {"available, not in place", Phase::available(feed(std::nullopt, true)), true, false,
       {"App 1.1 is available", {"You have 1.4.", move}, {"Later", "Open Download Page"}, "Open Download Page", false,
        -1, true}},
      {"available, no key", Phase::available(feed(std::nullopt, true)), false, true,
       {"App 1.1 is available", {"You have 1.4."}, {"Later", "Open Download Page"}, "Open Download Page"}},
      {"downloading", Phase::downloading(feed(std::nullopt, true), 0.5), true, true,
       {"Downloading App 1.1\u2026", {}, {}, "", false, 500}},
      {"ready", Phase::ready(feed("<b>not bold</b>", true)), true, true,
       {"App 1.1 is ready",
        {"<b>not bold</b>", "It installs automatically the next time you quit App."},
        {"Later", "Restart Now"},
        "Restart Now"}},
      {"failed", Phase::failed(QString(400, u'w')), true, true,
       {"Update problem", {QString(400, u'w')}, {"OK"}, "OK"}},
  };
  // Each case gets a fresh updater and view, and the phase is set only after the view exists. The
  // view must therefore redraw on phase changes rather than read the phase once when built.
  for (const auto& c : cases) {
    auto u = make(c.withKey, c.inPlace);
    UpdateView view(*u);
    u->setPhaseForPreview(c.phase);
    // With the localizer installed, the same phase gives a different hint text. The phase is set
    // again after each localizer change so the view redraws with it. Removing the localizer and
    // setting the phase once more restores the English text that the shared checks below compare.
    if (c.expected.orangeHint) {
      // Here the hint reads through the application's text table.
      Orrery::setLocalizer(&bx::PlatformText::localize);
      u->setPhaseForPreview(c.phase);
      EXPECT_EQ(read(view).texts.value(1), "Move App to a folder you can write to, such as one in your home folder, "
                                           "to get updates automatically.");
      Orrery::setLocalizer(nullptr);
      u->setPhaseForPreview(c.phase);
    }
    const Seen s = read(view);
    EXPECT_EQ(s.title, c.expected.title) << c.what;
    EXPECT_EQ(s.texts, c.expected.texts) << c.what;
    EXPECT_EQ(s.buttons, c.expected.buttons) << c.what;
    EXPECT_EQ(s.defaultButton, c.expected.defaultButton) << c.what;
    EXPECT_EQ(s.spinner, c.expected.spinner) << c.what;
    EXPECT_EQ(s.progress, c.expected.progress) << c.what;
    EXPECT_EQ(s.orangeHint, c.expected.orangeHint) << c.what;
  }
}

namespace {
// Stands in as the desktop URL handler, so an opened link is recorded instead of launched.
class UrlCatcher : public QObject {
  Q_OBJECT
public:
  QList<QUrl> opened;
public slots:
  void open(const QUrl& url) { opened << url; }
};
} // namespace

// Only https links open. http, file, a custom scheme and an unparsable string are dropped, and the
// window closes in every case.
TEST_F(UpdateViews, OpenDownloadPageOpensOnlyWebPages) {
  UrlCatcher catcher;
  // Every scheme tried gets a handler, so a link that slipped through would be recorded rather
  // than reach the desktop. They are unset at the end, before `catcher` is destroyed.
  for (const char* scheme : {"https", "http", "file", "vault"}) QDesktopServices::setUrlHandler(scheme, &catcher, "open");
  struct Case {
    QString url;
    bool opens;
  } cases[] = {
      {"https://example.com/vault", true},
      {"http://example.com/vault", false},
      {"file:///usr/bin/xterm", false},
      {"vault://run", false},
      {"::not a url", false},
  };
  for (const auto& c : cases) {
    catcher.opened.clear();
    auto u = make(true, true);
    // A feed without a download gives the "Open Download Page" button, and its page link is the
    // case's URL.
    u->setPhaseForPreview(Phase::available(feed(std::nullopt, false, c.url)));
    // The click in the previous round closed the window, so show() builds a new view for this
    // round's updater instead of reusing the old one.
    WindowHost::show("update", "Software Update", 420, [&] { return new UpdateView(*u); });
    QWidget* window = WindowHost::window("update");
    ASSERT_TRUE(window);
    QPushButton* open = nullptr;
    for (auto* b : window->findChildren<QPushButton*>())
      if (b->text() == "Open Download Page") open = b;
    ASSERT_TRUE(open);
    open->click();
    EXPECT_EQ(catcher.opened.size(), c.opens ? 1 : 0) << c.url.toStdString();
    EXPECT_FALSE(window->isVisible()) << "the window closes either way";
  }
  for (const char* scheme : {"https", "http", "file", "vault"}) QDesktopServices::unsetUrlHandler(scheme);
}

// Focus sits on "Later", yet Return must press the default button. The proof is the feed's default
// page link reaching the catcher.
TEST_F(UpdateViews, ReturnPressesTheDefaultButtonWhereverTheFocusIs) {
  UrlCatcher catcher;
  QDesktopServices::setUrlHandler("https", &catcher, "open");
  auto u = make(true, true);
  u->setPhaseForPreview(Phase::available(feed(std::nullopt, false)));
  WindowHost::show("update", "Software Update", 420, [&] { return new UpdateView(*u); });
  QWidget* window = WindowHost::window("update");
  // Waits until the window is active so the key event goes through real focus handling.
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  QPushButton* later = nullptr;
  for (auto* b : window->findChildren<QPushButton*>())
    if (b->text() == "Later") later = b;
  ASSERT_TRUE(later);
  later->setFocus();
  QTest::keyClick(later, Qt::Key_Return);
  EXPECT_EQ(catcher.opened, QList<QUrl>{QUrl("https://example.com/v")}) << "Open Download Page was not pressed";
  EXPECT_FALSE(window->isVisible());
  QDesktopServices::unsetUrlHandler("https");
}

TEST(UpdateSettingsStatus, LinePerPhase) {
  // A fixed UTC "now" keeps the relative wording the same on every run. Up to date ignores the
  // last-checked time. 3 hours 50 seconds reads "3 hours ago". Download fractions are cut, not
  // rounded: 0.427 gives 42% and 0.999 gives 99%, with 1.0 giving 100%.
  const QDateTime now = QDateTime(QDate(2026, 3, 10), QTime(12, 0), Qt::UTC);
  struct Case {
    Phase phase;
    std::optional<QDateTime> lastChecked;
    QString line;
  } cases[] = {
      {Phase::idle(), std::nullopt, ""},
      {Phase::idle(), now.addSecs(-5 * 60), "Last checked 5 minutes ago."},
      {Phase::idle(), now.addDays(-1), "Last checked yesterday."},
      {Phase::idle(), now.addSecs(-3 * 3600 - 50), "Last checked 3 hours ago."},
      {Phase::checking(), now, "Checking\u2026"},
      {Phase::upToDate(), now.addDays(-1), "You\u2019re up to date."},
      {Phase::available(feed(std::nullopt, true)), std::nullopt, "Version 1.1 is available."},
      {Phase::downloading(feed(std::nullopt, true), 0.427), std::nullopt, "Downloading 1.1\u2026 42%"},
      {Phase::downloading(feed(std::nullopt, true), 0.999), std::nullopt, "Downloading 1.1\u2026 99%"},
      {Phase::downloading(feed(std::nullopt, true), 1.0), std::nullopt, "Downloading 1.1\u2026 100%"},
      {Phase::ready(feed(std::nullopt, true)), std::nullopt, "Version 1.1 installs when you quit."},
      {Phase::failed("Couldn\u2019t check."), std::nullopt, "Couldn\u2019t check."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(UpdateSettingsView::statusLine(c.phase, c.lastChecked, now), c.line) << c.line.toStdString();
}

TEST_F(UpdateViews, SettingsSwitchIsStoredAndRead) {
  // Settings are cleared first so the switch starts at its default, on. They are cleared again at
  // the end so later tests start the same way.
  QSettings().clear();
  auto u = make(true, true);
  UpdateSettingsView view(*u);
  auto* box = view.findChild<QCheckBox*>("automatic");
  EXPECT_TRUE(box->isChecked());
  EXPECT_TRUE(box->isEnabled());
  ASSERT_TRUE(view.findChild<QLabel*>("automaticNote"));
  EXPECT_EQ(view.findChild<QLabel*>("automaticNote")->text(),
            "New versions download in the background and install when you quit App.");
  // Turning the switch off changes the updater at once and stores false under "OrreryAutoUpdate".
  // A second updater made for the same folder then reads it back as off.
  box->click();
  EXPECT_FALSE(u->automaticallyDownloads());
  EXPECT_EQ(QSettings().value("OrreryAutoUpdate").toBool(), false);
  auto relaunched = make(true, true);
  EXPECT_FALSE(relaunched->automaticallyDownloads());
  UpdateSettingsView again(*relaunched);
  EXPECT_FALSE(again.findChild<QCheckBox*>("automatic")->isChecked());
  EXPECT_EQ(again.findChild<QLabel*>("version")->text(), "1.4");
  // The status line is empty until a phase is set, then it follows the failure message.
  EXPECT_EQ(again.findChild<QLabel*>("status")->text(), "");
  relaunched->setPhaseForPreview(Phase::failed("Nope."));
  EXPECT_EQ(again.findChild<QLabel*>("status")->text(), "Nope.");
  QSettings().clear();
}

TEST_F(UpdateViews, SettingsNotesFollowTheWindowsTheme) {
  // The settings window takes its theme after the pane is built, and again
  // when the desktop turns dark: the faded notes must follow, or they are
  // dark text on a dark window.
  auto u = make(true, true);
  // The pane is made as a child before the window's palette changes, so the check covers a palette
  // that arrives after building.
  QWidget window;
  auto* pane = new UpdateSettingsView(*u, &window);
  u->setPhaseForPreview(Phase::upToDate());
  QPalette dark = window.palette();
  dark.setColor(QPalette::Window, QColor(20, 24, 36));
  dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
  window.setPalette(dark);
  for (const char* name : {"automaticNote", "status"}) {
    const auto* label = pane->findChild<QLabel*>(name);
    ASSERT_TRUE(label) << name;
    const QColor c = label->palette().color(QPalette::WindowText);
    // The notes keep the window's own text colour at 60% opacity.
    EXPECT_EQ(c.rgb(), QColor(230, 230, 230).rgb()) << name;
    EXPECT_NEAR(c.alphaF(), 0.6, 0.01) << name;
  }
}

// An empty list keeps the two default accent colours, one colour is stored twice, and two or three
// are stored as given. The store is reset before each case so the cases do not depend on each
// other.
TEST(OrreryBrand, StoredColours) {
  const QColor red(Qt::red), green(Qt::green), blue(Qt::blue);
  struct Case {
    QList<QColor> given;
    std::optional<QList<QColor>> stored; // nullopt: the two accent colours stay
  } cases[] = {
      {{}, std::nullopt},
      {{red}, QList<QColor>{red, red}},
      {{red, green}, QList<QColor>{red, green}},
      {{red, green, blue}, QList<QColor>{red, green, blue}},
  };
  for (const auto& c : cases) {
    BrandStore::reset();
    const QList<QColor> before = BrandStore::colors();
    ASSERT_EQ(before.size(), 2);
    BrandStore::store(c.given);
    EXPECT_EQ(BrandStore::colors(), c.stored.value_or(before)) << c.given.size();
  }
}

TEST(OrreryStart, OnceOnlyAndInertWithoutFeed) {
  BrandStore::reset();
  Orrery::start({QColor(30, 60, 114), QColor(42, 157, 143)});
  // The second start is ignored, so the brand keeps the first call's two colours.
  Orrery::start({Qt::red});
  EXPECT_EQ(Orrery::brand(), (QList<QColor>{QColor(30, 60, 114), QColor(42, 157, 143)}));
  // A test build names no feed: its updater checks nothing, and says so
  // when asked.
  EXPECT_FALSE(Orrery::updater().feedURL());
  EXPECT_EQ(Orrery::appName(), "App");
  Orrery::checkForUpdates();
  // Lets the check's result be delivered before the phase and window are read.
  QCoreApplication::processEvents();
  EXPECT_EQ(Orrery::updater().phase(), Updater::Phase::failed(UpdateMessages::noFeed("App")));
  QWidget* window = WindowHost::window("update");
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->isVisible());
  // Information, not a problem: nothing went wrong.
  EXPECT_EQ(window->findChild<QLabel*>("title")->text(), "No updates for this copy");
  EXPECT_EQ(window->findChild<QLabel*>("message")->text(), UpdateMessages::noFeed("App"));
  WindowHost::close("update");
  // The switch for what cannot happen is off and cannot be turned, the
  // reason beside it; the stored choice stays as it was.
  QSettings().setValue("OrreryAutoUpdate", true);
  UpdateSettingsView settings;
  auto* box = settings.findChild<QCheckBox*>("automatic");
  EXPECT_FALSE(box->isEnabled());
  EXPECT_FALSE(box->isChecked());
  ASSERT_TRUE(settings.findChild<QLabel*>("automaticNote"));
  EXPECT_EQ(settings.findChild<QLabel*>("automaticNote")->text(), UpdateMessages::noFeed("App"));
  EXPECT_TRUE(settings.findChild<QPushButton*>("checkNow")->isEnabled());
  EXPECT_EQ(settings.findChild<QLabel*>("status")->text(), "");
  EXPECT_EQ(QSettings().value("OrreryAutoUpdate").toBool(), true);
  QSettings().clear();
}

// The factory counts how often it builds. A visible window is reused, keeping its first title and
// width. A closed one stays in the table but is rebuilt on the next show. Closing an id that was
// never shown does nothing and leaves it absent.
TEST(WindowHost, OneWindowPerIdKeptAfterClose) {
  int built = 0;
  auto factory = [&] {
    ++built;
    auto* w = new QLabel("content");
    w->setMinimumHeight(50 + built);
    return w;
  };
  WindowHost::show("kit-test", "Kit", 300, factory);
  QWidget* first = WindowHost::window("kit-test");
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->isVisible());
  EXPECT_EQ(first->windowTitle(), "Kit");
  EXPECT_TRUE(first->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(first->width(), 300);
  WindowHost::show("kit-test", "Other", 500, factory);
  EXPECT_EQ(built, 1) << "a visible window is reused";
  EXPECT_EQ(WindowHost::window("kit-test"), first);
  EXPECT_EQ(first->windowTitle(), "Kit");

  WindowHost::close("kit-test");
  EXPECT_FALSE(first->isVisible());
  EXPECT_EQ(WindowHost::window("kit-test"), first) << "a closed window stays in the table";
  WindowHost::show("kit-test", "Kit", 300, factory);
  EXPECT_EQ(built, 2) << "a closed window is built afresh";
  EXPECT_NE(WindowHost::window("kit-test"), nullptr);
  EXPECT_TRUE(WindowHost::window("kit-test")->isVisible());
  WindowHost::close("kit-test");
  WindowHost::close("never-shown");
  EXPECT_EQ(WindowHost::window("never-shown"), nullptr);
}

TEST(OrreryCommands, CheckForUpdatesGoesAfterAbout) {
  QMenu menu;
  QAction* about = menu.addAction("About Brindlebox");
  QAction* quit = menu.addAction("Quit");
  // The command is inserted right after the given action and returned. It has no keyboard
  // shortcut.
  QAction* check = OrreryCommands::addTo(&menu, about);
  EXPECT_EQ(menu.actions(), (QList<QAction*>{about, check, quit}));
  EXPECT_EQ(check->text(), "Check for Updates\u2026");
  EXPECT_TRUE(check->shortcut().isEmpty());
}

#include "ViewTest.moc"
