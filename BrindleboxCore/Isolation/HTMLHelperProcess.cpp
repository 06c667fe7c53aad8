#include "Isolation/HTMLHelperProcess.h"

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <utility>

#include "Isolation/HTMLWire.h"
#include "Isolation/HelperSpawn.h"

namespace bx {

namespace {

using Clock = std::chrono::steady_clock;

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

enum class Received { all, closed, late };

// Reads `size` bytes into `out`, which grows as they arrive: what a helper
// announces is a claim, and room is set aside only for what it has sent.
Received receiveInto(int fd, std::string& out, size_t size, Clock::time_point deadline) {
    out.clear();
    while (out.size() < size) {
        const size_t have = out.size();
        const size_t room = std::min(size - have, std::max(have, size_t(64) << 10));
        out.resize(have + room);
        const ssize_t n = ::recv(fd, out.data() + have, room, MSG_DONTWAIT);
        out.resize(have + (n > 0 ? size_t(n) : 0));
        if (n > 0) continue;
        if (n == 0) return Received::closed;  // the helper is gone
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!waitFor(fd, POLLIN, deadline)) return Clock::now() >= deadline ? Received::late : Received::closed;
            continue;
        }
        return Received::closed;
    }
    return Received::all;
}

// Whether anything waits on the pipe (or it was closed).
bool somethingWaits(int fd) {
    char c;
    const ssize_t n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

// The signals by which a helper ends itself: what its own code did (abort,
// a fault, a seccomp kill) or what its own limits did (CPU, file size).
bool ownSignal(int signal) {
    switch (signal) {
        case SIGABRT:
        case SIGSEGV:
        case SIGBUS:
        case SIGILL:
        case SIGFPE:
        case SIGTRAP:
        case SIGSYS:
        case SIGXCPU:
        case SIGXFSZ: return true;
        default: return false;
    }
}

}  // namespace

HTMLHelperProcess::HTMLHelperProcess(std::string program, IsolatedHTML::Limits limits)
    : program_(std::move(program)), limits_(limits) {}

HTMLHelperProcess::~HTMLHelperProcess() { stop(); }

std::optional<HTMLHelperProcess::Started> HTMLHelperProcess::spawn(const std::string& program,
                                                                   const IsolatedHTML::Limits& limits, bool* killed) {
    if (killed) *killed = false;
    const auto launched = helperspawn::launch(program, {limits.memoryBytes, 0});
    if (!launched) return std::nullopt;  // no helper: not the fault of any body
    const pid_t pid = launched->pid;
    const int fd = launched->fd;
    auto refuse = [&] {
        ::close(fd);
        helperspawn::end(pid);
        return std::nullopt;
    };
    // A helper whose pipe closed before it said anything is gone already:
    // how it ended says whether someone killed it.
    auto gone = [&] {
        ::close(fd);
        int status = 0;
        pid_t got;
        while ((got = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
        if (killed) *killed = got == pid && WIFSIGNALED(status);
        return std::nullopt;
    };
    // A helper that cannot take every power it does not need away from
    // itself (an old kernel, a container that forbids system-call filters)
    // is given no mail: the reader shows such a body as its plain text.
    std::string ready;
    const auto deadline = Clock::now() + std::chrono::seconds(limits.wallExtraSeconds);
    if (const auto r = receiveInto(fd, ready, helperlockdown::readyBytes, deadline); r != Received::all)
        return r == Received::closed && ready.empty() ? gone() : refuse();
    const auto lockdown = helperlockdown::parseReady(ready);
    if (!lockdown || !lockdown->complete()) return refuse();
    return Started{pid, fd, *lockdown};
}

bool HTMLHelperProcess::start(bool* killed) {
    const auto started = spawn(program_, limits_, killed);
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
    asked_ = false;
}

bool HTMLHelperProcess::usable() {
    if (pid_ <= 0) return false;
    // Dead while idle, or saying something nobody asked for: either way it
    // is not asked again.
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        stop();
        return false;
    }
    if (somethingWaits(fd_)) {
        stop();
        return false;
    }
    return true;
}

// How a helper that closed its pipe in the middle of a request ended. The
// rule, since the status alone cannot say who sent a SIGKILL:
// - a signal the helper raises on itself (abort, a fault, a seccomp kill,
//   SIGXCPU at its CPU limit) or an exit of its own: the body's doing;
// - SIGKILL: from outside (a user, a session ending, the machine's OOM
//   killer), unless the helper had used up the CPU time of the request,
//   where the kernel's hard CPU limit sends SIGKILL too. The helper's
//   memory limit is on its address space, where an allocation fails (and
//   the helper refuses or aborts) long before the OOM killer would choose it;
// - any other signal (TERM, INT, HUP, PIPE, ALRM): from outside.
HTMLHelperProcess::Result HTMLHelperProcess::ended(uint32_t cpuSeconds) {
    ::close(fd_);
    fd_ = -1;
    const pid_t pid = std::exchange(pid_, -1);
    // A helper that closed its pipe is on its way out; one that lingers
    // is ended here, and blamed for nothing.
    int status = 0;
    rusage used{};
    pid_t got = 0;
    const auto grace = Clock::now() + std::chrono::seconds(2);
    const int watch = int(::syscall(SYS_pidfd_open, pid, 0));
    while ((got = ::wait4(pid, &status, WNOHANG, &used)) == 0 && Clock::now() < grace) {
        if (watch >= 0) {
            pollfd p{watch, POLLIN, 0};
            (void)::poll(&p, 1, remainingMs(grace));
        } else {
            ::usleep(1000);
        }
    }
    if (watch >= 0) ::close(watch);
    if (got == 0) {
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return {Outcome::notItsFault};
    }
    if (got < 0) return {Outcome::notItsFault};
    if (WIFEXITED(status)) return {Outcome::ownFault, -1};
    if (!WIFSIGNALED(status)) return {Outcome::notItsFault};
    const int signal = WTERMSIG(status);
    if (ownSignal(signal)) return {Outcome::ownFault, signal};
    if (signal == SIGKILL && uint64_t(used.ru_utime.tv_sec + used.ru_stime.tv_sec) >= cpuSeconds)
        return {Outcome::ownFault, SIGXCPU};
    return {Outcome::notItsFault};
}

HTMLHelperProcess::Result HTMLHelperProcess::call(const std::string& frame, uint64_t number, uint32_t cpuSeconds,
                                                  std::string& answer) {
    answer.clear();
    if (bool killed = false; fd_ < 0 && !start(&killed))
        return {killed ? Outcome::killedStarting : Outcome::unavailable};
    asked_ = true;
    const auto deadline =
        Clock::now() + std::chrono::seconds(uint64_t(cpuSeconds) * limits_.wallFactor + limits_.wallExtraSeconds);
    const auto failed = [&](Received how) -> Result {
        answer.clear();
        if (how == Received::late || Clock::now() >= deadline) {
            // Slow is not guilty: on a busy machine a healthy body misses
            // its deadline too.
            stop();
            return {Outcome::notItsFault};
        }
        return ended(cpuSeconds);
    };
    const auto misbehaved = [&]() -> Result {
        answer.clear();
        answer.shrink_to_fit();
        stop();
        return {Outcome::notItsFault};
    };
    if (!sendAll(fd_, frame, deadline)) return failed(Received::closed);
    std::string header;
    if (const auto r = receiveInto(fd_, header, htmlwire::headerBytes, deadline); r != Received::all) return failed(r);
    const uint64_t n = htmlwire::frameLength(header);
    if (n < htmlwire::answerHeadBytes || n > htmlwire::maxAnswerBytes(htmlwire::opOf(frame), frame.size()))
        return misbehaved();
    if (const auto r = receiveInto(fd_, answer, size_t(n), deadline); r != Received::all) return failed(r);
    htmlwire::Reader head(answer);
    if (head.u64() != number) return misbehaved();
    const uint8_t status = head.u8();
    // One answer per request: anything more on the pipe is not ours to read.
    if (somethingWaits(fd_)) return misbehaved();
    if (status == uint8_t(htmlwire::Status::refused)) {
        answer.clear();
        stop();
        return {Outcome::ownFault, 0};
    }
    if (status != uint8_t(htmlwire::Status::answered)) return misbehaved();
    return {Outcome::answered};
}

}  // namespace bx
