#pragma once
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

struct PeerResult {
    std::size_t decodedBytes = 0;
    std::size_t headerBytes = 0;
    std::size_t headerFields = 0;  // fields whose value was read decoded
    std::size_t leaves = 0;
};

// What the peer read, kept for a comparison with ours (not while timed):
// every field's decoded value in tree order, every leaf's decoded bytes.
struct PeerOutput {
    std::vector<std::string> fieldValues;
    std::vector<std::string> leafBodies;
};

// What the peer is asked to do, and how it is set up for it.
enum class PeerForm {
    // The subject, date and address headers; a charset filter opened for each
    // text part (the form the earlier figures were taken in).
    named,
    // Every field of every header block read decoded, and one charset filter
    // per charset kept for the whole run and reset between parts.
    all,
};

void gmimeInit(PeerForm form);
PeerResult gmimeParseAndDecode(const std::string& msg, PeerForm form, PeerOutput* out = nullptr);
