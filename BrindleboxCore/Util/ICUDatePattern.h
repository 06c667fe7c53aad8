#pragma once
// An ICU date pattern for the rare date texts our own readers leave to it.
//
// ICU's calendars and date formats live in a library of their own
// (libicui18n) that costs about a megabyte of resident memory in every
// process that maps it, relocations alone, whether a date is ever read with
// it or not. Nearly every date a backup meets takes a shape read by hand, so
// the library is opened on first use through ICU's C interface instead of
// being linked: a run that never needs it never maps it. A program that
// already has it loaded (the application, through Qt) just gets it again.
#include <optional>
#include <string>
#include <string_view>

namespace bx {

class ICUDatePattern {
public:
    // A strict (not lenient) formatter of `pattern` in the en_US_POSIX locale.
    // `zone` is an Olson zone ID such as "UTC", or empty for the machine's zone.
    ICUDatePattern(std::string_view pattern, std::string_view zone);
    ~ICUDatePattern();
    ICUDatePattern(const ICUDatePattern&) = delete;
    ICUDatePattern& operator=(const ICUDatePattern&) = delete;

    // Milliseconds since 1970 when the pattern reads the whole of `text`
    // (UTF-16); nothing when it does not, or when the library cannot be
    // opened. A formatter is not safe for concurrent use.
    std::optional<double> parse(std::u16string_view text) const;

    // UTF-8 to UTF-16 the way ICU reads it (ill-formed bytes become U+FFFD).
    static std::u16string utf16(std::string_view utf8);

private:
    void* format_ = nullptr;
};

}  // namespace bx
