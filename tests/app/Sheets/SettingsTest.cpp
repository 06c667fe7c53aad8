/*
 * Drives the settings window against a test sheet store: tabs and the backup schedule kept in
 * QSettings, the schedule's change signal, the vault location and its move, per-account folder
 * toggles, account removal and its question, buttons that hand work to the main window, and the
 * About version. The fixture points QSettings at a temporary directory and clears it, then shows a
 * separate main window. open() builds each settings window around a SettingsView bound to the
 * fixture's TestSheetStore. Tests change the store's fields or emit its signals in place of work
 * done elsewhere, then read back the view's widgets and the store's counters.
 */
#include "AppTestSupport.h"
#include "Platform/Appearance.h"
#include "Browser/VaultStatus.h"
#include "Sheets/SettingsView.h"
#include "Store/RemovalQuestion.h"
#include "Shell/AppPalette.h"
#include "TestSheetStore.h"
#include "Views/TextBlock.h"

#include <QCheckBox>
#include <QStyle>
#include <QStyleOptionButton>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include "support/Patience.h"

using namespace bx;
using namespace bx::test;

namespace {

class SettingsTest : public PinnedLook {
protected:
  void SetUp() override {
    PinnedLook::SetUp();
    // Both formats are redirected to the temporary directory so no test reads or writes the user's
    // real settings.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config_.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config_.path());
    // Every test starts with no keys, which the "opening writes nothing" check depends on.
    QSettings().clear();
    main_ = std::make_unique<QWidget>();
    main_->setObjectName("main");
    main_->setWindowTitle("Brindlebox");
    // A shown main window gives the tests a window that activation can return to once Settings
    // hands off work.
    main_->show();
  }
  void TearDown() override {
    // Children go before the main window and before the base teardown, so no widget outlives the
    // look it was built under.
    view_.reset();
    window_.reset();
    main_.reset();
    PinnedLook::TearDown();
  }

  // Each call replaces window_, destroying the previous window along with its SettingsView, so a
  // reference from an earlier open() must not be used afterwards.
  SettingsView& open() {
    window_ = std::make_unique<QWidget>();
    window_->setWindowTitle("Settings");
    auto* l = new QVBoxLayout(window_.get());
    l->setContentsMargins(0, 0, 0, 0);
    // The view is parented to the window, which owns and deletes it.
    auto* v = new SettingsView(&store, window_.get());
    l->addWidget(v);
    window_->show();
    return *v;
  }

  MailAccount account(const std::string& label, std::vector<IMAPMailbox> known, std::vector<std::string> folders) {
    MailAccount a(UUID::random(), label, label + "@example.com", IMAPServer("imap.example.com", 993, false), "custom",
                  std::move(folders), std::move(known));
    store.list.push_back(a);
    store.passwords[a.id.string()] = "pw";
    return a;
  }

  // Gathers the checkboxes under every widget named "folderToggles" on the accounts page, whether
  // shown or not, so tests can check visibility separately.
  static QList<QCheckBox*> folderToggles(SettingsView& v) {
    QList<QCheckBox*> out;
    for (auto* w : v.accountsPage()->findChildren<QWidget*>("folderToggles"))
      if (w->isVisibleTo(v.accountsPage()) || true) out += w->findChildren<QCheckBox*>();
    return out;
  }

  QWidget* mainWindow() { return main_.get(); }

  // Left public so tests set the store's fields and read its counters directly.
  TestSheetStore store;

private:
  // Removed with the fixture, taking every settings file written during the test with it.
  QTemporaryDir config_;
  std::unique_ptr<QWidget> main_;
  std::unique_ptr<QWidget> window_;
  std::unique_ptr<SettingsView> view_;
};

IMAPMailbox box(const std::string& name, std::vector<std::string> attributes = {}) {
  return IMAPMailbox(name, name, "/", std::move(attributes));
}

} // namespace

TEST_F(SettingsTest, TabsAndScheduleKeysWrittenOnlyByTheUser) {
  SettingsView& v = open();
  // The fixed size and the four tabs in this order, opening on General.
  EXPECT_EQ(v.size(), QSize(580, 540));
  ASSERT_EQ(v.tabs()->count(), 4);
  EXPECT_EQ(v.tabs()->tabText(0), "General");
  EXPECT_EQ(v.tabs()->tabText(1), "Accounts");
  EXPECT_EQ(v.tabs()->tabText(2), "About");
  EXPECT_EQ(v.tabs()->tabText(3), "Updates");
  EXPECT_EQ(v.tabs()->currentIndex(), 0);
  EXPECT_TRUE(QSettings().allKeys().isEmpty()) << "opening writes nothing";

  EXPECT_FALSE(v.scheduleToggle()->isChecked());
  EXPECT_FALSE(v.hourStepper()->isVisible());
  // Turning the schedule on writes only "scheduleEnabled", and the stepper shows the default of 6
  // without storing it.
  QTest::mouseClick(v.scheduleToggle(), Qt::LeftButton);
  EXPECT_TRUE(v.hourStepper()->isVisible());
  EXPECT_EQ(v.hourStepper()->label()->text(), "Every 6 hours");
  EXPECT_EQ(QSettings().value("scheduleEnabled").toBool(), true);
  EXPECT_FALSE(QSettings().contains("scheduleHours")) << "the hours stay unwritten until changed";

  // Ten steps down from 6 stop at the floor of 1, which is written and disables the down button.
  for (int i = 0; i < 10; ++i) QTest::mouseClick(v.hourStepper()->downButton(), Qt::LeftButton);
  EXPECT_EQ(v.hourStepper()->label()->text(), "Every 1 hour");
  EXPECT_EQ(QSettings().value("scheduleHours").toInt(), 1);
  EXPECT_FALSE(v.hourStepper()->downButton()->isEnabled());
  // Sixty steps up stop at the ceiling of 48.
  for (int i = 0; i < 60; ++i) QTest::mouseClick(v.hourStepper()->upButton(), Qt::LeftButton);
  EXPECT_EQ(v.hourStepper()->value(), 48);
  EXPECT_EQ(QSettings().value("scheduleHours").toInt(), 48);

  QTest::mouseClick(v.scheduleToggle(), Qt::LeftButton);
  EXPECT_FALSE(v.hourStepper()->isVisible());
  EXPECT_EQ(QSettings().value("scheduleHours").toInt(), 48) << "turning off keeps the hours";

  // A new window reads what was stored.
  SettingsView& again = open();
  // open() has destroyed the first window, so v is no longer used from here on.
  EXPECT_FALSE(again.scheduleToggle()->isChecked());
  EXPECT_EQ(again.hourStepper()->value(), 48);
}

// An unchecked box must stand out from its own fill in the dark as in the
// light ("Back up automatically" all but vanished).
TEST_F(SettingsTest, UncheckedBoxEdgeStandsOutInBothAppearances) {
  // sRGB relative luminance with the 0.03928 linearisation threshold, the form used for contrast
  // ratios.
  auto luminance = [](QColor c) {
    auto lin = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
  };
  // Saved so the palettes installed for each appearance do not carry into later tests.
  const QPalette palette = QApplication::palette();
  for (ColorScheme scheme : {ColorScheme::Light, ColorScheme::Dark}) {
    SCOPED_TRACE(scheme == ColorScheme::Dark ? "dark" : "light");
    Appearance::shared().setOverride(scheme);
    AppPalette::install();
    // A fresh window per appearance, so the checkbox is built under the palette just installed.
    SettingsView& v = open();
    QCheckBox* box = v.scheduleToggle();
    ASSERT_FALSE(box->isChecked());
    QStyleOptionButton option;
    option.initFrom(box);
    // The indicator rectangle is in the checkbox's own coordinates, the same space as the grabbed
    // image.
    const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
    const QImage shot = box->grab().toImage();
    // The edge is sampled on the indicator's left column at mid-height and the fill at its centre.
    const QColor edge = shot.pixelColor(indicator.left(), indicator.center().y());
    const QColor fill = shot.pixelColor(indicator.center());
    const double a = luminance(edge), b = luminance(fill);
    // Contrast ratio (lighter + 0.05) / (darker + 0.05) must be at least 3; for example,
    // luminances 0.2 and 0.02 give 0.25 / 0.07 ≈ 3.6.
    EXPECT_GE((std::max(a, b) + 0.05) / (std::min(a, b) + 0.05), 3.0) << edge.name().toStdString() << " on "
                                                                        << fill.name().toStdString();
  }
  QApplication::setPalette(palette);
}

// The backup strip re-reads the schedule only when told; what it reads at that
// moment must already be the new value.
TEST_F(SettingsTest, ScheduleWritesAnnounceThemselvesAfterWriting) {
  SettingsView& v = open();
  std::vector<std::pair<bool, std::optional<int>>> seen;
  // The slot reads the stored values at the moment the signal fires, so it sees only what was
  // written before the emit.
  const auto c = QObject::connect(&ScheduleSettings::shared(), &ScheduleSettings::changed, [&] {
    seen.emplace_back(ScheduleSettings::enabled(), ScheduleSettings::hours());
  });
  QTest::mouseClick(v.scheduleToggle(), Qt::LeftButton);
  QTest::mouseClick(v.hourStepper()->upButton(), Qt::LeftButton);
  QTest::mouseClick(v.scheduleToggle(), Qt::LeftButton);
  // Disconnected so nothing after the three clicks adds to seen, and the slot's reference to the
  // local vector never outlives it.
  QObject::disconnect(c);
  // One emit per click: on with hours still unwritten, the new hour count, then off with the hours
  // kept.
  const std::vector<std::pair<bool, std::optional<int>>> expected{
      {true, std::nullopt}, {true, v.hourStepper()->value()}, {false, v.hourStepper()->value()}};
  EXPECT_EQ(seen, expected);
}

TEST_F(SettingsTest, VaultLocationAndMove) {
  // A root under the home folder, so the location line shows it with a tilde.
  store.root = QDir::homePath() + "/Mail Vault";
  SettingsView& v = open();
  EXPECT_EQ(v.locationLine()->text(), "~/Mail Vault");
  // The counts come from what the test store reports.
  EXPECT_EQ(v.contentsLine()->text(), "3 messages · 12 KB");
  EXPECT_EQ(v.showInFilesButton()->text(), "Show in Files");
  QTest::mouseClick(v.showInFilesButton(), Qt::LeftButton);
  EXPECT_EQ(store.openedInFiles, 1);
  EXPECT_FALSE(v.window()->findChild<QMessageBox*>("vaultPathNotice"));
  // Where nothing opens folders, the path is said instead.
  store.opensFolders = false;
  QTest::mouseClick(v.showInFilesButton(), Qt::LeftButton);
  auto* notice = v.window()->findChild<QMessageBox*>("vaultPathNotice");
  ASSERT_TRUE(notice);
  EXPECT_TRUE(notice->informativeText().endsWith(store.root)) << notice->informativeText().toStdString();
  notice->close();
  store.opensFolders = true;

  // A long path stays on one line, elided in the middle.
  store.root = "/srv/" + QString(40, 'a') + "/" + QString(40, 'b') + "/" + QString(40, 'c') + "/end";
  emit store.vaultChanged();
  // shownText is what is drawn, so start, end and the U+2026 ellipsis between them prove middle
  // elision.
  const QString shown = v.locationLine()->shownText();
  EXPECT_TRUE(shown.startsWith("/srv/")) << shown.toStdString();
  EXPECT_TRUE(shown.endsWith("/end")) << shown.toStdString();
  EXPECT_TRUE(shown.contains(QChar(0x2026)));

  struct Case {
    std::optional<QString> refusal;
  };
  // One round accepts the move, the other has the store refuse it with a message.
  for (const Case c : {Case{std::nullopt}, Case{QString("A backup is still running.")}}) {
    store.refuseRoot = c.refusal;
    // Cleared each round so the accepting round sees exactly one change.
    store.rootChanges.clear();
    QTest::mouseClick(v.moveVaultButton(), Qt::LeftButton);
    auto* chooser = v.window()->findChild<QFileDialog*>("moveVaultChooser");
    ASSERT_NE(chooser, nullptr);
    EXPECT_TRUE(chooser->isVisible());
    EXPECT_EQ(chooser->labelText(QFileDialog::Accept), "Use Folder");
    EXPECT_EQ(chooser->fileMode(), QFileDialog::Directory);
    // Emitting fileSelected stands for the user's pick without driving the dialog itself.
    emit chooser->fileSelected("/tmp/new vault");
    chooser->close();
    if (!c.refusal) {
      EXPECT_EQ(store.rootChanges, std::vector<QString>{"/tmp/new vault"});
      EXPECT_EQ(v.locationLine()->text(), "/tmp/new vault");
    } else {
      EXPECT_TRUE(store.rootChanges.empty());
      auto* box = v.window()->findChild<QMessageBox*>("moveVaultRefusal");
      ASSERT_NE(box, nullptr) << "the store's refusal is shown";
      // The refusal may appear as the main or the informative text, so either placement passes.
      EXPECT_EQ(box->informativeText().isEmpty() ? box->text() : box->informativeText(), *c.refusal);
      box->close();
    }
    // Deletes the closed dialogs, so the next round's findChild cannot return this round's chooser
    // or refusal.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

TEST_F(SettingsTest, FolderTogglesChangeOnlyFoldersOfTheCurrentAccount) {
  // The account lists two selectable folders and a "\\Noselect" parent, and has "Gone" chosen
  // although the server no longer lists it.
  const MailAccount a = account("Work", {box("INBOX"), box("R&D <b>x</b>"), box("Parent", {"\\Noselect"})},
                                {"INBOX", "Gone"});
  SettingsView& v = open();
  v.tabs()->setCurrentIndex(1);
  auto* disclosure = v.accountsPage()->findChild<QToolButton*>("foldersDisclosure");
  ASSERT_NE(disclosure, nullptr);
  // The count is taken from the chosen folders, including "Gone", not from the toggles drawn.
  EXPECT_EQ(disclosure->text(), "Folders to back up (2)") << "a chosen folder no longer listed still counts";
  auto toggles = folderToggles(v);
  ASSERT_EQ(toggles.size(), 2) << "only selectable folders";
  EXPECT_FALSE(toggles[0]->isVisible()) << "closed at first";
  QTest::mouseClick(disclosure, Qt::LeftButton);
  EXPECT_TRUE(toggles[0]->isVisible());
  EXPECT_TRUE(toggles[0]->isChecked());
  // The ampersand is doubled so it shows literally instead of marking a mnemonic, and the markup
  // stays plain text.
  EXPECT_EQ(toggles[1]->text(), "R&&D <b>x</b>");
  // Alt+D must not reach the "R&D" toggle.
  QTest::keyClick(v.window(), Qt::Key_D, Qt::AltModifier);
  EXPECT_FALSE(toggles[1]->isChecked()) << "no mnemonic from a folder name";
  // Opening the disclosure and pressing keys write nothing to the store.
  EXPECT_EQ(store.updates, 0);

  // Written by a backup meanwhile, not yet redrawn here.
  store.list[0].lastBackup = dateFromSeconds(1'700'000'000);
  toggles[1]->setChecked(true);
  ASSERT_EQ(store.list.size(), 1u);
  // The new folder is appended after the existing ones, and the unlisted "Gone" is kept.
  EXPECT_EQ(store.list[0].folders, (std::vector<std::string>{"INBOX", "Gone", "R&D <b>x</b>"}));
  EXPECT_TRUE(store.list[0].lastBackup.has_value()) << "the toggle must not undo the backup's date";

  // Redrawn from the store, still open; turning one off removes every copy.
  toggles = folderToggles(v);
  ASSERT_EQ(toggles.size(), 2);
  EXPECT_TRUE(toggles[0]->isVisible()) << "the disclosure stays open across a redraw";
  // Unchecking INBOX leaves "Gone" and "R&D", so the count stays at 2.
  toggles[0]->setChecked(false);
  EXPECT_EQ(store.list[0].folders, (std::vector<std::string>{"Gone", "R&D <b>x</b>"}));
  EXPECT_EQ(v.accountsPage()->findChild<QToolButton*>("foldersDisclosure")->text(), "Folders to back up (2)");
  (void)a;
}

TEST(RemovalQuestionTest, NamesTheLoginOnlyWhereTheLabelRepeats) {
  // Every account is on port 993 with the "custom" preset; only label, user and host vary between
  // cases.
  const auto make = [](const std::string& label, const std::string& user, const std::string& host) {
    return MailAccount(UUID::random(), label, user, IMAPServer(host, 993, false), "custom", {"INBOX"}, {});
  };
  const MailAccount home = make("Home", "ada@example.org", "imap.example.org");
  const struct {
    const char* name;
    std::vector<MailAccount> others;
    QString question;
  } cases[] = {
      {"alone", {}, "Remove “Home” from Brindlebox?"},
      {"other labels", {make("Work", "ada@example.org", "imap.example.org")}, "Remove “Home” from Brindlebox?"},
      {"one label, two logins",
       {make("Home", "grace@example.org", "imap.example.org")},
       "Remove “Home” (ada@example.org) from Brindlebox?"},
      {"one label and login on two servers",
       {make("Home", "ada@example.org", "mail.example.net")},
       "Remove “Home” (ada@example.org on imap.example.org) from Brindlebox?"},
  };
  for (const auto& c : cases) {
    std::vector<MailAccount> all = c.others;
    // The asked-about account is part of the list it is compared with, so it must not count as its
    // own duplicate.
    all.insert(all.begin(), home);
    EXPECT_EQ(removalQuestion(home, all), c.question) << c.name;
  }
}

TEST_F(SettingsTest, TheRemovalOfOneOfTwoHomesNamesItsLogin) {
  account("Home", {box("INBOX")}, {"INBOX"});
  // A second "Home" on the same host with another user, so the question must name grace's login.
  MailAccount other(UUID::random(), "Home", "grace@example.org", IMAPServer("imap.example.com", 993, false), "custom",
                    {"INBOX"}, {box("INBOX")});
  store.list.push_back(other);
  SettingsView& v = open();
  v.tabs()->setCurrentIndex(1);
  const auto removeButtons = v.accountsPage()->findChildren<QPushButton*>("removeAccount");
  ASSERT_EQ(removeButtons.size(), 2);
  // The last button belongs to the second account, as the expected question shows.
  QTest::mouseClick(removeButtons.back(), Qt::LeftButton);
  ASSERT_NE(v.removalDialog(), nullptr);
  EXPECT_EQ(v.removalDialog()->text(), "Remove “Home” (grace@example.org) from Brindlebox?");
  // Escape closes the dialog without removing anything.
  QTest::keyClick(v.removalDialog(), Qt::Key_Escape);
}

TEST_F(SettingsTest, RemovingAnAccount) {
  const MailAccount a = account("Home", {box("INBOX")}, {"INBOX"});
  SettingsView& v = open();
  v.tabs()->setCurrentIndex(1);
  // Looked up on each use because the accounts page may be rebuilt after a store change.
  auto removeButton = [&] { return v.accountsPage()->findChild<QPushButton*>("removeAccount"); };

  // Cancel keeps account and password.
  QTest::mouseClick(removeButton(), Qt::LeftButton);
  ASSERT_NE(v.removalDialog(), nullptr);
  EXPECT_EQ(v.removalDialog()->text(), "Remove “Home” from Brindlebox?");
  // Window-modal, so the dialog blocks only the settings window.
  EXPECT_EQ(v.removalDialog()->windowModality(), Qt::WindowModal);
  QTest::keyClick(v.removalDialog(), Qt::Key_Escape);
  // Deferred deletes are flushed so the cancelled dialog is gone before the checks and before the
  // next one opens.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(store.list.size(), 1u);
  EXPECT_EQ(store.passwords.count(a.id.string()), 1u);

  // Work that starts while the dialog is open wins.
  QTest::mouseClick(removeButton(), Qt::LeftButton);
  ASSERT_NE(v.removalDialog(), nullptr);
  // The account turns busy after the question opens but before it is confirmed.
  store.busy.insert(a.id);
  // The first button is only a fallback; the loop picks the one labelled "Remove Account".
  auto* confirm = v.removalDialog()->buttons().front();
  for (auto* b : v.removalDialog()->buttons())
    if (b->text() == "Remove Account") confirm = b;
  confirm->click();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // The confirmation checks the busy state when clicked, so the account stays.
  EXPECT_EQ(store.list.size(), 1u);

  // While it runs the button is off and says why.
  emit store.busyChanged();
  EXPECT_FALSE(removeButton()->isEnabled());
  EXPECT_FALSE(removeButton()->toolTip().isEmpty());

  store.busy.clear();
  emit store.busyChanged();
  ASSERT_TRUE(removeButton()->isEnabled());
  QTest::mouseClick(removeButton(), Qt::LeftButton);
  for (auto* b : v.removalDialog()->buttons())
    if (b->text() == "Remove Account") b->click();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // A confirmed removal drops both the account and its stored password.
  EXPECT_TRUE(store.list.empty());
  EXPECT_TRUE(store.passwords.empty());
  EXPECT_EQ(v.accountsPage()->findChild<QPushButton*>("removeAccount"), nullptr);
  // With no accounts left the page offers adding one in place of the remove button.
  EXPECT_NE(v.accountsPage()->findChild<QPushButton*>("addAccount"), nullptr);
}

TEST_F(SettingsTest, ButtonsThatOpenSomethingInTheMainWindow) {
  SettingsView& v = open();
  struct Case {
    int tab;
    const char* button;
    // Pointer to the store counter that each button is expected to increment.
    int TestSheetStore::*flag;
  };
  for (const Case c : {Case{1, "addAccount", &TestSheetStore::showAddAccount},
                       Case{2, "showWelcome", &TestSheetStore::showWelcome}}) {
    SCOPED_TRACE(c.button);
    v.tabs()->setCurrentIndex(c.tab);
    // Settings must really be active first, otherwise the later switch to the main window would
    // prove nothing.
    v.window()->activateWindow();
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), v.window(), bx::test::patienceMs());
    auto* button = v.findChild<QAbstractButton*>(c.button);
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
    // Exactly one request reaches the store per click.
    EXPECT_EQ(store.*c.flag, 1);
    // Clicking hands focus to the main window, where the store shows the requested sheet.
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), mainWindow(), bx::test::patienceMs());
  }
}

TEST_F(SettingsTest, AboutVersion) {
  for (const QString version : {QString(), QString("2.3.1")}) {
    QCoreApplication::setApplicationVersion(version);
    SettingsView& v = open();
    auto* line = v.findChild<TextBlock*>("version");
    ASSERT_NE(line, nullptr);
    // An empty application version falls back to "1.0".
    EXPECT_EQ(line->text(), "Version " + (version.isEmpty() ? QString("1.0") : version));
  }
  // Restores the application-wide version so later tests start from an empty one.
  QCoreApplication::setApplicationVersion(QString());
}
