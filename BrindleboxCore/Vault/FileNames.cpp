#include "Vault/FileNames.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>

#include <unicode/utf8.h>

#include "Imap/IMAPMailbox.h"
#include "Util/Unicode.h"

namespace bx {

namespace {

bool isLineBreak(UChar32 c) {
    return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isForbiddenInName(std::string_view ch) {
    if (ch.size() != 1) return false;
    switch (ch[0]) {
        case '/':
        case '\\':
        case ':':
        case '*':
        case '?':
        case '"':
        case '<':
        case '>':
        case '|': return true;
        default: return false;
    }
}

// Whether the character must become a space.
bool becomesSpace(std::string_view ch) {
    const auto* p = reinterpret_cast<const uint8_t*>(ch.data());
    const int32_t n = static_cast<int32_t>(ch.size());
    int32_t i = 0;
    UChar32 first;
    U8_NEXT(p, i, n, first);
    if (isLineBreak(first) || first == 0x09) return true;
    if (isForbiddenInName(ch)) return true;
    UChar32 c = first;
    for (;;) {
        if (c >= 0 && (c < 0x20 || c == 0x7F)) return true;
        if (i >= n) break;
        U8_NEXT(p, i, n, c);
    }
    return false;
}

// Marks and controls that change the order letters are shown in: in a
// folder name, "\u202Efdp.exe" would read as "exe.pdf".
bool isDirectionControl(char32_t c) {
    return c == 0x200E || c == 0x200F || c == 0x061C || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

struct CivilDay {
    int year, month, day;
};

// The proleptic Gregorian date of a day number counted from 1970-01-01.
CivilDay civilFromDays(long long z) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long d = doy - (153 * mp + 2) / 5 + 1;
    const long long m = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<int>(yoe + era * 400 + (m <= 2)), static_cast<int>(m), static_cast<int>(d)};
}

// The local day of `date`: the offset the system's time zone database gives
// at that instant, then plain calendar arithmetic. The system's database is
// the one the rest of the desktop shows times by, and it is kept current
// where the calendar library's own copy is as old as the library; reading
// it also leaves the library's zone tables and resource loading out of a
// backup, which otherwise keep about a megabyte and a half resident for one
// number per message. Every instant a Date holds (1677 to 2262) is a
// proleptic Gregorian date with a four-digit year.
CivilDay localDay(Date date) {
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
    constexpr long long kSecond = 1000;
    const auto seconds = static_cast<std::time_t>(ms >= 0 ? ms / kSecond : -((-ms + kSecond - 1) / kSecond));
    std::tm local{};
    const long long offset = ::localtime_r(&seconds, &local) ? static_cast<long long>(local.tm_gmtoff) : 0;
    const long long shifted = ms + offset * kSecond;
    constexpr long long kDay = 86400000;
    return civilFromDays(shifted >= 0 ? shifted / kDay : -((-shifted + kDay - 1) / kDay));
}

}  // namespace

std::string FileNames::sanitize(std::string_view input, int max, int maxBytes) {
    std::string valid;
    if (!isValidUTF8(input)) {
        valid = lossyUTF8(input);
        input = valid;
    }
    // Characters a file name cannot hold become spaces, and runs of spaces
    // collapse to one, in one pass: replaced characters and spaces go through
    // one "last was a space" flag so runs of U+0020 collapse as they are made.
    std::string out;
    out.reserve(input.size());
    bool lastSpace = false;
    const auto take = [&](std::string_view ch) {
        if (becomesSpace(ch) || ch == " ") {
            if (!lastSpace) out += ' ';
            lastSpace = true;
            return;
        }
        // A space carrying combining marks is one character that is not a
        // plain space, but its first scalar is still a U+0020 of the run.
        if (lastSpace && ch[0] == ' ') ch.remove_prefix(1);
        out.append(ch);
        lastSpace = false;
    };
    // In ASCII without a CR every byte is a character of its own (only CR LF
    // joins), so the character-break pass is needed only for other text.
    if (isASCII(input) && input.find('\r') == std::string_view::npos) {
        for (std::size_t i = 0; i < input.size(); ++i) take(input.substr(i, 1));
    } else {
        forEachCharacter(input, take);
    }
    std::string text = trimWhitespace(out);
    // A trim can bring a dot to the front again (". .." would become ".."):
    // the leading-dot rule and the cuts repeat until the name starts with
    // something else, so no name is ever ".", ".." or hidden.
    do {
        while (!text.empty() && text[0] == '.') text.erase(0, prefixCharacters(text, 1).size());
        text = trimWhitespace(text);
        if (max >= 0 && characterCount(text) > static_cast<size_t>(max))
            text = trimWhitespace(prefixCharacters(text, static_cast<size_t>(max)));
        text = trimWhitespace(truncateUTF8(text, maxBytes));
    } while (!text.empty() && text[0] == '.');
    return text;
}

std::string FileNames::truncateUTF8(std::string_view text, int bytes) {
    return truncateUTF8Bytes(text, bytes < 0 ? 0 : static_cast<size_t>(bytes));
}

std::string FileNames::formatDay(Date date) {
    const CivilDay day = localDay(date);
    char out[16];
    std::snprintf(out, sizeof out, "%04d-%02d-%02d", day.year, day.month, day.day);
    return out;
}

std::string FileNames::formatYear(Date date) {
    char out[8];
    std::snprintf(out, sizeof out, "%04d", localDay(date).year);
    return out;
}

std::string FileNames::messagePath(Date date, std::string_view subject, std::string_view id) {
    std::string part = sanitize(subject, 80, 150);
    if (part.empty()) part = "(no subject)";
    std::string out = formatYear(date);
    out += '/';
    out += formatDay(date);
    out += ' ';
    out += part;
    out += ' ';
    out += id;
    out += ".eml";
    return out;
}

std::string FileNames::folderDirectory(std::string_view displayName, const std::optional<std::string>& delimiter) {
    std::string name = withoutCodePoints(displayName, isDirectionControl);
    if (delimiter && !delimiter->empty()) {
        std::string replaced;
        size_t pos = 0;
        for (;;) {
            const size_t hit = name.find(*delimiter, pos);
            if (hit == std::string::npos) break;
            replaced.append(name, pos, hit - pos);
            replaced += " - ";
            pos = hit + delimiter->size();
        }
        replaced.append(name, pos, std::string::npos);
        name = std::move(replaced);
    }
    std::string cleaned = sanitize(name, 80, 150);
    return cleaned.empty() ? std::string("Folder") : cleaned;
}

std::string FileNames::folderDirectory(const IMAPMailbox& mailbox) {
    return folderDirectory(mailbox.displayName, mailbox.delimiter);
}

}  // namespace bx
