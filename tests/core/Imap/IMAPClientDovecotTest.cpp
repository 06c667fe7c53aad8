// IMAPClient against a real Dovecot, over TLS and over plain TCP.
#include "Imap/IMAPClient.h"

#include "support/DovecotFixture.h"
#include "support/Ports.h"
#include "support/Patience.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace bx {
namespace {

using namespace std::chrono_literals;
using test::DovecotFixture;
using test::DovecotOptions;
using test::SeedMessage;
namespace users = test::users;

// A UTC time point from calendar fields, built from sys_days with no time zone involved, for
// comparison with internal dates.
std::chrono::system_clock::time_point utc(int y, int mo, int d, int h, int mi, int s) {
    using namespace std::chrono;
    return sys_days{year{y} / mo / d} + hours{h} + minutes{mi} + seconds{s};
}

// Copies raw body bytes into a string for comparison with the fixture's raw fetch.
std::string bytesToString(const std::vector<std::uint8_t>& b) {
    return std::string(b.begin(), b.end());
}

enum class Transport { tls, plain };

IMAPServer serverFor(const DovecotFixture& dovecot, Transport t) {
    if (t == Transport::tls) return IMAPServer("localhost", dovecot.imapsPort(), false);
    return IMAPServer("127.0.0.1", dovecot.imapPort(), true);
}

class ClientOverTransport : public ::testing::TestWithParam<Transport> {
protected:
    // Each parameterised test trusts the test authority before it connects.
    void SetUp() override { test::trustTestCA(); }
    IMAPServer server(const DovecotFixture& d) const { return serverFor(d, GetParam()); }
};

// Names the two instances TLS and Plain in test output.
INSTANTIATE_TEST_SUITE_P(Both, ClientOverTransport, ::testing::Values(Transport::tls, Transport::plain),
                         [](const auto& info) { return info.param == Transport::tls ? "TLS" : "Plain"; });

// The whole read path of a backup: greeting, sign-in, folder list, EXAMINE,
// UID search, metadata and bodies that are byte for byte the server's.
TEST_P(ClientOverTransport, ReadsAMailboxExactly) {
    DovecotFixture dovecot;
    // A body of 300000 bytes makes the server send a large literal.
    std::string big = test::makeMessage("Big", std::string(300000, 'x') + "\r\n");
    // Three messages with fixed internal dates and flags, one of them with a non-ASCII body, so
    // sizes, dates, flags and bytes can all be checked exactly.
    std::vector<SeedMessage> seed = {
        {test::makeMessage("First"), utc(2021, 3, 7, 8, 15, 2), {"\\Seen"}},
        {test::makeMessage("Second", "Zweite Nachricht: Grüße\r\n"), utc(2023, 12, 31, 23, 59, 59), {}},
        {big, utc(2024, 1, 1, 0, 0, 0), {"\\Flagged", "$Forwarded"}},
    };
    // append returns the new UIDs in seed order.
    auto uids = dovecot.append(users::alice, "INBOX", seed);
    ASSERT_EQ(uids.size(), 3u);

    IMAPClient client(server(dovecot), 10);
    client.connect();
    EXPECT_TRUE(client.capabilities().count("IMAP4REV1"));  // from the greeting's code
    EXPECT_GT(client.bytesRead(), 0);
    client.login(users::alice.name, users::alice.password);

    // true opens the mailbox read-only, and the wire log test shows it is sent as EXAMINE.
    SelectInfo info = client.select("INBOX", true);
    EXPECT_TRUE(info.readOnly);
    EXPECT_EQ(info.exists, 3);
    EXPECT_EQ(info.uidValidity, dovecot.uidValidity(users::alice, "INBOX"));
    ASSERT_TRUE(info.uidNext.has_value());
    // uidNext is one past the last appended UID.
    EXPECT_EQ(*info.uidNext, uids.back() + 1);

    // Asked for as words or as ranges, the same UIDs.
    ASSERT_TRUE(client.capabilities().count("ESEARCH"));
    // Each search runs both ways, as a plain UID list and as ranges, which the check above shows
    // the server offers.
    for (const bool asRanges : {false, true}) {
        SCOPED_TRACE(asRanges);
        EXPECT_EQ(client.uidSearch("ALL", asRanges), uids);
        EXPECT_EQ(client.uidSearch("UID " + std::to_string(uids[1]) + ":*", asRanges),
                  std::vector<std::uint32_t>(uids.begin() + 1, uids.end()));
        // n:* above the highest UID still names the last message (RFC 3501).
        EXPECT_EQ(client.uidSearch("UID " + std::to_string(uids.back() + 100) + ":*", asRanges),
                  std::vector<std::uint32_t>{uids.back()});
        // Nothing is flagged deleted yet, so the DELETED search is empty.
        EXPECT_TRUE(client.uidSearch("DELETED", asRanges).empty());
    }

    // Metadata comes back in UID order, with the seeded byte count as size, the seeded internal
    // date and no body.
    auto meta = client.fetchMeta(uids);
    ASSERT_EQ(meta.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(meta[i].uid, uids[i]);
        EXPECT_EQ(meta[i].size, static_cast<std::int64_t>(seed[i].bytes.size()));
        EXPECT_EQ(meta[i].internalDate, seed[i].internalDate);
        EXPECT_FALSE(meta[i].body.has_value());
    }
    auto has = [](const std::vector<std::string>& flags, const char* flag) {
        return std::find(flags.begin(), flags.end(), flag) != flags.end();
    };
    EXPECT_TRUE(has(meta[0].flags, "\\Seen"));
    EXPECT_FALSE(has(meta[1].flags, "\\Seen"));
    EXPECT_TRUE(has(meta[2].flags, "$Forwarded"));

    // Header sections end at the blank line; an empty request asks nothing.
    const std::map<std::uint32_t, std::string> headers = client.fetchHeaders({uids[0], uids[2]});
    ASSERT_EQ(headers.size(), 2u);
    for (std::size_t i : {0u, 2u}) {
        const std::string& raw = seed[i].bytes;
        // A header section is the raw message up to and including the first blank line: the offset
        // of "\r\n\r\n" plus its 4 bytes.
        EXPECT_EQ(headers.at(uids[i]), raw.substr(0, raw.find("\r\n\r\n") + 4)) << i;
    }
    const std::int64_t before = client.bytesRead();
    EXPECT_TRUE(client.fetchHeaders({}).empty());
    // An empty UID set sends nothing, so no byte is read.
    EXPECT_EQ(client.bytesRead(), before);

    std::vector<std::uint32_t> delivered;
    // Each body arrives through the callback in UID order and must equal the server's raw copy
    // byte for byte.
    client.fetchBodies(uids, [&](IMAPFetchItem&& item) {
        ASSERT_TRUE(item.uid && item.body);
        delivered.push_back(*item.uid);
        EXPECT_EQ(bytesToString(*item.body), dovecot.fetchRaw(users::alice, "INBOX", *item.uid));
    });
    EXPECT_EQ(delivered, uids);
    // BODY.PEEK leaves \Seen alone.
    auto flags = dovecot.session().flags("INBOX", uids[1]);
    EXPECT_EQ(std::count(flags.begin(), flags.end(), "\\Seen"), 0);

    client.logout();
    EXPECT_FALSE(client.isConnected());
    EXPECT_THROW(client.capability(), IMAPError);  // no connection any more
}

TEST_P(ClientOverTransport, SignsInWithAwkwardPasswords) {
    DovecotFixture dovecot;
    // These users' passwords need quoting or, for dana, a literal, as the wire log test shows.
    for (const auto& user : {users::bob, users::carol, users::dana}) {
        SCOPED_TRACE(user.name);
        IMAPClient client(server(dovecot), 10);
        client.connect();
        EXPECT_NO_THROW(client.login(user.name, user.password));
        EXPECT_TRUE(client.capabilities().count("IMAP4REV1"));
        client.logout();
    }
}

TEST_P(ClientOverTransport, WrongPasswordIsARefusedSignIn) {
    DovecotFixture dovecot;
    IMAPClient client(server(dovecot), 10);
    client.connect();
    try {
        client.login(users::alice.name, "not-the-password");
        FAIL() << "login succeeded";
    } catch (const IMAPError& e) {
        EXPECT_EQ(e.kind(), IMAPError::Kind::commandFailed);
        EXPECT_EQ(e.command(), "LOGIN");
        EXPECT_EQ(e.status(), IMAPStatus::no);
        // rfind at position 0 checks that the description starts with the refusal text.
        EXPECT_EQ(e.description().rfind("Sign-in was refused (NO): ", 0), 0u) << e.description();
    }
    // Logout still works after a refused sign-in.
    client.logout();
}

class ClientListing : public ::testing::TestWithParam<char> {};

// Runs with both hierarchy delimiters, named Slash and Dot.
INSTANTIATE_TEST_SUITE_P(Delimiters, ClientListing, ::testing::Values('/', '.'),
                         [](const auto& info) { return info.param == '/' ? "Slash" : "Dot"; });

TEST_P(ClientListing, ListsNamesAsSentAndDecoded) {
    test::trustTestCA();
    DovecotOptions options;
    options.delimiter = GetParam();
    DovecotFixture dovecot(options);
    dovecot.createMailbox(users::alice, "Entwürfe");
    // path() joins the parts with the fixture's delimiter.
    dovecot.createMailbox(users::alice, dovecot.path({"Archive", "2024"}));

    IMAPClient client(serverFor(dovecot, Transport::tls), 10);
    client.connect();
    client.login(users::alice.name, users::alice.password);
    auto boxes = client.list();
    client.logout();

    const std::string delim(1, GetParam());
    auto find = [&](const std::string& name) -> const IMAPMailbox* {
        for (const auto& b : boxes)
            if (b.name == name) return &b;
        return nullptr;
    };
    // The list gives the name in the encoded form the server sends, and decodes only displayName.
    const IMAPMailbox* drafts = find("Entw&APw-rfe");
    ASSERT_NE(drafts, nullptr);
    EXPECT_EQ(drafts->displayName, "Entwürfe");
    EXPECT_EQ(drafts->delimiter, delim);
    const IMAPMailbox* year = find("Archive" + delim + "2024");
    ASSERT_NE(year, nullptr);
    EXPECT_TRUE(year->isSelectable());
    ASSERT_NE(find("INBOX"), nullptr);
    // INBOX is found and is given the role "inbox".
    EXPECT_EQ(find("INBOX")->role(), "inbox");

    // The raw name works unchanged in later commands.
    IMAPClient again(serverFor(dovecot, Transport::plain), 10);
    again.connect();
    again.login(users::alice.name, users::alice.password);
    // The encoded name, used unchanged over a plain connection, opens the empty folder.
    EXPECT_EQ(again.select(drafts->name, true).exists, 0);
    again.logout();
}

// Flagging, unflagging and expunging, with and without UIDPLUS: only UID
// EXPUNGE keeps a message that someone else flagged.
TEST(IMAPClientDovecot, FlagsAndExpunges) {
    test::trustTestCA();
    // The same steps run against a server with UIDPLUS and one without.
    for (bool uidplus : {true, false}) {
        SCOPED_TRACE(uidplus ? "UIDPLUS" : "no UIDPLUS");
        DovecotOptions options;
        options.uidplus = uidplus;
        DovecotFixture dovecot(options);
        std::vector<SeedMessage> seed;
        for (int i = 0; i < 4; ++i) seed.push_back({test::makeMessage("m" + std::to_string(i)), {}, {}});
        auto uids = dovecot.append(users::alice, "INBOX", seed);
        // A message someone else flagged.
        auto other = dovecot.session();
        other.check("SELECT INBOX");
        other.check("UID STORE " + std::to_string(uids[3]) + " +FLAGS.SILENT (\\Deleted)");

        IMAPClient client(serverFor(dovecot, Transport::tls), 10);
        client.connect();
        client.login(users::alice.name, users::alice.password);
        EXPECT_EQ(client.capabilities().count("UIDPLUS"), uidplus ? 1u : 0u);
        SelectInfo info = client.select("INBOX", false);
        EXPECT_FALSE(info.readOnly);

        // Reads flags through a new session each time, so the check sees the server's state rather
        // than the client's.
        auto hasDeleted = [&](std::uint32_t uid) {
            auto f = dovecot.session().flags("INBOX", uid);
            return std::find(f.begin(), f.end(), "\\Deleted") != f.end();
        };
        client.markDeleted({uids[0], uids[1]});
        EXPECT_TRUE(hasDeleted(uids[0]));
        EXPECT_TRUE(hasDeleted(uids[1]));
        client.unmarkDeleted({uids[1]});
        EXPECT_FALSE(hasDeleted(uids[1]));
        // The search also finds the other session's flag: uids[0] and uids[3].
        EXPECT_EQ(client.uidSearch("DELETED"), (std::vector<std::uint32_t>{uids[0], uids[3]}));

        // expunge returns true exactly when the server has UIDPLUS here. With it, only uids[0]
        // goes; without it, the plain expunge also takes uids[3], which the other session flagged.
        EXPECT_EQ(client.expunge({uids[0]}), uidplus);
        auto left = dovecot.uids(users::alice, "INBOX");
        if (uidplus)
            EXPECT_EQ(left, (std::vector<std::uint32_t>{uids[1], uids[2], uids[3]}));
        else
            EXPECT_EQ(left, (std::vector<std::uint32_t>{uids[1], uids[2]}));
        client.logout();
    }
}

TEST(IMAPClientDovecot, RefusesCertificatesThatDoNotFit) {
    test::trustTestCA();
    struct Case {
        const char* name;
        test::CertKind cert;
        const char* host;
        const char* expect;  // in the error text
    };
    // Each row pairs a certificate kind with the host the client asks for and a word expected in
    // the error text; every row must fail as a connection failure whose cause is tls.
    const Case cases[] = {
        {"other host", test::CertKind::OtherHost, "localhost", "hostname mismatch"},
        {"other host by address", test::CertKind::OtherHost, "127.0.0.1", "mismatch"},
        {"untrusted CA", test::CertKind::Untrusted, "localhost", "certificate"},
        {"expired", test::CertKind::Expired, "localhost", "expired"},
        // the name only in the subject's common name: no fallback to it
        {"no subjectAltName", test::CertKind::NoSubjectAltName, "localhost", "hostname mismatch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DovecotOptions options;
        options.cert = c.cert;
        DovecotFixture dovecot(options);
        IMAPClient client(IMAPServer(c.host, dovecot.imapsPort(), false), 10);
        try {
            client.connect();
            FAIL() << "connected";
        } catch (const IMAPError& e) {
            EXPECT_EQ(e.kind(), IMAPError::Kind::connectionFailed);
            EXPECT_NE(e.message().find(c.expect), std::string::npos) << e.message();
            EXPECT_NE(e.message().find("TLS"), std::string::npos) << e.message();
            EXPECT_EQ(e.cause(), TransportCause::tls);
        }
    }
}

TEST(IMAPClientDovecot, TLSByAddressAndTLSAgainstAPlainPort) {
    test::trustTestCA();
    DovecotFixture dovecot;
    // Connecting by address on the TLS port succeeds with the fixture's default certificate.
    IMAPClient byAddress(IMAPServer("127.0.0.1", dovecot.imapsPort(), false), 10);
    EXPECT_NO_THROW(byAddress.connect());
    byAddress.logout();

    // A plaintext server where TLS was expected fails the handshake at once.
    // The client's own timeout is the test's patience: only a wait for a
    // reply that never comes could take half of it.
    const int patientSeconds = int(std::chrono::duration_cast<std::chrono::seconds>(bx::test::patience()).count());
    IMAPClient wrongPort(IMAPServer("localhost", dovecot.imapPort(), false), patientSeconds);
    auto started = std::chrono::steady_clock::now();
    try {
        wrongPort.connect();
        FAIL() << "connected";
    } catch (const IMAPError& e) {
        EXPECT_EQ(e.kind(), IMAPError::Kind::connectionFailed);
        EXPECT_NE(e.message().find("TLS"), std::string::npos) << e.message();
        EXPECT_EQ(e.cause(), TransportCause::tls);
    }
    // Finishing in under half that timeout shows the failure did not come from waiting.
    EXPECT_LT(std::chrono::steady_clock::now() - started, bx::test::patience() / 2);
}

TEST(IMAPClientDovecot, ConnectFailuresBeforeAnyCommand) {
    // Plaintext to anything but the exact text "127.0.0.1" is refused before
    // touching the network (nothing listens on port 1).
    for (const char* host : {"localhost", "127.1", "127.0.0.1 ", "::1"}) {
        SCOPED_TRACE(host);
        IMAPClient client(IMAPServer(host, 1, true), 10);
        try {
            client.connect();
            FAIL();
        } catch (const IMAPError& e) {
            EXPECT_EQ(e.kind(), IMAPError::Kind::insecureNotAllowed);
        }
    }
    // A free loopback port has no listener, so the connection is refused and the cause says so.
    IMAPClient refused(IMAPServer("127.0.0.1", test::freeLoopbackPort(), true), 10);
    try {
        refused.connect();
        FAIL();
    } catch (const IMAPError& e) {
        EXPECT_EQ(e.kind(), IMAPError::Kind::connectionFailed);
        EXPECT_NE(e.message().find("refused"), std::string::npos) << e.message();
        EXPECT_EQ(e.cause(), TransportCause::refused);
    }
    // A name under .invalid never resolves, and the message begins with the DNS prefix.
    IMAPClient unknown(IMAPServer("no-such-host.invalid", 993, false), 10);
    try {
        unknown.connect();
        FAIL();
    } catch (const IMAPError& e) {
        EXPECT_EQ(e.kind(), IMAPError::Kind::connectionFailed);
        EXPECT_EQ(e.message().rfind("DNS lookup failed: ", 0), 0u) << e.message();
        EXPECT_EQ(e.cause(), TransportCause::dnsFailure);
    }
    // Port 0 is turned down as "bad port" with cause unknown.
    IMAPClient badPort(IMAPServer("127.0.0.1", 0, true), 10);
    try {
        badPort.connect();
        FAIL();
    } catch (const IMAPError& e) {
        EXPECT_EQ(e.kind(), IMAPError::Kind::connectionFailed);
        EXPECT_EQ(e.message(), "bad port");
        EXPECT_EQ(e.cause(), TransportCause::unknown);
    }
}

// A stop request makes the next wait fail; a shield holds it off, and logout
// still signs off cleanly, skipping the reply the cancelled command left.
TEST(IMAPClientDovecot, StopTokenAndShield) {
    test::trustTestCA();
    DovecotFixture dovecot;
    dovecot.append(users::alice, "INBOX", {{test::makeMessage("one"), {}, {}}});
    // The stop is requested only after sign-in, so connect and login are unaffected.
    std::stop_source stop;
    const int patientSeconds = int(std::chrono::duration_cast<std::chrono::seconds>(bx::test::patience()).count());
    IMAPClient client(serverFor(dovecot, Transport::tls), patientSeconds, stop.get_token());
    client.connect();
    client.login(users::alice.name, users::alice.password);
    stop.request_stop();
    {
        // While the shield lives, the requested stop is held off and these three commands
        // complete.
        auto shield = client.shieldFromCancellation();
        EXPECT_EQ(client.select("INBOX", false).exists, 1);
        client.markDeleted({1});
        client.unmarkDeleted({1});
    }
    // Once the shield is gone, the next command fails with CancellationError.
    EXPECT_THROW(client.uidSearch("ALL"), CancellationError);
    auto started = std::chrono::steady_clock::now();
    // Timed against half the patience: waiting out the full timeout would fail the check below.
    client.logout();
    EXPECT_LT(std::chrono::steady_clock::now() - started, bx::test::patience() / 2);
    EXPECT_FALSE(client.isConnected());
    // The message was marked, then unmarked, and never expunged, so it is still there.
    EXPECT_EQ(dovecot.uids(users::alice, "INBOX").size(), 1u);
}

}  // namespace
}  // namespace bx

namespace bx {
namespace {

// A mailbox the server can only open read-only answers SELECT with
// [READ-ONLY]; the result must say so, or a release would go on to STORE.
TEST(IMAPClientDovecot, SelectAnsweredReadOnlyIsReadOnly) {
    test::trustTestCA();
    DovecotFixture dovecot;
    // Appending creates the Locked folder with one message.
    dovecot.append(users::alice, "Locked", {{test::makeMessage("kept"), {}, {}}});
    auto folder = dovecot.maildir(users::alice) / "Locked";
    ASSERT_TRUE(std::filesystem::exists(folder / "cur")) << folder;
    // Removes every write bit from the folder's cur directory, so the server can open it only
    // read-only.
    std::filesystem::permissions(folder / "cur", std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                                                     std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::remove);

    // Confirms on a raw session that the server really answers with [READ-ONLY] before the client
    // is tested.
    ASSERT_NE(dovecot.session().command("SELECT Locked").tagged.find("[READ-ONLY]"), std::string::npos);

    IMAPClient client(serverFor(dovecot, Transport::tls), 10);
    client.connect();
    client.login(users::alice.name, users::alice.password);
    // false asks for a writable SELECT, yet the result must still report read-only.
    SelectInfo info = client.select("Locked", false);
    EXPECT_TRUE(info.readOnly);
    EXPECT_EQ(info.exists, 1);
    // The flag comes from each SELECT's own answer, so INBOX afterwards is writable.
    EXPECT_FALSE(client.select("INBOX", false).readOnly);
    client.logout();
}

}  // namespace
}  // namespace bx

namespace bx {
namespace {

// The wire log sees the conversation byte for byte, except credentials,
// however they are sent: a quoted password, one sent as a literal, LOGIN
// written by hand, and a SASL response after the mechanism, given as an
// argument or inside the command text.
TEST(IMAPClientDovecot, WireLogHidesCredentials) {
    test::trustTestCA();
    DovecotFixture dovecot;
    using Arg = IMAPClient::Arg;
    // Builds the SASL PLAIN response: an empty authorisation name, NUL, user name, NUL, password,
    // in base64 via OpenSSL. The buffer holds 4 characters per 3 input bytes rounded up, plus the
    // terminating NUL EVP_EncodeBlock writes; resize then trims it to the returned length.
    const auto saslPlain = [](const test::TestUser& user) {
        const std::string plain = std::string(1, '\0') + user.name + '\0' + user.password;
        std::string encoded(4 * ((plain.size() + 2) / 3) + 1, '\0');
        encoded.resize(static_cast<std::size_t>(
            EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                            reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()))));
        return encoded;
    };
    struct Case {
        const char* name;
        test::TestUser user;
        std::function<void(IMAPClient&, const test::TestUser&)> signIn;
        const char* expectedLine;  // in the sent log
    };
    // Each case signs in as the first command, so its line carries the tag B0001.
    const Case cases[] = {
        {"quoted password", users::alice, [](IMAPClient& c, const test::TestUser& u) { c.login(u.name, u.password); },
         "B0001 LOGIN \"alice\" <redacted>\r\n"},
        {"literal password", users::dana, [](IMAPClient& c, const test::TestUser& u) { c.login(u.name, u.password); },
         "B0001 LOGIN \"dana\" <redacted>\r\n"},
        {"LOGIN by hand", users::carol,
         [](IMAPClient& c, const test::TestUser& u) { c.run("LOGIN", {Arg::string(u.name), Arg::string(u.password)}); },
         "B0001 LOGIN \"carol\" <redacted>\r\n"},
        {"AUTHENTICATE with the mechanism as an argument", users::bob,
         [&](IMAPClient& c, const test::TestUser& u) {
             c.run("AUTHENTICATE", {Arg::raw("PLAIN"), Arg::raw(saslPlain(u))});
         },
         "B0001 AUTHENTICATE PLAIN <redacted>\r\n"},
        {"AUTHENTICATE with the response in the command", users::bob,
         [&](IMAPClient& c, const test::TestUser& u) { c.run("AUTHENTICATE PLAIN " + saslPlain(u)); },
         "B0001 AUTHENTICATE PLAIN <redacted>\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string sent;
        std::string received;
        IMAPClient client(IMAPServer("localhost", dovecot.imapsPort(), false), 10);
        // Collects sent and received bytes separately through the wire log.
        client.setWireLog([&](IMAPClient::WireDirection d, std::string_view bytes) {
            (d == IMAPClient::WireDirection::sent ? sent : received).append(bytes);
        });
        client.connect();
        c.signIn(client, c.user);
        client.select("INBOX", true);
        client.logout();

        EXPECT_NE(sent.find(c.expectedLine), std::string::npos) << sent;
        // Neither the password nor the encoded SASL response may appear anywhere in the sent log.
        EXPECT_EQ(sent.find(c.user.password), std::string::npos) << sent;
        EXPECT_EQ(sent.find(saslPlain(c.user)), std::string::npos) << sent;
        // The rest of the conversation is logged without redaction.
        EXPECT_NE(sent.find(" EXAMINE \"INBOX\"\r\n"), std::string::npos) << sent;
        EXPECT_NE(sent.find(" LOGOUT\r\n"), std::string::npos) << sent;
        // Every byte that arrived was shown, greeting first.
        EXPECT_EQ(static_cast<std::int64_t>(received.size()), client.bytesRead());
        EXPECT_EQ(received.rfind("* OK", 0), 0u) << received;
    }
}

}  // namespace
}  // namespace bx
