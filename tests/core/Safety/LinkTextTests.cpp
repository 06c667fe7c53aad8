#include <gtest/gtest.h>

#include "Safety/HTMLInspector.h"
#include "Safety/LinkText.h"

using bx::HTMLInspector;
using bx::LinkText;

// Link texts that draw one site's name while the tree spells another, or
// spell it with characters that draw nothing or look like a full stop: the
// inspector reports each; honest texts stay quiet.
TEST(LinkText, TheInspectorJudgesWhatTheTextDrawsNotHowItIsSpelt) {
    struct Case {
        const char* name;
        std::string body;
        const char* shownDomain;  // null: no warning
    };
    const std::string to = "<a href=\"https://evil.example/\">";
    const std::vector<Case> cases = {
        {"display:none inside the name", to + "https://www.bank<span style=\"display: none\">.evil</span>.example/</a>",
         "www.bank.example"},
        {"hidden first domain", to + "<span hidden>evil.example </span>https://www.bank.example/</a>",
         "www.bank.example"},
        {"soft hyphens", to + "https://www&shy;.bank&shy;.example/</a>", "www.bank.example"},
        {"zero-width spaces", to + "https://www\u200B.bank\u200B.example/</a>", "www.bank.example"},
        {"hair spaces, which NFKC makes plain ones", to + "https://www&#x200A;.bank&#x200A;.example/</a>",
         "www.bank.example"},
        {"thin and narrow no-break spaces", to + "www\u2009.bank\u202F.example</a>", "www.bank.example"},
        {"one dot leader", to + "https://www\u2024bank\u2024example/</a>", "www.bank.example"},
        {"ideographic and full-width stops", to + "www\u3002bank\uFF0Eexample</a>", "www.bank.example"},
        {"full-width letters", to + "\uFF42\uFF41\uFF4E\uFF4B.example</a>", "bank.example"},
        {"second domain after the target's", to + "evil.example, bank.example</a>", "bank.example"},
        {"title names the site", "<a href=\"https://evil.example/\" title=\"bank.example\">Sign in</a>", "bank.example"},
        {"honest words", to + "Click here</a>", nullptr},
        {"Catalan middle dot", to + "col·lecci\u00F3 nova</a>", nullptr},
        {"a sentence with an ordinary space after its full stop", to + "Thanks. See you</a>", nullptr},
        {"a file name", to + "report\u2024pdf</a>", nullptr},
    };
    for (const auto& c : cases) {
        const auto w = HTMLInspector::linkWarnings(c.body);
        if (!c.shownDomain) {
            EXPECT_TRUE(w.empty()) << c.name << ": " << (w.empty() ? "" : w[0].shownDomain);
            continue;
        }
        ASSERT_EQ(w.size(), 1u) << c.name;
        EXPECT_EQ(w[0].shownDomain, c.shownDomain) << c.name;
        EXPECT_EQ(w[0].actualHost, "evil.example") << c.name;
    }
}

TEST(LinkText, NormalisedDropsWhatDrawsNothingAndReadsLookAlikeStops) {
    EXPECT_EQ(LinkText::normalised("a\u00ADb\u200Bc\u200Dd\u2060e\uFEFF\u202Ef"), "abcdef");
    EXPECT_EQ(LinkText::normalised("x\u2024y\u3002z\uFF61w\uFE52v"), "x.y.z.w.v");
    EXPECT_EQ(LinkText::normalised("\uFB01le"), "file");
    EXPECT_EQ(LinkText::normalised("col\u00B7lecci\u00F3"), "col\u00B7lecci\u00F3");
    EXPECT_EQ(LinkText::normalised(std::string("bad \xC3 byte")), "bad \uFFFD byte");
}

// A size attribute that reads as no number does not make a listed tracker's
// image an ordinary one.
TEST(LinkText, ASizeThatIsNoNumberIsNoSizeForAListedTracker) {
    const std::string src = "<img src=\"https://us4.list-manage.com/x.gif\" ";
    for (const char* size : {"width=\"auto\"", "width=\"100%\" height=\"auto\"", "height=\"\""})
        EXPECT_TRUE(HTMLInspector::isTracker(HTMLInspector::attributes(src + size + ">"))) << size;
    EXPECT_FALSE(HTMLInspector::isTracker(HTMLInspector::attributes(src + "width=\"600\">")));
}

// Text that cannot be read exactly as drawn is read without any space: an
// address or a listed domain in it that is not the link's own site warns,
// and so does a front part naming a site of its own; words stay quiet.
TEST(LinkText, ASqueezedTextWarnsOnlyWhereItNamesAnotherSite) {
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        const char* shownDomain;  // null: no warning; "": looks like an address, names nothing readable
    };
    const std::vector<Case> cases = {
        {"spaces pulled shut", {"https:// www .bank .example/"}, "www.bank.example"},
        {"separators that draw nothing", {"https://www\u200A.bank\u00A0.example\u2800/"}, "www.bank.example"},
        {"a listed domain without scheme", {"Sign in at bank . com"}, "signinatbank.com"},
        {"a front part under a listed suffix", {"https://www.bank.com.evil.example/"}, "www.bank.com"},
        {"an address that names nothing", {"https:// "}, ""},
        {"the second piece names the site", {"Sign in", "w w w . b a n k . e x a m p l e"}, "www.bank.example"},
        {"the link's own site", {"https://www.evil.example/account"}, nullptr},
        {"its own site with a file in the path", {"https://www.evil.example/files/guide.pdf?x=a.b"}, nullptr},
        {"a fancy button", {"S H O P   N O W \u2192"}, nullptr},
        {"sentences whose last word is no listed suffix", {"Thanks. See you soon"}, nullptr},
        {"a file name", {"report.pdf"}, nullptr},
        {"a version number", {"Version 2.0"}, nullptr},
    };
    for (const auto& c : cases) {
        const auto w = LinkText::squeezedWarning("https://evil.example/", c.pieces);
        if (!c.shownDomain) {
            EXPECT_FALSE(w) << c.name << ": " << (w ? w->shownDomain : "");
            continue;
        }
        ASSERT_TRUE(w) << c.name;
        EXPECT_EQ(w->shownDomain, c.shownDomain) << c.name;
        EXPECT_EQ(w->actualHost, "evil.example") << c.name;
    }
    EXPECT_FALSE(LinkText::squeezedWarning("mailto:a@bank.example", {"https://www.bank.example/"}));
}
