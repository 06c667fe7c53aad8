/*
 * Tests the HTML inspector's attribute reader, tracker rules, link warnings, display preparation,
 * shown-document reader and plain-text rendering against fixed expected values. Many tests check
 * one entry point against another: prepare must equal inspect plus prepareForDisplay with false,
 * and shown must find in the prepared document the same links and images the checks counted in the
 * raw markup. The fixed and seeded random inputs cover the many ways one element can be spelled.
 * The hostile and threaded tests check that huge, deep or repeated parses stay bounded and give
 * the same document every time.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <set>

#include "Safety/HTMLInspector.h"
#include "Util/Unicode.h"

using bx::HTMLInspector;
using bx::LinkWarning;
using bx::MailAttachment;

namespace {
// Builds one MailAttachment from the given fields, with the bytes stored through setData. Every
// caller passes isInline true, and one passes an empty Content-ID to check that such a part
// matches no cid: reference.
MailAttachment part(int id, std::string filename, std::string mimeType, std::string data,
                    std::optional<std::string> contentID, bool isInline) {
    MailAttachment a;
    a.id = id;
    a.filename = std::move(filename);
    a.mimeType = std::move(mimeType);
    a.setData(std::move(data));
    a.contentID = std::move(contentID);
    a.isInline = isInline;
    return a;
}
}  // namespace

namespace {

// Judges a single tag on its own by reading its attributes and asking isTracker, so each
// TrackerRules case needs no whole document around it.
bool tracker(const std::string& tag) { return HTMLInspector::isTracker(HTMLInspector::attributes(tag)); }

}  // namespace

// Plain ASCII link texts are searched for a domain without the regular
// expression; a text with one non-ASCII letter after a space goes through
// it and must name the same domain.
TEST(HTMLInspector, DomainInAnASCIITextIsTheOneTheRegexFinds) {
    // Every text is checked against a link to evil.example, so a text naming any other site gives
    // that site as shownDomain, and a text naming none gives "(none)". Equal results therefore
    // mean both paths found the same domain, or both found none.
    const auto domainOf = [](const std::string& text) -> std::string {
        const auto w = HTMLInspector::linkWarning("https://evil.example/", text);
        return w ? w->shownDomain : "(none)";
    };
    // Fixed texts near the edges of what counts as a domain: upper-case schemes, an IPv4 address,
    // doubled and trailing dots, hyphens at label ends, a digit in the last label, file names and
    // a bare suffix.
    std::vector<std::string> texts = {
        "www.shop.example/deal-7", "Visit HTTPS://Bank.COM/login now", "http://x.co", "a.b.c", "a.bc", "1.2.3.4",
        "v1.2-beta.release", "mail..bank.com", "-bank-.com", "bank.c0m", "shop.example.c", "x.abcdefghijklmnopqrstuvwxyzab",
        "files/report.pdf", "see paypal.com.", "http:/x.com", "a-.b-.cd", ".com", "bank.com.au/x?y=z#q", "x.y1.z2.ab",
    };
    // A fixed seed makes std::mt19937 give the same 3000 texts on every run, so any failure can be
    // repeated.
    std::mt19937 random(7);
    // The alphabet holds the letters of http and https in both cases, digits, '-', '.', ':', '/'
    // and a space, so random texts often form schemes and dotted names.
    const std::string alphabet = "ab1-.:/hHtTpPsS xyZ";
    for (int i = 0; i < 3000; ++i) {
        // Each text is 0 to 39 characters long. The spaces it starts with are all overwritten on
        // the next line.
        std::string t(random() % 40, ' ');
        for (char& c : t) c = alphabet[random() % alphabet.size()];
        texts.push_back(t);
    }
    // The space keeps the added non-ASCII letter out of the text's last word, so it can't change
    // which domain is named. It only sends the text down the regular-expression path.
    for (const auto& t : texts) EXPECT_EQ(domainOf(t), domainOf(t + " \xC3\xA9")) << t;
}

// The table sizes are fixed counts, so any edit to the tracker list or to either head must update
// them here.
TEST(HTMLInspector, Tables) {
    const auto& rows = HTMLInspector::trackerDomains();
    EXPECT_EQ(rows.size(), 44u);
    // A set drops equal entries, so an equal size proves that each tracker domain is listed once.
    std::set<std::string_view> unique(rows.begin(), rows.end());
    EXPECT_EQ(unique.size(), rows.size());
    // Each listed domain has at least one dot, so none is a bare label.
    for (auto r : rows) EXPECT_NE(r.find('.'), std::string_view::npos) << r;
    EXPECT_EQ(HTMLInspector::displayHead().size(), 307u);
    EXPECT_EQ(HTMLInspector::plainTextHead().size(), 353u);
}

TEST(HTMLInspector, Attributes) {
    // Attribute names come back in lower case, and values have their entities decoded. Here SRC
    // becomes src, &amp; becomes &, and &#39; becomes an apostrophe.
    auto a = HTMLInspector::attributes("<IMG SRC=\"http://x.example/a.gif?a=1&amp;b=2\" alt='it&#39;s' hidden/>");
    EXPECT_EQ(a["src"], "http://x.example/a.gif?a=1&b=2");
    EXPECT_EQ(a["alt"], "it's");
    // __bare holds the lower-cased tag name, followed by the names of attributes that have no
    // value, separated by spaces.
    EXPECT_EQ(a["__bare"], "img hidden");

    // As the engine reads them: the first of duplicates wins.
    auto b = HTMLInspector::attributes("<img width=1 width=600 data-x = 'y'>");
    // Of width=1 and width=600 the first is kept, and spaces around '=' don't stop data-x from
    // being read.
    EXPECT_EQ(b["width"], "1");
    EXPECT_EQ(b["data-x"], "y");
    EXPECT_EQ(b["__bare"], "img");
    // Empty input gives an empty map, with no __bare entry either.
    EXPECT_EQ(HTMLInspector::attributes("").size(), 0u);
}

TEST(HTMLInspector, TrackerRules) {
    // Each case pairs one tag with whether it must count as a tracker. Sizes of 0 to 2 pixels and
    // hiding styles count, while 100% or 600 don't. The two cases on one sendgrid.net host both
    // have width 600 but differ in their path, and only one of them is a tracker.
    struct Case {
        const char* tag;
        bool tracker;
    } cases[] = {
        {"<img src=\"https://cdn.shop.example/p.gif\" width=\"1\" height=\"1\">", true},
        {"<img src=\"https://cdn.shop.example/p.gif\" height=\"0\">", true},
        {"<img src=\"https://cdn.shop.example/p.gif\" width=\"2px\">", true},
        {"<img src=\"https://cdn.shop.example/hero.jpg\" width=\"100%\">", false},
        {"<img src=\"https://cdn.shop.example/hero.jpg\" width=\"600\" height=\"300\">", false},
        {"<img src=\"https://cdn.shop.example/a.gif\" style=\"display: none\">", true},
        {"<img src=\"https://cdn.shop.example/a.gif\" style=\"opacity:0.5\">", true},
        {"<img src=\"https://cdn.shop.example/a.gif\" style=\"Visibility: Hidden\">", true},
        {"<img src=\"https://cdn.shop.example/a.gif\" hidden>", true},
        {"<img src=\"https://cdn.shop.example/a.gif\" hidden=\"\">", true},
        // An ordinary host without size decides nothing: a plain remote image.
        {"<img src=\"https://cdn.shop.example/a.gif\">", false},
        {"<img src=\"https://cdn.shop.example/open/a.gif\">", false},
        // Listed tracker domains, their sub-domains and their registrable forms.
        {"<img src=\"https://list-manage.com/track/open.php?u=1\">", true},
        {"<img src=\"https://us4.list-manage.com/x.gif\">", true},
        {"<img src=\"https://u123.ct.sendgrid.net/wf/open?upn=abc\" width=\"600\">", true},
        {"<img src=\"https://u123.ct.sendgrid.net/banner.png\" width=\"600\">", false},
        {"<img src=\"HTTPS://Sailthru.COM/img.png\">", true},
        // Not http(s): never judged.
        {"<img src=\"cid:logo1\" width=\"1\" height=\"1\">", false},
        {"<img src=\"data:image/gif;base64,R0lGOD\" width=\"1\">", false},
        {"<img src=\"/local.gif\" width=\"1\">", false},
        {"<img width=\"1\">", false},
    };
    // The tag is streamed on failure, so a broken case names itself.
    for (const auto& c : cases) EXPECT_EQ(tracker(c.tag), c.tracker) << c.tag;
    // An empty attribute map has no src, so nothing is judged.
    EXPECT_FALSE(HTMLInspector::isTracker({}));
}

TEST(HTMLInspector, InspectCountsImagesAndTrackers) {
    const std::string html = R"(<html><body>
<img src="cid:logo" width=1 height=1>
<img src="https://images.shop.example/hero.jpg" width="600">
<IMG SRC="HTTPS://images.shop.example/b.png">
<img src="https://a.list-manage.com/open.php?u=1" width="1" height="1">
<img src="https://us2.list-manage.com/track/x.gif">
<img src="https://click.email.example/o.gif" style="display:none">
<img src="data:image/png;base64,AAAA">
</body></html>)";
    // Of the seven images, the cid: and data: ones are not remote, and the other five are http(s).
    auto r = HTMLInspector::inspect(html);
    // Only hero.jpg and b.png are plain remote images. The upper-case IMG, SRC and scheme are read
    // like the lower-case ones.
    EXPECT_EQ(r.remoteImageCount, 2);
    // The three trackers are a 1x1 image, a listed tracker domain with no size, and an image
    // hidden by display:none.
    EXPECT_EQ(r.trackerCount, 3);
    // Tracker hosts are kept in their registrable form and listed once. a.list-manage.com and
    // us2.list-manage.com both become list-manage.com, and click.email.example becomes
    // email.example.
    EXPECT_EQ(r.trackerHosts, (std::vector<std::string>{"list-manage.com", "email.example"}));
    EXPECT_TRUE(r.linkWarnings.empty());
    // An empty body gives a report equal to a default-constructed one.
    EXPECT_EQ(HTMLInspector::inspect(""), bx::HTMLReport());
}

TEST(HTMLInspector, LinkWarnings) {
    const std::string html = R"(
<p><a href="https://secure-login.evil.example/paypal">  www.PayPal.com/signin
</a></p>
<a href="https://www.paypal.com/x">Log in at https://paypal.com</a>
<a href="https://docs.shop.example/report.pdf">report.pdf</a>
<a href="https://www.shop.example/">Version 2.10</a>
<a href="https://news.shop.example/x">Visit shop.example today</a>
<a href="mailto:help@bank.example">bank.example</a>
<a href="/relative">bank.example</a>
<A HREF='http://203.0.113.5/login' class=btn><b>chase.com</b></A >
<a href="https://t.mailer.example/c/123">amazon.co.uk/orders</a>
<a href="https://track.example/r?u=https%3A%2F%2Fbank.example">bank.example</a>
)";
    auto w = HTMLInspector::linkWarnings(html);
    // The count is asserted first, so indexing w[0] to w[3] below can't go past the end.
    ASSERT_EQ(w.size(), 4u);
    // The shown text is trimmed of the spaces and line break around it but keeps its case, while
    // shownDomain is lower-cased. The href is kept as written.
    EXPECT_EQ(w[0], (LinkWarning{"www.PayPal.com/signin", "www.paypal.com", "secure-login.evil.example",
                                 "https://secure-login.evil.example/paypal"}));
    // The <b> inside the link and the space before '>' in the end tag don't hide the text. A bare
    // IPv4 host is reported as it is written.
    EXPECT_EQ(w[1], (LinkWarning{"chase.com", "chase.com", "203.0.113.5", "http://203.0.113.5/login"}));
    EXPECT_EQ(w[2].shownDomain, "amazon.co.uk");
    EXPECT_EQ(w[2].actualHost, "t.mailer.example");
    // The host of the link is track.example, so it is warned even though its query carries
    // bank.example percent-encoded.
    EXPECT_EQ(w[3].href, "https://track.example/r?u=https%3A%2F%2Fbank.example");

    // Text over the length limit is still read for the first domain it
    // names; the warning keeps the first 199 characters of it.
    const std::string longText(190, 'x');
    // The domain comes after 190 other characters and is still found.
    EXPECT_EQ(HTMLInspector::linkWarnings("<a href=\"https://evil.example\">" + longText + " bank.com</a>").size(), 1u);
    const auto longWarning =
        HTMLInspector::linkWarnings("<a href=\"https://evil.example\">bank.com " + std::string(300, 'x') + "</a>");
    ASSERT_EQ(longWarning.size(), 1u);
    // The domain is read from the start of the text, before it is cut to length.
    EXPECT_EQ(longWarning[0].shownDomain, "bank.com");
    // The kept length is measured with characterCount, not with size().
    EXPECT_EQ(bx::characterCount(longWarning[0].shownText), 200u);
    // One site in its international and its ASCII form is one site; a
    // look-alike host is never the site its text imitates, in either form.
    const std::string paypal = "p\xd0\xb0ypal.com", apple = "\xd0\xb0\xd1\x80\xd1\x80\xd3\x8f\xd0\xb5.com";
    // nullopt means the link must give no warning. Otherwise shownDomain is the domain as the text
    // spells it, in whichever form the text uses.
    struct IDNCase {
        std::string html;
        std::optional<std::string> shownDomain;  // nothing: no warning
    } idn[] = {
        {"<a href='https://bücher.de/'>xn--bcher-kva.de</a>", std::nullopt},
        {"<a href='https://www.xn--bcher-kva.de/'>Visit www.xn--bcher-kva.de</a>", std::nullopt},
        {"<a href='https://xn--pypal-4ve.com/'>" + paypal + "</a>", paypal},
        {"<a href='https://" + paypal + "/login'>https://" + paypal + "/login</a>", paypal},
        {"<a href='https://xn--80ak6aa92e.com/'>" + apple + "</a>", apple},
        {"<a href='https://www.xn--80ak6aa92e.com/'>Sign in at www." + apple + "</a>", apple},
        {"<a href='https://xn--pypal-4ve.com/'>paypal.com</a>", "paypal.com"},
        // A look-alike host the text does not name is left to the other checks.
        {"<a href='https://xn--80ak6aa92e.com/'>Click here</a>", std::nullopt},
    };
    // ASSERT_EQ ends the test on a wrong count, so found[0] is only read when one warning exists.
    for (const auto& c : idn) {
        const auto found = HTMLInspector::linkWarnings(c.html);
        ASSERT_EQ(found.size(), c.shownDomain ? 1u : 0u) << c.html;
        if (c.shownDomain) EXPECT_EQ(found[0].shownDomain, *c.shownDomain) << c.html;
    }
    // The same pair is reported once per link.
    EXPECT_EQ(HTMLInspector::linkWarnings("<a href='http://e.example'>a.com</a><a href='http://e.example'>a.com</a>").size(),
              2u);
    // Who runs a site is read from the Public Suffix List: two names under
    // one public suffix are two sites.
    struct SuffixCase {
        const char* href;
        const char* text;
        bool warned;
    } suffixes[] = {
        {"https://evil.com.ar/login", "bigcorp.com.ar", true},
        {"https://login.evil.co.il/", "www.bank.co.il", true},
        {"https://thief.github.io/", "someone.github.io", true},
        {"https://mail.bigcorp.com.ar/", "bigcorp.com.ar", false},
        {"https://www.bank.co.il/x", "bank.co.il", false},
    };
    // linkWarning is given the href and the text directly, with no markup. With the Public Suffix
    // List, com.ar, co.il and github.io each count as a suffix, so evil.com.ar and bigcorp.com.ar
    // are different sites. mail.bigcorp.com.ar and bigcorp.com.ar are the same site.
    for (const auto& c : suffixes)
        EXPECT_EQ(HTMLInspector::linkWarning(c.href, c.text).has_value(), c.warned) << c.href << " " << c.text;
}

TEST(HTMLInspector, DisplayHeadGoesIntoTheTreesHead) {
    // The display head is always followed by a meta tag that turns off DNS prefetching, so the
    // expected head is both of them.
    const std::string head = HTMLInspector::displayHead() +
                             "\n<meta http-equiv=\"x-dns-prefetch-control\" content=\"off\">";
    struct Case {
        const char* html;
        const char* expected;  // "HEAD" stands for the display head
    } cases[] = {
        {"<html><head><title>t</title></head><body>x</body></html>",
         "<html><head>HEAD<title>t</title></head><body>x</body></html>"},
        // Written out as the parser read it: attributes quoted and escaped,
        // comments left out.
        {"<!DOCTYPE html>\n<!-- <head> -->\n<HTML lang=\"en\">\n<HEAD data-x=\"a>b\"><title>t</title></HEAD>",
         "<!doctype html><html lang=\"en\"><head data-x=\"a&gt;b\">HEAD<title>t</title></head><body></body></html>"},
        // A head the parser never opened, or one in a comment, is no head:
        // the page gets the parser's own, after a doctype.
        {"<header class=\"top\">Hi</header><p>text</p>",
         "<!doctype html><html><head>HEAD</head><body><header class=\"top\">Hi</header><p>text</p></body></html>"},
        {"Hello <html><head></head><body>b</body></html>",
         "<!doctype html><html><head>HEAD</head><body>Hello b</body></html>"},
        {"<!-- <head> --><p>x</p>", "<!doctype html><html><head>HEAD</head><body><p>x</p></body></html>"},
        {"", "<!doctype html><html><head>HEAD</head><body></body></html>"},
        // A mail with a head and no doctype keeps the engine's quirks mode.
        {"<html><head></head><body><pre>\n\nx</pre></body></html>",
         "<html><head>HEAD</head><body><pre>\n\nx</pre></body></html>"},
    };
    // The comment input yields no head of its own, and neither does the bare header element or the
    // text before <html>. Each of those gets the parser's head, after a doctype the input never
    // had.
    for (const auto& c : cases) {
        const std::string out = HTMLInspector::prepareForDisplay(c.html, {}, false);
        std::string expected = c.expected;
        // Only the first "HEAD" is replaced. Each expected string has exactly one, and the input's
        // own upper-case head tags appear lower-cased in the expected text.
        expected.replace(expected.find("HEAD"), 4, head);
        EXPECT_EQ(out, expected) << c.html;
        // For every case here, true as the third argument gives the same output as false.
        EXPECT_EQ(out, HTMLInspector::prepareForDisplay(c.html, {}, true));
    }
}

// The shapes of markup that once read one way to the checks and another to
// the engine: every one is read as the engine reads it.
TEST(HTMLInspector, ChecksReadTheTreeTheEngineBuilds) {
    // actualHost is the host the warning must name. Every warned case must also give bank.example
    // as shownDomain, however the href or text is disguised.
    struct LinkCase {
        const char* name;
        std::string html;
        const char* actualHost;  // nullptr: no warning
    } links[] = {
        {"two hrefs: the first wins",
         R"(<a href="https://evil.example/" href="https://bank.example/">bank.example</a>)", "evil.example"},
        {"white space around the address", "<a href=\"\n\t https://evil.example/ \x01\">bank.example</a>",
         "evil.example"},
        {"scheme without slashes", R"(<a href="https:evil.example/login">bank.example</a>)", "evil.example"},
        {"backslashes", R"(<a href="https:\\evil.example\login">bank.example</a>)", "evil.example"},
        {"a tab inside the scheme", "<a href=\"ht\ttps://evil.example/\">bank.example</a>", "evil.example"},
        {"an entity in the scheme", R"(<a href="https&#58;//evil.example/">bank.example</a>)", "evil.example"},
        {"an IPv4 address in hex", R"(<a href="http://0x7f.1/">bank.example</a>)", "127.0.0.1"},
        {"an image-map area", R"(<map name=m><area shape=rect coords="0,0,9,9" href="https://evil.example/" alt="bank.example"></map>)",
         "evil.example"},
        {"an SVG link", R"(<svg><a xlink:href="https://evil.example/"><text>bank.example</text></a></svg>)",
         "evil.example"},
        {"text split by markup", R"(<a href="https://evil.example/">bank<span>.example</span></a>)", "evil.example"},
        {"a base that would move a relative link", R"(<base href="https://evil.example/"><a href="login">bank.example</a>)",
         nullptr},
        {"an end tag the engine ignores", R"(<a href="https://evil.example/">bank.example</a foo="x"></a>)",
         "evil.example"},
        {"the same site", R"(<a href="https:\\www.bank.example\">bank.example</a>)", nullptr},
    };
    // The base case expects no warning: the relative href "login" is not judged as if it pointed
    // at the base's host.
    for (const auto& c : links) {
        const auto w = HTMLInspector::linkWarnings(c.html);
        if (!c.actualHost) {
            EXPECT_TRUE(w.empty()) << c.name;
            continue;
        }
        // Asserting exactly one warning keeps w[0] valid, and it catches a link that is warned
        // twice.
        ASSERT_EQ(w.size(), 1u) << c.name;
        EXPECT_EQ(w[0].actualHost, c.actualHost) << c.name;
        EXPECT_EQ(w[0].shownDomain, "bank.example") << c.name;
    }

    // For each tag, tracker says whether it must count as a tracker. Otherwise it must count as
    // exactly one plain remote image.
    struct ImageCase {
        const char* name;
        const char* tag;
        bool tracker;
    } images[] = {
        {"source after a line break", "<img src=\"\n  https://cdn.example/p.gif\" width=\"1\" height=\"1\">", true},
        {"duplicate width: the first wins", R"(<img src="https://cdn.example/p.gif" width="1" width="600">)", true},
        {"duplicate style: the first wins",
         R"(<img src="https://cdn.example/p.gif" style="display:none" style="display:block">)", true},
        {"a width the engine reads as 1", R"(<img src="https://cdn.example/p.gif" width="1;">)", true},
        {"a fraction in a style", R"(<img src="https://cdn.example/p.gif" style="width:.5px">)", true},
        {"a comment inside display:none", R"(<img src="https://cdn.example/p.gif" style="display:/* x */none">)", true},
        {"2 px in a style", R"(<img src="https://cdn.example/p.gif" style="height:2px">)", true},
        {"a tiny size in another unit", R"(<img src="https://cdn.example/p.gif" style="width:0.1em">)", true},
        {"a tiny size in points", R"(<img src="https://cdn.example/p.gif" style="max-height:1pt !important">)", true},
        {"a scheme without slashes", R"(<img src="https:cdn.example/p.gif" width="1" height="1">)", true},
        {"a visible size", R"(<img src="https://cdn.example/hero.jpg" style="width:3em">)", false},
        {"a size relative to the page", R"(<img src="https://cdn.example/hero.jpg" width="1%">)", false},
        {"a tracker host with a visible size", R"(<img src="https://list-manage.com/logo.png" width="600">)", false},
    };
    // Each tag counts either as one tracker or as one remote image, never as both and never as
    // neither.
    for (const auto& c : images) {
        const auto r = HTMLInspector::inspect(c.tag);
        EXPECT_EQ(r.trackerCount, c.tracker ? 1 : 0) << c.name;
        EXPECT_EQ(r.remoteImageCount, c.tracker ? 0 : 1) << c.name;
        // A tracker's address is gone from the display, and a kept image still names its host.
        // That is why the list-manage.com image with width 600 must keep list-manage in the
        // output.
        const std::string out = HTMLInspector::prepareForDisplay(c.tag, {}, false);
        EXPECT_EQ(out.find("cdn.example") == std::string::npos && out.find("list-manage") == std::string::npos,
                  c.tracker)
            << c.name;
    }

    // A tracker on an address is named by the address.
    EXPECT_EQ(HTMLInspector::inspect(R"(<img src="http://203.0.113.9/p.gif" width=1 height=1>)").trackerHosts,
              std::vector<std::string>{"203.0.113.9"});
}

// Markup without a judged element is not parsed for the checks; every way
// of writing one must still be read, and what only looks like one is text.
TEST(HTMLInspector, CheckedElementsAreFoundInEverySpelling) {
    // links and images are the counts the markup must produce. Cases written as text, with a space
    // before the name, or inside a comment must produce none.
    struct Case {
        const char* name;
        std::string html;
        int links;   // each to evil.example with text naming bank.example
        int images;  // each https://cdn.example/a.png
    } cases[] = {
        {"upper case link", R"(<A HREF="https://evil.example/">bank.example</A>)", 1, 0},
        {"mixed case link", R"(<html><body><p>Hi <aBbr>x</abbr><A hReF="https://evil.example/">bank.example</a>)", 1, 0},
        {"a tab after the name", "<a\thref=\"https://evil.example/\">bank.example</a>", 1, 0},
        {"a line feed after the name", "<a\nhref=\"https://evil.example/\">bank.example</a>", 1, 0},
        {"a form feed after the name", "<a\fhref=\"https://evil.example/\">bank.example</a>", 1, 0},
        {"a slash after the name", R"(<a/href="https://evil.example/">bank.example</a>)", 1, 0},
        {"an area", R"(<map name=m><AREA href="https://evil.example/" alt="bank.example"></map>)", 1, 0},
        {"an SVG link", R"(<svg><a href="https://evil.example/"><text>bank.example</text></a></svg>)", 1, 0},
        {"an SVG link in capitals", R"(<SVG><A XLINK:HREF="https://evil.example/"><text>bank.example</text></A></SVG>)",
         1, 0},
        {"an entity in the address", R"(<a href="https&#58;//evil&#x2E;example/">bank&period;example</a>)", 1, 0},
        {"upper case image", R"(<IMG SRC="https://cdn.example/a.png">)", 0, 1},
        {"mixed case image", R"(<p>x</p><iMg src="https://cdn.example/a.png">)", 0, 1},
        {"the parser's other name for an image", R"(<IMAGE src="https://cdn.example/a.png">)", 0, 1},
        {"a slash after the image's name", R"(<img/src="https://cdn.example/a.png">)", 0, 1},
        {"a link and an image among others",
         "<html><head><style>p{}</style></head><body><table><tr><td><I>x</I><a\r\nhref='https://evil.example/'>"
         "<b>bank</b>.example<img\tsrc=https://cdn.example/a.png></a></td></tr></table>",
         1, 1},
        {"written as text", R"(&lt;a href="https://evil.example/"&gt;bank.example&lt;/a&gt;&lt;img src=x&gt;)", 0, 0},
        {"a space before the name", R"(< a href="https://evil.example/">bank.example< img src="https://cdn.example/a.png">)",
         0, 0},
        {"in a comment", R"(<!-- <a href="https://evil.example/">bank.example</a> --><p>x</p>)", 0, 0},
        {"none at all", "<html><body><p>Lorem <b>ipsum</b></p><br><hr></body></html>", 0, 0},
    };
    for (const auto& c : cases) {
        const auto report = HTMLInspector::inspect(c.html);
        // The count is asserted before the loop so that a missing or extra link stops the case,
        // instead of leaving fewer hosts to check.
        ASSERT_EQ(int(report.linkWarnings.size()), c.links) << c.name;
        for (const auto& w : report.linkWarnings) EXPECT_EQ(w.actualHost, "evil.example") << c.name;
        EXPECT_EQ(report.remoteImageCount, c.images) << c.name;

        // One parse for both gives what each gives alone.
        const auto prepared = HTMLInspector::prepare(c.html, {});
        // prepare parses once for both results. It must match inspect, and it must match
        // prepareForDisplay with false as the third argument.
        EXPECT_EQ(prepared.report, report) << c.name;
        EXPECT_EQ(prepared.document, HTMLInspector::prepareForDisplay(c.html, {}, false)) << c.name;

        // Both the raw markup and the prepared document are read back. The display keeps each
        // counted link, and it keeps each counted image at the address the checks saw.
        for (const std::string& text : {c.html, prepared.document}) {
            const auto shown = HTMLInspector::shown(text);
            EXPECT_EQ(int(shown.links.size()), c.links) << c.name;
            EXPECT_EQ(shown.images, std::vector<std::string>(c.images, "https://cdn.example/a.png")) << c.name;
        }
    }
}

TEST(HTMLInspector, ShownDocumentLeavesOutWhatReachesOutOnItsOwn) {
    const std::string html = R"(<html><head>
<base href="https://evil.example/">
<meta http-equiv="refresh" content="0;url=https://evil.example/">
<meta http-equiv="Content-Security-Policy" content="script-src *">
<meta name="viewport" content="width=device-width">
<link rel="stylesheet" href="https://evil.example/s.css"><link rel="preconnect" href="https://evil.example/">
</head><body>
<iframe src="https://evil.example/f"></iframe><iframe srcdoc="<img src='https://evil.example/x'>"></iframe>
<embed src="https://evil.example/e"><object data="https://evil.example/o"><p>fallback</p></object>
<form action="https://evil.example/f" method="post"><button formaction="https://evil.example/b">Go</button></form>
<a href="https://shop.example/">shop</a>
</body></html>)";
    // Everything that would load on its own is left out: the base, refresh, link tags, frames,
    // embeds, objects, form actions and formaction.
    const std::string out = HTMLInspector::prepareForDisplay(html, {}, false);
    EXPECT_EQ(out.find("evil.example"), std::string::npos) << out;
    EXPECT_EQ(out.find("script-src *"), std::string::npos);
    // The viewport meta is written back with its attributes quoted.
    EXPECT_NE(out.find("<meta name=\"viewport\" content=\"width=device-width\">"), std::string::npos);
    // The object is dropped but its fallback content stays.
    EXPECT_NE(out.find("<p>fallback</p>"), std::string::npos);
    // The form and its button remain, without action and formaction.
    EXPECT_NE(out.find("<form method=\"post\"><button>Go</button></form>"), std::string::npos);
    // The project's own head is the one in force.
    EXPECT_NE(out.find("script-src 'none'"), std::string::npos);

    // What the shown document holds is what the checks saw.
    const auto shown = HTMLInspector::shown(out);
    // The one shop.example link is the only link left in the shown document.
    ASSERT_EQ(shown.links.size(), 1u);
    // For this link, the first two fields of Link are both the href exactly as written.
    EXPECT_EQ(shown.links[0], (HTMLInspector::Link{"https://shop.example/", "https://shop.example/", "shop"}));
    EXPECT_TRUE(shown.images.empty());

    // One remote image, one 1x1 tracker and one inline cid: reference. Only the first comes back
    // from shown.
    const auto images = HTMLInspector::shown(HTMLInspector::prepareForDisplay(
        R"(<img src=" HTTPS://CDN.Example:443/a b.png "><img src="https://cdn.example/p.gif" width=1 height=1><img src="cid:x">)",
        {}, false));
    // The spaces around the address are trimmed, the scheme and host are lower-cased, and the
    // default port 443 is dropped. The space inside the path is kept.
    EXPECT_EQ(images.images, std::vector<std::string>{"https://cdn.example/a b.png"});
}

// Blocked, a remote image keeps its place at the size it declares, and its
// address is nowhere in the shown document.
TEST(HTMLInspector, BlockedImagesBecomeBoxesOfTheirDeclaredSize) {
    // style is the exact value the placeholder's style attribute must hold.
    struct Case {
        const char* tag;
        const char* style;  // what the placeholder's style attribute holds
    } cases[] = {
        {R"(<img src="https://cdn.example/a.png" width="300" height="200">)", "width:300px;height:200px"},
        {R"(<img src="https://cdn.example/a.png" width="100%" height=" 120.5px">)", "width:100%;height:120.5px"},
        {R"(<img src="https://cdn.example/a.png">)", "width:24px;height:24px"},
        {R"(<img src="https://cdn.example/a.png" width="600" style="height:3em">)", "height:3em;width:600px"},
        {R"(<img src="https://cdn.example/a.png" style="Width: 50%; max-height:9px" height="80" srcset="https://cdn.example/b.png 2x">)",
         "Width: 50%; max-height:9px;height:80px"},
    };
    // Worked case: width="600" together with style="height:3em" keeps the image's own style first
    // and then adds width:600px. A declared height is not added again. With no size at all, the
    // box is 24 by 24 pixels.
    for (const auto& c : cases) {
        const std::string out =
            HTMLInspector::prepareForDisplay(c.tag, {}, false, HTMLInspector::RemoteImages::placeholders);
        // The srcset address in the last case is on cdn.example too, so it must also be gone.
        EXPECT_EQ(out.find("cdn.example"), std::string::npos) << out;
        EXPECT_NE(out.find("src=\"data:image/svg+xml,"), std::string::npos) << out;
        EXPECT_NE(out.find(std::string("style=\"") + c.style + "\""), std::string::npos) << out;
        // Placeholders are not remote images, so shown finds none.
        EXPECT_TRUE(HTMLInspector::shown(out).images.empty());
        // Allowed, the same image is written as it came.
        EXPECT_NE(HTMLInspector::prepareForDisplay(c.tag, {}, false).find("https://cdn.example/a.png"), std::string::npos);
    }
    // Only remote images change: an inline part and a tracker are as before.
    const MailAttachment logo = part(0, "logo.png", "image/png", std::string("\x89PNG", 4), std::string("logo1"), true);
    const std::string html = R"(<img src="cid:logo1"><img src="https://cdn.example/p.gif" width="1" height="1">)";
    // In both modes the inline logo becomes a data: URL and the tracker is removed, so the two
    // outputs are equal.
    EXPECT_EQ(HTMLInspector::prepareForDisplay(html, {logo}, false, HTMLInspector::RemoteImages::placeholders),
              HTMLInspector::prepareForDisplay(html, {logo}, false));
}

TEST(HTMLInspector, PrepareInlinesPartsAndRemovesTrackers) {
    // The logo's bytes are inlined as a base64 data: URL built from its MIME type. The prefix
    // checked below is fixed by those bytes.
    const MailAttachment logo = part(0, "logo.png", "image/png", std::string("\x89PNG\r\n", 6), std::string("logo1"), true);
    const MailAttachment empty = part(1, "x.bin", "application/octet-stream", "zz", std::string(""), true);
    // big is 8,000,000 bytes and edge one byte fewer. Only edge is inlined, so the size limit
    // falls between the two.
    const MailAttachment big = part(2, "big.jpg", "image/jpeg", std::string(8'000'000, 'a'), std::string("big"), true);
    const MailAttachment edge = part(3, "edge.bin", "image/gif", std::string(7'999'999, 'b'), std::string("edge"), true);
    const std::string html =
        "<html><head></head><body><img src=\"cid:logo1\"><img src=\"cid:logo1\" alt=x>"
        "<img src=\"cid:big\"><img src=\"cid:other\">"
        "<img src=\"https://sendgrid.net/wf/open?x\" width=1 height=1><img src=\"https://cdn.example/a.png\">"
        "</body></html>";
    // The empty part has an empty Content-ID, and cid:other names no part at all.
    const std::string out = HTMLInspector::prepareForDisplay(html, {logo, empty, big, edge}, false);
    const std::string logoData = "data:image/png;base64,iVBORw0K";
    EXPECT_EQ(out.find("cid:logo1"), std::string::npos);
    size_t first = out.find(logoData);
    ASSERT_NE(first, std::string::npos);
    // Both references to cid:logo1 are replaced, including the one carrying alt=x.
    EXPECT_NE(out.find(logoData, first + 1), std::string::npos);
    EXPECT_NE(out.find("cid:big"), std::string::npos);
    EXPECT_NE(out.find("cid:other"), std::string::npos);  // an empty Content-ID replaces nothing
    EXPECT_EQ(out.find("sendgrid"), std::string::npos);
    // The tracker's tag is replaced by a fixed comment, so the removal can still be seen in the
    // source.
    EXPECT_NE(out.find("<!-- tracker removed by Brindlebox -->"), std::string::npos);
    // A plain remote image is written back exactly as it came.
    EXPECT_NE(out.find("<img src=\"https://cdn.example/a.png\">"), std::string::npos);

    const std::string edgeOut =
        HTMLInspector::prepareForDisplay("<img src=\"cid:edge\">", {edge}, false);
    // At 7,999,999 bytes the part is inlined and its cid: reference is gone.
    EXPECT_EQ(edgeOut.find("cid:edge"), std::string::npos);
    EXPECT_NE(edgeOut.find("data:image/gif;base64,YmJi"), std::string::npos);
}

TEST(HTMLInspector, PlainTextDocument) {
    // The text is escaped for <, & and ", and its line break is kept. The URL becomes a link whose
    // href and text are both the URL, with the rest of the text left around it.
    const std::string out = HTMLInspector::plainTextDocument("a < b & \"c\"\nsee https://example.com/x?a=1 now");
    EXPECT_EQ(out, HTMLInspector::plainTextHead() +
                       "a &lt; b &amp; &quot;c&quot;\nsee <a href=\"https://example.com/x?a=1\">"
                       "https://example.com/x?a=1</a> now</body></html>");
    // Empty text gives just the plain-text head and the closing tags.
    EXPECT_EQ(HTMLInspector::plainTextDocument(""), HTMLInspector::plainTextHead() + "</body></html>");
}

// Hostile markup must not make the inspection hang or overflow the stack. A
// hang here shows as the test timing out.
TEST(HTMLInspector, HostileMarkupIsBounded) {
    std::string unclosedAnchors, unclosedImgs, longAttr, anchorsNoClose;
    // Each of these builds 60,000 elements that are never closed. The images have src=x, which is
    // not remote, so nothing in the loop below is counted.
    for (int i = 0; i < 60000; ++i) unclosedAnchors += "<a href=x>y ";
    for (int i = 0; i < 60000; ++i) unclosedImgs += "<img src=x ";
    // A single tag with a 400,000-character attribute name.
    longAttr = "<img " + std::string(400000, 'a') + ">";
    // 80,000 stray "<a " openings, followed by a single end tag.
    for (int i = 0; i < 40000; ++i) anchorsNoClose += "<a <a ";
    anchorsNoClose += "</a>";
    // Nesting deeper than any stack would hold if the tree were walked or
    // freed by recursion, and that the parser would take minutes over: shown
    // as its text alone.
    std::string deep;
    for (int i = 0; i < 400000; ++i) deep += "<div>";
    deep += "<a href='https://evil.example/'>bank.example</a><img src='https://cdn.example/a.png'>";
    // Past the depth limit, the document is shown as its text alone. The link and the image drop
    // out, leaving only bank.example.
    EXPECT_EQ(HTMLInspector::prepareForDisplay(deep, {}, false),
              HTMLInspector::plainTextDocument("bank.example"));
    // No input here gives a tracker, a remote image or a warning. The deep document's link and
    // image are not judged either.
    for (const std::string* html : {&unclosedAnchors, &unclosedImgs, &longAttr, &anchorsNoClose, &deep}) {
        const auto report = HTMLInspector::inspect(*html);
        EXPECT_EQ(report.trackerCount + report.remoteImageCount, 0);
        EXPECT_TRUE(report.linkWarnings.empty());
        const std::string out = HTMLInspector::prepareForDisplay(*html, {}, false);
        // Each output is still a full document, longer than the display head alone.
        EXPECT_GT(out.size(), HTMLInspector::displayHead().size());
    }
}

// The parse's memory is reused from one parse to the next, with whatever the
// last one left in it: documents parsed after others, on several threads at
// once, come out as each did the first time.
TEST(HTMLInspector, ParsesAfterOthersOnManyThreadsGiveTheSameDocuments) {
    // About 1.5 MB of table rows, each with a different href and a 1x1 tracker. This is the
    // largest parse, so it leaves the most behind for the next one.
    std::string big = "<html><body><table>";
    while (big.size() < 1'500'000)
        big += "<tr><td style=\"color:#333\"><a href=\"https://click.example/ls?u=" + std::to_string(big.size()) +
               "\">shop</a><img src=\"https://img.example/p.jpg\" width=\"1\" height=\"1\"></td></tr>";
    big += "</table></body></html>";
    const std::vector<std::string> documents = {
        "<p>Hello <a href=\"https://bank.example\">www.bank.example</a></p>",
        "<html><head><style>td{font:14px Arial}</style></head><body><table><tr><td><b>Deal</b>"
        "<img src=\"https://u1.ct.sendgrid.net/wf/open?upn=1\" width=1 height=1></td></tr></table></body></html>",
        "<div><p>unclosed <b>bold <i>both</div><table><td>stray cell<select><option>x</table>&amp;&nbsp;&#x1F600;",
        big,
    };
    const std::vector<MailAttachment> none;
    std::vector<std::string> first;
    // The first serial pass records each document's output, and every later parse is compared with
    // it.
    for (const std::string& d : documents) first.push_back(HTMLInspector::prepareForDisplay(d, none, false));

    std::vector<std::thread> threads;
    // An atomic counter, because four threads add to it at the same time.
    std::atomic<int> differ{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 6; ++round)
                for (size_t i = 0; i < documents.size(); ++i) {
                    // k turns each thread's order differently in each round, so each document
                    // follows different ones. For example t=1, round=2, i=0 gives k=3, the large
                    // table, first.
                    const size_t k = (i + size_t(t + round)) % documents.size();
                    if (HTMLInspector::prepareForDisplay(documents[k], none, false) != first[k]) ++differ;
                }
        });
    for (auto& t : threads) t.join();
    // Any output that differs from the first pass raises the count, so the count must be zero.
    EXPECT_EQ(differ.load(), 0);
}
