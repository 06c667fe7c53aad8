// Link warnings: the domain a link's text names against the host it opens.
#include "Safety/LinkWarnings.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "Safety/Domains.h"
#include "Safety/HTMLChars.h"
#include "Safety/HTMLFacts.h"
#include "Util/BudgetedRegex.h"

namespace bx::html {

using R = BudgetedRegex;

namespace {

const BudgetedRegex& domainInTextRegex() {
    static const BudgetedRegex re("(?:https?://)?((?:[a-z0-9-]+\\.)+[a-z]{2,24})(?:[/:?#]\\S*)?",
                                  UREGEX_CASE_INSENSITIVE);
    return re;
}

bool isLabelChar(char c) {
    return isASCIILetter(c) || (c >= '0' && c <= '9') || c == '-';
}

// The first domain an ASCII text names, found as domainInTextRegex finds
// it: the leftmost run of "label." pieces that ends in 2 to 24 letters,
// backing off a piece at a time when the last one doesn't start with two.
// Most link texts are ASCII, and this reads them without converting to
// UTF-16 and running the regex machine.
std::optional<std::string_view> firstDomainInASCII(std::string_view text) {
    const size_t n = text.size();
    std::vector<size_t> afterDots;
    for (size_t q = 0; q < n;) {
        afterDots.clear();
        size_t i = q;
        for (;;) {
            size_t r = i;
            while (r < n && isLabelChar(text[r])) ++r;
            if (r == i || r == n || text[r] != '.') {
                i = r;
                break;
            }
            i = r + 1;
            afterDots.push_back(i);
        }
        for (size_t j = afterDots.size(); j-- > 0;) {
            const size_t d = afterDots[j];
            size_t e = d;
            while (e < n && e - d < 24 && isASCIILetter(text[e])) ++e;
            if (e - d >= 2) return text.substr(q, e - q);
        }
        // Every start inside this run of pieces reads the same dots and fails the same way.
        q = std::max(q + 1, i);
    }
    return std::nullopt;
}

}  // namespace

std::optional<LinkWarning> warningFor(const std::optional<std::string>& target, std::string_view href,
                                      std::string_view text) {
    if (!target || !(startsWith(*target, "http://") || startsWith(*target, "https://"))) return std::nullopt;
    const auto host = Domains::host(*target);
    if (!host) return std::nullopt;

    std::string shown(trimWhiteSpaceAndNewlines(text));
    if (shown.empty()) return std::nullopt;
    // A long text is still read for the first domain it names; the warning
    // keeps a readable part of it.
    if (shown.size() > 199 && characterCount(shown) > 199) shown = prefixCharacters(shown, 199) + "…";

    // A look-alike host that the text names reads as the site it imitates
    // ("аррӏе.com" for apple.com): the text shows one site, the link opens
    // another.
    if (Domains::isLookalike(*host)) {
        const std::string named = Domains::registrable(Domains::unicode(*host));
        if (Domains::lower(text).find(named) != std::string::npos) return LinkWarning{shown, named, *host, std::string(href)};
    }

    // A domain in the text has a dot; most link texts ("Buy now", "Help")
    // have none and need no search.
    if (text.find('.') == std::string_view::npos) return std::nullopt;
    std::string shownDomain;
    if (isASCII(text)) {
        const auto found = firstDomainInASCII(text);
        if (!found) return std::nullopt;
        shownDomain = lowerASCII(*found);
    } else {
        RegexBudget budget;
        if (!domainInTextRegex().firstMatch(R::toUnicode(text), budget, [&](const icu::RegexMatcher& dm) {
                shownDomain = lowerString(R::groupUTF8(dm, 1));
            }))
            return std::nullopt;
    }
    const size_t dot = shownDomain.rfind('.');
    const std::string_view tld =
        dot == std::string::npos ? std::string_view(shownDomain) : std::string_view(shownDomain).substr(dot + 1);
    if (tld.size() < 2) return std::nullopt;
    const auto* p = reinterpret_cast<const uint8_t*>(tld.data());
    const int32_t n = static_cast<int32_t>(tld.size());
    for (int32_t i = 0; i < n;) {
        UChar32 c;
        U8_NEXT(p, i, n, c);
        if (c < 0 || !u_isalpha(c)) return std::nullopt;
    }
    const auto& extensions = HTMLFacts::fileExtensions();
    if (std::find(extensions.begin(), extensions.end(), tld) != extensions.end()) return std::nullopt;
    // Compared as the browser resolves them: one site written in its
    // international and its "xn--" form is one site.
    if (Domains::registrable(Domains::ace(shownDomain)) == Domains::registrable(Domains::ace(*host)))
        return std::nullopt;
    return LinkWarning{shown, shownDomain, *host, std::string(href)};
}

}  // namespace bx::html

namespace bx {

using html::warningFor;

const std::array<std::string_view, 14>& HTMLFacts::fileExtensions() {
    static constexpr std::array<std::string_view, 14> ext = {
        "pdf", "png", "jpg", "jpeg", "gif", "doc", "docx", "zip", "html", "htm", "txt", "csv", "xls", "xlsx",
    };
    return ext;
}

std::optional<LinkWarning> HTMLFacts::linkWarning(std::string_view href, std::string_view text) {
    return warningFor(Domains::webURL(href), href, text);
}

}  // namespace bx
