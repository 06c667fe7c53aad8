// The helpers (HTML, attachment preview) as an attacker who took over their
// parsers finds them: started as the application starts them, locked down,
// then asked to do harm to the user's files, processes and network. Also run
// where the kernel refuses namespaces, and as root, which the system-call
// filter must stop as well. And a helper that could not lock itself down is
// given no mail.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "Isolation/HTMLHelperProcess.h"
#include "Isolation/HelperLockdown.h"
#include "Isolation/IsolatedHTML.h"
#include "support/TempDir.h"

using namespace bx;

namespace {

// Installs, in this (child) process and whatever it starts, a filter that
// fails the given calls with EPERM, as a container's policy would.
void refuseCalls(const std::vector<std::pair<int, std::vector<scmp_arg_cmp>>>& calls) {
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
    for (const auto& [call, conditions] : calls)
        if (seccomp_rule_add_array(ctx, SCMP_ACT_ERRNO(EPERM), call, unsigned(conditions.size()), conditions.data()) != 0)
            ::_exit(90);
    if (seccomp_load(ctx) != 0) ::_exit(91);
    seccomp_release(ctx);
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n > 0) bytes.remove_prefix(size_t(n));
        else if (n < 0 && errno == EINTR) continue;
        else return false;
    }
    return true;
}

std::string readToEnd(int fd) {
    std::string out;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0) out.append(chunk, size_t(n));
        else if (n < 0 && errno == EINTR) continue;
        else return out;
    }
}

// Runs `work` in a child process and returns what it wrote to the pipe it
// was given; the child's own filters end with it.
template <typename Work>
std::string inChild(Work work) {
    int pipe[2];
    if (::pipe(pipe) != 0) return "no pipe";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe[0]);
        writeAll(pipe[1], work());
        ::_exit(0);
    }
    ::close(pipe[1]);
    std::string out = readToEnd(pipe[0]);
    ::close(pipe[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += "child status " + std::to_string(status) + "\n";
    return out;
}

struct Listener {
    int fd = -1;
    ~Listener() {
        if (fd >= 0) ::close(fd);
    }
    // Whether anyone connected.
    bool reached() const {
        const int accepted = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK);
        if (accepted >= 0) ::close(accepted);
        return accepted >= 0;
    }
};

TEST(HelperLockdown, AParserExploitReachesNothingButItsPipe) {
    struct Helper {
        const char* name;
        const char* program;
    };
    // The preview helper's copy attacks from a thread it had started before
    // it locked down, as its image workers are.
    const Helper helpers[] = {
        {"HTML helper", BX_HTML_HELPER_ATTACKS},
#ifdef BX_PREVIEW_HELPER_ATTACKS
        {"preview helper", BX_PREVIEW_HELPER_ATTACKS},
#endif
    };
    // Whether this kernel gives a process of one thread a network of its own.
    const bool kernelGivesNetwork = inChild([] { return helperlockdown::takeOwnNetwork() ? "1" : "0"; }) == "1";
    std::vector<std::pair<Helper, bool>> runs;  // and whether namespaces are refused
    for (const auto& helper : helpers)
        for (const bool refused : {false, true}) runs.emplace_back(helper, refused);
    for (const auto& [helper, namespacesRefused] : runs) {
        const auto& [helperName, program] = helper;
        SCOPED_TRACE(helperName);
        SCOPED_TRACE(namespacesRefused ? "namespaces refused" : "namespaces allowed");
        test::TempDir home("bx-lockdown");
        const std::string secret = "the keyring's password";
        for (const char* name : {"unlink", "unlinkat", "rename", "renameat", "chmod", "fchmodat", "truncate"})
            ::chmod(home.write(name, secret).c_str(), 0600);
        home.write("secret", secret);

        Listener path, loopback;
        path.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_un local{};
        local.sun_family = AF_UNIX;
        const std::string socketPath = (home / "bus").string();
        ASSERT_LT(socketPath.size(), sizeof local.sun_path);
        socketPath.copy(local.sun_path, socketPath.size());
        ASSERT_EQ(::bind(path.fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
        ASSERT_EQ(::listen(path.fd, 4), 0);
        loopback.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in inet{};
        inet.sin_family = AF_INET;
        inet.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(loopback.fd, reinterpret_cast<sockaddr*>(&inet), sizeof inet), 0);
        ASSERT_EQ(::listen(loopback.fd, 4), 0);
        socklen_t size = sizeof inet;
        ::getsockname(loopback.fd, reinterpret_cast<sockaddr*>(&inet), &size);
        const pid_t test = ::getpid();

        const std::string out = inChild([&]() -> std::string {
            if (namespacesRefused) refuseCalls({{SCMP_SYS(unshare), {}}, {SCMP_SYS(setns), {}}});
            const auto helper = HTMLHelperProcess::spawn(program, IsolatedHTML::Limits{});
            if (!helper) return "not started\n";
            std::ostringstream request;
            request << home.string() << '\n'
                    << socketPath << '\n'
                    << ntohs(inet.sin_port) << '\n'
                    << ::getpid() << ' ' << test << '\n';
            writeAll(helper->fd, request.str());
            ::shutdown(helper->fd, SHUT_WR);
            std::string report = "own-network " + std::to_string(helper->lockdown.ownNetwork) + "\n";
            report += readToEnd(helper->fd);
            ::waitpid(helper->pid, nullptr, 0);
            return report;
        });

        std::map<std::string, std::vector<std::string>> attempts;
        std::istringstream lines(out);
        for (std::string name, result; lines >> name >> result;) attempts[name].push_back(result);
        // Where the kernel refused, the filter stands alone; where it gives
        // namespaces, a helper whose libraries start threads takes them too.
        EXPECT_EQ(attempts["own-network"], std::vector<std::string>{!namespacesRefused && kernelGivesNetwork ? "1" : "0"})
            << out;
        for (const char* name : {"unlink", "unlinkat", "rename", "renameat", "chmod", "fchmodat", "truncate", "mkdir",
                                 "symlink", "link", "kill", "tgkill", "kill-all", "open", "close-2",
                                 "open-after-close", "openat-after-close", "connect-path", "connect-loopback",
                                 "fork-exec", "close-1"}) {
            ASSERT_FALSE(attempts[name].empty()) << name << " was not tried:\n" << out;
            for (const auto& result : attempts[name]) EXPECT_NE(result, "0") << name << " worked";
        }
        // And nothing happened that a report could hide.
        for (const char* name : {"unlink", "unlinkat", "rename", "renameat", "chmod", "fchmodat", "truncate"}) {
            struct stat st {};
            if (::stat((home / name).c_str(), &st) != 0) {
                ADD_FAILURE() << name << " is gone";
                continue;
            }
            EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
            EXPECT_EQ(home.read(name), secret) << name;
        }
        for (const char* name : {"renamed", "renamedat", "made", "symlinked", "linked"})
            EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(home / name))) << name;
        EXPECT_FALSE(path.reached());
        EXPECT_FALSE(loopback.reached());
    }
}

// The real helper on a system that forbids it its system-call filter: it
// says so, and the application gives it no body, remembers none as having
// made a helper fail, and the scan's checks come back empty rather than
// clean.
TEST(HelperLockdown, AHelperWithoutItsFilterIsGivenNoMail) {
    test::TempDir dir("bx-lockdown");
    const std::string deceptive = R"(<a href="https://evil.example/login">www.bank.example</a>)";
    const IsolatedHTML::Body body{"a/b/c.eml", 100, 5};
    for (const bool filterRefused : {false, true}) {
        SCOPED_TRACE(filterRefused ? "filter refused" : "filter allowed");
        const std::string out = inChild([&]() -> std::string {
            if (filterRefused)
                refuseCalls({{SCMP_SYS(seccomp), {}}, {SCMP_SYS(prctl), {SCMP_A0(SCMP_CMP_EQ, PR_SET_SECCOMP)}}});
            IsolatedHTML::configure({BX_HTML_HELPER, {}, dir / "unchecked.json"});
            std::string said;
            said += IsolatedHTML::inspect(deceptive, &body) ? "inspected " : "- ";
            said += IsolatedHTML::prepare(deceptive, {}, HTMLFacts::RemoteImages::placeholders, &body)
                        ? "prepared "
                        : "- ";
            said += IsolatedHTML::isUnchecked(body) ? "marked" : "-";
            return said;
        });
        EXPECT_EQ(out, filterRefused ? "- - -" : "inspected prepared -");
    }
}

// The client's side of the same rule, held against helpers that say
// anything but a complete lockdown: no byte of the body reaches them.
TEST(HelperLockdown, TheClientSendsNothingToAHelperThatIsNotLockedDown) {
    helperlockdown::Applied complete;
    complete.noNewPrivileges = complete.noFileOpens = complete.filter = true;
    complete.ownNetwork = true;
    auto withoutFilter = complete;
    withoutFilter.filter = false;
    auto withoutPrivileges = complete;
    withoutPrivileges.noNewPrivileges = false;
    auto withoutFileLimit = complete;
    withoutFileLimit.noFileOpens = false;
    const struct {
        const char* name;
        std::string said;
        bool sent;
    } cases[] = {
        {"complete", helperlockdown::readyMessage(complete), true},
        {"no filter", helperlockdown::readyMessage(withoutFilter), false},
        {"privileges kept", helperlockdown::readyMessage(withoutPrivileges), false},
        {"files may open", helperlockdown::readyMessage(withoutFileLimit), false},
        {"not our words", std::string("BXLD\x0f\0\0\x01", 8), false},
        {"too short", "BXLD", false},
        {"nothing", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir("bx-lockdown");
        const auto said = dir.write("said", c.said);
        // A pipe rather than a file: a helper may write no file.
        const auto received = dir / "received";
        ASSERT_EQ(::mkfifo(received.c_str(), 0600), 0);
        const int fifo = ::open(received.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(fifo, 0);
        const auto script = dir.write("helper", "#!/bin/sh\n/bin/cat '" + said.string() + "'\nexec /bin/cat > '" +
                                                    received.string() + "'\n");
        ::chmod(script.c_str(), 0700);
        IsolatedHTML::Limits quick;
        quick.cpuSeconds = 1;
        quick.cpuSecondsPerMB = 0;
        quick.wallFactor = 1;
        quick.wallExtraSeconds = 1;
        IsolatedHTML::configure({script.string(), quick, dir / "unchecked.json"});
        const IsolatedHTML::Body body{"a/b/c.eml", 100, 5};
        EXPECT_EQ(IsolatedHTML::inspect("<p>hello</p>", &body), std::nullopt);
        char byte;
        EXPECT_EQ(::read(fifo, &byte, 1) == 1, c.sent);
        ::close(fifo);
        // A helper that never got the body cannot have been made to fail by it.
        if (!c.sent) EXPECT_FALSE(IsolatedHTML::isUnchecked(body));
        IsolatedHTML::configure({});
    }
}

}  // namespace
