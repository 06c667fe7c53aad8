// IMAPClient against a scripted server, for what a real server cannot be made
// to do: odd greetings, refusals at odd moments, drops and stalls inside a
// literal, replies cut into single bytes, and exact wire checks.
#include "Imap/IMAPClient.h"
#include "Imap/IMAPParseError.h"

#include "support/FakeIMAPServer.h"
#include "support/TestCerts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace bx {
namespace {

using namespace std::chrono_literals;
using test::FakeIMAPServer;

// Builds the server address for a fake on the loopback interface at the fake's port. The third
// argument is true here, and the TLS test passes `!tls` in this position, so true goes with a
// plain connection.
IMAPServer local(const FakeIMAPServer& fake) {
    return IMAPServer("127.0.0.1", fake.port(), true);
}

template <typename F>
IMAPError imapErrorOf(F&& f) {
    try {
        f();
    } catch (const IMAPError& e) {
        return e;
    }
    ADD_FAILURE() << "no IMAPError";
    return IMAPError::closed();
}

TEST(IMAPClientFake, Greetings) {
    struct Case {
        const char* greeting;
        std::optional<IMAPError> error;          // absent: connects
        std::set<std::string> capabilities;
    };
    // Only an untagged OK, PREAUTH or BYE counts as a greeting. Capability names come back
    // upper-cased, so "uidplus" becomes "UIDPLUS". A code other than CAPABILITY, such as ALERT,
    // leaves the set empty. BYE becomes connectionFailed carrying the server's text, which is ""
    // when the BYE has none. Every other first line is "no greeting".
    const Case cases[] = {
        {"* PREAUTH [CAPABILITY IMAP4rev1 uidplus] welcome\r\n", std::nullopt, {"IMAP4REV1", "UIDPLUS"}},
        {"* OK ready\r\n", std::nullopt, {}},
        {"* OK [ALERT] ready\r\n", std::nullopt, {}},
        {"* BYE\r\n", IMAPError::connectionFailed(""), {}},
        {"* BYE too busy\r\n", IMAPError::connectionFailed("too busy"), {}},
        {"* NO go away\r\n", IMAPError::protocolError("no greeting"), {}},
        {"* BAD what\r\n", IMAPError::protocolError("no greeting"), {}},
        {"A1 OK hello\r\n", IMAPError::protocolError("no greeting"), {}},
        {"+ hello\r\n", IMAPError::protocolError("no greeting"), {}},
        {"* 1 EXISTS\r\n", IMAPError::protocolError("no greeting"), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.greeting);
        // Each case needs a fresh fake, because one scripted session serves exactly one
        // connection.
        FakeIMAPServer fake;
        fake.send(c.greeting);
        fake.start();
        IMAPClient client(local(fake), 5);
        if (c.error) {
            EXPECT_EQ(imapErrorOf([&] { client.connect(); }), *c.error);
        } else {
            ASSERT_NO_THROW(client.connect());
            EXPECT_EQ(client.capabilities(), c.capabilities);
        }
    }
}

// Tags, quoting and the follow-up CAPABILITY of a sign-in.
TEST(IMAPClientFake, LoginOnTheWire) {
    FakeIMAPServer fake;
    // The password shows the quoting rule: `"` is sent as `\"` and `\` as `\\`, and the trailing
    // space is kept inside the quotes. The first LOGIN completion carries no CAPABILITY code, so
    // the client asks with B0002. The second completion carries one, so the next tag seen is B0004
    // NOOP.
    fake.send("* OK ready\r\n")
        .expectExact(R"(B0001 LOGIN "alice" "a \"q\" and \\ and ")")
        .send("B0001 OK done\r\n")
        .expectExact("B0002 CAPABILITY")
        .send("* CAPABILITY imap4rev1 UidPlus\r\nB0002 OK\r\n")
        .expectExact(R"(B0003 LOGIN "" "")")
        .send("B0003 OK [CAPABILITY IMAP4rev1] done\r\n")
        .expectExact("B0004 NOOP")
        .send("B0004 OK\r\n");
    fake.start();
    IMAPClient client(local(fake), 5);
    client.connect();
    client.login("alice", R"(a "q" and \ and )");
    // The mixed-case names from the untagged CAPABILITY reply ("imap4rev1 UidPlus") are stored
    // upper-cased.
    EXPECT_EQ(client.capabilities(), (std::set<std::string>{"IMAP4REV1", "UIDPLUS"}));
    client.login("", "");  // IMAP4rev1 came with the completion: no CAPABILITY
    client.run("NOOP");
    // Checking `completed()` after `waitDone()` means every scripted step was consumed in order.
    // An extra command, such as an unwanted CAPABILITY, would show up in `failure()`.
    EXPECT_TRUE(fake.waitDone());
    EXPECT_TRUE(fake.completed()) << fake.failure();
}

TEST(IMAPClientFake, LoginSucceedsWhenTheCapabilityFollowUpIsRefused) {
    FakeIMAPServer fake;
    // `expect` with `*` matches any credentials; only the refused follow-up matters here.
    fake.send("* OK [CAPABILITY AUTH=PLAIN] ready\r\n")
        .expect("B0001 LOGIN *")
        .send("B0001 OK done\r\n")
        .expectExact("B0002 CAPABILITY")
        .send("B0002 BAD not now\r\n");
    fake.start();
    IMAPClient client(local(fake), 5);
    client.connect();
    // A BAD reply to the follow-up CAPABILITY is swallowed. The set learned from the greeting
    // stays as it was.
    EXPECT_NO_THROW(client.login("u", "p"));
    EXPECT_EQ(client.capabilities(), std::set<std::string>{"AUTH=PLAIN"});
}

// A non-ASCII password goes as a literal: the bytes follow only after the
// server's go-ahead, and the rest of the line is a write of its own.
TEST(IMAPClientFake, LiteralWaitsForTheContinuation) {
    FakeIMAPServer fake;
    // "Grüße" is 7 bytes in UTF-8 (G, r, ü as 2, ß as 2, e), hence `{7}`. The untagged OK before
    // the `+` must be passed over rather than taken as the go-ahead. `expectExact("")` is the bare
    // line end that closes the command after the literal.
    fake.send("* OK [CAPABILITY IMAP4rev1] ready\r\n")
        .expectExact(R"(B0001 LOGIN "dana" {7})")
        .stall(100ms)
        .send("* OK still thinking\r\n+ go ahead\r\n")
        .expectBytes("Grüße")
        .expectExact("")
        .send("B0001 OK welcome\r\n");
    fake.start();
    IMAPClient client(local(fake), 5);
    client.connect();
    client.login("dana", "Grüße");
    EXPECT_TRUE(fake.waitDone());
    EXPECT_TRUE(fake.completed()) << fake.failure();
    auto reads = fake.reads();
    ASSERT_GE(reads.size(), 2u);
    // The first read holds the command line with its CRLF and nothing more, so the literal bytes
    // were not sent early. Only the first 7 bytes of the second read are checked, so the closing
    // CRLF may or may not share that read.
    EXPECT_EQ(reads[0], "B0001 LOGIN \"dana\" {7}\r\n");
    EXPECT_EQ(reads[1].substr(0, 7), "Grüße");
}

TEST(IMAPClientFake, TaggedRefusalInsteadOfContinuation) {
    FakeIMAPServer fake;
    // The server refuses with a tagged NO where the `+` should come.
    fake.send("* OK ready\r\n").expect("B0001 LOGIN * {7}").send("B0001 NO [ALERT] literals not welcome\r\n");
    fake.start();
    IMAPClient client(local(fake), 5);
    client.connect();
    IMAPError e = imapErrorOf([&] { client.login("dana", "Grüße"); });
    // The error names "literal" as the command, and its text leaves out the `[ALERT]` code.
    EXPECT_EQ(e, IMAPError::commandFailed("literal", IMAPStatus::no, "literals not welcome"));
}

TEST(IMAPClientFake, UntaggedByeDuringSelectAndDuringLogout) {
    FakeIMAPServer fake;
    // A BYE in the middle of SELECT fails the command with connectionFailed, yet LOGOUT afterwards
    // still goes out as B0002. The BYE that LOGOUT expects is not an error. `expectClose` requires
    // the client to close the socket itself.
    fake.send("* OK ready\r\n")
        .expectExact(R"(B0001 SELECT "INBOX")")
        .send("* 3 EXISTS\r\n* BYE\r\n")
        .expectExact("B0002 LOGOUT")
        .send("* BYE see you\r\nB0002 OK done\r\n")
        .expectClose();
    fake.start();
    IMAPClient client(local(fake), 5);
    client.connect();
    EXPECT_EQ(imapErrorOf([&] { client.select("INBOX", false); }), IMAPError::connectionFailed("server said goodbye"));
    client.logout();
    EXPECT_FALSE(client.isConnected());
    EXPECT_TRUE(fake.waitDone());
    EXPECT_TRUE(fake.completed()) << fake.failure();
}

TEST(IMAPClientFake, LogoutOnAConnectionTheServerClosed) {
    FakeIMAPServer fake;
    // The fake closes right after the greeting.
    fake.send("* OK ready\r\n").drop();
    fake.start();
    IMAPClient client(local(fake), 5);
    client.connect();
    // Waiting for the script ensures the close has happened before logout runs. logout must then
    // not throw, and later commands report `closed()`.
    ASSERT_TRUE(fake.waitDone());
    client.logout();
    EXPECT_FALSE(client.isConnected());
    EXPECT_EQ(imapErrorOf([&] { client.capability(); }), IMAPError::closed());
}

// Writing to a connection the peer has closed must fail as an error, never
// as SIGPIPE; over TLS the writes go through OpenSSL.
TEST(IMAPClientFake, WritesAfterThePeerLeftFailQuietly) {
    // Lets the TLS client accept the fake's certificate.
    test::trustTestCA();
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "plain");
        FakeIMAPServer::Options options;
        options.tls = tls;
        FakeIMAPServer fake(options);
        // The pause lets the client finish connecting first: a reset that
        // overtakes it turns into a failed connect.
        fake.send("* OK ready\r\n").stall(200ms).reset();
        fake.start();
        IMAPClient client(IMAPServer("127.0.0.1", fake.port(), !tls), 5);
        client.connect();
        ASSERT_TRUE(fake.waitDone());
        // Three writes in a row each fail as IMAPError, not only the first. `logout` must then
        // still succeed without throwing.
        for (int i = 0; i < 3; ++i) EXPECT_THROW(client.run("NOOP"), IMAPError);
        client.logout();
        EXPECT_FALSE(client.isConnected());
    }
}

TEST(IMAPClientFake, DropInsideALiteralIsClosed) {
    FakeIMAPServer fake;
    // The server announces a 100-byte literal, sends 3 bytes and closes.
    fake.send("* OK ready\r\n")
        .expectExact("B0001 UID FETCH 7 (UID RFC822.SIZE INTERNALDATE FLAGS BODY.PEEK[])")
        .send("* 1 FETCH (UID 7 BODY[] {100}\r\nabc")
        .drop();
    fake.start();
    IMAPClient client(local(fake), 5);
    client.connect();
    int delivered = 0;
    EXPECT_EQ(imapErrorOf([&] { client.fetchBodies({7}, [&](IMAPFetchItem&&) { ++delivered; }); }),
              IMAPError::closed());
    // The handler is never called, so a body cut short is not delivered as if it were complete.
    EXPECT_EQ(delivered, 0);
}

TEST(IMAPClientFake, StallInsideALiteralTimesOut) {
    FakeIMAPServer fake;
    fake.send("* OK ready\r\n")
        .expect("B0001 UID FETCH 7 *")
        .send("* 1 FETCH (UID 7 BODY[] {100}\r\nabc")
        .stall(3s);
    fake.start();
    // A limit of 0.3 against a 3 s stall makes the read give up long before the server goes on.
    IMAPClient client(local(fake), 0.3);
    client.connect();
    EXPECT_EQ(imapErrorOf([&] { client.fetchBodies({7}, [](IMAPFetchItem&&) {}); }), IMAPError::timeout());
    // The connection was given up: the next command fails in the transport.
    EXPECT_EQ(imapErrorOf([&] { client.capability(); }).kind(), IMAPError::Kind::connectionFailed);
    // `logout` is called unchecked: any throw here fails the test.
    client.logout();
}

// Every byte of a reply in a write of its own, literals included.
TEST(IMAPClientFake, ReplySplitAtEveryByte) {
    FakeIMAPServer::Options options;
    options.pieceGap = 1ms;  // so that the client sees each byte on its own
    FakeIMAPServer fake(options);
    // The body is 27 bytes: "Subject: x" (10), two CRLFs (4), "{5}" (3), CRLF (2), ") done" (6),
    // CRLF (2). It holds text that looks like a literal marker and a closing parenthesis, so it
    // must be read by the byte count of `{27}`, not by its content.
    const std::string body = "Subject: x\r\n\r\n{5}\r\n) done\r\n";
    fake.sendBytewise("* OK [CAPABILITY IMAP4rev1] ready\r\n")
        .expect("B0001 EXAMINE *")
        .sendBytewise("* 2 EXISTS\r\n* OK [UIDVALIDITY 77] v\r\n* OK [UIDNEXT 9] n\r\nB0001 OK [READ-ONLY] done\r\n")
        .expect("B0002 UID FETCH 5:6 *")
        .sendBytewise("* 1 FETCH (UID 5 RFC822.SIZE " + std::to_string(body.size()) + " BODY[] {" +
                      std::to_string(body.size()) + "}\r\n" + body + " FLAGS (\\Seen))\r\n" +
                      "* 2 FETCH (UID 6 BODY[] \"quoted\")\r\nB0002 OK done\r\n");
    fake.start();
    IMAPClient client(local(fake), 5);
    client.connect();
    SelectInfo info = client.select("INBOX", true);
    // The fields are UIDVALIDITY, EXISTS, UIDNEXT and read-only, as the select cases confirm.
    EXPECT_EQ(info, (SelectInfo{77, 2, 9u, true}));
    std::vector<std::string> bodies;
    // The request {6, 5} goes out as "5:6". Items arrive in server order (5 then 6), not request
    // order. The second body is a quoted string, not a literal.
    client.fetchBodies({6, 5}, [&](IMAPFetchItem&& item) {
        bodies.emplace_back(item.body->begin(), item.body->end());
        if (*item.uid == 5) {
            // FLAGS after the literal is still parsed, so the list goes on correctly past the
            // body.
            EXPECT_EQ(item.flags, std::vector<std::string>{"\\Seen"});
        }
    });
    EXPECT_EQ(bodies, (std::vector<std::string>{body, "quoted"}));
}

TEST(IMAPClientFake, TagsGrowPastFourDigits) {
    FakeIMAPServer fake;
    fake.send("* OK ready\r\n");
    // `%04d` pads to four digits. At 10000 the tag becomes "B10000", which is longer, not
    // truncated or wrapped.
    char tag[16];
    for (int i = 1; i <= 10000; ++i) {
        std::snprintf(tag, sizeof tag, "B%04d", i);
        fake.expectExact(std::string(tag) + " NOOP").send(std::string(tag) + " OK\r\n");
    }
    fake.start();
    IMAPClient client(local(fake), 5);
    client.connect();
    for (int i = 1; i <= 10000; ++i) client.run("NOOP");
    EXPECT_TRUE(fake.waitDone());
    EXPECT_TRUE(fake.completed()) << fake.failure();
}

// How the runner sorts the responses of one command.
TEST(IMAPClientFake, RunnerRoutesResponses) {
    FakeIMAPServer fake;
    fake.send("* OK [CAPABILITY IMAP4rev1] ready\r\n")
        .expectExact("B0001 NOOP")
        .send("* capability imap4rev1 idle\r\nB0000 OK stale\r\n* 4 EXISTS\r\n+ more\r\nB0001 OK [X-CODE 1] fine\r\n")
        .expectExact("B0002 NOOP")
        .send("B0002 NO [CAPABILITY IMAP4rev1 LITERAL+] nope\r\n")
        .expectExact("B0003 NOOP")
        .send("* CAPABILITY\r\nB0003 OK\r\n");
    fake.start();
    IMAPClient client(local(fake), 5);
    client.connect();
    std::vector<IMAPResponse::Kind> seen;
    // The handler sees every response except the tagged completion of this command. That includes
    // untagged CAPABILITY, a tagged reply with a stale tag (B0000), and a `+`. The completion's
    // code and text are returned instead.
    auto done = client.run("NOOP", {}, [&](IMAPResponse& r) { seen.push_back(r.kind); });
    EXPECT_EQ(done.code, "X-CODE 1");
    EXPECT_EQ(done.text, "fine");
    EXPECT_EQ(seen, (std::vector<IMAPResponse::Kind>{IMAPResponse::Kind::untagged, IMAPResponse::Kind::tagged,
                                                     IMAPResponse::Kind::untagged,
                                                     IMAPResponse::Kind::continuation}));
    // The lower-case "capability" keyword is recognized, and its list replaces the greeting's set.
    EXPECT_EQ(client.capabilities(), (std::set<std::string>{"IMAP4REV1", "IDLE"}));

    // A NO completion still applies its CAPABILITY code before the command throws.
    EXPECT_EQ(imapErrorOf([&] { client.run("NOOP"); }), IMAPError::commandFailed("NOOP", IMAPStatus::no, "nope"));
    EXPECT_EQ(client.capabilities(), (std::set<std::string>{"IMAP4REV1", "LITERAL+"}));
    client.run("NOOP");
    // An untagged CAPABILITY with no names empties the set.
    EXPECT_TRUE(client.capabilities().empty());
}

TEST(IMAPClientFake, SelectReadsCountsCodesAndAccess) {
    struct Case {
        const char* name;
        bool readOnly;  // asked
        std::string reply;
        SelectInfo expected;
    };
    // Defaults are UIDVALIDITY 0, EXISTS 0 and no UIDNEXT. Without a READ-ONLY or READ-WRITE code,
    // access is whatever was asked. The code and the EXISTS keyword are matched
    // case-insensitively, and "+7" reads as 7. In the last case, "x", -1 and 4294967296 (one past
    // the 32-bit maximum) are ignored. UIDVALIDITY is still taken from an untagged NO with an
    // extra word after the number.
    const Case cases[] = {
        {"SELECT answered READ-WRITE", false, "* 5 EXISTS\r\n* OK [UIDVALIDITY 1234] v\r\n* OK [UIDNEXT 42] n\r\n"
                                              "B0001 OK [READ-WRITE] ok\r\n", {1234, 5, 42u, false}},
        {"SELECT answered READ-ONLY", false, "B0001 OK [READ-ONLY] ok\r\n", {0, 0, std::nullopt, true}},
        {"EXAMINE answered READ-WRITE", true, "B0001 OK [read-write] ok\r\n", {0, 0, std::nullopt, false}},
        {"EXAMINE without a code", true, "* +7 exists\r\nB0001 OK ok\r\n", {0, 7, std::nullopt, true}},
        {"SELECT without a code", false, "B0001 OK ok\r\n", {0, 0, std::nullopt, false}},
        {"numbers that do not parse", false,
         "* x EXISTS\r\n* OK [UIDVALIDITY -1] v\r\n* OK [UIDNEXT 4294967296] n\r\n* NO [UIDVALIDITY 9 extra] late\r\n"
         "B0001 OK ok\r\n", {9, 0, std::nullopt, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeIMAPServer fake;
        // The mailbox name is sent unchanged inside quotes.
        fake.send("* OK ready\r\n").expectExact(std::string("B0001 ") + (c.readOnly ? "EXAMINE" : "SELECT") +
                                                " \"Entw&APw-rfe\"")
            .send(c.reply);
        fake.start();
        IMAPClient client(local(fake), 5);
        client.connect();
        EXPECT_EQ(client.select("Entw&APw-rfe", c.readOnly), c.expected);
        // Waits only if the script has not already been consumed.
        EXPECT_TRUE(fake.completed() || fake.waitDone());
        EXPECT_TRUE(fake.completed()) << fake.failure();
    }
}

TEST(IMAPClientFake, UIDCommandsOnTheWire) {
    FakeIMAPServer fake;
    fake.send("* OK [CAPABILITY IMAP4rev1] ready\r\n")
        .expectExact("B0001 UID SEARCH UID 5:*")
        .send("* SEARCH 9 3\r\n* SEARCH 5 3 x\r\n* SEARCH\r\nB0001 OK\r\n")
        .expectExact("B0002 UID FETCH 3,5,9:10 (UID RFC822.SIZE INTERNALDATE FLAGS)")
        .send("* 1 FETCH (UID 9 RFC822.SIZE 10)\r\n* 2 FETCH (RFC822.SIZE 11)\r\n* 3 EXPUNGE\r\n"
              "* 3 FETCH (UID 3 RFC822.SIZE 12)\r\nB0002 OK\r\n")
        .expectExact("B0003 UID STORE 3:4 +FLAGS.SILENT (\\Deleted)")
        .send("* 1 FETCH (FLAGS (\\Deleted))\r\nB0003 OK\r\n")
        .expectExact("B0004 EXPUNGE")
        .send("* 1 EXPUNGE\r\nB0004 OK\r\n")
        .expectExact("B0005 UID STORE 4 -FLAGS.SILENT (\\Deleted)")
        .send("B0005 OK [CAPABILITY IMAP4rev1 UIDPLUS] ok\r\n")
        .expectExact("B0006 UID EXPUNGE 3:4")
        .send("B0006 OK\r\n");
    fake.start();
    IMAPClient client(local(fake), 5);
    client.connect();
    // Empty lists write nothing: the first command on the wire is B0001.
    EXPECT_TRUE(client.fetchMeta({}).empty());
    client.fetchBodies({}, [](IMAPFetchItem&&) { FAIL(); });
    client.markDeleted({});
    client.unmarkDeleted({});

    // UIDs from all SEARCH responses are merged and sorted, with duplicates kept. {9, 3} and {5,
    // 3} give 3, 3, 5, 9, and the stray "x" is skipped.
    EXPECT_EQ(client.uidSearch("UID 5:*"), (std::vector<std::uint32_t>{3, 3, 5, 9}));
    // {10, 9, 5, 3} is sent as "3,5,9:10": sorted, with adjacent UIDs joined into a range. The
    // untagged EXPUNGE in the reply does not disturb the results.
    auto meta = client.fetchMeta({10, 9, 5, 3});
    ASSERT_EQ(meta.size(), 2u);  // the one without a UID is left out; server order kept
    EXPECT_EQ(meta[0].uid, 9u);
    EXPECT_EQ(meta[1].uid, 3u);
    client.markDeleted({4, 3});
    // `expunge` returns false when the server has no UIDPLUS.
    EXPECT_FALSE(client.expunge({3, 4}));  // no UIDPLUS yet: plain EXPUNGE
    client.unmarkDeleted({4});
    // The UIDPLUS capability arrived on the previous completion, so this expunge uses UID EXPUNGE
    // and returns true.
    EXPECT_TRUE(client.expunge({3, 4}));
    EXPECT_TRUE(fake.waitDone());
    EXPECT_TRUE(fake.completed()) << fake.failure();
}

// A server with ESEARCH answers the search with ranges. A range that would
// spell out billions of UIDs is refused rather than held in memory.
TEST(IMAPClientFake, SearchWithESEARCHReadsRanges) {
    struct Case {
        const char* reply;
        std::vector<std::uint32_t> uids;
        bool refused = false;
    };
    const std::vector<Case> cases = {
        {"* ESEARCH (TAG \"B0001\") UID ALL 9,3:5\r\n", {3, 4, 5, 9}},
        {"* ESEARCH (TAG \"B0001\") UID ALL 7:6,x,8\r\n", {6, 7, 8}},  // reversed; a stray word passed over
        {"* ESEARCH (TAG \"B0001\") UID\r\n", {}},                      // nothing found
        {"* SEARCH 4 2\r\n", {2, 4}},                                     // a plain reply all the same
        {"* ESEARCH (TAG \"B0001\") UID ALL 1:4294967295\r\n", {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        FakeIMAPServer fake;
        fake.send("* OK [CAPABILITY IMAP4rev1 ESEARCH] ready\r\n")
            .expectExact("B0001 UID SEARCH RETURN (ALL) UID 3:*")
            .send(std::string(c.reply) + "B0001 OK\r\n");
        fake.start();
        IMAPClient client(local(fake), 5);
        client.connect();
        if (c.refused)
            EXPECT_EQ(imapErrorOf([&] { client.uidSearch("UID 3:*", true); }).kind(), IMAPError::Kind::protocolError);
        else
            EXPECT_EQ(client.uidSearch("UID 3:*", true), c.uids);
        EXPECT_TRUE(fake.waitDone());
        EXPECT_TRUE(fake.completed()) << fake.failure();
    }
}

TEST(IMAPClientFake, FetchBodiesDeliversAsItReadsAndStopsOnAHandlerError) {
    FakeIMAPServer fake;
    // The request {1, 2, 3} is sent as "1:3". The item for UID 2 has no body and is not delivered.
    // UID 4 was never asked for, yet its item is present so that reading would go on if the
    // handler did not stop it.
    fake.send("* OK ready\r\n")
        .expect("B0001 UID FETCH 1:3 *")
        .send("* 1 FETCH (UID 1 BODY[] {2}\r\nab)\r\n* 2 FETCH (UID 2 FLAGS ())\r\n")
        .stall(200ms)
        .send("* 3 FETCH (UID 3 BODY[] {2}\r\ncd)\r\n* 4 FETCH (UID 4 BODY[] {2}\r\nef)\r\nB0001 OK\r\n");
    fake.start();
    IMAPClient client(local(fake), 5);
    client.connect();
    std::vector<std::uint32_t> seen;
    struct Full {};
    EXPECT_THROW(client.fetchBodies({1, 2, 3},
                                    [&](IMAPFetchItem&& item) {
                                        seen.push_back(*item.uid);
                                        // The first message comes before the server has sent the rest.
                                        if (seen.size() == 1) {
                                            // The script is still inside its stall at this point,
                                            // which shows items are handed over while the reply is
                                            // being read, not after it ends.
                                            EXPECT_FALSE(fake.waitDone(0ms));
                                        }
                                        if (seen.size() == 2) throw Full{};
                                    }),
                 Full);
    // The handler's own exception comes out of `fetchBodies` unchanged, and no item after it is
    // delivered.
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{1, 3}));
}

TEST(IMAPClientFake, UnparsableReplyIsAParseError) {
    FakeIMAPServer fake;
    // The FETCH line opens two lists but closes only one.
    fake.send("* OK ready\r\n").expectExact("B0001 NOOP").send("* 1 FETCH (FLAGS (\\Seen)\r\nB0001 OK\r\n");
    fake.start();
    IMAPClient client(local(fake), 5);
    client.connect();
    try {
        client.run("NOOP");
        FAIL();
    } catch (const IMAPParseError& e) {
        EXPECT_EQ(e.description(), "unterminated list");
    }
}

}  // namespace
}  // namespace bx
