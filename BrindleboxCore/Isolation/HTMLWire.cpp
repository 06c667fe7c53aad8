/*
 * Encodes and decodes the frames exchanged with the HTML helper process: a length header, then
 * fields written by `Writer` and read back by `Reader` in exactly the same order. Integers travel
 * as eight little-endian bytes and strings as a length followed by their bytes. Requests carry an
 * op byte, a number and a CPU budget before the body; answers start with the request's number and
 * a status, which `HTMLHelperProcess::call` checks. The `put`/`get` pairs mirror each other field
 * by field, so a change to one must be made to its partner. `withData` later splices base64
 * attachment data into a prepared document at the offsets the helper reported.
 */
#include "Isolation/HTMLWire.h"

#include <algorithm>

#include "Util/Base64.h"
#include "Util/LargePages.h"

namespace bx::htmlwire {

void Writer::u64(uint64_t v) {
    for (int i = 0; i < 8; ++i) bytes_.push_back(char((v >> (8 * i)) & 0xff));
}

void Writer::str(std::string_view s) {
    u64(s.size());
    bytes_.append(s);
}

// Fills the first `headerBytes` bytes with the length of everything after them; the writer must
// therefore start with that many placeholder bytes, and it is consumed by the call.
std::string Writer::frame() && {
    const uint64_t n = bytes_.size() - headerBytes;
    for (size_t i = 0; i < headerBytes; ++i) bytes_[i] = char((n >> (8 * i)) & 0xff);
    return std::move(bytes_);
}

// A header shorter than `headerBytes` yields only the bytes present, so a truncated header gives a
// smaller length rather than reading past its end.
uint64_t frameLength(std::string_view header) {
    uint64_t n = 0;
    for (size_t i = 0; i < headerBytes && i < header.size(); ++i) n |= uint64_t(uint8_t(header[i])) << (8 * i);
    return n;
}

// Once a read fails the reader stays failed: every later read returns empty, and `u8`/`u64` give
// 0, so callers may check `ok()` once after a run of reads.
std::string_view Reader::take(size_t n) {
    if (!ok_ || rest_.size() < n) {
        ok_ = false;
        return {};
    }
    std::string_view out = rest_.substr(0, n);
    rest_.remove_prefix(n);
    return out;
}

uint8_t Reader::u8() {
    const auto b = take(1);
    return b.empty() ? 0 : uint8_t(b[0]);
}

uint64_t Reader::u64() {
    const auto b = take(8);
    return b.empty() ? 0 : frameLength(b);
}

std::string Reader::str() {
    const uint64_t n = u64();
    // The claimed length is compared with what remains before narrowing to `size_t`, so an
    // oversized count fails instead of wrapping or allocating.
    if (!ok_ || n > rest_.size()) {
        ok_ = false;
        return {};
    }
    return std::string(take(size_t(n)));
}

namespace {

void putHead(Writer& w, Op op, uint64_t number, uint32_t cpuSeconds) {
    w.u8(uint8_t(op));
    w.u64(number);
    w.u64(cpuSeconds);
}

// Where a request frame holds its number: after the length and the op.
constexpr size_t numberAt = headerBytes + 1;

// A part travels without its data: the helper leaves each data address's
// base64 to the application (HTMLFacts::InlineSpot).
void putAttachment(Writer& w, const MailAttachment& a) {
    w.u64(uint64_t(a.id));
    w.str(a.filename);
    w.str(a.mimeType);
    w.str(a.contentID.value_or(""));
    w.u8(a.isInline ? 1 : 0);
}

}  // namespace

// Prepare frames are built by `encodePrepare` with number 0 and then numbered in place, so a
// prepared frame can be renumbered without encoding it again.
std::string encode(const Request& r) {
    if (r.op == Op::prepare) {
        std::string frame = encodePrepare(r.html, r.attachments, r.remote, r.cpuSeconds);
        setNumber(frame, r.number);
        return frame;
    }
    Writer w;
    putHead(w, r.op, r.number, r.cpuSeconds);
    w.str(r.html);
    return std::move(w).frame();
}

void setNumber(std::string& frame, uint64_t number) {
    // A frame too short to hold a number is left unchanged.
    if (frame.size() < numberAt + 8) return;
    for (size_t i = 0; i < 8; ++i) frame[numberAt + i] = char((number >> (8 * i)) & 0xff);
}

// A frame with nothing after its header reads as `inspect`.
Op opOf(std::string_view frame) { return frame.size() > headerBytes ? Op(uint8_t(frame[headerBytes])) : Op::inspect; }

uint64_t maxAnswerBytes(Op op, uint64_t requestBytes) {
    // What the inspector writes grows with what it reads: a body of "<"
    // comes back as "&lt;", a text of quotes as "&quot;", and a remote
    // image drawn as a placeholder gains a box (about twelve times a short
    // tag). The reports list parts of the body (link texts, hosts,
    // addresses), each at most once per element.
    constexpr uint64_t MiB = uint64_t(1) << 20;
    // The clamp keeps the products below 2^64: at most 32 × 2^36 = 2^41. For example, a 100 KiB
    // inspect request allows 4 × 102400 + 1 MiB = 1458176 answer bytes.
    const uint64_t n = std::min<uint64_t>(requestBytes, uint64_t(1) << 36);
    switch (op) {
        case Op::inspect:
        case Op::shown: return 4 * n + MiB;
        case Op::prepare: return 32 * n + 4 * MiB;
        case Op::plainTextDocument: return 16 * n + 4 * MiB;
        case Op::heads: return 4 * MiB;
    }
    // Reached only for op bytes outside the enumeration.
    return MiB;
}

Writer answerTo(uint64_t number, Status status) {
    Writer w;
    w.u64(number);
    w.u8(uint8_t(status));
    return w;
}

std::string encodePrepare(std::string_view html, const std::vector<MailAttachment>& attachments,
                          HTMLFacts::RemoteImages remote, uint32_t cpuSeconds) {
    Writer w;
    putHead(w, Op::prepare, 0, cpuSeconds);
    w.str(html);
    // Byte 0 means remote images allowed; any other value is decoded as placeholders.
    w.u8(remote == HTMLFacts::RemoteImages::allowed ? 0 : 1);
    const std::vector<const MailAttachment*> inlinable = inlinableParts(attachments);
    w.u64(inlinable.size());
    for (const auto* a : inlinable) putAttachment(w, *a);
    return std::move(w).frame();
}

// `body` is the frame without its length header: decoding starts at the op byte.
std::optional<Request> decodeRequest(std::string_view body) {
    Reader r(body);
    Request out;
    const uint8_t op = r.u8();
    switch (Op(op)) {
        case Op::inspect:
        case Op::prepare:
        case Op::shown:
        case Op::plainTextDocument:
        case Op::heads: break;
        default: return std::nullopt;
    }
    out.op = Op(op);
    out.number = r.u64();
    out.cpuSeconds = uint32_t(std::min<uint64_t>(r.u64(), UINT32_MAX));
    out.html = r.str();
    if (out.op == Op::prepare) {
        out.remote = r.u8() ? HTMLFacts::RemoteImages::placeholders : HTMLFacts::RemoteImages::allowed;
        const uint64_t n = r.u64();
        // The loop stops as soon as the reader runs dry, so a false count cannot grow the list
        // past what the bytes actually hold.
        for (uint64_t i = 0; i < n && r.ok(); ++i) {
            MailAttachment a;
            a.id = int(r.u64());
            a.filename = r.str();
            a.mimeType = r.str();
            std::string cid = r.str();
            // An empty content ID becomes no ID, matching the `value_or("")` used when encoding.
            if (!cid.empty()) a.contentID = std::move(cid);
            a.isInline = r.u8() != 0;
            out.attachments.push_back(std::move(a));
        }
    }
    // Trailing bytes after the last field reject the whole request.
    if (!r.atEnd()) return std::nullopt;
    return out;
}

namespace {

void put(Writer& w, const std::optional<LinkWarning>& lw) {
    w.u8(lw ? 1 : 0);
    if (!lw) return;
    for (const auto* s : {&lw->shownText, &lw->shownDomain, &lw->actualHost, &lw->href}) w.str(*s);
}

bool get(Reader& r, std::optional<LinkWarning>& out) {
    out.reset();
    // An absence byte of 0 is a valid, empty result; failure is reported only through the reader.
    if (!r.u8()) return r.ok();
    LinkWarning lw;
    for (auto* s : {&lw.shownText, &lw.shownDomain, &lw.actualHost, &lw.href}) *s = r.str();
    if (r.ok()) out = std::move(lw);
    return r.ok();
}

}  // namespace

void put(Writer& w, const HTMLReport& r) {
    w.u64(uint64_t(r.remoteImageCount));
    w.u64(uint64_t(r.trackerCount));
    w.u64(r.trackerHosts.size());
    for (const auto& h : r.trackerHosts) w.str(h);
    w.u64(r.linkWarnings.size());
    for (const auto& lw : r.linkWarnings) put(w, std::optional<LinkWarning>(lw));
}

bool get(Reader& r, HTMLReport& out) {
    out = HTMLReport();
    out.remoteImageCount = int(r.u64());
    out.trackerCount = int(r.u64());
    for (uint64_t i = 0, n = r.u64(); i < n && r.ok(); ++i) out.trackerHosts.push_back(r.str());
    for (uint64_t i = 0, n = r.u64(); i < n && r.ok(); ++i) {
        std::optional<LinkWarning> lw;
        // Marking the reader failed also ends both loops and makes the caller's result false.
        if (!get(r, lw) || !lw) r.fail();  // a list entry must hold a warning
        else out.linkWarnings.push_back(std::move(*lw));
    }
    return r.ok();
}

void put(Writer& w, const HTMLFacts::Prepared& p) {
    put(w, p.report);
    w.str(p.document);
    w.u64(p.spots.size());
    for (const auto& spot : p.spots) {
        w.u64(spot.offset);
        w.u64(spot.part);
    }
    w.u8(p.shown ? 1 : 0);
    if (p.shown) put(w, *p.shown);
}

bool get(Reader& r, HTMLFacts::Prepared& out) {
    out = HTMLFacts::Prepared();
    if (!get(r, out.report)) return false;
    out.document = r.str();
    for (uint64_t i = 0, n = r.u64(); i < n && r.ok(); ++i) {
        HTMLFacts::InlineSpot spot;
        spot.offset = size_t(r.u64());
        spot.part = size_t(r.u64());
        out.spots.push_back(spot);
    }
    // When the nested `Shown` fails to decode it is not stored, and the reader's failure makes the
    // function return false.
    if (r.u8()) {
        HTMLFacts::Shown shown;
        if (get(r, shown)) out.shown = std::move(shown);
    }
    return r.ok();
}

// Each spot must lie within the document, at or after the previous one, and name a valid part; any
// violation returns nothing. For a 1000-byte document with spots at 200 and 600, the output is
// bytes 0–200, the first part's base64, bytes 200–600, the second part's base64, then bytes
// 600–1000.
std::optional<std::string> withData(std::string document, const std::vector<HTMLFacts::InlineSpot>& spots,
                                    const std::vector<const MailAttachment*>& parts) {
    if (spots.empty()) return document;
    size_t size = document.size(), at = 0;
    // The first pass only validates and sums the final size, so the output is reserved once and
    // never reallocates while appending.
    for (const auto& spot : spots) {
        if (spot.offset < at || spot.offset > document.size() || spot.part >= parts.size()) return std::nullopt;
        at = spot.offset;
        size += base64Size(parts[spot.part]->size());
    }
    std::string out;
    out.reserve(size);
    if (size >= 4 * LargePages::size) LargePages::advise(out.data(), out.capacity());
    at = 0;
    for (const auto& spot : spots) {
        out.append(document, at, spot.offset - at);
        base64Into(out, parts[spot.part]->data());
        at = spot.offset;
    }
    out.append(document, at);
    return out;
}

// Keeps attachment order and returns pointers into `attachments`, valid only while that vector is
// unchanged. `encodePrepare` sends parts in this order, so indexing this list by `spot.part` in
// `withData` selects the matching attachment.
std::vector<const MailAttachment*> inlinableParts(const std::vector<MailAttachment>& attachments) {
    std::vector<const MailAttachment*> out;
    for (const auto& a : attachments)
        if (a.contentID && !a.contentID->empty() && a.size() <= HTMLFacts::maxInlineBytes) out.push_back(&a);
    return out;
}

void put(Writer& w, const HTMLFacts::Shown& s) {
    w.u64(s.images.size());
    for (const auto& i : s.images) w.str(i);
    w.u64(s.links.size());
    for (const auto& l : s.links) {
        w.str(l.href);
        w.str(l.target);
        w.str(l.text);
    }
}

bool get(Reader& r, HTMLFacts::Shown& out) {
    out = HTMLFacts::Shown();
    for (uint64_t i = 0, n = r.u64(); i < n && r.ok(); ++i) out.images.push_back(r.str());
    for (uint64_t i = 0, n = r.u64(); i < n && r.ok(); ++i) {
        HTMLFacts::Link l;
        l.href = r.str();
        l.target = r.str();
        l.text = r.str();
        out.links.push_back(std::move(l));
    }
    return r.ok();
}

}  // namespace bx::htmlwire
