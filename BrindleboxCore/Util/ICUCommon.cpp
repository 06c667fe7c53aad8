/*
 * Opens ICU's common library by name on the first call and fills an ICUCommon with each function
 * looked up under its version-renamed symbol. The result is kept in a function-local static, so
 * the lookup runs once per process and every later call returns the same pointer, or null.
 */
#include "Util/ICUCommon.h"

#include <dlfcn.h>

#include <unicode/uvernum.h>

namespace bx {

namespace {

// Two levels, so that the argument is first macro-expanded to ICU's versioned name and only then
// turned into a string.
#define BX_ICU_NAME2(x) #x
#define BX_ICU_NAME(x) BX_ICU_NAME2(x)

template <class F>
bool bind(void* handle, F& f, const char* name) {
    f = reinterpret_cast<F>(::dlsym(handle, name));
    return f != nullptr;
}

}  // namespace

const ICUCommon* icuCommon() {
    static const ICUCommon* loaded = []() -> const ICUCommon* {
        void* handle = ::dlopen("libicuuc.so." U_ICU_VERSION_SHORT, RTLD_NOW | RTLD_LOCAL);
        if (!handle) return nullptr;
        auto* l = new ICUCommon;
#define BX_BIND(member) bind(handle, l->member, BX_ICU_NAME(member))
        const bool all = BX_BIND(ucnv_open) && BX_BIND(ucnv_close) && BX_BIND(ucnv_reset) && BX_BIND(ucnv_getName) &&
                         BX_BIND(ucnv_getType) && BX_BIND(ucnv_setToUCallBack) && BX_BIND(ucnv_toUnicode) &&
                         BX_BIND(ucnv_cbToUWriteUChars) && BX_BIND(UCNV_TO_U_CALLBACK_STOP) &&
                         BX_BIND(utext_openUTF8) && BX_BIND(utext_openUChars) && BX_BIND(utext_close) &&
                         BX_BIND(ubrk_open) && BX_BIND(ubrk_close) && BX_BIND(ubrk_setUText) && BX_BIND(ubrk_next) &&
                         BX_BIND(ubrk_following) && BX_BIND(ubrk_preceding) && BX_BIND(u_charType) &&
                         BX_BIND(u_isUWhiteSpace) && BX_BIND(u_strFromUTF8WithSub) && BX_BIND(u_strToUTF8WithSub) &&
                         BX_BIND(u_strToLower) && BX_BIND(u_strCaseCompare) && BX_BIND(utf8_prevCharSafeBody);
#undef BX_BIND
        // One missing symbol rejects the whole table, so callers need only check for null, never a
        // single member.
        if (!all) {
            delete l;
            return nullptr;
        }
        return l;
    }();
    return loaded;
}

}  // namespace bx
