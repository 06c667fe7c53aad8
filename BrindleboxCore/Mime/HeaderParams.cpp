/*
 * Splits a header value such as a Content-Type into its leading value and its lowercased
 * parameters, decoding RFC 2231 extended values and continuations. parse cuts the value at
 * unquoted semicolons and reads each later segment as name=value. Numbered sections are gathered
 * per base name and joined only after every plain parameter is stored, so a joined value replaces
 * a plain one of the same name. Extended bytes become text through Charsets::string, which reads
 * them as UTF-8 when no charset is named.
 */
#include "Mime/HeaderParams.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "Mime/Charsets.h"
#include "Mime/MimeText.h"
#include "Mime/PercentDecode.h"
#include "Util/Unicode.h"

namespace bx {

namespace {

// One numbered piece of a continued parameter; extended marks a name that ended in an asterisk,
// whose value is percent-encoded.
struct Section {
    unsigned long long number;
    std::string value;
    bool extended;
};

std::string_view trimParam(std::string_view s) {
    return trimWhitespaceNewlines(s);
}

}  // namespace

// A charset'language' prefix is looked for only in a first piece, and only when both quotes are
// present; otherwise the whole text, quotes included, is percent-decoded. An empty charset leaves
// it unset, and the language is dropped: "utf-8'en'a%20b" gives charset "utf-8" and bytes "a b".
HeaderParams::Bytes2231 HeaderParams::decode2231Bytes(std::string_view text, bool first) {
    Bytes2231 r;
    std::string_view encoded = text;
    if (first) {
        std::size_t a = text.find('\'');
        if (a != std::string_view::npos) {
            std::size_t b = text.find('\'', a + 1);
            if (b != std::string_view::npos) {
                std::string_view cs = text.substr(0, a);
                if (!cs.empty()) r.charset = std::string(cs);
                encoded = text.substr(b + 1);
            }
        }
    }
    r.data = PercentDecode::bytes(encoded);
    return r;
}

HeaderParams::Parsed HeaderParams::parse(std::string_view value) {
    // Segments at ";" outside double quotes; inside quotes a backslash escapes
    // the next character. Without a backslash anywhere the segments are the
    // value's own bytes, cut where the ";" are; else the bytes between those
    // that matter are copied a run at a time.
    std::vector<std::string> copies;
    std::vector<std::string_view> segments;
    segments.reserve(4);
    const std::size_t n = value.size();
    if (value.find('\\') == std::string_view::npos) {
        bool inQuote = false;
        std::size_t start = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const char c = value[i];
            if (c == '"') {
                inQuote = !inQuote;
            } else if (c == ';' && !inQuote) {
                segments.push_back(value.substr(start, i - start));
                start = i + 1;
            }
        }
        segments.push_back(value.substr(start));
    } else {
        copies.reserve(4);
        std::string cur;
        bool inQuote = false;
        std::size_t i = 0;
        while (i < n) {
            // Quote characters are copied into the segment, not dropped, so isQuotedString can
            // strip them later as in the fast path.
            const char stop = inQuote ? '\\' : ';';
            std::size_t runEnd = i;
            while (runEnd < n && value[runEnd] != stop && value[runEnd] != '"') ++runEnd;
            cur.append(value.substr(i, runEnd - i));
            if (runEnd == n) break;
            const char c = value[runEnd];
            i = runEnd + 1;
            if (inQuote) {
                if (c == '\\') {
                    // A backslash at the very end escapes nothing and is dropped.
                    if (i < n) cur.push_back(value[i++]);
                } else {
                    inQuote = false;
                    cur.push_back(c);
                }
            } else if (c == ';') {
                copies.push_back(std::move(cur));
                cur.clear();
            } else {
                inQuote = true;
                cur.push_back(c);
            }
        }
        copies.push_back(std::move(cur));
        // Views are taken only once copies is complete, since growing the vector could move the
        // strings they point into.
        for (const auto& c : copies) segments.push_back(c);
    }

    Parsed result;
    // The last segment is always pushed, so front() exists even for an empty value.
    result.value = std::string(trimSpacesTabs(segments.front()));

    std::vector<std::pair<std::string, std::vector<Section>>> continued;
    std::unordered_map<std::string, std::size_t> continuedIndex;
    for (std::size_t s = 1; s < segments.size(); ++s) {
        std::string_view seg = segments[s];
        std::size_t eq = seg.find('=');
        if (eq == std::string_view::npos) continue;
        std::string name = lowercased(trimParam(seg.substr(0, eq)));
        std::string_view v = trimParam(seg.substr(eq + 1));
        if (mimetext::isQuotedString(v)) v = v.substr(1, v.size() - 2);
        bool extended = false;
        // The trailing asterisk is removed before the section number is looked for, so "title*1*"
        // becomes base "title", section 1, extended.
        if (!name.empty() && name.back() == '*') {
            extended = true;
            name.pop_back();
        }
        std::size_t star = name.find('*');
        if (star != std::string::npos) {
            std::string_view digits = std::string_view(name).substr(star + 1);
            // At most 18 digits keeps std::stoull within range; a name like "a*x" falls through as
            // an ordinary parameter with its asterisk kept.
            bool isNumber = !digits.empty() && digits.size() <= 18 &&
                            std::all_of(digits.begin(), digits.end(), [](char d) { return d >= '0' && d <= '9'; });
            if (isNumber) {
                std::string base = name.substr(0, star);
                auto [slot, added] = continuedIndex.try_emplace(base, continued.size());
                if (added) continued.emplace_back(base, std::vector<Section>{});
                continued[slot->second].second.push_back(
                    Section{std::stoull(std::string(digits)), std::string(v), extended});
                continue;
            }
        }
        // A later parameter of the same name overwrites an earlier one.
        if (extended) {
            auto b = decode2231Bytes(v, true);
            result.params[name] =
                Charsets::string(b.data, b.charset ? std::string_view(*b.charset) : std::string_view("utf-8"));
        } else {
            result.params[name] = std::string(v);
        }
    }

    for (auto& [base, sections] : continued) {
        // stable_sort keeps repeated section numbers in input order. Only an extended section 0
        // supplies the charset, the first one winning; plain sections are appended as they are.
        // For example, title*0*=us-ascii'en'This%20is and title*1=" fun" join to "This is fun",
        // read as us-ascii.
        std::stable_sort(sections.begin(), sections.end(),
                         [](const Section& a, const Section& b) { return a.number < b.number; });
        std::string bytes;
        std::optional<std::string> charset;
        bool haveCharset = false;
        for (const Section& sec : sections) {
            if (sec.extended && sec.number == 0) {
                auto b = decode2231Bytes(sec.value, true);
                if (!haveCharset) {
                    charset = b.charset;
                    haveCharset = true;
                }
                bytes += b.data;
            } else if (sec.extended) {
                bytes += PercentDecode::bytes(sec.value);
            } else {
                bytes += sec.value;
            }
        }
        result.params[base] = Charsets::string(bytes, charset ? std::string_view(*charset) : std::string_view("utf-8"));
    }
    return result;
}

}  // namespace bx
