#pragma once
// What the HTML helper takes away from itself once it has loaded all it
// needs, before it reads the first request.
#include <cstdint>
#include <string>

namespace bx::helperlockdown {

struct Applied {
    bool noNewPrivileges = false;
    bool ownNetwork = false;   // an empty network namespace: no interface, no route
    bool noFileOpens = false;  // no descriptor left to open anything with
};

// Call once, with only descriptors 0 to 2 open.
Applied apply();

// The CPU seconds used so far plus `seconds`, as the soft limit: a request
// that runs past it ends the helper with SIGXCPU.
void limitCPU(uint32_t seconds);

}  // namespace bx::helperlockdown
