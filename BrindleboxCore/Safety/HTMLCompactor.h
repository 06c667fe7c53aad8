#pragma once
// Long runs of text and attribute values handed to the parser as short
// markers, and put back into the tree it builds (see HTMLCompaction.cpp).
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <gumbo.h>

#include "Safety/HTMLArena.h"

namespace bx::html::compaction {

struct Run {
    size_t start, length;
    bool attribute;
};

// Whether the text could hold a marker's code points, written out or as a
// numeric character reference: such a body is never compacted.
bool mayHoldMarkers(std::string_view s);

// `html` with its runs of at least `minimumRun` bytes as markers; `runs`
// receives what each marker stands for.
std::string compact(std::string_view html, size_t minimumRun, std::vector<Run>& runs);

// Puts the runs back into a parsed tree; false when a marker is not where
// it is safe or not there exactly as expected.
bool restore(std::string_view original, const std::vector<Run>& runs, Arena& arena, GumboNode* document);

}  // namespace bx::html::compaction
