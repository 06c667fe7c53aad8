// Feeds arbitrary bytes to the HTML inspector as a mail body: the checks,
// the document shown (remote images allowed and blocked), with long runs
// handed to the parser as markers and without. Nothing may crash, hang or
// throw; the report must be what the shown document, read again, holds.
//
// The parser's assertions abort, and count as crashes, but for the sites
// listed in knownParserAborts: bodies that reach those (the table in
// tests/fixtures/html-crashers) end the parse the application runs out of
// its own process, and are skipped here so that the run goes on to what
// else it can find.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "Safety/HTMLCompaction.h"
#include "Safety/HTMLInspector.h"

using bx::HTMLInspector;

namespace {

struct KnownParserAbort {};

struct Site {
    const char* file;
    unsigned line;
};
constexpr Site knownParserAborts[] = {
    {"src/parser.c", 3071},  // handle_in_table: text or CDATA in SVG/MathML in a table
    {"src/parser.c", 714},   // node_qualified_tag_is: a select in SVG in a table
};

}  // namespace

// The parser's failed assertions land here instead of the C library's.
extern "C" [[noreturn]] void __assert_fail(const char* assertion, const char* file, unsigned int line,
                                           const char* function) {
    for (const Site& s : knownParserAborts)
        if (line == s.line && std::strcmp(file, s.file) == 0) throw KnownParserAbort{};
    std::fprintf(stderr, "%s:%u: %s: Assertion `%s' failed.\n", file, line, function, assertion);
    std::abort();
}

namespace {

void check(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "fuzz_html_inspector: %s\n", what);
    std::abort();
}

void run(std::string_view html) {
    auto& settings = bx::HTMLCompaction::settings();

    settings = {false, 0, 0};
    const bx::HTMLReport inspected = HTMLInspector::inspect(html);
    const HTMLInspector::Prepared plain = HTMLInspector::prepare(html, {});
    const HTMLInspector::Shown body = HTMLInspector::shown(html);
    check(plain.report == inspected, "prepare and inspect disagree");

    settings = {true, 0, 1};
    const HTMLInspector::Prepared compacted = HTMLInspector::prepare(html, {});
    check(compacted.document == plain.document && compacted.report == plain.report,
          "compaction changes the document");
    settings = {false, 0, 0};

    // The shown document read again holds what was judged.
    const bx::HTMLReport again = HTMLInspector::inspect(plain.document);
    check(again.linkWarnings == plain.report.linkWarnings, "link warnings differ in the shown document");
    check(again.remoteImageCount == plain.report.remoteImageCount, "remote images differ in the shown document");
    check(again.trackerCount == 0, "a tracker in the shown document");
    const HTMLInspector::Shown shown = HTMLInspector::shown(plain.document);
    check(shown.links == body.links, "links differ in the shown document");
    check(shown.images == body.images, "images differ in the shown document");
    check(plain.shown == shown, "the reading handed over is not the shown document's");

    const HTMLInspector::Prepared boxed = HTMLInspector::prepare(html, {}, HTMLInspector::RemoteImages::placeholders);
    const HTMLInspector::Shown boxedShown = HTMLInspector::shown(boxed.document);
    check(boxedShown.images.empty(), "a blocked image loads");
    check(boxedShown.links == body.links, "links differ with images blocked");
    check(boxed.shown == boxedShown, "the reading handed over with images blocked is not the document's");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        run(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const KnownParserAbort&) {
    }
    bx::HTMLCompaction::settings() = {};
    return 0;
}
