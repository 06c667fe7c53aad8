// Passwords in a file, in memory and in the Secret Service.

#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include "StoreFixture.h"

#include <gmock/gmock.h>

#include <thread>

namespace bx::test {
namespace {

using CredentialsFile = StoreTest;

TEST_F(CredentialsFile, SaveCreatesDeleteEmpties) {
  const MailAccount a = account("Work");
  EXPECT_FALSE(Credentials::usesKeychain());
  EXPECT_EQ(Credentials::key(a), "ann@example.com@imap.example.com:993");
  Credentials::save("pw1", a);
  // The file holds a single JSON object that maps each key to its password as a string.
  EXPECT_EQ(dir.read("passwords.json"), R"({"ann@example.com@imap.example.com:993":"pw1"})");
  EXPECT_EQ(Credentials::password(a), QString("pw1"));
  Credentials::remove(a);
  // Removing the last entry rewrites the file as an empty object instead of deleting it, and
  // password then yields nothing.
  EXPECT_EQ(dir.read("passwords.json"), "{}");
  EXPECT_FALSE(Credentials::password(a));
}

TEST_F(CredentialsFile, OtherEntriesSurviveAndPortsMakeDifferentKeys) {
  // b differs from a only in its port, 1993 against 993, and that alone gives it a separate key.
  const MailAccount a = account("A"), b = account("B", "ann@example.com", "imap.example.com", 1993);
  EXPECT_NE(Credentials::key(a), Credentials::key(b));
  Credentials::save("one", a);
  Credentials::save("two", b);
  // A second save for a replaces a's value in place; b's "two" must still be there afterwards.
  Credentials::save("three", a);
  EXPECT_EQ(Credentials::password(a), QString("three"));
  EXPECT_EQ(Credentials::password(b), QString("two"));
}

TEST_F(CredentialsFile, BrokenFileIsNeverOverwritten) {
  const MailAccount a = account("Work");
  // Three kinds of bad content: text that is not JSON, an object whose value is not a string, and
  // an array where an object belongs.
  for (const std::string broken : {"{not json", R"({"x":1})", "[]"}) {
    dir.write("passwords.json", broken);
    EXPECT_THROW(Credentials::save("pw", a), CredentialError) << broken;
    // Remove must not throw on a broken file, and it must leave its bytes exactly as they were,
    // which the next line checks.
    Credentials::remove(a);
    EXPECT_EQ(dir.read("passwords.json"), broken);
  }
}

TEST_F(CredentialsFile, UnwritableFileIsReported) {
  // Points the password file into directories that do not exist, so the write cannot succeed and
  // save must throw.
  qputenv("BRINDLEBOX_CREDENTIALS_FILE", QByteArray::fromStdString((dir / "missing/dir/p.json").string()));
  EXPECT_THROW(Credentials::save("pw", account("Work")), CredentialError);
}

// A password file that cannot be read is no missing password: the backup
// says the saved password could not be read, and the account is not to be
// removed for it.
TEST_F(StoreTest, ADamagedPasswordFileIsSaidAsSuch) {
  const MailAccount work = account("Work");
  makeStore().addAccount(work, QStringLiteral("pw"));
  dir.write("passwords.json", "{not json");
  // The next start.
  Credentials::resetMemory();
  AppStore& s = makeStore();
  s.backUpNow();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !s.backup().running; }, 20000));
  ASSERT_TRUE(s.backupProblem(work));
  EXPECT_EQ(s.backupProblem(work)->title, "The saved password can\u2019t be read");
  // The advice must name the full path of the password file, followed by "can’t be read".
  EXPECT_NE(s.backupProblem(work)->advice.find((dir / "passwords.json").string() + " can\u2019t be read"),
            std::string::npos)
      << s.backupProblem(work)->advice;
  // A damaged file is no reason to remove the account, so the advice must not suggest it.
  EXPECT_EQ(s.backupProblem(work)->advice.find("Remove the account"), std::string::npos);
  EXPECT_EQ(dir.read("passwords.json"), "{not json");

  // Mended, a password that is not there is what it was before.
  std::filesystem::remove(dir / "passwords.json");
  // With the damaged file deleted, the same account falls back to the ordinary missing-password
  // problem.
  s.backUpNow();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !s.backup().running; }, 20000));
  ASSERT_TRUE(s.backupProblem(work));
  EXPECT_EQ(s.backupProblem(work)->title, "No saved password");
}

TEST_F(StoreTest, DemoRunsKeepPasswordsInMemoryOnly) {
  qunsetenv("BRINDLEBOX_CREDENTIALS_FILE");
  // Clearing the file variable and setting the demo variable makes Credentials keep passwords in
  // memory, still without a keychain.
  qputenv("BRINDLEBOX_DEMO_DIR", "");
  const MailAccount a = account("Work");
  EXPECT_FALSE(Credentials::usesKeychain());
  Credentials::save("pw", a);
  EXPECT_EQ(Credentials::password(a), QString("pw"));
  // Saves from several threads at once lose nothing.
  std::vector<std::thread> threads;
  // 8 threads each save 50 accounts with distinct usernames such as "user3-17", which makes 400
  // concurrent saves.
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([i] {
      for (int k = 0; k < 50; ++k)
        Credentials::save("x", account("T", "user" + std::to_string(i) + "-" + std::to_string(k)));
    });
  for (auto& t : threads) t.join();
  // Only each thread's last username, "userN-49", is checked, and each must still read back "x".
  for (int i = 0; i < 8; ++i) EXPECT_EQ(Credentials::password(account("T", "user" + std::to_string(i) + "-49")), "x");
  Credentials::remove(a);
  EXPECT_FALSE(Credentials::password(a));
  // Clears demo mode again so later tests in the process do not inherit it.
  qunsetenv("BRINDLEBOX_DEMO_DIR");
}

// Runs only where the test command started a session bus with an unlocked
// keyring (BX_KEYRING_TESTS=1).
class KeyringTest : public ::testing::Test {
protected:
  // The items of an identity as (label, comment, password), whoever made them.
  struct Item {
    std::string label, comment, secret;
  };
  static const SecretSchema* anySchema() {
    // DONT_MATCH_NAME lets this schema find items by their four attributes, whatever schema name
    // stored them; the null entry ends the attribute list.
    static const SecretSchema s = {"org.example.Other",
                                   SECRET_SCHEMA_DONT_MATCH_NAME,
                                   {{"server", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {"port", SECRET_SCHEMA_ATTRIBUTE_INTEGER},
                                    {"protocol", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                   0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
  }
  // Searches with the account's host, username, port and protocol "imaps", returning every match
  // with its secret loaded.
  static std::vector<Item> items(const MailAccount& a) {
    const std::string port = std::to_string(a.server.port);
    // The table owns none of its strings, so port and the account's strings must outlive the
    // search below.
    GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attrs, (gpointer) "server", (gpointer)a.server.host.c_str());
    g_hash_table_insert(attrs, (gpointer) "account", (gpointer)a.username.c_str());
    // The port goes in as decimal text, because the attribute table passed to a search holds only
    // strings.
    g_hash_table_insert(attrs, (gpointer) "port", (gpointer)port.c_str());
    g_hash_table_insert(attrs, (gpointer) "protocol", (gpointer) "imaps");
    GList* found = secret_password_searchv_sync(
        anySchema(), attrs, SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr, nullptr);
    std::vector<Item> out;
    for (GList* l = found; l; l = l->next) {
      auto* r = static_cast<SecretRetrievable*>(l->data);
      Item item;
      gchar* label = secret_retrievable_get_label(r);
      item.label = label ? label : "";
      g_free(label);
      GHashTable* have = secret_retrievable_get_attributes(r);
      // An item without a "comment" attribute keeps an empty comment.
      if (auto* c = static_cast<const char*>(g_hash_table_lookup(have, "comment"))) item.comment = c;
      g_hash_table_unref(have);
      // A secret that cannot be retrieved leaves the item's secret empty while the item is still
      // counted.
      if (SecretValue* v = secret_retrievable_retrieve_secret_sync(r, nullptr, nullptr)) {
        item.secret = secret_value_get_text(v) ? secret_value_get_text(v) : "";
        secret_value_unref(v);
      }
      out.push_back(item);
    }
    // Releases each found item along with the list itself.
    g_list_free_full(found, g_object_unref);
    g_hash_table_unref(attrs);
    return out;
  }

  void SetUp() override {
    // These tests only run where the environment variable is set; everywhere else they are
    // skipped.
    if (!qEnvironmentVariableIsSet("BX_KEYRING_TESTS")) GTEST_SKIP() << "no test keyring";
    // Clears the demo, snapshot and file overrides so that Credentials goes to the keyring.
    for (const char* v : {"BRINDLEBOX_DEMO_DIR", "BRINDLEBOX_SNAPSHOT_DIR", "BRINDLEBOX_CREDENTIALS_FILE"})
      qunsetenv(v);
  }
};

TEST_F(KeyringTest, OneItemPerIdentityReplacedInPlace) {
  ASSERT_TRUE(Credentials::usesKeychain());
  const MailAccount a = account("Work", "kim@example.com");
  const MailAccount otherPort = account("Work", "kim@example.com", "imap.example.com", 1993);
  Credentials::save("first", a);
  Credentials::save("second", a);
  Credentials::save("elsewhere", otherPort);
  EXPECT_EQ(Credentials::password(a), QString("second"));
  EXPECT_EQ(Credentials::password(otherPort), QString("elsewhere"));
  // The search uses a's port, 993, so the item saved for port 1993 is not counted here.
  auto list = items(a);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].label, "Brindlebox – kim@example.com");
  EXPECT_EQ(list[0].comment, "App-specific password used by Brindlebox to back up mail");
  EXPECT_EQ(list[0].secret, "second");

  Credentials::remove(a);
  EXPECT_FALSE(Credentials::password(a));
  // Removing a must leave the item for the other port in place.
  EXPECT_EQ(Credentials::password(otherPort), QString("elsewhere"));
  Credentials::remove(otherPort);
  EXPECT_FALSE(Credentials::password(otherPort));
}

TEST_F(KeyringTest, AnItemOfTheSameIdentityMadeElsewhereIsReplaced) {
  const MailAccount a = account("Work", "lee@example.com");
  const std::string port = std::to_string(a.server.port);
  // Stores an item with a foreign label under another schema name but with the same four
  // attributes, the way another program might.
  ASSERT_TRUE(secret_password_store_sync(anySchema(), SECRET_COLLECTION_DEFAULT, "someone else", "old", nullptr,
                                         nullptr, "server", a.server.host.c_str(), "account", a.username.c_str(),
                                         "port", int(a.server.port), "protocol", "imaps", nullptr));
  ASSERT_EQ(items(a).size(), 1u);
  // Saving must replace that foreign item instead of adding a second item next to it.
  Credentials::save("new", a);
  const auto list = items(a);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].secret, "new");
  Credentials::remove(a);
  EXPECT_TRUE(items(a).empty());
}

}  // namespace
}  // namespace bx::test

namespace bx::test {
namespace {

// Where no keyring can be reached, saving says so in words a user can act
// on, whatever D-Bus said.
TEST(KeyringUnavailable, SavingSaysTheDesktopKeyringIsNotAvailable) {
  // A run that has reached a keyring keeps its connection: nothing to see there.
  if (qEnvironmentVariableIsSet("BX_KEYRING_TESTS")) GTEST_SKIP() << "a keyring is running";
  // Without these overrides, save takes the keyring path, which is the path under test.
  for (const char* v : {"BRINDLEBOX_DEMO_DIR", "BRINDLEBOX_SNAPSHOT_DIR", "BRINDLEBOX_CREDENTIALS_FILE"})
    qunsetenv(v);
  // Keeps the old values so they can be put back at the end; isNull tells an unset variable from
  // one that is set.
  const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS"), display = qgetenv("DISPLAY");
  qunsetenv("DISPLAY");
  const MailAccount a(UUID::random(), "Work", "ann@example.com", IMAPServer("imap.example.com", 993, false), "custom",
                      {"INBOX"}, {});
  // No bus named at all, and a bus that is not there.
  for (const char* address : {static_cast<const char*>(nullptr), "unix:path=/nonexistent/bx-bus"}) {
    // The first pass removes the bus address; the second points it at a socket path that does not
    // exist.
    if (address)
      qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    else
      qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    // Save must throw CredentialError; returning normally is recorded as a failure.
    try {
      Credentials::save("pw", a);
      ADD_FAILURE() << "saved without a keyring";
    } catch (const CredentialError& e) {
      // Only the start of the message is fixed, whatever follows it from D-Bus.
      EXPECT_THAT(e.what(), ::testing::StartsWith("The desktop keyring is not available")) << e.what();
    }
  }
  // Restores the bus address and DISPLAY exactly as they were, unset ones included.
  if (bus.isNull()) qunsetenv("DBUS_SESSION_BUS_ADDRESS"); else qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
  if (!display.isNull()) qputenv("DISPLAY", display);
}

}  // namespace
}  // namespace bx::test
