// The inspector's entry points: guards, one parse, one walk; and the fixed heads of the pages shown.
#include "Safety/HTMLInspector.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "Mime/HTMLText.h"
#include "Safety/HTMLCleaner.h"
#include "Safety/HTMLCompaction.h"
#include "Safety/HTMLGuards.h"
#include "Safety/HTMLNodes.h"
#include "Safety/HTMLTree.h"
#include "Util/BudgetedRegex.h"

namespace bx {

using namespace html;
using R = BudgetedRegex;

namespace {

// What the document written from a tree holds, read again as the engine
// reads it, when that is what was judged in the tree: the same links with
// the same text, the same remote images (none when they are blocked), no
// tracker, and nothing the cleaner leaves out. Nothing when it is not: the
// parser does not build every tree again from its written form (a link
// inside a table inside a link, a form closed inside MathML), and such a
// document is shown in its plain form, which holds the same links and
// images, one after the other.
std::optional<HTMLInspector::Shown> readAsJudged(const Walked& written, HTMLInspector::RemoteImages remote) {
    // A document without a start tag of anything judged or left out reads
    // back with nothing judged and nothing left out, as its tree had.
    if (!mayHoldCheckedElements(written.document)) return HTMLInspector::Shown{};
    // Read again only what is as cheap to read as a body may be.
    if (mayNestDeeperThan(written.document, maxNesting)) return std::nullopt;
    // What the parse of the body did is what callers ask about.
    const HTMLCompaction::Outcome body = HTMLCompaction::lastOutcome();
    const Tree again(written.document);
    HTMLCompaction::lastOutcome() = body;
    WalkOptions options;
    options.collect = true;
    Walked read = walk(again.document(), options);
    // The links' warnings too: a title or hiding markup on an element the
    // writer leaves unwrapped is judged in the tree but not shown.
    if (read.leftOut != 0 || read.report.trackerCount != 0 || read.links != written.links ||
        read.report.linkWarnings != written.report.linkWarnings)
        return std::nullopt;
    if (remote == HTMLInspector::RemoteImages::placeholders ? !read.images.empty() : read.images != written.images)
        return std::nullopt;
    return HTMLInspector::Shown{std::move(read.images), std::move(read.links)};
}

const BudgetedRegex& urlInTextRegex() {
    static const BudgetedRegex re("(https?://[^\\s<]+)", 0);
    return re;
}

}  // namespace

const std::string& HTMLInspector::displayHead() {
    static const std::string head =
        "<meta charset=\"utf-8\">\n"
        "<meta http-equiv=\"Content-Security-Policy\" content=\"script-src 'none'; object-src 'none'\">\n"
        "<style>html{background:#fff} body{margin:18px 22px;font:14px -apple-system,system-ui,sans-serif;"
        "color:#1d1d1f;word-wrap:break-word} img{max-width:100%;height:auto} table{max-width:100%}</style>";
    return head;
}

const std::string& HTMLInspector::plainTextHead() {
    static const std::string head =
        "<!doctype html><html><head><meta charset=\"utf-8\">\n"
        "<style>\n"
        ":root{color-scheme:light dark}\n"
        "body{margin:18px 22px;font:14px/1.55 -apple-system,system-ui,sans-serif;white-space:pre-wrap;"
        "word-wrap:break-word;color:#1d1d1f;background:transparent}\n"
        "a{color:#1e3c72}\n"
        "@media (prefers-color-scheme: dark){body{color:#ececf0} a{color:#5cc4b6}}\n"
        "</style></head><body>";
    return head;
}

HTMLInspector::Attributes HTMLInspector::attributes(std::string_view tag) {
    const Tree tree(tag);
    std::vector<const GumboNode*> stack{tree.document()};
    while (!stack.empty()) {
        const GumboNode* n = stack.back();
        stack.pop_back();
        // The first element written in the text, not one the parser made up.
        if (isElement(n) && n->v.element.original_tag.length > 0) return attributesOf(n);
        if (const GumboVector* c = childrenOf(n))
            for (unsigned i = c->length; i-- > 0;) stack.push_back(static_cast<const GumboNode*>(c->data[i]));
    }
    return {};
}

HTMLReport HTMLInspector::inspect(std::string_view html) {
    // Markup nested too deep to read is shown as its text alone (see
    // prepareForDisplay): nothing in it loads or links.
    if (!mayHoldJudgedElements(html) || mayNestDeeperThan(html, maxNesting)) return {};
    const Tree tree(html);
    return walk(tree.document(), {}).report;
}

std::vector<LinkWarning> HTMLInspector::linkWarnings(std::string_view html) {
    return inspect(html).linkWarnings;
}

std::string HTMLInspector::prepareForDisplay(std::string_view html, const std::vector<MailAttachment>& attachments,
                                             bool /*dark*/, RemoteImages remote) {
    return prepare(html, attachments, remote).document;
}

HTMLInspector::Prepared HTMLInspector::prepare(std::string_view html, const std::vector<MailAttachment>& attachments,
                                               RemoteImages remote, bool leaveData) {
    // Even with nothing to judge the tree is written out: the head, the
    // page's mode and what is left out all come from it.
    if (mayNestDeeperThan(html, maxNesting)) {
        std::string page = plainTextDocument(HTMLText::toPlain(html));
        Shown facts = shown(page);
        return {{}, std::move(page), std::move(facts), {}};
    }
    const Tree tree(html);
    WalkOptions options;
    options.write = true;
    options.collect = true;
    options.attachments = &attachments;
    options.remote = remote;
    options.markupSize = html.size();
    options.leaveData = leaveData;
    Walked walked = walk(tree.document(), options);
    // Inlined parts change attribute values and a style's text only, never
    // where an element goes: the document is checked without them, as it
    // reads with its "cid:" references, instead of parsing megabytes of
    // data addresses again.
    const bool inlines = std::any_of(attachments.begin(), attachments.end(), [](const MailAttachment& a) {
        return a.contentID && !a.contentID->empty() && a.size() <= maxInlineBytes;
    });
    Walked checked;
    if (inlines) {
        WalkOptions plain = options;
        plain.attachments = nullptr;
        checked = walk(tree.document(), plain);
    }
    std::optional<Shown> facts = readAsJudged(inlines ? checked : walked, remote);
    if (!facts) {
        options.flat = true;
        Walked flat = walk(tree.document(), options);
        walked.document = std::move(flat.document);
        walked.spots = std::move(flat.spots);
        facts = walked.spots.empty() ? std::optional<Shown>(shown(walked.document)) : std::nullopt;
    } else if (walked.inlinedWhereJudged) {
        // A link or image whose own address or text held the reference:
        // read as written, with the data address.
        facts = walked.spots.empty() ? std::optional<Shown>(shown(walked.document)) : std::nullopt;
    }
    return {std::move(walked.report), std::move(walked.document), std::move(facts), std::move(walked.spots)};
}

HTMLInspector::Shown HTMLInspector::shown(std::string_view document) {
    if (!mayHoldJudgedElements(document) || mayNestDeeperThan(document, maxNesting)) return {};
    const Tree tree(document);
    WalkOptions options;
    options.collect = true;
    Walked walked = walk(tree.document(), options);
    return {std::move(walked.images), std::move(walked.links)};
}

std::string HTMLInspector::plainTextDocument(std::string_view text) {
    const std::string escaped = HTMLText::escape(text);
    const icu::UnicodeString u = R::toUnicode(escaped);
    std::string body;
    body.reserve(escaped.size() + 64);
    int32_t last = 0;
    RegexBudget budget;
    urlInTextRegex().forEachMatch(u, budget, [&](const icu::RegexMatcher& m) {
        UErrorCode st = U_ZERO_ERROR;
        const int32_t s = m.start(st), e = m.end(st);
        body += R::toUTF8(u, last, s);
        const std::string url = R::toUTF8(u, s, e);
        body += "<a href=\"" + url + "\">" + url + "</a>";
        last = e;
        return true;
    });
    body += R::toUTF8(u, last, u.length());
    return plainTextHead() + body + "</body></html>";
}

}  // namespace bx
