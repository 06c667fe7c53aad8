// Checks on the raw markup before it is parsed: its nesting depth, and whether it holds anything to judge.
#include "Safety/HTMLGuards.h"

#include <algorithm>
#include <iterator>
#include <string>

namespace bx::html {

bool mayNestDeeperThan(std::string_view s, int limit) {
    static constexpr std::string_view flat[] = {
        "area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "param", "source", "track",
        "wbr", "p", "li", "dt", "dd", "tr", "td", "th", "option", "optgroup", "rp", "rt", "tbody", "thead",
        "tfoot", "colgroup", "html", "head", "body", "basefont", "bgsound", "keygen", "frame", "image",
    };
    int depth = 0;
    const size_t n = s.size();
    for (size_t i = s.find('<'); i != std::string_view::npos && i + 1 < n; i = s.find('<', i + 1)) {
        const char c = s[i + 1];
        if (c == '/') {
            if (depth > 0) --depth;
            continue;
        }
        if (c == '!' && s.substr(i, 4) == "<!--") {
            const size_t close = s.find("-->", i + 4);
            if (close == std::string_view::npos) break;
            i = close;
            continue;
        }
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) continue;
        size_t e = i + 1;
        std::string name;
        while (e < n && name.size() < 10 && ((s[e] >= 'a' && s[e] <= 'z') || (s[e] >= 'A' && s[e] <= 'Z') ||
                                             (s[e] >= '0' && s[e] <= '9')))
            name += static_cast<char>(s[e] >= 'A' && s[e] <= 'Z' ? s[e] + 32 : s[e]), ++e;
        if (std::find(std::begin(flat), std::end(flat), name) != std::end(flat)) continue;
        if (++depth > limit) return true;
    }
    return false;
}

// Only <a>, <area> and <img> are judged (in HTML or SVG; the parser reads
// <image> as <img> too), and the parser makes none of them without a start
// tag of that name: "<" right before the name, in either case. Markup with
// no "<a" or "<i" anywhere holds nothing to judge, and parsing it would
// find nothing.
bool mayHoldJudgedElements(std::string_view s) {
    for (size_t i = s.find('<'); i != std::string_view::npos && i + 1 < s.size(); i = s.find('<', i + 1)) {
        const char c = static_cast<char>(s[i + 1] | 0x20);
        if (c == 'a' || c == 'i') return true;
    }
    return false;
}

bool mayHoldCheckedElements(std::string_view s) {
    static constexpr std::string_view names[] = {
        "a",        "area",  "img",    "image", "isindex", "base",   "link",  "iframe", "frame",
        "frameset", "embed", "applet", "param", "form",    "button", "input", "object",
    };
    const auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); };
    const size_t n = s.size();
    char name[10];
    for (size_t i = s.find('<'); i != std::string_view::npos && i + 1 < n; i = s.find('<', i + 1)) {
        // A tag name runs to white space, "/" or ">", and is read in lower case.
        size_t length = 0;
        for (size_t e = i + 1; e < n && length < sizeof name; ++e, ++length) {
            const char c = s[e];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '/' || c == '>') break;
            name[length] = lower(c);
        }
        if (length == sizeof name) continue;
        const std::string_view read(name, length);
        if (std::find(std::begin(names), std::end(names), read) != std::end(names)) return true;
    }
    // Found by its hyphen, the rarer byte.
    constexpr std::string_view equiv = "http-equiv";
    int seen = 0;
    for (size_t i = s.find('-', 4); i != std::string_view::npos; i = s.find('-', i + 1)) {
        const size_t at = i - 4;
        if (at + equiv.size() > n) break;
        size_t k = 0;
        while (k < equiv.size() && lower(s[at + k]) == equiv[k]) ++k;
        if (k == equiv.size() && ++seen > 2) return true;
    }
    return false;
}

}  // namespace bx::html
