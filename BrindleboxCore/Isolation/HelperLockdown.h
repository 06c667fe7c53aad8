#pragma once
// What a helper (the HTML helper, the attachment preview helper) takes away
// from itself once it has loaded all it needs, before it reads the first
// request, and how it tells the application that it did.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace bx::helperlockdown {

struct Applied {
    bool noNewPrivileges = false;
    bool ownNetwork = false;   // an empty network namespace: no interface, no route
    bool noFileOpens = false;  // no descriptor left to open anything with
    // The system-call allow-list: its pipe, its memory, its own signals and
    // the clock. It holds on its own where the kernel refuses namespaces.
    bool filter = false;

    // Namespaces are taken where the kernel gives them; the rest is owed.
    bool complete() const { return noNewPrivileges && noFileOpens && filter; }
};

// A user and a network namespace of its own, where the kernel gives them.
// The kernel gives a new user namespace only to a process of one thread: a
// helper whose libraries start threads while warming up takes it first.
// Asked again, says what the first call got.
bool takeOwnNetwork();

// What a helper's own work needs beyond its pipe, its memory and the clock.
struct Needs {
    // Threads of its own, all started before the lockdown (an image
    // library's worker pool): signals to any of them rather than only to
    // the one that locked down. No thread is started after it.
    bool threads = false;
    // Lowering its own CPU limit per request.
    bool ownCPULimit = true;
};

// Call once, after the last file the helper needs has been read, with no
// descriptor open beyond 0 to 2 that the helper would not mind a parser
// exploit holding. Covers every thread of the process.
Applied apply(const Needs& needs = {});

// The CPU seconds used so far plus `seconds`, as the soft limit: a request
// that runs past it ends the helper with SIGXCPU.
void limitCPU(uint32_t seconds);

// The helper's first words on its pipe, before any request: what `apply`
// took. A fixed-size message of its own, so that it reads the same whatever
// the frames after it look like.
constexpr size_t readyBytes = 8;
constexpr char readyMagic[4] = {'B', 'X', 'L', 'D'};

inline std::string readyMessage(const Applied& a) {
    std::string out(readyMagic, sizeof readyMagic);
    out += char((a.noNewPrivileges ? 1 : 0) | (a.ownNetwork ? 2 : 0) | (a.noFileOpens ? 4 : 0) | (a.filter ? 8 : 0));
    out.append(3, '\0');
    return out;
}

// Nothing for anything but a well-formed message.
inline std::optional<Applied> parseReady(std::string_view bytes) {
    if (bytes.size() != readyBytes || std::memcmp(bytes.data(), readyMagic, sizeof readyMagic) != 0) return std::nullopt;
    const auto bits = uint8_t(bytes[4]);
    if ((bits & ~0xfu) != 0 || bytes.substr(5) != std::string_view("\0\0\0", 3)) return std::nullopt;
    Applied a;
    a.noNewPrivileges = bits & 1;
    a.ownNetwork = bits & 2;
    a.noFileOpens = bits & 4;
    a.filter = bits & 8;
    return a;
}

}  // namespace bx::helperlockdown
