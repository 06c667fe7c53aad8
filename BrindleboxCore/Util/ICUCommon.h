#pragma once
// ICU's common library (libicuuc: converters, character breaks, case
// mapping, character properties), opened on first use through its C
// interface instead of being linked.
//
// The dynamic loader maps and relocates every library a program names, at
// start, used or not, and this one keeps half a megabyte resident that way.
// Most mail a backup reads (ASCII and UTF-8 header fields) never needs it, so
// a run that never meets other text never maps it. A program that already
// has it loaded (the application, through Qt) just gets it again.
//
// Only code that goes through here may call ICU in the parts of the core a
// backup links: a direct call anywhere in an object the backup's link pulls
// in puts the library back among those it needs (tested by
// BackupChildLibraries).
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

namespace bx {

// The functions, by their ICU names (the headers rename them by version, and
// these members with them).
struct ICUCommon {
    decltype(&::ucnv_open) ucnv_open;
    decltype(&::ucnv_close) ucnv_close;
    decltype(&::ucnv_reset) ucnv_reset;
    decltype(&::ucnv_getName) ucnv_getName;
    decltype(&::ucnv_getType) ucnv_getType;
    decltype(&::ucnv_setToUCallBack) ucnv_setToUCallBack;
    decltype(&::ucnv_toUnicode) ucnv_toUnicode;
    decltype(&::ucnv_cbToUWriteUChars) ucnv_cbToUWriteUChars;
    UConverterToUCallback UCNV_TO_U_CALLBACK_STOP;
    decltype(&::utext_openUTF8) utext_openUTF8;
    decltype(&::utext_openUChars) utext_openUChars;
    decltype(&::utext_close) utext_close;
    decltype(&::ubrk_open) ubrk_open;
    decltype(&::ubrk_close) ubrk_close;
    decltype(&::ubrk_setUText) ubrk_setUText;
    decltype(&::ubrk_next) ubrk_next;
    decltype(&::ubrk_following) ubrk_following;
    decltype(&::ubrk_preceding) ubrk_preceding;
    decltype(&::u_charType) u_charType;
    decltype(&::u_isUWhiteSpace) u_isUWhiteSpace;
    decltype(&::u_strFromUTF8WithSub) u_strFromUTF8WithSub;
    decltype(&::u_strToUTF8WithSub) u_strToUTF8WithSub;
    decltype(&::u_strToLower) u_strToLower;
    decltype(&::u_strCaseCompare) u_strCaseCompare;
    decltype(&::utf8_prevCharSafeBody) utf8_prevCharSafeBody;
};

// The library, opened once and kept for the life of the process; null when
// it cannot be opened (callers then fall back to what ASCII alone allows).
const ICUCommon* icuCommon();

}  // namespace bx
