#pragma once
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace bx {

struct MailAttachment {
    int id = 0;                            // 0-based position in the message's attachment list
    std::string filename;                  // the part's own name or a made-up one
    std::string mimeType;                  // type/subtype of the part
    std::optional<std::string> contentID;  // without angle brackets
    bool isInline = false;

    // The content after transfer decoding (no charset conversion). A body
    // left encoded (setEncoded) is decoded here on the first call, once,
    // from any thread: a second caller waits for the first. Copies of an
    // attachment share that one decoding.
    const std::string& data() const;
    // The size of data(), known without decoding it.
    std::size_t size() const;
    // Whether data() returns without decoding anything.
    bool isDecoded() const;

    void setData(std::string bytes);
    // `encoded` is the part's body in `source`, which is kept alive for it;
    // `decodedSize` is TransferDecoding::decodedSize of it.
    void setEncoded(std::shared_ptr<const std::string> source, std::string_view encoded, std::string encoding,
                    std::size_t decodedSize);

    // Compares the decoded contents (decoding both when they are not yet).
    bool operator==(const MailAttachment& other) const;

private:
    struct Body;
    std::shared_ptr<Body> body_;
};

}  // namespace bx
