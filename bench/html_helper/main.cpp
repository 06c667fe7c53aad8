// Run: bench_html_helper [rounds]
// A fresh HTML helper each round: the time until it says it is locked down
// (started, warmed up, filter installed), and the time until it answers a
// small body's check, as opening the first message after start waits for
// it. Then the answer of a helper already running, for comparison. Best
// and median of the rounds.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "Isolation/IsolatedHTML.h"
#ifdef BENCH_SPAWN
#include "Isolation/HTMLHelperProcess.h"
#endif

using namespace bx;

namespace {

double seconds(const std::function<void()>& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void report(const char* what, std::vector<double> times) {
    std::sort(times.begin(), times.end());
    std::printf("%-36s best %8.3f ms  median %8.3f ms  (%zu rounds)\n", what, times.front() * 1000,
                times[times.size() / 2] * 1000, times.size());
}

const char* const body = R"(<p>Hi <a href="https://evil.example/login">www.bank.example</a>)"
                         R"(<img src="https://cdn.example/b.png" width=100 height=50></p>)";

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    IsolatedHTML::Options options;
    options.helper = BENCH_HELPER;
#ifdef BENCH_SPAWN
    std::vector<double> ready;
    for (int r = 0; r < rounds; ++r) {
        std::optional<HTMLHelperProcess::Started> started;
        ready.push_back(seconds([&] { started = HTMLHelperProcess::spawn(options.helper, options.limits); }));
        if (!started) std::abort();
        ::close(started->fd);
        ::kill(started->pid, SIGKILL);
        ::waitpid(started->pid, nullptr, 0);
    }
    report("start until locked down", ready);
#endif
    std::vector<double> first, warm;
    for (int r = 0; r < rounds; ++r) {
        IsolatedHTML::configure(options);  // the helpers that ran are retired
        first.push_back(seconds([] {
            if (!IsolatedHTML::inspect(body)) std::abort();
        }));
        warm.push_back(seconds([] {
            if (!IsolatedHTML::inspect(body)) std::abort();
        }));
    }
    report("start and first answer", first);
    report("answer of a running helper", warm);
    return 0;
}
