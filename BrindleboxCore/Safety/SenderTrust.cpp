#include "Safety/SenderTrust.h"

#include <algorithm>
#include <set>
#include <vector>

#include "Mime/AddressParser.h"
#include "Safety/Domains.h"

namespace bx {

namespace {

// One result the receiving server recorded: a method, its result word and
// the domains its properties name.
struct Finding {
    std::string method, result;
    std::map<std::string, std::string> domains;  // "ptype.property" (lower case) to the domain it names
    std::set<std::string> repeated;              // properties the entry names more than once
};

// One Authentication-Results field as read: who wrote it (none when the
// field names no authserv-id), the instance of an ARC field, and its results.
struct AuthField {
    std::optional<std::string> authservID;
    std::optional<long> instance;
    std::vector<Finding> findings;
};

bool isKeywordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

std::string asciiLower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Reads an Authentication-Results value: an authserv-id, then resinfo
// entries after ";", each "method[/version]=result", an optional
// "reason=value" and "ptype.property=value" pairs, with comments and white
// space (CFWS) allowed between the pieces. A result is read only where an
// entry's method stands; values and comments are never searched, since the
// envelope address and much else in them is the sender's choice.
class AuthResultsReader {
public:
    explicit AuthResultsReader(std::string_view text) : s_(text) {}

    AuthField read(bool arc) {
        AuthField field;
        std::vector<Finding>& out = field.findings;
        if (arc) field.instance = readInstanceTag();
        std::optional<Finding> first;
        field.authservID = readAuthservID(first);
        if (first) out.push_back(std::move(*first));
        while (true) {
            skipCFWS();
            if (atEnd()) break;
            if (s_[i_] != ';') {
                skipEntry();
                continue;
            }
            ++i_;
            if (auto f = readResinfo()) out.push_back(std::move(*f));
            else skipEntry();
        }
        return field;
    }

private:
    std::string_view s_;
    size_t i_ = 0;

    bool atEnd() const { return i_ >= s_.size(); }
    char peek() const { return atEnd() ? '\0' : s_[i_]; }

    // White space and comments; comments nest and know quoted pairs.
    void skipCFWS() {
        while (!atEnd()) {
            const char c = s_[i_];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
                ++i_;
            } else if (c == '(') {
                int depth = 0;
                while (!atEnd()) {
                    const char d = s_[i_++];
                    if (d == '\\' && !atEnd()) ++i_;
                    else if (d == '(') ++depth;
                    else if (d == ')' && --depth == 0) break;
                }
            } else {
                break;
            }
        }
    }

    // A delimiter ends a token: white space, a comment, ";" or the end.
    bool atDelimiter() const {
        const char c = peek();
        return atEnd() || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '(' || c == ';';
    }

    std::string_view keyword() {
        const size_t start = i_;
        while (!atEnd() && isKeywordChar(s_[i_])) ++i_;
        return s_.substr(start, i_ - start);
    }

    // Up to the next ";" that is not inside quotes or a comment.
    void skipEntry() {
        while (!atEnd() && s_[i_] != ';') {
            if (s_[i_] == '"') skipQuoted(nullptr);
            else if (s_[i_] == '(') skipCFWS();
            else ++i_;
        }
    }

    // A quoted string starting at the quote; its content, unescaped, goes
    // to out when given.
    void skipQuoted(std::string* out) {
        ++i_;
        while (!atEnd()) {
            const char c = s_[i_++];
            if (c == '"') return;
            if (c == '\\' && !atEnd()) {
                if (out) *out += s_[i_];
                ++i_;
            } else if (out) {
                *out += c;
            }
        }
    }

    // An ARC field starts with its instance, "i=1;", before the authserv-id.
    std::optional<long> readInstanceTag() {
        skipCFWS();
        const size_t start = i_;
        if (asciiLower(keyword()) == "i") {
            skipCFWS();
            if (peek() == '=') {
                ++i_;
                skipCFWS();
                long n = 0;
                bool digits = false;
                while (!atEnd() && s_[i_] >= '0' && s_[i_] <= '9') {
                    if (n < 1000) n = n * 10 + (s_[i_] - '0');
                    digits = true;
                    ++i_;
                }
                skipCFWS();
                if (peek() == ';') {
                    ++i_;
                    if (digits) return n;
                    return std::nullopt;
                }
            }
        }
        i_ = start;
        return std::nullopt;
    }

    // The authserv-id (lower-cased) and an optional version. Some servers
    // leave the id out and begin with the first result: that result goes
    // to `first`, and there is no id.
    std::optional<std::string> readAuthservID(std::optional<Finding>& first) {
        skipCFWS();
        const size_t start = i_;
        std::string id;
        if (peek() == '"') {
            skipQuoted(&id);
        } else {
            static constexpr std::string_view specials = "()<>@,;:\\\"/[]?=";
            while (!atEnd() && static_cast<unsigned char>(s_[i_]) > 0x20 && s_[i_] != 0x7F &&
                   specials.find(s_[i_]) == std::string_view::npos)
                ++i_;
            const size_t end = i_;
            id = std::string(s_.substr(start, end - start));
            skipCFWS();
            if (end > start && (peek() == '=' || peek() == '/')) {
                i_ = start;
                first = readResinfo();
                return std::nullopt;
            }
        }
        skipCFWS();
        while (!atEnd() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;  // authres-version
        if (id.empty()) return std::nullopt;
        return asciiLower(id);
    }

    // One entry after its ";": nullopt when it is not "method=result".
    std::optional<Finding> readResinfo() {
        skipCFWS();
        const std::string_view method = keyword();
        if (method.empty()) return std::nullopt;
        skipCFWS();
        if (peek() == '/') {
            ++i_;
            skipCFWS();
            while (!atEnd() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
            skipCFWS();
        }
        if (peek() != '=') return std::nullopt;
        ++i_;
        skipCFWS();
        // Result words are keywords; some servers write "perm_fail".
        const size_t start = i_;
        while (!atEnd() && (isKeywordChar(s_[i_]) || s_[i_] == '_')) ++i_;
        const std::string_view result = s_.substr(start, i_ - start);
        // "pass@evil.example" is part of some value, not a result.
        if (result.empty() || !atDelimiter()) return std::nullopt;

        Finding f{asciiLower(method), asciiLower(result), {}, {}};
        while (true) {
            skipCFWS();
            if (atEnd() || peek() == ';') break;
            const std::string_view ptype = keyword();
            skipCFWS();
            if (!ptype.empty() && peek() == '.') {
                ++i_;
                skipCFWS();
                const std::string_view property = keyword();
                skipCFWS();
                if (property.empty() || peek() != '=') {
                    skipWord();
                    continue;
                }
                ++i_;
                std::string domain = readDomainOfValue();
                const std::string key = asciiLower(ptype) + "." + asciiLower(property);
                if (!f.domains.emplace(key, std::move(domain)).second) f.repeated.insert(key);
            } else if (!ptype.empty() && peek() == '=') {
                // "reason=..." and the extensions some servers add
                // ("action=none"): their values name nothing here.
                ++i_;
                readDomainOfValue();
            } else {
                skipWord();
            }
        }
        return f;
    }

    // Anything up to the next delimiter, quoted strings whole.
    void skipWord() {
        if (atDelimiter() && !atEnd() && peek() != ';') ++i_;
        while (!atDelimiter()) {
            if (s_[i_] == '"') skipQuoted(nullptr);
            else ++i_;
        }
    }

    // A property value: a value, "local-part@domain" or "@domain"; the
    // domain it names (after the last "@" outside quotes), or the whole
    // value when it holds none. A quoted string alone is read as its
    // content.
    std::string readDomainOfValue() {
        skipCFWS();
        std::string text, quotedContent;
        bool quoted = false, other = false;
        size_t at = std::string::npos;
        while (!atDelimiter()) {
            const char c = s_[i_];
            if (c == '"') {
                std::string content;
                skipQuoted(&content);
                quotedContent += content;
                text += content;
                quoted = true;
            } else {
                if (c == '@') at = text.size();
                else other = true;
                text += c;
                ++i_;
            }
        }
        if (at != std::string::npos) return text.substr(at + 1);
        if (quoted && !other) {
            const size_t a = quotedContent.rfind('@');
            return a == std::string::npos ? quotedContent : quotedContent.substr(a + 1);
        }
        return quoted ? std::string() : text;
    }
};

// Two domains belong to one organization: the same registrable domain,
// whichever form (Unicode or "xn--") either is written in.
bool sameOrganization(std::string_view a, std::string_view b) {
    if (a.empty() || b.empty()) return false;
    const std::string ra = Domains::registrable(Domains::ace(a));
    const std::string rb = Domains::registrable(Domains::ace(b));
    return !ra.empty() && ra == rb;
}

std::optional<std::string> property(const Finding& f, const char* key) {
    auto it = f.domains.find(key);
    if (it == f.domains.end()) return std::nullopt;
    return it->second;
}

// Whether a pass of this finding vouches for the From domain. DKIM names
// the domain that signed (header.d, else header.i), SPF the envelope
// sender's (smtp.mailfrom, or its older spelling smtp.mail). DMARC was
// evaluated for the From domain it names in header.from; a pass for
// another one says nothing about this sender, while one that names none
// was evaluated on this message's own From.
bool vouchesFor(const Finding& f, const std::string& fromDomain) {
    // A property named twice leaves open which value the server checked.
    if (f.result != "pass" || fromDomain.empty() || !f.repeated.empty()) return false;
    std::optional<std::string> named;
    if (f.method == "dkim") {
        named = property(f, "header.d");
        if (!named) named = property(f, "header.i");
    } else if (f.method == "spf") {
        named = property(f, "smtp.mailfrom");
        if (!named) named = property(f, "smtp.mail");
    } else if (f.method == "dmarc") {
        named = property(f, "header.from");
        if (!named) return true;
    }
    return named && sameOrganization(*named, fromDomain);
}

bool anyVouches(const std::vector<Finding>& findings, std::string_view method, const std::string& fromDomain) {
    for (const auto& f : findings)
        if (f.method == method && vouchesFor(f, fromDomain)) return true;
    return false;
}

// Every DMARC entry passed for this very From domain: a second entry for
// another domain leaves open which one the pass was for.
bool dmarcVouches(const std::vector<Finding>& findings, const std::string& fromDomain) {
    bool any = false;
    for (const auto& f : findings) {
        if (f.method != "dmarc") continue;
        if (!vouchesFor(f, fromDomain)) return false;
        any = true;
    }
    return any;
}

bool underDomain(std::string_view host, std::string_view domain) {
    if (domain.empty() || host.size() < domain.size()) return false;
    if (host.size() == domain.size()) return host == domain;
    return host.substr(host.size() - domain.size()) == domain && host[host.size() - domain.size() - 1] == '.';
}

std::string hostForm(std::string_view s) {
    std::string h = asciiLower(s);
    while (!h.empty() && h.back() == '.') h.pop_back();
    return h;
}

// The tags of an ARC-Seal ("i=2; a=...; cv=pass; d=example.com; ..."), by
// lower-cased name; empty when a tag is named twice.
std::map<std::string, std::string> sealTags(std::string_view value) {
    std::map<std::string, std::string> tags;
    auto trim = [](std::string_view t) {
        while (!t.empty() && (t.front() == ' ' || t.front() == '\t' || t.front() == '\r' || t.front() == '\n'))
            t.remove_prefix(1);
        while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\r' || t.back() == '\n'))
            t.remove_suffix(1);
        return t;
    };
    for (size_t start = 0; start <= value.size();) {
        size_t semi = value.find(';', start);
        if (semi == std::string_view::npos) semi = value.size();
        const std::string_view tag = value.substr(start, semi - start);
        start = semi + 1;
        const size_t eq = tag.find('=');
        if (eq == std::string_view::npos) continue;
        if (!tags.emplace(asciiLower(trim(tag.substr(0, eq))), std::string(trim(tag.substr(eq + 1)))).second)
            return {};
    }
    return tags;
}

// The results of the ARC set that the receiving server's arc=pass vouches
// for: the chain's last instance, when one seal of that instance was made
// by the account's own servers and one ARC-Authentication-Results field
// carries it. Any other chain names nothing: a sender can seal a chain of
// its own that passes.
std::vector<Finding> vouchedARCFindings(const MIMEHeaders& headers, const AuthservTrust& trust) {
    long top = 0;
    std::vector<std::pair<long, std::string>> seals;
    for (const auto& v : headers.all("ARC-Seal")) {
        const auto tags = sealTags(v);
        const auto i = tags.find("i");
        const auto d = tags.find("d");
        if (i == tags.end() || d == tags.end() || i->second.empty() || i->second.size() > 3 ||
            i->second.find_first_not_of("0123456789") != std::string::npos)
            return {};
        const long n = std::stol(i->second);
        top = std::max(top, n);
        seals.emplace_back(n, d->second);
    }
    if (top == 0) return {};
    const std::string* sealer = nullptr;
    for (const auto& [n, d] : seals) {
        if (n != top) continue;
        if (sealer) return {};
        sealer = &d;
    }
    if (!sealer || !trust.sealedBy(*sealer)) return {};
    std::optional<AuthField> chosen;
    for (const auto& v : headers.all("ARC-Authentication-Results")) {
        AuthField f = AuthResultsReader(v).read(true);
        if (f.instance != top) continue;
        if (chosen) return {};
        chosen = std::move(f);
    }
    return chosen ? std::move(chosen->findings) : std::vector<Finding>();
}

bool isMethod(const Finding& f) { return f.method == "spf" || f.method == "dkim" || f.method == "dmarc"; }

}  // namespace

bool AuthservTrust::trusts(std::string_view authservID) const {
    const std::string id = hostForm(authservID);
    if (id.empty()) return false;
    for (const auto& i : ids)
        if (hostForm(i) == id) return true;
    for (const auto& d : domains)
        if (underDomain(id, hostForm(d))) return true;
    return false;
}

bool AuthservTrust::sealedBy(std::string_view domain) const {
    const std::string d = hostForm(domain);
    if (d.empty()) return false;
    for (const auto& own : domains)
        if (underDomain(d, hostForm(own))) return true;
    for (const auto& i : ids) {
        const std::string r = Domains::registrable(hostForm(i));
        if (r.find('.') != std::string::npos && underDomain(d, r)) return true;
    }
    return false;
}

AuthservTrust AuthservTrust::forAccount(AuthservTrust provider, std::string_view imapHost) {
    const std::string host = hostForm(imapHost);
    if (host.empty() || Domains::isIPAddress(host)) return provider;
    const std::string domain = Domains::registrable(host);
    // A public suffix ("co.uk", "s3.amazonaws.com") or a bare name is no
    // one's domain: a name under it has a registrable domain of its own.
    if (domain.find('.') == std::string::npos || Domains::registrable("x." + domain) != domain) return provider;
    for (const auto& d : provider.domains)
        if (hostForm(d) == domain) return provider;
    provider.domains.push_back(domain);
    return provider;
}

std::optional<SenderTrust> SenderTrust::fromRawValue(std::string_view raw) {
    if (raw == "verified") return SenderTrust(verified);
    if (raw == "failed") return SenderTrust(failed);
    if (raw == "partial") return SenderTrust(partial);
    if (raw == "unknown") return SenderTrust(unknown);
    return std::nullopt;
}

std::string_view SenderTrust::rawValue() const {
    switch (value_) {
        case verified: return "verified";
        case failed: return "failed";
        case partial: return "partial";
        case unknown: break;
    }
    return "unknown";
}

bool SenderTrust::isFailingResult(std::string_view r) {
    return r == "fail" || r == "softfail" || r == "permerror" || r == "hardfail";
}

std::pair<SenderTrust, std::map<std::string, std::string>> SenderTrust::from(const MIMEHeaders& headers,
                                                                         const AuthservTrust& trust) {
    std::map<std::string, std::string> results;
    if (trust.empty()) return {SenderTrust(unknown), results};

    // The receiving server adds its field above every field the message
    // came with, and a sender can write any id into its own: the topmost
    // field that the account's servers write is theirs, and nothing below
    // it counts.
    std::vector<Finding> findings;
    std::set<std::string> idsRead;
    bool read = false, topmost = true;
    for (const auto& field : headers.fields) {
        if (!MIMEHeaders::namesEqual(field.name, "Authentication-Results")) continue;
        const bool first = topmost;
        topmost = false;
        AuthField f = AuthResultsReader(field.value).read(false);
        bool counts = false;
        if (!read) {
            counts = f.authservID ? trust.trusts(*f.authservID) : trust.idless && first;
        } else if (f.authservID && !idsRead.count(*f.authservID)) {
            for (const auto& id : trust.ids)
                if (hostForm(id) == *f.authservID) counts = true;
        }
        if (!counts) continue;
        read = true;
        if (f.authservID) idsRead.insert(*f.authservID);
        for (auto& finding : f.findings) findings.push_back(std::move(finding));
        if (!trust.fieldPerMethod) break;
    }
    if (!read) return {SenderTrust(unknown), results};

    const bool arcPass = std::any_of(findings.begin(), findings.end(),
                                     [](const Finding& f) { return f.method == "arc" && f.result == "pass"; });
    std::erase_if(findings, [](const Finding& f) { return !isMethod(f); });
    if (findings.empty() && arcPass) {
        findings = vouchedARCFindings(headers, trust);
        std::erase_if(findings, [](const Finding& f) { return !isMethod(f); });
    }
    for (const auto& f : findings) {
        auto it = results.find(f.method);
        if (it == results.end()) results.emplace(f.method, f.result);
        // A failing signature among passing ones must not be hidden.
        else if (it->second == "pass" && f.result != "pass") it->second = f.result;
    }
    if (results.empty()) return {SenderTrust(unknown), results};

    auto get = [&](const char* k) -> std::string_view {
        auto it = results.find(k);
        return it == results.end() ? std::string_view() : std::string_view(it->second);
    };
    // One From field with one address: with two, or none, which sender the
    // results were for is anyone's guess.
    std::string fromDomain;
    if (const auto fields = headers.all("From"); fields.size() == 1) {
        const auto from = AddressParser::senders(fields.front());
        if (from.size() == 1) fromDomain = from.front().domain();
    }

    const std::string_view spf = get("spf"), dkim = get("dkim"), dmarc = get("dmarc");
    // Passing for some other domain says nothing about the sender.
    const bool dmarcPass = dmarc == "pass" && dmarcVouches(findings, fromDomain);
    SenderTrust verdict(partial);
    if (isFailingResult(dmarc))
        verdict = failed;
    else if (isFailingResult(dkim) && !dmarcPass)
        verdict = failed;
    else if ((spf == "fail" || spf == "hardfail") && !dmarcPass)
        verdict = failed;
    else if (dmarcPass)
        verdict = verified;
    else if (spf == "pass" && dkim == "pass" && anyVouches(findings, "spf", fromDomain) &&
             anyVouches(findings, "dkim", fromDomain))
        verdict = verified;
    return {verdict, results};
}

}  // namespace bx
