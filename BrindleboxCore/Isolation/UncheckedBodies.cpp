/*
 * Loads, queries and updates the saved list of message bodies that made a helper fail. The
 * constructor reads the JSON list once and keeps each well-formed entry in memory. contains and
 * add both take the mutex. add then rewrites the whole file through save while still holding it,
 * so save needs no lock of its own. An entry matches on exact path and size and on a modification
 * time within mtimeTolerance.
 */
#include "Isolation/UncheckedBodies.h"

#include <cmath>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "Util/AtomicFile.h"

namespace bx {

UncheckedBodies::UncheckedBodies(std::filesystem::path file) : file_(std::move(file)) {
    if (file_.empty()) return;
    std::ifstream in(file_, std::ios::binary);
    if (!in) return;
    std::stringstream text;
    text << in.rdbuf();
    // With exceptions off, malformed JSON gives a discarded value, which is no object, so the list
    // stays empty instead of throwing.
    const nlohmann::json j = nlohmann::json::parse(text.str(), nullptr, false);
    if (!j.is_object() || !j.contains("bodies") || !j["bodies"].is_array()) return;
    for (const auto& b : j["bodies"]) {
        if (!b.is_object()) continue;
        const auto path = b.find("path"), size = b.find("size"), mtime = b.find("mtime");
        // An entry with a missing or wrongly typed field is dropped alone, and the rest still
        // load; size must be an integer, mtime any number.
        if (path == b.end() || !path->is_string() || size == b.end() || !size->is_number_integer() ||
            mtime == b.end() || !mtime->is_number())
            continue;
        bodies_.push_back({path->get<std::string>(), size->get<int64_t>(), mtime->get<double>()});
    }
}

bool UncheckedBodies::contains(const IsolatedHTML::Body& body) const {
    std::lock_guard lock(mutex_);
    // Size must match exactly, but times 100.4 and 101.2 still match, being 0.8 apart, within the
    // 1.0 tolerance.
    for (const auto& b : bodies_)
        if (b.path == body.path && b.size == body.size && std::fabs(b.mtime - body.mtime) <= mtimeTolerance)
            return true;
    return false;
}

void UncheckedBodies::add(const IsolatedHTML::Body& body) {
    std::lock_guard lock(mutex_);
    // Keeps at most one entry per path: a listed path gets the new size and time instead of a
    // second entry.
    for (auto& b : bodies_)
        if (b.path == body.path) {  // the file changed: its newest state is the one that counts
            b = body;
            save();
            return;
        }
    bodies_.push_back(body);
    save();
}

void UncheckedBodies::save() const {
    if (file_.empty()) return;
    nlohmann::json list = nlohmann::json::array();
    for (const auto& b : bodies_) list.push_back({{"path", b.path}, {"size", b.size}, {"mtime", b.mtime}});
    const nlohmann::json j = {{"version", 1}, {"bodies", std::move(list)}};
    try {
        std::error_code ec;
        // A directory that cannot be made is ignored here; the write below then fails and is
        // caught.
        std::filesystem::create_directories(file_.parent_path(), ec);
        writeFileAtomically(file_, j.dump());
    } catch (const std::exception&) {
        // Remembered for this run all the same.
    }
}

}  // namespace bx
