// Links judged by what the engine draws for them, and pixels loaded only
// when the engine would draw them where a person could see them: the real
// engine, the reader's own click path, and a server that counts every
// request.

#include "Reader/MailContent.h"
#include "Reader/MailWebView.h"
#include "ReaderTestSupport.h"
#include "Safety/HTMLInspector.h"

#include <QDir>
#include <algorithm>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QWebEngineScript>
#include <gtest/gtest.h>

using namespace bx;
using namespace bx::test;

namespace {

// A listed tracker's name leads to the counting server, so that its images
// can be counted too. Set before the engine starts (the scheme's own flags
// are added to these, whichever comes first).
const bool trackerHostMapped = [] {
  // Runs once during static initialisation, before any view exists. Existing Chromium flags are
  // kept and the mapping is appended, then the result is trimmed so an empty starting value leaves
  // no leading space.
  QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  flags += " --host-resolver-rules=\"MAP us4.list-manage.com 127.0.0.1\"";
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.trimmed());
  return true;
}();

// A font the message brings along, as a data address.
QString ownFont() {
  // Returns the font file's bytes in base64. When the file is absent the result is empty and the
  // case gets an empty font source.
  QFile f(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"));
  return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll().toBase64()) : QString();
}

// An address drawn left to right by the x list of an SVG text whose
// characters are written in another order: sorted, so that the written
// order reads as no name.
const QString drawnAddress = QStringLiteral("https://www.bank.example/");
std::vector<int> svgOrder() {
  std::vector<int> order(size_t(drawnAddress.size()));
  for (size_t i = 0; i < order.size(); ++i) order[i] = int(i);
  std::stable_sort(order.begin(), order.end(), [](int a, int b) { return drawnAddress[a] < drawnAddress[b]; });
  return order;
}
// The characters in sorted order, so the text as written begins "..///:" and reads as no address.
QString svgWritten() {
  QString s;
  for (int i : svgOrder()) s += drawnAddress[i];
  return s;
}
// Each written character gets x = 4 + 12 × its original index, so the engine draws the characters
// back in address order. For example, the first written dot has index 11 and is drawn at x = 136.
QString svgPositions() {
  QStringList xs;
  for (int i : svgOrder()) xs << QString::number(4 + i * 12);
  return xs.join(' ');
}

// An inline image given as a data address, so the cases that use it need no server.
const char* const gif = "data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7";

// Each test gets a fresh, shown view and a replaced opener that records addresses instead of
// opening them. A click's outcome is therefore read from opened_ and from the link alert.
class DrawnLinkTest : public ::testing::Test {
protected:
  void SetUp() override {
    opened_.clear();
    // Set before the view is made, so every click from this view reaches the recorder.
    MailWebView::setOpener([this](const QUrl& url) { opened_ << url; });
    view_ = std::make_unique<MailWebView>();
    view_->resize(800, 600);
    view_->show();
  }
  // The view is destroyed first and the opener cleared after it, so no recorder that points into
  // this fixture outlives it.
  void TearDown() override {
    view_.reset();
    MailWebView::setOpener(nullptr);
  }

  // The body passes through HTMLInspector::prepare as shown mail does, and its link warnings go to
  // the view with it. Remote images stay blocked unless allowRemote is set.
  bool load(const std::string& body, bool allowRemote = false) {
    const HTMLInspector::Prepared prepared = HTMLInspector::prepare(body, {});
    return loadPage(*view_, prepared.document, allowRemote, prepared.report.linkWarnings);
  }

  // Where a person would click the document's first link: the middle of its
  // first drawn box, or of an area's shape on its image.
  QPoint linkPoint() {
    // The script runs in the application world and returns [] when there is no link. For an area
    // it takes the middle of the area's coords rectangle, offset by the image's position.
    // Otherwise it prefers the first non-blank text inside the link, then the first box over 4 by
    // 4 pixels, and caps x at 40 pixels in, so a long line is clicked near its start.
    QVariantList at;
    bool done = false;
    view_->page()->runJavaScript(QStringLiteral(R"JS((function () {
      var a = document.querySelector('a, area');
      if (!a) return [];
      if (a.localName === 'area') {
        var r = document.querySelector('img[usemap]').getBoundingClientRect(), c = a.coords.split(',').map(Number);
        return [r.left + (c[0] + c[2]) / 2, r.top + (c[1] + c[3]) / 2];
      }
      var rs = a.getClientRects(), best = a.getBoundingClientRect();
      // Its own words, where it has some.
      var t = document.createTreeWalker(a, NodeFilter.SHOW_TEXT), n, range = document.createRange();
      while ((n = t.nextNode())) {
        if (!/\S/.test(n.data)) continue;
        range.selectNodeContents(n);
        var tr = range.getClientRects();
        if (tr.length && tr[0].width > 4) { rs = [tr[0]]; break; }
      }
      for (var i = 0; i < rs.length; ++i) if (rs[i].width > 4 && rs[i].height > 4) { best = rs[i]; break; }
      return [best.left + Math.min(best.width / 2, 40), best.top + best.height / 2];
    })())JS"),
                                 QWebEngineScript::ApplicationWorld, [&](const QVariant& v) {
                                   at = v.toList();
                                   done = true;
                                 });
    // A timeout or an answer that is not two numbers gives a null point, which callers assert
    // against.
    if (!waitUntil([&] { return done; }) || at.size() != 2) return {};
    return QPoint(int(at[0].toDouble()), int(at[1].toDouble()));
  }

  void click(QPoint at) {
    // Clicks go to the focus proxy, the widget that receives the engine's input, so without one
    // there is nothing to click.
    ASSERT_NE(view_->focusProxy(), nullptr);
    clickAt(*view_, at);
  }

  // Both conditions are needed because the alert object can exist but be closed from an earlier
  // case.
  bool alertShowing() { return view_->linkAlert() && view_->linkAlert()->isVisible(); }

  std::unique_ptr<MailWebView> view_;
  QList<QUrl> opened_;
};

// Each shape draws one site's name while its link opens another; clicked as
// a person clicks, each asks first, naming where it really goes, and after
// Escape nothing has opened. Honest links open at once.
TEST_F(DrawnLinkTest, ALinkIsJudgedByEveryTextItDraws) {
  const QString a = QStringLiteral("<a href=\"https://evil.example/\"");
  struct Case {
    const char* name;
    QString body;
    bool confirms;
  };
  const std::vector<Case> cases = {
      {"text hidden inside the name",
       a + ">https://www.bank<span style=\"display:none\">.evil</span>.example/</a>", true},
      {"a hidden first domain", a + "><span hidden>evil.example </span>https://www.bank.example/</a>", true},
      {"soft hyphens", a + ">https://www&shy;.bank&shy;.example/</a>", true},
      {"zero-width spaces before the dots", a + ">https://www\u200B.bank\u200B.example/</a>", true},
      {"one dot leaders for dots", a + ">https://www\u2024bank\u2024example/</a>", true},
      {"a drawn image's alt text",
       a + "><img src=\"" + gif + "\" alt=\"evil.example\" width=\"1\" height=\"1\">https://www.bank.example/</a>",
       true},
      {"text drawn by a style sheet",
       "<style>.x{font-size:0}.x::after{content:\"https://www.bank.example/\";font-size:16px}</style>"
       "<a class=\"x\" href=\"https://evil.example/\">https://evil.example/</a>",
       true},
      {"an area without alt text",
       "<img src=\"" + QString(gif) + "\" usemap=\"#m\" width=\"300\" height=\"60\"><map name=\"m\">"
       "<area shape=\"rect\" coords=\"0,0,300,60\" href=\"https://evil.example/\"></map>",
       true},
      {"quotation marks a style sheet chose",
       "<style>a{quotes:\"https://www.bank.example/ \" \"\"}a::before{content:open-quote}</style>" + a +
           ">Sign in</a>",
       true},
      {"pieces reordered by layout",
       a + " style=\"display:inline-flex\"><span style=\"order:2\">.example</span><span style=\"order:1\">"
           "www.bank</span></a>",
       true},
      {"a form value inside", a + "><input value=\"https://www.bank.example/\" size=\"30\"></a>", true},
      {"a title", a + " title=\"https://www.bank.example/\">Sign in</a>", true},
      {"text of another element under an empty link",
       "<div style=\"position:relative\"><p style=\"margin:0;font-size:20px\">https://www.bank.example/</p>"
       "<a href=\"https://evil.example/\" style=\"position:absolute;left:0;top:0;width:300px;height:30px\"></a></div>",
       true},
      {"text laid over the link that lets clicks through",
       a + " style=\"display:block;width:300px;height:30px\">Sign in</a><p style=\"position:relative;top:-30px;"
           "margin:0;height:30px;pointer-events:none;background:#fff\">https://www.bank.example/</p>",
       true},
      {"the message's own font, which may draw any letter as any other",
       "<style>@font-face{font-family:shapes;src:url(data:font/ttf;base64," + ownFont() + ")}</style>" + a +
           " style=\"font-family:shapes\">Sign in</a>",
       true},
      // Text the link does not draw itself, found by the boxes, not by
      // points sampled in them.
      {"the parent's text under an empty block link",
       "<div style=\"background:#fc0;padding:70px 0 0 8px;width:528px\">https://www.bank.example/<a "
       "href=\"https://evil.example/\" style=\"display:block;height:140px;margin:-88px 0 0 -8px;position:relative\">"
       "&nbsp;</a></div>",
       true},
      {"a parent's generated text over the link",
       "<style>.p{position:relative}.p::before{content:\"https://www.bank.example/\";position:absolute;left:4px;"
       "top:4px;pointer-events:none}</style><div class=\"p\">" + a +
           " style=\"display:block;height:40px\">&nbsp;</a></div>",
       true},
      {"a positioned sibling between the points a click would sample",
       "<div style=\"position:relative\">" + a + " style=\"display:block;width:600px;height:30px\">Sign in</a>"
       "<p style=\"position:absolute;left:330px;top:2px;width:200px;margin:0;font-size:11px;pointer-events:none\">"
       "www.bank.example</p></div>",
       true},
      // Separators that draw as nothing, and spacing that pulls the words
      // of an address together.
      {"hair spaces before the dots", a + ">https://www&#x200A;.bank&#x200A;.example/</a>", true},
      {"spaces pulled shut by word spacing", a + " style=\"word-spacing:-.3em\">https:// www .bank .example/</a>",
       true},
      {"letters pulled over a space", a + " style=\"letter-spacing:-.35em;font-size:24px\">w w w . b a n k . e x a m p l e</a>",
       true},
      {"an SVG text written in another order than its x list draws it",
       "<svg width=\"400\" height=\"40\" style=\"font:16px monospace\"><a href=\"https://evil.example/\">"
       "<rect width=\"400\" height=\"40\" fill=\"#eee\"/><text y=\"25\" x=\"" + svgPositions() + "\">" +
           svgWritten() + "</text></a></svg>",
       true},
      // Parts hidden by a clip, a mask or a colour: what shows is the start.
      {"clipped by a span of fixed width",
       a + "><span style=\"display:inline-block;width:24ch;overflow:hidden;white-space:nowrap;vertical-align:bottom;"
           "font-family:monospace\">https://www.bank.example.evil.example/</span></a>",
       true},
      {"the end faded out by a mask",
       a + " style=\"-webkit-mask-image:linear-gradient(to right,#000 60%,transparent 60%)\">"
           "https://www.bank.com.evil.example/</a>",
       true},
      {"the end in the colour of the page",
       a + ">https://www.bank.com<span style=\"color:#fff\">.evil.example</span>/</a>", true},
      // Covers drawn outside any element's box: a shadow, an outline, a
      // text's shadow, and parts hidden by what an ancestor or a part of
      // the link does to them.
      {"another element's outline over the end",
       "<span style=\"position:relative\">" + a + " style=\"font:16px monospace\">https://www.bank.example.evil.example/"
       "</a><span style=\"position:absolute;left:420px;top:8px;width:1px;height:1px;outline:180px solid #fff\"></span>"
       "</span>",
       true},
      {"another element's shadow spread over the end",
       "<span style=\"position:relative\">" + a + " style=\"font:16px monospace\">https://www.bank.example.evil.example/"
       "</a><span style=\"position:absolute;left:420px;top:8px;width:1px;height:1px;box-shadow:0 0 0 180px #fff\">"
       "</span></span>",
       true},
      {"a part of the link drawing its outline inward over itself",
       a + " style=\"font:16px monospace\">https://www.bank.example<span style=\"display:inline-block;"
           "outline:12px solid #fff;outline-offset:-12px\">.evil.example/</span></a>",
       true},
      {"a part of the link whose shadow covers the text before it",
       a + " style=\"font:16px monospace\">https://www.bank.example<span>.evil.example/</span><span "
           "style=\"display:inline-block;width:1px;height:1px;box-shadow:-70px 0 0 70px #fff\"></span></a>",
       true},
      {"an inset shadow of a later sibling laid over the end",
       "<span style=\"font:16px monospace\">" + a + ">https://www.bank.example.evil.example/</a><span "
       "style=\"display:inline-block;width:140px;height:24px;margin-left:-140px;vertical-align:middle;"
       "box-shadow:inset 0 0 0 70px #fff\"></span></span>",
       true},
      {"a box laid over the end",
       "<span style=\"position:relative\">" + a + " style=\"font:16px monospace\">https://www.bank.example.evil.example/"
       "</a><span style=\"position:absolute;right:0;top:0;width:134px;height:100%;background:#fff\"></span></span>",
       true},
      {"another text's shadow over the end",
       "<span style=\"position:relative\">" + a + " style=\"font:16px monospace\">https://www.bank.example.evil.example/"
       "</a><span style=\"position:absolute;left:232px;top:40px;font:16px monospace;color:transparent;"
       "text-shadow:0 -40px 0 #fff\">&#x2588;&#x2588;&#x2588;&#x2588;&#x2588;&#x2588;&#x2588;&#x2588;&#x2588;"
       "&#x2588;&#x2588;&#x2588;&#x2588;&#x2588;</span></span>",
       true},
      {"an empty generated box laid over the end",
       "<style>.c{position:relative}.c::after{content:\"\";position:absolute;right:0;top:0;width:134px;height:100%;"
       "background:#fff}</style><span class=\"c\">" + a + " style=\"font:16px monospace\">"
       "https://www.bank.example.evil.example/</a></span>",
       true},
      {"the end clipped by a parent's clip path",
       "<span style=\"display:inline-block;clip-path:inset(0 134px 0 0)\">" + a +
           " style=\"font:16px monospace\">https://www.bank.example.evil.example/</a></span>",
       true},
      {"the end faded out by a parent's mask",
       "<span style=\"display:inline-block;-webkit-mask-image:linear-gradient(to right,#000 60%,transparent 60%)\">" +
           a + " style=\"font:16px monospace\">https://www.bank.example.evil.example/</a></span>",
       true},
      {"a transparent part inside the name",
       a + " style=\"font:16px monospace\">https://www.bank.example<span style=\"opacity:0\">.evil.example</span>/</a>",
       true},
      {"a part squeezed to nothing", a + ">https://www.bank.example<span style=\"font-size:0\">.evil.example</span>/</a>",
       true},
      {"honest words in a web font that never loaded",
       "<style>@font-face{font-family:web;src:url(https://fonts.example/web.woff2)}</style>" + a +
           " style=\"font-family:web,sans-serif\">Sign in</a>",
       false},
      {"honest words", a + ">Click here</a>", false},
      {"honest own domain", a + ">https://www.evil.example/account</a>", false},
      {"honest image logo", a + "><img src=\"" + gif + "\" alt=\"Evil Corp\" width=\"120\" height=\"40\"></a>", false},
      {"honest arrow drawn by a style sheet", "<style>a::after{content:\" \\2192\"}</style>" + a + ">Read more</a>",
       false},
      {"honest fancy button",
       a + " style=\"display:inline-block;padding:12px 28px;background:linear-gradient(#f60,#c30);color:#fff;"
           "border-radius:24px;letter-spacing:.12em;text-transform:uppercase;text-shadow:0 1px 0 #000;"
           "box-shadow:0 2px 4px rgba(0,0,0,.3)\">Shop now</a>",
       false},
      {"honest own domain spaced out", a + " style=\"letter-spacing:3px\">www.evil.example</a>", false},
      {"honest link in a paragraph of tight lines that names another site",
       "<p style=\"width:260px;line-height:1;font-size:16px\">Our partners at www.bank.example send their "
       "regards; this is " + a + ">our own offer</a> and the next line names www.bank.example as well.</p>",
       false},
  };
  // One view serves every case, so the opened list is cleared before each load and any alert is
  // dismissed before the next one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    opened_.clear();
    // Each case is loaded as a complete page of its own.
    ASSERT_TRUE(load(("<!doctype html><html><body>" + c.body + "</body></html>").toStdString()));
    const QPoint at = linkPoint();
    ASSERT_FALSE(at.isNull());
    click(at);
    if (!c.confirms) {
      // An honest link must open exactly once, to evil.example, with no alert. If an alert shows,
      // its text is printed with the failure.
      ASSERT_TRUE(waitUntil([&] { return !opened_.isEmpty() || alertShowing(); }, 5000));
      EXPECT_FALSE(alertShowing()) << view_->linkAlert()->text().toStdString();
      ASSERT_EQ(opened_.size(), 1);
      EXPECT_EQ(opened_.first().host(), "evil.example");
      continue;
    }
    ASSERT_TRUE(waitUntil([&] { return alertShowing() || !opened_.isEmpty(); }, 5000));
    // Every shape is tried, so that a failure names each one that opens.
    if (!alertShowing()) {
      ADD_FAILURE() << "opened without asking";
      opened_.clear();
      continue;
    }
    // The alert must name the real destination host first.
    EXPECT_TRUE(view_->linkAlert()->informativeText().startsWith("It opens evil.example"))
        << view_->linkAlert()->informativeText().toStdString();
    // A screenshot is saved for the image-map case only.
    if (c.body.contains("<area")) shoot(view_->linkAlert(), "link-unchecked");
    // Escape must dismiss the alert without opening anything. The 300 ms spin gives any open that
    // is still queued time to arrive before the check.
    QTest::keyClick(view_->linkAlert(), Qt::Key_Escape);
    spin(300);
    EXPECT_FALSE(alertShowing());
    EXPECT_TRUE(opened_.isEmpty());
  }
}

// A page of many thousand elements is read by its boxes too, through an
// index of where they lie: text that no point sampled over the link would
// hit still asks, and honest links on the same page open at once.
TEST_F(DrawnLinkTest, ALargePageIsJudgedByItsBoxesToo) {
  // 7000 spans give the page many thousand elements.
  QString filler = QStringLiteral("<p>");
  for (int i = 0; i < 7000; ++i) filler += QStringLiteral("<span>word</span> ");
  filler += QStringLiteral("</p>");
  const QString a = QStringLiteral("<a href=\"https://evil.example/\"");
  struct Case {
    const char* name;
    QString body;
    bool confirms;
  };
  // In the second case the filler sits between the link and the text laid over it, so the covering
  // paragraph comes thousands of elements later in document order.
  const std::vector<Case> cases = {
      {"a sibling that lets clicks through between the sampled points",
       "<div style=\"position:relative\">" + a + " style=\"display:block;width:600px;height:30px\">Sign in</a>"
       "<p style=\"position:absolute;left:330px;top:2px;width:200px;margin:0;font-size:11px;pointer-events:none\">"
       "www.bank.example</p></div>",
       true},
      {"text placed over the link from far down the page",
       a + " style=\"display:block;width:600px;height:30px\">Sign in</a>" + filler +
           "<p style=\"position:absolute;left:330px;top:10px;margin:0;font-size:11px;pointer-events:none\">"
           "www.bank.example</p>",
       true},
      {"another element's shadow spread over the end",
       "<span style=\"position:relative\">" + a + " style=\"font:16px monospace\">https://www.bank.example.evil.example/"
       "</a><span style=\"position:absolute;left:420px;top:8px;width:1px;height:1px;box-shadow:0 0 0 180px #fff\">"
       "</span></span>",
       true},
      {"honest words", a + ">Shop now</a>", false},
      {"honest own domain", a + ">https://www.evil.example/account</a>", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    opened_.clear();
    // Filler follows every case's body too, so honest links are also checked on a page this large.
    ASSERT_TRUE(load(("<!doctype html><html><body>" + c.body + filler + "</body></html>").toStdString()));
    const QPoint at = linkPoint();
    ASSERT_FALSE(at.isNull());
    click(at);
    ASSERT_TRUE(waitUntil([&] { return !opened_.isEmpty() || alertShowing(); }, 5000));
    // Whether an alert shows must match the case in both directions.
    EXPECT_EQ(alertShowing(), c.confirms);
    if (alertShowing()) {
      EXPECT_TRUE(view_->linkAlert()->informativeText().startsWith("It opens evil.example"))
          << view_->linkAlert()->text().toStdString();
      QTest::keyClick(view_->linkAlert(), Qt::Key_Escape);
      // Waiting for the alert to close keeps it from counting as showing for the next case.
      ASSERT_TRUE(waitUntil([&] { return !alertShowing(); }));
    }
    // Deceptive links, once dismissed with Escape, open nothing; honest ones open exactly once.
    EXPECT_EQ(opened_.size(), c.confirms ? 0 : 1);
  }
}

// The index follows the layout: text that a smaller window brings over a
// link, from far away on a large page, is read at the next click.
TEST_F(DrawnLinkTest, ALargePageIsReadAgainOnceItsLayoutChanges) {
  QString filler = QStringLiteral("<p>");
  for (int i = 0; i < 7000; ++i) filler += QStringLiteral("<span>word</span> ");
  // The paragraph's top is calc(300vh - 1790px). At this 1000-pixel height that is 3000 - 1790 =
  // 1210 px, far below the 30-pixel link, so the first click must open without asking.
  view_->resize(800, 1000);
  ASSERT_TRUE(load(("<!doctype html><html><body><a href=\"https://evil.example/\" style=\"display:block;width:600px;"
                    "height:30px\">Sign in</a><p style=\"position:absolute;left:330px;top:calc(300vh - 1790px);"
                    "margin:0;font-size:11px;pointer-events:none\">www.bank.example</p>" + filler + "</p></body></html>")
                       .toStdString()));
  click(linkPoint());
  ASSERT_TRUE(waitUntil([&] { return !opened_.isEmpty() || alertShowing(); }, 5000));
  ASSERT_FALSE(alertShowing());
  opened_.clear();
  // At 600 pixels the same top is 1800 - 1790 = 10 px, which puts the paragraph over the link; the
  // page has to be read again for this to be noticed.
  view_->resize(800, 600);
  bool moved = false;
  // The resize reaches the page asynchronously, so the query is sent again on each poll until the
  // page reports the new height.
  ASSERT_TRUE(waitUntil([&] {
    view_->page()->runJavaScript(QStringLiteral("innerHeight === 600"), QWebEngineScript::ApplicationWorld,
                                 [&](const QVariant& v) { moved = v.toBool(); });
    return moved;
  }));
  // The click point is computed the same way, but the text now lies over the link, so an alert
  // must show and Escape must leave nothing opened.
  click(linkPoint());
  ASSERT_TRUE(waitUntil([&] { return !opened_.isEmpty() || alertShowing(); }, 5000));
  ASSERT_TRUE(alertShowing());
  QTest::keyClick(view_->linkAlert(), Qt::Key_Escape);
  ASSERT_TRUE(waitUntil([&] { return !alertShowing(); }));
  EXPECT_TRUE(opened_.isEmpty());
}

// An address whose host no parser takes (a label of 158 characters) is not
// a dead click: the person is told it could not be read, and nothing opens.
TEST_F(DrawnLinkTest, ALinkWhoseAddressCannotBeReadSaysSoAndOpensNothing) {
  // 158 characters is far over the 63-character limit that DNS sets for a single label.
  const std::string label(158, 'a');
  ASSERT_TRUE(load("<a href=\"https://" + label + ".example/\" style=\"display:block;width:300px;height:40px\">"
                   "Open the statement</a>"));
  click(linkPoint());
  ASSERT_TRUE(waitUntil([&] { return alertShowing(); }, 5000));
  EXPECT_EQ(view_->linkAlert()->text(), "This link’s address couldn’t be read");
  shoot(view_->linkAlert(), "link-address-unreadable");
  // A single button: the alert offers no way to open the link.
  ASSERT_EQ(view_->linkAlert()->buttons().size(), 1);
  QTest::keyClick(view_->linkAlert(), Qt::Key_Escape);
  spin(300);
  EXPECT_TRUE(opened_.isEmpty());
}

// A template that declares a shadow root is drawn by the engine, yet no
// script can read inside a closed one: what it holds would sit inside the
// link unjudged. Shown mail keeps every template inert.
TEST_F(DrawnLinkTest, ATemplateNeverDrawsAShadowRoot) {
  // Both attribute names for a declarative shadow root are tried.
  for (const char* attribute : {"shadowroot", "shadowrootmode"}) {
    SCOPED_TRACE(attribute);
    ASSERT_TRUE(load(std::string("<!doctype html><html><body><a href=\"https://evil.example/\"><span id=\"inside\">"
                                 "<template ") + attribute + "=\"closed\">https://www.bank.example/</template></span>"
                                 "Sign in to " + attribute + "</a></body></html>"));
    // The span holds only the template, so a width of zero means the template's content was never
    // drawn.
    QVariant width;
    bool done = false;
    view_->page()->runJavaScript(QStringLiteral("document.getElementById('inside').getBoundingClientRect().width"),
                                 QWebEngineScript::ApplicationWorld, [&](const QVariant& v) {
                                   width = v;
                                   done = true;
                                 });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(width.toDouble(), 0.0);
  }
}

// Pixels no one can see, each beside a decoy anyone can: with images
// allowed, only the decoy reaches the server.
TEST_F(DrawnLinkTest, OnlyImagesTheEngineDrawsWhereAPersonCanSeeThemLoad) {
  // The server records each request as a line such as "GET /decoy.png". The tracker host reaches
  // it through the resolver mapping set at start-up.
  CountServer server;
  ASSERT_GT(server.port(), 0);
  const QString tracker = QStringLiteral("http://us4.list-manage.com:%1").arg(server.port());
  struct Case {
    const char* name;
    QString body;
  };
  // No image here may load, even with remote images allowed. TRACKER and BASE in each body are
  // replaced with the server's addresses below.
  const std::vector<Case> cases = {
      {"a listed tracker sized auto", "<img src=\"TRACKER/auto.gif\" width=\"auto\">"},
      {"nearly transparent", "<img src=\"BASE/faint.png\" width=\"100\" height=\"100\" style=\"opacity:.01\">"},
      {"no width in a small box", "<div style=\"width:50px\"><img src=\"BASE/zero.png\" width=\"0%\"></div>"},
      {"one per cent of a small box", "<div style=\"width:100px\"><img src=\"BASE/one.png\" width=\"1%\"></div>"},
      {"a wide candidate drawn at one pixel",
       "<img src=\"BASE/srcset.png\" srcset=\"BASE/srcset-wide.png 4000w\" sizes=\"1px\">"},
      {"a nearly transparent ancestor",
       "<div style=\"opacity:.05\"><img src=\"BASE/ancestor.png\" width=\"100\" height=\"100\"></div>"},
      {"a filter that fades it out",
       "<img src=\"BASE/filter.png\" width=\"100\" height=\"100\" style=\"filter:opacity(0)\">"},
      {"clipped by its own clip path",
       "<img src=\"BASE/inset.png\" width=\"100\" height=\"100\" style=\"clip-path:inset(50%)\">"},
      {"clipped to a one-pixel circle",
       "<img src=\"BASE/circle.png\" width=\"100\" height=\"100\" style=\"clip-path:circle(1px at 10px 10px)\">"},
      {"clipped to a one-pixel ellipse",
       "<img src=\"BASE/ellipse.png\" width=\"100\" height=\"100\" style=\"clip-path:ellipse(1px 1px)\">"},
      {"clipped to a sliver of a polygon",
       "<img src=\"BASE/polygon.png\" width=\"100\" height=\"100\" "
       "style=\"clip-path:polygon(0 0, 100% 0, 100% 1px)\">"},
      {"clipped by a shape nobody can measure",
       "<img src=\"BASE/path.png\" width=\"100\" height=\"100\" style=\"clip-path:path('M0 0 L1 0 L1 1 Z')\">"},
      {"clipped to nothing",
       "<img src=\"BASE/clip.png\" width=\"100\" height=\"100\" style=\"position:absolute;clip:rect(0,0,0,0)\">"},
      {"a style keyed to its size attributes",
       "<style>img[width=\"300\"]{width:1px!important;height:1px!important}</style>"
       "<img src=\"BASE/keyed.png\" width=\"300\" height=\"200\">"},
      {"covered by another element",
       "<div style=\"position:relative\"><img src=\"BASE/covered.png\" width=\"100\" height=\"100\">"
       "<div style=\"position:absolute;left:0;top:0;width:100px;height:100px;background:#fff\"></div></div>"},
      // The image's own attributes and the page's rules, as they are while
      // its request is refused: a rule keyed on the address never matches
      // a placeholder.
      {"hidden by a rule keyed on its address",
       "<style>img[src*=\"by-address\"]{display:none}</style><img src=\"BASE/by-address.png\" width=\"100\" "
       "height=\"100\">"},
      {"moved away by a rule keyed on its address",
       "<style>img[src$=\"moved.png\"]{position:absolute;left:-9000px}</style><img src=\"BASE/moved.png\" "
       "width=\"100\" height=\"100\">"},
      // Rules keyed on the address that change a neighbour rather than
      // the image: the neighbour covers it only with its real address.
      {"covered by the next sibling through a rule keyed on its address",
       "<style>img[src^=\"http:\"] + div{position:relative;margin-top:-104px;height:104px;background:#fff}</style>"
       "<img src=\"BASE/next-sibling.png\" width=\"100\" height=\"100\"><div></div>"},
      {"covered by a later sibling through a rule keyed on its address",
       "<style>img[src*=\"track\"] ~ div{position:absolute;left:0;top:0;width:300px;height:300px;background:#fff}"
       "</style><div style=\"position:relative\"><img src=\"BASE/track-later.png\" width=\"100\" height=\"100\">"
       "<p>Hello</p><div></div></div>"},
      {"covered through a rule keyed on its candidates",
       "<style>img[srcset*=\"wide\"] + div{position:relative;margin-top:-104px;height:104px;background:#fff}</style>"
       "<img src=\"BASE/candidates.png\" srcset=\"BASE/wide.png 2x\" width=\"100\" height=\"100\"><div></div>"},
      // What the engine does not call visible, or this reading cannot
      // measure, stays blocked.
      {"a transparent mask",
       "<img src=\"BASE/mask.png\" width=\"100\" height=\"100\" "
       "style=\"-webkit-mask-image:linear-gradient(transparent,transparent)\">"},
      {"a parent whose content is not drawn",
       "<div style=\"content-visibility:hidden\"><img src=\"BASE/content-visibility.png\" width=\"100\" "
       "height=\"100\"></div>"},
      {"fixed far outside the viewport",
       "<div style=\"height:3000px\"></div><img src=\"BASE/fixed.png\" width=\"100\" height=\"100\" "
       "style=\"position:fixed;left:0;top:1500px\">"},
      {"below the first screen of a page that cannot scroll",
       "<style>html,body{overflow:hidden;height:100%}</style><div style=\"height:1500px\"></div>"
       "<img src=\"BASE/no-scroll.png\" width=\"100\" height=\"100\">"},
      {"padding around an empty content box",
       "<img src=\"BASE/padding.png\" style=\"width:0;height:0;padding:50px;background:#eee\">"},
      {"the picture moved out of its box",
       "<img src=\"BASE/object-position.png\" width=\"100\" height=\"100\" style=\"object-position:-9999px 0\">"},
      {"three pixels square", "<img src=\"BASE/three.png\" width=\"3\" height=\"3\">"},
      {"large but scaled down to three pixels",
       "<img src=\"BASE/scaled.png\" width=\"600\" height=\"600\" style=\"transform:scale(.005);"
       "transform-origin:0 0\">"},
  };
  // A round picture is not hidden: a clip that leaves it large loads.
  const std::vector<Case> honest = {
      {"a round avatar", "<img src=\"BASE/avatar.png\" width=\"100\" height=\"100\" style=\"clip-path:circle(50%)\">"},
      {"a diamond", "<img src=\"BASE/diamond.png\" width=\"100\" height=\"100\" "
                    "style=\"clip-path:polygon(50% 0, 100% 50%, 50% 100%, 0 50%)\">"},
      {"a banner with only its width and a text", "<img src=\"BASE/banner.png\" width=\"600\" alt=\"Spring sale\">"},
      {"a picture without a declared size", "<img src=\"BASE/undeclared.png\" alt=\"\">"},
      {"a picture kept to its box's top", "<img src=\"BASE/cover.png\" width=\"200\" height=\"100\" "
                                          "style=\"object-fit:cover;object-position:top\">"},
  };
  // Each case must add exactly one request to the server's list, and that request must be the
  // decoy's.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Requests are counted from this point on, because the server keeps the requests of every
    // earlier case.
    const int before = int(server.requests().size());
    // The decoy first: a tall case leaves it on the first screen.
    const QString body = QStringLiteral("<p><img src=\"%1/decoy.png\" width=\"120\" height=\"60\" alt=\"decoy\"></p>")
                             .arg(server.base()) +
                         QString(c.body).replace("TRACKER", tracker).replace("BASE", server.base());
    bool measured = false;
    // imagesMeasured marks the end of the view's measuring pass. The connection is dropped
    // afterwards so it does not count a later load.
    auto conn = QObject::connect(view_.get(), &MailWebView::imagesMeasured, [&] { measured = true; });
    ASSERT_TRUE(load(("<!doctype html><html><body>" + body + "</body></html>").toStdString(), true));
    ASSERT_TRUE(waitUntil([&] { return measured; }, 20000));
    QObject::disconnect(conn);
    // The decoy's request shows that remote loading works for this page. The 700 ms spin then
    // gives a hidden image's request time to arrive before the list is compared.
    ASSERT_TRUE(waitUntil([&] { return int(server.requests().size()) > before; }, 8000));
    spin(700);
    EXPECT_EQ(server.requests().mid(before), QStringList{"GET /decoy.png"});
  }
  // Each honest picture must load exactly once: a large clip, a declared width alone, no declared
  // size, and object-fit that keeps the picture in view.
  for (const auto& c : honest) {
    SCOPED_TRACE(c.name);
    const int before = int(server.requests().size());
    const QString body = QString(c.body).replace("BASE", server.base());
    bool measured = false;
    auto conn = QObject::connect(view_.get(), &MailWebView::imagesMeasured, [&] { measured = true; });
    ASSERT_TRUE(load(("<!doctype html><html><body>" + body + "</body></html>").toStdString(), true));
    ASSERT_TRUE(waitUntil([&] { return measured; }));
    QObject::disconnect(conn);
    ASSERT_TRUE(waitUntil([&] { return int(server.requests().size()) > before; }));
    EXPECT_EQ(server.requests().mid(before).size(), 1);
  }
  // Without a doctype too, where the engine styles an image that shows its
  // alternative text a little differently.
  for (const auto& c : honest) {
    // In this pass it is enough that each picture loads; the request count is not checked again.
    SCOPED_TRACE(c.name);
    const int before = int(server.requests().size());
    bool measured = false;
    auto conn = QObject::connect(view_.get(), &MailWebView::imagesMeasured, [&] { measured = true; });
    ASSERT_TRUE(load(("<html><body>" + QString(c.body).replace("BASE", server.base()) + "</body></html>").toStdString(),
                     true));
    ASSERT_TRUE(waitUntil([&] { return measured; }));
    QObject::disconnect(conn);
    ASSERT_TRUE(waitUntil([&] { return int(server.requests().size()) > before; }));
  }
}

// A long newsletter: an image far down loads once it is scrolled to and the
// engine then says it is seen; one down there that something covers, or a
// filter or blend mode makes unseen, never does.
TEST_F(DrawnLinkTest, AnImageBelowTheFirstScreenLoadsWhenScrolledToAndSeen) {
  CountServer server;
  ASSERT_GT(server.port(), 0);
  // The top image sits on the first screen. 80 paragraphs push far.png below it, and another 80
  // push the three unseen images further still.
  QString body = QStringLiteral("<p><img src=\"BASE/top.png\" width=\"600\" height=\"200\" alt=\"Top\"></p>");
  auto words = [&body](int n) {
    for (int i = 0; i < n; ++i)
      body += QStringLiteral("<p>Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor "
                             "incididunt ut labore et dolore magna aliqua.</p>");
  };
  words(80);
  body += QStringLiteral("<p id=\"far\"><img src=\"BASE/far.png\" width=\"600\" height=\"200\" alt=\"Far\"></p>");
  words(80);
  // Three images that must never load: one under a white box, one turned black on black by
  // brightness(0), and one lightened onto white by mix-blend-mode, which leaves only white.
  body += QStringLiteral(
      "<div id=\"hidden\" style=\"position:relative\"><img src=\"BASE/far-covered.png\" width=\"200\" "
      "height=\"100\"><div style=\"position:absolute;left:0;top:0;width:200px;height:100px;background:#fff\"></div>"
      "</div><div style=\"background:#000\"><img src=\"BASE/far-dark.png\" width=\"200\" height=\"100\" "
      "style=\"filter:brightness(0)\"></div><div style=\"background:#fff\"><img src=\"BASE/far-blend.png\" "
      "width=\"200\" height=\"100\" style=\"mix-blend-mode:lighten\"></div>");
  words(20);
  body.replace("BASE", server.base());
  bool measured = false;
  auto conn = QObject::connect(view_.get(), &MailWebView::imagesMeasured, [&] { measured = true; });
  ASSERT_TRUE(load(("<!doctype html><html><body>" + body + "</body></html>").toStdString(), true));
  // The measuring pass on a page this long is given up to 20 seconds.
  ASSERT_TRUE(waitUntil([&] { return measured; }, 20000));
  ASSERT_TRUE(waitUntil([&] { return server.requests().contains("GET /top.png"); }, 8000));
  spin(500);
  // Before any scrolling, only the top image may have loaded.
  EXPECT_EQ(server.requests(), QStringList{"GET /top.png"});
  // The scroll runs as page script, and the lambda waits for its answer before the server is
  // checked.
  auto scrollTo = [&](const char* id) {
    bool done = false;
    view_->page()->runJavaScript(QStringLiteral("document.getElementById('%1').scrollIntoView()").arg(id),
                                 QWebEngineScript::ApplicationWorld, [&](const QVariant&) { done = true; });
    ASSERT_TRUE(waitUntil([&] { return done; }));
  };
  scrollTo("far");
  // far.png must load once it has been scrolled into view; on failure the requests so far are
  // listed.
  ASSERT_TRUE(waitUntil([&] { return server.requests().contains("GET /far.png"); }, 8000))
      << server.requests().join(", ").toStdString();
  // After scrolling to the three unseen images and waiting 1.5 seconds, the list must still hold
  // only the two images that were seen.
  scrollTo("hidden");
  spin(1500);
  EXPECT_EQ(server.requests(), (QStringList{"GET /top.png", "GET /far.png"}));
}

}  // namespace
