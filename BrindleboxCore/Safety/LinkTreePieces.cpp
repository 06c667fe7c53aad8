// A link's text pieces read from its parsed tree, for the inspector's cards.
#include "Safety/LinkText.h"

#include <gumbo.h>

#include "Safety/HTMLNodes.h"

namespace bx {

namespace {

// The text of a link in one walk: everything, and what markup leaves drawn.
void collectText(const GumboNode* root, std::string& all, std::string& drawn, std::vector<std::string>& titles) {
    // Each entry carries whether an ancestor hides it. Hidden text still goes into `all`, but not
    // into `drawn`.
    std::vector<std::pair<const GumboNode*, bool>> stack{{root, false}};
    while (!stack.empty()) {
        const auto [n, hidden] = stack.back();
        stack.pop_back();
        const auto put = [&, hidden = hidden](std::string_view text) {
            all += text;
            if (!hidden) drawn += text;
        };
        if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE || n->type == GUMBO_NODE_CDATA) {
            put(n->v.text.text);
            continue;
        }
        if (!html::isElement(n)) continue;
        if (html::isHTML(n, GUMBO_TAG_SCRIPT) || html::isHTML(n, GUMBO_TAG_STYLE) || n->type == GUMBO_NODE_TEMPLATE) continue;
        // Hiding is inherited, so every descendant of a hiding element is pushed as hidden.
        const bool hides = hidden || html::markupHides(n);
        // Titles are gathered from every element, the link itself included, whether hidden or not.
        if (const char* title = html::attribute(n, "title")) titles.emplace_back(title);
        if (html::isHTML(n, GUMBO_TAG_BR)) put(" ");
        if (html::isHTML(n, GUMBO_TAG_IMG) || html::isHTML(n, GUMBO_TAG_AREA) || html::isHTML(n, GUMBO_TAG_INPUT))
            if (const char* alt = html::attribute(n, "alt")) put(" "), put(alt), put(" ");
        if (html::isHTML(n, GUMBO_TAG_INPUT))
            if (const char* value = html::attribute(n, "value")) put(" "), put(value), put(" ");
        const GumboVector& c = n->v.element.children;
        for (unsigned i = c.length; i-- > 0;) stack.emplace_back(static_cast<const GumboNode*>(c.data[i]), hides);
    }
}

}  // namespace

std::vector<std::string> LinkText::treePieces(const GumboNode* link) {
    // The pieces are all the text first, then the drawn text only if it differs, then each title.
    // For example, <a title="x.com">Pay <span hidden>y.org</span></a> gives "Pay y.org", "Pay ",
    // "x.com".
    std::vector<std::string> pieces(1);
    std::string drawn;
    std::vector<std::string> titles;
    collectText(link, pieces.front(), drawn, titles);
    if (drawn != pieces.front()) pieces.push_back(std::move(drawn));
    for (auto& t : titles) pieces.push_back(std::move(t));
    return pieces;
}

}  // namespace bx
