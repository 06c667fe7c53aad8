#include "Isolation/HelperLockdown.h"

#include <seccomp.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace bx::helperlockdown {

namespace {

// Everything a helper does once warm: read a request on 0, write the
// answer on 1 (2 is /dev/null, where a failing libc writes its last words),
// take and give back memory, wait on itself, read the clock, lower its own
// CPU limit, and end, by exit or by a signal it sends itself (abort). Any
// other call fails with EPERM: no file is named, opened, changed or
// removed, no socket made, no process or thread started, no process
// signalled, no descriptor closed, no memory made executable.
bool installFilter(const Needs& needs) {
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ERRNO(EPERM));
    if (!ctx) return false;
    // Threads started while warming up are held by the same list as the
    // one that installs it: a parser exploit may run on any of them.
    bool ok = seccomp_attr_set(ctx, SCMP_FLTATR_CTL_TSYNC, 1) == 0;
    auto allow = [&](int call, auto... conditions) {
        ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ALLOW, call, unsigned(sizeof...(conditions)), conditions...) == 0;
    };
    allow(SCMP_SYS(read), SCMP_A0(SCMP_CMP_EQ, 0));
    for (int fd : {1, 2}) {
        allow(SCMP_SYS(write), SCMP_A0(SCMP_CMP_EQ, scmp_datum_t(fd)));
        allow(SCMP_SYS(writev), SCMP_A0(SCMP_CMP_EQ, scmp_datum_t(fd)));
    }
    allow(SCMP_SYS(mmap), SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0));
    allow(SCMP_SYS(mprotect), SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0));
    for (int call : {SCMP_SYS(munmap), SCMP_SYS(mremap), SCMP_SYS(brk), SCMP_SYS(madvise), SCMP_SYS(futex),
                     SCMP_SYS(rt_sigprocmask), SCMP_SYS(rt_sigaction), SCMP_SYS(rt_sigreturn), SCMP_SYS(getpid),
                     SCMP_SYS(gettid), SCMP_SYS(sched_yield), SCMP_SYS(clock_gettime), SCMP_SYS(clock_getres),
                     SCMP_SYS(gettimeofday), SCMP_SYS(time), SCMP_SYS(getrandom), SCMP_SYS(restart_syscall),
                     SCMP_SYS(exit), SCMP_SYS(exit_group)})
        allow(call);
    const pid_t self = ::getpid();
    if (needs.threads) {
        // Signals to its own threads only: abort() raises SIGABRT on the
        // thread that calls it.
        allow(SCMP_SYS(tgkill), SCMP_A0(SCMP_CMP_EQ, scmp_datum_t(self)));
    } else {
        // Signals only to itself: abort() raises SIGABRT on its own thread.
        allow(SCMP_SYS(tgkill), SCMP_A0(SCMP_CMP_EQ, scmp_datum_t(self)),
              SCMP_A1(SCMP_CMP_EQ, scmp_datum_t(::gettid())));
    }
    if (needs.ownCPULimit) {
        // limitCPU: its own usage, its own CPU limit and no other.
        allow(SCMP_SYS(getrusage), SCMP_A0(SCMP_CMP_EQ, scmp_datum_t(RUSAGE_SELF)));
        allow(SCMP_SYS(prlimit64), SCMP_A0(SCMP_CMP_EQ, 0), SCMP_A1(SCMP_CMP_EQ, scmp_datum_t(RLIMIT_CPU)));
    }
    ok = ok && seccomp_load(ctx) == 0;
    seccomp_release(ctx);
    return ok;
}

}  // namespace

bool takeOwnNetwork() {
    // A user namespace lets an unprivileged process have a network
    // namespace of its own; where user namespaces are not allowed, a
    // privileged one may still get the network namespace alone.
    static const bool taken = ::unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0 || ::unshare(CLONE_NEWNET) == 0;
    return taken;
}

Applied apply(const Needs& needs) {
    Applied a;
    a.noNewPrivileges = ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
    a.ownNetwork = takeOwnNetwork();
    // With 0, 1 and 2 taken and no room for a fourth descriptor, nothing can
    // be opened even if a call to open got through.
    const rlimit files{3, 3};
    a.noFileOpens = ::setrlimit(RLIMIT_NOFILE, &files) == 0;
    // No PID namespace: the helper would be its first process, and the
    // kernel spares such a process the signals it has no handler for,
    // SIGXCPU of its own CPU limit included. The filter already keeps it
    // from every other process.
    // Last: the filter forbids what the steps above needed.
    a.filter = installFilter(needs);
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
