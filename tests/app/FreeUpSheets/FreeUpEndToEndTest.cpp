// The free-up sheet end to end: a real Dovecot, a vault filled by the real
// backup engine, the real release engine, and the sheet driven by keys and
// clicks. An independent IMAP session checks the server afterwards.
#include "Store/ByteCountText.h"
#include "AppTestSupport.h"
#include "SheetDriver.h"
#include "EngineHost.h"

#include "Engines/BackupRunner.h"
#include "Sheets/FreeUpSheetParts.h"
#include "Sheets/SheetHeader.h"
#include "FreeUpSheetProbe.h"
#include "Sheets/FreeUpSpaceSheet.h"
#include "Sheets/FreeUpText.h"
#include "Views/VaultButton.h"
#include "support/DovecotFixture.h"
#include "support/TempDir.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QPointer>
#include <QTest>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include "support/Patience.h"
#include "support/PlainSync.h"

using bx::test::PlainFolder;
using bx::test::PlainSync;

namespace bx::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

// Polls done while pumping the Qt event loop for up to 20 ms per turn, then sleeping 5 ms, so
// signals and timers are handled while waiting. Returns false once more than ms have passed; the
// default comes from patienceMs().
bool waitFor(const std::function<bool()>& done, int ms = bx::test::patienceMs()) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QTest::qSleep(5);
  }
  return true;
}

Date daysAgo(int days) {
  // Subtracts whole 24-hour days and floors to seconds. For example, daysAgo(5) is 120 hours
  // before now with the fraction of a second dropped.
  return Clock::time_point(std::chrono::floor<std::chrono::seconds>(Clock::now() - std::chrono::hours(24) * days));
}

// Ten messages aged 5 days to about 6 years; six are older than two years.
const std::vector<int> kAges = {5, 100, 300, 600, 800, 1000, 1200, 1500, 1800, 2100};

class FreeUpEndToEnd : public PinnedLook {
protected:
  void SetUp() override {
    PinnedLook::SetUp();
    // Set before any sheet opens. The tests then pick the 2-year preset explicitly.
    FreeUpSpaceSheet::initialYears = 1;
    alice = makeAccount("Work", users::alice);
    std::vector<SeedMessage> seeds;
    for (std::size_t i = 0; i < kAges.size(); ++i)
      seeds.push_back({makeMessage("Note " + std::to_string(i), std::string(200 + 37 * i, 'x') + "\r\n"),
                       daysAgo(kAges[i]), {"\\Seen"}});
    // UIDs come back in seed order, so uids[i] pairs with kAges[i]; oldUIDs depends on that
    // pairing.
    uids = dovecot.append(users::alice, "INBOX", seeds);
    // The raw server bytes of each message are kept so expectServerKeeps can compare them exactly.
    for (auto uid : uids) original[uid] = dovecot.fetchRaw(users::alice, "INBOX", uid);
    // A real backup runs before any sheet opens, so each message has a vault file to verify.
    BackupRunner(layout, alice, users::alice.password).run();
    const auto sync = bx::test::loadPlain(layout, alice);
    // The sync state keys files by UID text. They are parsed into a uid-to-relative-path map, and
    // the assert requires one file per seeded message.
    for (const auto& [uid, path] : sync.folders.at("INBOX").files) files[std::uint32_t(std::stoul(uid))] = path;
    ASSERT_EQ(files.size(), uids.size());

    host.accountList = {alice};
    host.passwords[alice.id] = users::alice.password;
  }
  void TearDown() override {
    if (sheet) {
      // Clearing the hook and waiting for any release keeps the sheet from being closed and
      // deleted while a release is still under way.
      host.beforeRelease = nullptr;
      waitFor([&] { return !host.releaseRunning(); });
      sheet->close();
      delete sheet;
    }
    PinnedLook::TearDown();
  }

  MailAccount makeAccount(const std::string& label, const TestUser& user) {
    MailAccount a;
    a.id = UUID::random();
    a.label = label;
    a.username = user.name;
    a.server = IMAPServer("127.0.0.1", dovecot.imapPort(), true);
    a.provider = "custom";
    a.folders = {"INBOX"};
    a.knownFolders = {IMAPMailbox("INBOX", "Inbox", std::string("/"))};
    return a;
  }

  fs::path file(std::uint32_t uid) const { return vault.path() / files.at(uid); }
  // Dropping one byte makes the vault copy differ from the server's, so verification should keep
  // that message.
  void shorten(std::uint32_t uid) {
    const auto size = fs::file_size(file(uid));
    fs::resize_file(file(uid), size - 1);
  }

  FreeUpSpaceSheet* open() { return sheet = openSheet<FreeUpSpaceSheet>(host); }
  FreeUpSheetProbe probe() const { return FreeUpSheetProbe(sheet); }
  void key(int k, QWidget* to = nullptr) { pressKey(to ? to : static_cast<QWidget*>(sheet), k); }

  // The six old messages' release, held before the engine starts until
  // `held` turns false.
  void startHeldRelease(std::atomic<bool>& held) {
    // The hook spins in 5 ms steps while held is true. It captures the atomic by reference, so the
    // caller's atomic must outlive the release.
    host.beforeRelease = [&held] {
      while (held) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    open();
    // 6 is the number of kAges entries older than 730 days.
    verifyAndConfirm(6);
    // In the release stage the trailing button starts the release.
    QTest::mouseClick(probe().trailingButton(), Qt::LeftButton);
  }

  // Choose "2 years", verify, continue, type the phrase: the sheet is then
  // at the release stage with the button enabled.
  void verifyAndConfirm(std::int64_t expectVerified) {
    QTest::mouseClick(probe().presetButton(2), Qt::LeftButton);
    key(Qt::Key_Return);  // Verify Copies
    ASSERT_EQ(host.cleanupState().stage, FreeUpStage::verify);
    // Verification runs in the background. The trailing button turning enabled marks its end.
    ASSERT_TRUE(waitFor([&] { return probe().trailingButton()->isEnabled(); }));
    ASSERT_EQ(std::int64_t(host.cleanupState().plan->verified().size()), expectVerified);
    key(Qt::Key_Return);  // Continue to Release
    ASSERT_EQ(host.cleanupState().stage, FreeUpStage::release);
    QLineEdit* field = probe().confirmationField();
    field->setFocus();
    // The phrase is "release " plus the verified count, e.g. "release 6".
    QTest::keyClicks(field, "release " + QString::number(expectVerified));
    key(Qt::Key_Return, field);  // the release has no key
    // Return in the field must not have started the release; the button must be used.
    ASSERT_FALSE(host.cleanupState().released);
    ASSERT_TRUE(probe().trailingButton()->isEnabled());
  }

  std::set<std::uint32_t> oldUIDs() const {
    std::set<std::uint32_t> out;
    for (std::size_t i = 0; i < kAges.size(); ++i)
      if (kAges[i] > 730) out.insert(uids[i]);
    return out;
  }
  // Every message not in `gone` is still there with its exact bytes.
  void expectServerKeeps(const std::set<std::uint32_t>& gone) {
    std::set<std::uint32_t> want;
    for (auto uid : uids)
      if (!gone.count(uid)) want.insert(uid);
    const auto now = dovecot.uids(users::alice, "INBOX");
    // Compared as sets so server order doesn't matter, then each kept message byte for byte.
    EXPECT_EQ(std::set<std::uint32_t>(now.begin(), now.end()), want);
    for (auto uid : want) EXPECT_EQ(dovecot.fetchRaw(users::alice, "INBOX", uid), original.at(uid)) << uid;
  }

  DovecotFixture dovecot;
  TempDir vault;
  ArchiveLayout layout{vault.path()};
  EngineFreeUpHost host{layout};
  MailAccount alice;
  std::vector<std::uint32_t> uids;
  std::map<std::uint32_t, std::string> original;
  std::map<std::uint32_t, std::string> files;
  QPointer<FreeUpSpaceSheet> sheet;
};

// One old copy is shortened and one deleted before verifying. So 4 are verified, 2 kept, and
// exactly the other four may leave the server.
TEST_F(FreeUpEndToEnd, ReleasesExactlyTheVerifiedOldMessages) {
  const auto old = oldUIDs();
  ASSERT_EQ(old.size(), 6u);
  auto it = old.begin();
  const std::uint32_t shortened = *it++;
  const std::uint32_t deleted = *it++;
  shorten(shortened);
  fs::remove(file(deleted));

  open();
  verifyAndConfirm(4);
  // Six old messages checked: the 4 intact ones verified, the 2 spoiled ones kept.
  EXPECT_EQ(probe().tallyText(), QString::fromUtf8("6 of 6 checked \u00B7 4 verified \u00B7 2 kept"));
  QTest::mouseClick(probe().trailingButton(), Qt::LeftButton);
  // The release runs asynchronously; the test waits for the done stage.
  ASSERT_TRUE(waitFor([&] { return host.cleanupState().stage == FreeUpStage::done; }));

  std::set<std::uint32_t> gone = old;
  gone.erase(shortened);
  gone.erase(deleted);
  expectServerKeeps(gone);
  EXPECT_TRUE(probe().doneText().startsWith(QString::fromUtf8("4 messages \u00B7 ")));
  EXPECT_TRUE(probe().doneText().endsWith(
      QString::fromUtf8(" released from Work \u203A Inbox. Your verified copies stay in the vault.")));
  EXPECT_EQ(probe().doneKeptText(),
            QString::fromUtf8("2 messages were kept on the server because their copies couldn\u2019t be verified."));
  EXPECT_EQ(host.toasts, QStringList{QString::fromUtf8("Released 4 from the server \u00B7 copies safe in the vault")});
  // In the done stage Return closes the sheet.
  key(Qt::Key_Return);  // Done
  EXPECT_FALSE(sheet);
}

// The copy is removed after verification, in the beforeRelease hook. The release is expected to
// keep that message and release the other five.
TEST_F(FreeUpEndToEnd, ACopyThatChangedBeforeTheReleaseStaysAndIsCountedKept) {
  const auto old = oldUIDs();
  // The highest old UID, taken from the end of the ordered set.
  const std::uint32_t spoiled = *old.rbegin();
  open();
  verifyAndConfirm(6);
  host.beforeRelease = [&] { fs::remove(file(spoiled)); };
  QTest::mouseClick(probe().trailingButton(), Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return host.cleanupState().stage == FreeUpStage::done; }));

  std::set<std::uint32_t> gone = old;
  gone.erase(spoiled);
  expectServerKeeps(gone);
  std::int64_t bytes = 0;
  // Sums the original sizes of the five released messages, which the done text is expected to show
  // via ByteCountText::file.
  for (auto uid : gone) bytes += std::int64_t(original.at(uid).size());
  EXPECT_TRUE(probe().doneText().startsWith("5 messages \u00B7 " + ByteCountText::file(bytes) + " released"))
      << probe().doneText().toStdString();
  EXPECT_EQ(probe().doneKeptText(),
            QString::fromUtf8("1 message was kept on the server because its copy couldn\u2019t be verified."));
}

// Bob's INBOX matches alice's in bytes, UIDs and UIDVALIDITY, so UIDs alone cannot tell the two
// accounts apart.
TEST_F(FreeUpEndToEnd, TheReleaseNeverReachesAnotherAccount) {
  // bob's INBOX holds the same messages under the same UIDVALIDITY.
  MailAccount bob = makeAccount("Home", users::bob);
  std::vector<SeedMessage> seeds;
  for (std::size_t i = 0; i < uids.size(); ++i) seeds.push_back({original.at(uids[i]), daysAgo(kAges[i]), {}});
  const auto bobUIDs = dovecot.append(users::bob, "INBOX", seeds);
  ASSERT_EQ(bobUIDs, uids);
  dovecot.setUidValidity(users::bob, "INBOX", dovecot.uidValidity(users::alice, "INBOX"));
  host.accountList.push_back(bob);
  host.passwords[bob.id] = users::bob.password;

  open();
  verifyAndConfirm(6);
  // Alice is removed after confirming. The sheet is expected to fall back to the remaining account
  // and show the account-gone note.
  host.removeAccount(alice.id);  // in the settings window
  EXPECT_EQ(probe().account()->label, "Home");
  EXPECT_TRUE(probe().accountGoneNote()->isVisibleTo(sheet));
  QTest::mouseClick(probe().trailingButton(), Qt::LeftButton);
  // Gives any wrongly started release 200 ms to act before checking that both mailboxes are
  // untouched.
  QTest::qWait(200);
  EXPECT_FALSE(host.cleanupState().released);
  EXPECT_EQ(dovecot.uids(users::bob, "INBOX"), bobUIDs);
  expectServerKeeps({});
}

// While the release is held, both close and reject are expected to be refused. The sheet stays up
// at "Releasing… 0 / 6".
TEST_F(FreeUpEndToEnd, ClosingDuringAReleaseWaitsForItsOutcome) {
  std::atomic<bool> held{true};
  startHeldRelease(held);
  ASSERT_TRUE(host.releaseRunning());

  sheet->close();  // the window's close button
  sheet->reject();
  QCoreApplication::processEvents();
  ASSERT_TRUE(sheet);
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_EQ(probe().releaseProgressText(), QString::fromUtf8("Releasing\u2026 0 / 6"));

  // Lets the hook return. The release then finishes, and all six old messages leave the server.
  held = false;
  ASSERT_TRUE(waitFor([&] { return !host.releaseRunning(); }));
  EXPECT_EQ(host.cleanupState().stage, FreeUpStage::done);
  expectServerKeeps(oldUIDs());
  sheet->close();
  QCoreApplication::processEvents();
  EXPECT_FALSE(sheet);

  // A fresh sheet opened after a finished release is expected to start over at the choose stage,
  // with no error shown.
  open();
  EXPECT_EQ(host.cleanupState().stage, FreeUpStage::choose);
  EXPECT_FALSE(probe().chooseErrorNote()->isVisibleTo(sheet));
  EXPECT_EQ(probe().header()->title(), "Choose what to release");
}

// Escape during a held release acts as Stop. The sheet stays at the release stage with "Released 0
// / 6" and an error note, and the server keeps every message.
TEST_F(FreeUpEndToEnd, StoppingAHeldReleaseLeavesTheServerAsItWas) {
  std::atomic<bool> held{true};
  startHeldRelease(held);
  key(Qt::Key_Escape);  // Stop
  EXPECT_TRUE(sheet->isVisible());
  held = false;
  ASSERT_TRUE(waitFor([&] { return !host.releaseRunning(); }));
  EXPECT_EQ(host.cleanupState().stage, FreeUpStage::release);
  EXPECT_EQ(probe().releaseProgressText(), "Released 0 / 6");
  EXPECT_TRUE(probe().releaseErrorNote()->isVisibleTo(sheet));
  expectServerKeeps({});
}

}  // namespace
}  // namespace bx::test
