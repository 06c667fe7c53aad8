// Loads index.json from its file: read in blocks, by several threads at once when it is large.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Index/IndexJSONReader.h"
#include "Index/IndexLoader.h"
#include "Index/SearchIndex.h"
#include "Util/LargePages.h"

namespace bx {

namespace {

// index.json read in blocks into one reserved stretch of memory: the reader
// sees contiguous text, the blocks it has passed are handed back to the
// system, so loading never holds the whole file beside the index it builds.
class FileSource : public IndexTextSource {
public:
    // The bytes [begin, end) of the file; `end` past the file's end means
    // up to its end.
    explicit FileSource(const std::filesystem::path& file, size_t begin = 0, size_t end = SIZE_MAX,
                        size_t block = 4u << 20)
        : block_(block), begin_(begin) {
        fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) return;
        struct stat st {};
        if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return;
        const auto fileSize = static_cast<size_t>(st.st_size);
        if (begin > fileSize) return;
        size_ = std::min(end, fileSize) - begin;
        // Whole blocks, and never empty, so every block can be moved alone.
        mapped_ = (size_ / block_ + 1) * block_;
        // In large pages: the blocks are fresh memory, and a page fault
        // each 4 KB cost more than reading.
        base_ = static_cast<char*>(LargePages::map(mapped_));
        if (!base_) return;
        owned_.assign(mapped_ / block_, true);
        ok_ = true;
    }
    ~FileSource() {
        // Blocks moved away left holes that others may map into since.
        for (size_t i = 0; i < owned_.size(); ++i)
            if (owned_[i]) ::munmap(base_ + i * block_, block_);
        if (fd_ >= 0) ::close(fd_);
    }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    bool ok() const { return ok_; }
    size_t size() const { return size_; }
    const char* data() const override { return base_; }

    // Reads on until `want` is inside the filled part or the file ends (a
    // read error ends it too: the reader then sees truncated JSON). Returns
    // the end of what is filled.
    const char* fill(const char* want) override {
        const size_t target = std::min(size_, static_cast<size_t>(want - base_));
        while (filled_ < target) {
            const size_t chunk = std::min(block_, size_ - filled_);
            const ssize_t n = ::pread(fd_, base_ + filled_, chunk, static_cast<off_t>(begin_ + filled_));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                size_ = filled_;
                break;
            }
            filled_ += static_cast<size_t>(n);
        }
        return base_ + filled_;
    }

    // Hands back the whole blocks before `upTo`; returns where the next call
    // has work. A block that was read past is moved (page tables only) to
    // where the next unread block goes, so reading into it needs no fresh
    // pages; past the end of the file it is simply dropped.
    const char* release(const char* upTo) override {
        const size_t end = static_cast<size_t>(upTo - base_) / block_ * block_;
        for (; released_ < end; released_ += block_) {
            char* from = base_ + released_;
            const size_t next = std::max(recycled_, (filled_ + block_ - 1) / block_ * block_);
            if (next + block_ <= mapped_ &&
                ::mremap(from, block_, block_, MREMAP_MAYMOVE | MREMAP_FIXED, base_ + next) != MAP_FAILED) {
                owned_[released_ / block_] = false;
                recycled_ = next + block_;
                continue;
            }
            ::madvise(from, block_, MADV_DONTNEED);
        }
        return base_ + released_ + block_;
    }

private:
    size_t block_;  // a multiple of the large page size
    int fd_ = -1;
    size_t begin_ = 0;
    char* base_ = nullptr;
    size_t mapped_ = 0;
    size_t size_ = 0;
    size_t recycled_ = 0;      // pieces below this were moved in ahead of the reader
    std::vector<bool> owned_;  // per block: still mapped by us
    size_t filled_ = 0;
    size_t released_ = 0;
    bool ok_ = false;
};

// A generous guess at the records in a file of `bytes`: one written by the
// index holds more than a kilobyte per message (record and postings).
size_t recordsIn(size_t bytes) { return std::min<size_t>(bytes / 1024, 2'000'000); }

void reserveRecords(IndexDecoder& d, size_t count) {
    d.records.reserve(count);
    // Written front to back once, tens of megabytes of fresh memory.
    LargePages::advise(d.records.data(), d.records.capacity() * sizeof(d.records[0]));
}

using Part = IndexJSONReader::Part;

std::optional<std::pair<size_t, Part>> boundaryNear(int fd, size_t from) {
    std::string window(256u << 10, '\0');
    const ssize_t n = ::pread(fd, window.data(), window.size(), static_cast<off_t>(from));
    if (n <= 0) return std::nullopt;
    window.resize(static_cast<size_t>(n));
    return indexBoundaryIn(window, from);
}

void readPiece(const std::filesystem::path& file, IndexPiece& piece) {
    try {
        // One large page a block: each thread's fresh memory costs faults.
        FileSource source(file, piece.begin, piece.end, 2u << 20);
        if (!source.ok()) return;
        if (piece.start == Part::records) {
            // The first piece gets room for all the records (as a whole file
            // is reserved for below), so the others' are moved in once; a
            // stretch of records alone takes more than 512 bytes a record.
            const bool first = piece.begin == writtenIndexHead.size();
            reserveRecords(piece.d, first ? recordsIn(piece.fileSize) : (piece.end - piece.begin) / 512 + 16);
        }
        Part part = piece.start;
        piece.ok = IndexJSONReader::readPiece(source, piece.d, part);
        piece.reached = part;
    } catch (const std::exception&) {  // memory exhausted: the ordinary read reports it
        piece.ok = false;
    }
}

// The index read in pieces, or nullptr when the file is not one to split
// or a piece did not fit; the caller then reads it whole.
std::unique_ptr<SearchIndex> loadInPieces(const std::filesystem::path& file, unsigned threads, size_t smallest) {
    std::vector<std::unique_ptr<IndexPiece>> pieces;
    {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return nullptr;
        struct stat st {};
        std::string head(writtenIndexHead.size(), '\0');
        const bool fits = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) >= smallest &&
                          ::pread(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()) &&
                          head == writtenIndexHead;
        const size_t size = static_cast<size_t>(st.st_size);
        const size_t count = fits ? threads : 0;
        std::vector<std::pair<size_t, Part>> starts{{writtenIndexHead.size(), Part::records}};
        for (size_t k = 1; k < count; ++k)
            if (auto b = boundaryNear(fd, size / count * k); b && b->first > starts.back().first) starts.push_back(*b);
        ::close(fd);
        if (starts.size() < 2) return nullptr;
        for (size_t k = 0; k < starts.size(); ++k) {
            auto piece = std::make_unique<IndexPiece>();
            piece->begin = starts[k].first;
            piece->end = k + 1 < starts.size() ? starts[k + 1].first : size;
            piece->start = starts[k].second;
            piece->fileSize = size;
            pieces.push_back(std::move(piece));
        }
    }

    std::vector<std::thread> helpers;
    try {
        for (size_t k = 1; k < pieces.size(); ++k)
            helpers.emplace_back(readPiece, std::cref(file), std::ref(*pieces[k]));
    } catch (const std::system_error&) {  // no threads to be had: the rest stay unread and fail
    }
    readPiece(file, *pieces[0]);
    for (auto& t : helpers) t.join();

    return joinIndexPieces(pieces);
}

std::unique_ptr<SearchIndex> refused(const IndexDecoder& d, std::string* error) {
    if (error) *error = d.error();
    return nullptr;
}

}  // namespace

std::unique_ptr<SearchIndex> SearchIndex::load(const std::filesystem::path& file, std::string* error) {
    // Below 8 MB one thread reads a file sooner than several start.
    return loadIndex(file, error, 0, 8u << 20);
}

std::unique_ptr<SearchIndex> loadIndex(const std::filesystem::path& file, std::string* error, unsigned threads,
                                       size_t smallest) {
    // Past four, more threads bought little time and kept more memory
    // (each holds its own allocator arena).
    if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    if (threads > 1)
        if (auto index = loadInPieces(file, threads, smallest)) return index;
    FileSource source(file);
    if (!source.ok()) {
        if (error) *error = "cannot be read";
        return std::make_unique<SearchIndex>();
    }
    IndexDecoder d;
    // Room for the records up front: growing a vector of this size moves
    // every record and faults in fresh pages each time. A guess too large
    // costs only address space, too small one more growth.
    try {
        reserveRecords(d, recordsIn(source.size()));
    } catch (const std::bad_alloc&) {  // then it grows as it goes
    }
    std::unique_ptr<SearchIndex> index;
    if (IndexJSONReader::readDocument(source, d))
        index = IndexFileReader::fromDecoded(d, error);
    else
        refused(d, error);
    return index ? std::move(index) : std::make_unique<SearchIndex>();
}

}  // namespace bx
