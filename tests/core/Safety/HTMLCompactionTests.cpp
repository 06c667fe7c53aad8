// A large body reaches the parser with its long runs of text and attribute
// values as short markers, put back in the tree afterwards. Whatever the
// markup, that must give exactly what a parse of the body as it is gives:
// the report, the document shown and what that document links to.
#include <gtest/gtest.h>

#include <random>

#include "Safety/HTMLCompaction.h"
#include "Safety/HTMLInspector.h"
#include "HostileMarkup.h"

using bx::HTMLInspector;
namespace HTMLCompaction = bx::HTMLCompaction;

namespace {

struct Result {
    HTMLInspector::Prepared prepared;
    bx::HTMLReport inspected;
    HTMLInspector::Shown shownBody, shownDocument;
    HTMLCompaction::Outcome outcome;  // of the parse for prepare
};

// Everything the inspector gives for `html`, every run compacted or none.
Result everything(const std::string& html, bool compact) {
    auto& settings = HTMLCompaction::settings();
    const auto saved = settings;
    settings = {compact, 0, 0};
    Result r;
    r.prepared = HTMLInspector::prepare(html, {});
    r.outcome = HTMLCompaction::lastOutcome();
    r.inspected = HTMLInspector::inspect(html);
    r.shownBody = HTMLInspector::shown(html);
    r.shownDocument = HTMLInspector::shown(r.prepared.document);
    settings = saved;
    return r;
}

void expectSame(const std::string& html, const std::string& name, const Result& plain, const Result& compacted) {
    EXPECT_EQ(plain.outcome.runs, 0u);
    EXPECT_EQ(compacted.prepared.document, plain.prepared.document) << name << "\n" << html;
    EXPECT_EQ(compacted.prepared.report, plain.prepared.report) << name;
    EXPECT_EQ(compacted.inspected, plain.inspected) << name;
    for (auto shown : {&Result::shownBody, &Result::shownDocument}) {
        EXPECT_EQ((compacted.*shown).images, (plain.*shown).images) << name;
        EXPECT_EQ((compacted.*shown).links, (plain.*shown).links) << name;
    }
}

// Restores the settings a test changes.
struct SettingsGuard {
    HTMLCompaction::Settings saved = HTMLCompaction::settings();
    ~SettingsGuard() { HTMLCompaction::settings() = saved; }
};

}  // namespace

// The shapes that make a parser read text differently from how it looks:
// `compacts` says whether the runs are put back.
TEST(HTMLCompaction, HostileShapesGiveWhatAPlainParseGives) {
    for (const auto& c : hostile::shapes()) {
        const Result plain = everything(c.html, false);
        const Result compacted = everything(c.html, true);
        expectSame(c.html, c.name, plain, compacted);
        EXPECT_EQ(compacted.outcome.runs > 0, c.compacts) << c.name;
    }
}

// Random markup: most documents must be compacted, or this proves nothing.
TEST(HTMLCompaction, GeneratedMarkupGivesWhatAPlainParseGives) {
    size_t compacted = 0;
    const std::vector<std::string> documents = hostile::generated(600);
    for (size_t d = 0; d < documents.size(); ++d) {
        const std::string& html = documents[d];
        const Result plain = everything(html, false);
        const Result compact = everything(html, true);
        expectSame(html, "generated " + std::to_string(d), plain, compact);
        if (compact.outcome.runs > 0) ++compacted;
        if (HasFailure()) break;
    }
    EXPECT_GT(compacted, documents.size() / 2);
}

// With the shipped settings a large body is compacted and a small one is
// not; both read as they would plainly.
TEST(HTMLCompaction, OnlyLargeBodiesAreCompacted) {
    SettingsGuard guard;
    HTMLCompaction::settings() = {};
    std::string large = "<html><body>";
    while (large.size() < 8192)
        large += "<p>Lorem ipsum dolor sit amet, consectetur adipiscing elit.</p>\n"
                 "<a href=\"https://evil.example/a/long/path/for/the/link\">bank.example</a>\n";
    large += "</body></html>";
    const std::string small = large.substr(0, 1000);
    for (const std::string* html : std::initializer_list<const std::string*>{&large, &small}) {
        const auto prepared = HTMLInspector::prepare(*html, {});
        const auto outcome = HTMLCompaction::lastOutcome();
        EXPECT_EQ(outcome.runs > 0, html == &large);
        EXPECT_FALSE(outcome.fellBack);
        HTMLCompaction::settings().enabled = false;
        const auto plain = HTMLInspector::prepare(*html, {});
        HTMLCompaction::settings().enabled = true;
        EXPECT_EQ(prepared.document, plain.document);
        EXPECT_EQ(prepared.report, plain.report);
        EXPECT_FALSE(prepared.report.linkWarnings.empty());
    }
}
