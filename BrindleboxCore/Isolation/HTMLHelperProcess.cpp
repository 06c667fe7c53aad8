#include "Isolation/HTMLHelperProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <utility>

#include "Isolation/HTMLWire.h"

extern char** environ;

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

bool HTMLHelperProcess::start() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
    // Closed by a successful exec; a failed one writes its errno into it.
    int execFailed[2];
    if (::pipe2(execFailed, O_CLOEXEC) != 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    // Everything the child needs is made before the fork: after it, in a
    // program with threads, only async-signal-safe calls are allowed.
    const char* argv[] = {program_.c_str(), nullptr};
    const rlim_t memory = rlim_t(limits_.memoryBytes);
    sigset_t none;
    sigemptyset(&none);
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    const pid_t pid = ::fork();
    if (pid < 0) {
        for (int fd : {fds[0], fds[1], execFailed[0], execFailed[1]}) ::close(fd);
        return false;
    }
    if (pid == 0) {
#if !defined(__SANITIZE_ADDRESS__)
        // (A sanitizer build reserves terabytes of address space for its
        // shadow memory and could not start under this limit.)
        const rlimit as{memory, memory};
        ::setrlimit(RLIMIT_AS, &as);
#else
        (void)memory;
#endif
        const rlimit zero{0, 0};
        ::setrlimit(RLIMIT_CORE, &zero);
        ::setrlimit(RLIMIT_FSIZE, &zero);
        // The forking thread's blocked or ignored signals would outlive the
        // exec: the CPU limit must end the helper.
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int s : {SIGXCPU, SIGXFSZ, SIGPIPE, SIGTERM}) ::sigaction(s, &byDefault, nullptr);
        // The request comes in on 0 and the answer goes out on 1; nothing
        // else of this process is handed on.
        if (::dup2(fds[1], 0) < 0 || ::dup2(fds[1], 1) < 0 || ::dup2(execFailed[1], 3) < 0) ::_exit(127);
        ::fcntl(3, F_SETFD, FD_CLOEXEC);
        ::close_range(4, ~0U, 0);
        ::execve(argv[0], const_cast<char* const*>(argv), environ);
        const int error = errno;
        (void)!::write(3, &error, sizeof error);
        ::_exit(127);
    }
    ::close(fds[1]);
    ::close(execFailed[1]);
    int error = 0;
    ssize_t n;
    while ((n = ::read(execFailed[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    ::close(execFailed[0]);
    if (n != 0) {  // no helper: not the fault of any body
        ::close(fds[0]);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return false;
    }
    pid_ = pid;
    fd_ = fds[0];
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
