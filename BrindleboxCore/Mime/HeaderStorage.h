#pragma once
#include <cstring>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <string>
#include <string_view>

#include "Mime/MIMEHeaders.h"

namespace bx {

// Unfolded, repaired and decoded header values of one message, carved from
// one block of memory instead of a heap allocation each; freed together when
// the last copy of the message's headers goes.
struct HeaderStorage {
    // The message's bytes where the parse holds them: fields read in place
    // point into them, so copied-out headers keep them alive.
    std::shared_ptr<const std::string> source;

    std::string_view copy(std::string_view s) {
        if (s.empty()) return {};
        char* p = static_cast<char*>(arena_.allocate(s.size(), 1));
        std::memcpy(p, s.data(), s.size());
        return {p, s.size()};
    }
    // Room for `n` bytes the caller fills; unused tail bytes are simply lost.
    char* room(std::size_t n) { return static_cast<char*>(arena_.allocate(n ? n : 1, 1)); }

    // Held by what adds to the storage once the parse is done (decoded(),
    // add()): copies sharing it may be on several threads at once.
    std::mutex decodeLock;

private:
    // Most messages' rewritten values fit here: no allocation beyond the storage's own.
    alignas(16) unsigned char first_[1024];
    std::pmr::monotonic_buffer_resource arena_{first_, sizeof first_};
};

}  // namespace bx
