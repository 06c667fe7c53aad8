#include "Util/ICUDatePattern.h"

#include <dlfcn.h>

#include <unicode/udat.h>
#include <unicode/uvernum.h>

#include "Util/ICUCommon.h"

namespace bx {

namespace {

// ICU renames its C functions by version (udat_open is udat_open_72): the
// names to look up are the ones the headers renamed them to.
#define BX_ICU_NAME2(x) #x
#define BX_ICU_NAME(x) BX_ICU_NAME2(x)

struct DateFormatLibrary {
    decltype(&udat_open) open = nullptr;
    decltype(&udat_close) close = nullptr;
    decltype(&udat_setLenient) setLenient = nullptr;
    decltype(&udat_parse) parse = nullptr;
};

// The library, opened once and kept for the life of the process; null when
// it cannot be opened (its dates then read as no date, as any unreadable
// date does).
const DateFormatLibrary* library() {
    static const DateFormatLibrary* loaded = []() -> const DateFormatLibrary* {
        void* handle = ::dlopen("libicui18n.so." U_ICU_VERSION_SHORT, RTLD_NOW | RTLD_LOCAL);
        if (!handle) return nullptr;
        auto* l = new DateFormatLibrary;
        l->open = reinterpret_cast<decltype(&udat_open)>(::dlsym(handle, BX_ICU_NAME(udat_open)));
        l->close = reinterpret_cast<decltype(&udat_close)>(::dlsym(handle, BX_ICU_NAME(udat_close)));
        l->setLenient = reinterpret_cast<decltype(&udat_setLenient)>(::dlsym(handle, BX_ICU_NAME(udat_setLenient)));
        l->parse = reinterpret_cast<decltype(&udat_parse)>(::dlsym(handle, BX_ICU_NAME(udat_parse)));
        if (!l->open || !l->close || !l->setLenient || !l->parse) {
            delete l;
            return nullptr;
        }
        return l;
    }();
    return loaded;
}

}  // namespace

ICUDatePattern::ICUDatePattern(std::string_view pattern, std::string_view zone) {
    const DateFormatLibrary* l = library();
    if (!l) return;
    const std::u16string p = utf16(pattern), z = utf16(zone);
    UErrorCode status = U_ZERO_ERROR;
    UDateFormat* f = l->open(UDAT_PATTERN, UDAT_PATTERN, "en_US_POSIX", z.empty() ? nullptr : z.data(),
                             static_cast<int32_t>(z.size()), p.data(), static_cast<int32_t>(p.size()), &status);
    if (U_FAILURE(status) || !f) return;
    l->setLenient(f, false);
    format_ = f;
}

ICUDatePattern::~ICUDatePattern() {
    if (format_) library()->close(static_cast<UDateFormat*>(format_));
}

std::optional<double> ICUDatePattern::parse(std::u16string_view text) const {
    if (!format_ || text.size() > INT32_MAX) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    int32_t position = 0;
    const UDate when = library()->parse(static_cast<const UDateFormat*>(format_), text.data(),
                                        static_cast<int32_t>(text.size()), &position, &status);
    // The whole text must be read, not just a start of it.
    if (U_FAILURE(status) || position != static_cast<int32_t>(text.size())) return std::nullopt;
    return when;
}

std::u16string ICUDatePattern::utf16(std::string_view utf8) {
    const ICUCommon* icu = icuCommon();
    if (!icu || utf8.size() > INT32_MAX) return {};
    const auto n = static_cast<int32_t>(utf8.size());
    std::u16string out(utf8.size(), u'\0');  // never more units than bytes
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    icu->u_strFromUTF8WithSub(out.data(), n, &length, utf8.data(), n, 0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) return {};
    out.resize(static_cast<std::size_t>(length));
    return out;
}

}  // namespace bx
