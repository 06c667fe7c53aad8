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
        {"one dot leader", to + "https://www\u2024bank\u2024example/</a>", "www.bank.example"},
        {"ideographic and full-width stops", to + "www\u3002bank\uFF0Eexample</a>", "www.bank.example"},
        {"full-width letters", to + "\uFF42\uFF41\uFF4E\uFF4B.example</a>", "bank.example"},
        {"second domain after the target's", to + "evil.example, bank.example</a>", "bank.example"},
        {"title names the site", "<a href=\"https://evil.example/\" title=\"bank.example\">Sign in</a>", "bank.example"},
        {"honest words", to + "Click here</a>", nullptr},
        {"Catalan middle dot", to + "col·lecci\u00F3 nova</a>", nullptr},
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
