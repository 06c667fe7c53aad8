#include "Isolation/HelperLockdown.h"

#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>

namespace bx::helperlockdown {

Applied apply() {
    Applied a;
    a.noNewPrivileges = ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
    // A user namespace lets an unprivileged process have a network
    // namespace of its own; where user namespaces are not allowed, a
    // privileged one may still get the network namespace alone.
    a.ownNetwork = ::unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0 || ::unshare(CLONE_NEWNET) == 0;
    // With 0, 1 and 2 taken and no room for a fourth descriptor, nothing can
    // be opened: no file, no socket, no pipe.
    const rlimit files{3, 3};
    a.noFileOpens = ::setrlimit(RLIMIT_NOFILE, &files) == 0;
    return a;
}

void limitCPU(uint32_t seconds) {
    rusage used{};
    ::getrusage(RUSAGE_SELF, &used);
    const rlim_t spent = rlim_t(used.ru_utime.tv_sec + used.ru_stime.tv_sec + 1);
    rlimit cpu{};
    ::getrlimit(RLIMIT_CPU, &cpu);
    cpu.rlim_cur = spent + seconds;
    if (cpu.rlim_max != RLIM_INFINITY && cpu.rlim_cur > cpu.rlim_max) cpu.rlim_cur = cpu.rlim_max;
    ::setrlimit(RLIMIT_CPU, &cpu);
}

}  // namespace bx::helperlockdown
