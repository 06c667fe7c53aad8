/*
 * Tests races in the add-account wizard's sign-in check against scripted fake IMAP servers that
 * delay their replies: changing inputs or leaving the step during a check, a second check
 * overtaking a slow first one, and cancelling before the server greets. Each case fills the
 * credentials step for a plaintext local server, presses Return to start the check, and waits
 * until the fake has received the point of interest. It then acts, waits past the delayed reply,
 * and checks the sheet's step, error, busy state and fields. Each case that ends the sheet
 * replaces it with a fresh one.
 */
#include "support/FakeIMAPServer.h"
#include "WizardSupport.h"

#include <QCheckBox>
#include <functional>
#include "support/Patience.h"

using namespace bx;
using namespace bx::test;
using namespace std::chrono_literals;

namespace {

class SignInRaceTest : public WizardTest {
protected:
  // The credentials step filled in for a plain local server on `port`.
  void fillLocal(quint16 port) {
    sheet->choose(ProviderPreset::named("custom"));
    type(sheet->hostField(), "127.0.0.1");
    type(sheet->portField(), QString::number(port));
    sheet->plaintextToggle()->setChecked(true);
    type(sheet->usernameField(), "alice");
    type(sheet->passwordField(), "secret");
  }
};

} // namespace

// While the server holds its answer to LOGIN, anything that changes what the
// test signs in with stops it; its late success must not move the wizard.
TEST_F(SignInRaceTest, ChangeDuringTheTestDropsItsResult) {
  struct Case {
    const char* what;
    std::function<void(AddAccountSheet*)> act;
  };
  const Case cases[] = {
      {"edit the user name", [](AddAccountSheet* s) { QTest::keyClicks(s->usernameField(), "x"); }},
      {"edit the password", [](AddAccountSheet* s) { QTest::keyClicks(s->passwordField(), "x"); }},
      {"edit the host", [](AddAccountSheet* s) { QTest::keyClick(s->hostField(), Qt::Key_Backspace); }},
      {"Back", [](AddAccountSheet* s) { s->backButton()->click(); }},
      {"another provider", [](AddAccountSheet* s) { s->choose(WizardTest::preset("fastmail")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeIMAPServer fake;
    // A full successful script: greeting, LOGIN held back 700 ms, then LIST and LOGOUT, so a
    // result that was not dropped would move the wizard to Folders.
    fake.send("* OK [CAPABILITY IMAP4rev1] ready\r\n")
        .expect("{tag} LOGIN *")
        .stall(700ms)
        .send("{tag} OK [CAPABILITY IMAP4rev1] in\r\n")
        .expect("{tag} LIST *")
        .send("* LIST () \"/\" INBOX\r\n{tag} OK done\r\n")
        .expect("{tag} LOGOUT")
        .send("* BYE\r\n{tag} OK bye\r\n");
    fake.start();
    fillLocal(fake.port());
    QSignalSpy finished(sheet.data(), &AddAccountSheet::signInFinished);
    key(Qt::Key_Return);
    ASSERT_TRUE(sheet->busy());
    EXPECT_TRUE(sheet->signingIndicator()->isVisible());
    EXPECT_FALSE(sheet->forwardButton()->isEnabled()) << "no second test while one runs";
    // Waits until LOGIN has arrived, so the action lands inside the 700 ms delay.
    ASSERT_TRUE(QTest::qWaitFor([&] { return fake.received().find("LOGIN") != std::string::npos; }, bx::test::patienceMs()));
    c.act(sheet);
    EXPECT_FALSE(sheet->signingIndicator()->isVisible());
    EXPECT_FALSE(sheet->busy()) << "the stopped test no longer counts as running";
    // 1200 ms outlasts the 700 ms delay, giving the late OK and LIST time to arrive.
    QTest::qWait(1200);  // past the server's late OK
    EXPECT_NE(sheet->step(), AddAccountSheet::Step::Folders);
    EXPECT_TRUE(sheet->mailboxes().empty());
    EXPECT_FALSE(sheet->error().has_value());
    // Only the password edit changes the password, to "secretx".
    EXPECT_EQ(sheet->password(), c.what == std::string("edit the password") ? "secretx" : "secret");
    // The sheet is ready for the next test.
    if (sheet->step() == AddAccountSheet::Step::Credentials) EXPECT_TRUE(sheet->forwardButton()->isEnabled());
    sheet->close();
    // Back and a provider change leave the sheet on another step, so each case starts from a fresh
    // sheet.
    sheet = new AddAccountSheet(&store, mainWindow());
    sheet->show();
  }
}

// A second test is never overtaken by the first one's late answer.
TEST_F(SignInRaceTest, LateResultOfAnOlderRunIsIgnored) {
  // The slow server holds LOGIN for 900 ms, while the refusing one answers NO at once.
  FakeIMAPServer slow;
  slow.send("* OK [CAPABILITY IMAP4rev1] ready\r\n")
      .expect("{tag} LOGIN *")
      .stall(900ms)
      .send("{tag} OK in\r\n")
      .expect("{tag} LIST *")
      .send("* LIST () \"/\" INBOX\r\n{tag} OK done\r\n");
  slow.start();
  FakeIMAPServer refusing;
  refusing.send("* OK [CAPABILITY IMAP4rev1] ready\r\n")
      .expect("{tag} LOGIN *")
      .send("{tag} NO [AUTHENTICATIONFAILED] bad\r\n");
  refusing.start();
  fillLocal(slow.port());
  key(Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return slow.received().find("LOGIN") != std::string::npos; }, bx::test::patienceMs()));
  // Typing a new port changes the credentials and so stops the running check.
  type(sheet->portField(), QString::number(refusing.port()));  // stops the first run
  QSignalSpy finished(sheet.data(), &AddAccountSheet::signInFinished);
  key(Qt::Key_Return);
  ASSERT_TRUE(finished.wait(10000));
  // 1200 ms is past the first server's 900 ms delay, so its OK would have arrived by now.
  QTest::qWait(1200);  // past the first server's late OK
  // The second run's refusal stands: still on Credentials with the password error.
  EXPECT_EQ(sheet->step(), AddAccountSheet::Step::Credentials);
  ASSERT_TRUE(sheet->error().has_value());
  EXPECT_EQ(sheet->error()->title, "The password wasn’t accepted");
  EXPECT_FALSE(sheet->busy());
}

// Cancelling while the greeting is on its way: the password never leaves.
TEST_F(SignInRaceTest, CancelBeforeTheGreetingSendsNoLogin) {
  // Qt::Key_unknown marks the round that uses the cancel button instead of Escape.
  for (const Qt::Key how : {Qt::Key_Escape, Qt::Key_unknown}) {
    SCOPED_TRACE(how == Qt::Key_Escape ? "Escape" : "Cancel button");
    FakeIMAPServer fake;
    // The greeting itself is held back 800 ms, so the cancel arrives before the server has spoken.
    fake.stall(800ms).send("* OK [CAPABILITY IMAP4rev1] ready\r\n").expect("{tag} LOGIN *").send("{tag} OK in\r\n");
    fake.start();
    fillLocal(fake.port());
    key(Qt::Key_Return);
    ASSERT_TRUE(sheet->busy());
    if (how == Qt::Key_Escape)
      key(Qt::Key_Escape);
    else
      sheet->cancelButton()->click();
    // Deferred deletes are flushed so a closed sheet is actually destroyed and the guarded pointer
    // reads null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(sheet.isNull()) << "the sheet is gone at once, without waiting for the worker";
    // 1500 ms outlasts the 800 ms delay, so a worker still running would have sent LOGIN by now.
    QTest::qWait(1500);
    EXPECT_EQ(fake.received().find("LOGIN"), std::string::npos) << fake.received();
    sheet = new AddAccountSheet(&store, mainWindow());
    sheet->show();
  }
}
