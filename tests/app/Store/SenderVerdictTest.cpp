// Sender verdicts in a vault the application scans: the index's records and
// the "suspicious" shelf believe only the Authentication-Results that each
// account's own receiving server wrote.

#include "StoreFixture.h"

#include "Store/ProviderPreset.h"
#include "Util/AtomicFile.h"
#include "Util/Json.h"
#include "support/AuthShapes.h"

#include <map>
#include <set>

namespace bx::test {
namespace {

std::string message(const std::vector<std::pair<std::string, std::string>>& fields, const std::string& subject) {
  std::string out;
  for (const auto& [name, value] : fields) out += name + ": " + value + "\r\n";
  return out + "To: me@example.org\r\nDate: Tue, 05 Mar 2024 10:00:00 +0000\r\nSubject: " + subject +
         "\r\nMessage-ID: <" + subject + "@bank.example>\r\n\r\nPlease confirm the transfer.\r\n";
}

class SenderVerdictTest : public StoreTest {
protected:
  // A Gmail account, a self-hosted one and one whose server writes no
  // field, in the vault's account list, with every shape in each one's
  // inbox and the honest ones among imported mail too. The verdict each
  // file must get, by path.
  std::map<std::string, std::string> writeVault() {
    const std::vector<MailAccount> accounts{
        MailAccount(UUID::random(), "Mail", "ann@gmail.com", IMAPServer(authHost(AuthAccount::preset), 993, false),
                    "gmail", {"INBOX"}, {}),
        account("Receiver", "ann@receiver.example", authHost(AuthAccount::selfHosted)),
        account("Quiet", "ann@quiet.example", authHost(AuthAccount::quiet)),
    };
    dir.write(vault / ".brindlebox/accounts.json", encodeJSON(accounts).dump());
    std::map<std::string, std::string> want;
    const auto& shapes = authShapes();
    for (size_t i = 0; i < shapes.size(); ++i) {
      const std::string name = "shape-" + std::to_string(i);
      for (size_t k = 0; k < authAccounts.size(); ++k) {
        const std::string path = accounts[k].directoryName() + "/INBOX/" + name + ".eml";
        put(path, message(authFields(shapes[i], authAccounts[k]), name));
        want[path] = shapes[i].verdict[k];
      }
      if (!shapes[i].forged) {
        const std::string path = "Imported/2024/" + name + ".eml";
        put(path, message(authFields(shapes[i], AuthAccount::preset), name));
        want[path] = "unknown";
      }
    }
    return want;
  }

  static std::map<std::string, std::string> verdicts(const AppStore& s) {
    std::map<std::string, std::string> out;
    for (const auto& r : s.records()) out[r.path] = std::string(r.trust.rawValue());
    return out;
  }

  static std::set<std::string> shelf(AppStore& s) {
    s.setSidebar(SidebarItem::makeSmart(SmartFilter::suspicious));
    std::set<std::string> out;
    for (const MessageRecord* r : s.visible()) out.insert(r->path);
    return out;
  }
};

TEST_F(SenderVerdictTest, RecordsAndTheSuspiciousShelfBelieveOnlyTheAccountsOwnServer) {
  const auto want = writeVault();
  AppStore& s = makeStore();
  scan(s);
  EXPECT_EQ(verdicts(s), want);
  // Nothing else about these messages is suspicious: the shelf holds
  // exactly those whose own server recorded a failure.
  std::set<std::string> failed;
  for (const auto& [path, verdict] : want)
    if (verdict == "failed") failed.insert(path);
  EXPECT_FALSE(failed.empty());
  EXPECT_EQ(shelf(s), failed);

  // The reader's sender card asks the same question of the same account.
  for (const auto& [path, verdict] : want) {
    s.setSelectedPath(QString::fromStdString(path));
    ASSERT_TRUE(QTest::qWaitFor([&, p = path] { return s.openMessage() && s.openMessage()->record.path == p; },
                                bx::test::patienceMs()))
        << path;
    EXPECT_EQ(s.openMessage()->trust.rawValue(), verdict) << path;
    if (verdict == "unknown") {
      EXPECT_TRUE(s.openMessage()->authResults.empty()) << path;
    }
  }
}

// An index written before verdicts believed only the account's own server
// holds verdicts worked out the old way; they are worked out again, while
// an index of the current version is taken as it is.
TEST_F(SenderVerdictTest, AnOlderIndexIsWorkedOutAgain) {
  const auto want = writeVault();
  {
    AppStore& s = makeStore();
    scan(s);
    ASSERT_EQ(verdicts(s), want);
  }
  const auto indexFile = vault / ".brindlebox/index.json";
  const std::string current = *readFile(indexFile);
  // What the older reading made of many of the forged shapes: verified.
  std::string old = current;
  for (const char* from : {"\"trust\":\"partial\"", "\"trust\":\"unknown\"", "\"trust\":\"failed\""})
    for (size_t at; (at = old.find(from)) != std::string::npos;)
      old.replace(at, std::string(from).size(), "\"trust\":\"verified\"");
  ASSERT_EQ(old.rfind("{\"version\":4,", 0), 0u);

  dir.write(indexFile, old);
  {
    AppStore& s = makeStore();
    scan(s);
    for (const auto& [path, verdict] : verdicts(s)) EXPECT_EQ(verdict, "verified") << path;
  }

  old.replace(0, std::string("{\"version\":4,").size(), "{\"version\":3,");
  dir.write(indexFile, old);
  AppStore& s = makeStore();
  scan(s);
  EXPECT_EQ(verdicts(s), want);
  EXPECT_EQ(readFile(indexFile)->rfind("{\"version\":4,", 0), 0u);
}

}  // namespace
}  // namespace bx::test
