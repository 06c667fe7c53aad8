/*
 * Each test gets a fresh temporary directory: StoreTest::SetUp points QSettings at a config folder
 * inside it, clears the program's environment variables and then sets the vault and password-file
 * variables to paths there, so any AppStore built afterwards reads only that sandbox. makeStore
 * owns one store at a time. scan attaches a ScanLog to it, starts a reload and waits until the log
 * shows the records being published followed by indexing being cleared. The free helpers build RFC
 * 822 text, set and read file times, and make accounts that the store and the tests share.
 */
#pragma once
// A store over a temporary vault with its own settings, environment and
// password file, and helpers to write messages and wait for scans.

#include "Store/AppStore.h"
#include "Platform/Credentials.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <QSettings>
#include <QTest>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>
#include "support/Patience.h"

namespace bx::test {

// The extra headers go between Message-ID and the blank line that starts the body, so each extra
// line must end in CRLF itself. The Message-ID is built from the subject, so two messages with the
// same subject share one.
inline std::string eml(const std::string& subject, const std::string& date = "Tue, 05 Mar 2024 10:00:00 +0000",
                       const std::string& from = "Ann Lee <ann@example.com>", const std::string& extra = "") {
  return "From: " + from + "\r\nTo: me@example.org\r\nDate: " + date + "\r\nSubject: " + subject +
         "\r\nMessage-ID: <" + subject + "@example.com>\r\n" + extra + "\r\nHello about " + subject + ".\r\n";
}

inline void setMtime(const std::filesystem::path& p, double seconds) {
  struct timeval tv[2];
  tv[0].tv_sec = tv[1].tv_sec = time_t(seconds);
  tv[0].tv_usec = tv[1].tv_usec = suseconds_t((seconds - double(time_t(seconds))) * 1e6);
  ASSERT_EQ(::utimes(p.c_str(), tv), 0);
}

// Seconds and nanoseconds become one double: 5 s and 500000000 ns give 5.5.
inline double mtimeOf(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9;
}

// What a store published, in order: "records" or the indexing state.
class ScanLog {
public:
  explicit ScanLog(AppStore& s) : store(s) {
    // The store is the context object, so each lambda runs on the store's thread. An empty
    // indexing() state is logged as "nil" and any other state as "done/total".
    c1 = QObject::connect(&s, &AppStore::recordsChanged, &s, [this] { events.push_back("records"); });
    c2 = QObject::connect(&s, &AppStore::indexingChanged, &s, [this] {
      const auto i = store.indexing();
      events.push_back(i ? std::to_string(i->done) + "/" + std::to_string(i->total) : "nil");
    });
  }
  // Disconnecting keeps the lambdas, which capture this, from running after the log is gone while
  // the store lives on.
  ~ScanLog() {
    QObject::disconnect(c1);
    QObject::disconnect(c2);
  }
  ScanLog(const ScanLog&) = delete;
  ScanLog& operator=(const ScanLog&) = delete;
  bool finished() const {
    // A scan counts as finished only when the records are published and indexing is cleared right
    // after. ["0/3","3/3","records","nil"] is finished; ["records","0/3"] is not.
    return events.size() >= 2 && events[events.size() - 2] == "records" && events.back() == "nil";
  }
  AppStore& store;
  std::vector<std::string> events;
  QMetaObject::Connection c1, c2;
};

class StoreTest : public ::testing::Test {
protected:
  void SetUp() override {
    // These variables are unset first so that the shell's environment cannot choose the demo, the
    // vault or the credentials for a test.
    for (const char* v : {"BRINDLEBOX_DEMO_DIR", "BRINDLEBOX_SNAPSHOT_DEMO", "BRINDLEBOX_SNAPSHOT_DIR",
                          "BRINDLEBOX_ARCHIVE_DIR", "BRINDLEBOX_CREDENTIALS_FILE"})
      qunsetenv(v);
    QCoreApplication::setOrganizationName(QStringLiteral("Brindlebox"));
    QCoreApplication::setApplicationName(QStringLiteral("Brindlebox"));
    QSettings::setDefaultFormat(QSettings::IniFormat);
    // The settings path is set before clear(), so clear() empties the temporary INI file rather
    // than the user's settings.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString((dir / "config").string()));
    QSettings().clear();
    vault = dir.mkdir("vault");
    qputenv("BRINDLEBOX_ARCHIVE_DIR", QByteArray::fromStdString(vault.string()));
    qputenv("BRINDLEBOX_CREDENTIALS_FILE", QByteArray::fromStdString((dir / "passwords.json").string()));
    // The in-memory credentials are dropped, so no password stored by an earlier test is seen by
    // this one.
    Credentials::resetMemory();
  }
  void TearDown() override {
    // The store is destroyed while the environment still points at the temporary vault, before the
    // variables are removed.
    store.reset();
    qunsetenv("BRINDLEBOX_ARCHIVE_DIR");
    qunsetenv("BRINDLEBOX_CREDENTIALS_FILE");
  }

  AppStore& makeStore() {
    // make_unique builds the new store before the assignment destroys the old one, so both exist
    // for a moment. A reference returned by an earlier call is left dangling.
    store = std::make_unique<AppStore>();
    return *store;
  }

  // Runs a scan to its end and returns what it published.
  std::vector<std::string> scan(AppStore& s) {
    // The log is connected before the reload starts, so no early signal is missed.
    ScanLog log(s);
    s.reloadArchive();
    // A timeout fails the test without ending it, and the events seen so far are still returned.
    EXPECT_TRUE(QTest::qWaitFor([&] { return log.finished(); }, bx::test::patienceMs()));
    return log.events;
  }

  std::filesystem::path put(const std::string& rel, const std::string& bytes) { return dir.write(vault / rel, bytes); }

  static std::vector<std::string> paths(const std::vector<const MessageRecord*>& list) {
    std::vector<std::string> out;
    for (auto* r : list) out.push_back(r->path);
    return out;
  }
  static std::vector<std::string> paths(const RecordList& list) {
    std::vector<std::string> out;
    for (auto& r : list) out.push_back(r.path);
    return out;
  }
  static std::vector<std::string> paths(const std::vector<MessageRecord>& list) {
    std::vector<std::string> out;
    for (auto& r : list) out.push_back(r.path);
    return out;
  }

  TempDir dir{"bx-store"};
  std::filesystem::path vault;
  std::unique_ptr<AppStore> store;
};

// Each call draws a new UUID, so two calls with the same arguments give separate accounts that
// share one login (user, host and port).
inline MailAccount account(const std::string& label, const std::string& user = "ann@example.com",
                           const std::string& host = "imap.example.com", uint16_t port = 993) {
  return MailAccount(UUID::random(), label, user, IMAPServer(host, port, false), "custom", {"INBOX"}, {});
}

}  // namespace bx::test
