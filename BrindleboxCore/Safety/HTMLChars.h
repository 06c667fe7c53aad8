/*
 * Small character-class and case helpers shared by the HTML inspector's files.
 */
#pragma once
// Character classes and small string helpers the inspector's files share.
#include <string>
#include <string_view>

#include "Safety/Domains.h"
#include "Util/Unicode.h"

namespace bx::html {

inline bool isASCIILetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

inline std::string lowerString(std::string_view s) {
    return Domains::lower(s);
}

// Only A–Z change, so UTF-8 sequences pass through untouched; lowerString is the Unicode-aware
// one.
inline std::string lowerASCII(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

inline bool startsWith(std::string_view s, std::string_view p) {
    // substr clamps, so a shorter s simply compares unequal.
    return s.substr(0, p.size()) == p;
}

inline std::string_view trimWhiteSpaceAndNewlines(std::string_view s) {
    return trimCodePoints(s, isUnicodeWhiteSpace);
}

// HTML's ASCII white space, which leaves out vertical tab.
inline bool isHTMLSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

}  // namespace bx::html
