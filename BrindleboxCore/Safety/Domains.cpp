/*
 * Parses and normalizes host names and web addresses for the safety checks. It pulls the host out
 * of a URL, rewrites a page address the way a browser reads it, and converts hosts between ASCII
 * and Unicode with ICU's UTS #46. It flags look-alike international names with ICU's spoof checker
 * and cuts names down to registrable domains with libpsl. The suffix list, the IDNA converter and
 * the spoof checker are built once in function-local statics and only read after that. host and
 * webURL both parse authorities through hostOfAuthority, so they accept the same percent-encoded
 * names and reject the same characters.
 */
#include "Safety/Domains.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <vector>

#include <libpsl.h>
#include <unicode/bytestream.h>
#include <unicode/idna.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uspoof.h>
#include <unicode/utf8.h>

#include "Util/BudgetedRegex.h"
#include "Util/Unicode.h"

namespace bx {

using R = BudgetedRegex;

namespace {

// The Public Suffix List: the newer of the copy built into the library and
// the one the system keeps updated. Loaded once; lookups in a loaded list
// are safe from any thread.
const psl_ctx_t* suffixList() {
    static const psl_ctx_t* const list = [] {
        // When psl_latest loads nothing, the copy built into the library is used; that can be null
        // too, and every caller checks for it.
        const psl_ctx_t* l = psl_latest(nullptr);
        return l ? l : psl_builtin();
    }();
    return list;
}

// Trims Unicode white space (line breaks included) from both ends.
std::string_view trimWhiteSpaceAndNewlines(std::string_view s) {
    return trimCodePoints(s, isUnicodeWhiteSpace);
}

bool isSchemeStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isSchemeChar(char c) {
    return isSchemeStart(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Characters that can never stand in a host name.
bool badHostChar(UChar32 c) {
    // Space, C0 controls and DEL go first. The switch then rejects ASCII delimiters that would end
    // or split an authority. Non-ASCII code points are rejected only when they are Unicode white
    // space or controls.
    if (c < 0x21 || c == 0x7F) return true;
    switch (c) {
        case '<':
        case '>':
        case '"':
        case '{':
        case '}':
        case '|':
        case '^':
        case '`':
        case '\\':
        case '/':
        case '?':
        case '#':
        case '@':
        case '[':
        case ']': return true;
        default: return c >= 0x80 && (isUnicodeWhiteSpace(static_cast<char32_t>(c)) || u_iscntrl(c));
    }
}

}  // namespace

std::string Domains::lower(std::string_view s) {
    return lowercased(s);
}

namespace {

const icu::IDNA& uts46() {
    static const icu::IDNA* idna = [] {
        UErrorCode st = U_ZERO_ERROR;
        // Nontransitional processing keeps "ß" and "ς" as they are instead of mapping them to "ss"
        // and "σ", so both directions agree with current browsers.
        return icu::IDNA::createUTS46Instance(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE, st);
    }();
    return *idna;
}

// The host through one direction of UTS #46, or nothing when it is not a
// valid international host name.
template <typename Convert>
std::optional<std::string> idnaConvert(std::string_view host, Convert convert) {
    // An empty host fails here, so ace and unicode return "" for it through their fallback.
    if (host.empty()) return std::nullopt;
    std::string out;
    icu::StringByteSink<std::string> sink(&out);
    icu::IDNAInfo info;
    UErrorCode st = U_ZERO_ERROR;
    convert(uts46(), icu::StringPiece(host.data(), static_cast<int32_t>(host.size())), sink, info, st);
    // UTS #46 reports label-level problems (bad hyphens, disallowed characters) in IDNAInfo while
    // the status stays successful, so both must be checked.
    if (U_FAILURE(st) || info.hasErrors()) return std::nullopt;
    return out;
}

// Letters, digits, hyphens and dots, with no label in its "xn--" form:
// such a name is its own ASCII and its own Unicode form (lower-cased), and
// most hosts in mail are like it.
bool isPlainASCIIHost(std::string_view host) {
    for (size_t i = 0; i < host.size(); ++i) {
        const char c = host[i];
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '.';
        if (!ok) return false;
        // An "xn--" prefix at a label start (any case, e.g. "A.Xn--p1ai") sends the name through
        // ICU, which validates the punycode; "box-xn--a" stays plain because the prefix is
        // mid-label.
        if ((i == 0 || host[i - 1] == '.') && i + 4 <= host.size() && (host[i] | 0x20) == 'x' &&
            (host[i + 1] | 0x20) == 'n' && host[i + 2] == '-' && host[i + 3] == '-')
            return false;
    }
    return true;
}

}  // namespace

std::string Domains::ace(std::string_view host) {
    if (isPlainASCIIHost(host)) return lower(host);
    auto out =
        idnaConvert(host, [](const icu::IDNA& idna, icu::StringPiece in, icu::ByteSink& sink, icu::IDNAInfo& info,
                             UErrorCode& st) { idna.nameToASCII_UTF8(in, sink, info, st); });
    // On failure the input is only lower-cased, so invalid hosts still compare without regard to
    // case.
    return out ? lower(*out) : lower(host);
}

std::string Domains::unicode(std::string_view host) {
    auto out =
        idnaConvert(host, [](const icu::IDNA& idna, icu::StringPiece in, icu::ByteSink& sink, icu::IDNAInfo& info,
                             UErrorCode& st) { idna.nameToUnicodeUTF8(in, sink, info, st); });
    return out ? lower(*out) : lower(host);
}

bool Domains::isLookalike(std::string_view host) {
    if (isPlainASCIIHost(host)) return false;
    const std::string name = unicode(host);
    // An "xn--" name that fails conversion comes back as given, in ASCII, and is not flagged.
    if (isASCII(name)) return false;

    // Set up once; checking with a checker nobody changes is safe from any
    // thread.
    static const USpoofChecker* const checker = [] {
        UErrorCode err = U_ZERO_ERROR;
        USpoofChecker* c = uspoof_open(&err);
        if (U_FAILURE(err)) return static_cast<USpoofChecker*>(nullptr);
        uspoof_setChecks(c, USPOOF_RESTRICTION_LEVEL | USPOOF_MIXED_NUMBERS, &err);
        uspoof_setRestrictionLevel(c, USPOOF_HIGHLY_RESTRICTIVE);
        return c;
    }();
    // When the checker cannot be opened, every name with a non-ASCII label counts as a look-alike.
    if (!checker) return true;
    UErrorCode st = U_ZERO_ERROR;
    bool lookalike = false;
    std::string_view rest = name;
    // Labels are checked one by one, so an ASCII label beside an international one (as a top-level
    // domain) does not count as mixing scripts. The loop stops at the first flagged label.
    while (!lookalike && !rest.empty()) {
        const size_t dot = rest.find('.');
        const std::string_view label = rest.substr(0, dot);
        rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
        if (label.empty() || isASCII(label)) continue;
        st = U_ZERO_ERROR;
        const int32_t found = uspoof_checkUTF8(checker, label.data(), static_cast<int32_t>(label.size()), nullptr, &st);
        // A failed check counts the same as a flagged one.
        if (U_FAILURE(st) || found != 0) {
            lookalike = true;
            break;
        }
        // Every letter stands for a plain ASCII one: a whole-script imitation.
        std::string skeleton(label.size() * 4 + 16, '\0');
        st = U_ZERO_ERROR;
        int32_t n = uspoof_getSkeletonUTF8(checker, 0, label.data(), static_cast<int32_t>(label.size()),
                                           skeleton.data(), static_cast<int32_t>(skeleton.size()), &st);
        if (st == U_BUFFER_OVERFLOW_ERROR) {
            skeleton.assign(static_cast<size_t>(n) + 1, '\0');
            st = U_ZERO_ERROR;
            n = uspoof_getSkeletonUTF8(checker, 0, label.data(), static_cast<int32_t>(label.size()), skeleton.data(),
                                       static_cast<int32_t>(skeleton.size()), &st);
        }
        // A single-script label passes the restriction check above. An all-ASCII skeleton means
        // every character had an ASCII confusable, as with a Cyrillic "аррӏе".
        if (U_SUCCESS(st) && n > 0 && isASCII(std::string_view(skeleton.data(), static_cast<size_t>(n))))
            lookalike = true;
    }
    return lookalike;
}

namespace {

// The host of an authority ("user@host:port"), validated and lower-cased.
std::optional<std::string> hostOfAuthority(std::string_view authority) {
    // User information ("user:password@") comes before the last "@".
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);

    std::string_view hostPart;
    std::string_view portPart;
    std::string decodedHost;
    // Inside brackets only hex digits, colons and dots are allowed; the address's shape is not
    // checked further. "[::1]:8080" gives host "::1" and port "8080", with the brackets dropped.
    if (!authority.empty() && authority[0] == '[') {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        hostPart = authority.substr(1, close - 1);
        std::string_view rest = authority.substr(close + 1);
        // Anything after "]" other than ":port" rejects the authority.
        if (!rest.empty()) {
            if (rest[0] != ':') return std::nullopt;
            portPart = rest.substr(1);
        }
        if (hostPart.empty()) return std::nullopt;
        for (char c : hostPart) {
            const bool ok =
                (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
            if (!ok) return std::nullopt;
        }
    } else {
        // The last colon splits off the port.
        const size_t colon = authority.rfind(':');
        if (colon != std::string_view::npos) {
            hostPart = authority.substr(0, colon);
            portPart = authority.substr(colon + 1);
        } else {
            hostPart = authority;
        }
        if (hostPart.empty()) return std::nullopt;
        // A percent-encoded host name means the decoded name to a browser.
        if (hostPart.find('%') != std::string_view::npos) {
            auto hex = [](char c) -> int {
                if (c >= '0' && c <= '9') return c - '0';
                if (c >= 'a' && c <= 'f') return c - 'a' + 10;
                if (c >= 'A' && c <= 'F') return c - 'A' + 10;
                return -1;
            };
            for (size_t i = 0; i < hostPart.size(); ++i) {
                if (hostPart[i] != '%') {
                    decodedHost += hostPart[i];
                    continue;
                }
                // Each "%" needs two hex digits after it: "%4" at the end or "%zz" rejects the
                // host. "%65vil.example" decodes to "evil.example".
                if (i + 2 >= hostPart.size() || hex(hostPart[i + 1]) < 0 || hex(hostPart[i + 2]) < 0)
                    return std::nullopt;
                decodedHost += static_cast<char>(hex(hostPart[i + 1]) * 16 + hex(hostPart[i + 2]));
                i += 2;
            }
            // hostPart now views decodedHost, which is declared at function scope so that it
            // outlives this view.
            hostPart = decodedHost;
            if (hostPart.empty()) return std::nullopt;
        }
        const auto* p = reinterpret_cast<const uint8_t*>(hostPart.data());
        const int32_t n = static_cast<int32_t>(hostPart.size());
        for (int32_t i = 0; i < n;) {
            UChar32 c;
            // U8_NEXT gives a negative code point for ill-formed UTF-8, so bad byte sequences,
            // including ones made by percent-decoding, reject the host.
            U8_NEXT(p, i, n, c);
            if (c < 0 || badHostChar(c)) return std::nullopt;
        }
    }
    // The port must be all digits; an empty port, as in "host:", passes.
    for (char c : portPart)
        if (c < '0' || c > '9') return std::nullopt;
    return Domains::lower(hostPart);
}

}  // namespace

std::optional<std::string> Domains::host(std::string_view url) {
    std::string_view s = trimWhiteSpaceAndNewlines(url);
    if (s.empty()) return std::nullopt;

    // scheme ":" "//" authority, or a network-path reference "//" authority.
    size_t pos = 0;
    bool special = false;
    // A network-path reference ("//host/...") has no scheme and skips straight to the authority.
    if (s.substr(0, 2) != "//") {
        if (!isSchemeStart(s[0])) return std::nullopt;
        size_t i = 1;
        while (i < s.size() && isSchemeChar(s[i])) ++i;
        if (i >= s.size() || s[i] != ':') return std::nullopt;
        const std::string scheme = lower(s.substr(0, i));
        special = scheme == "http" || scheme == "https";
        pos = i + 1;
        if (s.substr(pos, 2) != "//") return std::nullopt;
    }
    pos += 2;

    // The authority ends at the path, query or fragment. Browsers read a
    // backslash in a web address as a slash, so it ends the authority too:
    // the host must be the one a click would really reach.
    size_t end = pos;
    while (end < s.size()) {
        const char c = s[end];
        if (c == '/' || c == '?' || c == '#' || (special && c == '\\')) break;
        ++end;
    }
    return hostOfAuthority(s.substr(pos, end - pos));
}

std::string Domains::registrable(std::string_view domain) {
    std::string d = lower(domain);
    size_t b = 0, e = d.size();
    while (b < e && (d[b] == '.' || d[b] == ' ')) ++b;
    while (e > b && (d[e - 1] == '.' || d[e - 1] == ' ')) --e;
    d = d.substr(b, e - b);
    if (isIPAddress(d)) return d;

    // The non-empty labels; fewer than three are the domain itself, as no
    // registrable domain has fewer than two.
    std::string joined;
    int labels = 0;
    // Empty labels are dropped when rejoining, so "a..b.c" counts three labels as "a.b.c". Below
    // three labels, d is returned as it stands.
    for (size_t start = 0; start < d.size();) {
        size_t dot = d.find('.', start);
        if (dot == std::string::npos) dot = d.size();
        if (dot > start) {
            if (!joined.empty()) joined += '.';
            joined.append(d, start, dot - start);
            ++labels;
        }
        start = dot + 1;
    }
    if (labels < 3) return d;
    if (const psl_ctx_t* list = suffixList()) {
        // A name that is itself a public suffix ("s3.amazonaws.com") has no
        // registrable part: it stands for itself.
        const char* reg = psl_registrable_domain(list, joined.c_str());
        // For example, "mail.bigcorp.com.ar" gives "bigcorp.com.ar". A null result means the name
        // is itself a suffix.
        return reg ? std::string(reg) : joined;
    }
    // With no list, the last two labels are kept: "a.b.example.com" gives "example.com". At least
    // three labels guarantee two dots, so neither rfind returns npos.
    const size_t cut = joined.rfind('.', joined.rfind('.') - 1);
    return joined.substr(cut + 1);
}

bool Domains::isListedSuffix(std::string_view name) {
    const psl_ctx_t* list = suffixList();
    if (!list || name.empty()) return false;
    const std::string a = ace(name);
    // The name is looked up in its lower-cased ASCII form. PSL_TYPE_NO_STAR_RULE leaves out the
    // implicit "*" rule that would make any unlisted last label a suffix.
    return psl_is_public_suffix2(list, a.c_str(), PSL_TYPE_ANY | PSL_TYPE_NO_STAR_RULE) != 0;
}

bool Domains::isIPAddress(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    // Any colon makes it an IPv6 candidate, judged by its character set alone.
    if (host.find(':') != std::string_view::npos) {
        for (char c : host)
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.'))
                return false;
        return true;
    }
    int labels = 0;
    size_t start = 0;
    // Because the loop runs while start is no greater than the size, a trailing dot yields a final
    // empty label, so "1.2.3.4." and "" are rejected. Each label must have one to three digits,
    // and there must be exactly four.
    while (start <= host.size()) {
        size_t dot = host.find('.', start);
        if (dot == std::string_view::npos) dot = host.size();
        const std::string_view label = host.substr(start, dot - start);
        if (label.empty() || label.size() > 3) return false;
        for (char c : label)
            if (c < '0' || c > '9') return false;
        ++labels;
        start = dot + 1;
    }
    return labels == 4;
}

namespace {

// One part of an IPv4 address as a browser reads it: decimal, "0x" hex or
// leading-zero octal. nullopt when it is not a number.
std::optional<uint64_t> ipv4Part(std::string_view s) {
    if (s.empty()) return std::nullopt;
    int base = 10;
    // "0x" with nothing after it reads as 0. A leading zero means octal: "010" is 8, while "08"
    // fails because 8 is not below the base. A lone "0" stays decimal.
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
        if (s.empty()) return 0;
    } else if (s.size() >= 2 && s[0] == '0') {
        base = 8;
        s.remove_prefix(1);
    }
    uint64_t v = 0;
    for (char c : s) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return std::nullopt;
        if (d >= base) return std::nullopt;
        v = v * base + d;
        // Past 32 bits the digits stop being read. The value 2^40 exceeds every limit ipv4 checks,
        // so the part is rejected without overflowing on long digit runs.
        if (v > 0xFFFFFFFFull) return uint64_t(1) << 40;  // too large: rejected below
    }
    return v;
}

bool endsInNumber(std::string_view host) {
    if (!host.empty() && host.back() == '.') host.remove_suffix(1);
    const size_t dot = host.rfind('.');
    const std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
    if (last.empty()) return false;
    bool digits = true;
    for (char c : last) digits = digits && c >= '0' && c <= '9';
    // The last label must be all digits, or "0x" followed by hex digits: "foo.0x1f" ends in a
    // number, "example.com" does not.
    return digits || ((last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) &&
                      std::all_of(last.begin() + 2, last.end(), [](char c) { return std::isxdigit(uint8_t(c)); }));
}

// A host that ends in a number is an IPv4 address to a browser, in dotted
// decimal from then on; nullopt when it cannot be one.
std::optional<std::string> ipv4(std::string_view host) {
    if (!host.empty() && host.back() == '.') host.remove_suffix(1);
    std::vector<uint64_t> parts;
    size_t start = 0;
    // An empty part, as in "1..2", fails in ipv4Part and rejects the host.
    while (start <= host.size()) {
        size_t dot = host.find('.', start);
        if (dot == std::string_view::npos) dot = host.size();
        const auto v = ipv4Part(host.substr(start, dot - start));
        if (!v) return std::nullopt;
        parts.push_back(*v);
        start = dot + 1;
    }
    if (parts.empty() || parts.size() > 4) return std::nullopt;
    for (size_t i = 0; i + 1 < parts.size(); ++i)
        if (parts[i] > 255) return std::nullopt;
    const unsigned lastBytes = 5 - static_cast<unsigned>(parts.size());
    if (parts.back() >= (uint64_t(1) << (8 * lastBytes))) return std::nullopt;
    uint64_t address = parts.back();
    for (size_t i = 0; i + 1 < parts.size(); ++i) address += parts[i] << (8 * (3 - i));
    return std::to_string((address >> 24) & 255) + "." + std::to_string((address >> 16) & 255) + "." +
           std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

}  // namespace

std::optional<std::string> Domains::webURL(std::string_view url) {
    size_t b = 0, e = url.size();
    while (b < e && static_cast<unsigned char>(url[b]) <= 0x20) ++b;
    while (e > b && static_cast<unsigned char>(url[e - 1]) <= 0x20) --e;
    // Tabs and line breaks inside are dropped; most addresses have none.
    std::string_view s = url.substr(b, e - b);
    std::string without;
    // One pass over the bytes: find_first_of looks each one up in the set,
    // and a data address of an inline part runs to megabytes.
    if (std::any_of(s.begin(), s.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; })) {
        without.reserve(s.size());
        for (char c : s)
            if (c != '\t' && c != '\n' && c != '\r') without += c;
        s = without;
    }
    // A relative address, with no scheme, has no web form.
    if (s.empty() || !isSchemeStart(s[0])) return std::nullopt;
    size_t i = 1;
    while (i < s.size() && isSchemeChar(s[i])) ++i;
    if (i >= s.size() || s[i] != ':') return std::nullopt;
    std::string scheme(s.substr(0, i));
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string_view rest = s.substr(i + 1);
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> special = {{
        {"http", "80"}, {"https", "443"}, {"ws", "80"}, {"wss", "443"}, {"ftp", "21"},
    }};
    const auto sp = std::find_if(special.begin(), special.end(), [&](const auto& p) { return p.first == scheme; });
    // Other schemes keep everything but the case of the scheme: "MAILTO:a@b" becomes "mailto:a@b".
    if (sp == special.end()) return scheme + ":" + std::string(rest);

    size_t p = 0;
    while (p < rest.size() && (rest[p] == '/' || rest[p] == '\\')) ++p;
    size_t end = p;
    while (end < rest.size() && rest[end] != '/' && rest[end] != '\\' && rest[end] != '?' && rest[end] != '#') ++end;
    std::string_view authority = rest.substr(p, end - p);
    std::string_view userinfo;
    // User information is split at the last "@" and copied into the result unchanged.
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
        userinfo = authority.substr(0, at);
        authority = authority.substr(at + 1);
    }
    std::string_view hostPart = authority, portPart;
    bool bracketed = false;
    if (!authority.empty() && authority[0] == '[') {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        // A bracketed host keeps its brackets and is only lower-cased; its contents are not
        // checked here.
        hostPart = authority.substr(0, close + 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty() && after[0] != ':') return std::nullopt;
        if (!after.empty()) portPart = after.substr(1);
        bracketed = true;
    } else if (const size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        hostPart = authority.substr(0, colon);
        portPart = authority.substr(colon + 1);
    }
    for (char c : portPart)
        if (c < '0' || c > '9') return std::nullopt;
    while (portPart.size() > 1 && portPart[0] == '0') portPart.remove_prefix(1);
    if (portPart == sp->second) portPart = {};

    std::string hostName;
    if (bracketed) {
        hostName = lower(hostPart);
    } else {
        // Read as Domains::host reads it, a percent-encoded name included.
        const auto h = hostOfAuthority(hostPart);
        if (!h || h->empty()) return std::nullopt;
        hostName = endsInNumber(*h) ? ipv4(*h).value_or(std::string()) : ace(*h);
        if (hostName.empty()) return std::nullopt;
    }

    std::string out = scheme + "://";
    if (!userinfo.empty()) out.append(userinfo).append("@");
    out += hostName;
    if (!portPart.empty()) out.append(":").append(portPart);
    std::string_view tail = rest.substr(end);
    if (tail.empty() || tail[0] == '?' || tail[0] == '#') out += '/';
    // Backslashes turn into slashes only before the first "?" or "#"; when neither appears, min
    // gives npos and the whole tail counts as path.
    const size_t pathEnd = std::min(tail.find('?'), tail.find('#'));
    for (size_t k = 0; k < tail.size(); ++k) out += (k < pathEnd && tail[k] == '\\') ? '/' : tail[k];
    return out;
}

std::string Domains::firstLabel(std::string_view domain) {
    size_t start = 0;
    while (start < domain.size()) {
        size_t dot = domain.find('.', start);
        if (dot == std::string_view::npos) dot = domain.size();
        // Leading empty pieces are skipped: ".a.b" gives "a". Text made only of dots, such as
        // "..", comes back whole, and "" gives "".
        if (dot > start) return std::string(domain.substr(start, dot - start));
        start = dot + 1;
    }
    return std::string(domain);
}

}  // namespace bx
