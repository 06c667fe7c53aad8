// Feeds arbitrary bytes to the message parser and to each header decoder.
// Nothing may crash, hang or throw; attachment ids must stay in order; a
// parse that defers attachment bodies must agree with the full one, part for
// part, with every counted size equal to the decoded one. The transfer
// decoders' and the single-byte charsets' narrower steps, which other
// machines take, must read as the widest does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Mime/AddressParser.h"
#include "Mime/Charsets.h"
#include "Mime/EncodedWords.h"
#include "Mime/HTMLText.h"
#include "Mime/HeaderParams.h"
#include "Mime/MIMEParser.h"
#include "Mime/MailDate.h"
#include "Mime/TransferDecoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);

    bx::ParsedMessage m = bx::MIMEParser::parse(in);
    for (std::size_t i = 0; i < m.attachments.size(); ++i)
        if (m.attachments[i].id != static_cast<int>(i)) std::abort();
    (void)m.fileAttachments();
    (void)m.plainText();
    (void)bx::MIMEParser::looksValid(in);

    const bx::ParsedMessage deferred = bx::MIMEParser::parse(in, bx::MIMEParser::AttachmentBodies::deferred);
    if (deferred.attachments.size() != m.attachments.size() || !(deferred.root == m.root) ||
        deferred.textBody != m.textBody || deferred.htmlBody != m.htmlBody)
        std::abort();
    for (std::size_t i = 0; i < m.attachments.size(); ++i) {
        const bx::MailAttachment& a = deferred.attachments[i];
        if (a.size() != m.attachments[i].data().size()) std::abort();
        if (!(a == m.attachments[i]) || a.data().size() != a.size()) std::abort();
    }

    using Step = bx::TransferDecoding::Step;
    const std::string qp = bx::TransferDecoding::quotedPrintable(in);
    const std::string b64 = bx::TransferDecoding::decode(in, "base64");
    for (const Step step : {Step::bytes, Step::wide16, Step::wide32})
        if (bx::TransferDecoding::quotedPrintable(in, step) != qp ||
            bx::TransferDecoding::decode(in, "base64", bx::TransferDecoding::Footer::drop, step) != b64)
            std::abort();

    for (const char* charset : {"windows-1252", "iso-8859-1", "iso-8859-7", "koi8-r", "windows-1251", "ibm-037"}) {
        const auto enc = bx::Charsets::encoding(charset);
        if (!enc) continue;  // a build without the charset data knows none
        const auto text = bx::Charsets::decode(in, *enc);
        for (const Step step : {Step::bytes, Step::wide16, Step::wide32})
            if (bx::Charsets::decode(in, *enc, step) != text) std::abort();
    }

    (void)bx::EncodedWords::decode(in);
    auto p = bx::HeaderParams::parse(in);
    (void)p;
    for (const auto& a : bx::AddressParser::parse(in)) {
        (void)a.domain();
        (void)a.formatted();
    }
    (void)bx::MailDate::parse(in);
    (void)bx::HTMLText::toPlain(in);
    return 0;
}
