#pragma once
// What bench_backup and its measured child (bench_backup_child) share: the
// account's folders and the command line of one backup run.
#include <string>
#include <vector>

namespace bx::bench {

// The account's folders: INBOX and then these, as many as asked for.
inline std::vector<std::string> backupFolderNames(int count) {
    static const char* const names[] = {"INBOX", "Archive", "Sent", "Lists", "Work", "Family", "Receipts",
                                        "Travel", "Receipts/2023", "Receipts/2024"};
    std::vector<std::string> out;
    for (int i = 0; i < count && i < static_cast<int>(std::size(names)); ++i) out.emplace_back(names[i]);
    return out;
}

}  // namespace bx::bench
