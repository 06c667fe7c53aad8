// Wall time and peak memory of BackupRunner::run beside mbsync, same account,
// same run.
//
//   bench_backup [--messages N] [--size BYTES] [--folders N] [--rounds N] [--reruns N]
//                [--batch-count N] [--batch-bytes N] [--cores LIST]
//                [--peer mbsync|mbsync-nofsync|both|none]
//                [--baseline PATH]
//
// The account holds N (10,000) messages of about BYTES (7,600) each, spread
// over --folders (7) folders: INBOX takes the remainder, so 10,000 is about
// 76 MB. A real account has several folders, and per-folder work (opening,
// searching, saving the sync state) only shows with several of them.
// Ours: a first backup into an empty vault on /dev/shm, then --reruns (3)
// reruns with nothing new. mbsync: a first pull into an empty Maildir on
// /dev/shm, then as many reruns. Every rerun starts at least 1.5 s after the
// run before it: mbsync sleeps a second when a Maildir changed within the
// current second, and that sleep is not the work being compared. Each side
// runs in a child process so its peak resident memory can be read on its own
// (see measured()). Ours is bench_backup_child, built beside this program: a
// BackupRunner run and nothing else, linked as the application links the
// core (see child.cpp), so that the fixture and seeding code of this program
// is not loaded, and counted, in the run it measures. Figures are medians
// over --rounds (3) rounds (reruns: over every rerun of every round); the
// two sides alternate within a round.
// --batch-count and --batch-bytes change the engine's batch bounds (40 and
// 6,000,000), to see what the batch plan costs. --cores (e.g. 4,5) pins both
// measured programs to those cores, while the server keeps the cores the
// benchmark itself was started on (run it under taskset to fix them).
// --peer none leaves mbsync out, for runs that only follow our own figures
// (bench/growth.py); mbsync-nofsync runs it with FSync off (it flushes
// nothing), both runs it both ways as two sides. --baseline PATH adds another build's bench_backup as a
// third side (its --ours runs, against the same server, in turn with ours).
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BackupChild.h"
#include "Engines/BackupRunner.h"
#include "common/BenchPeers.h"
#include "support/DovecotFixture.h"
#include "support/TestCerts.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Figure {
    double seconds = 0;
    long maxRssKB = 0;
    double cpu = 0;  // user + system time of the measured process
};

// Peak memory must be the measured program's own. A forked child starts with
// the parent's resident pages (here: everything the seeding touched), and
// even after exec its peak counts the image it replaced. So each side runs as
// the grandchild of a fresh, small copy of this program (--measure), which
// reports the peak and CPU time of its own child.
Figure measured(const std::vector<std::string>& command) {
    const std::string figures = bx::bench::shmDir("figure").string() + "/figure.txt";
    std::vector<std::string> argv = {"bench_backup", "--measure", figures};
    argv.insert(argv.end(), command.begin(), command.end());
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::fflush(nullptr);
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::execv("/proc/self/exe", args.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    Figure f;
    f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("a benchmark child failed");
    std::ifstream in(figures);
    // The measuring process's own start (this large program, loaded again)
    // is not the measured program's time: the wall time is the one taken
    // around the measured program alone, when the figures hold it.
    double wall = 0;
    in >> f.maxRssKB >> f.cpu >> wall;
    if (wall > 0) f.seconds = wall;
    fs::remove_all(fs::path(figures).parent_path());
    return f;
}

// --measure FILE PROGRAM ARGS...: runs PROGRAM, writes "<peak RSS in KB>
// <CPU seconds> <wall seconds>" of it to FILE, exits with its status.
int measureChild(int argc, char** argv) {
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) return 1;
    if (pid == 0) {
        if (const char* cores = std::getenv("BX_BENCH_CORES")) {
            cpu_set_t set;
            CPU_ZERO(&set);
            for (const char* p = cores; *p;) {
                char* end = nullptr;
                const long core = std::strtol(p, &end, 10);
                if (end == p) break;
                CPU_SET(static_cast<int>(core), &set);
                p = *end ? end + 1 : end;
            }
            if (::sched_setaffinity(0, sizeof set, &set) != 0) ::_exit(126);
        }
        ::execvp(argv[3], argv + 3);
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    std::ofstream out(argv[2]);
    out << usage.ru_maxrss << " "
        << usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6
        << " " << wall << "\n";
    (void)argc;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

long long gBatchCount = 40, gBatchBytes = 6000000;

std::vector<std::string> folderNames(int count) {
    return bx::bench::backupFolderNames(count);
}

int gFolders = 7;
bool gPeer = true, gPeerFsync = true, gPeerNoFsync = false;
std::string gBaseline;  // another build's bench_backup, run as a side of its own

// The measured program of our side: bench_backup_child beside this program.
std::string childProgram() {
    return (fs::read_symlink("/proc/self/exe").parent_path() / "bench_backup_child").string();
}

// --ours VAULT PORT ACCOUNT-ID EXPECTED BATCH-COUNT BATCH-BYTES FOLDERS: one
// backup run, as an earlier build's bench_backup is asked for it when it is
// the --baseline of a later one. The run is the child's, in this process.
int oursChild(char** argv) {
    const std::string child = childProgram();
    std::vector<std::string> args(argv + 1, argv + 9);
    args.insert(args.begin(), child);
    args.push_back(bx::test::users::alice.name);
    args.push_back(bx::test::users::alice.password);
    std::vector<char*> raw;
    for (auto& a : args) raw.push_back(a.data());
    raw.push_back(nullptr);
    ::execv(child.c_str(), raw.data());
    std::fprintf(stderr, "ours: cannot run %s\n", child.c_str());
    return 1;
}

// BX_BENCH_WRAP_FIRST / BX_BENCH_WRAP_RERUN (e.g. "perf record -g -o first.data"): a
// command line our first runs / reruns are started under, to profile them in
// the very setting they are measured in. Its figures then count the wrapper too.
std::vector<std::string> wrapper(long long expected) {
    std::vector<std::string> words;
    const char* wrap = std::getenv(expected > 0 ? "BX_BENCH_WRAP_FIRST" : "BX_BENCH_WRAP_RERUN");
    if (!wrap) return words;
    std::istringstream in(wrap);
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// This program: a wrapper is a program of its own, for which /proc/self/exe
// is not us.
std::string self() {
    return std::getenv("BX_BENCH_WRAP_FIRST") || std::getenv("BX_BENCH_WRAP_RERUN")
               ? fs::read_symlink("/proc/self/exe").string()
               : "/proc/self/exe";
}

// One backup run: by our child, or by a baseline build's --ours.
Figure ours(const std::string& program, const fs::path& vault, const bx::MailAccount& account, long long expected) {
    const bool mine = program == self();
    std::vector<std::string> command = mine ? wrapper(expected) : std::vector<std::string>{};
    std::vector<std::string> run = {mine ? childProgram() : program, "--ours", vault.string(),
                                    std::to_string(account.server.port), account.id.string(), std::to_string(expected),
                                    std::to_string(gBatchCount), std::to_string(gBatchBytes), std::to_string(gFolders)};
    if (mine) {
        run.push_back(bx::test::users::alice.name);
        run.push_back(bx::test::users::alice.password);
    }
    command.insert(command.end(), run.begin(), run.end());
    return measured(command);
}

Figure mbsync(const fs::path& root, uint16_t port, bool fsync) {
    const fs::path conf = root / "mbsyncrc";
    if (!fs::exists(conf)) bx::bench::writeMbsyncConfig(root, port, "*", fsync);
    return measured({"mbsync", "-q", "-c", conf.string(), "pull"});
}

// mbsync sleeps a second when the Maildir changed within the current second;
// a rerun starts after that second has passed.
void settle() {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Every measurement of one kind, reduced to medians.
struct Series {
    std::vector<double> wall, cpu;
    long maxRssKB = 0;
    void add(const Figure& f) {
        wall.push_back(f.seconds);
        cpu.push_back(f.cpu);
        maxRssKB = std::max(maxRssKB, f.maxRssKB);
    }
    double medianWall() const { return median(wall); }
    double medianCPU() const { return median(cpu); }
};

// The first three fields of /proc/loadavg: the machine is shared, and the
// figures only mean something beside the load they were taken under.
std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

long long countFiles(const fs::path& dir) {
    long long n = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file() && e.path().extension() == ".eml") ++n;
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && !std::strcmp(argv[1], "--measure")) return measureChild(argc, argv);
    if (argc == 9 && !std::strcmp(argv[1], "--ours")) {
        try {
            return oursChild(argv);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "ours: %s\n", e.what());
            return 1;
        }
    }
    int messages = 10000, rounds = 3, reruns = 3;
    std::size_t size = 7600;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--messages")) messages = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--size")) size = static_cast<std::size_t>(std::atol(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--rounds")) rounds = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--reruns")) reruns = std::max(1, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--folders")) gFolders = std::clamp(std::atoi(argv[i + 1]), 1, 10);
        else if (!std::strcmp(argv[i], "--batch-count")) gBatchCount = std::atoll(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--batch-bytes")) gBatchBytes = std::atoll(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--cores")) ::setenv("BX_BENCH_CORES", argv[i + 1], 1);
        else if (!std::strcmp(argv[i], "--peer")) {
            const std::string peer = argv[i + 1];
            gPeer = peer != "none";
            gPeerFsync = peer == "mbsync" || peer == "both";
            gPeerNoFsync = peer == "mbsync-nofsync" || peer == "both";
        }
        else if (!std::strcmp(argv[i], "--baseline")) gBaseline = fs::absolute(argv[i + 1]).string();
    }
    try {
        bx::test::trustTestCA();
        bx::test::DovecotOptions options;
        options.extraConfig = "mail_fsync = never\n";
        bx::test::DovecotFixture dovecot(options);
        std::mt19937 rng(7);
        const auto t0 = Clock::now();
        long long totalBytes = 0;
        const std::vector<std::string> folders = folderNames(gFolders);
        const int perFolder = messages / static_cast<int>(folders.size());
        int next = 0;
        for (std::size_t f = 0; f < folders.size(); ++f) {
            const int count = f == 0 ? messages - perFolder * static_cast<int>(folders.size() - 1) : perFolder;
            std::vector<bx::test::SeedMessage> batch;
            for (int i = 0; i < count; ++i, ++next) {
                auto m = bx::test::makeMessage("Message " + std::to_string(next) + ": report/" + std::to_string(next % 97),
                                               bx::bench::bodyOfSize(size - 300, rng));
                totalBytes += static_cast<long long>(m.size());
                batch.push_back(
                    {std::move(m),
                     std::chrono::system_clock::time_point(std::chrono::seconds(1500000000LL + next * 3600LL)),
                     {}});
                if (batch.size() == 500 || i + 1 == count) {
                    dovecot.append(bx::test::users::alice, folders[f], batch);
                    batch.clear();
                }
            }
        }
        std::printf("%d messages in %zu folders, %.1f MB (seeded in %.1f s); load average %s\n", messages,
                    folders.size(), totalBytes / 1e6, std::chrono::duration<double>(Clock::now() - t0).count(),
                    loadAverage().c_str());

        const bx::MailAccount account(bx::UUID::random(), "Bench", bx::test::users::alice.name,
                                      bx::IMAPServer("localhost", dovecot.imapsPort(), false), "custom", folders, {});
        // The sides of the comparison, each with a place of its own to fill;
        // their order turns round by one every round and every rerun.
        struct Side {
            std::string name;
            std::function<Figure(const fs::path&, long long expected)> run;
            const char* dirPrefix;
            Series first, rerun;
            fs::path dir;
        };
        std::vector<Side> sides;
        sides.push_back({"ours", [&](const fs::path& d, long long e) { return ours(self(), d, account, e); },
                         "vault", {}, {}, {}});
        if (!gBaseline.empty())
            sides.push_back({"baseline", [&](const fs::path& d, long long e) { return ours(gBaseline, d, account, e); },
                             "vault", {}, {}, {}});
        if (gPeer && gPeerFsync)
            sides.push_back({"mbsync", [&](const fs::path& d, long long) { return mbsync(d, dovecot.imapsPort(), true); },
                             "mbsync", {}, {}, {}});
        if (gPeer && gPeerNoFsync)
            sides.push_back({"mbsync-nofsync",
                             [&](const fs::path& d, long long) { return mbsync(d, dovecot.imapsPort(), false); }, "mbsync",
                             {}, {}, {}});
        auto describe = [](const Figure& f) {
            char text[80];
            std::snprintf(text, sizeof text, "%.3f s, CPU %.3f s", f.seconds, f.cpu);
            return std::string(text);
        };
        for (int r = 0; r < rounds; ++r) {
            std::string line = "  round " + std::to_string(r + 1) + ": first run:";
            for (std::size_t i = 0; i < sides.size(); ++i) {
                Side& side = sides[(i + static_cast<std::size_t>(r)) % sides.size()];
                side.dir = bx::bench::shmDir(side.dirPrefix);
                const Figure f = side.run(side.dir, messages);
                side.first.add(f);
                line += " " + side.name + " " + describe(f) + ";";
            }
            std::printf("%s\n", line.c_str());
            for (int k = 0; k < reruns; ++k) {
                line = "           rerun:";
                for (std::size_t i = 0; i < sides.size(); ++i) {
                    Side& side = sides[(i + static_cast<std::size_t>(r + k)) % sides.size()];
                    settle();
                    const Figure f = side.run(side.dir, 0);
                    side.rerun.add(f);
                    line += " " + side.name + " " + describe(f) + ";";
                }
                std::printf("%s\n", line.c_str());
            }
            for (Side& side : sides) {
                if (side.dirPrefix == std::string("vault") && countFiles(side.dir) != messages)
                    throw std::runtime_error(side.name + ": the vault does not hold every message");
                // BX_BENCH_KEEP=DIR keeps the first round's vault there, to compare
                // what two builds wrote.
                if (const char* keep = std::getenv("BX_BENCH_KEEP"); keep && r == 0 && side.name == "ours")
                    fs::copy(side.dir, keep, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
                fs::remove_all(side.dir);
            }
        }
        std::printf("\nmedians over %d rounds (%d reruns each)   wall       CPU     peak RSS\n", rounds, reruns);
        auto row = [](const std::string& name, const Series& s) {
            std::printf("  %-22s %8.3f s %8.3f s %8.1f MB\n", name.c_str(), s.medianWall(), s.medianCPU(),
                        s.maxRssKB / 1024.0);
        };
        for (const Side& side : sides) {
            row(side.name + ", first", side.first);
            row(side.name + ", rerun", side.rerun);
        }
        for (std::size_t i = 0; i < sides.size(); ++i)
            for (std::size_t j = i + 1; j < sides.size(); ++j) {
                const Side &a = sides[i], &b = sides[j];
                std::printf("  ratio %s / %s: first wall %.2f, CPU %.2f, peak RSS %.2f; rerun wall %.2f, CPU %.2f\n",
                            a.name.c_str(), b.name.c_str(), a.first.medianWall() / b.first.medianWall(),
                            a.first.medianCPU() / b.first.medianCPU(),
                            static_cast<double>(a.first.maxRssKB) / static_cast<double>(b.first.maxRssKB),
                            a.rerun.medianWall() / b.rerun.medianWall(), a.rerun.medianCPU() / b.rerun.medianCPU());
            }
        std::printf("  load average at the end: %s\n", loadAverage().c_str());
        if (const char* cores = std::getenv("BX_BENCH_CORES")) std::printf("  both pinned to cores %s\n", cores);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_backup: %s\n", e.what());
        return 1;
    }
    return 0;
}
