#include "Isolation/HelperSpawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace bx::helperspawn {

std::optional<Launched> launch(const std::string& program, const Limits& limits) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return std::nullopt;
    // A body and its document, or an attachment and its pictures, run to
    // tens of megabytes. With the socket's default room (a few hundred
    // kilobytes) each crossing is a hundred turns of writer and reader, and
    // on a busy machine every turn waits for a processor: give it as much
    // room as the system allows.
    for (int fd : fds) {
        const int room = 8 << 20;
        (void)::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
        (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    }
    // Spawned rather than forked: the application can be large, and a fork
    // would copy its page tables (and make its next writes copy pages) for
    // a child that only execs. The request comes in on 0 and the answer
    // goes out on 1; 2 is /dev/null, so that nothing the helper writes there
    // reaches anyone. No other descriptor and no variable of the
    // environment is handed on (the environment names the keyring's socket,
    // the session bus, the display and where the user keeps files), and the
    // helper starts with no signal blocked or ignored, so that its CPU
    // limit ends it.
    posix_spawn_file_actions_t files;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&files);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_adddup2(&files, fds[1], 0);
    posix_spawn_file_actions_adddup2(&files, fds[1], 1);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&files, 3);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const char* argv[] = {program.c_str(), nullptr};
    char* noEnvironment[] = {nullptr};
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, argv[0], &files, &attributes, const_cast<char* const*>(argv), noEnvironment);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
    ::close(fds[1]);
    if (error != 0) {
        ::close(fds[0]);
        return std::nullopt;
    }
    // The limits are set before the first request is written: until then
    // the helper reads nothing hostile.
    bool limited = true;
#if !defined(__SANITIZE_ADDRESS__)
    // (A sanitizer build reserves terabytes of address space for its
    // shadow memory and could not run under this limit.)
    if (limits.memoryBytes > 0) {
        const rlimit memory{rlim_t(limits.memoryBytes), rlim_t(limits.memoryBytes)};
        limited = ::prlimit(pid, RLIMIT_AS, &memory, nullptr) == 0;
    }
#endif
    if (limits.cpuSeconds > 0) {
        // The soft limit ends it with SIGXCPU, the hard one a second later
        // with SIGKILL should it ignore that.
        const rlimit cpu{rlim_t(limits.cpuSeconds), rlim_t(limits.cpuSeconds) + 1};
        limited = limited && ::prlimit(pid, RLIMIT_CPU, &cpu, nullptr) == 0;
    }
    const rlimit zero{0, 0};
    if (!limited || ::prlimit(pid, RLIMIT_CORE, &zero, nullptr) != 0 ||
        ::prlimit(pid, RLIMIT_FSIZE, &zero, nullptr) != 0) {
        ::close(fds[0]);
        end(pid);
        return std::nullopt;
    }
    return Launched{pid, fds[0]};
}

void end(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

bool readFromApp(char* into, size_t size) {
    while (size > 0) {
        const ssize_t n = ::read(0, into, size);
        if (n > 0) {
            into += n;
            size -= size_t(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

bool writeToApp(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(1, bytes.data(), bytes.size());
        if (n > 0) bytes.remove_prefix(size_t(n));
        else if (n < 0 && errno == EINTR) continue;
        else return false;
    }
    return true;
}

}  // namespace bx::helperspawn
