#pragma once
// The one place the HTML parser runs: a body in, the tree the engine would
// build from it out. Everything else reads trees; nothing else calls the
// parser.
#include <string>
#include <string_view>

#include <gumbo.h>

#include "Safety/HTMLArena.h"

namespace bx::html {

class Tree {
public:
    explicit Tree(std::string_view html);
    const GumboNode* document() const { return output_->document; }

private:
    GumboOutput* parse(std::string_view text);

    Arena arena_;
    std::string compacted_;
    GumboOutput* output_;
};

}  // namespace bx::html
