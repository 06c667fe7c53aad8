#pragma once
// The message files whose HTML made a helper fail, so that the next start
// neither falls over them again nor keeps trying them. A small JSON file,
// written whole to a temporary file and renamed into place.
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "Isolation/IsolatedHTML.h"

namespace bx {

class UncheckedBodies {
public:
    // An empty location keeps the list in memory only. A missing or
    // unreadable file is an empty list.
    explicit UncheckedBodies(std::filesystem::path file = {});

    bool contains(const IsolatedHTML::Body& body) const;
    // Adds the body and writes the list; a list that cannot be written
    // still holds it for this run.
    void add(const IsolatedHTML::Body& body);

    static constexpr double mtimeTolerance = 1.0;

private:
    void save() const;

    std::filesystem::path file_;
    mutable std::mutex mutex_;
    std::vector<IsolatedHTML::Body> bodies_;
};

}  // namespace bx
