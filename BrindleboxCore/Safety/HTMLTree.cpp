// The parse: the only call into the HTML parser, with compaction around it.
#include "Safety/HTMLTree.h"

#include <vector>

#include "Safety/HTMLCompaction.h"
#include "Safety/HTMLCompactor.h"

namespace bx::html {

Tree::Tree(std::string_view html) : arena_(html.size()) {
    auto& outcome = HTMLCompaction::lastOutcome();
    outcome = {};
    const auto& settings = HTMLCompaction::settings();
    if (settings.enabled && html.size() >= settings.minimumInput && !compaction::mayHoldMarkers(html)) {
        std::vector<compaction::Run> runs;
        std::string compacted = compaction::compact(html, settings.minimumRun, runs);
        if (!runs.empty()) {
            // The tree's pieces of original text point into what was parsed.
            compacted_ = std::move(compacted);
            output_ = parse(compacted_);
            if (compaction::restore(html, runs, arena_, output_->document)) {
                outcome.runs = runs.size();
                return;
            }
            outcome.fellBack = true;
            arena_.clear();
            compacted_ = std::string();
        }
    }
    output_ = parse(html);
}

GumboOutput* Tree::parse(std::string_view text) {
    GumboOptions options = kGumboDefaultOptions;
    options.allocator = &Arena::allocate;
    options.deallocator = &Arena::release;
    options.userdata = &arena_;
    options.max_errors = 0;
    return gumbo_parse_with_options(&options, text.data(), text.size());
}

}  // namespace bx::html
