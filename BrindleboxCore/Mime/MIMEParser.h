#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Mime/ContentType.h"
#include "Mime/MIMEHeaders.h"
#include "Mime/MIMEPart.h"
#include "Mime/MailAttachment.h"
#include "Mime/ParsedMessage.h"

namespace bx {

// Turns the raw bytes of a stored message into a ParsedMessage. Pure functions,
// safe from any thread; nothing throws and any byte sequence gives a result.
// Parts are cut as views into the message's bytes, which the result holds.
struct MIMEParser {
    // Bytes that headers(of) and looksValid read at most.
    static constexpr std::size_t headerPrefixLimit = 262144;
    // Multiparts are split at depths 0...maxSplitDepth only.
    static constexpr int maxSplitDepth = 39;

    struct HeaderBodySplit {
        std::string_view header;  // bytes of the header block (may end with a CR)
        std::size_t bodyBegin = 0;
        std::size_t bodyEnd = 0;  // always the input's size
    };

    // What parse does with the bodies of attachments.
    enum class AttachmentBodies {
        decoded,  // each attachment's data holds its content, transfer encoding undone
        // data stays empty and the bodies stay as they are in the part tree:
        // for callers that need an attachment's name and kind, not its bytes
        encoded,
        // each attachment's size is counted and its data decoded from the
        // message's bytes on first use: for a reader that shows the body first
        deferred,
    };

    // Copies `data` once into the result's own buffer.
    static ParsedMessage parse(std::string_view data, AttachmentBodies bodies = AttachmentBodies::decoded);
    // Keeps `data` (never null) and points into it: no copy.
    static ParsedMessage parse(std::shared_ptr<const std::string> data,
                               AttachmentBodies bodies = AttachmentBodies::decoded);
    // Points into `data` without copying it, for a caller whose bytes outlive
    // the result unchanged: the parts' bodies are views into them, and the
    // result's source is empty. Deferred attachment bodies, which are read
    // after the caller may be gone, are read from a copy all the same.
    static ParsedMessage parseInPlace(std::string_view data, AttachmentBodies bodies = AttachmentBodies::decoded);
    static bool looksValid(std::string_view data);
    static MIMEHeaders headers(std::string_view data);

    static HeaderBodySplit splitHeaderBody(std::string_view bytes);
    // The results own the bytes they point into (copies of the header blocks).
    static MIMEHeaders parseHeaders(std::string_view bytes);
    static MIMEPart parsePart(std::string_view bytes, int depth, const ContentType& defaultType);
    // Pieces are views into body.
    static std::vector<std::string_view> splitMultipart(std::string_view body, std::string_view boundary);
    // `source` holds the bytes `part` points into.
    static void collect(const MIMEPart& part, std::vector<std::string>& text, std::vector<std::string>& html,
                        std::vector<MailAttachment>& atts, AttachmentBodies bodies,
                        const std::shared_ptr<const std::string>& source);

private:
    // The message read from `bytes`, which m.source holds or the caller keeps.
    static void parseInto(ParsedMessage& m, std::string_view bytes, AttachmentBodies bodies);
    // Header fields of the block `bytes` added to h (whose storage is set),
    // as views into `bytes` where they need no rewriting. With findEnd,
    // `bytes` is a whole part: the fields are read up to where
    // splitHeaderBody ends the header, and the body's start is returned.
    static std::size_t readHeaders(std::string_view bytes, MIMEHeaders& h, bool findEnd);
    // Line starts that begin with "--" in a message's outermost multipart
    // body, in order, once that body was read (scanned).
    struct DashLines {
        std::vector<const char*> starts;
        bool scanned = false;
    };
    static std::vector<std::string_view> splitMultipart(std::string_view body, std::string_view boundary,
                                                        DashLines& lines);
    // The part's header fields point into `bytes`, or with copyHeaders into
    // copies of its header blocks in `store`.
    static MIMEPart parsePart(std::string_view bytes, int depth, const ContentType& defaultType,
                              const std::shared_ptr<HeaderStorage>& store, bool copyHeaders, DashLines& lines);
};

}  // namespace bx
