/*
 * Checks how SenderCheck spots a sender posing as someone else, through its public statics: the
 * brand, short-brand and generic-word tables, skeleton folding, edit distance in characters, and
 * check itself. The local check helper wraps a name and an address into a MailAddress and passes
 * the vault's known domains and its name-to-domain pairs, both empty unless a test supplies them.
 * Tests read the returned flags in order, as kinds and as exact summary and detail strings, so any
 * wording change in SenderCheck must be made here too. Several tests rely on flags coming as
 * punycode, then display name, then look-alike, and on which flag suppresses which.
 */
#include <gtest/gtest.h>

#include <set>

#include "Safety/Domains.h"
#include "Safety/SenderCheck.h"

using bx::MailAddress;
using bx::SenderCheck;
using bx::SenderFlag;
using Kind = bx::SenderFlag::Kind;

namespace {

// With the defaults left empty the check has no vault knowledge, so only the brand tables and the
// address itself can raise a flag.
std::vector<SenderFlag> check(const std::string& name, const std::string& email,
                              const std::set<std::string>& knownDomains = {},
                              const std::map<std::string, std::string>& knownNames = {}) {
    return SenderCheck::check(MailAddress{name, email}, knownDomains, knownNames);
}

// Reduces flags to their kinds so a test can check both order and count with one vector
// comparison.
std::vector<Kind> kinds(const std::vector<SenderFlag>& flags) {
    std::vector<Kind> out;
    for (const auto& f : flags) out.push_back(f.kind);
    return out;
}

}  // namespace

TEST(SenderCheck, TablesHaveTheirShape) {
    const auto& brands = SenderCheck::brands();
    // Pinning the counts makes any added or removed brand or domain fail here: 18 brands with one
    // domain, 7 with two, 7 with three, 3 with four and one each with five, seven and eight give
    // 38 brands and 18+14+21+12+5+7+8 = 85 domains.
    ASSERT_EQ(brands.size(), 38u);
    std::map<size_t, int> bySize;
    size_t domains = 0;
    std::set<std::string_view> keys;
    for (const auto& b : brands) {
        EXPECT_TRUE(keys.insert(b.key).second) << b.key;
        EXPECT_GE(b.key.size(), 3u);
        EXPECT_LE(b.key.size(), 13u);
        for (char c : b.key) EXPECT_TRUE(c >= 'a' && c <= 'z') << b.key;
        // Each listed domain must already be its own registrable domain, such as paypal.com and
        // never mail.paypal.com, so it can be compared directly with a sender's registrable
        // domain.
        for (auto d : b.domains) EXPECT_EQ(bx::Domains::registrable(d), d) << d;
        ++bySize[b.domains.size()];
        domains += b.domains.size();
    }
    EXPECT_EQ(domains, 85u);
    EXPECT_EQ(bySize, (std::map<size_t, int>{{1, 18}, {2, 7}, {3, 7}, {4, 3}, {5, 1}, {7, 1}, {8, 1}}));
    // Every short brand must also be a brand key of three to five letters; short brands are
    // matched more strictly, as the display-name and look-alike tests show.
    EXPECT_EQ(SenderCheck::shortBrands().size(), 9u);
    for (auto s : SenderCheck::shortBrands()) {
        EXPECT_TRUE(keys.count(s)) << s;
        EXPECT_GE(s.size(), 3u);
        EXPECT_LE(s.size(), 5u);
    }
    EXPECT_EQ(SenderCheck::genericWords().size(), 39u);
}

// Folding lowercases, drops hyphens and underscores, reads digits as the letters they resemble,
// and merges rn to m, vv to w and cl to d, so cloud folds to doud and 4m4z0n folds to amazon.
TEST(SenderCheck, Skeleton) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"rnail", "mail"}, {"mail", "mail"}, {"0pen", "open"}, {"c1oud", "cloud"}, {"cloud", "doud"},
        {"PAYPA1", "paypal"}, {"pay-pal_x", "paypalx"}, {"vvells", "wells"}, {"4m4z0n", "amazon"},
        {"7r8", "trb"}, {"3a5y", "easy"},
    };
    for (const auto& c : cases) EXPECT_EQ(SenderCheck::skeleton(c.in), c.out) << c.in;
}

// kitten to sitting takes three edits: k to s, e to i, and an inserted g.
TEST(SenderCheck, Distance) {
    EXPECT_EQ(SenderCheck::distance("paypal", "paypa"), 1);
    EXPECT_EQ(SenderCheck::distance("kitten", "sitting"), 3);
    EXPECT_EQ(SenderCheck::distance("", "abc"), 3);
    EXPECT_EQ(SenderCheck::distance("abc", ""), 3);
    EXPECT_EQ(SenderCheck::distance("same", "same"), 0);
    // Counted in characters: an accented letter is one substitution.
    EXPECT_EQ(SenderCheck::distance("caf\u00e9", "cafe"), 1);
    // The combining acute is one code point, so it costs one insertion even though it takes two
    // bytes in UTF-8.
    EXPECT_EQ(SenderCheck::distance("cafe\u0301", "cafe"), 1);
}

TEST(SenderCheck, NoSenderNoFlags) {
    EXPECT_TRUE(SenderCheck::check(std::nullopt, {}, {}).empty());
    EXPECT_TRUE(check("", "").empty());
    // A blank name and a bare "@" give nothing to judge, and an ordinary name on an ordinary
    // domain raises nothing.
    EXPECT_TRUE(check(" ", "@").empty());
    EXPECT_TRUE(check("Ann", "ann@example.org").empty());
}

// A name with no address is all the sender shows: the name's claims are
// judged against no domain at all.
TEST(SenderCheck, NameOnlySender) {
    // Summaries name the brand by its key with a capital first letter, so PayPal appears as
    // Paypal; Apple Pie Bakery stays quiet because a short brand next to words that are not
    // generic is not believed.
    struct Case {
        const char* name;
        const char* email;
        const char* summary;  // nullptr: no flag
        std::map<std::string, std::string> knownNames;
    } cases[] = {
        {"PayPal Security", "", "Says Paypal, with no sender address", {}},
        {"Apple Support", "@", "Says Apple, with no sender address", {}},
        {"Service paypal.com", "", "Name shows paypal.com", {}},
        {"Ann Lee", "", "Ann Lee usually writes from bank.example", {{"ann lee", "bank.example"}}},
        {"Ann Lee", "", nullptr, {}},
        {"Apple Pie Bakery", "", nullptr, {}},
    };
    for (const auto& c : cases) {
        auto f = check(c.name, c.email, {}, c.knownNames);
        if (!c.summary) {
            EXPECT_TRUE(f.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(f.size(), 1u) << c.name;
        EXPECT_EQ(f[0].kind, Kind::displayName) << c.name;
        EXPECT_EQ(f[0].summary, c.summary) << c.name;
    }
    // The detail quotes the name exactly as written but gives the brand as its capitalised key.
    EXPECT_EQ(check("PayPal Security", "")[0].detail,
              "The name says it’s from PayPal Security, but the message gives no sender address, so nothing "
              "shows it’s from Paypal.");
}

TEST(SenderCheck, InternationalDomains) {
    // Cyrillic "а" in place of the Latin "a".
    auto f = check("", "service@p\u0430ypal.com");
    ASSERT_FALSE(f.empty());
    EXPECT_EQ(f[0].kind, Kind::punycode);
    EXPECT_EQ(f[0].summary, "Look-alike characters in p\u0430ypal.com");
    EXPECT_EQ(f[0].detail,
              "The sender\u2019s domain p\u0430ypal.com uses international characters that can imitate ordinary "
              "letters.");

    // The same domain as it travels in DNS; the other tests still run.
    auto g = check("PayPal", "service@mail.xn--pypal-4ve.com");
    // A punycode flag does not stop the later tests, so the brand in the name still raises a
    // display-name flag, and both summaries cite the registrable domain rather than the mail.
    // host.
    EXPECT_EQ(kinds(g), (std::vector<Kind>{Kind::punycode, Kind::displayName}));
    EXPECT_EQ(g[0].summary, "Look-alike characters in xn--pypal-4ve.com");
    EXPECT_EQ(g[1].summary, "Says Paypal, sent from xn--pypal-4ve.com");
}

TEST(SenderCheck, DomainInDisplayName) {
    // The summary cites the domain found in the name, while the detail names the full sending
    // host.
    auto f = check("support@paypal.com", "x@mailer.evil.example");
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].kind, Kind::displayName);
    EXPECT_EQ(f[0].summary, "Name shows paypal.com");
    EXPECT_EQ(f[0].detail, "The name says paypal.com, but the message came from mailer.evil.example.");

    // Naming its own registrable domain is fine, and then nothing else fires.
    EXPECT_TRUE(check("News from Shop.Example.com", "news@mail.example.com").empty());
    // The domain flag suppresses the known-name and brand tests.
    auto g = check("Apple via www.Helpdesk.example.net", "x@other.example",
                   {}, {{"apple via www.helpdesk.example.net", "a.example"}});
    // Only the domain flag is raised, though the known-name pair would flag this name on its own;
    // the name's host is reported as its lowercased registrable domain, example.net.
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0].summary, "Name shows example.net");
}

TEST(SenderCheck, KnownNameOnAnotherDomain) {
    const std::map<std::string, std::string> names = {{"ann lee", "family.example"}};
    // The lookup trims and lowercases the name to find "ann lee", yet the summary and detail quote
    // it unchanged, spaces and tab included.
    auto f = check("  Ann Lee\t", "ann.lee@freemail.example", {}, names);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].kind, Kind::displayName);
    EXPECT_EQ(f[0].summary, "  Ann Lee\t usually writes from family.example");
    EXPECT_EQ(f[0].detail,
              "Mail from \u201C  Ann Lee\t\u201D in your vault comes from family.example. This one came from "
              "freemail.example.");
    // From the usual domain, or from a domain the vault already knows: no flag.
    EXPECT_TRUE(check("Ann Lee", "ann@family.example", {}, names).empty());
    // A domain the vault already knows silences the known-name flag, even when it is not the
    // name's usual domain.
    EXPECT_TRUE(check("Ann Lee", "ann@freemail.example", {"freemail.example"}, names).empty());
}

TEST(SenderCheck, BrandInDisplayName) {
    struct Case {
        const char* name;
        const char* email;
        const char* summary;  // nullptr: no display-name flag
    } cases[] = {
        {"PayPal Service", "service@paypal-notice.example", "Says Paypal, sent from paypal-notice.example"},
        {"PayPal", "service@paypal.com", nullptr},
        {"PayPal", "service@mail.paypal.co.uk", nullptr},
        {"Microsoft account team", "no-reply@accountprotection.microsoft.com", nullptr},
        {"Microsoft account team", "no-reply@msft-secure.example", "Says Microsoft, sent from msft-secure.example"},
        // Six letters or more are found when split up; five are not.
        {"Pay Pal", "x@bad.example", "Says Paypal, sent from bad.example"},
        {"Net flix billing", "x@bad.example", "Says Netflix, sent from bad.example"},
        {"Fed Ex", "x@bad.example", nullptr},
        // A short brand is believed alone or beside generic words only.
        {"Apple", "x@bad.example", "Says Apple, sent from bad.example"},
        {"Apple Support Team", "x@bad.example", "Says Apple, sent from bad.example"},
        {"Chase", "alerts@bad.example", "Says Chase, sent from bad.example"},
        {"Chase Miller", "chase@bad.example", nullptr},
        {"Apple Pie Bakery", "hello@bad.example", nullptr},
        {"UPS Delivery", "track@bad.example", "Says Ups, sent from bad.example"},
    };
    // Only the display-name flag is checked here; any look-alike flag these addresses might also
    // raise is ignored.
    for (const auto& c : cases) {
        auto f = check(c.name, c.email);
        const SenderFlag* flag = nullptr;
        for (const auto& x : f)
            if (x.kind == Kind::displayName) flag = &x;
        if (!c.summary) {
            EXPECT_EQ(flag, nullptr) << c.name;
            continue;
        }
        ASSERT_NE(flag, nullptr) << c.name;
        EXPECT_EQ(flag->summary, c.summary) << c.name;
    }
    auto f = check("PayPal Service", "service@paypal-notice.example");
    ASSERT_FALSE(f.empty());
    EXPECT_EQ(f[0].detail,
              "The name says it\u2019s from PayPal Service, but the message came from paypal-notice.example, "
              "which isn\u2019t one of Paypal\u2019s domains.");
}

TEST(SenderCheck, LookalikeOfABrand) {
    struct Case {
        const char* email;
        const char* summary;  // nullptr: no look-alike flag
    } cases[] = {
        {"x@paypa1.com", "paypa1.com imitates paypal.com"},         // digit for a letter
        {"x@rnicrosoft.com", "rnicrosoft.com imitates microsoft.com"},  // "rn" for "m"
        {"x@amazom.com", "amazom.com imitates amazon.com"},        // one letter changed
        {"x@secure-paypal.example", "secure-paypal.example imitates paypal.com"},  // hyphen rule
        {"x@wellsfargo-alerts.example", "wellsfargo-alerts.example imitates wellsfargo.com"},
        {"x@dhl-parcel.example", "dhl-parcel.example imitates dhl.com"},
        {"x@app1e.com", "app1e.com imitates apple.com"},           // short brand through folding
        {"x@apples.com", nullptr},                                  // short brand: no distance rule
        {"x@paypal.de", nullptr},                                   // a listed domain of the brand
        {"x@mail.amazon.co.jp", nullptr},
        {"x@amazon.nl", nullptr},                                   // same label, other top level
        {"x@citi.example", nullptr},
        {"x@example.org", nullptr},
    };
    for (const auto& c : cases) {
        auto f = check("", c.email);
        const SenderFlag* flag = nullptr;
        for (const auto& x : f)
            if (x.kind == Kind::lookalike) flag = &x;
        if (!c.summary) {
            EXPECT_EQ(flag, nullptr) << c.email << " " << (flag ? flag->summary : "");
            continue;
        }
        ASSERT_NE(flag, nullptr) << c.email;
        EXPECT_EQ(flag->summary, c.summary);
    }
    // A plain look-alike with no brand in the name raises exactly one flag.
    auto f = check("", "x@paypa1.com");
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].detail, "paypa1.com looks like paypal.com but isn\u2019t. Look-alike domains are a common phishing trick.");
}

// Vault domains are compared the way brand domains are: acrnecorp folds to acmecorp, bigbamk is
// one edit from bigbank, and zeta-login has zeta as a hyphen-separated part.
TEST(SenderCheck, LookalikeOfAVaultSender) {
    const std::set<std::string> known = {"abc.example", "acmecorp.example", "bigbank.example", "zeta.example"};
    auto f = check("Billing", "billing@acrnecorp.example", known);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].kind, Kind::lookalike);
    EXPECT_EQ(f[0].summary, "acrnecorp.example imitates acmecorp.example");
    EXPECT_EQ(f[0].detail,
              "acrnecorp.example looks like acmecorp.example, a sender already in your vault \u2014 but it isn\u2019t "
              "the same domain.");

    EXPECT_EQ(check("", "x@bigbamk.example", known).at(0).summary, "bigbamk.example imitates bigbank.example");
    EXPECT_EQ(check("", "x@zeta-login.example", known).at(0).summary, "zeta-login.example imitates zeta.example");
    // Short labels are never compared; a known domain is never a look-alike.
    EXPECT_TRUE(check("", "x@abd.example", known).empty());
    EXPECT_TRUE(check("", "x@acmecorp.example", known).empty());
    // Five letters: too short for the one-edit rule.
    EXPECT_TRUE(check("", "x@zetas.example", known).empty());
    // Genuine brand domains stop before the vault test.
    EXPECT_TRUE(check("", "x@paypal.com", {"paypai.com"}).empty());
    // The first match in ascending order wins.
    EXPECT_EQ(check("", "x@acme-bigbank.example", known).at(0).summary,
              "acme-bigbank.example imitates bigbank.example");
}

// Each kind appears at most once, in the order punycode, display name, look-alike;
// amazon-orders.com draws a brand-name flag from the name and a look-alike flag from the hyphen
// rule.
TEST(SenderCheck, FlagsComeInOrderAndOnceEach) {
    auto f = check("PayPal Security", "alert@xn--paypa-secure-q9b.example");
    EXPECT_EQ(kinds(f), (std::vector<Kind>{Kind::punycode, Kind::displayName}));
    auto g = check("Amazon", "store@amazon-orders.com");
    EXPECT_EQ(kinds(g), (std::vector<Kind>{Kind::displayName, Kind::lookalike}));
}
