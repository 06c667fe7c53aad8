#include "Imap/IMAPDate.h"

#include "Util/Unicode.h"

#include <cstdio>
#include <ctime>
#include <mutex>

#include "Util/ICUDatePattern.h"
#include "Util/LocalCalendar.h"

namespace bx {

namespace {

// The formatter for the shapes the hand reader leaves to it, built on the
// first such text.
struct Formatter {
    ICUDatePattern internal{"d-MMM-yyyy HH:mm:ss Z", ""};
    std::mutex mutex;  // a formatter is not safe for concurrent use
};

Formatter& formatter() {
    static Formatter* f = new Formatter;
    return *f;
}

int twoDigits(std::string_view s, std::size_t at) {
    const char a = s[at], b = s[at + 1];
    if (a < '0' || a > '9' || b < '0' || b > '9') return -1;
    return (a - '0') * 10 + (b - '0');
}

// The shape servers send almost always, "dd-Mon-yyyy hh:mm:ss +hhmm" (day
// with one or two digits), read without the formatter, which costs several
// microseconds per call. Anything else, and any value at the edge of what the
// formatter accepts, goes to the formatter.
std::optional<std::chrono::system_clock::time_point> parseCommonShape(std::string_view s) {
    int day;
    if (s.size() == 26) {
        day = twoDigits(s, 0);
        s.remove_prefix(2);
    } else if (s.size() == 25 && s[0] >= '1' && s[0] <= '9') {
        day = s[0] - '0';
        s.remove_prefix(1);
    } else {
        return std::nullopt;
    }
    // s is now "-Mon-yyyy hh:mm:ss +hhmm".
    if (day < 1 || s[0] != '-' || s[4] != '-' || s[9] != ' ' || s[12] != ':' || s[15] != ':' || s[18] != ' ')
        return std::nullopt;
    const std::string_view mon = s.substr(1, 3);
    unsigned month = 0;
    for (unsigned m = 0; m < 12; ++m)
        if (mon == kMonthAbbreviations[m]) month = m + 1;
    const int y1 = twoDigits(s, 5), y2 = twoDigits(s, 7);
    const int hh = twoDigits(s, 10), mm = twoDigits(s, 13), ss = twoDigits(s, 16);
    const char sign = s[19];
    const int zh = twoDigits(s, 20), zm = twoDigits(s, 22);
    if (month == 0 || y1 < 0 || y2 < 0 || hh < 0 || hh > 23 || mm < 0 || mm > 59 || ss < 0 || ss > 59 ||
        (sign != '+' && sign != '-') || zh < 0 || zh > 23 || zm < 0 || zm > 59)
        return std::nullopt;
    const int year = y1 * 100 + y2;
    // Well inside what a time_point holds (about 1678...2262) and after the
    // formatter's calendar turns from Julian to Gregorian.
    if (year < 1700 || year > 2200) return std::nullopt;
    using namespace std::chrono;
    const year_month_day ymd{std::chrono::year(year), std::chrono::month(month), std::chrono::day(unsigned(day))};
    if (!ymd.ok()) return std::nullopt;
    const auto offset = (sign == '+' ? 1 : -1) * (hours(zh) + minutes(zm));
    return system_clock::time_point(sys_days(ymd) + hours(hh) + minutes(mm) + seconds(ss) - offset);
}

}  // namespace

// The formatter path alone, for tests that check the fast path against it.
std::optional<std::chrono::system_clock::time_point> parseIMAPDateWithFormatter(std::string_view t);

std::optional<std::chrono::system_clock::time_point> IMAPDate::parse(std::string_view text) {
    const std::string_view t = trimCodePoints(text, isWhitespaceChar);
    if (auto fast = parseCommonShape(t)) return fast;
    return parseIMAPDateWithFormatter(t);
}

std::optional<std::chrono::system_clock::time_point> parseIMAPDateWithFormatter(std::string_view t) {
    if (t.empty()) return std::nullopt;
    const std::u16string u = ICUDatePattern::utf16(t);
    Formatter& f = formatter();
    std::optional<double> when;
    {
        std::lock_guard<std::mutex> lock(f.mutex);
        when = f.internal.parse(u);
    }
    if (!when) return std::nullopt;
    // A time_point counts nanoseconds in 64 bits; dates beyond that cannot be
    // represented and are treated as not matching.
    constexpr double limit = 9.2e12;  // milliseconds, just inside 2^63 ns
    if (!(*when > -limit && *when < limit)) return std::nullopt;
    const auto ms = std::chrono::milliseconds(static_cast<long long>(*when));
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(ms));
}

std::string IMAPDate::searchString(std::chrono::system_clock::time_point date) {
    // "d-MMM-yyyy" in the machine's zone.
    const std::tm local = localCalendar(date);
    char out[32];
    std::snprintf(out, sizeof out, "%d-%s-%04d", local.tm_mday, kMonthAbbreviations[local.tm_mon].data(),
                  local.tm_year + 1900);
    return out;
}

}  // namespace bx
