// Index text read in pieces, as the loader's threads read a large file, against the same text read whole.
// The pieces start where a record or posting list only seems to begin; when
// they all join up, the index they make must be the one the whole text
// decodes to, or the loader would trust a file that one reader refuses or
// reads otherwise.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "Index/IndexJSONReader.h"
#include "Index/SearchIndex.h"

using Part = bx::IndexJSONReader::Part;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (text.substr(0, bx::writtenIndexHead.size()) != bx::writtenIndexHead) return 0;
    std::unique_ptr<bx::SearchIndex> whole;
    bool decoded = false;

    // Split as the loader does for 2 to 6 threads: each cut moved on to the
    // first boundary after an even share of the text.
    for (size_t count = 2; count <= 6; ++count) {
        std::vector<std::pair<size_t, Part>> starts{{bx::writtenIndexHead.size(), Part::records}};
        for (size_t k = 1; k < count; ++k) {
            const size_t from = size / count * k;
            if (auto b = bx::indexBoundaryIn(text.substr(from), from); b && b->first > starts.back().first)
                starts.push_back(*b);
        }
        if (starts.size() < 2) continue;
        std::vector<std::unique_ptr<bx::IndexPiece>> pieces;
        for (size_t k = 0; k < starts.size(); ++k) {
            auto piece = std::make_unique<bx::IndexPiece>();
            piece->begin = starts[k].first;
            piece->end = k + 1 < starts.size() ? starts[k + 1].first : size;
            piece->start = starts[k].second;
            piece->fileSize = size;
            Part part = piece->start;
            piece->ok =
                bx::IndexJSONReader::readPiece(text.substr(piece->begin, piece->end - piece->begin), piece->d, part);
            piece->reached = part;
            pieces.push_back(std::move(piece));
        }
        auto joined = bx::joinIndexPieces(pieces);
        if (!joined) continue;  // the loader reads the file whole then
        if (!decoded) {
            whole = bx::SearchIndex::decode(text);
            decoded = true;
        }
        if (!whole || joined->encode() != whole->encode()) std::abort();
    }
    return 0;
}
