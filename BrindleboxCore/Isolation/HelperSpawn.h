#pragma once
// How the application starts a helper that reads hostile input (the HTML
// helper, the attachment preview helper): with nothing of the application's
// but one end of a socket pair.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bx::helperspawn {

struct Limits {
    uint64_t memoryBytes = 0;  // its address space; 0 for no limit
    uint32_t cpuSeconds = 0;   // its CPU time, warm-up included; 0 for no limit
};

struct Launched {
    pid_t pid = -1;
    int fd = -1;  // the application's end, close-on-exec, blocking
};

// Starts `program` with an empty environment, its end of the pipe as
// descriptors 0 and 1, /dev/null as 2 and nothing else, no signal blocked or
// ignored, no core and no file it may write to, under `limits`. Nothing when
// it could not be started or limited (one that started is then killed and
// reaped). Its first words, the lockdown's ready message, are the caller's
// to read.
std::optional<Launched> launch(const std::string& program, const Limits& limits);

// Kills a launched helper and waits for it.
void end(pid_t pid);

// The helper's side of the pipe (descriptors 0 and 1): the whole of `size`
// bytes, or the whole of `bytes`, through short reads and writes and
// interruptions; false once the other end is gone or fails.
bool readFromApp(char* into, size_t size);
bool writeToApp(std::string_view bytes);

}  // namespace bx::helperspawn
