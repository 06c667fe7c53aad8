#include "Mime/MIMEParser.h"

#include <algorithm>
#include <cstring>

#include "Mime/AddressParser.h"
#include "Mime/Charsets.h"
#include "Mime/EncodedWords.h"
#include "Mime/HeaderParams.h"
#include "Mime/HeaderStorage.h"
#include "Mime/MailDate.h"
#include "Mime/MimeText.h"
#include "Mime/MimeTypes.h"
#include "Mime/TransferDecoding.h"
#include "Util/Unicode.h"

namespace bx {

namespace {

// A header field line as parseHeaders reads one: a name without spaces, then ":".
bool isFieldLine(std::string_view line) {
    if (line.empty() || line[0] == ' ' || line[0] == '\t') return false;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view name = trimSpacesTabs(line.substr(0, colon));
    return !name.empty() && name.find(' ') == std::string_view::npos;
}

std::string_view lineAt(std::string_view bytes, std::size_t start, std::size_t& lf) {
    const void* hit = std::memchr(bytes.data() + start, '\n', bytes.size() - start);
    lf = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - bytes.data()) : std::string_view::npos;
    std::string_view line = bytes.substr(start, (hit ? lf : bytes.size()) - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

}  // namespace

// The header ends at a blank line, or at a line that is neither a field nor a
// continuation: mail whose body follows the fields without a blank line, or a
// file that has no header at all, keeps its body. Such a line still counts as
// header when a field follows it, which keeps a part header whose wrapped
// second line lost its leading blank in one piece.
MIMEParser::HeaderBodySplit MIMEParser::splitHeaderBody(std::string_view bytes) {
    const std::size_t n = bytes.size();
    if (n == 0) return {{}, 0, 0};
    if (bytes[0] == '\n') return {{}, 1, n};
    if (n >= 2 && bytes[0] == '\r' && bytes[1] == '\n') return {{}, 2, n};
    auto headerBefore = [&](std::size_t lineStart) {
        return lineStart == 0 ? std::string_view{} : bytes.substr(0, lineStart - 1);
    };
    std::size_t start = 0;
    while (start < n) {
        std::size_t lf;
        const std::string_view line = lineAt(bytes, start, lf);
        if (lf == std::string_view::npos) break;  // the last line, with no line end: still header
        const std::size_t next = lf + 1;
        if (line.empty()) return {headerBefore(start), next, n};
        if (line[0] != ' ' && line[0] != '\t' && !isFieldLine(line)) {
            std::size_t lf2;
            if (next >= n || !isFieldLine(lineAt(bytes, next, lf2))) return {headerBefore(start), start, n};
        }
        start = next;
    }
    // The last line has no line end. Text that is not a field there is body.
    if (start < n) {
        std::size_t lf;
        const std::string_view line = lineAt(bytes, start, lf);
        if (!line.empty() && line[0] != ' ' && line[0] != '\t' && !isFieldLine(line))
            return {headerBefore(start), start, n};
    }
    return {bytes, n, n};
}

// Fields are cut as views into `bytes`; only a folded value, or one that is
// not UTF-8, is written out, into the storage. Line ends, colons and blanks
// are ASCII, so the block is cut as bytes and each field read when complete.
std::size_t MIMEParser::readHeaders(std::string_view bytes, MIMEHeaders& h, bool findEnd) {
    HeaderStorage& store = *h.storage;
    // The field being read: its name, the first line's value, and (when lines
    // continue it) where its last continuation line ends.
    bool pending = false;
    std::string_view name, first;
    std::size_t foldedFrom = 0, foldedTo = 0;  // continuation lines, as bytes
    auto finish = [&] {
        if (!pending) return;
        pending = false;
        std::string_view value = first;
        if (foldedTo > foldedFrom) {
            // Each continuation adds a space and its trimmed line: never more
            // than the line end and line it replaces.
            char* out = store.room(first.size() + (foldedTo - foldedFrom));
            char* o = out;
            std::memcpy(o, first.data(), first.size());
            o += first.size();
            std::size_t at = foldedFrom;
            while (at < foldedTo) {
                const void* hit = std::memchr(bytes.data() + at, '\n', foldedTo - at);
                const std::size_t lf = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - bytes.data()) : foldedTo;
                std::string_view line = bytes.substr(at, lf - at);
                if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
                line = trimSpacesTabs(line);
                *o++ = ' ';
                std::memcpy(o, line.data(), line.size());
                o += line.size();
                at = lf + 1;
            }
            value = std::string_view(out, static_cast<std::size_t>(o - out));
        }
        // Each field is read on its own (UTF-8, else Windows-1252), so one raw
        // 8-bit byte in one field does not garble every other field of the block.
        if (!Charsets::isValidUTF8(name) || !Charsets::isValidUTF8(value)) {
            name = store.copy(Charsets::fromWindows1252(name));
            value = store.copy(Charsets::fromWindows1252(value));
        }
        h.fields.push_back({name, value});
    };
    const std::size_t n = bytes.size();
    std::size_t start = 0;
    for (;;) {
        const void* hit = start < n ? std::memchr(bytes.data() + start, '\n', n - start) : nullptr;
        const std::size_t lf = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - bytes.data()) : n;
        std::string_view line = bytes.substr(start, lf - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Where the block ends, as splitHeaderBody finds it, in the same pass.
        if (findEnd) {
            if (line.empty() && hit) {
                finish();
                return lf + 1;
            }
            if (!line.empty() && line[0] != ' ' && line[0] != '\t' && !isFieldLine(line)) {
                std::size_t lf2;
                if (!hit || lf + 1 >= n || !isFieldLine(lineAt(bytes, lf + 1, lf2))) {
                    finish();
                    return start;
                }
            }
        }
        if (line.empty()) {
            finish();
        } else if (line[0] == ' ' || line[0] == '\t') {
            if (pending) {
                if (foldedTo == foldedFrom) foldedFrom = start;
                foldedTo = lf;
            }
        } else {
            finish();
            std::size_t colon = line.find(':');
            if (colon != std::string_view::npos) {
                std::string_view nm = trimSpacesTabs(line.substr(0, colon));
                if (!nm.empty() && nm.find(' ') == std::string_view::npos) {
                    name = nm;
                    first = trimSpacesTabs(line.substr(colon + 1));
                    foldedFrom = foldedTo = 0;
                    pending = true;
                }
            }
        }
        if (!hit) break;
        start = lf + 1;
    }
    finish();
    return n;
}

MIMEHeaders MIMEParser::parseHeaders(std::string_view bytes) {
    // The result owns what it points into: the block is copied into its storage.
    MIMEHeaders h;
    h.storage = std::make_shared<HeaderStorage>();
    readHeaders(h.storage->copy(bytes), h, false);
    return h;
}

std::vector<std::string_view> MIMEParser::splitMultipart(std::string_view body, std::string_view boundary) {
    DashLines lines;
    return splitMultipart(body, boundary, lines);
}

std::vector<std::string_view> MIMEParser::splitMultipart(std::string_view body, std::string_view boundary,
                                                         DashLines& lines) {
    std::vector<std::string_view> parts;
    std::string delim = "--";
    delim.append(boundary);
    const std::size_t n = body.size();

    auto trimmedPart = [&](std::size_t from, std::size_t to) {
        if (to > from && body[to - 1] == '\n') --to;
        if (to > from && body[to - 1] == '\r') --to;
        return body.substr(from, to - from);
    };

    bool open = false;  // a delimiter line has been seen
    std::size_t partStart = 0;
    // Only lines that start with "--" matter: they are found by their "-",
    // which a base64 body (most of a message's bytes) never holds, instead
    // of line by line. The outermost multipart notes every such line; one
    // inside it looks only at those within its body instead of reading its
    // bytes again.
    const char* const b = body.data();
    const char* const e = b + n;
    const bool scanning = !lines.scanned;
    std::size_t listed = scanning ? 0
                                  : static_cast<std::size_t>(std::lower_bound(lines.starts.begin(), lines.starts.end(), b) -
                                                             lines.starts.begin());
    const char* scanFrom = b;
    auto nextDashLine = [&]() -> const char* {
        if (!scanning) return listed < lines.starts.size() && lines.starts[listed] < e ? lines.starts[listed++] : nullptr;
        while (scanFrom < e) {
            const void* found = std::memchr(scanFrom, '-', static_cast<std::size_t>(e - scanFrom));
            if (!found) break;
            const char* hit = static_cast<const char*>(found);
            scanFrom = hit + 1;
            if (hit + 1 < e && hit[1] == '-' && (hit == b || hit[-1] == '\n')) {
                scanFrom = hit + 2;
                lines.starts.push_back(hit);
                return hit;
            }
        }
        scanFrom = e;
        return nullptr;
    };
    // Lines before `from` were read already.
    std::size_t from = 0;
    for (const char* dash; (dash = nextDashLine());) {
        const std::size_t lineStart = static_cast<std::size_t>(dash - b);
        if (lineStart < from || body.substr(lineStart, delim.size()) != delim) continue;
        const void* hit = std::memchr(body.data() + lineStart, '\n', n - lineStart);
        const std::size_t lineEnd = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - body.data()) : n;
        const std::size_t next = hit ? lineEnd + 1 : n;
        from = next;
        const std::string_view line = body.substr(lineStart, lineEnd - lineStart);
        // A boundary holding a line break is on no line.
        if (line.size() < delim.size()) continue;
        // The rest, with every space, tab and CR removed, must be empty or start with "--".
        char first = 0, second = 0;
        int seen = 0;
        for (std::size_t k = delim.size(); k < line.size() && seen < 2; ++k) {
            char c = line[k];
            if (c == ' ' || c == '\t' || c == '\r') continue;
            (seen == 0 ? first : second) = c;
            ++seen;
        }
        const bool isPart = seen == 0;
        const bool isClose = seen == 2 && first == '-' && second == '-';
        if (!isPart && !isClose) continue;
        if (open) parts.push_back(trimmedPart(partStart, lineStart));
        if (isClose) return parts;
        open = true;
        partStart = next;
    }
    if (open && partStart < n) parts.push_back(body.substr(partStart));
    return parts;
}

MIMEPart MIMEParser::parsePart(std::string_view bytes, int depth, const ContentType& defaultType) {
    // The headers own what they point into: their blocks are copied.
    DashLines lines;
    return parsePart(bytes, depth, defaultType, std::make_shared<HeaderStorage>(), true, lines);
}

// The tree is built from views into the caller's buffer; nothing is copied
// but the header values that had to be rewritten, into the message's storage.
MIMEPart MIMEParser::parsePart(std::string_view bytes, int depth, const ContentType& defaultType,
                               const std::shared_ptr<HeaderStorage>& store, bool copyHeaders, DashLines& lines) {
    MIMEPart part;
    part.headers.storage = store;
    std::size_t bodyBegin;
    if (copyHeaders) {
        const auto split = splitHeaderBody(bytes);
        readHeaders(store->copy(split.header), part.headers, false);
        bodyBegin = split.bodyBegin;
    } else {
        bodyBegin = readHeaders(bytes, part.headers, true);
    }
    bool typed = false;  // the default type is copied only where none is read
    if (const std::string_view* ct = part.headers.find("Content-Type")) {
        auto parsed = HeaderParams::parse(*ct);
        std::string v = lowercased(parsed.value);
        std::string_view sv = v;
        std::size_t b = sv.find_first_not_of('/');
        if (b != std::string_view::npos) {
            sv = sv.substr(b);
            std::size_t slash = sv.find('/');
            if (slash != std::string_view::npos && slash + 1 < sv.size()) {
                std::string_view first = trimSpacesTabs(sv.substr(0, slash));
                std::string_view second = trimSpacesTabs(sv.substr(slash + 1));
                if (!first.empty()) {
                    part.contentType = ContentType{std::string(first), std::string(second), std::move(parsed.params)};
                    typed = true;
                }
            }
        }
    }
    if (!typed) part.contentType = defaultType;
    std::string_view body = bytes.substr(bodyBegin);

    const auto& params = part.contentType.params;
    auto boundary = params.find("boundary");
    if (part.contentType.type == "multipart" && boundary != params.end() && !boundary->second.empty() &&
        depth <= maxSplitDepth) {
        static const ContentType digestChild{"message", "rfc822", {}};
        const ContentType& childDefault =
            part.contentType.subtype == "digest" ? digestChild : ContentType::defaultText();
        const std::vector<std::string_view> pieces = splitMultipart(body, boundary->second, lines);
        lines.scanned = true;
        part.children.reserve(pieces.size());
        for (std::string_view piece : pieces)
            part.children.push_back(parsePart(piece, depth + 1, childDefault, store, copyHeaders, lines));
    } else {
        part.body = body;
    }
    return part;
}

void MIMEParser::collect(const MIMEPart& part, std::vector<std::string>& text, std::vector<std::string>& html,
                         std::vector<MailAttachment>& atts, AttachmentBodies bodies,
                         const std::shared_ptr<const std::string>& source) {
    const ContentType& ct = part.contentType;
    if (ct.type == "multipart") {
        if (ct.subtype != "alternative") {
            for (const auto& c : part.children) collect(c, text, html, atts, bodies, source);
            return;
        }
        std::vector<MailAttachment> local;
        std::vector<std::string> textResult, htmlResult;
        bool haveText = false;
        for (const auto& c : part.children) {
            std::vector<std::string> t, h;
            collect(c, t, h, local, bodies, source);
            if (!haveText && !t.empty()) {
                textResult = std::move(t);
                haveText = true;
            }
            if (!h.empty()) htmlResult = std::move(h);
        }
        for (auto& s : textResult) text.push_back(std::move(s));
        for (auto& s : htmlResult) html.push_back(std::move(s));
        for (auto& a : local) {
            a.id = static_cast<int>(atts.size());
            atts.push_back(std::move(a));
        }
        return;
    }

    auto disp = part.disposition();
    if ((!disp || disp->value != "attachment") && ct.type == "text") {
        if (ct.subtype == "plain" || ct.subtype == "enriched") {
            text.push_back(part.decodedText());
            return;
        }
        if (ct.subtype == "html") {
            html.push_back(part.decodedText());
            return;
        }
    }
    MailAttachment a;
    a.mimeType = ct.mimeType();
    std::string ext = ct.subtype == "rfc822" ? "eml" : MimeTypes::ext(a.mimeType);
    if (auto fn = part.filename(disp)) {
        a.filename = std::move(*fn);
    } else {
        a.filename = "attachment-" + std::to_string(atts.size() + 1) + (ext.empty() ? "" : "." + ext);
    }
    if (bodies == AttachmentBodies::decoded) {
        a.setData(part.decodedBody());
    } else if (bodies == AttachmentBodies::deferred) {
        std::string encoding = part.transferEncoding();
        const std::size_t size = TransferDecoding::decodedSize(part.body, encoding);
        a.setEncoded(source, part.body, std::move(encoding), size);
    }
    a.contentID = part.contentID();
    a.isInline = disp ? disp->value == "inline" : a.contentID.has_value();
    a.id = static_cast<int>(atts.size());
    atts.push_back(std::move(a));
}

MIMEHeaders MIMEParser::headers(std::string_view data) {
    std::string_view prefix = data.substr(0, std::min(data.size(), headerPrefixLimit));
    return parseHeaders(splitHeaderBody(prefix).header);
}

bool MIMEParser::looksValid(std::string_view data) {
    if (data.empty()) return false;
    static constexpr std::string_view known[] = {"from", "date",     "subject",    "message-id",
                                                 "to",   "received", "return-path"};
    for (const auto& f : headers(data).fields) {
        std::string n = lowercased(f.name);
        for (auto k : known)
            if (n == k) return true;
    }
    return false;
}

ParsedMessage MIMEParser::parse(std::string_view data, AttachmentBodies bodies) {
    return parse(std::make_shared<const std::string>(data), bodies);
}

ParsedMessage MIMEParser::parse(std::shared_ptr<const std::string> data, AttachmentBodies bodies) {
    ParsedMessage m;
    m.source = std::move(data);
    parseInto(m, *m.source, bodies);
    return m;
}

ParsedMessage MIMEParser::parseInPlace(std::string_view data, AttachmentBodies bodies) {
    if (bodies == AttachmentBodies::deferred) return parse(data, bodies);
    ParsedMessage m;
    parseInto(m, data, bodies);
    return m;
}

void MIMEParser::parseInto(ParsedMessage& m, std::string_view bytes, AttachmentBodies bodies) {
    // One storage for every header block of the message; it keeps the bytes
    // the fields point into where the result holds them.
    auto store = std::make_shared<HeaderStorage>();
    store->source = m.source;
    DashLines lines;
    m.root = parsePart(bytes, 0, ContentType::defaultText(), store, false, lines);
    std::vector<std::string> text, html;
    collect(m.root, text, html, m.attachments, bodies, m.source);
    m.headers = m.root.headers;
    const MIMEHeaders& h = m.headers;

    // The values are read in place, not copied out first.
    auto value = [&h](std::string_view name) -> std::string_view {
        const std::string_view* v = h.find(name);
        return v ? *v : std::string_view();
    };
    m.subject = std::string(trimWhitespaceNewlines(EncodedWords::decode(value("Subject"))));
    m.from = AddressParser::senders(value("From"));
    m.to = AddressParser::parse(value("To"));
    m.cc = AddressParser::parse(value("Cc"));
    m.replyTo = AddressParser::parse(value("Reply-To"));
    if (const std::string_view* d = h.find("Date")) m.date = MailDate::parse(*d);
    if (const std::string_view* id = h.find("Message-ID")) m.messageID = std::string(mimetext::trimChars(*id, "<> \t"));

    auto join = [](std::vector<std::string>& parts, std::string_view sep) {
        if (parts.size() == 1) return std::move(parts.front());
        std::size_t total = 0;
        for (const auto& p : parts) total += p.size() + sep.size();
        std::string r;
        r.reserve(total);
        for (std::size_t i = 0; i < parts.size(); ++i) {
            if (i) r.append(sep);
            r.append(parts[i]);
        }
        return r;
    };
    if (!text.empty()) m.textBody = join(text, "\n\n");
    if (!html.empty()) m.htmlBody = join(html, "<hr>");
}

}  // namespace bx
