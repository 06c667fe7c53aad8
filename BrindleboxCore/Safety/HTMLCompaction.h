#pragma once
// Internal to the inspector and its tests. A large body's long runs of plain
// text and of attribute values are handed to the parser as short markers and
// put back in the tree afterwards (see HTMLCompaction.cpp); the tests use
// these settings to force that path on small documents and to compare it
// with a plain parse.
#include <cstddef>

namespace bx::HTMLCompaction {

struct Settings {
    bool enabled = true;
    size_t minimumInput = 4096;  // smaller bodies are parsed as they are
    size_t minimumRun = 20;      // shorter runs stay in the text
};

// What the last parse on this thread did.
struct Outcome {
    size_t runs = 0;          // runs replaced by markers and put back
    bool fellBack = false;    // markers did not land where they are safe: parsed as it is
};

// This thread's settings and outcome.
Settings& settings();
Outcome& lastOutcome();

}  // namespace bx::HTMLCompaction
