/*
 * Tests that finishing the add-account wizard through the real AppStore writes the account and its
 * password to disk, and that it queues the first backup behind one already running. When the save
 * fails or the login duplicates an existing account, the sheet stays open on the credentials step
 * with an error. The fixture stages sheets on the folder step through AddAccountSheet's static
 * snapshot fields and reads accounts.json and passwords.json straight from disk. Backups that
 * never finish come from a local QTcpServer that nothing answers on. The last test signs in
 * against a real IMAP server to see which folders start ticked.
 */
#include "Sheets/AddAccountSheet.h"
#include "Sheets/AppSheetStore.h"
#include "Store/StoreFixture.h"
#include "support/DovecotFixture.h"
#include "Views/VaultButton.h"

#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include "support/Patience.h"

using namespace bx;
using namespace bx::test;

namespace {

class StoreSavingTest : public StoreTest {
protected:
  // The snapshot fields are static and outlive each test, so they are cleared here or later sheets
  // would start staged.
  void TearDown() override {
    AddAccountSheet::snapshotStartStep.reset();
    AddAccountSheet::snapshotPreset.reset();
    AddAccountSheet::snapshotMailboxes.reset();
    StoreTest::TearDown();
  }

  // The wizard on its folder step as a sign-in test leaves it.
  AddAccountSheet* folderStep(AppStore& s, QWidget* parent) {
    // Of these three mailboxes the tests expect INBOX and Sent (flagged \Sent) to start chosen and
    // Old not.
    AddAccountSheet::snapshotPreset = ProviderPreset::named("custom");
    AddAccountSheet::snapshotStartStep = AddAccountSheet::Step::Folders;
    AddAccountSheet::snapshotMailboxes =
        std::vector<IMAPMailbox>{IMAPMailbox("INBOX", "INBOX"), IMAPMailbox("Sent", "Sent", "/", {"\\Sent"}),
                                 IMAPMailbox("Old", "Old")};
    auto* sheet = new AddAccountSheet(AppSheetStore::of(s), parent);
    sheet->show();
    return sheet;
  }

  QJsonArray accountsFile() {
    // A missing or unreadable file gives an empty array, so a failed save shows up as no accounts
    // rather than as an error here.
    QFile f(QString::fromStdString((vault / ".brindlebox" / "accounts.json").string()));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(f.readAll()).array();
  }
  // An account whose server accepts the connection and then says nothing:
  // its backup runs until it is stopped.
  static MailAccount hangingAccount(const QTcpServer& server) {
    // Each call makes a new random id, so two accounts built on the same server stay distinct
    // accounts.
    return MailAccount(UUID::random(), "Elsewhere", "someone", IMAPServer("127.0.0.1", server.serverPort(), true),
                       "custom", {"INBOX"}, {});
  }
  QJsonObject passwordsFile() {
    // An absent file reads as an empty object; the failed-save test relies on that to show no
    // password was left.
    QFile f(QString::fromStdString((dir / "passwords.json").string()));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(f.readAll()).object();
  }
};

} // namespace

TEST_F(StoreSavingTest, SavesAccountPasswordAndStartsItsBackup) {
  AppStore& s = makeStore();
  QWidget main;
  main.show();
  // A backup is running, on a server that never says hello: the new
  // account's starts when it ends.
  QTcpServer silent;
  // It listens on an ephemeral localhost port, and no code reads or writes its connections, so the
  // backup of `other` keeps running.
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
  const MailAccount other = hangingAccount(silent);
  s.addAccount(other, "pw");
  s.backUpNow(other);
  ASSERT_TRUE(s.backup().running);

  QPointer<AddAccountSheet> sheet = folderStep(s, &main);
  ASSERT_EQ(sheet->chosen(), (std::set<std::string>{"INBOX", "Sent"}));
  // Return on the folder step saves; the sheet deletes itself later, so deferred deletes are
  // flushed before the QPointer is checked.
  QTest::keyClick(sheet, Qt::Key_Return);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(sheet.isNull());

  const QJsonArray file = accountsFile();
  // The hanging account was added first, so the wizard's account is the second entry.
  ASSERT_EQ(file.size(), 2);
  const QJsonObject a = file[1].toObject();
  EXPECT_EQ(a["label"].toString(), "you@example.com");
  EXPECT_EQ(a["provider"].toString(), "custom");
  EXPECT_EQ(a["folders"].toArray(), (QJsonArray{"INBOX", "Sent"}));
  // knownFolders keeps all three listed mailboxes, though only two were chosen.
  EXPECT_EQ(a["knownFolders"].toArray().size(), 3);
  EXPECT_FALSE(passwordsFile().isEmpty()) << "the password is stored";
  EXPECT_TRUE(s.showBackupActivity()) << "the running backup is shown";
  const MailAccount added = s.accounts().back();
  // With the other backup still running, the new account's backup is queued, not started: one
  // waiting run.
  EXPECT_EQ(s.queuedBackups(), 1u) << "the new account's first backup waits";
  EXPECT_TRUE(s.accountBusy(added.id)) << "and holds the account meanwhile";

  // Stopping the hanging run lets the queue advance; the wait lasts until the queue is empty and
  // nothing runs.
  s.stopBackup();
  ASSERT_TRUE(QTest::qWaitFor([&] { return s.queuedBackups() == 0 && !s.backup().running; }, bx::test::patienceMs()));
  // It ran once the other one ended (and, with no server to reach, failed).
  EXPECT_TRUE(s.backupProblem(added)) << "the new account's backup never ran";
  EXPECT_FALSE(s.accountBusy(added.id));
}

TEST_F(StoreSavingTest, ARemovedAccountsWaitingBackupIsDropped) {
  AppStore& s = makeStore();
  QTcpServer silent;
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
  const MailAccount other = hangingAccount(silent);
  MailAccount later = hangingAccount(silent);
  later.username = "later";
  s.addAccount(other, "pw");
  s.addAccount(later, "pw");
  s.backUpNow(other);
  // The second request goes through the sheet-facing store and waits behind the running one, which
  // marks `later` busy.
  AppSheetStore::of(s)->backUpNow(later);
  ASSERT_EQ(s.queuedBackups(), 1u);
  ASSERT_TRUE(s.accountBusy(later.id));

  // Removing the account must also drop its queued run.
  s.removeAccount(later);
  EXPECT_EQ(s.queuedBackups(), 0u);
  QSignalSpy runs(&s, &AppStore::backupChanged);
  s.stopBackup();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !s.backup().running; }, bx::test::patienceMs()));
  // The extra 100 ms gives a dropped run time to start if it had stayed queued.
  QTest::qWait(100);
  EXPECT_FALSE(s.backup().running) << "a run of the removed account started";
  // "Stopped" as the last message shows the stopped run was the last one to run.
  EXPECT_EQ(s.backup().lastMessage, QStringLiteral("Stopped"));
  EXPECT_FALSE(s.backupProblem(later));
}

TEST_F(StoreSavingTest, AccountsFileThatCannotBeWrittenLeavesNothingBehind) {
  // The vault's state folder is a file: accounts.json cannot be written (as
  // root, permissions would not stop it).
  dir.write(vault / ".brindlebox", "not a folder");
  AppStore& s = makeStore();
  QWidget main;
  main.show();
  QPointer<AddAccountSheet> sheet = folderStep(s, &main);
  // The save fails on the accounts file, and the sheet goes back to Credentials with an error
  // rather than closing.
  QTest::keyClick(sheet, Qt::Key_Return);
  ASSERT_FALSE(sheet.isNull()) << "the sheet stays open";
  EXPECT_EQ(sheet->step(), AddAccountSheet::Step::Credentials);
  ASSERT_TRUE(sheet->error().has_value());
  EXPECT_EQ(sheet->error()->title, "Couldn’t save the account");
  EXPECT_FALSE(sheet->error()->advice.empty());
  EXPECT_TRUE(s.accounts().empty());
  EXPECT_TRUE(passwordsFile().isEmpty()) << "the password went with the account";
  EXPECT_FALSE(s.backup().running);
  sheet->close();
}

TEST_F(StoreSavingTest, ALoginAnAccountAlreadyHasIsRefused) {
  AppStore& s = makeStore();
  QWidget main;
  main.show();
  QPointer<AddAccountSheet> sheet = folderStep(s, &main);
  // Another account already signs in as this user on this server.
  const MailAccount existing(UUID::random(), "Work", "you@example.com", sheet->server(), "custom", {"INBOX"}, {});
  s.addAccount(existing, "pw");

  // The new login matches `existing` on user and server, so saving is refused and the title names
  // that account's label.
  QTest::keyClick(sheet, Qt::Key_Return);
  ASSERT_FALSE(sheet.isNull()) << "the sheet stays open";
  EXPECT_EQ(sheet->step(), AddAccountSheet::Step::Credentials);
  ASSERT_TRUE(sheet->error());
  EXPECT_EQ(sheet->error()->title, "This account is already in Brindlebox as \u201CWork\u201D");
  EXPECT_EQ(s.accounts().size(), 1u);
  EXPECT_FALSE(s.backup().running);
  sheet->close();
}

TEST_F(StoreSavingTest, ALoginAddedAgainStartsWithTheFoldersTheVaultHolds) {
  DovecotFixture dovecot;
  trustTestCA();
  // Receipts is created but gets no message and is never in the first account's folders.
  for (const char* folder : {"Old", "Projects", "Receipts"}) dovecot.createMailbox(users::alice, folder);
  const auto seed = [](const std::string& subject) {
    return std::vector<SeedMessage>{{makeMessage(subject, "Body.\r\n"), std::chrono::system_clock::now(), {}}};
  };
  for (const char* folder : {"INBOX", "Old", "Projects"}) dovecot.append(users::alice, folder, seed(folder));
  AppStore& s = makeStore();
  const IMAPServer server("localhost", dovecot.imapsPort(), false);
  const MailAccount first(UUID::random(), "Harbour", users::alice.name, server, "custom", {"INBOX", "Old", "Projects"},
                          {});
  s.addAccount(first, QString::fromStdString(users::alice.password));
  s.backUpNow(first);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !s.backup().running; }, 60000));
  ASSERT_FALSE(s.backupProblem(first));
  // As a user does to give the account a new password.
  s.removeAccount(first);

  QWidget main;
  main.show();
  const struct {
    const TestUser& user;
    std::set<std::string> chosen;
  } cases[] = {
      {users::alice, {"INBOX", "Old", "Projects"}},  // what it backed up before, Receipts still not
      {users::bob, {"INBOX"}},                       // a login the vault has never seen
  };
  // Each edit also emits textEdited by hand, because QLineEdit::setText alone does not emit it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user.name);
    QPointer<AddAccountSheet> sheet = new AddAccountSheet(AppSheetStore::of(s), &main);
    sheet->show();
    sheet->choose(ProviderPreset::named("custom"));
    sheet->hostField()->setText("localhost");
    emit sheet->hostField()->textEdited("localhost");
    sheet->portField()->setText(QString::number(dovecot.imapsPort()));
    emit sheet->portField()->textEdited(sheet->portField()->text());
    sheet->usernameField()->setText(QString::fromStdString(c.user.name));
    emit sheet->usernameField()->textEdited(sheet->usernameField()->text());
    sheet->passwordField()->setText(QString::fromStdString(c.user.password));
    emit sheet->passwordField()->textEdited(sheet->passwordField()->text());
    QSignalSpy done(sheet.data(), &AddAccountSheet::signInFinished);
    sheet->connectAccount();
    // The signal may already have fired inside connectAccount, so the count is checked before
    // waiting.
    ASSERT_TRUE(done.count() > 0 || done.wait(30000));
    ASSERT_EQ(sheet->step(), AddAccountSheet::Step::Folders) << (sheet->error() ? sheet->error()->text() : "");
    EXPECT_EQ(sheet->chosen(), c.chosen);
    sheet->close();
  }
}
