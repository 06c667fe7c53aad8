// The tracker rules: sizes in attributes and CSS, hiding styles, tracker hosts and their tables.
#include "Safety/TrackerRules.h"

#include <cmath>
#include <charconv>
#include <cstdlib>
#include <utility>

namespace bx::html {

bool hasWord(std::string_view words, std::string_view w) {
    size_t start = 0;
    while (start <= words.size()) {
        size_t sp = words.find(' ', start);
        if (sp == std::string_view::npos) sp = words.size();
        if (words.substr(start, sp - start) == w) return true;
        start = sp + 1;
    }
    return false;
}

bool hostIsListedTracker(const std::string& host) {
    const std::string reg = Domains::registrable(host);
    for (auto row : HTMLInspector::trackerDomains()) {
        if (host == row || reg == row) return true;
        if (host.size() > row.size() && host.compare(host.size() - row.size(), row.size(), row) == 0 &&
            host[host.size() - row.size() - 1] == '.')
            return true;
    }
    return false;
}

// ---- Sizes ---------------------------------------------------------------

// The leading number of a text (digits with an optional fraction, or a bare
// fraction such as ".5"); `used` is how many characters it took.
std::optional<double> leadingNumber(std::string_view s, size_t& used) {
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        size_t j = i + 1, frac = 0;
        while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j, ++frac;
        if (frac > 0) i = j, digits += frac;
    }
    if (digits == 0) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        size_t exp = 0;
        while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j, ++exp;
        if (exp > 0) i = j;
    }
    used = i;
    return std::strtod(std::string(s.substr(0, i)).c_str(), nullptr);
}


// A width or height attribute as the engine reads it: the leading number,
// whatever follows ("1;", "2em" and "1px" are all that many pixels); a
// percentage decides nothing.
std::optional<double> attributePixels(std::string_view v) {
    size_t i = 0;
    while (i < v.size() && isHTMLSpace(v[i])) ++i;
    size_t used = 0;
    const auto n = leadingNumber(v.substr(i), used);
    if (!n) return std::nullopt;
    if (i + used < v.size() && v[i + used] == '%') return std::nullopt;
    return n;
}

// A CSS length in pixels; nothing for a length relative to the page (%,
// viewport units) or anything that is not a plain length.
std::optional<double> cssPixels(std::string_view v) {
    size_t used = 0;
    const auto n = leadingNumber(v, used);
    if (!n) return std::nullopt;
    const std::string_view unit = v.substr(used);
    static constexpr std::pair<std::string_view, double> units[] = {
        {"", 1},           {"px", 1},        {"em", 16},        {"rem", 16},       {"ex", 8},
        {"ch", 8},         {"pt", 96.0 / 72}, {"pc", 16},       {"in", 96},        {"cm", 96 / 2.54},
        {"mm", 96 / 25.4}, {"q", 96 / 101.6},
    };
    for (const auto& [name, factor] : units)
        if (unit == name) return *n * factor;
    return std::nullopt;
}

// A width or height attribute as a CSS length: pixels, or a percentage of
// the pane; nothing when the engine would make nothing of it.
std::optional<std::string> attributeLength(std::string_view v) {
    size_t i = 0;
    while (i < v.size() && isHTMLSpace(v[i])) ++i;
    size_t used = 0;
    const auto n = leadingNumber(v.substr(i), used);
    if (!n || *n < 0 || !std::isfinite(*n)) return std::nullopt;
    char number[32];
    const auto written = std::to_chars(number, number + sizeof number, *n, std::chars_format::general, 6);
    const bool percent = i + used < v.size() && v[i + used] == '%';
    return std::string(number, written.ptr) + (percent ? "%" : "px");
}

// A style attribute with comments removed, lower-cased, without white space.
std::string compactStyle(std::string_view style) {
    std::string out;
    out.reserve(style.size());
    for (size_t i = 0; i < style.size(); ++i) {
        if (style[i] == '/' && i + 1 < style.size() && style[i + 1] == '*') {
            const size_t close = style.find("*/", i + 2);
            if (close == std::string_view::npos) break;
            i = close + 1;
            continue;
        }
        const char c = style[i];
        if (isHTMLSpace(c)) continue;
        out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    }
    return out;
}

// Whether `f(property, value)` holds for any declaration of a compact style
// (one without spaces or comments); a declaration without a colon has an
// empty value.
template <class F>
bool anyDeclaration(std::string_view compact, F&& f) {
    size_t start = 0;
    while (start < compact.size()) {
        size_t end = compact.find(';', start);
        if (end == std::string_view::npos) end = compact.size();
        const std::string_view decl = compact.substr(start, end - start);
        start = end + 1;
        const size_t colon = decl.find(':');
        if (colon != std::string_view::npos && f(decl.substr(0, colon), decl.substr(colon + 1))) return true;
    }
    return false;
}

// Whether a compact style sets the property `name` itself.
bool styleSets(const std::string& compact, std::string_view name) {
    return anyDeclaration(compact, [&](std::string_view prop, std::string_view) { return prop == name; });
}

// Whether a style gives a box of 2 px or less in any unit and form.
bool styleIsTiny(const std::string& compact) {
    return anyDeclaration(compact, [](std::string_view prop, std::string_view value) {
        if (const size_t bang = value.find('!'); bang != std::string_view::npos) value = value.substr(0, bang);
        if (prop != "width" && prop != "height" && prop != "max-width" && prop != "max-height") return false;
        const auto px = cssPixels(value);
        return px && *px <= 2;
    });
}


// An image address as the engine will fetch it, when that is http(s).
std::optional<std::string> remoteSource(const char* src) {
    if (!src) return std::nullopt;
    auto web = Domains::webURL(src);
    if (!web || !(startsWith(*web, "http://") || startsWith(*web, "https://"))) return std::nullopt;
    return web;
}

// The name a person reads for a tracker's host: its registrable domain, or
// an IP address as it is.
std::string trackerName(const std::string& url) {
    const auto host = Domains::host(url);
    return host ? Domains::registrable(*host) : std::string();
}

}  // namespace bx::html

namespace bx {

using namespace html;

const std::vector<std::string_view>& HTMLInspector::trackerDomains() {
    static const std::vector<std::string_view> rows = {
        "list-manage.com",      "mailchimp.com",     "mandrillapp.com",
        "sendgrid.net",         "sparkpostmail.com", "mailgun.org",
        "mailjet.com",          "exct.net",          "exacttarget.com",
        "pardot.com",           "hubspot.com",       "hubspotemail.net",
        "mktoresp.com",         "en25.com",          "eloqua.com",
        "responsys.net",        "rs6.net",           "constantcontact.com",
        "createsend.com",       "cmail19.com",       "cmail20.com",
        "klaviyo.com",          "sailthru.com",      "braze.com",
        "customeriomail.com",   "intercom.io",       "intercom-mail.com",
        "sendinblue.com",       "brevo.com",         "mailerlite.com",
        "mlsend.com",           "getresponse.com",   "aweber.com",
        "activehosted.com",     "convertkit.com",    "omnisend.com",
        "awstrack.me",          "pstmrk.it",         "emltrk.com",
        "mailtrack.io",         "yesware.com",       "mixmax.com",
        "google-analytics.com", "doubleclick.net",
    };
    return rows;
}

const std::array<std::string_view, 9>& HTMLInspector::trackerPathHints() {
    static constexpr std::array<std::string_view, 9> hints = {
        "/open", "/track", "pixel", "beacon", "/wf/open", "/o.gif", "/e/o/", "openrate", "/imp?",
    };
    return hints;
}

bool HTMLInspector::isTracker(const Attributes& a) {
    const auto srcIt = a.find("src");
    if (srcIt == a.end()) return false;
    const auto web = remoteSource(srcIt->second.c_str());
    if (!web) return false;
    return trackerImage(*web, [&](std::string_view name) -> const char* {
        if (auto it = a.find(std::string(name)); it != a.end()) return it->second.c_str();
        if (name == "hidden")
            if (auto it = a.find("__bare"); it != a.end() && hasWord(it->second, "hidden")) return "";
        return nullptr;
    });
}

}  // namespace bx
