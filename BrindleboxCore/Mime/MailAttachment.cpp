/*
 * Holds an attachment's content either already decoded (setData) or as a view into a kept source
 * buffer plus its encoding (setEncoded), decoded by data() on first use. Body sits behind a
 * shared_ptr, so copies share one decoding and one result.
 */
#include "Mime/MailAttachment.h"

#include <atomic>
#include <mutex>

#include "Mime/TransferDecoding.h"

namespace bx {

struct MailAttachment::Body {
    std::shared_ptr<const std::string> source;
    std::string_view encoded;
    std::string encoding;
    std::size_t size = 0;
    std::mutex decoding;
    std::atomic<bool> ready{false};
    std::string bytes;  // valid once `ready`
};

const std::string& MailAttachment::data() const {
    static const std::string none;
    if (!body_) return none;
    Body& b = *body_;
    // Double-checked: the acquire load skips the lock once decoded, and the check under the lock
    // stops a waiting thread from decoding again; the release store publishes bytes.
    if (!b.ready.load(std::memory_order_acquire)) {
        std::lock_guard lock(b.decoding);
        if (!b.ready.load(std::memory_order_relaxed)) {
            b.bytes = TransferDecoding::decode(b.encoded, b.encoding);
            b.ready.store(true, std::memory_order_release);
        }
    }
    return b.bytes;
}

std::size_t MailAttachment::size() const { return body_ ? body_->size : 0; }

bool MailAttachment::isDecoded() const { return !body_ || body_->ready.load(std::memory_order_acquire); }

void MailAttachment::setData(std::string bytes) {
    body_ = std::make_shared<Body>();
    body_->size = bytes.size();
    body_->bytes = std::move(bytes);
    body_->ready.store(true, std::memory_order_release);
}

void MailAttachment::setEncoded(std::shared_ptr<const std::string> source, std::string_view encoded,
                                std::string encoding, std::size_t decodedSize) {
    // A fresh Body rather than changing the old one, so copies made earlier keep their content.
    body_ = std::make_shared<Body>();
    body_->source = std::move(source);
    body_->encoded = encoded;
    body_->encoding = std::move(encoding);
    body_->size = decodedSize;
}

bool MailAttachment::operator==(const MailAttachment& other) const {
    // Comparing data() decodes both sides when deferred.
    return id == other.id && filename == other.filename && mimeType == other.mimeType &&
           contentID == other.contentID && isInline == other.isInline && size() == other.size() &&
           data() == other.data();
}

}  // namespace bx
