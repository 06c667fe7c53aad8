// What a request may load, decided by the document it belongs to.

#include "Reader/MailContent.h"
#include "Reader/MailDocument.h"
#include "Safety/HTMLInspector.h"
#include "Reader/RuleList.h"

#include <gtest/gtest.h>

using namespace bx;
using RT = QWebEngineUrlRequestInfo;

namespace {

// Compiles the rule text under the given id and gives back a shared const copy of the result, or
// null when compiling fails, so callers can check both lists with one assertion.
RuleListPtr compiled(const char* id, const QByteArray& text) {
  auto list = RuleList::compile(id, text);
  return list ? std::make_shared<const RuleList>(*list) : nullptr;
}

TEST(MailContentTest, RequestsAreJudgedByTheirOwnDocument) {
  // The instance is shared beyond this test, so each document published here is revoked before the
  // test ends.
  auto& content = MailContent::shared();
  const auto block = compiled(RuleLists::blockRemoteIdentifier, RuleLists::blockRemoteSource());
  const auto images = compiled(RuleLists::imagesOnlyIdentifier, RuleLists::imagesOnlySource());
  ASSERT_TRUE(block && images);
  // Publishing returns the document's own address, which then acts as the first party of its
  // requests. The blocking document counts no image addresses; the other counts exactly one.
  const QUrl blocked = content.publish("<p>a</p>", block, {});
  const QUrl allowed = content.publish("<p>b</p>", images, {"https://img.example/a.png"});
  const QUrl other("https://elsewhere.example/");

  struct Case {
    const char* name;
    QString request;
    QUrl firstParty;
    RT::ResourceType type;
    bool allow;
  };
  // Only five cases are expected to pass: the counted image (also with a fragment or a capitalised
  // scheme), a data image even under blocking, and the document itself as the main frame. A
  // counted address with any other resource type, scheme or first party is refused, as is a frame
  // that embeds the document in itself.
  const std::vector<Case> cases = {
      {"counted image, images allowed", "https://img.example/a.png", allowed, RT::ResourceTypeImage, true},
      {"counted image with a fragment", "https://img.example/a.png#x", allowed, RT::ResourceTypeImage, true},
      {"scheme in capitals", "HTTPS://IMG.example/a.png", allowed, RT::ResourceTypeImage, true},
      {"uncounted image (CSS, srcset, poster)", "https://img.example/b.png", allowed, RT::ResourceTypeImage, false},
      {"counted address as a style sheet", "https://img.example/a.png", allowed, RT::ResourceTypeStylesheet, false},
      {"favicon is not an image", "https://img.example/a.png", allowed, RT::ResourceTypeFavicon, false},
      {"counted image while blocked", "https://img.example/a.png", blocked, RT::ResourceTypeImage, false},
      {"web socket", "wss://img.example/a.png", allowed, RT::ResourceTypeXhr, false},
      {"ftp", "ftp://img.example/a.png", allowed, RT::ResourceTypeImage, false},
      {"file", "file:///etc/passwd", allowed, RT::ResourceTypeImage, false},
      {"data", "data:image/png;base64,AAAA", blocked, RT::ResourceTypeImage, true},
      {"someone else's first party", "https://img.example/a.png", other, RT::ResourceTypeImage, false},
      {"our document as the main frame", allowed.toString(), QUrl(), RT::ResourceTypeMainFrame, true},
      {"our document as a frame", allowed.toString(), allowed, RT::ResourceTypeSubFrame, false},
  };
  // The case name is attached so that a failure says which case broke.
  for (const auto& c : cases)
    EXPECT_EQ(content.allows(QUrl(c.request), c.firstParty, c.type), c.allow) << c.name;

  // Once its document is replaced, a late request of it gets nothing.
  content.revoke(allowed);
  // This is the same request that passed as the first case above, now refused.
  EXPECT_FALSE(content.allows(QUrl("https://img.example/a.png"), allowed, RT::ResourceTypeImage));
  content.revoke(blocked);
}

// The whole of a body goes on under its first part's name, at a path of
// its own; only a name no document holds any more is taken over.
TEST(MailContentTest, AContinuationTakesOverOnlyARevokedName) {
  auto& content = MailContent::shared();
  const auto block = compiled(RuleLists::blockRemoteIdentifier, RuleLists::blockRemoteSource());
  ASSERT_TRUE(block);
  const QUrl first = content.publish("<p>first part</p>", block, {});
  // The fourth argument asks to reuse the first part's host name. While that document is still
  // published, a different host is expected.
  const QUrl beside = content.publish("<p>whole</p>", block, {}, first);
  EXPECT_NE(beside.host(), first.host()) << "a live document's name was shared";

  content.revoke(first);
  // Once the first part is revoked, its host is reused, but under a new path, so the old address
  // and the new one stay distinct.
  const QUrl whole = content.publish("<p>whole</p>", block, {}, first);
  EXPECT_EQ(whole.host(), first.host());
  EXPECT_NE(whole.path(), first.path());
  EXPECT_TRUE(content.isPublished(whole));
  EXPECT_TRUE(content.allows(whole, QUrl(), RT::ResourceTypeMainFrame));
  // A continuation follows the same frame rule as any published document: it may load as the main
  // frame, but not as a frame inside itself.
  EXPECT_FALSE(content.allows(whole, whole, RT::ResourceTypeSubFrame));

  // Without one, or with an address that is not ours, a fresh name.
  const QUrl other = content.publish("<p>other</p>", block, {}, QUrl("https://elsewhere.example/"));
  // An address outside MailContent::scheme is not taken over; the result is a new host under that
  // scheme at the root path.
  EXPECT_EQ(other.scheme(), QLatin1String(MailContent::scheme));
  EXPECT_NE(other.host(), QLatin1String("elsewhere.example"));
  EXPECT_EQ(other.path(), QLatin1String("/"));
  // The first part was already revoked above, so only these three remain to clean up.
  for (const QUrl& u : {beside, whole, other}) content.revoke(u);
}

TEST(MailContentTest, RuleListsReadAsTheirTextSays) {
  const auto images = compiled(RuleLists::imagesOnlyIdentifier, RuleLists::imagesOnlySource());
  const auto block = compiled(RuleLists::blockRemoteIdentifier, RuleLists::blockRemoteSource());
  // These counts pin the rule texts, so any edit to either text fails here until the numbers are
  // updated.
  EXPECT_EQ(RuleLists::blockRemoteSource().size(), 131);
  EXPECT_EQ(RuleLists::imagesOnlySource().size(), 234);
  // The images-only list passes images over https, blocks every other listed type, and blocks web
  // sockets even when the type is image.
  EXPECT_FALSE(images->blocks(QUrl("https://a.example/x.png"), "image"));
  for (const char* type : {"document", "style-sheet", "script", "font", "raw", "media", "ping"})
    EXPECT_TRUE(images->blocks(QUrl("http://a.example/x"), type)) << type;
  EXPECT_TRUE(images->blocks(QUrl("wss://a.example/"), "image"));
  // The blocking list matches a scheme written in capitals but leaves data images alone.
  EXPECT_TRUE(block->blocks(QUrl("HTTP://a.example/x.png"), "image"));
  EXPECT_FALSE(block->blocks(QUrl("data:image/png;base64,AA"), "image"));
  // Compiling fails on a url-filter that is an unbalanced pattern.
  EXPECT_FALSE(RuleList::compile("x", "[{\"trigger\":{\"url-filter\":\"(\"},\"action\":{\"type\":\"block\"}}]"));
  // Compiling also fails on a trigger that has no url-filter.
  EXPECT_FALSE(RuleList::compile("x", "[{\"trigger\":{},\"action\":{\"type\":\"block\"}}]"));
}

TEST(MailContentTest, TheShownDocumentIsReadAsTheEngineReadsIt) {
  const std::string html = HTMLInspector::prepareForDisplay(
      "<head><link rel=\"preconnect\" href=\"https://a.example\"></head>"
      "<img src=\" https://img.example/a b.png\n\"><img src=\"https://t.example/p.gif\" width=1 height=1>"
      "<img src=\"/relative.png\"><img src=\"cid:x\">"
      "<a href=\"https:\\\\evil.example\\x\" href=\"https://bank.example/\">bank.example</a>"
      "<a href=\"mailto:a@b.example\">write</a>",
      {}, false);
  // The preconnect link is expected to be removed from the prepared page.
  EXPECT_EQ(html.find("preconnect"), std::string::npos);
  const MailDocument shown = MailDocument::read(html);
  // Only one image is counted. Its surrounding whitespace is dropped and its space becomes %20;
  // the 1×1 image, the relative path and the cid address are not counted.
  EXPECT_EQ(shown.images, (QSet<QString>{MailContent::imageKey(QUrl("https://img.example/a%20b.png"))}));
  // Clicks arrive in the engine's spelling of the address.
  EXPECT_TRUE(shown.links.contains(MailDocument::linkKey(QUrl("https://evil.example/x#top"))));
  // With two href attributes the first one is kept, and its backslashes are read as slashes, so
  // the link goes to evil.example rather than to the bank.example its text shows.
  EXPECT_FALSE(shown.links.contains(MailDocument::linkKey(QUrl("https://bank.example/"))));
  // A mailto address is also kept as a link.
  EXPECT_TRUE(shown.links.contains(MailDocument::linkKey(QUrl("mailto:a@b.example"))));
}

} // namespace
