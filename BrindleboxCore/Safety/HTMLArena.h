#pragma once
// The memory the parser builds one tree in, dropped whole when the tree is done with.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <iterator>
#include <new>
#include <utility>
#include <vector>

#include "Util/LargePages.h"

namespace bx::html {

// Blocks of a large page, kept from the last parses that ended for the
// next to start in: most mail needs no more, and a fresh large page is
// zeroed by the system on its first touch, milliseconds on a virtual machine,
// and paid again each time by the GUI thread that parses a small document
// as it opens it. Two, for the document shown is parsed again while the
// body's tree is still held.
inline std::atomic<char*> keptBlocks[2] = {nullptr, nullptr};

// Gumbo's nodes live in one arena that is dropped whole: freeing them node
// by node recurses as deep as the markup nests. The parser frees many small
// buffers while it runs; those are reused by size, so the arena grows with
// the tree, not with the work. The first block is sized from the markup and
// each later one as large as all before it; blocks are memory in large
// pages, touched only as the tree fills them, fresh but for a first block
// kept from a parse before (keptBlocks).
class Arena {
public:
    explicit Arena(size_t input) : first_(std::clamp<size_t>(input * 2, minBlock, maxBlock)), next_(first_) {}
    ~Arena() { clear(); }
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;

    static void* allocate(void* self, size_t n) { return static_cast<Arena*>(self)->take(n); }
    static void release(void* self, void* p) { static_cast<Arena*>(self)->give(p); }

    // Room for `n` bytes that lives as long as the arena.
    char* bytes(size_t n) { return static_cast<char*>(take(n)); }

    // Drops everything taken so far.
    void clear() {
        for (const auto& [base, size] : blocks_) {
            char* const block = base;
            if (size == LargePages::size && std::any_of(std::begin(keptBlocks), std::end(keptBlocks), [block](auto& kept) {
                    char* none = nullptr;
                    return kept.compare_exchange_strong(none, block);
                }))
                continue;
            LargePages::unmap(base, size);
        }
        blocks_.clear();
        std::fill(std::begin(free_), std::end(free_), nullptr);
        used_ = size_ = 0;
        next_ = first_;
    }

private:
    static constexpr size_t header = 16, classes = 64;  // reused sizes: up to 1 KiB, in steps of 16
    static constexpr size_t minBlock = LargePages::size, maxBlock = size_t(256) << 20;

    void* take(size_t n) {
        n = (n + 15) & ~size_t(15);
        const size_t cls = n / 16;
        if (cls < classes && free_[cls]) {
            void* p = free_[cls];
            free_[cls] = *static_cast<void**>(p);
            return p;
        }
        const size_t need = n + header;
        if (blocks_.empty() || used_ + need > size_) {
            size_ = (std::max(need, next_) + LargePages::size - 1) & ~(LargePages::size - 1);
            next_ = std::min(next_ + size_, maxBlock);
            void* block = nullptr;
            if (size_ == LargePages::size)
                for (auto& kept : keptBlocks)
                    if ((block = kept.exchange(nullptr))) break;
            if (!block) block = LargePages::map(size_);
            if (!block) throw std::bad_alloc();
            blocks_.emplace_back(static_cast<char*>(block), size_);
            used_ = 0;
        }
        char* p = blocks_.back().first + used_;
        used_ += need;
        *reinterpret_cast<size_t*>(p) = n;
        return p + header;
    }
    void give(void* p) {
        if (!p) return;
        const size_t n = *reinterpret_cast<size_t*>(static_cast<char*>(p) - header);
        const size_t cls = n / 16;
        if (cls >= classes) return;
        *static_cast<void**>(p) = free_[cls];
        free_[cls] = p;
    }

    std::vector<std::pair<char*, size_t>> blocks_;
    void* free_[classes] = {};
    size_t used_ = 0, size_ = 0, first_, next_;
};

}  // namespace bx::html
