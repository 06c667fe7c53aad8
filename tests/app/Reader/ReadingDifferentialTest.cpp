// The inspector and the web engine must read a message alike: every link
// and image the engine's DOM holds for a shown document is one the
// inspector's tree holds, with the same target, and every link whose text
// names another site is warned about. The engine's DOM is read by a script
// in an isolated world (the page's own scripts stay off).

#include "Reader/MailContent.h"
#include "Reader/MailDocument.h"
#include "Reader/MailWebView.h"
#include "ReaderTestSupport.h"
#include "Safety/HTMLCompaction.h"
#include "Safety/HTMLInspector.h"

#include <QRandomGenerator>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <gtest/gtest.h>

#include <algorithm>

using namespace bx;
using namespace bx::test;

namespace {

// Links (target and text, read as the inspector reads them) and image
// addresses of the live DOM, in document order.
const char* const readDom = R"JS((function () {
  function text(n) {
    var out = '';
    var stack = [n];
    while (stack.length) {
      var x = stack.pop();
      if (x.nodeType === 3) { out += x.data; continue; }
      if (x.nodeType !== 1) continue;
      var t = x.localName;
      if (t === 'script' || t === 'style' || t === 'template') continue;
      if (t === 'br') out += ' ';
      if (t === 'img' && x.namespaceURI === 'http://www.w3.org/1999/xhtml' && x.hasAttribute('alt'))
        out += ' ' + x.getAttribute('alt') + ' ';
      for (var c = x.lastChild; c; c = c.previousSibling) stack.push(c);
    }
    return out.replace(/[ \t\n\f\r]+/g, ' ').trim();
  }
  var xlink = 'http://www.w3.org/1999/xlink', links = [], images = [];
  document.querySelectorAll('a, area').forEach(function (el) {
    var svg = el.namespaceURI === 'http://www.w3.org/2000/svg';
    // Links are HTML's <a> and <area>, and SVG's <a>; an <area> inside
    // SVG is an unknown element.
    if (!(el.namespaceURI === 'http://www.w3.org/1999/xhtml' || (svg && el.localName === 'a'))) return;
    if (!el.hasAttribute('href') && !(svg && el.hasAttributeNS(xlink, 'href'))) return;
    var href = svg ? new URL(el.href.baseVal, document.baseURI).href : el.href;
    links.push([href, el.localName === 'area' ? (el.getAttribute('alt') || '').trim() : text(el)]);
  });
  for (var i = 0; i < document.images.length; i++)
    if (document.images[i].hasAttribute('src')) images.push(document.images[i].src);
  return {links: links, images: images};
})())JS";

bool navigable(const QUrl& url) {
  const QString s = url.scheme().toLower();
  return s == "http" || s == "https" || s == "mailto";
}

// Hostile documents by family: each is a way the two readings once parted.
std::vector<std::pair<std::string, std::string>> hostileTable() {
  // Each entry pairs a name, printed only when the entry fails, with markup handed unchanged to
  // compare().
  return {
      {"duplicate href", R"(<a href="https://evil.example/" href="https://bank.example/">bank.example</a>)"},
      {"white space around", "<a href=\"\n \t https://evil.example/x \x01\">bank.example</a>"},
      {"no slashes", R"(<a href="https:evil.example">bank.example</a>)"},
      {"backslashes", R"(<a href="https:\\evil.example\">bank.example</a><a href="https:/\evil.example/">bank.example</a>)"},
      {"base href", R"(<head><base href="https://evil.example/"></head><a href="login">bank.example</a>)"},
      {"long text", "<a href=\"https://evil.example/\">bank.example " + std::string(260, 'y') + "</a>"},
      {"image map", R"(<img src="data:image/gif;base64,R0lGODlhAQABAAAAACw=" usemap="#m"><map name="m"><area href="https://evil.example/" alt="bank.example" coords="0,0,5,5"></map>)"},
      {"svg link", R"(<svg><a xlink:href="https://evil.example/"><text y="10">bank.example</text></a></svg>)"},
      {"entities", R"(<a href="https&#x3A;&#x2F;&#x2F;evil&period;example/">bank&#46;example</a>)"},
      {"tab in scheme", "<a href=\"ht\ttps://evil.example/\">bank.example</a>"},
      {"foster parenting", R"(<table><a href="https://evil.example/">bank.example</a><tr><td>x</td></tr></table>)"},
      {"nested anchors", R"(<a href="https://one.example/">one.example <a href="https://evil.example/">bank.example</a></a>)"},
      {"malformed end tags", R"(<a href="https://evil.example/">bank</a foo>.example</a><p>x</ p></div>)"},
      {"formatting across blocks", R"(<b><a href="https://evil.example/">bank<p>.example</b></p></a>)"},
      {"unclosed attribute quote", R"(<a href='https://evil.example/>bank.example</a><a href="https://two.example/">two.example</a>)"},
      {"comment tricks", R"(<!-- <a href="https://hidden.example/"> --!><a href="https://evil.example/">bank.example</a><!--->)"},
      {"noscript", R"(<noscript><a href="https://evil.example/">bank.example</a></noscript>)"},
      {"template", R"(<template><a href="https://evil.example/">bank.example</a></template><a href="https://ok.example/">ok.example</a>)"},
      {"select and textarea", R"(<select><a href="https://evil.example/">bank.example</a></select><textarea><a href="https://x.example/">x</a></textarea>)"},
      {"raw text", R"(<xmp><a href="https://evil.example/">bank.example</a></xmp><style></style><a href="https://two.example/">bank.example</a>)"},
      {"IP in hex", R"(<a href="http://0x7f.0.0.1/">bank.example</a>)"},
      {"userinfo", R"(<a href="https://bank.example@evil.example/">bank.example</a>)"},
      {"percent host", R"(<a href="https://%65vil.example/">bank.example</a>)"},
      {"image white space", "<img src=\"\n https://cdn.example/a.png\"><img src=\"https:cdn.example/b.png\"><img src=\"https:\\\\cdn.example\\c.png\">"},
      {"image duplicates", R"(<img src="https://cdn.example/a.png" src="https://cdn.example/b.png" width="9"><image src="https://cdn.example/c.png">)"},
      {"plaintext", R"(<a href="https://ok.example/">ok.example</a><plaintext><a href="https://evil.example/">bank.example</a>)"},
      // Trees the parser does not build again from their written form.
      {"a form closed in MathML text", R"(<form><math><mtext></form><form><mglyph><style></math><img src="http://t.list-manage.com/track/open.php?u=1" width=1 height=1><a href="http://evil.example/">www.paypal.com</a>)"},
      {"a link in an object in a link", R"(<a href=https://good.example/>x<object><a href=https://evil.example/>www.paypal.com</a></object></a>)"},
      {"a link in a table in a link", R"(<a href="https://good.example/"><table><a href="https://evil.example/">www.paypal.com</a></table>)"},
      {"a vertical tab after names", "<img\x0B src=\"https://cdn.example/banner.png\"><a\x0Bhref=\"https://evil.example/\">www.paypal.com</a>"
                                     "<base\x0B href=\"https://evil.example/\"><a href=\"login\">bank.example</a>"},
      {"control characters", "<a href=\"https://evil.example/\">www.pay&#5;pal.com&#13;\x05</a><img alt=\"&#1;\" src=\"https://cdn.example/a&#5;.png\">"},
  };
}

// Random markup from the pieces that part parsers: nesting, duplicate
// attributes, odd white space, malformed end tags, entities.
std::string generated(QRandomGenerator& rng) {
  // The href pool mixes absolute, scheme-relative, relative, entity-escaped and non-navigable
  // targets, so both the navigable() filter and linkKey normalisation in compare() meet every
  // kind.
  static const char* const hrefs[] = {
      "https://evil.example/",  " https://evil.example/a ", "https:evil.example", "https:\\\\evil.example\\x",
      "HTTPS://Bank.Example/",  "https://bank.example/p?q=1&amp;r=2", "mailto:x@bank.example",
      "ht&#x09;tps://evil.example/", "https://evil.example/%7e?x#frag", "relative/path", "//evil.example/",
      "http://203.0.113.7/", "javascript:void(0)", "https://b&#252;cher.example/"};
  // Some texts name a host and some do not; the last is white space only, so link text that trims
  // to nothing also reaches the warning check.
  static const char* const texts[] = {"bank.example", "Bank.Example/login", "click here", "www.evil.example",
                                      "report.pdf", "b&#97;nk.example", "bank .example", "  "};
  static const char* const opens[] = {"<div>", "<p>", "<b>", "<i>", "<table>", "<tr>", "<td>", "<span class=x>",
                                      "<ul><li>", "<font color=red>", "<svg>", "<em>", "<form>", "<select>"};
  // Besides ordinary end tags, this pool holds malformed ones: a space before the bracket, an
  // attribute, a space after the slash, and a bare "</".
  static const char* const closes[] = {"</div>", "</p>", "</b>", "</i>", "</table>", "</tr>", "</td>", "</span>",
                                       "</li></ul>", "</font>", "</svg>", "</em>", "</a >", "</a x=1>", "</ a>",
                                       "</form>", "</select>", "</"};
  // bounded(n) yields 0 to n-1 and std::size gives the array's element count, so every index stays
  // in range and each piece is equally likely.
  auto pick = [&](const auto& list) { return std::string(list[rng.bounded(int(std::size(list)))]); };
  std::string html;
  // Half the documents carry a doctype, so markup is parsed both with and without one, which the
  // HTML parser treats differently.
  if (rng.bounded(2)) html += "<!doctype html>";
  // bounded(16) yields 0 to 15, so each document has 8 to 23 pieces.
  const int pieces = 8 + rng.bounded(16);
  for (int i = 0; i < pieces; ++i) {
    // bounded(6) picks the kind of piece: 0 an opening tag, 1 an end tag, 2 a link, 3 an image, 4
    // bare text, and 5 (default) an area outside any map.
    switch (rng.bounded(6)) {
      case 0: html += pick(opens); break;
      case 1: html += pick(closes); break;
      case 2: {
        std::string a = "<a";
        // A link gets one to three href attributes, split by a space or a newline; with duplicates
        // the HTML parser keeps the first, which the inspector must match.
        const int n = 1 + rng.bounded(3);
        for (int k = 0; k < n; ++k) a += (rng.bounded(2) ? "\n" : " ") + std::string("href=\"") + pick(hrefs) + "\"";
        // The end tag is left off when bounded(3) returns 0, one time in three, so later pieces
        // land inside an open anchor.
        html += a + ">" + pick(texts) + (rng.bounded(3) ? "</a>" : "");
        break;
      }
      case 3: {
        std::string img = "<img";
        // One or two src attributes; the optional tab is leading white space that URL parsing
        // strips.
        const int n = 1 + rng.bounded(2);
        for (int k = 0; k < n; ++k)
          img += std::string(" src=\"") + (rng.bounded(2) ? "\t" : "") + "https://cdn.example/" +
                 std::to_string(rng.bounded(100)) + ".png\"";
        // Half the images get a width of 0 to 3.
        if (rng.bounded(2)) img += " width=\"" + std::to_string(rng.bounded(4)) + "\"";
        html += img + ">";
        break;
      }
      case 4: html += pick(texts); break;
      default: html += "<area href=\"" + pick(hrefs) + "\" alt=\"" + pick(texts) + "\">"; break;
    }
  }
  return html;
}

// One MailWebView serves every document a test compares; show() loads each new document into it in
// turn.
class ReadingDifferentialTest : public ::testing::Test {
protected:
  void SetUp() override {
    view_ = std::make_unique<MailWebView>();
    view_->resize(800, 600);
    view_->show();
  }

  // The parsed result of readDom: links as (resolved href, text) pairs and image src values, both
  // in document order.
  struct Dom {
    std::vector<std::pair<QString, QString>> links;
    QStringList images;
  };

  // `reading`: what the helper read of the document as it wrote it, handed
  // to the view with it as the reader does.
  std::optional<Dom> show(const std::string& document, const HTMLInspector::Shown& reading) {
    // The connection is made before update() so a load signalled during that call is not missed,
    // and it is removed afterwards so the lambda never touches this call's local once the call has
    // returned.
    bool loaded = false;
    auto c = QObject::connect(view_.get(), &MailWebView::documentLoaded, [&](bool) { loaded = true; });
    view_->update(std::make_shared<const std::string>(document), false, false, {}, std::nullopt,
                  std::make_shared<const HTMLInspector::Shown>(reading));
    const bool ok = waitUntil([&] { return loaded; });
    QObject::disconnect(c);
    // A load that never signals yields nullopt, so the DOM of an earlier document is never read as
    // this one's.
    if (!ok) return std::nullopt;
    QVariant result;
    bool answered = false;
    view_->page()->runJavaScript(QString::fromLatin1(readDom), QWebEngineScript::ApplicationWorld,
                                 [&](const QVariant& v) {
                                   result = v;
                                   answered = true;
                                 });
    if (!waitUntil([&] { return answered; })) return std::nullopt;
    Dom dom;
    // The script's object arrives as a QVariantMap whose links are two-element lists; value(0) and
    // value(1) give an empty string for a short entry rather than failing.
    const QVariantMap map = result.toMap();
    for (const QVariant& l : map.value("links").toList())
      dom.links.emplace_back(l.toList().value(0).toString(), l.toList().value(1).toString());
    for (const QVariant& i : map.value("images").toList()) dom.images << i.toString();
    return dom;
  }

  // Compares one document's two readings; returns the disagreements.
  QStringList compare(const std::string& html) {
    QStringList out;
    // The prepared document is what gets shown; the report is taken from the raw html, so the two
    // are checked against each other further down.
    const HTMLInspector::Prepared prepared = HTMLInspector::prepare(html, {});
    const std::string& shown = prepared.document;
    const HTMLReport report = HTMLInspector::inspect(html);
    // The view is handed the reading made when the document was written,
    // and reads the document no more: that reading is what the engine's
    // DOM is held against.
    if (!prepared.shown) return {"no reading handed over with the document"};
    const HTMLInspector::Shown& tree = *prepared.shown;
    // The tree handed over must equal a fresh reading of the prepared document, otherwise the view
    // would judge links against a tree that is not the page's.
    if (!(tree == HTMLInspector::shown(shown))) out << "the reading handed over is not the document's";

    // A large body reaches the parser with its long runs as markers: the
    // same document, every run of this one compacted, must come out alike.
    {
      // These settings are shared state: they are swapped in only for the compacted prepare and
      // shown() calls and restored before anything else runs, with no return in between, so later
      // documents and the view run under the saved values.
      auto& settings = HTMLCompaction::settings();
      const auto saved = settings;
      settings = {true, 0, 0};
      const auto compacted = HTMLInspector::prepare(html, {});
      const HTMLInspector::Shown compactedTree = HTMLInspector::shown(compacted.document);
      settings = saved;
      if (compacted.document != shown) out << "the document differs when its runs are compacted";
      if (!(compacted.report == report)) out << "the report differs when its runs are compacted";
      if (compactedTree.images != tree.images || !(compactedTree.links == tree.links))
        out << "the shown document's links or images differ when its runs are compacted";
    }

    // The view is given the prepared document, not the raw html, together with the tree built from
    // it.
    const auto dom = show(shown, tree);
    if (!dom) return {"the engine did not load the document"};

    // Links the policy acts on: both sides, same targets, same order.
    std::vector<std::pair<QString, QString>> engine;
    // Engine links are filtered to navigable targets and keyed with linkKey, so both sides are
    // compared under one normalisation; every such target must also be one the view will follow.
    for (const auto& [href, text] : dom->links)
      if (navigable(QUrl(href))) {
        engine.emplace_back(MailDocument::linkKey(QUrl(href)), text);
        if (!view_->isLinkTarget(QUrl(href))) out << "the view does not know the link to " + href;
      }
    std::vector<std::pair<QString, const HTMLInspector::Link*>> ours;
    for (const auto& link : tree.links) {
      const QUrl target(QString::fromStdString(link.target));
      // The engine resolves relative targets against the base URI, but relative tree targets are
      // dropped here, so a tree that kept "login" unresolved in the base href case shows up as a
      // count mismatch.
      if (!target.isRelative() && navigable(target)) ours.emplace_back(MailDocument::linkKey(target), &link);
    }
    // After a count mismatch the loop still compares the common prefix, so one missing link also
    // shows as target disagreements from that position on.
    if (engine.size() != ours.size()) out << QStringLiteral("%1 links in the engine, %2 in the tree").arg(engine.size()).arg(ours.size());
    for (size_t i = 0; i < std::min(engine.size(), ours.size()); ++i) {
      if (engine[i].first != ours[i].first) out << "link target " + engine[i].first + " vs " + ours[i].first;
      // The warning the engine's own reading calls for is the one the
      // inspector gives.
      const auto theirs = HTMLInspector::linkWarning(engine[i].first.toStdString(), engine[i].second.toStdString());
      const auto mine = HTMLInspector::linkWarning(ours[i].second->href, ours[i].second->text);
      if (theirs.has_value() != mine.has_value() || (theirs && theirs->actualHost != mine->actualHost))
        out << "warning for " + engine[i].first + " (" + engine[i].second + ")";
      // Every warning the engine's reading calls for must appear in the report, matched by
      // actualHost in any position.
      if (theirs && std::none_of(report.linkWarnings.begin(), report.linkWarnings.end(),
                                 [&](const LinkWarning& w) { return w.actualHost == theirs->actualHost; }))
        out << "no warning in the report for " + engine[i].first;
    }

    // Images: every http(s) image of the DOM is one the tree judged visible.
    QStringList engineImages, ourImages;
    for (const QString& src : dom->images)
      if (QUrl(src).scheme().startsWith("http")) engineImages << MailContent::imageKey(QUrl(src));
    for (const auto& src : tree.images) ourImages << MailContent::imageKey(QUrl(QString::fromStdString(src)));
    // The lists are compared in order and with their duplicates, after both are mapped through
    // imageKey.
    if (engineImages != ourImages) out << "images " + engineImages.join(' ') + " vs " + ourImages.join(' ');
    // The report's remote image count, taken from the raw html, must equal the number of images
    // the tree for the shown document holds.
    if (report.remoteImageCount != int(ourImages.size()))
      out << QStringLiteral("report counts %1 images, the shown document holds %2").arg(report.remoteImageCount).arg(ourImages.size());
    return out;
  }

  std::unique_ptr<MailWebView> view_;
};

TEST_F(ReadingDifferentialTest, HostileShapesReadAlike) {
  // Every entry is compared even after one fails, and the failure message carries the entry's name
  // and all its disagreements.
  for (const auto& [name, html] : hostileTable()) {
    const QStringList disagreements = compare(html);
    EXPECT_TRUE(disagreements.isEmpty()) << name << ": " << disagreements.join("; ").toStdString();
  }
}

TEST_F(ReadingDifferentialTest, GeneratedMarkupReadsAlike) {
  // The seed is fixed, so each run generates the same 60 documents, and a document printed on
  // failure can be fed back into compare() to reproduce it.
  QRandomGenerator rng(20261211);
  int disagreeing = 0;
  for (int i = 0; i < 60; ++i) {
    const std::string html = generated(rng);
    const QStringList disagreements = compare(html);
    if (!disagreements.isEmpty()) ++disagreeing;
    // The failing markup is printed in full with each disagreement on its own line, so the case
    // can be copied into the hostile table.
    EXPECT_TRUE(disagreements.isEmpty()) << html << "\n  " << disagreements.join("\n  ").toStdString();
  }
  // The count sums up the per-document checks as one figure, so the number of failing documents
  // can be read off directly.
  EXPECT_EQ(disagreeing, 0);
}

} // namespace
