/*
 * Maps a vault root to the places where mail and per-account sync state live, and reads and writes
 * them there. Messages are written beneath the root through directory handles that never follow
 * links, and a taken name gets a numbered variant unless it already holds the same bytes. Each
 * account's sync state is a JSON file in the meta folder plus a journal of appended lines.
 * loadSync reads the file and then applies the journal, appendSyncJournal adds lines between
 * saves, and writeSync replaces the file atomically before deleting the journal. Other helpers
 * list stored .eml files by size or UID, pick an account's folder name, and adopt an orphaned sync
 * file whose owner matches.
 */
#include "Vault/ArchiveLayout.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include <pwd.h>
#include <unistd.h>

#include "Util/AtomicFile.h"
#include "Util/FileHandle.h"
#include "Util/Json.h"
#include "Util/Unicode.h"
#include "Vault/MailAccount.h"
#include "Vault/SyncStateCodec.h"

namespace bx {

namespace fs = std::filesystem;

namespace {

// Uses HOME when it is set and non-empty, then the password entry of the real user id, and "/" as
// the last resort.
fs::path homeDirectory() {
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

// XDG_DOCUMENTS_DIR from user-dirs.dirs, a line such as
// XDG_DOCUMENTS_DIR="$HOME/Documents".
std::optional<fs::path> xdgDocuments(const fs::path& home) {
    // A missing or unreadable file leaves the stream failed, so the loop never runs and the result
    // is nullopt.
    const char* cfg = std::getenv("XDG_CONFIG_HOME");
    const fs::path file = (cfg && *cfg ? fs::path(cfg) : home / ".config") / "user-dirs.dirs";
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        const std::string key = "XDG_DOCUMENTS_DIR=";
        // rfind at position 0 is a prefix test. Only the first XDG_DOCUMENTS_DIR line decides: a
        // value that is neither $HOME-based nor absolute gives nullopt rather than a later line.
        if (line.rfind(key, 0) != 0) continue;
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        // "$HOME/Documents" leaves "/Documents"; relative_path drops the leading slash so that
        // operator/ appends to home instead of replacing it, giving home/Documents.
        if (value.rfind("$HOME", 0) == 0) return home / fs::path(value.substr(5)).relative_path();
        if (!value.empty() && value[0] == '/') return fs::path(value);
        return std::nullopt;
    }
    return std::nullopt;
}

[[noreturn]] void throwErrno(const std::string& what, int err) {
    throw std::system_error(err, std::generic_category(), what);
}

// The vault folder itself, made when missing. The root is the user's choice
// and may be reached through links; everything below it is walked without
// following any (see openFolderBeneath).
FileHandle openRoot(const fs::path& root, bool create) {
    // With create false a missing root is not made, and the failed open throws system_error.
    if (create) createPrivateDirectories(root);
    FileHandle fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) throwErrno("cannot open " + root.string(), errno);
    return fd;
}

// "a/b/c.eml" -> ("a/b", "c.eml").
std::pair<std::string, std::string> splitLast(std::string_view relative) {
    const size_t slash = relative.rfind('/');
    if (slash == std::string_view::npos) return {std::string(), std::string(relative)};
    return {std::string(relative.substr(0, slash)), std::string(relative.substr(slash + 1))};
}

}  // namespace

// With no user-dirs file and HOME=/home/u, the result is /home/u/Documents/Brindlebox.
fs::path ArchiveLayout::defaultRoot() {
    const fs::path home = homeDirectory();
    const fs::path docs = xdgDocuments(home).value_or(home / "Documents");
    return docs / "Brindlebox";
}

fs::path ArchiveLayout::syncURL(const MailAccount& account) const {
    return syncURL(account.id);
}

fs::path ArchiveLayout::syncURL(const UUID& accountID) const {
    // syncFileID below recognises exactly this "sync-<id>.json" shape when scanning the meta
    // folder.
    return metaDirectory() / ("sync-" + accountID.string() + ".json");
}

void ArchiveLayout::ensure() const {
    // Opening the state folder creates the root and the meta folder as needed; both handles are
    // closed on return.
    openStateFolder();
}

FileHandle ArchiveLayout::openStateFolder() const {
    // The meta folder is opened by its last name component under the root handle, so it has to be
    // a direct child of root.
    const FileHandle top = openRoot(root, true);
    return openFolderBeneath(top.get(), metaDirectory().filename().string(), true, root);
}

SyncState ArchiveLayout::loadSync(const MailAccount& account) const {
    return loadSync(account.id);
}

fs::path ArchiveLayout::syncJournalURL(const UUID& accountID) const {
    return metaDirectory() / ("sync-" + accountID.string() + ".journal");
}

std::uint64_t ArchiveLayout::syncJournalBytes(const UUID& accountID) const {
    struct stat st {};
    // A missing journal, a failed stat or a non-regular file all report 0. This stat follows
    // links.
    if (::stat(syncJournalURL(accountID).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

SyncState ArchiveLayout::loadSync(const UUID& accountID) const {
    SyncState state;
    // A missing sync file is not an error: folders stay empty and the journal is still applied to
    // them.
    if (const FileHandle file(::open(syncURL(accountID).c_str(), O_RDONLY | O_CLOEXEC)); file) {
        try {
            state.folders = readSyncFile(file.get());
        } catch (const JSONDecodeError&) {
            // The journal's lines add to the file they were written against:
            // applied to nothing they would claim folders done whose files
            // are not on record, and the damage would never be written over.
            state.damaged = true;
            return state;
        }
    }
    // This opens the meta folder by full path. If it cannot be opened the journal is skipped
    // without marking damage, and when applySyncJournal returns false, journalDamaged is set but
    // the folders are still returned.
    const FileHandle meta(::open(metaDirectory().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (meta && !applySyncJournal(state.folders, readCompleteLines(meta.get(), syncJournalURL(accountID).filename().string())))
        state.journalDamaged = true;
    return state;
}

void ArchiveLayout::removeStaleSyncTemporaries(const UUID& accountID) const {
    const FileHandle meta(::open(metaDirectory().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // O_NOFOLLOW makes the open fail when the meta folder is a link, and then nothing is removed.
    if (meta) removeStaleTemporaries(meta.get(), syncURL(accountID).filename().string());
}

namespace {

SyncOwner ownerOf(const MailAccount& account) {
    // adoptableSync compares this triple with the owner recorded in other accounts' sync files.
    return SyncOwner{account.server.host, account.server.port, account.username};
}

}  // namespace

void ArchiveLayout::saveSync(const SyncFolders& folders, const MailAccount& account) const {
    const SyncOwner owner = ownerOf(account);
    writeSync(folders, account.id, &owner);
}

void ArchiveLayout::saveSync(const SyncFolders& folders, const UUID& accountID) const {
    // The file is written without an owner; nameSyncOwner later rewrites such files with one.
    writeSync(folders, accountID, nullptr);
}

void ArchiveLayout::writeSync(const SyncFolders& folders, const UUID& accountID, const SyncOwner* owner) const {
    const FileHandle meta = openStateFolder();
    writeFileAtomicallyAt(
        meta.get(), syncURL(accountID).filename().string(),
        [&](const std::function<void(std::string_view)>& write) { writeSyncFile(folders, write, owner); },
        syncURL(accountID));
    // The saved file holds everything the journal did. Removed only after the
    // rename: a kill in between leaves a journal whose lines apply again
    // without changing anything.
    const std::string journal = syncJournalURL(accountID).filename().string();
    // The folder is synced only when a journal was actually removed; a missing journal is ignored.
    if (::unlinkat(meta.get(), journal.c_str(), 0) == 0) ::fsync(meta.get());
}

void ArchiveLayout::appendSyncJournal(const SyncFolder& batch, const UUID& accountID) const {
    std::string line;
    // One batch becomes exactly one newline-terminated journal line.
    appendSyncFolder(line, batch);
    line += '\n';
    const FileHandle meta = openStateFolder();
    appendLines(meta.get(), syncJournalURL(accountID).filename().string(), line, true, syncJournalURL(accountID));
}

void ArchiveLayout::appendSyncJournal(std::string_view lines, const MailAccount& account) const {
    const FileHandle meta = openStateFolder();
    // The lines are appended as given, with no newline added, unlike the batch overload.
    appendLines(meta.get(), syncJournalURL(account.id).filename().string(), lines, true, syncJournalURL(account.id));
}

// "a/b.eml" passes; "/a", "a//b", "a/", "a/./b", "../x" and anything containing NUL fail. Other
// bytes, backslash included, are accepted.
bool ArchiveLayout::isSafeRelativePath(std::string_view relative) {
    if (relative.empty() || relative.front() == '/') return false;
    if (relative.find('\0') != std::string_view::npos) return false;
    size_t start = 0;
    for (;;) {
        const size_t slash = relative.find('/', start);
        const std::string_view part =
            relative.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

std::optional<fs::path> ArchiveLayout::resolve(std::string_view relative) const {
    if (!isSafeRelativePath(relative)) return std::nullopt;
    // Only the spelling is checked here; links along the joined path are not examined.
    return root / fs::path(relative);
}

fs::path ArchiveLayout::url(std::string_view relative) const {
    auto p = resolve(relative);
    if (!p) throw UnsafePathError(std::string(relative));
    return *p;
}

std::optional<std::string> ArchiveLayout::readRegularFile(std::string_view relative) const {
    if (!isSafeRelativePath(relative)) return std::nullopt;
    // The root may be a link, but openRegularFileBeneath walks the relative part itself. Every
    // failure yields nullopt rather than an exception.
    const FileHandle top(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!top) return std::nullopt;
    const FileHandle file = openRegularFileBeneath(top.get(), relative);
    if (!file) return std::nullopt;
    return readAll(file.get());
}

std::string ArchiveLayout::write(std::string_view data, std::string_view relative, Date date,
                                 Durability durability) const {
    // A fresh set of handles per call; callers writing many files pass one OpenFolders to reuse
    // the root and last folder handles.
    OpenFolders open;
    return write(data, relative, date, durability, open);
}

std::string ArchiveLayout::write(std::string_view data, std::string_view relative, Date date, Durability durability,
                                 OpenFolders& open) const {
    // A path outside the vault is refused. The full path is made only for an
    // error text: joined for every message, it costs more than its check.
    if (!isSafeRelativePath(relative)) throw UnsafePathError(std::string(relative));
    if (!open.root) open.root = openRoot(root, true);
    std::string candidate(relative);
    // The last four bytes are taken as the extension: "INBOX/7 Hi.eml" tries "INBOX/7 Hi (2).eml",
    // then "(3)", and so on.
    const std::string stem = relative.size() >= 4 ? std::string(relative.substr(0, relative.size() - 4)) : "";
    long long counter = 2;
    for (;;) {
        // Each numbered candidate is checked again before use, as on the first pass.
        if (!isSafeRelativePath(candidate)) throw UnsafePathError(candidate);
        const ShownPath path(root, candidate);
        const auto [folderPart, name] = splitLast(candidate);
        // The cached path is cleared before reopening, so if openFolderBeneath throws, the next
        // call reopens rather than trusting the old handle.
        if (open.path != folderPart) {
            // Every folder on the way is made or opened without following a
            // link, so no link inside the vault can send the file elsewhere.
            open.path.reset();
            open.folder = openFolderBeneath(open.root.get(), folderPart, true, root);
            open.path = folderPart;
        }
        FileHandle& folder = open.folder;
        // The exclusive link decides whether the name is free, so a new name
        // (nearly every one) costs no look-up before it; only a taken name is
        // examined.
        if (createFileExclusiveAt(folder.get(), name, data, date, durability == Durability::immediate, path))
            return candidate;
        struct stat st;
        // Without following, a link at the name is examined itself, is never a regular file, and
        // so the next number is tried.
        if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // Gone again since the link found it: the name is tried anew.
            if (errno == ENOENT) continue;
            throwErrno("cannot check " + path.string(), errno);
        }
        // A regular file of the same size whose bytes match counts as this message already stored,
        // and its name is returned without writing.
        if (S_ISREG(st.st_mode) && static_cast<unsigned long long>(st.st_size) == data.size()) {
            const FileHandle existing(::openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            if (existing) {
                const auto bytes = readAll(existing.get());
                if (bytes && *bytes == data) return candidate;
            }
        }
        // counter starts at 2 on every call, so numbering restarts for each message.
        candidate = stem + " (" + std::to_string(counter) + ").eml";
        ++counter;
    }
}

namespace {

// path lies under the scanned folder; size is the file's byte length.
struct MessageFile {
    fs::path path;
    std::uintmax_t size;
};

// The plain .eml files below `folder`, links left out.
std::vector<MessageFile> messageFiles(const fs::path& folder) {
    std::vector<MessageFile> files;
    std::error_code ec;
    // Unreadable directories are skipped. Any other iteration error ends the scan and keeps what
    // was found so far.
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
    if (ec) return files;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        const auto& entry = *it;
        // The extension compare ignores ASCII case, so ".EML" files count.
        if (!asciiEqualsIgnoringCase(entry.path().extension().string(), ".eml")) continue;
        std::error_code sec;
        const auto status = entry.symlink_status(sec);
        if (sec || !fs::is_regular_file(status)) continue;
        const auto size = entry.file_size(sec);
        if (sec) continue;
        files.push_back({entry.path(), size});
    }
    return files;
}

}  // namespace

// Keys are byte sizes; values are vault-relative paths "directory/sub/name.eml". An unsafe
// directory yields an empty map.
std::map<std::int64_t, std::vector<std::string>> ArchiveLayout::filesBySize(const std::string& directory) const {
    std::map<std::int64_t, std::vector<std::string>> map;
    const auto folder = resolve(directory);
    if (!folder) return map;
    for (const auto& file : messageFiles(*folder))
        map[static_cast<std::int64_t>(file.size)].push_back(directory + "/" +
                                                            file.path.lexically_relative(*folder).generic_string());
    return map;
}

std::map<std::uint32_t, std::string> ArchiveLayout::filesByUID(const std::string& directory) const {
    std::map<std::uint32_t, std::string> result;
    const auto folder = resolve(directory);
    if (!folder) return result;
    auto files = messageFiles(*folder);
    // Sorting by path makes the choice among files sharing a UID repeatable: the first path wins.
    std::sort(files.begin(), files.end(), [](const MessageFile& a, const MessageFile& b) { return a.path < b.path; });
    for (const auto& file : files) {
        const std::string stem = file.path.stem().string();
        std::string_view last;
        std::size_t pos = 0;
        // Takes the last space-separated word of the stem, skipping runs of spaces: "Hi 4711"
        // gives 4711, while "Hi 4711 (2)" gives "(2)", which fails to parse, so that file is left
        // out.
        while (pos < stem.size()) {
            std::size_t space = stem.find(' ', pos);
            if (space == std::string::npos) space = stem.size();
            if (space > pos) last = std::string_view(stem).substr(pos, space - pos);
            pos = space + 1;
        }
        const auto uid = parseDecimal<std::uint32_t>(last);
        if (!uid || result.count(*uid)) continue;
        result.emplace(*uid, directory + "/" + file.path.lexically_relative(*folder).generic_string());
    }
    return result;
}

namespace {

// The account folders a sync state files mail in, with how many of its
// mailboxes use each.
std::map<std::string, int> accountFoldersOf(const SyncFolders& folders) {
    // Counts the first path component of each mailbox directory; an empty directory or one
    // starting with "/" gives an empty top and is not counted.
    std::map<std::string, int> uses;
    for (const auto& [mailbox, state] : folders) {
        const std::string& directory = state.directory;
        const std::string top = directory.substr(0, directory.find('/'));
        if (!top.empty()) ++uses[top];
    }
    return uses;
}

// The id in a sync file name "sync-<id>.json".
std::optional<UUID> syncFileID(const std::string& name) {
    // The name must be longer than "sync-" plus ".json"; UUID::parse decides whether the middle is
    // an id.
    const std::string prefix = "sync-", suffix = ".json";
    if (name.size() <= prefix.size() + suffix.size() || name.rfind(prefix, 0) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return std::nullopt;
    return UUID::parse(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
}

}  // namespace

std::string ArchiveLayout::accountFolder(const MailAccount& account) const {
    // A folder the account already files mail in wins. On a tie, max_element keeps the first
    // maximum, which is the alphabetically first name in the ordered map.
    const auto own = accountFoldersOf(loadSync(account.id).folders);
    if (!own.empty())
        return std::max_element(own.begin(), own.end(), [](const auto& a, const auto& b) { return a.second < b.second; })
            ->first;
    const std::string base = account.directoryName();
    bool claimed = false;
    std::error_code ec;
    // Another account's sync file that uses the base name claims it. Unopenable or undecodable
    // files are ignored, and the scan stops at the first claim.
    for (fs::directory_iterator it(metaDirectory(), ec), end; !ec && !claimed && it != end; it.increment(ec)) {
        const auto id = syncFileID(it->path().filename().string());
        if (!id || *id == account.id) continue;
        const FileHandle file(::open(it->path().c_str(), O_RDONLY | O_CLOEXEC));
        if (!file) continue;
        try {
            claimed = accountFoldersOf(readSyncFile(file.get())).count(base) > 0;
        } catch (const std::exception&) {
        }
    }
    // A claimed base "Work" becomes "Work (" plus the first eight characters of the id string,
    // then ")".
    return claimed ? base + " (" + account.id.string().substr(0, 8) + ")" : base;
}

void ArchiveLayout::nameSyncOwner(const MailAccount& account) const {
    // Only an existing sync file with no recorded owner is rewritten, now with the owner; every
    // failure is swallowed.
    std::ifstream in(syncURL(account), std::ios::binary);
    if (!in || readSyncOwner(in)) return;
    try {
        const SyncFolders folders = loadSync(account.id).folders;
        if (!folders.empty()) saveSync(folders, account);
    } catch (const std::exception&) {
    }
}

std::optional<UUID> ArchiveLayout::adoptableSync(const MailAccount& account, const std::vector<UUID>& current) const {
    std::error_code ec;
    // Errors from exists count as absent. Adoption is offered only when the account has neither a
    // sync file nor a journal.
    if (fs::exists(syncURL(account), ec) || fs::exists(syncJournalURL(account.id), ec)) return std::nullopt;
    const SyncOwner wanted = ownerOf(account);
    std::optional<UUID> chosen;
    fs::file_time_type newest;
    for (fs::directory_iterator it(metaDirectory(), ec), end; !ec && it != end; it.increment(ec)) {
        const auto id = syncFileID(it->path().filename().string());
        // Files of the account itself and of any id in current are never candidates.
        if (!id || *id == account.id || std::find(current.begin(), current.end(), *id) != current.end()) continue;
        std::ifstream in(it->path(), std::ios::binary);
        const auto owner = in ? readSyncOwner(in) : std::nullopt;
        if (!owner || !owner->matches(wanted)) continue;
        std::error_code tec;
        const auto when = fs::last_write_time(it->path(), tec);
        if (tec) continue;
        // The candidate with the newest modification time wins; the comma sets the id and its time
        // together.
        if (!chosen || when > newest) chosen = id, newest = when;
    }
    return chosen;
}

bool ArchiveLayout::adoptSync(const MailAccount& account, const std::vector<UUID>& current) const {
    const std::optional<UUID> chosen = adoptableSync(account, current);
    if (!chosen) return false;
    try {
        const FileHandle meta = openStateFolder();
        // The file first: a journal left behind holds only entries whose
        // files are in the vault already, which a backup recognises again.
        const std::string from = syncURL(*chosen).filename().string(), to = syncURL(account).filename().string();
        // A failed rename of the file returns false with nothing moved. The journal rename's
        // result is ignored, since it may not exist, and one fsync covers both renames.
        if (::renameat(meta.get(), from.c_str(), meta.get(), to.c_str()) != 0) return false;
        const std::string journalFrom = syncJournalURL(*chosen).filename().string();
        const std::string journalTo = syncJournalURL(account.id).filename().string();
        ::renameat(meta.get(), journalFrom.c_str(), meta.get(), journalTo.c_str());
        ::fsync(meta.get());
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

// syncfs flushes the whole file system that holds the first path's folder, so the other files
// count as flushed only when they lie on that same file system. url throws UnsafePathError for an
// unsafe first path.
void ArchiveLayout::syncFiles(const std::vector<std::string>& relatives) const {
    if (relatives.empty()) return;
    // One flush of the file system that holds the files: a batch of new files
    // costs one journal commit rather than one per file.
    const FileHandle top = openRoot(root, false);
    const fs::path first = url(relatives.front());
    const FileHandle folder = openFolderBeneath(top.get(), splitLast(relatives.front()).first, false, root);
    if (::syncfs(folder.get()) != 0) throwErrno("cannot write " + first.string(), errno);
}

}  // namespace bx
