#pragma once
// Reads index.json's text into an index, whole or in pieces: no files, no threads.
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "Index/IndexDecoder.h"
#include "Index/SearchIndex.h"

namespace bx {

// Text that arrives in blocks (the loader's file): the reader asks for more
// when it passes the end of what it has, and hands back what lies behind it.
class IndexTextSource {
public:
    virtual ~IndexTextSource() = default;
    // Where the text begins; it stays in one stretch of memory.
    virtual const char* data() const = 0;
    // Fills on until `want` is inside what is there or the text ends;
    // returns the end of what is there.
    virtual const char* fill(const char* want) = 0;
    // Hands back what lies before `upTo`; returns where the next call has work.
    virtual const char* release(const char* upTo) = 0;
};

struct IndexJSONReader {
    // Where a piece of a file laid out as the index writes it starts or stops.
    enum class Part { records, postings, done };

    // A whole document into `d`; false with the reason in d.error().
    static bool readDocument(std::string_view text, IndexDecoder& d);
    static bool readDocument(IndexTextSource& source, IndexDecoder& d);

    // One piece of a file laid out as the index writes it: from where a
    // record or a posting list begins (`part` says which) on to the end of
    // the text, which must fall just after a comma between two of them or,
    // for the last piece, at the end of the file. When it returns true,
    // `part` says where it stopped.
    static bool readPiece(std::string_view text, IndexDecoder& d, Part& part);
    static bool readPiece(IndexTextSource& source, IndexDecoder& d, Part& part);
};

// ---- reading in pieces ------------------------------------------------------
//
// A file laid out as the index writes it (no white space, the records, then
// the postings) can be read by several threads at once, each from a place
// where a record or a posting list begins. The places are found by their
// look alone, so each piece must end exactly where the next one starts, in
// the same part of the file, and the last at the file's end; then together
// they read what one reader would have. When any piece does not (a file
// written otherwise, or text that only looks like a boundary), the file is
// read again the ordinary way, which also says what is wrong with it.

// How every file the index writes begins.
constexpr std::string_view writtenIndexHead = R"({"version":4,"records":[)";

// The first place in `window` (the file's bytes from `at`) where a record or
// a posting list begins just after a comma, with its part.
std::optional<std::pair<size_t, IndexJSONReader::Part>> indexBoundaryIn(std::string_view window, size_t at);

struct IndexPiece {
    size_t begin = 0;
    size_t end = 0;
    size_t fileSize = 0;
    IndexJSONReader::Part start = IndexJSONReader::Part::records;
    IndexJSONReader::Part reached = IndexJSONReader::Part::records;
    IndexDecoder d;
    bool ok = false;
};

// The pieces read, joined into one index (their records and postings moved
// out), or nullptr when a piece did not end where the next begins or the
// whole is inconsistent: the caller then reads the file whole.
std::unique_ptr<SearchIndex> joinIndexPieces(std::vector<std::unique_ptr<IndexPiece>>& pieces);

}  // namespace bx
