#pragma once
// Small text helpers shared by the MIME code (not part of its public interface).
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

// Letter case, whitespace classes and trimming are Util/Unicode.h's.
namespace bx::mimetext {

// Trims every byte of `set` (ASCII only) at both ends.
std::string_view trimChars(std::string_view s, std::string_view set);

// A table: quoted-printable text of non-Latin scripts is mostly "=XX",
// two lookups a byte.
inline constexpr std::array<signed char, 256> kHexValues = [] {
    std::array<signed char, 256> t{};
    for (int c = 0; c < 256; ++c)
        t[c] = static_cast<signed char>(c >= '0' && c <= '9'   ? c - '0'
                                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                               : -1);
    return t;
}();

inline int hexValue(unsigned char c) { return kHexValues[c]; }

// True when the text is at least two user-perceived characters long and its
// first and last characters are a bare double quote (a quote that a combining
// mark or a prepended sign joins to its neighbour is another character).
bool isQuotedString(std::string_view s);

}  // namespace bx::mimetext
