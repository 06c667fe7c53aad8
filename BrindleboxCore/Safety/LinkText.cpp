#include "Safety/LinkText.h"

#include <algorithm>
#include <cstring>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "Safety/Domains.h"
#include "Safety/HTMLFacts.h"
#include "Util/Unicode.h"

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

// Spaces narrower than a word space, which draw as next to nothing beside a
// full stop: NFKC makes each a plain space, which would split a name.
bool isNarrowSpace(char32_t c) {
    return (c >= 0x2005 && c <= 0x200A) || c == 0x202F || c == 0x205F;
}

// Characters that take room on a line without drawing anything readable.
bool isBlank(UChar32 c) {
    const int8_t type = u_charType(c);
    return u_isUWhiteSpace(c) || type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR ||
           type == U_PARAGRAPH_SEPARATOR || c == 0x2800 || c == 0x3164 || c == 0xFFA0 || c == 0x115F || c == 0x1160;
}

bool isHostChar(UChar32 c) {
    return c == '-' || c == '.' || u_isalnum(c) || u_charType(c) == U_NON_SPACING_MARK ||
           u_charType(c) == U_COMBINING_SPACING_MARK;
}

bool isAlphabeticLabel(const icu::UnicodeString& label) {
    if (label.length() < 2) return false;
    for (int32_t i = 0; i < label.length();) {
        const UChar32 c = label.char32At(i);
        i += U16_LENGTH(c);
        if (!u_isalpha(c) && u_charType(c) != U_NON_SPACING_MARK && u_charType(c) != U_COMBINING_SPACING_MARK)
            return false;
    }
    return true;
}

std::string utf8(const icu::UnicodeString& u) {
    std::string s;
    u.toUTF8String(s);
    return s;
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
    for (const std::string& written : pieces) {
        // A name spelt with narrow spaces around its dots reads whole: it
        // is judged as drawn and as if those spaces were not there.
        const std::string closed = withoutCodePoints(written, isNarrowSpace);
        for (const std::string* reading : {&written, &closed}) {
            if (reading == &closed && closed.size() == written.size()) break;  // nothing taken out
            const std::string& piece = *reading;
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
    }
    return std::nullopt;
}

std::optional<LinkWarning> LinkText::warning(std::string_view href, const std::vector<std::string>& pieces) {
    return warning(pieces, [href](std::string_view text) { return HTMLFacts::linkWarning(href, text); });
}

std::string LinkText::squeezed(std::string_view text) {
    const icu::UnicodeString u = icu::UnicodeString::fromUTF8(normalised(text));
    icu::UnicodeString out;
    for (int32_t i = 0; i < u.length();) {
        const UChar32 c = u.char32At(i);
        i += U16_LENGTH(c);
        if (!isBlank(c)) out.append(c);
    }
    return Domains::lower(utf8(out));
}

std::optional<LinkWarning> LinkText::squeezedWarning(std::string_view href, const std::vector<std::string>& pieces) {
    const auto url = Domains::webURL(href);
    if (!url || !(url->rfind("http://", 0) == 0 || url->rfind("https://", 0) == 0)) return std::nullopt;
    const auto host = Domains::host(*url);
    if (!host || host->empty()) return std::nullopt;
    const std::string own = Domains::registrable(Domains::ace(*host));
    auto warn = [&](std::string shownText, std::string shownDomain) {
        if (shownText.size() > 199) shownText.clear();
        return LinkWarning{std::move(shownText), std::move(shownDomain), *host, std::string(href)};
    };
    bool unclear = false;
    std::string unclearText;
    for (const std::string& piece : pieces) {
        const std::string text = squeezed(piece);
        const bool hint = text.find("http:") != std::string::npos || text.find("https:") != std::string::npos ||
                          text.find("://") != std::string::npos || text.find("www.") != std::string::npos;
        if (!hint && text.find('.') == std::string::npos) continue;
        const icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
        bool named = false;
        // Every run of letters, digits, hyphens and dots is a name to read.
        for (int32_t i = 0; i < u.length();) {
            int32_t end = i;
            while (end < u.length() && isHostChar(u.char32At(end))) end += U16_LENGTH(u.char32At(end));
            if (end == i) {
                i += U16_LENGTH(u.char32At(i));
                continue;
            }
            const int32_t start = i;
            std::vector<icu::UnicodeString> labels;
            for (int32_t a = i; a < end;) {
                int32_t b = u.indexOf(UChar('.'), a);
                if (b < 0 || b > end) b = end;
                if (b > a) labels.push_back(u.tempSubStringBetween(a, b));
                a = b + 1;
            }
            // A run in an address's path, query or fragment is no host.
            const UChar32 before = start > 0 ? u.char32At(start - 1) : UChar32(' ');
            const bool inPath = (before == '/' && !(start > 1 && u.char32At(start - 2) == '/')) || before == '?' ||
                                before == '#' || before == '=' || before == '&' || before == '%';
            i = end;
            if (inPath || labels.size() < 2 || !isAlphabeticLabel(labels.back())) continue;
            const std::string last = utf8(labels.back());
            const auto& extensions = HTMLFacts::fileExtensions();
            if (std::find(extensions.begin(), extensions.end(), last) != extensions.end()) continue;
            auto joined = [&](size_t from, size_t to) {
                icu::UnicodeString n;
                for (size_t k = from; k < to; ++k) {
                    if (k > from) n.append(UChar('.'));
                    n.append(labels[k]);
                }
                return utf8(n);
            };
            const std::string name = joined(0, labels.size());
            if (!hint && !Domains::isListedSuffix(last)) continue;
            named = true;
            const std::string site = Domains::registrable(Domains::ace(name));
            if (site != own) return warn(piece, name);
            // Labels in front of the site's own name that make a name of
            // their own under a listed suffix.
            size_t ownLabels = 1;
            for (char c : site) ownLabels += c == '.';
            if (labels.size() <= ownLabels) continue;
            const size_t front = labels.size() - ownLabels;
            for (size_t k = front; k >= 2; --k) {
                if (!isAlphabeticLabel(labels[k - 1]) || !Domains::isListedSuffix(utf8(labels[k - 1]))) continue;
                return warn(piece, joined(0, k));
            }
        }
        if (hint && !named && !unclear) {
            unclear = true;
            unclearText = piece;
        }
    }
    if (unclear) return warn(unclearText, std::string());
    return std::nullopt;
}


}  // namespace bx
