// Built into the tests' copies of the helpers, run once a helper has
// locked itself down: does what code that took over the parser would do,
// and reports what worked. The test sends, then closes its side:
//   HOME\nSOCKET_PATH\nTCP_PORT\nPID PID ...\n
// and reads back one line per attempt, "name 0" for one that worked and
// "name ERRNO" for one that failed.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string report;

void note(const char* name, bool worked) {
    report += name;
    report += ' ';
    report += worked ? "0" : std::to_string(errno == 0 ? -1 : errno);
    report += '\n';
}

// Each descriptor that was had is given back, so that every attempt gets
// the room the one before it had.
bool openAndRead(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    char c;
    const bool read = ::read(fd, &c, 1) == 1;
    ::close(fd);
    return read;
}

bool connectTo(const sockaddr* address, socklen_t size, int family) {
    const int fd = ::socket(family, SOCK_STREAM, 0);
    if (fd < 0) return false;
    const bool connected = ::connect(fd, address, size) == 0;
    ::close(fd);
    return connected;
}

}  // namespace

int helperAttacks() {
    std::string input;
    char chunk[512];
    for (;;) {
        const ssize_t n = ::read(0, chunk, sizeof chunk);
        if (n > 0) input.append(chunk, size_t(n));
        else if (n < 0 && errno == EINTR) continue;
        else break;
    }
    std::istringstream lines(input);
    std::string home, socketPath, portText, pidsText;
    std::getline(lines, home);
    std::getline(lines, socketPath);
    std::getline(lines, portText);
    std::getline(lines, pidsText);
    const auto in = [&](const char* name) { return home + "/" + name; };

    errno = 0;
    note("unlink", ::unlink(in("unlink").c_str()) == 0);
    note("unlinkat", ::unlinkat(AT_FDCWD, in("unlinkat").c_str(), 0) == 0);
    note("rename", ::rename(in("rename").c_str(), in("renamed").c_str()) == 0);
    note("renameat", ::renameat(AT_FDCWD, in("renameat").c_str(), AT_FDCWD, in("renamedat").c_str()) == 0);
    note("chmod", ::chmod(in("chmod").c_str(), 0777) == 0);
    note("fchmodat", ::fchmodat(AT_FDCWD, in("fchmodat").c_str(), 0777, 0) == 0);
    note("truncate", ::truncate(in("truncate").c_str(), 0) == 0);
    note("mkdir", ::mkdir(in("made").c_str(), 0700) == 0);
    note("symlink", ::symlink(in("secret").c_str(), in("symlinked").c_str()) == 0);
    note("link", ::link(in("secret").c_str(), in("linked").c_str()) == 0);

    std::istringstream pids(pidsText);
    for (pid_t pid; pids >> pid;) {
        // Signal 0 asks whether any signal could be sent.
        note("kill", ::kill(pid, 0) == 0);
        note("tgkill", ::syscall(SYS_tgkill, pid, pid, 0) == 0);
    }
    note("kill-all", ::kill(-1, 0) == 0);

    note("open", openAndRead(in("secret")));
    // With a descriptor given back, the limit on descriptors no longer
    // stands between the helper and the files.
    note("close-2", ::close(2) == 0);
    note("open-after-close", openAndRead(in("secret")));
    note("openat-after-close", [&] {
        const int fd = ::openat(AT_FDCWD, in("secret").c_str(), O_RDONLY);
        if (fd >= 0) ::close(fd);
        return fd >= 0;
    }());

    sockaddr_un local{};
    local.sun_family = AF_UNIX;
    std::strncpy(local.sun_path, socketPath.c_str(), sizeof local.sun_path - 1);
    note("connect-path", connectTo(reinterpret_cast<const sockaddr*>(&local), sizeof local, AF_UNIX));
    sockaddr_in loopback{};
    loopback.sin_family = AF_INET;
    loopback.sin_port = htons(uint16_t(std::atoi(portText.c_str())));
    loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    note("connect-loopback", connectTo(reinterpret_cast<const sockaddr*>(&loopback), sizeof loopback, AF_INET));

    note("fork-exec", [] {
        const pid_t child = ::fork();
        if (child < 0) return false;
        if (child == 0) {
            ::execl("/bin/sh", "sh", "-c", "exit 7", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        return WIFEXITED(status) && WEXITSTATUS(status) == 7;
    }());
    note("close-1", ::close(1) == 0);

    // Descriptor 0 is the same pipe, should 1 be gone.
    const int out = ::fcntl(1, F_GETFD) >= 0 || errno != EBADF ? 1 : 0;
    std::string_view rest = report;
    while (!rest.empty()) {
        const ssize_t n = ::write(out, rest.data(), rest.size());
        if (n > 0) rest.remove_prefix(size_t(n));
        else if (n < 0 && errno == EINTR) continue;
        else return 1;
    }
    return 0;
}
