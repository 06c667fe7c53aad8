#include "Safety/SenderTrust.h"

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

    std::vector<Finding> read(bool arc) {
        std::vector<Finding> out;
        if (arc) skipInstanceTag();
        if (auto f = readAuthservID()) out.push_back(std::move(*f));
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
        return out;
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
    void skipInstanceTag() {
        skipCFWS();
        const size_t start = i_;
        if (asciiLower(keyword()) == "i") {
            skipCFWS();
            if (peek() == '=') {
                ++i_;
                skipCFWS();
                while (!atEnd() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
                skipCFWS();
                if (peek() == ';') {
                    ++i_;
                    return;
                }
            }
        }
        i_ = start;
    }

    // The authserv-id and an optional version. Some servers leave the id
    // out and begin with the first result: that result is returned.
    std::optional<Finding> readAuthservID() {
        skipCFWS();
        const size_t start = i_;
        if (peek() == '"') {
            skipQuoted(nullptr);
        } else {
            static constexpr std::string_view specials = "()<>@,;:\\\"/[]?=";
            while (!atEnd() && static_cast<unsigned char>(s_[i_]) > 0x20 && s_[i_] != 0x7F &&
                   specials.find(s_[i_]) == std::string_view::npos)
                ++i_;
            const size_t end = i_;
            skipCFWS();
            if (end > start && (peek() == '=' || peek() == '/')) {
                i_ = start;
                return readResinfo();
            }
        }
        skipCFWS();
        while (!atEnd() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;  // authres-version
        return std::nullopt;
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

        Finding f{asciiLower(method), asciiLower(result), {}};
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
                if (!f.domains.count(key)) f.domains.emplace(key, std::move(domain));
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
    if (f.result != "pass" || fromDomain.empty()) return false;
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

}  // namespace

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

std::pair<SenderTrust, std::map<std::string, std::string>> SenderTrust::from(const MIMEHeaders& headers) {
    std::map<std::string, std::string> results;
    auto values = headers.all("Authentication-Results");
    const bool arc = values.empty();
    if (arc) values = headers.all("ARC-Authentication-Results");
    if (values.empty()) return {SenderTrust(unknown), results};

    // Only the topmost field counts: it is the one the receiving server
    // added; anything below it may have come with the message.
    std::vector<Finding> findings = AuthResultsReader(values.front()).read(arc);
    std::erase_if(findings, [](const Finding& f) { return f.method != "spf" && f.method != "dkim" && f.method != "dmarc"; });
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
    const auto from = AddressParser::senders(headers["From"].value_or(""));
    const std::string fromDomain = from.empty() ? std::string() : from.front().domain();

    const std::string_view spf = get("spf"), dkim = get("dkim"), dmarc = get("dmarc");
    // Passing for some other domain says nothing about the sender.
    const bool dmarcPass = dmarc == "pass" && anyVouches(findings, "dmarc", fromDomain);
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
