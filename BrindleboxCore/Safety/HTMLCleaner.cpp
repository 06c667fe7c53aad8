// The cleaner: judges a tree's images and links and writes the document shown, without what reaches out.
#include "Safety/HTMLCleaner.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <unordered_set>

#include "Safety/Domains.h"
#include "Safety/HTMLChars.h"
#include "Safety/HTMLNodes.h"
#include "Safety/LinkText.h"
#include "Safety/LinkWarnings.h"
#include "Safety/TrackerRules.h"
#include "Util/Base64.h"
#include "Util/LargePages.h"

namespace bx::html {

namespace {


bool dropped(const GumboNode* n) {
    if (!isElement(n) || n->v.element.tag_namespace != GUMBO_NAMESPACE_HTML) return false;
    switch (n->v.element.tag) {
        case GUMBO_TAG_BASE:
        case GUMBO_TAG_LINK:
        case GUMBO_TAG_IFRAME:
        case GUMBO_TAG_FRAME:
        case GUMBO_TAG_FRAMESET:
        case GUMBO_TAG_EMBED:
        case GUMBO_TAG_APPLET:
        case GUMBO_TAG_PARAM: return true;
        case GUMBO_TAG_META: return attribute(n, "http-equiv") != nullptr;
        default: return false;
    }
}

// A name the writer may write as it is: ASCII letters, digits and "-",
// "_", ":", ".", starting with a letter. The parser reads other bytes into
// a name too (a vertical tab, quotes, controls); written out, such a name
// might be read back as another.
bool plainName(std::string_view name) {
    if (name.empty() || !isASCIILetter(name[0])) return false;
    for (char c : name)
        if (!(isASCIILetter(c) || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == ':' || c == '.')) return false;
    return true;
}

// Elements kept for their content only: an element the parser knows by no
// name ("img\v"), and whose name is not plain, is neither judged nor
// written, so it cannot become what it spells out.
bool unwrapped(const GumboNode* n) {
    return isElement(n) && n->v.element.tag == GUMBO_TAG_UNKNOWN && !plainName(tagName(n));
}

// Attributes that make a request or a navigation without a click on a
// link, or that would draw what no check reads. An object keeps its element, which holds the fallback that shows
// when it does not load, and never will; the element itself matters to
// how the parser nests links inside it.
bool droppedAttribute(const GumboNode* n, const char* name) {
    const GumboTag tag = n->v.element.tag;
    // A template that declares a shadow root is drawn, and a closed one can
    // be read by no script: what it holds would never be judged.
    if (tag == GUMBO_TAG_TEMPLATE && std::strncmp(name, "shadowroot", 10) == 0) return true;
    if (tag == GUMBO_TAG_FORM && std::strcmp(name, "action") == 0) return true;
    if ((tag == GUMBO_TAG_BUTTON || tag == GUMBO_TAG_INPUT) && std::strcmp(name, "formaction") == 0) return true;
    if (tag == GUMBO_TAG_OBJECT)
        for (const char* loads : {"data", "codebase", "classid", "archive"})
            if (std::strcmp(name, loads) == 0) return true;
    return false;
}

// The two elements of the display head that the cleaner would leave out
// of a mail: when the shown document is read again, they are its own.
bool ownHeadMeta(const GumboNode* n) {
    if (!isHTML(n, GUMBO_TAG_META)) return false;
    const char* equiv = attribute(n, "http-equiv");
    const char* content = attribute(n, "content");
    if (!equiv || !content) return false;
    return (std::strcmp(equiv, "Content-Security-Policy") == 0 &&
            std::strcmp(content, "script-src 'none'; object-src 'none'") == 0) ||
           (std::strcmp(equiv, "x-dns-prefetch-control") == 0 && std::strcmp(content, "off") == 0);
}

// What a plain form of the document leaves out: what shows nothing, and
// whatever holds only text.
bool skippedWhenFlat(const GumboNode* n) {
    if (n->type == GUMBO_NODE_TEMPLATE) return true;
    if (!isElement(n) || n->v.element.tag_namespace != GUMBO_NAMESPACE_HTML) return false;
    switch (n->v.element.tag) {
        case GUMBO_TAG_HEAD:
        case GUMBO_TAG_TITLE:
        case GUMBO_TAG_SCRIPT:
        case GUMBO_TAG_STYLE:
        case GUMBO_TAG_NOEMBED:
        case GUMBO_TAG_NOFRAMES: return true;
        default: return false;
    }
}

// Elements after which the plain form breaks the line.
bool breaksLine(const GumboNode* n) {
    if (!isElement(n) || n->v.element.tag_namespace != GUMBO_NAMESPACE_HTML) return false;
    switch (n->v.element.tag) {
        case GUMBO_TAG_P:
        case GUMBO_TAG_DIV:
        case GUMBO_TAG_BR:
        case GUMBO_TAG_LI:
        case GUMBO_TAG_TR:
        case GUMBO_TAG_TABLE:
        case GUMBO_TAG_BLOCKQUOTE:
        case GUMBO_TAG_PRE:
        case GUMBO_TAG_H1:
        case GUMBO_TAG_H2:
        case GUMBO_TAG_H3:
        case GUMBO_TAG_H4:
        case GUMBO_TAG_H5:
        case GUMBO_TAG_H6:
        case GUMBO_TAG_HR: return true;
        default: return false;
    }
}

bool isVoid(GumboTag tag) {
    switch (tag) {
        case GUMBO_TAG_AREA:
        case GUMBO_TAG_BASE:
        case GUMBO_TAG_BASEFONT:
        case GUMBO_TAG_BGSOUND:
        case GUMBO_TAG_BR:
        case GUMBO_TAG_COL:
        case GUMBO_TAG_EMBED:
        case GUMBO_TAG_FRAME:
        case GUMBO_TAG_HR:
        case GUMBO_TAG_IMG:
        case GUMBO_TAG_INPUT:
        case GUMBO_TAG_KEYGEN:
        case GUMBO_TAG_LINK:
        case GUMBO_TAG_META:
        case GUMBO_TAG_PARAM:
        case GUMBO_TAG_SOURCE:
        case GUMBO_TAG_TRACK:
        case GUMBO_TAG_WBR: return true;
        default: return false;
    }
}

bool isRawText(const GumboNode* n) {
    if (!isElement(n) || n->v.element.tag_namespace != GUMBO_NAMESPACE_HTML) return false;
    switch (n->v.element.tag) {
        case GUMBO_TAG_STYLE:
        case GUMBO_TAG_SCRIPT:
        case GUMBO_TAG_XMP:
        case GUMBO_TAG_IFRAME:
        case GUMBO_TAG_NOEMBED:
        case GUMBO_TAG_NOFRAMES:
        case GUMBO_TAG_PLAINTEXT: return true;
        default: return false;
    }
}

// Bytes the writer looks at: markup, and the leads of characters the
// parser would not read back as themselves when written raw (controls,
// no-break space, non-characters). 1: always; 2: in attribute values only.
constexpr std::array<uint8_t, 256> escapeClasses = [] {
    std::array<uint8_t, 256> t{};
    for (int c = 0x01; c < 0x20; ++c) t[c] = 1;
    t['\t'] = t['\n'] = t['\f'] = 0;
    for (int c : {int('&'), int('<'), int('>'), 0x7F, 0xC2, 0xEF, 0xF0, 0xF1, 0xF2, 0xF3, 0xF4}) t[c] = 1;
    t['"'] = 2;
    return t;
}();

// The code point of the character at `p` that the parser replaces or
// changes when it reads it raw (a control other than tab, line feed and
// form feed, a carriage return, a non-character), with its length; 0
// for any other character.
uint32_t unreadable(const unsigned char* p, size_t left, size_t& length) {
    const unsigned c = p[0];
    length = 1;
    if (c < 0x80) return (c < 0x20 || c == 0x7F) ? c : 0;
    if (c == 0xC2) {
        length = 2;
        return left >= 2 && p[1] >= 0x80 && p[1] <= 0x9F ? 0x80 + (p[1] - 0x80) : 0;
    }
    if (c == 0xEF) {
        length = 3;
        if (left < 3) return 0;
        if (p[1] == 0xB7 && p[2] >= 0x90 && p[2] <= 0xAF) return 0xFDD0 + (p[2] - 0x90);
        if (p[1] == 0xBF && (p[2] == 0xBE || p[2] == 0xBF)) return 0xFFFE + (p[2] - 0xBE);
        return 0;
    }
    length = 4;
    if (left < 4 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80 || (p[3] & 0xC0) != 0x80) return 0;
    const uint32_t cp = ((c & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) | (p[3] & 0x3F);
    return (cp & 0xFFFE) == 0xFFFE ? cp : 0;
}

// Text between the characters that need escaping is appended whole: a
// body is mostly such runs, and a character at a time made writing out
// cost as much as the parse.
void escapeInto(std::string& out, std::string_view text, bool attributeValue) {
    const size_t n = text.size();
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const uint8_t mask = attributeValue ? 3 : 1;
    size_t from = 0;
    for (size_t i = 0;; ++i) {
        while (i < n && !(escapeClasses[p[i]] & mask)) ++i;
        out.append(text, from, i - from);
        if (i == n) break;
        from = i + 1;
        switch (text[i]) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: {
                if (p[i] == 0xC2 && i + 1 < n && p[i + 1] == 0xA0) {
                    out += "&nbsp;";
                    ++from;
                    break;
                }
                // Written as a reference, which the parser reads back as
                // the character itself.
                size_t length = 1;
                if (const uint32_t cp = unreadable(p + i, n - i, length)) {
                    char ref[16];
                    const auto written = std::to_chars(ref, ref + sizeof ref, cp, 16);
                    out += "&#x";
                    out.append(ref, written.ptr);
                    out += ';';
                    from = i + length;
                    i = from - 1;
                } else {
                    out += text[i];
                }
            }
        }
    }
}

// What a blocked remote image shows instead: a quiet box that fills
// whatever size the image is given, drawn from the page itself, so the
// engine never reaches for the address or draws its broken-image sign.
constexpr std::string_view placeholderImage =
    "data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg'%3E%3Crect width='100%25' height='100%25' "
    "fill='%23f3f3f5' stroke='%23dedee3' stroke-width='2'/%3E%3C/svg%3E";
// Host names are not looked up ahead of a click.
constexpr std::string_view noPrefetch = "\n<meta http-equiv=\"x-dns-prefetch-control\" content=\"off\">";
// The side of a placeholder whose image declares no size.
constexpr std::string_view placeholderSide = "24px";

// One walk over the tree: counts and judges what the checks look at, and,
// when asked, writes out the cleaned document.
class Walk {
public:
    Walk(const std::vector<MailAttachment>* attachments, bool write,
         HTMLInspector::RemoteImages remote = HTMLInspector::RemoteImages::allowed, bool flat = false,
         bool leaveData = false)
        : attachments_(attachments), write_(write), flat_(flat && write), leaveData_(leaveData), remote_(remote) {}

    HTMLReport report;
    // The images and links themselves are kept only when asked for.
    bool collect = false;
    std::vector<std::string> images;
    std::vector<HTMLInspector::Link> links;
    std::string out;
    // Where an inlined part's data was left out, with leaveData.
    std::vector<HTMLInspector::InlineSpot> spots;
    // An inlined part's data address went where the checks read a link or
    // a remote image: the document with its "cid:" references reads there
    // otherwise than the one written.
    bool inlinedWhereJudged = false;
    // Elements and attributes of the tree that the written document leaves out.
    size_t leftOut = 0;

    // `html`: the size of the markup, for the room the document needs.
    void run(const GumboNode* document, size_t html = 0) {
        if (write_) {
            size_t inlineBytes = 512;
            if (attachments_) {
                for (size_t k = 0; k < attachments_->size(); ++k) {
                    const MailAttachment& att = (*attachments_)[k];
                    // An empty Content-ID would turn every "cid:" of the page into this part.
                    if (!att.contentID || att.contentID->empty() || att.size() > HTMLInspector::maxInlineBytes)
                        continue;
                    inline_.push_back({"cid:" + *att.contentID, &att, k});
                    inlineBytes += (leaveData_ ? 0 : base64Size(att.size())) + att.mimeType.size() + 16;
                }
            }
            // Inlined parts make the document many times the markup: room
            // for them up front, in large pages, instead of copying it over
            // and over as it grows.
            // A quarter more leaves room for what cleaning adds (a blocked
            // image's box) without copying the whole document again.
            out.reserve(out.size() + html + html / 4 + inlineBytes);
            if (out.capacity() >= 4 * LargePages::size) LargePages::advise(out.data(), out.capacity());
            if (flat_)
                out += "<!doctype html><html><head>" + HTMLInspector::displayHead() + std::string(noPrefetch) +
                       "</head><body>";
            else
                writeDoctype(document);
        }
        // Depth-first, children in order; an entry with `close` writes the
        // end tag once its children are done.
        struct Step {
            const GumboNode* node;
            bool close;
        };
        std::vector<Step> stack;
        const GumboVector& top = document->v.document.children;
        for (unsigned i = top.length; i-- > 0;) stack.push_back({static_cast<const GumboNode*>(top.data[i]), false});
        while (!stack.empty()) {
            const Step step = stack.back();
            stack.pop_back();
            const GumboNode* n = step.node;
            if (step.close) {
                if (flat_) {
                    if (linkAddress(n)) --insideLinks_;
                    if (breaksLine(n)) out += "<br>";
                } else if (!plaintext_) {
                    // After a plaintext start tag everything is its text.
                    out += "</";
                    writeTagName(n);
                    out += '>';
                }
                continue;
            }
            switch (n->type) {
                case GUMBO_NODE_TEXT:
                case GUMBO_NODE_WHITESPACE:
                case GUMBO_NODE_CDATA: text(n); continue;
                case GUMBO_NODE_COMMENT:
                case GUMBO_NODE_DOCUMENT: continue;  // comments show nothing; leaving them out leaves no doubt where one ends
                default: break;
            }
            if (dropped(n)) {
                if (!ownHeadMeta(n)) ++leftOut;
                continue;
            }
            if (flat_ && skippedWhenFlat(n)) continue;
            if (!element(n)) continue;
            const GumboVector& c = n->v.element.children;
            const bool opened =
                flat_ ? linkAddress(n) || breaksLine(n)
                      : write_ && !unwrapped(n) &&
                            !(n->v.element.tag_namespace == GUMBO_NAMESPACE_HTML && isVoid(n->v.element.tag));
            if (opened && !isHTML(n, GUMBO_TAG_PLAINTEXT)) stack.push_back({n, true});
            for (unsigned i = c.length; i-- > 0;) stack.push_back({static_cast<const GumboNode*>(c.data[i]), false});
        }
    }

private:
    static bool insideLink(const GumboNode* n) {
        for (const GumboNode* p = n->parent; p; p = p->parent)
            if (isElement(p) && linkAddress(p)) return true;
        return false;
    }

    struct Inline {
        std::string token;
        const MailAttachment* part;
        size_t index;  // in the attachments
    };

    void writeTagName(const GumboNode* n) {
        const GumboElement& e = n->v.element;
        if (e.tag != GUMBO_TAG_UNKNOWN && e.tag_namespace == GUMBO_NAMESPACE_HTML)
            out += gumbo_normalized_tagname(e.tag);
        else
            out += tagName(n);
    }

    void writeDoctype(const GumboNode* document) {
        const GumboDocument& d = document->v.document;
        const GumboNode* head = nullptr;
        for (unsigned i = 0; i < d.children.length && !head; ++i) {
            const auto* html = static_cast<const GumboNode*>(d.children.data[i]);
            if (!isHTML(html, GUMBO_TAG_HTML)) continue;
            for (unsigned k = 0; k < html->v.element.children.length; ++k) {
                const auto* c = static_cast<const GumboNode*>(html->v.element.children.data[k]);
                if (isHTML(c, GUMBO_TAG_HEAD)) head = c;
            }
        }
        // The mode the engine lays the page out in is the one the mail
        // asked for; a fragment without its own head is shown as a
        // standards-mode page.
        const bool explicitHead = head && head->v.element.original_tag.length > 0;
        if (d.has_doctype || !explicitHead) {
            switch (d.doc_type_quirks_mode) {
                case GUMBO_DOCTYPE_NO_QUIRKS: out += "<!doctype html>"; break;
                case GUMBO_DOCTYPE_LIMITED_QUIRKS:
                    out += "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" \"\">";
                    break;
                case GUMBO_DOCTYPE_QUIRKS:
                    if (!d.has_doctype) out += "<!doctype html>";
                    break;
            }
        }
    }

    // Writes an attribute's value (escaped) or a style's text with each
    // "cid:" of an inlined part as its data address; whether there was one.
    bool writeInlined(std::string_view value, bool escape) {
        const auto write = [&](std::string_view piece) {
            if (escape)
                escapeInto(out, piece, true);
            else
                out.append(piece);
        };
        std::vector<size_t> next(inline_.size());
        for (size_t k = 0; k < inline_.size(); ++k) next[k] = value.find(inline_[k].token);
        size_t pos = 0;
        for (;;) {
            size_t which = inline_.size(), hit = std::string_view::npos;
            for (size_t k = 0; k < inline_.size(); ++k) {
                if (next[k] < pos) next[k] = value.find(inline_[k].token, pos);
                if (next[k] < hit) hit = next[k], which = k;
            }
            if (which == inline_.size()) break;
            write(value.substr(pos, hit - pos));
            out += "data:";
            // The type comes from the mail, and may land in a style's raw
            // text: only the characters of a media type are written.
            for (char c : inline_[which].part->mimeType)
                if (isASCIILetter(c) || (c >= '0' && c <= '9') || c == '/' || c == '+' || c == '-' || c == '.')
                    out += c;
            out += ";base64,";
            if (leaveData_)
                spots.push_back({out.size(), inline_[which].index});
            else
                base64Into(out, inline_[which].part->data());
            pos = hit + inline_[which].token.size();
        }
        write(value.substr(pos));
        return pos != 0;
    }

    void text(const GumboNode* n) {
        if (!write_) return;
        if (flat_) {
            // A link's text is written with the link.
            if (insideLinks_ == 0) escapeInto(out, n->v.text.text, false);
            return;
        }
        const GumboNode* parent = n->parent;
        if (parent && isRawText(parent)) {
            if (isHTML(parent, GUMBO_TAG_STYLE) && !inline_.empty())
                writeInlined(n->v.text.text, false);
            else
                out += n->v.text.text;
        } else {
            escapeInto(out, n->v.text.text, false);
        }
    }

    // A link in the plain form: its address and what of it the checks read.
    void writeFlatLink(const GumboNode* n, const char* href) {
        ++insideLinks_;
        if (isHTML(n, GUMBO_TAG_AREA)) {
            const char* alt = attribute(n, "alt");
            out += "<area href=\"";
            escapeInto(out, href, true);
            out += "\" alt=\"";
            escapeInto(out, alt ? alt : "", true);
            out += '"';
            writeFlatMarks(n);
            out += '>';
            return;
        }
        out += "<a href=\"";
        escapeInto(out, href, true);
        out += '"';
        writeFlatMarks(n);
        out += '>';
        writeFlatLinkText(n);
        out += "</a>";
    }

    // What of an element inside a link the checks read besides its text:
    // a title shown on hover, and markup that hides it.
    void writeFlatMarks(const GumboNode* n) {
        if (const char* title = attribute(n, "title")) {
            out += " title=\"";
            escapeInto(out, title, true);
            out += '"';
        }
        if (markupHides(n)) out += " hidden";
    }

    // A link's text in the plain form, with each title and hidden run where
    // it was: the link read again gives the checks the same text pieces,
    // and the person the same titles, as the tree that was judged.
    void writeFlatLinkText(const GumboNode* link) {
        struct Step {
            const GumboNode* node;
            bool close;
        };
        std::vector<Step> stack;
        const auto children = [&](const GumboNode* n) {
            const GumboVector& c = n->v.element.children;
            for (unsigned i = c.length; i-- > 0;) stack.push_back({static_cast<const GumboNode*>(c.data[i]), false});
        };
        children(link);
        while (!stack.empty()) {
            const auto [n, close] = stack.back();
            stack.pop_back();
            if (close) {
                out += "</span>";
                continue;
            }
            if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE || n->type == GUMBO_NODE_CDATA) {
                escapeInto(out, n->v.text.text, false);
                continue;
            }
            if (!isElement(n) || isHTML(n, GUMBO_TAG_SCRIPT) || isHTML(n, GUMBO_TAG_STYLE) ||
                n->type == GUMBO_NODE_TEMPLATE)
                continue;
            if (attribute(n, "title") || markupHides(n)) {
                out += "<span";
                writeFlatMarks(n);
                out += '>';
                stack.push_back({n, true});
            }
            if (isHTML(n, GUMBO_TAG_BR)) out += "<br>";
            // The image itself follows the link; its alt text is read as the link's.
            if (isHTML(n, GUMBO_TAG_IMG))
                if (const char* alt = attribute(n, "alt")) {
                    out += ' ';
                    escapeInto(out, alt, false);
                    out += ' ';
                }
            // An area or a field inside the link draws no text of the link's,
            // but the checks read its words as the link's: they are written
            // as the same element, with those words and nothing else.
            if (isHTML(n, GUMBO_TAG_AREA) || isHTML(n, GUMBO_TAG_INPUT)) {
                out += isHTML(n, GUMBO_TAG_AREA) ? "<area" : "<input";
                for (const char* name : {"alt", "value"}) {
                    const char* value = attribute(n, name);
                    if (!value || (isHTML(n, GUMBO_TAG_AREA) && name[0] == 'v')) continue;
                    out += ' ';
                    out += name;
                    out += "=\"";
                    escapeInto(out, value, true);
                    out += '"';
                }
                out += '>';
            }
            children(n);
        }
    }

    // A template's content is inert: it shows nothing and loads nothing.
    static bool insideTemplate(const GumboNode* n) {
        for (const GumboNode* p = n->parent; p; p = p->parent)
            if (p->type == GUMBO_NODE_TEMPLATE) return true;
        return false;
    }

    // The sizes a placeholder takes from its image, as declarations added to
    // the image's own style: the width and height the image declares (its
    // style first, then its attributes), else a small square. The page's
    // max-width still holds, so a wide banner stays inside the pane.
    static std::string placeholderSize(const GumboNode* n) {
        const char* style = attribute(n, "style");
        const std::string compact = style ? compactStyle(style) : std::string();
        std::string out;
        for (const char* side : {"width", "height"}) {
            if (styleSets(compact, side)) continue;
            const char* declared = attribute(n, side);
            const auto length = declared ? attributeLength(declared) : std::nullopt;
            out += ';';
            out += side;
            out += ':';
            out += length ? *length : std::string(placeholderSide);
        }
        return out;
    }

    // Judges one element and writes its start tag; false when it is left out.
    bool element(const GumboNode* n) {
        const GumboElement& e = n->v.element;
        const bool judged = (isHTML(n, GUMBO_TAG_IMG) || linkAddress(n)) && !insideTemplate(n);
        bool placeholder = false, remoteImage = false;
        if (judged && isHTML(n, GUMBO_TAG_IMG)) {
            if (auto src = remoteSource(attribute(n, "src"))) {
                remoteImage = true;
                // The parser keeps the first of duplicate attributes, as the engine does.
                if (trackerImage(*src, [n](const char* name) { return attribute(n, name); })) {
                    ++report.trackerCount;
                    if (auto name = trackerName(*src); !name.empty()) trackerHosts_.push_back(std::move(name));
                    if (write_) out += "<!-- tracker removed by Brindlebox -->";
                    return false;
                }
                ++report.remoteImageCount;
                if (collect) images.push_back(std::move(*src));
                placeholder = remote_ == HTMLInspector::RemoteImages::placeholders;
            }
        }
        const char* href = judged ? linkAddress(n) : nullptr;
        std::string text;
        if (href) {
            const auto web = Domains::webURL(href);
            text = linkText(n);
            auto w = warningFor(web, href, text);
            // Text that markup hides, or that names a domain with invisible
            // characters and look-alike dots, is judged too.
            if (!w)
                w = LinkText::warning(LinkText::treePieces(n),
                                      [&](std::string_view piece) { return warningFor(web, href, piece); });
            if (w) report.linkWarnings.push_back(std::move(*w));
            if (collect) links.push_back({href, web ? *web : std::string(trimWhiteSpaceAndNewlines(href)), text});
        }
        if (e.tag_namespace == GUMBO_NAMESPACE_HTML)
            for (unsigned i = 0; i < e.attributes.length; ++i)
                if (droppedAttribute(n, static_cast<const GumboAttribute*>(e.attributes.data[i])->name)) ++leftOut;
        if (flat_) {
            if (href) {
                writeFlatLink(n, href);
                return true;
            }
            // Of the rest, only images are written.
            if (!isHTML(n, GUMBO_TAG_IMG)) return true;
        }
        if (!write_ || unwrapped(n)) return true;
        out += '<';
        writeTagName(n);
        const std::string size = placeholder ? placeholderSize(n) : std::string();
        bool styled = false;
        for (unsigned i = 0; i < e.attributes.length; ++i) {
            const auto* a = static_cast<const GumboAttribute*>(e.attributes.data[i]);
            if (e.tag_namespace == GUMBO_NAMESPACE_HTML && droppedAttribute(n, a->name)) continue;
            // A blocked image's other sources would only bring the broken-image sign back.
            if (placeholder && std::strcmp(a->name, "srcset") == 0) continue;
            // A name the parser might read back as another is left out.
            if (!plainName(a->name)) continue;
            out += ' ';
            out += attributePrefix(a);
            out += a->name;
            out += "=\"";
            if (placeholder && std::strcmp(a->name, "src") == 0) {
                out += placeholderImage;
            } else if (placeholder && std::strcmp(a->name, "style") == 0) {
                escapeInto(out, std::string(a->value) + size, true);
                styled = true;
            } else if (inline_.empty()) {
                escapeInto(out, a->value, true);
            } else if (writeInlined(a->value, true)) {
                // A data address in a remote image's address, a link's, or
                // anything of a link's that gives its text.
                if ((remoteImage && std::strcmp(a->name, "src") == 0) || href || insideLink(n))
                    inlinedWhereJudged = true;
            }
            out += '"';
        }
        if (placeholder && !styled) {
            out += " style=\"";
            escapeInto(out, std::string_view(size).substr(1), true);
            out += '"';
        }
        out += '>';
        if (isHTML(n, GUMBO_TAG_HEAD)) {
            out += HTMLInspector::displayHead();
            out += noPrefetch;
        }
        if (isHTML(n, GUMBO_TAG_PLAINTEXT)) plaintext_ = true;
        // The parser drops a line feed right after these start tags; one
        // written here keeps a leading line feed of the text.
        if ((isHTML(n, GUMBO_TAG_PRE) || isHTML(n, GUMBO_TAG_TEXTAREA) || isHTML(n, GUMBO_TAG_LISTING)) &&
            e.children.length > 0) {
            const auto* first = static_cast<const GumboNode*>(e.children.data[0]);
            if ((first->type == GUMBO_NODE_TEXT || first->type == GUMBO_NODE_WHITESPACE) && first->v.text.text[0] == '\n')
                out += '\n';
        }
        return true;
    }

public:
    void finish() {
        std::unordered_set<std::string> seen;
        for (auto& h : trackerHosts_)
            if (seen.insert(h).second) report.trackerHosts.push_back(std::move(h));
    }

private:
    const std::vector<MailAttachment>* attachments_;
    bool write_;
    // The plain form: text, links and images only, one after the other.
    bool flat_;
    bool leaveData_;
    int insideLinks_ = 0;
    bool plaintext_ = false;
    HTMLInspector::RemoteImages remote_;
    std::vector<Inline> inline_;
    std::vector<std::string> trackerHosts_;
};

}  // namespace

Walked walk(const GumboNode* document, const WalkOptions& options) {
    Walk w(options.attachments, options.write, options.remote, options.flat, options.leaveData);
    w.collect = options.collect;
    w.run(document, options.markupSize);
    w.finish();
    return {std::move(w.report), std::move(w.out),   std::move(w.images), std::move(w.links),
            w.leftOut,           std::move(w.spots), w.inlinedWhereJudged};
}

}  // namespace bx::html
