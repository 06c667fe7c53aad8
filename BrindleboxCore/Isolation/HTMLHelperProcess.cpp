#include "Isolation/HTMLHelperProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <utility>

#include "Isolation/HTMLWire.h"

namespace bx {

namespace {

using Clock = std::chrono::steady_clock;

// Answers larger than this are no answer of ours.
constexpr uint64_t maxAnswerBytes = uint64_t(1) << 31;

int remainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : int(std::min<long long>(left, 60'000));
}

bool waitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int ms = remainingMs(deadline);
        if (ms == 0 && Clock::now() >= deadline) return false;
        const int n = ::poll(&p, 1, ms);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) continue;  // the loop rechecks the deadline
        if (p.revents & events) return true;
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return (events & POLLIN) && (p.revents & POLLHUP);
    }
}

bool sendAll(int fd, std::string_view bytes, Clock::time_point deadline) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL: a helper that died must not take this process along by SIGPIPE.
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            bytes.remove_prefix(size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitFor(fd, POLLOUT, deadline)) return false;
            continue;
        }
        return false;
    }
    return true;
}

bool receiveAll(int fd, char* into, size_t size, Clock::time_point deadline) {
    while (size > 0) {
        const ssize_t n = ::recv(fd, into, size, MSG_DONTWAIT);
        if (n > 0) {
            into += n;
            size -= size_t(n);
            continue;
        }
        if (n == 0) return false;  // the helper is gone
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!waitFor(fd, POLLIN, deadline)) return false;
            continue;
        }
        return false;
    }
    return true;
}

}  // namespace

HTMLHelperProcess::HTMLHelperProcess(std::string program, IsolatedHTML::Limits limits)
    : program_(std::move(program)), limits_(limits) {}

HTMLHelperProcess::~HTMLHelperProcess() { stop(); }

std::optional<HTMLHelperProcess::Started> HTMLHelperProcess::spawn(const std::string& program,
                                                                   const IsolatedHTML::Limits& limits) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return std::nullopt;
    // A body and its document run to tens of megabytes. With the socket's
    // default room (a few hundred kilobytes) each crossing is a hundred
    // turns of writer and reader, and on a busy machine every turn waits
    // for a processor: give it as much room as the system allows.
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
    if (error != 0) {  // no helper: not the fault of any body
        ::close(fds[0]);
        return std::nullopt;
    }
    auto refuse = [&] {
        ::kill(pid, SIGKILL);
        ::close(fds[0]);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return std::nullopt;
    };
    // The limits are set before the first request is written: until then
    // the helper reads no mail.
#if !defined(__SANITIZE_ADDRESS__)
    // (A sanitizer build reserves terabytes of address space for its
    // shadow memory and could not run under this limit.)
    const rlimit memory{rlim_t(limits.memoryBytes), rlim_t(limits.memoryBytes)};
    const bool limited = ::prlimit(pid, RLIMIT_AS, &memory, nullptr) == 0;
#else
    const bool limited = true;
#endif
    const rlimit zero{0, 0};
    if (!limited || ::prlimit(pid, RLIMIT_CORE, &zero, nullptr) != 0 ||
        ::prlimit(pid, RLIMIT_FSIZE, &zero, nullptr) != 0)
        return refuse();
    // A helper that cannot take every power it does not need away from
    // itself (an old kernel, a container that forbids system-call filters)
    // is given no mail: the reader shows such a body as its plain text.
    char ready[helperlockdown::readyBytes];
    const auto deadline = Clock::now() + std::chrono::seconds(limits.wallExtraSeconds);
    if (!receiveAll(fds[0], ready, sizeof ready, deadline)) return refuse();
    const auto lockdown = helperlockdown::parseReady(std::string_view(ready, sizeof ready));
    if (!lockdown || !lockdown->complete()) return refuse();
    return Started{pid, fds[0], *lockdown};
}

bool HTMLHelperProcess::start() {
    const auto started = spawn(program_, limits_);
    if (!started) return false;
    pid_ = started->pid;
    fd_ = started->fd;
    return true;
}

void HTMLHelperProcess::stop() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    pid_ = -1;
}

HTMLHelperProcess::Outcome HTMLHelperProcess::call(const std::string& frame, uint32_t cpuSeconds,
                                                   std::string& answer) {
    answer.clear();
    if (fd_ < 0 && !start()) return Outcome::unavailable;
    const auto deadline =
        Clock::now() + std::chrono::seconds(uint64_t(cpuSeconds) * limits_.wallFactor + limits_.wallExtraSeconds);
    char header[htmlwire::headerBytes];
    bool ok = sendAll(fd_, frame, deadline) && receiveAll(fd_, header, sizeof header, deadline);
    if (ok) {
        const uint64_t n = htmlwire::frameLength(std::string_view(header, sizeof header));
        ok = n <= maxAnswerBytes;
        if (ok) {
            answer.resize(size_t(n));
            ok = receiveAll(fd_, answer.data(), answer.size(), deadline);
        }
    }
    if (ok) return Outcome::answered;
    answer.clear();
    stop();
    return Outcome::failed;
}

}  // namespace bx
