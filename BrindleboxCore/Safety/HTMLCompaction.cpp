// Compaction: a large body's long runs reach the parser as markers and are put back in its tree.
#include "Safety/HTMLCompaction.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "Safety/HTMLChars.h"
#include "Safety/HTMLCompactor.h"
#include "Safety/HTMLNodes.h"

// ---- Compaction ------------------------------------------------------------
//
// Gumbo's tokenizer handles every character on its own, and most bytes of a
// large body are long runs of plain text or long attribute values. Each such
// run is handed to the parser as a short marker (a private-use lead, the run's
// number in decimal, a private-use close) and put back into the tree's text
// and attribute values afterwards.
//
// Why the tree is the same: the text before a run is the same in both, so the
// tokenizer is in the same state where the run starts. Every character of a
// text run is one the data, RCDATA, RAWTEXT and PLAINTEXT states append
// without changing state (no "<", "&", "]", NUL, CR or other control, no
// invalid UTF-8), and so is every character of a marker; an attribute run
// holds only characters the three attribute value states append. A run's
// leading and trailing white space stays in the text, so tree construction
// sees non-white space where it did, and nothing that reads characters one
// by one (frameset modes) or by value (an input's "hidden", an
// annotation-xml's encoding) sees a marker for what matters to it. Where
// the scan below guessed the tokenizer's state wrong, a marker lands
// somewhere else (a comment, a tag or attribute name, a script's text, an
// attribute the parser drops, a text node for an attribute marker) or not
// at all: the tree is checked for exactly that — every text marker once
// in text, every attribute marker in attribute values only — and otherwise
// the body is parsed as it is.

namespace bx::html::compaction {

namespace {

constexpr char markerLead = '\xEE', markerSecond = '\x80';
// Third bytes of U+E000..U+E003.
constexpr char textOpen = '\x80', textClose = '\x81', attributeOpen = '\x82', attributeClose = '\x83';

constexpr uint8_t inText = 1, inAttribute = 2;

constexpr std::array<uint8_t, 128> asciiClasses = [] {
    std::array<uint8_t, 128> t{};
    for (int c = 0x20; c < 0x7F; ++c) t[c] = inText | inAttribute;
    for (char c : {'<', '&', ']'}) t[static_cast<unsigned char>(c)] = 0;
    t[' '] = t['\t'] = t['\n'] = inText;
    for (char c : {'"', '\'', '`', '=', '>'}) t[static_cast<unsigned char>(c)] &= ~inAttribute;
    return t;
}();

// The length of a UTF-8 sequence at `p` for a code point from U+00A0 up
// that is no noncharacter; 0 for anything else (controls, surrogates,
// overlong or broken sequences).
size_t plainSequence(const unsigned char* p, size_t left) {
    const unsigned c = p[0];
    size_t len;
    uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07;
    else return 0;
    if (left < len) return 0;
    for (size_t k = 1; k < len; ++k) {
        if ((p[k] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (p[k] & 0x3F);
    }
    static constexpr uint32_t least[] = {0, 0, 0xA0, 0x800, 0x10000};
    if (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    if ((cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE) return 0;
    return len;
}

// The end of the run of `cls` characters from `i`.
size_t runEnd(std::string_view s, size_t i, uint8_t cls) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    while (i < n) {
        const unsigned c = p[i];
        if (c < 0x80) {
            if (!(asciiClasses[c] & cls)) break;
            ++i;
        } else if (const size_t len = plainSequence(p + i, n - i)) {
            i += len;
        } else {
            break;
        }
    }
    return i;
}

bool sameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
        const char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] + 32) : b[i];
        if (x != y) return false;
    }
    return true;
}


}  // namespace

bool mayHoldMarkers(std::string_view s) {
    for (size_t i = s.find(markerLead); i != std::string_view::npos; i = s.find(markerLead, i + 1))
        if (i + 2 < s.size() && s[i + 1] == markerSecond && s[i + 2] >= textOpen && s[i + 2] <= attributeClose)
            return true;
    for (size_t i = s.find("&#"); i != std::string_view::npos; i = s.find("&#", i + 1)) {
        size_t k = i + 2;
        const bool hex = k < s.size() && (s[k] == 'x' || s[k] == 'X');
        if (hex) ++k;
        uint32_t v = 0;
        for (; k < s.size(); ++k) {
            const char c = s[k];
            int d;
            if (c >= '0' && c <= '9') d = c - '0';
            else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
            else break;
            v = v * (hex ? 16 : 10) + d;
            if (v > 0x10FFFF) break;
        }
        if (v >= 0xE000 && v <= 0xE003) return true;
    }
    return false;
}

namespace {

// Writes `html` with its long runs as markers, guessing the tokenizer's
// state well enough that the markers mostly land where they should; the
// tree is checked afterwards either way.
class Compactor {
public:
    Compactor(std::string_view html, size_t minimumRun) : s_(html), minimum_(std::max<size_t>(minimumRun, 1)) {}

    std::string out;
    std::vector<Run> runs;

    void run() {
        out.reserve(s_.size() / 2);
        const size_t n = s_.size();
        size_t i = 0;
        while (i < n) {
            const char c = s_[i];
            if (c == '<') {
                bool data = false;
                i = markup(i, data);
                if (data) i = textRun(i);
                continue;
            }
            ++i;
            if (c == '>' || c == ';') i = textRun(i);
        }
        out.append(s_, copied_, n - copied_);
    }

private:
    static bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

    void replace(size_t start, size_t end, bool attribute) {
        out.append(s_, copied_, start - copied_);
        out += markerLead;
        out += markerSecond;
        out += attribute ? attributeOpen : textOpen;
        char digits[24];
        const auto written = std::to_chars(digits, digits + sizeof digits, runs.size());
        out.append(digits, written.ptr);
        out += markerLead;
        out += markerSecond;
        out += attribute ? attributeClose : textClose;
        runs.push_back({start, end - start, attribute});
        copied_ = end;
    }

    // A text run from `i`: its inside, without the white space at its ends, is replaced.
    size_t textRun(size_t i) {
        const size_t end = runEnd(s_, i, inText);
        size_t a = i, b = end;
        while (a < b && space(s_[a])) ++a;
        while (b > a && space(s_[b - 1])) --b;
        if (b - a >= minimum_) replace(a, b, false);
        return end;
    }

    // Markup from the "<" at `i`; the position after it, and whether the
    // text that follows is read as data.
    size_t markup(size_t i, bool& data) {
        const size_t n = s_.size();
        const char next = i + 1 < n ? s_[i + 1] : '\0';
        if (isASCIILetter(next)) return tag(i + 1, true, data);
        if (next == '/' && i + 2 < n && isASCIILetter(s_[i + 2])) return tag(i + 2, false, data);
        if (next == '!' && s_.substr(i + 2, 2) == "--") {
            data = true;
            if (i + 4 < n && s_[i + 4] == '>') return i + 5;
            if (s_.substr(i + 4, 2) == "->") return i + 6;
            const size_t close = s_.find("-->", i + 4);
            return close == std::string_view::npos ? n : close + 3;
        }
        if (next == '!' || next == '?') {
            data = true;
            const size_t close = s_.find('>', i + 2);
            return close == std::string_view::npos ? n : close + 1;
        }
        return i + 1;
    }

    // A start or end tag whose name starts at `i`.
    size_t tag(size_t i, bool start, bool& data) {
        const size_t n = s_.size();
        const size_t nameStart = i;
        while (i < n && !space(s_[i]) && s_[i] != '/' && s_[i] != '>') ++i;
        const bool script = start && sameIgnoringCase(s_.substr(nameStart, i - nameStart), "script");
        names_.clear();
        for (;;) {
            while (i < n && (space(s_[i]) || s_[i] == '/')) ++i;
            if (i >= n) return n;
            if (s_[i] == '>') break;
            const size_t nameAt = i++;  // a name may start with "="
            while (i < n && !space(s_[i]) && s_[i] != '/' && s_[i] != '>' && s_[i] != '=') ++i;
            // The parser drops a repeated attribute, and its marker with it.
            const std::string_view name = s_.substr(nameAt, i - nameAt);
            const bool repeated = std::any_of(names_.begin(), names_.end(),
                                              [&](std::string_view seen) { return sameIgnoringCase(seen, name); });
            if (!repeated) names_.push_back(name);
            size_t k = i;
            while (k < n && space(s_[k])) ++k;
            if (k >= n || s_[k] != '=') continue;
            i = k + 1;
            while (i < n && space(s_[i])) ++i;
            if (i >= n) return n;
            const char quote = s_[i];
            if (quote == '"' || quote == '\'') {
                const size_t from = i + 1;
                const size_t end = runEnd(s_, from, inAttribute);
                if (start && !repeated && end - from >= minimum_ && !readByTreeConstruction(s_.substr(from, end - from)))
                    replace(from, end, true);
                const size_t close = s_.find(quote, end);
                if (close == std::string_view::npos) return n;
                i = close + 1;
            } else {
                while (i < n && !space(s_[i]) && s_[i] != '>') ++i;
            }
        }
        ++i;
        if (!script) {
            data = true;
            return i;
        }
        // A script's text is never compacted: its escape states read "-" and "<".
        for (size_t k = s_.find("</", i); k != std::string_view::npos; k = s_.find("</", k + 2))
            if (sameIgnoringCase(s_.substr(k + 2, 6), "script")) return k;
        return n;
    }

    // Values tree construction reads: an input's type decides whether it is
    // moved out of a table, an annotation-xml's encoding whether HTML may
    // be inside it.
    static bool readByTreeConstruction(std::string_view value) {
        return value.size() <= 21 && (sameIgnoringCase(value, "hidden") || sameIgnoringCase(value, "text/html") ||
                                      sameIgnoringCase(value, "application/xhtml+xml"));
    }

    std::string_view s_;
    size_t minimum_;
    size_t copied_ = 0;
    std::vector<std::string_view> names_;  // of the tag being read
};

// Puts the runs back into a parsed tree; false when a marker is not where
// it is safe or not there exactly as expected.
class Restorer {
public:
    Restorer(std::string_view original, const std::vector<Run>& runs, Arena& arena)
        : original_(original), runs_(runs), arena_(arena), seen_(runs.size()) {}

    bool run(GumboNode* document) {
        std::vector<GumboNode*> stack{document};
        while (!stack.empty()) {
            GumboNode* n = stack.back();
            stack.pop_back();
            switch (n->type) {
                case GUMBO_NODE_TEXT:
                case GUMBO_NODE_WHITESPACE:
                case GUMBO_NODE_CDATA: {
                    const GumboNode* p = n->parent;
                    const bool script = p && isElement(p) && p->v.element.tag == GUMBO_TAG_SCRIPT &&
                                        p->v.element.tag_namespace == GUMBO_NAMESPACE_HTML;
                    if (!restore(n->v.text.text, false, script)) return false;
                    continue;
                }
                case GUMBO_NODE_DOCUMENT:
                    for (unsigned i = 0; i < n->v.document.children.length; ++i)
                        stack.push_back(static_cast<GumboNode*>(n->v.document.children.data[i]));
                    continue;
                case GUMBO_NODE_ELEMENT:
                case GUMBO_NODE_TEMPLATE: break;
                default: continue;  // comments: a marker there is found missing below
            }
            GumboVector& attrs = n->v.element.attributes;
            for (unsigned i = 0; i < attrs.length; ++i) {
                auto* a = static_cast<GumboAttribute*>(attrs.data[i]);
                if (std::strchr(a->name, markerLead) && holdsMarker(a->name)) return false;
                if (!restore(a->value, true, false)) return false;
            }
            for (unsigned i = 0; i < n->v.element.children.length; ++i)
                stack.push_back(static_cast<GumboNode*>(n->v.element.children.data[i]));
        }
        // Every text marker once; attribute markers at least once (the parser
        // copies the attributes of formatting elements it makes again).
        for (size_t k = 0; k < runs_.size(); ++k)
            if (runs_[k].attribute ? seen_[k] == 0 : seen_[k] != 1) return false;
        return true;
    }

private:
    static bool holdsMarker(std::string_view s) {
        for (size_t i = s.find(markerLead); i != std::string_view::npos; i = s.find(markerLead, i + 1))
            if (i + 2 < s.size() && s[i + 1] == markerSecond && s[i + 2] >= textOpen && s[i + 2] <= attributeClose)
                return true;
        return false;
    }

    // Replaces the markers of one string by their runs; only markers of the
    // string's kind may be there, and none in a script.
    bool restore(const char*& text, bool attribute, bool script) {
        // Most strings hold no marker: one pass to tell.
        const char* lead = std::strchr(text, markerLead);
        if (!lead) return true;
        const std::string_view s(text);
        if (!holdsMarker(s.substr(lead - text))) return true;
        if (script) return false;
        const char open = attribute ? attributeOpen : textOpen, close = attribute ? attributeClose : textClose;
        pieces_.clear();
        size_t length = 0, from = 0;
        for (size_t i = s.find(markerLead); i != std::string_view::npos; i = s.find(markerLead, i)) {
            if (i + 2 >= s.size() || s[i + 1] != markerSecond || s[i + 2] < textOpen || s[i + 2] > attributeClose) {
                ++i;
                continue;
            }
            if (s[i + 2] != open) return false;
            size_t k = i + 3, index = 0;
            const size_t digits = k;
            while (k < s.size() && s[k] >= '0' && s[k] <= '9' && k - digits < 12) index = index * 10 + (s[k++] - '0');
            if (k == digits || index >= runs_.size() || runs_[index].attribute != attribute) return false;
            if (s.substr(k, 3) != std::string_view{std::array<char, 3>{markerLead, markerSecond, close}.data(), 3})
                return false;
            ++seen_[index];
            pieces_.push_back(s.substr(from, i - from));
            pieces_.push_back(original_.substr(runs_[index].start, runs_[index].length));
            length += pieces_[pieces_.size() - 2].size() + pieces_.back().size();
            from = i = k + 3;
        }
        pieces_.push_back(s.substr(from));
        length += pieces_.back().size();
        char* p = arena_.bytes(length + 1);
        text = p;
        for (std::string_view piece : pieces_) p = std::copy(piece.begin(), piece.end(), p);
        *p = '\0';
        return true;
    }

    std::string_view original_;
    const std::vector<Run>& runs_;
    Arena& arena_;
    std::vector<uint32_t> seen_;
    std::vector<std::string_view> pieces_;
};

}  // namespace

std::string compact(std::string_view html, size_t minimumRun, std::vector<Run>& runs) {
    Compactor compactor(html, minimumRun);
    compactor.run();
    runs = std::move(compactor.runs);
    return std::move(compactor.out);
}

bool restore(std::string_view original, const std::vector<Run>& runs, Arena& arena, GumboNode* document) {
    return Restorer(original, runs, arena).run(document);
}

}  // namespace bx::html::compaction

namespace bx {

HTMLCompaction::Settings& HTMLCompaction::settings() {
    thread_local Settings s;
    return s;
}

HTMLCompaction::Outcome& HTMLCompaction::lastOutcome() {
    thread_local Outcome o;
    return o;
}


}  // namespace bx
