// Writes the free-up sheet's stages and the backup ledger's states as PNG
// files, in both appearances, for looking at by eye:
//   bx_freeup_gallery <output folder>
// Files: freeup-<stage>-<light|dark>.png, ledger-<state>-<light|dark>.png.
// Runs under QT_QPA_PLATFORM=offscreen.
#include "../FakeHosts.h"
#include "../FreeUpSheetProbe.h"
#include "../PlanFixtures.h"

#include "Platform/Appearance.h"
#include "Platform/ReduceMotion.h"
#include "Sheets/BackupLedgerSheet.h"
#include "Sheets/FreeUpSpaceSheet.h"
#include "Theme/Motion.h"

#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QTest>
#include <QTextStream>

using namespace bx;
using namespace bx::test;

namespace {

// Folder that every PNG is written to. main sets it once, from the first argument or else the
// working directory, before any shot is taken.
QString outDir;

// Renders a widget off screen to "<name>-<scheme>.png" in outDir and prints the path on standard
// output. The scheme comes from the appearance override in force, so "freeup-choose" under the
// dark override becomes "freeup-choose-dark.png".
void save(QWidget* w, const QString& name) {
  // The widget still goes through show, polish and layout, but is never put on a screen.
  w->setAttribute(Qt::WA_DontShowOnScreen);
  w->show();
  // Several passes of the event loop let posted layout and update events settle before the grab,
  // including any events queued by an earlier pass.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  const QString scheme = Appearance::shared().isDark() ? "dark" : "light";
  const QString path = QDir(outDir).filePath(name + "-" + scheme + ".png");
  // grab paints the widget into a pixmap itself, so it shows the settled state rather than what a
  // screen shows mid-animation; saveFromScreen is for that case.
  w->grab().save(path);
  QTextStream(stdout) << path << "\n";
}

// What the window shows on its screen: the real paint, with the effects of
// views that are moving.
void saveFromScreen(QWidget* w, const QString& name) {
  // A single pass, because the caller has already waited the time it wanted.
  QCoreApplication::processEvents();
  const QString scheme = Appearance::shared().isDark() ? "dark" : "light";
  const QString path = QDir(outDir).filePath(name + "-" + scheme + ".png");
  // Reads the pixels back from the window's screen by window id, so the file holds what was
  // actually painted there.
  w->screen()->grabWindow(w->winId()).save(path);
  QTextStream(stdout) << path << "\n";
}

// Builds a 60-item plan with every status in it. Items 2, 5, 9 and 12 each carry one problem kind,
// the other items below 40 are verified, and items 40 to 59 are pending. For example, i = 5 gives
// sizeMismatch(4711, 4712) and i = 41 gives pending.
CleanupPlan mixedPlan() {
  CleanupPlan p = makePlan(60, [](std::size_t i) {
    if (i == 2) return CleanupItem::Status::notBackedUp();
    if (i == 5) return CleanupItem::Status::sizeMismatch(4711, 4712);
    if (i == 9) return CleanupItem::Status::unreadable();
    if (i == 12) return CleanupItem::Status::differs();
    return i < 40 ? CleanupItem::Status::verified() : CleanupItem::Status::pending();
  });
  p.displayName = "Inbox";
  return p;
}

// Walks the sheet through its stages with one FreeUpState that is changed step by step. Each later
// shot keeps what earlier steps set, such as the plan and the checked count.
void freeUp() {
  FakeFreeUpHost host;
  host.accountList = {account("Work", "alice@example.org", "gmail", {"INBOX"}),
                      account("Home", "al@example.net")};
  host.accountList[0].server.host = "imap.gmail.com";
  // The host's state is set before the sheet is built and cleared before it is deleted. The
  // optional tweak acts on the built sheet before the grab.
  auto shoot = [&](const FreeUpState& s, const QString& name, const std::function<void(FreeUpSpaceSheet*)>& tweak) {
    host.current = s;
    auto* sheet = new FreeUpSpaceSheet(&host);
    if (tweak) tweak(sheet);
    save(sheet, "freeup-" + name);
    host.current = {};
    delete sheet;
  };
  // An empty state: the default stage, with no plan.
  shoot({}, "choose", nullptr);

  FreeUpState s;
  s.stage = FreeUpStage::verify;
  s.busy = true;
  // Busy with no plan yet.
  shoot(s, "verify-waiting", nullptr);
  s.plan = mixedPlan();
  s.checked = 40;
  // Busy with 40 of the 60 items checked.
  shoot(s, "verify-running", nullptr);
  // Only pending items become verified. The four problem items keep their status, so the finished
  // verify shot still shows them.
  for (auto& item : s.plan->items)
    if (item.status.is(CleanupItem::Status::Kind::pending)) item.status = CleanupItem::Status::verified();
  s.checked = 60;
  s.busy = false;
  shoot(s, "verify-done-kept-expanded", nullptr);

  s.stage = FreeUpStage::release;
  // The tweak types into the confirmation field through the probe after construction, so the shot
  // shows typed text.
  shoot(s, "release-typed", [](FreeUpSpaceSheet* sh) { FreeUpSheetProbe(sh).setConfirmation("release 57"); });
  s.busy = true;
  // The released pair here is 24 and 57, for the running release shot.
  s.released = std::pair<std::int64_t, std::int64_t>(24, 57);
  shoot(s, "release-running", nullptr);

  s.stage = FreeUpStage::done;
  s.busy = false;
  s.released = std::pair<std::int64_t, std::int64_t>(57, 57);
  s.result = "57 messages \u00B7 57 KB released from Work \u203A Inbox. Your verified copies stay in the vault.";
  shoot(s, "done", nullptr);
  // The same done state with leftover counts added, shot under its own name.
  s.leftoversUnflagged = 3;
  s.leftoversReleased = 2;
  shoot(s, "done-leftovers", nullptr);
}

// Each ledger state gets its own FakeLedgerHost, so nothing set for one shot leaks into the next.
// The one exception is ws, which is shared.
void ledger() {
  auto shoot = [&](FakeLedgerHost& host, const QString& name) {
    auto* sheet = new BackupLedgerSheet(&host);
    save(sheet, "ledger-" + name);
    delete sheet;
  };
  MailAccount work = account("Work", "alice@example.org", "fastmail", {"INBOX", "Sent", "Archive"});
  MailAccount home = account("Home", "al@example.net", "icloud", {"INBOX"});
  // The last backup is set three hours before now, and the INBOX sync's last run copies it at 117.
  work.lastBackup = std::chrono::system_clock::now() - std::chrono::hours(3);
  SyncFolders ws;
  ws["INBOX"] = SyncFolder("INBOX", "Work/INBOX", 1);
  ws["INBOX"].lastRun = work.lastBackup;

  // Baseline every filled host starts from: two accounts, the Work syncs, counts, messages, a
  // vault path, an imported count and ledger lines for INBOX and Sent. fill reads ws when it is
  // called, not when it is defined.
  auto fill = [&](FakeLedgerHost& h) {
    h.accountList = {work, home};
    h.syncs[work.id] = ws;
    h.counts = {{{"Work", "INBOX"}, 12840}, {{"Work", "Sent"}, 2210}};
    h.last = "1,234 new messages saved";
    h.summary = "15,050 messages \u00B7 1.2 GB \u00B7 last checked 3 h ago";
    h.path = QDir::homePath() + "/Documents/Brindlebox";
    h.importedShown = true;
    h.imported = 312;
    h.lines[{work.id, "INBOX"}] = {false, 3, 3, true, 3};
    h.lines[{work.id, "Sent"}] = {false, 0, 0, true, 0};
  };
  FakeLedgerHost idle;
  fill(idle);
  shoot(idle, "idle");

  FakeLedgerHost running;
  fill(running);
  running.running = true;
  running.runningLabel = "Work";
  running.runningID = work.id;
  running.phaseText = "Downloading";
  // The running state replaces the baseline's Sent line and adds an Archive line.
  running.lines[{work.id, "Sent"}] = {true, 120, 480, false, 0};
  running.lines[{work.id, "Archive"}] = {true, 0, 0, false, 0};
  shoot(running, "running");

  // Not filled, so this host has no accounts and only a vault path.
  FakeLedgerHost empty;
  empty.path = "/srv/mail/Vault";
  shoot(empty, "empty");

  FakeLedgerHost problem;
  fill(problem);
  problem.problems[home.id] = {"Sign-in refused by imap.mail.me.com",
                               "Check the app-specific password, or make a new one."};
  shoot(problem, "problem");

  // After a run the server cut short: what failed and what is still missing.
  FakeLedgerHost failed;
  fill(failed);
  failed.last = "Backup finished \u2014 1 account needs attention \u00B7 40 new messages saved";
  failed.problems[work.id] = {"Lost the connection to imap.fastmail.com",
                              "The server closed the connection. Try again in a moment."};
  failed.lines[{work.id, "INBOX"}] = {false, 3, 3, true, 3};
  // These lines carry a sixth field, set to true, which the baseline lines leave out.
  failed.lines[{work.id, "Sent"}] = {false, 40, 480, false, 0, true};
  failed.lines[{work.id, "Archive"}] = {false, 0, 0, false, 0, true};
  shoot(failed, "failed");

  // After a sign-in the server refused (a password changed at the
  // provider): nothing was checked, and what earlier runs saved is still there.
  FakeLedgerHost refused;
  fill(refused);
  // Adds a Sent sync to the shared ws. Because fill captures ws by reference, the stopped host
  // filled later also gets this Sent sync.
  ws["Sent"] = SyncFolder("Sent", "Work/Sent", 1);
  ws["Sent"].lastRun = work.lastBackup;
  refused.syncs[work.id] = ws;
  refused.last = "Backup finished \u2014 1 account needs attention";
  refused.problems[work.id] = {"The password wasn\u2019t accepted",
                               "Make a new app-specific password, then remove the account and add it again."};
  // All three Work folders get the same line, with the sixth field true.
  for (const char* folder : {"INBOX", "Sent", "Archive"}) refused.lines[{work.id, folder}] = {false, 0, 0, false, 0, true};
  refused.lines[{home.id, "INBOX"}] = {false, 0, 0, true, 0};
  shoot(refused, "refused-sign-in");

  // After a stop: how far the folder it was in got, and the folder it
  // never reached.
  FakeLedgerHost stopped;
  fill(stopped);
  stopped.last = "Stopped";
  stopped.stopped = true;
  stopped.lines[{work.id, "INBOX"}] = {false, 3, 3, true, 3};
  // The stopped lines set a seventh field to true.
  stopped.lines[{work.id, "Sent"}] = {false, 760, 6000, false, 0, false, true};
  stopped.lines[{work.id, "Archive"}] = {false, 0, 0, false, 0, false, true};
  stopped.lines[{home.id, "INBOX"}] = {false, 0, 0, false, 0, false, true};
  shoot(stopped, "stopped");
}

// Moments in the middle of a change, with animations running: the release
// stage coming in over the leaving verify stage, and the ledger's counts
// rolling. `at` is how far in, in milliseconds.
void midway(int at) {
  Motion::setInstant(false);
  const QString tag = QString::number(at) + "ms";
  {
    FakeFreeUpHost host;
    host.accountList = {account("Work", "alice@example.org")};
    host.current.stage = FreeUpStage::verify;
    host.current.plan = mixedPlan();
    host.current.checked = 60;
    auto* sheet = new FreeUpSpaceSheet(&host);
    sheet->show();
    // The sheet must be exposed on screen before the change, so the transition runs on a visible
    // window.
    QTest::qWaitForWindowExposed(sheet);
    host.current.stage = FreeUpStage::release;
    // The state is changed first and the signal emitted after it, so the sheet reacts to the
    // release stage while shown.
    emit host.cleanupChanged();
    FreeUpSheetProbe(sheet).setConfirmation("release 37");
    QTest::qWait(at);
    saveFromScreen(sheet, "freeup-midway-" + tag);
    host.current = {};
    delete sheet;
  }
  {
    FakeLedgerHost host;
    MailAccount work = account("Work", "alice@example.org", "fastmail", {"INBOX", "Sent"});
    host.accountList = {work};
    // Counts start one below their targets at 224, so each count has a change to roll through.
    host.counts = {{{"Work", "INBOX"}, 999}, {{"Work", "Sent"}, 12839}};
    auto* sheet = new BackupLedgerSheet(&host);
    sheet->show();
    QTest::qWaitForWindowExposed(sheet);
    host.counts = {{{"Work", "INBOX"}, 1000}, {{"Work", "Sent"}, 12840}};
    host.running = true;
    host.runningLabel = "Work";
    host.runningID = work.id;
    host.phaseText = "Downloading";
    // Publishes the new counts and running state to the open sheet in one step.
    host.publish();
    QTest::qWait(at);
    saveFromScreen(sheet, "ledger-midway-" + tag);
    delete sheet;
  }
  Motion::setInstant(true);
}

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  outDir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
  QDir().mkpath(outDir);
  // Instant motion and Reduce Motion turned off make the settled shots deterministic.
  Motion::setInstant(true);
  ReduceMotion::shared().setOverride(false);
  // Every shot is taken once per scheme, so each file name is written once for light and once for
  // dark. The midway shots are taken at 60 and 140 ms.
  for (auto scheme : {ColorScheme::Light, ColorScheme::Dark}) {
    Appearance::shared().setOverride(scheme);
    freeUp();
    ledger();
    for (int at : {60, 140}) midway(at);
  }
  return 0;
}
