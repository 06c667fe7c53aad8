#pragma once
// The bytes that travel between the application and the HTML helper: one
// request, one answer, each a length-prefixed frame of plain fields. Every
// request carries a number and its answer starts with the same number, so
// an answer can never be taken for another request's. Both sides are built
// from this one file, so they cannot drift apart.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Mime/MailAttachment.h"
#include "Safety/HTMLFacts.h"

namespace bx::htmlwire {

enum class Op : uint8_t {
    inspect = 1,
    prepare = 2,
    shown = 3,
    plainTextDocument = 5,
    heads = 6,
};

// Appends fields to a frame under construction.
class Writer {
public:
    void u8(uint8_t v) { bytes_.push_back(char(v)); }
    void u64(uint64_t v);
    void str(std::string_view s);
    // The finished frame: its length (8 bytes, little endian), then the fields.
    std::string frame() &&;

private:
    std::string bytes_ = std::string(8, '\0');
};

// Reads the fields of one frame's body; every read checks the bounds, and a
// frame that runs short leaves the reader failed rather than reading on.
class Reader {
public:
    explicit Reader(std::string_view body) : rest_(body) {}
    uint8_t u8();
    uint64_t u64();
    std::string str();
    bool ok() const { return ok_; }
    void fail() { ok_ = false; }
    bool atEnd() const { return ok_ && rest_.empty(); }

private:
    std::string_view take(size_t n);
    std::string_view rest_;
    bool ok_ = true;
};

// The length a frame's first 8 bytes announce.
uint64_t frameLength(std::string_view header);
constexpr size_t headerBytes = 8;

// A request: the operation, its number, the CPU seconds it may use, and its
// fields.
struct Request {
    Op op = Op::inspect;
    uint64_t number = 0;
    uint32_t cpuSeconds = 0;
    std::string html;                         // inspect, prepare, shown, plainTextDocument
    HTMLFacts::RemoteImages remote = HTMLFacts::RemoteImages::allowed;
    std::vector<MailAttachment> attachments;  // prepare: the parts a "cid:" address may name
};

std::string encode(const Request& r);
std::optional<Request> decodeRequest(std::string_view body);
// Numbers a finished request frame afresh, so that a retry of a large
// request is not encoded twice.
void setNumber(std::string& frame, uint64_t number);
// The op of a finished request frame.
Op opOf(std::string_view frame);

// The most an honest answer to a request of this op and size can hold: the
// client reads no more than this, and never sets aside room for more than
// has arrived.
uint64_t maxAnswerBytes(Op op, uint64_t requestBytes);

// An answer starts with its request's number and a status: 0 answered (the
// op's fields follow), 1 refused (the helper could not finish, out of
// memory under its limit most likely; nothing follows).
enum class Status : uint8_t { answered = 0, refused = 1 };
Writer answerTo(uint64_t number, Status status);
constexpr size_t answerHeadBytes = 9;
// Only the parts prepare can inline travel (inlinableParts), and only their
// names and types: the helper answers where their data goes, and the
// application writes it there (withData).
std::string encodePrepare(std::string_view html, const std::vector<MailAttachment>& attachments,
                          HTMLFacts::RemoteImages remote, uint32_t cpuSeconds);

// The parts of `attachments` a prepared document may inline, in the order
// the helper numbers them.
std::vector<const MailAttachment*> inlinableParts(const std::vector<MailAttachment>& attachments);
// A prepared document with each part's base64 written at its spot, as the
// helper would have written it; nothing when the spots do not fit it.
std::optional<std::string> withData(std::string document, const std::vector<HTMLFacts::InlineSpot>& spots,
                                    const std::vector<const MailAttachment*>& parts);

void put(Writer& w, const HTMLReport& r);
void put(Writer& w, const HTMLFacts::Prepared& p);
bool get(Reader& r, HTMLFacts::Prepared& out);
void put(Writer& w, const HTMLFacts::Shown& s);
bool get(Reader& r, HTMLReport& out);
bool get(Reader& r, HTMLFacts::Shown& out);

}  // namespace bx::htmlwire
