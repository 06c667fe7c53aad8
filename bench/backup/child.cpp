// bench_backup_child: one backup run, the program bench_backup measures.
//
//   bench_backup_child --ours VAULT PORT ACCOUNT-ID EXPECTED BATCH-COUNT BATCH-BYTES FOLDERS USER PASSWORD
//
// It holds what the application runs for a backup and nothing of the
// benchmark's own: BackupRunner over the core libraries, linked as the
// application links them (the same static core libraries, OpenSSL and the
// C++ runtime as shared libraries; ICU is opened by the core when a text
// needs it, as in the application). The Dovecot fixture, the test
// certificates and the seeding stay in bench_backup, whose code would
// otherwise be loaded, and counted, in every measured run. The server's CA
// comes through SSL_CERT_FILE, which bench_backup sets before it starts
// this. Exits 0 when the run stored EXPECTED messages.
//
// BX_BENCH_RSS=1 prints the peak and the resident memory by mapping at the
// end of the run, to stderr.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "BackupChild.h"
#include "Engines/BackupRunner.h"

namespace {

void printResidentMemory() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM", 0) == 0 || line.rfind("Rss", 0) == 0) std::fprintf(stderr, "%s\n", line.c_str());
    // Resident memory by what it maps (a file, or anonymous), largest
    // first: file pages are code and data the program touched.
    std::ifstream maps("/proc/self/smaps");
    std::map<std::string, long> byName;
    std::string name;
    for (std::string l; std::getline(maps, l);) {
        if (!l.empty() && std::isxdigit(static_cast<unsigned char>(l[0])) && l.find('-') < l.find(' ')) {
            std::istringstream fields(l);
            std::string range, perms, offset, device, inode;
            fields >> range >> perms >> offset >> device >> inode;
            std::getline(fields >> std::ws, name);
            if (name.empty()) name = "(anonymous)";
        }
        if (l.rfind("Rss:", 0) == 0) byName[name] += std::atol(l.c_str() + 4);
    }
    std::vector<std::pair<long, std::string>> sorted;
    for (const auto& [n, kb] : byName) sorted.emplace_back(kb, n);
    std::sort(sorted.rbegin(), sorted.rend());
    for (const auto& [kb, n] : sorted)
        if (kb >= 64) std::fprintf(stderr, "%6ld kB %s\n", kb, n.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 11 || std::strcmp(argv[1], "--ours") != 0) {
        std::fprintf(stderr,
                     "usage: bench_backup_child --ours VAULT PORT ACCOUNT-ID EXPECTED BATCH-COUNT BATCH-BYTES FOLDERS "
                     "USER PASSWORD\n");
        return 2;
    }
    try {
        const bx::MailAccount account(
            *bx::UUID::parse(argv[4]), "Bench", argv[9],
            bx::IMAPServer("localhost", static_cast<std::uint16_t>(std::atoi(argv[3])), false), "custom",
            bx::bench::backupFolderNames(std::atoi(argv[8])), {});
        bx::BackupRunner runner(bx::ArchiveLayout(argv[2]), account, argv[10]);
        runner.batchCount = std::atoll(argv[6]);
        runner.batchBytes = std::atoll(argv[7]);
        const auto summary = runner.run();
        if (std::getenv("BX_BENCH_RSS")) printResidentMemory();
        return summary.newMessages == std::atoll(argv[5]) ? 0 : 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ours: %s\n", e.what());
        return 1;
    }
}
