// The parse: the only call into the HTML parser, with compaction around it.
#include "Safety/HTMLTree.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "Safety/HTMLCompaction.h"
#include "Safety/HTMLCompactor.h"
#include "Util/Unicode.h"

namespace bx::html {

namespace {

// The parser writes a numeric character reference whose value overflows its
// counter ("&#19999999999;") as bytes that are not UTF-8; written out and
// read again they are U+FFFD. Only a reference of many digits goes past
// the last code point.
bool mayHoldOverflowingReferences(std::string_view s) {
    for (size_t i = s.find("&#"); i != std::string_view::npos; i = s.find("&#", i + 2)) {
        size_t k = i + 2;
        const bool hex = k < s.size() && (s[k] == 'x' || s[k] == 'X');
        if (hex) ++k;
        size_t digits = 0;
        while (k + digits < s.size() && (hex ? std::isxdigit(static_cast<unsigned char>(s[k + digits]))
                                             : std::isdigit(static_cast<unsigned char>(s[k + digits]))))
            ++digits;
        if (digits >= (hex ? 6u : 7u)) return true;
    }
    return false;
}

// Mends every text and attribute value of the tree to UTF-8, as a second
// reading would have it.
void mendToUTF8(GumboNode* document, Arena& arena) {
    const auto mend = [&](const char*& text) {
        if (isValidUTF8(text)) return;
        const std::string mended = lossyUTF8(text);
        char* p = arena.bytes(mended.size() + 1);
        std::copy(mended.begin(), mended.end(), p);
        p[mended.size()] = '\0';
        text = p;
    };
    std::vector<GumboNode*> stack{document};
    while (!stack.empty()) {
        GumboNode* n = stack.back();
        stack.pop_back();
        GumboVector* children = nullptr;
        switch (n->type) {
            case GUMBO_NODE_DOCUMENT: children = &n->v.document.children; break;
            case GUMBO_NODE_ELEMENT:
            case GUMBO_NODE_TEMPLATE:
                for (unsigned i = 0; i < n->v.element.attributes.length; ++i)
                    mend(static_cast<GumboAttribute*>(n->v.element.attributes.data[i])->value);
                children = &n->v.element.children;
                break;
            default: mend(n->v.text.text); break;
        }
        if (children)
            for (unsigned i = 0; i < children->length; ++i) stack.push_back(static_cast<GumboNode*>(children->data[i]));
    }
}

}  // namespace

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
                if (mayHoldOverflowingReferences(html)) mendToUTF8(output_->document, arena_);
                return;
            }
            outcome.fellBack = true;
            arena_.clear();
            compacted_ = std::string();
        }
    }
    output_ = parse(html);
    if (mayHoldOverflowingReferences(html)) mendToUTF8(output_->document, arena_);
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
