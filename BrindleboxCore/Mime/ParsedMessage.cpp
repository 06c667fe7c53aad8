// Derived properties of a parsed message. Apart from the rest of the model:
// turning HTML into text needs the regular-expression library, which a
// program that only reads header fields should neither load nor map.
#include "Mime/HTMLText.h"
#include "Mime/ParsedMessage.h"
#include "Util/Unicode.h"

namespace bx {

bool ParsedMessage::isShownInBody(const MailAttachment& a) const {
    return a.isInline && a.contentID && htmlBody && htmlBody->find("cid:" + *a.contentID) != std::string::npos;
}

std::vector<MailAttachment> ParsedMessage::fileAttachments() const {
    std::vector<MailAttachment> r;
    for (const auto& a : attachments)
        if (!isShownInBody(a)) r.push_back(a);
    return r;
}

size_t ParsedMessage::fileAttachmentCount() const {
    size_t n = 0;
    for (const auto& a : attachments)
        if (!isShownInBody(a)) ++n;
    return n;
}

std::string ParsedMessage::plainText() const {
    if (textBody && !trimWhitespaceNewlines(*textBody).empty()) return *textBody;
    if (htmlBody) return HTMLText::toPlain(*htmlBody);
    return "";
}

}  // namespace bx
