#pragma once
// How long a test waits for something to become ready before it gives up.

#include <chrono>
#include <cstdlib>
#include <string>

namespace bx::test {

// One limit for every wait on a condition: a server's first line, a page's
// load, a worker's report. It is generous on purpose, so a busy two-core
// machine never turns a slow start into a failure; a test that passes never
// waits it out. BX_TEST_PATIENCE scales it (2 = twice as long) for slower
// machines still.
inline std::chrono::milliseconds patience()
{
    double scale = 1.0;
    if (const char* s = std::getenv("BX_TEST_PATIENCE")) {
        char* end = nullptr;
        const double v = std::strtod(s, &end);
        if (end != s && v > 0) scale = v;
    }
    return std::chrono::milliseconds(static_cast<long long>(120'000 * scale));
}

inline int patienceMs() { return static_cast<int>(patience().count()); }

// What a test writes when the limit ran out: what it waited for, and how long.
inline std::string gaveUpWaitingFor(const std::string& what)
{
    return "gave up after " + std::to_string(patience().count() / 1000) + " s waiting for " + what;
}

} // namespace bx::test
