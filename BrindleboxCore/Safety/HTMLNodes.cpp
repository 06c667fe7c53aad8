// Readers of the parsed tree's nodes: kinds, names, attributes, visible text, link addresses.
#include "Safety/HTMLNodes.h"

#include <cstring>
#include <vector>

#include "Safety/HTMLChars.h"

namespace bx::html {

bool isElement(const GumboNode* n) {
    return n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE;
}

bool isHTML(const GumboNode* n, GumboTag tag) {
    return isElement(n) && n->v.element.tag == tag && n->v.element.tag_namespace == GUMBO_NAMESPACE_HTML;
}

// The element is read without checking its kind, so n must be an element or template node. The
// value is the parser's own pointer and is not copied here.
const char* attribute(const GumboNode* n, const char* name) {
    const GumboAttribute* a = gumbo_get_attribute(&n->v.element.attributes, name);
    return a ? a->value : nullptr;
}

std::string tagName(const GumboNode* n) {
    const GumboElement& e = n->v.element;
    std::string name;
    // A known tag takes the parser's normalized name. An unknown tag is recovered from the source
    // text it was written with.
    if (e.tag != GUMBO_TAG_UNKNOWN) {
        name = gumbo_normalized_tagname(e.tag);
    } else {
        GumboStringPiece piece = e.original_tag;
        gumbo_tag_from_original_text(&piece);
        size_t len = 0;
        // The piece can run past the name, so the scan stops at the first space, '/' or '>'. For
        // example, "x-card id=1>" gives "x-card".
        while (len < piece.length && !isHTMLSpace(piece.data[len]) && piece.data[len] != '/' && piece.data[len] != '>')
            ++len;
        name = lowerASCII(std::string_view(piece.data, len));
    }
    // The parser lower-cases SVG names. Mixed-case ones such as foreignObject are put back in
    // their own case, and a name the parser has no fixed case for stays lower-case.
    if (e.tag_namespace == GUMBO_NAMESPACE_SVG) {
        GumboStringPiece piece{name.data(), name.size()};
        if (const char* fixed = gumbo_normalize_svg_tagname(&piece)) name = fixed;
    }
    return name;
}

// The prefix an attribute's name is written with, if any.
std::string_view attributePrefix(const GumboAttribute* a) {
    // A name that already holds a colon is written as it stands, so a prefix is never added twice.
    if (std::strchr(a->name, ':')) return {};
    switch (a->attr_namespace) {
        case GUMBO_ATTR_NAMESPACE_XLINK: return "xlink:";
        case GUMBO_ATTR_NAMESPACE_XML: return "xml:";
        // A bare "xmlns" is the declaration itself and takes no prefix, while "foo" in that
        // namespace becomes "xmlns:foo".
        case GUMBO_ATTR_NAMESPACE_XMLNS: return std::strcmp(a->name, "xmlns") == 0 ? "" : "xmlns:";
        default: return {};
    }
}

std::string attributeName(const GumboAttribute* a) {
    return std::string(attributePrefix(a)) + a->name;
}

HTMLInspector::Attributes attributesOf(const GumboNode* n) {
    HTMLInspector::Attributes map;
    // "__bare" starts as the tag name, and each value-less attribute is appended after a space.
    // For example, <input disabled type=text> gives "input disabled".
    std::string bare = tagName(n);
    const GumboVector& attrs = n->v.element.attributes;
    for (unsigned i = 0; i < attrs.length; ++i) {
        const auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
        const std::string name = attributeName(a);
        // std::map::emplace leaves an existing key alone, so the first of duplicate names is the
        // one kept.
        map.emplace(name, a->value);
        // Gumbo points a value-less attribute's original value at its name.
        if (a->original_value.length == 0 || a->original_value.data == a->original_name.data) bare += " " + name;
    }
    // This is assigned after the loop, so it replaces an attribute written with this very name.
    map["__bare"] = std::move(bare);
    return map;
}

// Children of a node, for the walks below.
const GumboVector* childrenOf(const GumboNode* n) {
    // Text and comment nodes have no children, and null ends the walk there.
    if (n->type == GUMBO_NODE_DOCUMENT) return &n->v.document.children;
    if (isElement(n)) return &n->v.element.children;
    return nullptr;
}

// The text a person sees in a link: its text, white space collapsed.
std::string visibleText(const GumboNode* root) {
    std::string out;
    std::vector<const GumboNode*> stack{root};
    while (!stack.empty()) {
        const GumboNode* n = stack.back();
        stack.pop_back();
        if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE || n->type == GUMBO_NODE_CDATA) {
            out += n->v.text.text;
            continue;
        }
        if (!isElement(n)) continue;
        // The contents of script, style and template elements are never drawn, so none of it
        // counts as text.
        if (isHTML(n, GUMBO_TAG_SCRIPT) || isHTML(n, GUMBO_TAG_STYLE) || n->type == GUMBO_NODE_TEMPLATE) continue;
        if (isHTML(n, GUMBO_TAG_BR)) out += ' ';
        if (isHTML(n, GUMBO_TAG_IMG))
            if (const char* alt = attribute(n, "alt")) out.append(" ").append(alt).append(" ");
        const GumboVector& c = n->v.element.children;
        // Children are pushed last-first so the first child is popped first, which keeps document
        // order.
        for (unsigned i = c.length; i-- > 0;) stack.push_back(static_cast<const GumboNode*>(c.data[i]));
    }
    std::string collapsed;
    collapsed.reserve(out.size());
    bool space = false;
    for (char c : out) {
        if (isHTMLSpace(c)) {
            space = true;
            continue;
        }
        // A run of white space becomes one space only when a character follows it. Leading and
        // trailing runs are dropped, so "  Pay\n here " gives "Pay here".
        if (space && !collapsed.empty()) collapsed += ' ';
        space = false;
        collapsed += c;
    }
    return std::string(trimWhiteSpaceAndNewlines(collapsed));
}

// Whether markup alone keeps an element from being drawn.
bool markupHides(const GumboNode* n) {
    // The hidden attribute counts whatever its value, even an empty one.
    if (attribute(n, "hidden")) return true;
    const char* style = attribute(n, "style");
    if (!style) return false;
    std::string compact;
    for (const char* p = style; *p; ++p)
        if (!std::strchr(" \t\n\r\f", *p)) compact += static_cast<char>(*p >= 'A' && *p <= 'Z' ? *p + 32 : *p);
    for (const char* hides : {"display:none", "visibility:hidden", "visibility:collapse", "font-size:0;"})
        if (compact.find(hides) != std::string::npos) return true;
    // "font-size:0" counts only before ';' or at the very end, so "font-size:0.9em" is not hidden.
    return compact.size() >= 11 && compact.compare(compact.size() - 11, 11, "font-size:0") == 0;
}

// The address of a navigable element, or null when it has none.
const char* linkAddress(const GumboNode* n) {
    if (!isElement(n)) return nullptr;
    const GumboElement& e = n->v.element;
    if (e.tag_namespace == GUMBO_NAMESPACE_HTML) {
        // In HTML only <a> and <area> navigate; any other element gives null even when it has an
        // href.
        if (e.tag != GUMBO_TAG_A && e.tag != GUMBO_TAG_AREA) return nullptr;
        return attribute(n, "href");
    }
    if (e.tag_namespace == GUMBO_NAMESPACE_SVG && e.tag == GUMBO_TAG_A) {
        // SVG's own link: "href", else the older "xlink:href".
        const GumboVector& attrs = e.attributes;
        const char* xlink = nullptr;
        for (unsigned i = 0; i < attrs.length; ++i) {
            const auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
            if (std::strcmp(a->name, "href") == 0) {
                // An un-namespaced href wins at once, whether it comes before or after an xlink
                // one. Among xlink addresses the last one seen is kept.
                if (a->attr_namespace == GUMBO_ATTR_NAMESPACE_NONE) return a->value;
                if (a->attr_namespace == GUMBO_ATTR_NAMESPACE_XLINK) xlink = a->value;
            } else if (std::strcmp(a->name, "xlink:href") == 0) {
                xlink = a->value;
            }
        }
        return xlink;
    }
    return nullptr;
}

// The text a person reads for a link: an area's alt text, else its visible text.
std::string linkText(const GumboNode* n) {
    if (isHTML(n, GUMBO_TAG_AREA)) {
        const char* alt = attribute(n, "alt");
        return alt ? std::string(trimWhiteSpaceAndNewlines(alt)) : std::string();
    }
    return visibleText(n);
}


}  // namespace bx::html
