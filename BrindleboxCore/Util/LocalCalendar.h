#pragma once
// An instant's calendar fields in the machine's zone, and the English
// month names mail and IMAP write dates with. The C library's calendar is
// used rather than ICU's: a backup writes dates and should not have to
// load ICU for them, and every instant a system_clock time point holds
// (1677 to 2262) is a Gregorian date with a four-digit year.
#include <chrono>
#include <ctime>
#include <string_view>

namespace bx {

inline constexpr std::string_view kMonthAbbreviations[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// In UTC where the zone database has no answer for the instant.
inline std::tm localCalendar(std::chrono::system_clock::time_point date) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
    const auto seconds = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000));
    std::tm local{};
    if (!::localtime_r(&seconds, &local)) ::gmtime_r(&seconds, &local);
    return local;
}

}  // namespace bx
