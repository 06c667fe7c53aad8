/*
 * Appends the padded base64 of a byte string to a string: base64Size gives the exact length, so
 * base64Into resizes once and writes through a pointer, three bytes to four characters.
 */
#pragma once
// Base64 (RFC 4648, with padding) written straight onto the end of a string.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace bx {

// Each started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
constexpr size_t base64Size(size_t bytes) { return (bytes + 2) / 3 * 4; }

// Appends the base64 of `data` to `out`.
inline void base64Into(std::string& out, std::string_view data) {
    static constexpr char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const size_t start = out.size();
    out.resize(start + base64Size(data.size()));
    char* o = out.data() + start;
    size_t i = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    for (; i + 3 <= data.size(); i += 3) {
        const uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8) | p[i + 2];
        *o++ = table[(v >> 18) & 63];
        *o++ = table[(v >> 12) & 63];
        *o++ = table[(v >> 6) & 63];
        *o++ = table[v & 63];
    }
    // One byte left over gives two characters and "==", two bytes left give three characters and
    // "=".
    if (const size_t rest = data.size() - i; rest > 0) {
        uint32_t v = uint32_t(p[i]) << 16;
        if (rest == 2) v |= uint32_t(p[i + 1]) << 8;
        *o++ = table[(v >> 18) & 63];
        *o++ = table[(v >> 12) & 63];
        *o++ = rest == 2 ? table[(v >> 6) & 63] : '=';
        *o++ = '=';
    }
}

}  // namespace bx
