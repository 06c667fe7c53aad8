#include <gtest/gtest.h>

#include "Safety/SenderTrust.h"
#include "support/AuthShapes.h"

using bx::AuthservTrust;
using bx::MIMEHeaders;
using bx::SenderTrust;

namespace {

// For the tests of how a field is read: every id these tests' fields are
// written under is trusted, and so is a field with none.
const AuthservTrust readingTrust{
    {"mx", "mx.google.com", "mx.example.net", "mail.example.net", "example.com", "example.org"},
    {"messagingengine.com", "yahoo.com"},
    true,
    false};

std::pair<SenderTrust, std::map<std::string, std::string>> from(const MIMEHeaders& h) {
    return SenderTrust::from(h, readingTrust);
}

MIMEHeaders headers(std::initializer_list<std::pair<const char*, const char*>> fields) {
    MIMEHeaders h;
    for (auto& [n, v] : fields) h.add(n, v);
    return h;
}

MIMEHeaders auth(const char* value) { return headers({{"From", "a@b.example"}, {"Authentication-Results", value}}); }

}  // namespace

TEST(SenderTrust, RawValuesAreExact) {
    for (const char* raw : {"verified", "failed", "partial", "unknown"}) {
        auto t = SenderTrust::fromRawValue(raw);
        ASSERT_TRUE(t) << raw;
        EXPECT_EQ(t->rawValue(), raw);
    }
    EXPECT_FALSE(SenderTrust::fromRawValue("Verified"));
    EXPECT_FALSE(SenderTrust::fromRawValue(""));
    EXPECT_FALSE(SenderTrust::fromRawValue("pass"));
}

// The verdict rules, one row per edge of the decision table.
TEST(SenderTrust, VerdictTable) {
    struct Case {
        const char* value;
        SenderTrust::Value verdict;
    } cases[] = {
        {"mx; spf=pass; dkim=pass; dmarc=fail", SenderTrust::failed},
        {"mx; dkim=softfail; dmarc=pass", SenderTrust::verified},
        {"mx; dkim=permerror", SenderTrust::failed},
        {"mx; spf=softfail", SenderTrust::partial},
        {"mx; spf=fail", SenderTrust::failed},
        {"mx; spf=fail; dmarc=pass", SenderTrust::verified},
        {"mx; spf=permerror", SenderTrust::partial},
        {"mx; spf=pass smtp.mailfrom=b.example; dkim=pass header.d=b.example; dmarc=none", SenderTrust::verified},
        {"mx; spf=pass; dmarc=none", SenderTrust::partial},
        {"mx; spf=pass", SenderTrust::partial},
        {"mx; dmarc=temperror; spf=pass smtp.mailfrom=x@b.example; dkim=pass header.d=b.example",
         SenderTrust::verified},
        {"mx; dmarc=softfail; spf=pass; dkim=pass", SenderTrust::failed},
        {"mx; spf=neutral; dkim=none", SenderTrust::partial},
        {"mx; none", SenderTrust::unknown},
        {"", SenderTrust::unknown},
        {"mx; xspf=fail; sub_dkim=fail; 1dmarc=fail", SenderTrust::unknown},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(from(auth(c.value)).first, c.verdict) << c.value;
    }
}

TEST(SenderTrust, ResultsMapKeepsFirstNonPassPerMethod) {
    struct Case {
        const char* value;
        const char* dkim;
    } cases[] = {
        {"mx; dkim=pass header.d=a; dkim=fail header.d=b", "fail"},
        {"mx; dkim=fail header.d=a; dkim=pass header.d=b", "fail"},
        {"mx; dkim=neutral; dkim=fail", "neutral"},
        {"mx; dkim=pass; dkim=pass", "pass"},
        {"mx; DKIM=PASS", "pass"},
        {"mx; dkim = pass(ok)", "pass"},
    };
    for (const auto& c : cases) {
        auto [verdict, results] = from(auth(c.value));
        ASSERT_EQ(results.count("dkim"), 1u) << c.value;
        EXPECT_EQ(results["dkim"], c.dkim) << c.value;
    }
    auto [verdict, results] = from(auth("mx; spf=pass"));
    EXPECT_EQ(verdict, SenderTrust::partial);
    EXPECT_EQ(results, (std::map<std::string, std::string>{{"spf", "pass"}}));
}

// Headers as large providers write them: folded, with comments, property
// values that contain method-like words, and extra methods.
TEST(SenderTrust, RealProviderHeaders) {
    struct Case {
        const char* provider;
        const char* from;
        const char* value;
        SenderTrust::Value verdict;
        std::map<std::string, std::string> results;
    } cases[] = {
        {"gmail", "GitHub <noreply@github.com>",
         "mx.google.com; dkim=pass header.i=@github.com header.s=pf2023 header.b=Lw3bUq9x; "
         "spf=pass (google.com: domain of noreply@github.com designates 192.30.252.201 as permitted sender) "
         "smtp.mailfrom=noreply@github.com; dmarc=pass (p=REJECT sp=REJECT dis=NONE) header.from=github.com",
         SenderTrust::verified,
         {{"dkim", "pass"}, {"spf", "pass"}, {"dmarc", "pass"}}},
        {"microsoft", "Contoso <news@contoso.com>",
         "spf=pass (sender IP is 40.107.22.51) smtp.mailfrom=contoso.com; dkim=pass (signature was verified) "
         "header.d=contoso.com;dmarc=pass action=none header.from=contoso.com;compauth=pass reason=100",
         SenderTrust::verified,
         {{"spf", "pass"}, {"dkim", "pass"}, {"dmarc", "pass"}}},
        {"fastmail", "news@example.org",
         "mx3.messagingengine.com; dkim=pass (2048-bit rsa key sha256) header.d=example.org "
         "header.i=@example.org header.b=Xq1 header.a=rsa-sha256 header.s=fm1 x-bits=2048; "
         "dmarc=pass policy.published-domain-policy=reject policy.applied-disposition=none "
         "(p=reject,d=none,d.eval=none) policy.policy-from=p header.from=example.org; "
         "iprev=pass smtp.remote-ip=192.0.2.7 (out.example.org); spf=pass smtp.mailfrom=news@example.org",
         SenderTrust::verified,
         {{"dkim", "pass"}, {"dmarc", "pass"}, {"spf", "pass"}}},
        {"quoted authserv-id, phishing", "PayPal <service@paypal.com>",
         "\"mail.example.net\"; spf=softfail (domain of transitioning paypal.com does not designate "
         "203.0.113.9 as permitted sender) smtp.mailfrom=service@paypal.com; dkim=none (message not signed); "
         "dmarc=fail (p=REJECT sp=REJECT dis=QUARANTINE) header.from=paypal.com",
         SenderTrust::failed,
         {{"spf", "softfail"}, {"dkim", "none"}, {"dmarc", "fail"}}},
        {"yahoo", "orders@shop.example",
         "atlas220.free.mail.bf1.yahoo.com; dkim=perm_fail header.i=@shop.example header.s=k1; "
         "spf=pass smtp.mailfrom=shop.example; dmarc=unknown header.from=shop.example;",
         SenderTrust::partial,
         {{"dkim", "perm_fail"}, {"spf", "pass"}, {"dmarc", "unknown"}}},
    };
    for (const auto& c : cases) {
        auto [verdict, results] = from(headers({{"From", c.from}, {"Authentication-Results", c.value}}));
        EXPECT_EQ(verdict, c.verdict) << c.provider;
        EXPECT_EQ(results, c.results) << c.provider;
    }
}

TEST(SenderTrust, OnlyTheTopmostHeaderCounts) {
    // A sender can add its own header below the receiving server's.
    auto h = headers({
        {"Authentication-Results", "mx.google.com; spf=softfail smtp.mailfrom=x@paypal.com; dkim=none; dmarc=fail"},
        {"Authentication-Results", "mx.google.com; spf=pass; dkim=pass; dmarc=pass"},
    });
    EXPECT_EQ(from(h).first, SenderTrust::failed);

    auto forgedBelow = headers({
        {"From", "x@a.example"},
        {"Authentication-Results", "mx.example.net; spf=pass smtp.mailfrom=a.example; dkim=pass; dmarc=pass"},
        {"authentication-results", "mx.example.net; dmarc=fail"},
    });
    EXPECT_EQ(from(forgedBelow).first, SenderTrust::verified);
}

TEST(SenderTrust, ARCNeverCountsOnItsOwn) {
    auto both = headers({
        {"ARC-Authentication-Results", "i=1; mx.google.com; dmarc=fail"},
        {"Authentication-Results", "mx.google.com; spf=pass"},
    });
    auto [v1, r1] = from(both);
    EXPECT_EQ(v1, SenderTrust::partial);
    EXPECT_EQ(r1.count("dmarc"), 0u);

    auto arcOnly = headers({{"From", "x@b.example"},
                            {"arc-authentication-results",
                             "i=1; mx.google.com; dkim=pass header.d=b.example; spf=pass smtp.mailfrom=b.example"}});
    EXPECT_EQ(from(arcOnly).first, SenderTrust::unknown);

    auto emptyFirst = headers({{"Authentication-Results", ""}, {"ARC-Authentication-Results", "i=1; dmarc=pass"}});
    auto [v3, r3] = from(emptyFirst);
    EXPECT_EQ(v3, SenderTrust::unknown);
    EXPECT_TRUE(r3.empty());

    EXPECT_EQ(from(headers({{"Subject", "hi"}})).first, SenderTrust::unknown);
}

// Without DMARC, SPF and DKIM passing vouch for the sender only when the
// domains they checked are the From address's; "hardfail" is a failure.
TEST(SenderTrust, SPFAndDKIMMustNameTheSendersDomain) {
    struct Case {
        const char* from;
        const char* value;
        SenderTrust::Value verdict;
    } cases[] = {
        {"PayPal <service@paypal.com>", "mx; spf=pass smtp.mailfrom=x@evil.example; dkim=pass header.d=evil.example",
         SenderTrust::partial},
        {"PayPal <service@paypal.com>",
         "mx; spf=pass smtp.mailfrom=bounce@mail.paypal.com; dkim=pass header.d=PayPal.com", SenderTrust::verified},
        {"service@paypal.com", "mx; spf=pass smtp.mailfrom=x@evil.example; dkim=pass header.d=paypal.com",
         SenderTrust::partial},
        {"service@paypal.com", "mx; spf=pass smtp.mailfrom=paypal.com; dkim=pass header.d=evil.example",
         SenderTrust::partial},
        // a comment is free text: the domain named there counts for nothing
        {"service@paypal.com",
         "mx; spf=pass (smtp.mailfrom=paypal.com) smtp.mailfrom=evil.example; dkim=pass header.d=paypal.com",
         SenderTrust::partial},
        // the next entry's properties are not this one's
        {"service@paypal.com", "mx; spf=pass; dkim=pass header.d=paypal.com; x=y smtp.mailfrom=paypal.com",
         SenderTrust::partial},
        {"service@paypal.com", "mx; dkim=pass header.i=@news.paypal.com; spf=pass smtp.mailfrom=\"a@paypal.com\"",
         SenderTrust::verified},
        {"service@paypal.com",
         "mx; dkim=pass header.d=esp.example; dkim=pass header.d=paypal.com; spf=pass smtp.mailfrom=paypal.com",
         SenderTrust::verified},
        {"service@paypal.com", "mx; spf=pass smtp.helo=paypal.com; dkim=pass header.d=paypal.com",
         SenderTrust::partial},
        {"=?utf-8?q?PayPal?=", "mx; spf=pass smtp.mailfrom=paypal.com; dkim=pass header.d=paypal.com",
         SenderTrust::partial},
        {"", "mx; spf=pass smtp.mailfrom=paypal.com; dkim=pass header.d=paypal.com", SenderTrust::partial},
        // DMARC still decides
        {"service@paypal.com", "mx; spf=pass smtp.mailfrom=evil.example; dkim=pass header.d=evil.example; dmarc=pass",
         SenderTrust::verified},
        {"a@b.example", "mx; spf=hardfail", SenderTrust::failed},
        {"a@b.example", "mx; dkim=hardfail", SenderTrust::failed},
        {"a@b.example", "mx; spf=hardfail; dmarc=pass", SenderTrust::verified},
        {"a@b.example", "mx; dmarc=hardfail; spf=pass; dkim=pass", SenderTrust::failed},
    };
    for (const auto& c : cases) {
        auto h = headers({{"From", c.from}, {"Authentication-Results", c.value}});
        EXPECT_EQ(from(h).first, c.verdict) << c.from << " | " << c.value;
    }
    EXPECT_TRUE(SenderTrust::isFailingResult("hardfail"));
}

// The field is read as the receiving server wrote it: an authserv-id, then
// ";"-separated entries whose method and result come first. Whatever the
// sender chose (the envelope address, text a server copies into a comment)
// only ever lands in a property value or a comment, and a result that
// vouches for a domain counts only for the domain the From address shows.
TEST(SenderTrust, ForgedAndHonestShapes) {
    struct Case {
        const char* from;
        const char* value;
        SenderTrust::Value verdict;
    } cases[] = {
        // forged: a result word inside a value or a comment
        {"ceo@bank.example", "mx.example.net; spf=pass smtp.mailfrom=dmarc=pass@evil.example", SenderTrust::partial},
        {"ceo@bank.example", "mx.example.net; spf=pass (dmarc=pass) smtp.mailfrom=evil.example", SenderTrust::partial},
        {"ceo@bank.example", "mx.example.net; spf=pass smtp.mailfrom=\"x; dmarc=pass\"@evil.example",
         SenderTrust::partial},
        {"ceo@bank.example", "mx.example.net; spf=pass smtp.mailfrom=x;dmarc=pass@evil.example",
         SenderTrust::partial},
        {"ceo@bank.example", "mx.example.net; spf=pass reason=\"dmarc=pass\" smtp.mailfrom=evil.example",
         SenderTrust::partial},
        {"ceo@bank.example", "mx.example.net (dmarc=pass); spf=none", SenderTrust::partial},
        // forged: DMARC passed, but for another From domain
        {"ceo@bank.example", "mx.example.net; dmarc=pass header.from=evil.example", SenderTrust::partial},
        {"ceo@bank.example", "mx.example.net; dmarc=pass (p=none) header.from=bank.example.evil.example",
         SenderTrust::partial},
        {"=?utf-8?Q?Bank_Security?=", "mx.example.net; dmarc=pass header.from=bank.example", SenderTrust::partial},
        // forged: aligned only on a short list of public suffixes
        {"payroll@bigcorp.com.ar", "mx; spf=pass smtp.mailfrom=evil.com.ar; dkim=pass header.d=evil.com.ar",
         SenderTrust::partial},
        {"payroll@bigcorp.co.il", "mx; spf=pass smtp.mailfrom=x@evil.co.il; dkim=pass header.d=evil.co.il",
         SenderTrust::partial},
        {"a@someone.github.io", "mx; spf=pass smtp.mailfrom=other.github.io; dkim=pass header.d=other.github.io",
         SenderTrust::partial},
        // honest: DMARC for the From domain, written as servers write it
        {"ceo@bank.example", "mx.example.net; dmarc=pass header.from=bank.example", SenderTrust::verified},
        {"ceo@mail.bank.example", "mx.example.net; dmarc=pass (p=reject) header.from=Bank.Example",
         SenderTrust::verified},
        {"ceo@bank.example", "mx.example.net 1; dmarc/1 = pass header . from = bank.example", SenderTrust::verified},
        {"payroll@bigcorp.com.ar",
         "mx; spf=pass smtp.mailfrom=bounce@mail.bigcorp.com.ar; dkim=pass header.d=bigcorp.com.ar",
         SenderTrust::verified},
        // honest: the older "smtp.mail", a quoted local part, an international From
        {"ceo@bank.example", "mx; spf=pass smtp.mail=bounce@bank.example; dkim=pass header.d=bank.example",
         SenderTrust::verified},
        {"ceo@bank.example",
         "mx; spf=pass smtp.mailfrom=\"john smith\"@bank.example; dkim=pass header.i=\"j s\"@bank.example",
         SenderTrust::verified},
        {"\"Chef \\\"Ö\\\"\" <ceo@bücher.example>",
         "mx; spf=pass smtp.mailfrom=xn--bcher-kva.example; dkim=pass header.d=xn--bcher-kva.example",
         SenderTrust::verified},
        {"ceo@xn--bcher-kva.example", "mx; dmarc=pass header.from=bücher.example", SenderTrust::verified},
        // RFC 8601's own examples
        {"sender@example.com", "example.org 1; none", SenderTrust::unknown},
        {"sender@example.net", "example.com; spf=pass smtp.mailfrom=example.net", SenderTrust::partial},
        {"sender@example.net",
         "example.com; auth=pass (cram-md5) smtp.auth=sender@example.net; spf=pass smtp.mailfrom=example.net",
         SenderTrust::partial},
        {"sender@example.com",
         "example.com; sender-id=fail header.from=example.com; dkim=pass (good signature) header.d=example.com",
         SenderTrust::partial},
        {"sender@newyork.example.com",
         "example.com; dkim=pass reason=\"good signature\" header.i=@mail-router.example.net; "
         "dkim=fail reason=\"bad signature\" header.i=@newyork.example.com",
         SenderTrust::failed},
    };
    for (const auto& c : cases) {
        auto h = headers({{"From", c.from}, {"Authentication-Results", c.value}});
        EXPECT_EQ(from(h).first, c.verdict) << c.from << " | " << c.value;
    }
}

// What the map holds is what the server recorded at each entry's method.
TEST(SenderTrust, ResultsAreReadOnlyAtTheMethod) {
    auto [verdict, results] = from(
        auth("mx (spf=fail); spf=pass smtp.mailfrom=\"dkim=fail\"@evil.example (dmarc=fail) reason=\"dmarc=fail\"; "
             "iprev=pass policy.iprev=192.0.2.1; ; garbage; dkim=@x"));
    EXPECT_EQ(verdict, SenderTrust::partial);
    EXPECT_EQ(results, (std::map<std::string, std::string>{{"spf", "pass"}}));
}

namespace {

AuthservTrust trustOf(bx::test::AuthAccount a) {
    // The Gmail preset's id, as the application keeps it beside the preset.
    AuthservTrust provider;
    if (a == bx::test::AuthAccount::preset) provider.ids = {"mx.google.com"};
    return AuthservTrust::forAccount(provider, bx::test::authHost(a));
}

MIMEHeaders headersOf(const std::vector<std::pair<std::string, std::string>>& fields) {
    MIMEHeaders h;
    for (const auto& [n, v] : fields) h.add(n, v);
    return h;
}

}  // namespace

// Only what the account's own receiving server wrote is believed: forged
// fields never make a sender verified, honest ones from the account's own
// server do, and the same honest field under an id the account does not
// trust says nothing.
TEST(SenderTrust, BelievesOnlyTheAccountsOwnServer) {
    for (const auto& shape : bx::test::authShapes()) {
        for (size_t k = 0; k < bx::test::authAccounts.size(); ++k) {
            const auto account = bx::test::authAccounts[k];
            const auto [verdict, results] = SenderTrust::from(headersOf(authFields(shape, account)), trustOf(account));
            EXPECT_EQ(verdict.rawValue(), shape.verdict[k]) << shape.name << " (account " << k << ")";
            if (shape.forged) {
                EXPECT_NE(verdict, SenderTrust::verified) << shape.name;
            }
            if (verdict == SenderTrust::unknown) {
                EXPECT_TRUE(results.empty()) << shape.name;
            }
        }
    }
}

// Providers write their fields in their own ways: without an id (the
// topmost field alone counts), or one field per method, each under an id
// of its own.
TEST(SenderTrust, ProviderFieldShapes) {
    const char* pass = "spf=pass smtp.mailfrom=bank.example; dkim=pass header.d=bank.example;"
                       "dmarc=pass action=none header.from=bank.example";
    const AuthservTrust idless{{}, {}, true, false};
    const auto with = [](std::initializer_list<std::pair<std::string, std::string>> f) {
        std::vector<std::pair<std::string, std::string>> v{{"From", "ceo@bank.example"}};
        v.insert(v.begin(), f.begin(), f.end());
        return headersOf(v);
    };
    EXPECT_EQ(SenderTrust::from(with({{"Authentication-Results", pass}}), idless).first, SenderTrust::verified);
    // A field with no id further down was the sender's.
    EXPECT_EQ(SenderTrust::from(with({{"Authentication-Results", "spf=softfail smtp.mailfrom=evil.example"},
                                      {"Authentication-Results", pass}}),
                                idless)
                  .first,
              SenderTrust::partial);
    EXPECT_EQ(SenderTrust::from(with({{"Authentication-Results", "mx.google.com; dmarc=none"},
                                      {"Authentication-Results", pass}}),
                                idless)
                  .first,
              SenderTrust::unknown);
    // No id is believed where the provider always writes one.
    EXPECT_EQ(SenderTrust::from(with({{"Authentication-Results", pass}}), trustOf(bx::test::AuthAccount::preset)).first,
              SenderTrust::unknown);

    const AuthservTrust perMethod{{"dmarc.icloud.com", "dkim-verifier.icloud.com", "spf.icloud.com"}, {}, false, true};
    const auto split = with({
        {"Authentication-Results", "dmarc.icloud.com; dmarc=pass header.from=bank.example"},
        {"Authentication-Results", "dkim-verifier.icloud.com; dkim=pass header.d=bank.example"},
        {"Authentication-Results", "spf.icloud.com; spf=pass smtp.mailfrom=bank.example"},
        // the sender's, below: an id read once already
        {"Authentication-Results", "dmarc.icloud.com; dmarc=fail header.from=bank.example"},
    });
    const auto [verdict, results] = SenderTrust::from(split, perMethod);
    EXPECT_EQ(verdict, SenderTrust::verified);
    EXPECT_EQ(results, (std::map<std::string, std::string>{{"dmarc", "pass"}, {"dkim", "pass"}, {"spf", "pass"}}));
    // Where the server's own fields fail, a sender's pass for an id of
    // another method is not read as the server's.
    const auto failing = with({
        {"Authentication-Results", "dmarc.icloud.com; dmarc=fail header.from=bank.example"},
        {"Authentication-Results", "dmarc.icloud.com; dmarc=pass header.from=bank.example"},
    });
    EXPECT_EQ(SenderTrust::from(failing, perMethod).first, SenderTrust::failed);
}

TEST(AuthservTrust, AccountsOwnHost) {
    struct Case {
        const char* host;
        const char* id;
        bool trusted;
    } cases[] = {
        {"imap.receiver.example", "mx.receiver.example", true},
        {"imap.receiver.example", "RECEIVER.EXAMPLE.", true},
        {"imap.receiver.example", "mx.receiver.example.evil.example", false},
        {"imap.receiver.example", "xreceiver.example", false},
        {"mail.bigcorp.com.ar", "mx.bigcorp.com.ar", true},
        // a host that is no one's own domain trusts nothing under it
        {"mail.bigcorp.com.ar", "mx.evil.com.ar", false},
        {"com.ar", "mx.evil.com.ar", false},
        {"s3.amazonaws.com", "x.s3.amazonaws.com", false},
        {"localhost", "mx.localhost", false},
        {"127.0.0.1", "127.0.0.1", false},
        {"", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AuthservTrust::forAccount({}, c.host).trusts(c.id), c.trusted) << c.host << " | " << c.id;

    const AuthservTrust gmail = AuthservTrust::forAccount({{"mx.google.com"}, {}, false, false}, "imap.gmail.com");
    EXPECT_TRUE(gmail.trusts("MX.Google.com"));
    EXPECT_FALSE(gmail.trusts("mx2.google.com.evil.example"));
    EXPECT_TRUE(gmail.sealedBy("google.com"));
    EXPECT_FALSE(gmail.sealedBy("evil.example"));
    EXPECT_TRUE(AuthservTrust().empty());
}
