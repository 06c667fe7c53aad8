#include "Engines/BackupRunner.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <iterator>
#include <limits>
#include <memory>
#include <span>
#include <string_view>
#include <system_error>
#include <thread>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "Engines/Chunked.h"
#include "Engines/FolderRenumberedError.h"
#include "Engines/FriendlyError.h"
#include "Engines/IMAPSession.h"
#include "Engines/ReleaseJournal.h"
#include "Imap/CancellationError.h"
#include "Imap/IMAPClient.h"
#include "Imap/IMAPError.h"
#include "Imap/IMAPParseError.h"
#include "Imap/UIDSet.h"
#include "Mime/EncodedWords.h"
#include "Mime/MIMEParser.h"
#include "Mime/MailDate.h"
#include "Util/Unicode.h"
#include "Vault/FileNames.h"
#include "Vault/MessageDigests.h"
#include "Vault/SyncFolder.h"

namespace bx {

namespace {

constexpr std::int64_t kUnknownSizeEstimate = 50000;
constexpr std::size_t kMetaChunk = 500;
// Size chunks owed at once (see measure()), and body batches asked for ahead
// of the one being read (see download()).
constexpr std::size_t kSizeChunksAsked = 4;
constexpr std::size_t kBatchesAsked = 2;
// Bodies received are written out once they pass this many bytes: the next
// batch's FETCH is already on its way, so holding the rest of the batch gains
// nothing and a batch of large messages would sit in memory whole.
constexpr std::int64_t kHeldBodyBytes = 32 * 1024;
// "/" + FileNames::messagePath: year, day, a subject of at most 150 bytes,
// the UID and ".eml", with their separators.
constexpr std::size_t kLongestMessagePath = 1 + 5 + 11 + 150 + 1 + 10 + 4;
// A folder with nothing new is recorded by a journal line, not by rewriting
// the whole sync file; the journal is folded into the file once it is this long.
constexpr std::uint64_t kFoldJournalAt = 256 * 1024;

// Sizes come from the server and may be anything up to 2^63 - 1; sums of
// them stop at the largest value rather than wrapping.
std::int64_t addClamped(std::int64_t a, std::int64_t b) {
    if (b > 0 && a > std::numeric_limits<std::int64_t>::max() - b) return std::numeric_limits<std::int64_t>::max();
    if (b < 0 && a < std::numeric_limits<std::int64_t>::min() - b) return std::numeric_limits<std::int64_t>::min();
    return a + b;
}

void checkCancelled(const std::stop_token& stop) {
    if (stop.stop_requested()) throw CancellationError();
}

// The server's announced size of each new UID, by UID. A large folder's
// first backup holds one for every message while it downloads, so each is
// 8 bytes: sizes that do not fit in 32 bits (a hostile server may announce
// anything) are kept aside.
class AnnouncedSizes {
public:
    struct Entry {
        std::uint32_t uid;
        std::uint32_t size;  // or kNone, or kWide: the size is in wide_
    };

    void reserve(std::size_t n) { entries_.reserve(n); }
    std::size_t size() const { return entries_.size(); }

    // UIDs are taken in runs given in any order; sortRun() puts the run
    // since `from` in order, the first word for a UID counting.
    void push_back(std::uint32_t uid, std::optional<std::int64_t> size) {
        if (!size) {
            entries_.push_back({uid, kNone});
        } else if (*size >= 0 && *size < kWide) {
            entries_.push_back({uid, static_cast<std::uint32_t>(*size)});
        } else {
            entries_.push_back({uid, kWide});
            wide_.emplace_back(uid, *size);
        }
    }
    void sortRun(std::size_t from) {
        const auto start = entries_.begin() + static_cast<std::ptrdiff_t>(from);
        std::stable_sort(start, entries_.end(), [](const Entry& a, const Entry& b) { return a.uid < b.uid; });
        entries_.erase(std::unique(start, entries_.end(), [](const Entry& a, const Entry& b) { return a.uid == b.uid; }),
                       entries_.end());
        // The first wide size given for a UID is the one its entry stands for.
        std::stable_sort(wide_.begin(), wide_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    }

    std::optional<std::int64_t> of(std::uint32_t uid) const {
        const auto it = std::lower_bound(entries_.begin(), entries_.end(), uid,
                                         [](const Entry& e, std::uint32_t u) { return e.uid < u; });
        if (it == entries_.end() || it->uid != uid) return std::nullopt;
        return value(*it);
    }

    // f(uid, size) in UID order.
    template <class F>
    void forEach(F&& f) const {
        for (const auto& e : entries_) f(e.uid, value(e));
    }

    template <class Pred>
    void eraseUIDs(Pred&& pred) {
        std::erase_if(entries_, [&](const Entry& e) { return pred(e.uid); });
        std::erase_if(wide_, [&](const auto& w) { return pred(w.first); });
    }

    void release() {
        std::vector<Entry>().swap(entries_);
        std::vector<std::pair<std::uint32_t, std::int64_t>>().swap(wide_);
    }

private:
    static constexpr std::uint32_t kNone = 0xFFFFFFFF, kWide = 0xFFFFFFFE;
    std::optional<std::int64_t> value(const Entry& e) const {
        if (e.size == kNone) return std::nullopt;
        if (e.size != kWide) return e.size;
        const auto w = std::lower_bound(wide_.begin(), wide_.end(), e.uid,
                                        [](const auto& a, std::uint32_t u) { return a.first < u; });
        return w != wide_.end() && w->first == e.uid ? std::optional<std::int64_t>(w->second) : std::nullopt;
    }

    std::vector<Entry> entries_;
    std::vector<std::pair<std::uint32_t, std::int64_t>> wide_;  // by UID
};

// Cuts the UIDs into batches one at a time: a batch is closed before it would
// exceed `count` UIDs or `bytes` estimated bytes; a single oversized message
// travels alone.
template <class SizeOf>
class BatchPlanner {
public:
    BatchPlanner(std::span<const std::uint32_t> uids, SizeOf sizeOf, std::int64_t bytes, std::int64_t count)
        : uids_(uids), sizeOf_(std::move(sizeOf)), bytes_(bytes), count_(count) {}

    bool done() const { return next_ >= uids_.size(); }

    std::span<const std::uint32_t> next() {
        const std::size_t start = next_;
        std::int64_t running = 0;
        while (next_ < uids_.size()) {
            const std::optional<std::int64_t> size = sizeOf_(uids_[next_]);
            const std::int64_t estimate = size ? std::max<std::int64_t>(*size, 0) : kUnknownSizeEstimate;
            const auto held = static_cast<std::int64_t>(next_ - start);
            if (held > 0 && (held >= count_ || addClamped(running, estimate) > bytes_)) break;
            running = addClamped(running, estimate);
            ++next_;
        }
        return uids_.subspan(start, next_ - start);
    }

private:
    std::span<const std::uint32_t> uids_;
    SizeOf sizeOf_;
    std::int64_t bytes_, count_;
    std::size_t next_ = 0;
};

// UIDs in the order they were stored, as runs of consecutive ones: a folder
// fetched in UID order is one run, whatever its size.
class UIDRuns {
public:
    void push_back(std::uint32_t uid) {
        if (!runs_.empty() && runs_.back().count < std::numeric_limits<std::uint32_t>::max() &&
            std::uint64_t{runs_.back().first} + runs_.back().count == uid)
            ++runs_.back().count;
        else
            runs_.push_back({uid, 1});
    }
    std::size_t count() const {
        std::size_t n = 0;
        for (const auto& r : runs_) n += r.count;
        return n;
    }
    std::vector<std::uint32_t> expanded() const {
        std::vector<std::uint32_t> out;
        out.reserve(count());
        for (const auto& r : runs_)
            for (std::uint32_t k = 0; k < r.count; ++k) out.push_back(r.first + k);
        return out;
    }

private:
    struct Run {
        std::uint32_t first, count;
    };
    std::vector<Run> runs_;
};

struct StoredRecord {
    std::uint32_t uid;
    std::string path;
    std::int64_t length;
    std::string digest;  // SHA-256 of the bytes, for the copy check
};

}  // namespace

// One run's working data and its steps.
class BackupRunner::Run {
public:
    Run(const BackupRunner& runner, const BackupRunner::ProgressHandler& progress, std::stop_token stop)
        : r_(runner), progress_(progress), stop_(std::move(stop)) {}

    BackupSummary run() {
        {
            // Every way out closes the connection; only a finished run signs out
            // first.
            IMAPSession session(r_.account, r_.password, r_.timeout, stop_);
            session_ = &session;
            session.signIn();
            client_ = &session.client();
            // A large account's sync file takes a while to read: it is read
            // while the server lists its folders.
            // The same LIST asks for each folder's UIDNEXT and UIDVALIDITY where
            // the server can, so a folder with nothing new needs no command of
            // its own.
            IMAPClient::Pending listing = client_->beginList(/*withStatus=*/true);
            r_.layout.removeStaleSyncTemporaries(r_.account.id);
            SyncState loaded = r_.layout.loadSync(r_.account.id);
            sync_ = std::move(loaded.folders);
            summary_.syncStateDamaged = loaded.damaged;
            summary_.syncJournalDamaged = loaded.journalDamaged;
            summary_.releaseNoteDamaged = ReleaseJournal::isDamaged(r_.layout, r_.account.id);
            mailboxes_ = client_->finishList(listing, &statuses_);
            // The damaged lines are said once: the record without them is
            // written whole now, journal gone, marks held where they are.
            if (summary_.syncJournalDamaged) save();
            if (mailboxes_.empty()) mailboxes_ = r_.account.knownFolders;
            checkCopiesAhead();
            for (const auto& name : chosenNames()) {
                checkCancelled(stop_);
                const auto entry = std::find_if(mailboxes_.begin(), mailboxes_.end(),
                                                [&](const IMAPMailbox& m) { return m.name == name; });
                if (entry == mailboxes_.end() || !entry->isSelectable()) continue;
                if (summary_.releaseNoteDamaged) summary_.releaseNoteFolders.push_back(entry->displayName);
                backUpMailbox(*entry);
            }
            // A run that stored mail leaves the file whole; one that only
            // touched last runs leaves lines until they add up.
            if (journaled_ && (foldAtEnd_ || r_.layout.syncJournalBytes(r_.account.id) > kFoldJournalAt)) save();
            // Signed out, and the connection with its buffers let go, before
            // the list of stored files is made: the run's peak is at its end.
            client_->logout();
            client_ = nullptr;
            session_ = nullptr;
        }
        listStoredFiles();

        BackupProgress done = last_;
        done.account = r_.account.label;
        done.phase = "Done";
        done.newFiles.clear();
        done.completed = completed_;
        report(done);
        // Said in this run's summary; kept beside, out of the way of the
        // next release's note.
        if (summary_.releaseNoteDamaged) ReleaseJournal::setAsideDamaged(r_.layout, r_.account.id);
        return std::move(summary_);
    }

private:
    // The account's chosen folders, else every INBOX the server lists.
    std::vector<std::string> chosenNames() const {
        if (!r_.account.folders.empty()) return r_.account.folders;
        std::vector<std::string> names;
        for (const auto& m : mailboxes_)
            if (asciiUppercased(m.name) == "INBOX") names.push_back(m.name);
        return names;
    }

    void report(const BackupProgress& p) {
        last_ = p;
        lastReportAt_ = std::chrono::steady_clock::now();
        if (progress_) progress_(p);
    }

    // A batch of 40 large messages takes seconds to write: the count moves
    // with the files as they land, not only when the batch is recorded.
    void fileWritten(std::int64_t length) {
        if (!writing_) return;
        writing_->messagesDone += 1;
        writing_->bytesDone = addClamped(writing_->bytesDone, length);
        const auto now = std::chrono::steady_clock::now();
        if (now - lastReportAt_ < std::chrono::duration<double>(r_.progressInterval)) return;
        report(*writing_);
    }

    void save() {
        r_.layout.saveSync(sync_, r_.account);
        if (!sync_.empty()) savedWhole_ = true;
    }

    const std::string& accountFolder() {
        if (!accountFolder_) accountFolder_ = r_.layout.accountFolder(r_.account);
        return *accountFolder_;
    }

    void backUpMailbox(const IMAPMailbox& entry) {
        const std::string& name = entry.name;
        // Worked on in place in the working map.
        auto [slot, isNew] = sync_.try_emplace(name);
        if (isNew) slot->second = SyncFolder(name, accountFolder() + "/" + FileNames::folderDirectory(entry), 0);
        SyncFolder& state = slot->second;
        // A folder named twice is worked on again: its entries are looked up
        // one by one.
        state.entries.thaw();

        BackupProgress base;
        base.account = r_.account.label;
        base.folder = entry.displayName;
        base.mailbox = name;
        base.completed = completed_;
        base.phase = "Checking";
        report(base);

        unflagReleaseLeftovers(entry);
        std::vector<std::uint32_t> lost;
        if (auto ahead = lostAhead_.extract(name))
            lost = std::move(ahead.mapped());
        else if (!isNew)
            lost = lostCopies(state);
        if (!isNew && lost.empty() && nothingAboveMark(name, state)) {
            finishUnchangedMailbox(state);
            return;
        }
        SelectInfo info;
        try {
            info = session_->open(name, true);
        } catch (const IMAPError& e) {
            // A folder the server will not open (gone, no right to read it)
            // is that folder's failure; the others are still backed up.
            if (e.kind() != IMAPError::Kind::commandFailed) throw;
            const FriendlyError::Message why = FriendlyError::describe(e, r_.account.server.host);
            summary_.refused.push_back({name, entry.displayName, why.title, why.advice});
            if (isNew) sync_.erase(slot);
            return;
        }
        const bool sameValidity = !isNew && state.uidValidity == info.uidValidity;
        const bool startsAfresh = checkValidity(state, info) || isNew;
        findNewUIDs(state, info);
        if (sameValidity) addLostCopies(lost);
        // A server that cannot answer in ranges lists every UID of a large
        // folder, parsed into a value each, far more than the UIDs
        // themselves; freed, that would stay resident in the middle of the
        // heap under the folder's download.
        releaseFreedMemory();

        if (newUIDs_.empty()) {
            if (sameValidity)
                finishUnchangedMailbox(state);
            else
                finishMailbox(state, 0);
            return;
        }

        base.phase = "Measuring";
        report(base);
        measure();
        skipOversized(entry);
        if (newUIDs_.empty()) {
            // Only messages too large to receive were new: the folder is as
            // unchanged as one with nothing new, and recorded the same way.
            releaseMailboxData();
            if (sameValidity)
                finishUnchangedMailbox(state);
            else
                finishMailbox(state, 0);
            return;
        }
        const std::int64_t bytesTotal = announcedTotal();

        BackupProgress downloading = base;
        downloading.phase = "Downloading";
        downloading.messagesTotal = static_cast<std::int64_t>(newUIDs_.size());
        downloading.bytesTotal = bytesTotal;
        report(downloading);

        // Journal lines add to what the sync file holds, and a line for a
        // folder the file does not know yet starts it. A renumbered folder is
        // written whole first, so that its old entries are gone from the file
        // itself. So is the run's first new folder, unless the file was
        // written in this run already: the account's folder in the vault is
        // claimed by the file, which is what other accounts and a later
        // adoption read, not the journal.
        if (startsAfresh && (!isNew || !savedWhole_)) save();
        // What the mailbox will hold is known now: room is made once rather
        // than by copying as it grows. Room is made for the longest name a
        // message can get; pages never written to cost no memory.
        const std::size_t pathRoom = state.directory.size() + kLongestMessagePath;
        state.entries.reserve(newUIDs_.size(), pathRoom);
        storedUIDs_.emplace_back(name, UIDRuns());
        const std::int64_t stored = download(state, downloading);
        releaseMailboxData();
        finishDownloadedMailbox(state, stored);
        // What the folder's download used and let go (its UID lists, the
        // bodies' buffers) would otherwise add to the next folder's peak.
        releaseFreedMemory();
    }

    // A release killed between flagging and expunging left messages of this
    // folder flagged \Deleted, where another mail program's expunge would
    // take them. Their flag comes off before the backup reads the folder,
    // which is the one change a backup makes on the server. A server that
    // refuses it leaves the note for next time; the backup goes on.
    void unflagReleaseLeftovers(const IMAPMailbox& entry) {
        if (!ReleaseJournal::read(r_.layout, r_.account.id, entry.name)) return;
        try {
            const SelectInfo writable = session_->open(entry.name, false);
            if (writable.readOnly) return;
            const auto unflagged = static_cast<std::int64_t>(
                ReleaseJournal::unflagLeftovers(*client_, r_.layout, r_.account.id, entry.name, writable.uidValidity)
                    .size());
            if (unflagged > 0) summary_.unflagged.push_back({entry.name, entry.displayName, unflagged});
        } catch (const IMAPError& e) {
            if (e.kind() != IMAPError::Kind::commandFailed) throw;
        }
    }

    // The listing's status says the folder has kept its UIDVALIDITY and no
    // UID was given out above the mark: every message the server can hold
    // is at or below it, so there is nothing to search for. UIDNEXT above
    // the mark (new mail, a message the last run could not take, one added
    // and gone again) or below it (a server out of step with itself) leaves
    // the decision to the folder's own EXAMINE and search.
    bool nothingAboveMark(const std::string& mailbox, const SyncFolder& state) const {
        const auto status = statuses_.find(mailbox);
        if (status == statuses_.end() || !status->second.uidNext || !status->second.uidValidity) return false;
        return state.uidValidity != 0 && *status->second.uidValidity == state.uidValidity &&
               std::uint64_t{*status->second.uidNext} == std::uint64_t{state.highestUID} + 1;
    }

    // The recorded copies that are gone from the vault or changed since they
    // were stored, ascending: the backup fetches those messages again. A
    // copy counts as changed when its length is not the size recorded for
    // it and its bytes are not those the backup wrote (its recorded digest;
    // a server may announce sizes other than what it sends). One stat per
    // recorded copy; only the copies whose length is off are read. A change
    // that keeps the length is the copy check's to find.
    std::vector<std::uint32_t> lostCopies(const SyncFolder& state) {
        openVaultRoot();
        return lostCopiesBelow(vaultRoot_->get(), state);
    }

    void openVaultRoot() {
        if (!vaultRoot_) vaultRoot_ = FileHandle(::open(r_.layout.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }

    // A look at a recorded copy is a stat, and a stat costs microseconds: at
    // 100,000 copies that is most of a rerun with nothing new. The folders
    // about to be backed up are looked at side by side, before the first
    // one starts, on as many threads as the process may run on (up to 4).
    // A folder whose look fails here is looked at again in its turn.
    void checkCopiesAhead() {
        std::vector<std::pair<std::string, const SyncFolder*>> folders;
        for (const auto& name : chosenNames()) {
            const auto it = sync_.find(name);
            if (it == sync_.end() || it->second.entries.pathCount() == 0) continue;
            if (std::none_of(folders.begin(), folders.end(), [&](const auto& f) { return f.first == name; }))
                folders.emplace_back(name, &it->second);
        }
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        const int cpus = ::sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
        const std::size_t threads = std::min<std::size_t>({4, static_cast<std::size_t>(std::max(cpus, 1)), folders.size()});
        if (threads < 2) return;
        openVaultRoot();
        if (!*vaultRoot_) return;
        const int root = vaultRoot_->get();
        std::vector<std::optional<std::vector<std::uint32_t>>> found(folders.size());
        std::atomic<std::size_t> next{0};
        const auto work = [&] {
            for (std::size_t i; (i = next.fetch_add(1)) < folders.size() && !stop_.stop_requested();) {
                try {
                    found[i] = lostCopiesBelow(root, *folders[i].second);
                } catch (const std::exception&) {
                }
            }
        };
        {
            std::vector<std::jthread> helpers;
            for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
            work();
        }
        for (std::size_t i = 0; i < folders.size(); ++i)
            if (found[i]) lostAhead_.emplace(folders[i].first, std::move(*found[i]));
    }

    // What lostCopies finds, with the vault's root open at `root`; reads
    // nothing of this run's but the layout, so that folders can be looked
    // at on threads of their own.
    std::vector<std::uint32_t> lostCopiesBelow(int root, const SyncFolder& state) const {
        std::vector<std::uint32_t> lost;
        if (root < 0) return lost;
        std::shared_ptr<const MessageDigests::Table> digests;
        // Copies lie by year folder, one after another in UID order: each
        // folder is opened once and its files looked at by name, rather
        // than every path walked from the root.
        std::string folderPath, name;
        FileHandle folder;
        int folderError = 0;
        bool opened = false;
        state.entries.forEachPath([&](std::string_view key, std::string_view path) {
            const auto uid = parseDecimal<std::uint32_t>(key);
            if (!uid || !ArchiveLayout::isSafeRelativePath(path)) return;
            const std::size_t slash = path.rfind('/');
            const std::string_view dir = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
            if (!opened || dir != folderPath) {
                opened = true;
                folderPath.assign(dir);
                folder = dir.empty() ? FileHandle()
                                     : FileHandle(::openat(root, folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                folderError = !dir.empty() && !folder ? errno : 0;
            }
            if (folderError != 0) {
                // A folder that is not there takes its copies with it; one
                // that cannot be opened says nothing about them.
                if (folderError == ENOENT || folderError == ENOTDIR) lost.push_back(*uid);
                return;
            }
            name.assign(slash == std::string_view::npos ? path : path.substr(slash + 1));
            // Only the type and the length are asked for: the least the
            // file system has to fill in.
            struct statx st {};
            if (::statx(folder ? folder.get() : root, name.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                        STATX_TYPE | STATX_SIZE, &st) != 0) {
                if (errno == ENOENT || errno == ENOTDIR) lost.push_back(*uid);
                return;
            }
            if (!S_ISREG(st.stx_mode)) {
                lost.push_back(*uid);
                return;
            }
            const std::optional<std::int64_t> size = state.entries.size(*uid);
            if (!size || *size == static_cast<std::int64_t>(st.stx_size)) return;
            if (!digests) digests = MessageDigests::table(r_.layout, state.directory);
            const auto recorded = digests->find(path);
            if (recorded) {
                const auto bytes = r_.layout.readRegularFile(path);
                if (bytes && MessageDigests::sha256(*bytes) == *recorded) return;
            }
            lost.push_back(*uid);
        });
        std::sort(lost.begin(), lost.end());
        return lost;
    }

    // The lost copies the server still holds join the UIDs to fetch; they
    // all lie at or below the mark, so the mark does not move for them. The
    // copy of one that is there but changed is kept: the server's bytes go
    // beside it (ArchiveLayout::write never replaces a file), and the entry
    // names the new one.
    void addLostCopies(const std::vector<std::uint32_t>& lost) {
        if (lost.empty()) return;
        std::vector<std::uint32_t> present;
        for (const auto& run : chunked(lost, kMetaChunk))
            for (const auto uid : client_->uidSearch("UID " + UIDSet::string(run)))
                if (std::binary_search(run.begin(), run.end(), uid)) present.push_back(uid);
        std::sort(present.begin(), present.end());
        present.erase(std::unique(present.begin(), present.end()), present.end());
        std::vector<std::uint32_t> merged;
        merged.reserve(present.size() + newUIDs_.size());
        std::merge(present.begin(), present.end(), newUIDs_.begin(), newUIDs_.end(), std::back_inserter(merged));
        merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
        newUIDs_.swap(merged);
    }

    // A renumbered mailbox (another UIDVALIDITY) starts afresh; files already
    // in its folder are reused where the bytes match. True when it does.
    bool checkValidity(SyncFolder& state, const SelectInfo& info) {
        reuse_.clear();
        recordedDigests_.reset();
        bool renumbered = false;
        if (state.uidValidity != 0 && state.uidValidity != info.uidValidity) {
            renumbered = true;
            state.highestUID = 0;
            state.entries.clear();
            state.hasSizes = true;
            reuse_ = r_.layout.filesBySize(state.directory);
            // The files found again keep their digest records; they are not
            // written a second time.
            recordedDigests_ = MessageDigests::recorded(r_.layout, state.directory);
        }
        state.uidValidity = info.uidValidity;
        return renumbered;
    }

    // `found_`: the server's UIDs above the mark, ascending. highestUID only
    // ever moves over a run of them that is stored without a gap: a requested
    // message that did not arrive keeps the mark below it, so the next run
    // asks for it again. UIDs already filed lie above the mark only in that
    // case; they are not fetched twice.
    void findNewUIDs(SyncFolder& state, const SelectInfo& info) {
        found_.clear();
        newUIDs_.clear();
        markAt_ = 0;
        // A folder whose mark is the largest UID there is has nothing newer
        // to ask for ("UID 0:*" would be refused).
        if (info.exists < 1 || state.highestUID == std::numeric_limits<std::uint32_t>::max()) return;
        const std::uint32_t from = state.highestUID + 1u;
        for (const auto uid : client_->uidSearch("UID " + std::to_string(from) + ":*", /*asRanges=*/true))
            if (uid > state.highestUID) found_.push_back(uid);
        // A server may name a UID twice; each is one message.
        std::sort(found_.begin(), found_.end());
        found_.erase(std::unique(found_.begin(), found_.end()), found_.end());
        for (const auto uid : found_)
            if (!state.entries.hasPath(uid)) newUIDs_.push_back(uid);
        advanceMark(state);
    }

    void advanceMark(SyncFolder& state) {
        while (markAt_ < found_.size() && state.entries.hasPath(found_[markAt_])) {
            state.highestUID = std::max(state.highestUID, found_[markAt_]);
            ++markAt_;
        }
    }

    // The announced sizes of the new UIDs, asked for alone (the dates come
    // with the bodies). Only answers for UIDs asked for count: a server may
    // volunteer FETCH replies for other messages.
    // The sizes are asked for a chunk at a time, a few chunks ahead of the
    // one being read: a large folder's thousands of UIDs would otherwise
    // cost a round trip per chunk, with the server idle in each.
    void measure() {
        sizes_.release();
        sizes_.reserve(newUIDs_.size());
        const auto chunks = chunked(newUIDs_, kMetaChunk);
        std::deque<IMAPClient::Pending> asked;
        std::size_t sent = 0;
        for (const auto& chunk : chunks) {
            while (sent < chunks.size() && asked.size() < kSizeChunksAsked)
                asked.push_back(client_->beginFetchSizes(chunks[sent++]));
            IMAPClient::Pending current = std::move(asked.front());
            asked.pop_front();
            const std::size_t before = sizes_.size();
            for (const auto& item : client_->finishFetchSizes(current))
                if (item.uid && std::binary_search(chunk.begin(), chunk.end(), *item.uid))
                    sizes_.push_back(*item.uid, item.size);
            // The first answer for a UID counts.
            sizes_.sortRun(before);
        }
    }

    // The announced sizes of the UIDs still to fetch, summed.
    std::int64_t announcedTotal() const {
        std::int64_t total = 0;
        sizes_.forEach([&](std::uint32_t, std::optional<std::int64_t> size) {
            total = addClamped(total, std::max<std::int64_t>(size.value_or(0), 0));
        });
        return total;
    }

    // A message announced larger than a reply can be received would end
    // every run at its FETCH. It is left on the server and reported by
    // subject; the rest of the folder is backed up. The mark stays below it,
    // so a later run finds it again.
    void skipOversized(const IMAPMailbox& entry) {
        std::vector<std::uint32_t> oversized;
        sizes_.forEach([&](std::uint32_t uid, std::optional<std::int64_t> size) {
            if (size && *size > IMAPResponseReader::maxLiteralLength) oversized.push_back(uid);
        });
        if (oversized.empty()) return;
        nameSkipped(entry.name, entry.displayName, oversized, [&](std::uint32_t uid) { return *sizes_.of(uid); });
        const auto isOversized = [&](std::uint32_t uid) {
            return std::binary_search(oversized.begin(), oversized.end(), uid);
        };
        std::erase_if(newUIDs_, isOversized);
        sizes_.eraseUIDs(isOversized);
    }

    // Each skipped message goes into the summary by its subject.
    template <class SizeOf>
    void nameSkipped(const std::string& mailbox, const std::string& folder, const std::vector<std::uint32_t>& uids,
                     SizeOf sizeOf) {
        const std::map<std::uint32_t, std::string> headers = client_->fetchHeaders(uids);
        for (const auto uid : uids) {
            std::string subject;
            if (const auto header = headers.find(uid); header != headers.end())
                subject = std::string(trimWhitespaceNewlines(
                    EncodedWords::decode(MIMEParser::headers(header->second)["Subject"].value_or(""))));
            summary_.skipped.push_back({mailbox, folder, std::move(subject), uid, sizeOf(uid)});
        }
    }

    // A new connection with the folder open again, after a reply the reader
    // would not take in left the old one unusable.
    void reopen(const SyncFolder& state) {
        *session_ = IMAPSession(r_.account, r_.password, r_.timeout, stop_);
        client_ = &session_->client();
        const SelectInfo info = session_->open(state.mailbox, true);
        if (info.uidValidity != state.uidValidity) throw FolderRenumberedError(folderName(state.mailbox));
    }

    std::string folderName(const std::string& mailbox) const {
        for (const auto& m : mailboxes_)
            if (m.name == mailbox) return m.displayName;
        return mailbox;
    }

    // A server that announced a message small and then sends it larger than
    // a reply can be received ends the batch's FETCH, and the connection with
    // it. The batch is fetched again one message at a time on a new
    // connection; a message that does it again is left on the server and
    // named as one announced too large is, and taken out of `batch`. The
    // rest are stored.
    std::vector<StoredRecord> receiveOneByOne(const SyncFolder& state, std::vector<std::uint32_t>& batch,
                                              const BackupProgress& downloading) {
        reopen(state);
        std::vector<StoredRecord> stored;
        std::vector<std::uint32_t> skipped;
        std::map<std::uint32_t, std::int64_t> lengths;
        for (const auto uid : batch) {
            checkCancelled(stop_);
            const std::vector<std::uint32_t> one{uid};
            IMAPClient::Pending pending = client_->beginFetchBodies(one);
            try {
                auto got = receiveBatch(state, one, pending);
                stored.insert(stored.end(), std::make_move_iterator(got.begin()), std::make_move_iterator(got.end()));
            } catch (const IMAPParseError& e) {
                if (e.limit() != IMAPParseError::Limit::literal) throw;
                reopen(state);
                skipped.push_back(uid);
                lengths[uid] = e.length();
            }
        }
        if (!skipped.empty()) {
            nameSkipped(downloading.mailbox, downloading.folder, skipped,
                        [&](std::uint32_t uid) { return lengths.at(uid); });
            std::erase_if(batch, [&](std::uint32_t uid) {
                return std::find(skipped.begin(), skipped.end(), uid) != skipped.end();
            });
        }
        return stored;
    }

    // The batches after batch k are asked for before batch k's reply is
    // read, so the server goes straight on to them instead of waiting for a
    // command while batch k is read, written and recorded. With one batch
    // asked for ahead, the server idles whenever a batch takes the client
    // longer than the server: two keep it busy through the unevenness of
    // both. Only one batch is held in memory; the others wait in the
    // connection. A stop noticed before the next batch leaves the FETCHes
    // sent unanswered, and the connection is simply closed. Returns the
    // messages stored.
    std::int64_t download(SyncFolder& state, const BackupProgress& downloading) {
        auto sizeOf = [this](std::uint32_t uid) { return sizes_.of(uid); };
        BatchPlanner planner(std::span<const std::uint32_t>(newUIDs_), sizeOf, r_.batchBytes, r_.batchCount);
        std::int64_t messagesDone = 0, bytesDone = 0;
        // The batches planned after the one being read, and the FETCHes sent
        // for the first of them, in order.
        std::deque<std::vector<std::uint32_t>> planned;
        std::deque<IMAPClient::Pending> asked;
        auto planAhead = [&] {
            while (planned.size() < kBatchesAsked && !planner.done()) {
                const auto next = planner.next();
                planned.emplace_back(next.begin(), next.end());
            }
        };
        std::vector<std::uint32_t> batch;
        planAhead();
        while (!planned.empty()) {
            batch = std::move(planned.front());
            planned.pop_front();
            planAhead();
            checkCancelled(stop_);
            IMAPClient::Pending current;
            if (asked.empty()) {
                current = client_->beginFetchBodies(batch);
            } else {
                current = std::move(asked.front());
                asked.pop_front();
            }
            if (!stop_.stop_requested())
                while (asked.size() < planned.size()) asked.push_back(client_->beginFetchBodies(planned[asked.size()]));
            BackupProgress writing = downloading;
            writing.messagesDone = messagesDone;
            writing.bytesDone = bytesDone;
            writing_ = &writing;
            std::vector<StoredRecord> stored;
            try {
                stored = receiveBatch(state, batch, current);
            } catch (const IMAPParseError& e) {
                if (e.limit() != IMAPParseError::Limit::literal) throw;
                // The connection is opened anew: what was asked on the old one
                // is asked again.
                asked.clear();
                stored = receiveOneByOne(state, batch, downloading);
            }
            writing_ = nullptr;

            BackupProgress batchReport = downloading;
            recordBatch(state, batch, stored, batchReport);
            for (const auto& record : stored) {
                messagesDone += 1;
                bytesDone = addClamped(bytesDone, record.length);
            }
            batchReport.messagesDone = messagesDone;
            batchReport.bytesDone = bytesDone;
            report(batchReport);
        }
        return messagesDone;
    }

    // Receives one batch and stores its messages. Only the batch's own UIDs
    // are taken, each once: a reply the server volunteers for another UID
    // would otherwise plant a file that stands for a message never asked for.
    std::vector<StoredRecord> receiveBatch(const SyncFolder& state, const std::vector<std::uint32_t>& batch,
                                           IMAPClient::Pending& current) {
        std::vector<std::uint32_t> wanted(batch);
        std::sort(wanted.begin(), wanted.end());
        std::vector<std::uint32_t> taken;
        std::vector<IMAPFetchItem> received;
        std::vector<StoredRecord> stored;
        // Kept open for the batch only: each batch finds its folders afresh.
        ArchiveLayout::OpenFolders folders;
        std::int64_t held = 0;
        auto writeOut = [&] {
            for (auto& item : received) {
                const std::size_t before = stored.size();
                store(state, item, stored, folders);
                if (stored.size() > before) fileWritten(stored.back().length);
            }
            received.clear();
            held = 0;
        };
        client_->finishFetchBodies(current, [&](IMAPFetchItem&& item) {
            if (!item.uid || !item.body || !std::binary_search(wanted.begin(), wanted.end(), *item.uid)) return;
            if (std::find(taken.begin(), taken.end(), *item.uid) != taken.end()) return;
            taken.push_back(*item.uid);
            held = addClamped(held, static_cast<std::int64_t>(item.body->size()));
            received.push_back(std::move(item));
            // The plan trusts the announced sizes; what is held is bounded by
            // the bytes that really came. Files written here are recorded
            // with the rest of the batch.
            if (held > std::min(r_.batchBytes, kHeldBodyBytes)) writeOut();
        });
        writeOut();
        return stored;
    }

    // Stores one fetched message: an identical file found by the reuse map,
    // or a new file named by its date, subject and UID.
    void store(const SyncFolder& state, IMAPFetchItem& item, std::vector<StoredRecord>& stored,
               ArchiveLayout::OpenFolders& folders) {
        if (!item.uid || !item.body) return;
        const std::string_view body(reinterpret_cast<const char*>(item.body->data()), item.body->size());
        const auto n = static_cast<std::int64_t>(body.size());
        if (const auto candidates = reuse_.find(n); candidates != reuse_.end()) {
            for (const auto& candidate : candidates->second) {
                // Only a file inside the vault counts, never one a link names.
                const auto existing = r_.layout.readRegularFile(candidate);
                if (existing && *existing == body) {
                    stored.push_back({*item.uid, candidate, n, MessageDigests::sha256(body)});
                    return;
                }
            }
        }
        const MIMEHeaders headers = MIMEParser::headers(body);
        const std::string subject = EncodedWords::decode(headers["Subject"].value_or(""));
        std::optional<Date> date = item.internalDate;
        if (!date) {
            if (const auto header = headers["Date"]) date = MailDate::parse(*header);
        }
        if (!date) date = std::chrono::system_clock::now();
        const std::string relative =
            state.directory + "/" + FileNames::messagePath(*date, subject, std::to_string(*item.uid));
        std::string path = r_.layout.write(body, relative, *date, ArchiveLayout::Durability::deferred, folders);
        stored.push_back({*item.uid, std::move(path), n, MessageDigests::sha256(body)});
    }

    // Records a batch: the files and their digests reach the disk first, then
    // the batch's entries go to the sync journal, so the cost follows the
    // batch, not the folder.
    void recordBatch(SyncFolder& state, const std::vector<std::uint32_t>& batch,
                     const std::vector<StoredRecord>& stored, BackupProgress& batchReport) {
        SyncFolder entries(state.mailbox, state.directory, state.uidValidity);
        entries.hasSizes = true;
        std::vector<std::pair<std::string, std::string>> digests;
        std::vector<std::uint32_t> arrived;
        state.hasSizes = true;
        for (const auto& record : stored) {
            const std::int64_t size = sizes_.of(record.uid).value_or(record.length);
            state.entries.setPath(record.uid, record.path);
            state.entries.setSize(record.uid, size);
            entries.entries.setPath(record.uid, record.path);
            entries.entries.setSize(record.uid, size);
            summary_.newMessages += 1;
            summary_.bytes = addClamped(summary_.bytes, record.length);
            storedUIDs_.back().second.push_back(record.uid);
            batchReport.newFiles.push_back(record.path);
            arrived.push_back(record.uid);
            if (recordedDigests_) {
                auto [known, added] = recordedDigests_->try_emplace(record.path, record.digest);
                if (!added && known->second == record.digest) continue;
                known->second = record.digest;
            }
            digests.emplace_back(record.path, record.digest);
        }
        std::sort(arrived.begin(), arrived.end());
        for (const auto uid : batch)
            if (!std::binary_search(arrived.begin(), arrived.end(), uid)) summary_.missing += 1;
        advanceMark(state);
        entries.highestUID = state.highestUID;
        entries.lastRun = state.lastRun;

        MessageDigests::append(r_.layout, digests, /*flush=*/false);
        r_.layout.syncFiles(batchReport.newFiles);
        r_.layout.appendSyncJournal(entries, r_.account.id);
    }

    // The summary's list of stored files, in the order they were stored,
    // made once nothing more is saved: the paths are read from the folders'
    // states, and each state is let go once listed, so the account's paths
    // are not held twice.
    void listStoredFiles() {
        std::size_t count = 0, bytes = 0;
        for (const auto& [mailbox, uids] : storedUIDs_) {
            const auto folder = sync_.find(mailbox);
            if (folder == sync_.end()) continue;
            count += uids.count();
            bytes += uids.count() * (folder->second.directory.size() + kLongestMessagePath);
        }
        // Room for the longest paths there can be, made once: the list is
        // front-coded, so most of it is never written to, and pages never
        // written to cost no memory.
        summary_.files.reserveMore(count, bytes);
        for (std::size_t i = 0; i < storedUIDs_.size(); ++i) {
            const auto& [mailbox, uids] = storedUIDs_[i];
            const auto folder = sync_.find(mailbox);
            if (folder == sync_.end()) continue;
            folder->second.entries.forEachPathOf(uids.expanded(),
                                                 [&](std::string_view path) { summary_.files.push_back(path); });
            const bool listedAgain = std::any_of(storedUIDs_.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                                 storedUIDs_.end(),
                                                 [&name = mailbox](const auto& later) { return later.first == name; });
            if (!listedAgain) {
                sync_.erase(folder);
                // The list's room was made apart from the heap: the freed
                // state goes back at once, or both would count at the end.
                releaseFreedMemory(/*always=*/true);
            }
        }
        storedUIDs_.clear();
    }

    // A folder's entries sit in the middle of the heap, where freeing them
    // returns nothing to the system: the list growing in their place would
    // otherwise add to the run's peak what the states no longer hold.
    // A trim hands back every free page of the heap, and the next folder
    // faults back in those it needs, each hand-back costing the machine a
    // round of TLB flushes: it is only worth it once much more lies free
    // than did after the last one.
    void releaseFreedMemory(bool always = false) {
#if defined(__GLIBC__)
        if (!always && mallinfo2().fordblks < freeAfterTrim_ + kWorthTrimming) return;
        ::malloc_trim(0);
        freeAfterTrim_ = mallinfo2().fordblks;
#endif
    }

    void releaseMailboxData() {
        reuse_.clear();
        std::vector<std::uint32_t>().swap(found_);
        std::vector<std::uint32_t>().swap(newUIDs_);
        sizes_.release();
    }

    // A new or renumbered folder with nothing to fetch: nothing of it is in
    // the journal, and a renumbered one must lose its old entries from the
    // file itself, so its state is written whole.
    void finishMailbox(SyncFolder& state, std::int64_t stored) {
        completed_[state.mailbox] = stored;
        state.lastRun = std::chrono::system_clock::now();
        save();
        // From here on the folder is only saved and listed, in UID order:
        // the account's states are all held to the end of the run, and the
        // packed form costs a third of what the entries do.
        state.entries.freeze();
        summary_.folders += 1;
    }

    // A downloaded folder's entries are in the journal already, batch by
    // batch, after whatever its start wrote whole: its end adds only the
    // last run, in one more line. Rewriting the sync file here would cost as
    // much as the account is large, once per folder, with the server idle
    // until the next folder's commands go out; the run folds the journal in
    // once, at its end.
    void finishDownloadedMailbox(SyncFolder& state, std::int64_t stored) {
        completed_[state.mailbox] = stored;
        journalFinished(state);
        foldAtEnd_ = true;
        state.entries.freeze();
        summary_.folders += 1;
    }

    // A folder that kept its UIDVALIDITY and got nothing new changes only its
    // last run (and perhaps its mark): one journal line says so, where
    // rewriting the sync file would cost as much as the account is large.
    void finishUnchangedMailbox(SyncFolder& state) {
        completed_[state.mailbox] = 0;
        journalFinished(state);
        summary_.folders += 1;
    }

    // The folder's new last run, its mark and its UIDVALIDITY as one journal
    // line without entries.
    void journalFinished(SyncFolder& state) {
        state.lastRun = std::chrono::system_clock::now();
        SyncFolder line(state.mailbox, state.directory, state.uidValidity);
        line.hasSizes = state.hasSizes;
        line.highestUID = state.highestUID;
        line.lastRun = state.lastRun;
        r_.layout.appendSyncJournal(line, r_.account.id);
        journaled_ = true;
    }

    const BackupRunner& r_;
    const BackupRunner::ProgressHandler& progress_;
    std::stop_token stop_;
    IMAPSession* session_ = nullptr;
    IMAPClient* client_ = nullptr;
    std::vector<IMAPMailbox> mailboxes_;
    IMAPClient::MailboxStatuses statuses_;  // from the listing, where the server gave them
    SyncFolders sync_;
    BackupSummary summary_;
    std::map<std::string, std::int64_t> completed_;
    BackupProgress last_;  // the last report sent
    std::chrono::steady_clock::time_point lastReportAt_;
    BackupProgress* writing_ = nullptr;  // the batch being written: what it has stored so far
    std::optional<std::string> accountFolder_;
    std::optional<FileHandle> vaultRoot_;  // opened for the first look at recorded copies
    std::map<std::string, std::vector<std::uint32_t>> lostAhead_;  // checkCopiesAhead's findings, until used
    // Each downloaded folder and the UIDs stored from it, in the order stored.
    std::vector<std::pair<std::string, UIDRuns>> storedUIDs_;
    bool journaled_ = false;  // a folder was recorded in the journal alone
    bool foldAtEnd_ = false;  // a folder stored mail and was finished by a journal line
    bool savedWhole_ = false;  // the sync file was written whole in this run, naming a folder

    // Of the mailbox being worked on.
    std::map<std::int64_t, std::vector<std::string>> reuse_;
    // The folder's digest records, kept only while a renumbered mailbox is
    // fetched again.
    std::optional<std::map<std::string, std::string, std::less<>>> recordedDigests_;
    std::vector<std::uint32_t> found_, newUIDs_;
    std::size_t markAt_ = 0;
    AnnouncedSizes sizes_;
#if defined(__GLIBC__)
    static constexpr std::size_t kWorthTrimming = 512 * 1024;
    std::size_t freeAfterTrim_ = 0;  // free heap bytes right after the last trim
#endif
};

BackupRunner::BackupRunner(ArchiveLayout layout, MailAccount account, std::string password)
    : layout(std::move(layout)), account(std::move(account)), password(std::move(password)) {}

std::vector<std::vector<std::uint32_t>> BackupRunner::planBatches(const std::vector<std::uint32_t>& uids,
                                                                  const std::map<std::uint32_t, IMAPFetchItem>& meta,
                                                                  std::int64_t bytes, std::int64_t count) {
    auto sizeOf = [&](std::uint32_t uid) -> std::optional<std::int64_t> {
        const auto it = meta.find(uid);
        return it != meta.end() ? it->second.size : std::nullopt;
    };
    BatchPlanner planner(std::span<const std::uint32_t>(uids), sizeOf, bytes, count);
    std::vector<std::vector<std::uint32_t>> plan;
    while (!planner.done()) {
        const auto batch = planner.next();
        plan.emplace_back(batch.begin(), batch.end());
    }
    return plan;
}

BackupSummary BackupRunner::run(const ProgressHandler& progress, std::stop_token stop) {
    return Run(*this, progress, std::move(stop)).run();
}

}  // namespace bx
