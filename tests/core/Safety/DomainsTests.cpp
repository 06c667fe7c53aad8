/*
 * Table-driven tests for the Domains helpers and ReplyToCheck::mismatch. Each table pairs an input
 * with its expected result, and a loop checks them with EXPECT_EQ, streaming the input so a
 * failure names its case. The expectations cover host extraction, reduction to a registrable name,
 * ASCII (xn--) form and the lookalike flag, and the rewriting of a written web address. For
 * ReplyToCheck, two addresses agree when their registrable names agree once converted to ASCII
 * form, and the result is the first disagreeing Reply-To address.
 */
#include <gtest/gtest.h>

#include "Mime/MailAddress.h"
#include "Safety/Domains.h"
#include "Safety/ReplyToCheck.h"

using bx::Domains;
using bx::MailAddress;

// Hosts come back lower-cased, without port, path, query, fragment or user information, and IPv6
// loses its brackets. A scheme-relative "//" address is accepted. There is no host without a "//"
// authority, with an empty host, with a space, with a non-numeric port, or with a scheme that
// starts with a digit.
TEST(Domains, HostOfURL) {
    struct Case {
        const char* url;
        std::optional<std::string> host;
    } cases[] = {
        {"https://Example.COM/path?q=1", "example.com"},
        {"  http://www.example.org:8080/x \n", "www.example.org"},
        {"http://example.org", "example.org"},
        {"https://example.org?x", "example.org"},
        {"https://example.org#top", "example.org"},
        // User information is not the host; the last "@" ends it.
        {"http://bank.example@evil.example/", "evil.example"},
        {"https://user:pw@Secure.Bank.example:443/login", "secure.bank.example"},
        {"http://a@b@evil.example/", "evil.example"},
        // A browser reads "\" as "/" in a web address: the click goes to bank.example.
        {"http://bank.example\\@evil.example/", "bank.example"},
        {"http://[2001:db8::1]:8080/", "2001:db8::1"},
        {"//cdn.example.net/img.png", "cdn.example.net"},
        {"http://%65vil.example/", "evil.example"},
        {"HTTP://EXAMPLE.NET", "example.net"},
        {"mailto:someone@example.com", std::nullopt},
        {"www.example.com", std::nullopt},
        {"/relative/path", std::nullopt},
        {"", std::nullopt},
        {"http://", std::nullopt},
        {"http://:80/", std::nullopt},
        {"http://user@/", std::nullopt},
        {"http://exa mple.com/", std::nullopt},
        {"http://example.com:port/", std::nullopt},
        {"1http://example.com", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Domains::host(c.url), c.host) << c.url;
}

// Names are trimmed of surrounding spaces and dots and lower-cased first. A single label, a public
// suffix or an IPv4 address comes back whole rather than empty. A Unicode label stays Unicode and
// an xn-- label stays in that form.
TEST(Domains, Registrable) {
    struct Case {
        const char* domain;
        const char* registrable;
    } cases[] = {
        {"mail.example.com", "example.com"},
        {"a.b.c.example.com", "example.com"},
        {"example.com", "example.com"},
        {"EXAMPLE.com.", "example.com"},
        {" .news.Example.org. ", "example.org"},
        {"shop.amazon.co.uk", "amazon.co.uk"},
        {"amazon.co.uk", "amazon.co.uk"},
        {"x.y.bank.com.au", "bank.com.au"},
        {"www.hsbc.com.hk", "hsbc.com.hk"},
        {"mail.example.uk", "example.uk"},
        {"localhost", "localhost"},
        {"", ""},
        {"a..b", "a..b"},
        {"a.b..c", "b.c"},
        {"www.shop..co.uk", "shop.co.uk"},
        {"x..example.com", "example.com"},
        // the Public Suffix List, not a short list of two-level suffixes
        {"payroll.bigcorp.com.ar", "bigcorp.com.ar"},
        {"evil.com.ar", "evil.com.ar"},
        {"a.b.co.il", "b.co.il"},
        {"www.city.kawasaki.jp", "city.kawasaki.jp"},
        {"someone.github.io", "someone.github.io"},
        {"mail.bücher.de", "bücher.de"},
        {"mail.xn--bcher-kva.de", "xn--bcher-kva.de"},
        // a public suffix itself, or an address, has no registrable part
        {"com.ar", "com.ar"},
        {"s3.amazonaws.com", "s3.amazonaws.com"},
        {"192.0.2.10", "192.0.2.10"},
    };
    for (const auto& c : cases) EXPECT_EQ(Domains::registrable(c.domain), c.registrable) << c.domain;
}

TEST(ReplyToCheck, Mismatch) {
    // The sender's registrable name is shop.example, which the first case's Reply-To shares.
    const MailAddress sender{"Shop", "orders@mail.shop.example"};
    // Only the first From address counts; a sub-domain is no mismatch.
    EXPECT_FALSE(bx::ReplyToCheck::mismatch({sender}, {{"", "help@shop.example"}}));
    EXPECT_FALSE(bx::ReplyToCheck::mismatch({sender}, {}));
    // With no From address there is nothing to compare against, so even a foreign Reply-To gives
    // no result.
    EXPECT_FALSE(bx::ReplyToCheck::mismatch({}, {{"", "x@evil.example"}}));
    // The Unicode and xn-- spellings of the sender's domain are treated as the same name.
    EXPECT_FALSE(bx::ReplyToCheck::mismatch({{"PayPal", "service@bücher.example"}},
                                            {{"", "help@mail.xn--bcher-kva.example"}}));
    EXPECT_FALSE(bx::ReplyToCheck::mismatch({{"Shop", "a@bigcorp.com.ar"}}, {{"", "b@mail.bigcorp.com.ar"}}));
    EXPECT_TRUE(bx::ReplyToCheck::mismatch({{"Shop", "a@bigcorp.com.ar"}}, {{"", "b@evil.com.ar"}}));

    auto m = bx::ReplyToCheck::mismatch({sender, {"", "other@evil.example"}},
                                        {{"", ""}, {"Billing", "billing@Collect.example"},
                                         {"", "help@shop.example"}});
    ASSERT_TRUE(m);
    EXPECT_EQ(m->email, "billing@Collect.example");

    // The first differing address wins even when a later one matches.
    auto first = bx::ReplyToCheck::mismatch({sender}, {{"", "a@evil.example"}, {"", "b@shop.example"}});
    ASSERT_TRUE(first);
    EXPECT_EQ(first->email, "a@evil.example");
}

// A sender that shows a name and no address claims no domain: any Reply-To
// address is somewhere it never said it was.
TEST(ReplyToCheck, NameOnlySender) {
    // Neither sender yields a domain: one has an empty email and the other has only at signs. The
    // empty Reply-To is still passed over, so the evil address is returned, and an empty Reply-To
    // list still gives nothing.
    for (const MailAddress& sender : {MailAddress{"PayPal Security", ""}, MailAddress{"Only at signs", "@@"}}) {
        auto m = bx::ReplyToCheck::mismatch({sender}, {{"Nobody", ""}, {"", "collect@evil.example"}});
        ASSERT_TRUE(m) << sender.name;
        EXPECT_EQ(m->email, "collect@evil.example");
        EXPECT_FALSE(bx::ReplyToCheck::mismatch({sender}, {})) << sender.name;
    }
}

// isLookalike is checked on the Unicode and xn-- spellings alike, so it must judge a decoded xn--
// label the same as its Unicode form. ace lower-cases existing xn-- labels rather than rejecting
// their capitals.
TEST(Domains, ASCIIFormAndLookalikes) {
    struct Case {
        const char* host;
        const char* ace;
        bool lookalike;
    } cases[] = {
        {"example.com", "example.com", false},
        {"Example.COM", "example.com", false},
        {"bücher.de", "xn--bcher-kva.de", false},
        {"xn--bcher-kva.de", "xn--bcher-kva.de", false},
        {"例え.jp", "xn--r8jz45g.jp", false},
        // Latin with one Cyrillic "а": mixed scripts.
        {"p\xd0\xb0ypal.com", "xn--pypal-4ve.com", true},
        {"xn--pypal-4ve.com", "xn--pypal-4ve.com", true},
        // All Cyrillic letters that read as "apple".
        {"\xd0\xb0\xd1\x80\xd1\x80\xd3\x8f\xd0\xb5.com", "xn--80ak6aa92e.com", true},
        {"xn--80ak6aa92e.com", "xn--80ak6aa92e.com", true},
        {"XN--80AK6AA92E.COM", "xn--80ak6aa92e.com", true},
        {"www.Xn--80ak6aa92e.com", "www.xn--80ak6aa92e.com", true},
        // Plain names the international rules reject are kept, lower-cased.
        {"Ab--cd.example", "ab--cd.example", false},
        {"-lead.example", "-lead.example", false},
        {"a..b.example", "a..b.example", false},
        // Not a valid international name: kept as written, lower-cased.
        {"A_B.example", "a_b.example", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Domains::ace(c.host), c.ace) << c.host;
        EXPECT_EQ(Domains::isLookalike(c.host), c.lookalike) << c.host;
    }
}

// Tabs and newlines are removed anywhere in the address, and surrounding spaces and control
// characters are trimmed. Backslashes become slashes only before the query. A default port or
// leading port zeros are dropped. Hex, octal and single-number IPv4 hosts become dotted decimal,
// and an out-of-range part gives nothing. Non-web schemes are kept lower-cased, and relative
// references or an empty host give nothing.
TEST(Domains, WebURLReadsAnAddressAsTheEngineDoes) {
    struct Case {
        const char* written;
        std::optional<std::string> read;
    } cases[] = {
        {"https://Evil.Example/a", "https://evil.example/a"},
        {"\n\t https://evil.example/x \x01", "https://evil.example/x"},
        {"ht\ttp\ns://evil.example/", "https://evil.example/"},
        {"https:evil.example/login", "https://evil.example/login"},
        {"https:\\\\evil.example\\a\\b?q=\\x#\\y", "https://evil.example/a/b?q=\\x#\\y"},
        {"HTTPS:///evil.example", "https://evil.example/"},
        {"http://bank.example@evil.example:80/", "http://bank.example@evil.example/"},
        {"https://evil.example:0443?x", "https://evil.example/?x"},
        {"https://evil.example:8443/", "https://evil.example:8443/"},
        {"http://0x7f.1/", "http://127.0.0.1/"},
        {"http://2130706433/", "http://127.0.0.1/"},
        {"http://0300.0250.0.1/", "http://192.168.0.1/"},
        {"http://1.2.3.256/", std::nullopt},
        {"https://b\xc3\xbc" "cher.de/", "https://xn--bcher-kva.de/"},
        {"https://%65vil.example/", "https://evil.example/"},
        {"mailto:a@b.example?subject=x", "mailto:a@b.example?subject=x"},
        {"JavaScript:alert(1)", "javascript:alert(1)"},
        {"/relative/path", std::nullopt},
        {"login.html", std::nullopt},
        {"https://", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Domains::webURL(c.written), c.read) << c.written;
}

// An IP address is not cut down to its last labels as a domain would be, so two IPv4 addresses
// sharing the final two octets still differ. An IPv6 address keeps its brackets.
TEST(Domains, AnIPAddressIsItsOwnRegistrableName) {
    EXPECT_EQ(Domains::registrable("203.0.113.5"), "203.0.113.5");
    EXPECT_EQ(Domains::registrable("[2001:db8::1]"), "[2001:db8::1]");
    EXPECT_NE(Domains::registrable("198.51.113.5"), Domains::registrable("203.0.113.5"));
    EXPECT_EQ(Domains::registrable("a.b.example.co.uk"), "example.co.uk");
}
