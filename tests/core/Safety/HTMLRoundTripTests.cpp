// The document shown is parsed again by the engine. Whatever the body, that
// second reading must hold exactly what the checks judged in the first:
// the same links with the same text, the same remote images, no tracker
// and nothing the cleaner leaves out.
#include <gtest/gtest.h>

#include "HostileMarkup.h"
#include "Safety/HTMLCleaner.h"
#include "Safety/HTMLInspector.h"
#include "Safety/HTMLTree.h"

using bx::HTMLInspector;

namespace {

// Whether a document, read as the engine reads it, holds an element or an
// attribute the cleaner leaves out (but for the display head's own).
bool holdsLeftOut(const std::string& document) {
    const bx::html::Tree tree(document);
    return bx::html::walk(tree.document(), {}).leftOut != 0;
}

void expectShownAsJudged(const std::string& html, const std::string& name) {
    SCOPED_TRACE(name);
    const HTMLInspector::Shown body = HTMLInspector::shown(html);
    const auto prepared = HTMLInspector::prepare(html, {});
    EXPECT_EQ(prepared.report, HTMLInspector::inspect(html));

    const auto again = HTMLInspector::inspect(prepared.document);
    EXPECT_EQ(again.linkWarnings, prepared.report.linkWarnings);
    EXPECT_EQ(again.remoteImageCount, prepared.report.remoteImageCount);
    EXPECT_EQ(again.trackerCount, 0);
    const HTMLInspector::Shown shown = HTMLInspector::shown(prepared.document);
    EXPECT_EQ(shown.links, body.links);
    EXPECT_EQ(shown.images, body.images);
    // The reader is handed this reading with the document and reads it no more.
    EXPECT_EQ(prepared.shown, shown);
    EXPECT_FALSE(holdsLeftOut(prepared.document)) << prepared.document;

    // Blocked images load nothing, and the links stay as judged.
    const auto boxed = HTMLInspector::prepare(html, {}, HTMLInspector::RemoteImages::placeholders);
    const HTMLInspector::Shown boxedShown = HTMLInspector::shown(boxed.document);
    EXPECT_EQ(boxed.report, prepared.report);
    EXPECT_EQ(boxedShown.links, body.links);
    EXPECT_TRUE(boxedShown.images.empty());
    EXPECT_EQ(boxed.shown, boxedShown);
    EXPECT_EQ(HTMLInspector::inspect(boxed.document).trackerCount, 0);
}

}  // namespace

// Shapes whose written form once read back as another tree.
TEST(HTMLRoundTrip, HostileShapesShowWhatWasJudged) {
    const struct Case {
        const char* name;
        std::string html;
    } cases[] = {
        {"a form closed inside MathML text, a style in a glyph",
         R"(<form><math><mtext></form><form><mglyph><style></math><img src="http://t.list-manage.com/track/open.php?u=1" width=1 height=1><a href="http://evil.example/">www.paypal.com</a>)"},
        {"a refresh and a base out of MathML, nothing else",
         "<form><math><mtext></form><form><mglyph><style></math><meta http-equiv=refresh "
         "content='0;url=https://evil.example/'><base href='https://evil.example/'><p>text</p>"},
        {"a link inside an object inside a link",
         "<a href=https://good.example/>x<object data=https://cdn.example/o.swf><a href=https://evil.example/>www.paypal.com</a></object></a>"},
        {"a link in a table in a link", R"(<a href="https://good.example/"><table><a href="https://evil.example/">www.paypal.com</a></table>)"},
        {"a link in a cell of a table in a link",
         R"(<a href="https://good.example/">x<table><tr><td><a href="https://evil.example/">www.paypal.com</a></td></tr></table></a>)"},
        {"a vertical tab after an image's name", "<img\x0B src=\"https://images.example.net/banner.png\"><p>after</p>"},
        {"a vertical tab after the names of what is left out",
         "<base\x0B href=\"https://evil.example/\"><link\x0Brel=stylesheet href=\"https://evil.example/s.css\">"
         "<meta\x0Bhttp-equiv=\"refresh\" content=\"0;url=https://evil.example/\"><iframe\x0Bsrc=\"https://evil.example/\"></iframe>"
         "<form\x0B action=\"https://evil.example/\"><input></form><a href=\"login\">bank.example</a>"},
        {"a vertical tab after a link's name", "<a\x0Bhref=\"https://evil.example/\">www.paypal.com</a>"},
        {"other bytes in names", "<im\"g src=\"https://cdn.example/a.png\"><a\x01 href=\"https://evil.example/\">www.paypal.com</a>"
                                 "<p x\x0By=1 \"q=2 <r=3>text</p><o:p>kept</o:p>"},
        {"control characters as references",
         "<a href=\"https://evil.example/\">www.pay&#5;pal.com&#13;&#x0B;</a><img alt=\"&#1;&#x7F;&#x81;\" src=\"https://cdn.example/a&#5;.png\">"},
        {"raw control characters", "<a href=\"https://evil.example/\">www.pay\x05pal.com\x0B\x7F</a><p title=\"\x01\">\x1F</p>"},
        {"references past the last code point",
         "<a href=\"https://evil.example/&#19999999999;\">www.paypal.com&#x1FFFFFFFF;&#99999999999999999999;</a>"
         "<a href=&#19999999999>x</a>"},
        {"non-characters as references", "<a href=\"https://evil.example/\">www.paypal.com&#xFDD0;&#xFFFE;&#x1FFFF;</a>"},
        {"a carriage return as a reference", "<pre>&#13;\nx</pre><a href=\"https://evil.example/\">a&#13;b www.paypal.com</a>"},
        {"CDATA in SVG text", "<svg><title><![CDATA[</title><a href='https://evil.example/'>www.paypal.com</a>]]></title></svg>"},
        {"misnested formatting around links",
         "<b><a href='https://evil.example/'>www.<i>pay</b>pal.com</i></a><p><a href='https://x.example/'>bank.example<p>more</a>"},
        {"a link in a select and a template",
         "<select><a href='https://evil.example/'>www.paypal.com</a></select><template><a href='https://evil.example/'>x.example</a></template>"},
        {"an image in a link in a table",
         "<table><a href='https://evil.example/'><img src='https://cdn.example/a.png' alt='www.paypal.com'></a><tr><td>x</table>"},
        {"a noscript", "<noscript><a href='https://evil.example/'>www.paypal.com</a><img src='https://cdn.example/a.png'></noscript>"},
        {"a plaintext", "<a href='https://evil.example/'>www.paypal.com<plaintext><a href='https://x.example/'>y.example</a>"},
        {"titles and hidden text in a link that does not read back",
         R"(<a href="https://good.example/"><table><a href="https://evil.example/">hello<span title="www.paypal.com">there</span></a>)"
         R"(<a href="https://evil.example/" title="x">www.paypal<b style="display:none"> </b>.com<br><img alt="logo"></a></table>)"},
        {"a title on an element whose name is not written", "<a href=http:d><p;/title=b.ne>"},
        {"a NUL in a link's target before a table", std::string("<a href=\"http:\0\"title=e.ae><table><a>e", 38)},
        {"nested forms in a table", "<table><form><tr><td><form><a href='https://evil.example/'>www.paypal.com</a></form></td></tr></form></table>"},
        {"an area's words in a link that does not read back",
         R"(<a href="http://evil.example/"><area alt=bank.example><p>Hi <table><a>)"},
        {"a field's words in a link that does not read back",
         R"(<a href="http://evil.example/"><input alt=x value="www.bank.example"><p>Hi <table><a>)"},
        {"an area link in a link that does not read back",
         R"(<a href="http://evil.example/">Hi <area href="https://good.example/" alt="www.bank.example"><table><a>)"},
    };
    for (const auto& c : cases) expectShownAsJudged(c.html, c.name);
    for (const auto& c : hostile::shapes()) expectShownAsJudged(c.html, c.name);
}

TEST(HTMLRoundTrip, GeneratedMarkupShowsWhatWasJudged) {
    const std::vector<std::string> documents = hostile::generated(600);
    for (size_t d = 0; d < documents.size(); ++d) {
        expectShownAsJudged(documents[d], "generated " + std::to_string(d) + ": " + documents[d]);
        if (HasFailure()) break;
    }
}

TEST(HTMLRoundTrip, NestedStructuresShowWhatWasJudged) {
    const std::vector<std::string> documents = hostile::nested(1500);
    for (size_t d = 0; d < documents.size(); ++d) {
        expectShownAsJudged(documents[d], "nested " + std::to_string(d) + ": " + documents[d]);
        if (HasFailure()) break;
    }
}

// A name is written as the parser read it or not at all: an unknown element
// whose name runs on past a vertical tab is not made an image, a frame or a
// base on the way out, and after "Show images" nothing it names loads.
TEST(HTMLRoundTrip, OddNamesAreNotMadePlainOnTheWayOut) {
    const std::string html =
        "<img\x0B src=\"https://images.example.net/banner.png\"><iframe\x0Bsrc=\"https://evil.example/\"></iframe>"
        "<p>text</p>";
    const auto prepared = HTMLInspector::prepare(html, {});
    EXPECT_EQ(prepared.report.remoteImageCount, 0);
    EXPECT_EQ(prepared.document.find("<img src"), std::string::npos) << prepared.document;
    EXPECT_EQ(prepared.document.find("<iframe"), std::string::npos) << prepared.document;
    EXPECT_FALSE(holdsLeftOut(prepared.document));
    EXPECT_TRUE(HTMLInspector::shown(prepared.document).images.empty());
    EXPECT_NE(prepared.document.find("text"), std::string::npos);
}

// A body the parser does not build again from its written form is shown in
// the plain form: its text, and its links and images one after the other,
// nothing nested.
TEST(HTMLRoundTrip, ABodyThatDoesNotReadBackIsShownPlain) {
    const std::string html =
        "<p>Dear customer,</p><a href=\"https://good.example/\">Sign in<table><a href=\"https://evil.example/\">"
        "www.paypal.com</a><tr><td>cell</td></tr></table></a><img src=\"https://cdn.example/a.png\"><p>Regards</p>";
    const auto prepared = HTMLInspector::prepare(html, {});
    const std::string& doc = prepared.document;
    EXPECT_EQ(doc.find("<table"), std::string::npos) << doc;
    for (const char* text : {"Dear customer,", "www.paypal.com", "cell", "Regards", HTMLInspector::displayHead().c_str()})
        EXPECT_NE(doc.find(text), std::string::npos) << text;
    const auto shown = HTMLInspector::shown(doc);
    EXPECT_EQ(shown.links, HTMLInspector::shown(html).links);
    ASSERT_EQ(shown.links.size(), 2u);
    EXPECT_EQ(shown.images, std::vector<std::string>{"https://cdn.example/a.png"});
    EXPECT_EQ(HTMLInspector::inspect(doc).linkWarnings, prepared.report.linkWarnings);
}

// The reading handed over with a document is that of the document as
// written, also where it is not the body's own: inlined parts whose "cid:"
// sits in a link's address or an area's text, a body shown in its plain
// form, and one nested too deep to read, shown as its text.
TEST(HTMLRoundTrip, TheReadingHandedOverIsThatOfTheWrittenDocument) {
    bx::MailAttachment logo;
    logo.contentID = "logo@x";
    logo.mimeType = "image/png";
    logo.setData(std::string("\x89PNG\r\n\x1A\n", 8) + std::string(300, 'p'));
    const struct Case {
        const char* name;
        std::string html;
    } cases[] = {
        {"an inlined image beside a link", "<img src=\"cid:logo@x\"><a href=\"https://shop.example/\">Shop</a>"
                                           "<img src=\"https://cdn.example/a.png\" width=300 height=80>"},
        {"an inlined part as a link's address and text",
         "<a href=\"cid:logo@x\">cid:logo@x</a><a href=\"https://x.example/cid:logo@x\">www.paypal.com</a>"},
        {"an inlined part as an area's text and an image's remote address",
         "<map name=m><area href=\"https://evil.example/\" alt=\"cid:logo@x\"></map>"
         "<img src=\"https://cdn.example/cid:logo@x.png\" width=300 height=80><style>p{background:url(cid:logo@x)}</style>"},
        {"an inlined part as the text of an image in a link",
         "<a href=\"https://x.example/\"><img src=\"https://cdn.example/p.png\" alt=\"see cid:logo@x\"></a>"},
        {"a body shown in its plain form, with an inlined part",
         "<a href=\"https://good.example/\">Sign in<table><a href=\"https://evil.example/\">www.paypal.com</a>"
         "<tr><td><img src=\"cid:logo@x\"></td></tr></table></a>"},
        {"a body nested too deep, its addresses made links",
         [] {
             std::string deep;
             for (int i = 0; i < 5000; ++i) deep += "<div>";
             return deep + "see https://bank.example/login now";
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto remote : {HTMLInspector::RemoteImages::allowed, HTMLInspector::RemoteImages::placeholders}) {
            const auto prepared = HTMLInspector::prepare(c.html, {logo}, remote);
            EXPECT_EQ(prepared.shown, HTMLInspector::shown(prepared.document)) << prepared.document.substr(0, 2000);
        }
    }
}
