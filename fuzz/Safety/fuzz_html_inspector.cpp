// Feeds arbitrary bytes to the HTML inspector as a mail body: the checks,
// the document shown, with long runs handed to the parser as markers and
// without. Nothing may crash, hang or throw; the parser's own assertions
// abort, and count as crashes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Safety/HTMLCompaction.h"
#include "Safety/HTMLInspector.h"

using bx::HTMLInspector;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view html(reinterpret_cast<const char*>(data), size);
    auto& settings = bx::HTMLCompaction::settings();

    settings = {false, 0, 0};
    const bx::HTMLReport inspected = HTMLInspector::inspect(html);
    const HTMLInspector::Prepared plain = HTMLInspector::prepare(html, {});
    (void)HTMLInspector::prepare(html, {}, HTMLInspector::RemoteImages::placeholders);
    (void)HTMLInspector::shown(plain.document);

    settings = {true, 0, 1};
    const HTMLInspector::Prepared compacted = HTMLInspector::prepare(html, {});
    settings = {};

    if (!(plain.report == inspected)) std::abort();
    if (compacted.document != plain.document || !(compacted.report == plain.report)) std::abort();
    return 0;
}
