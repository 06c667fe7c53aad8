#include "Safety/LinkText.h"

#include <algorithm>
#include <cstring>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "Safety/HTMLFacts.h"

namespace bx {

namespace {

// Marks drawn like a full stop. Those that NFKC folds to "." already
// (U+2024, U+FE52, U+FF0E) are here too, so the table reads whole. The
// middle dots are not: "l·l" is a Catalan letter pair, not a domain.
bool looksLikeFullStop(UChar32 c) {
    switch (c) {
        case 0x2024:  // one dot leader
        case 0x3002:  // ideographic full stop
        case 0xFF0E:  // full-width full stop
        case 0xFF61:  // half-width ideographic full stop
        case 0xFE52:  // small full stop
        case 0x0589:  // Armenian full stop
        case 0x06D4:  // Arabic full stop
        case 0x0701:  // Syriac supralinear full stop
        case 0x0702:  // Syriac sublinear full stop
        case 0x1362:  // Ethiopic full stop
        case 0x2E3C:  // stenographic full stop
        case 0xA4F8:  // Lisu letter tone mya ti
        case 0xA60E:  // Vai full stop
        case 0x10A56: // Kharoshthi punctuation dot
            return true;
        default:
            return false;
    }
}

// Characters that draw nothing where they stand.
bool drawsNothing(UChar32 c) {
    return u_charType(c) == U_FORMAT_CHAR || u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
}

bool isSeparator(UChar32 c) {
    if (u_isUWhiteSpace(c)) return true;
    // Punctuation that ends a domain or address in running text.
    switch (c) {
        case ',': case ';': case '(': case ')': case '[': case ']': case '{': case '}': case '<': case '>':
        case '"': case '\'': case '|': case '!': case '*': case 0x00AB: case 0x00BB: case 0x201C: case 0x201D:
        case 0x2018: case 0x2019:
            return true;
        default:
            return false;
    }
}

// Whether a text could name a domain once normalised: it holds a full stop,
// a mark that reads as one, or a character whose compatibility form might
// hold one.
bool mayNameDomain(std::string_view text) {
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t n = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < n;) {
        UChar32 c;
        U8_NEXT(p, i, n, c);
        if (c == '.') return true;
        if (c < 0x80) continue;
        if (c < 0 || looksLikeFullStop(c)) return true;
        const auto type = static_cast<UDecompositionType>(u_getIntPropertyValue(c, UCHAR_DECOMPOSITION_TYPE));
        if (type != U_DT_NONE && type != U_DT_CANONICAL) return true;
    }
    return false;
}

}  // namespace

std::string LinkText::normalised(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
    icu::UnicodeString in = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
    icu::UnicodeString folded = U_SUCCESS(status) ? nfkc->normalize(in, status) : in;
    if (U_FAILURE(status)) folded = in;
    icu::UnicodeString out;
    for (int32_t i = 0; i < folded.length();) {
        const UChar32 c = folded.char32At(i);
        i += U16_LENGTH(c);
        if (drawsNothing(c)) continue;
        out.append(looksLikeFullStop(c) ? UChar32('.') : c);
    }
    std::string utf8;
    out.toUTF8String(utf8);
    return utf8;
}

std::optional<LinkWarning> LinkText::warning(const std::vector<std::string>& pieces, const Judge& judge) {
    for (const std::string& piece : pieces) {
        // Most link texts are plain words: nothing to fold and no domain.
        if (!mayNameDomain(piece)) continue;
        const bool ascii = std::all_of(piece.begin(), piece.end(), [](char c) { return (c & 0x80) == 0; });
        const std::string text = ascii ? piece : normalised(piece);
        // Each run between separators is judged on its own, so that every
        // domain the piece names is read, not only the first.
        const icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
        int32_t start = 0;
        for (int32_t i = 0; i <= u.length();) {
            const UChar32 c = i < u.length() ? u.char32At(i) : U' ';
            if (!isSeparator(c)) {
                i += U16_LENGTH(c);
                continue;
            }
            if (i > start) {
                std::string run;
                u.tempSubStringBetween(start, i).toUTF8String(run);
                if (run.find('.') != std::string::npos)
                    if (auto w = judge(run)) {
                        std::string shown;
                        icu::UnicodeString collapsed;
                        bool space = false;
                        for (int32_t j = 0; j < u.length();) {
                            const UChar32 d = u.char32At(j);
                            j += U16_LENGTH(d);
                            if (u_isUWhiteSpace(d)) {
                                space = !collapsed.isEmpty();
                                continue;
                            }
                            if (space) collapsed.append(UChar32(' '));
                            space = false;
                            collapsed.append(d);
                        }
                        collapsed.toUTF8String(shown);
                        if (!shown.empty() && shown.size() <= 199) w->shownText = shown;
                        return w;
                    }
            }
            i += U16_LENGTH(c);
            start = i;
        }
    }
    return std::nullopt;
}

std::optional<LinkWarning> LinkText::warning(std::string_view href, const std::vector<std::string>& pieces) {
    return warning(pieces, [href](std::string_view text) { return HTMLFacts::linkWarning(href, text); });
}


}  // namespace bx
