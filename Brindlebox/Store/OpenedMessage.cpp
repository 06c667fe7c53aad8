// Turns the bytes of a message file into the message the reader shows: parsed, checked, and its copy compared.
#include "Store/OpenedMessage.h"

#include "Isolation/IsolatedHTML.h"
#include "Mime/HTMLText.h"
#include "Mime/MIMEParser.h"
#include "Safety/ReplyToCheck.h"
#include "Safety/SenderCheck.h"

#include <memory>
#include <utility>

namespace bx {

OpenMessage openedMessage(const MessageRecord& record, std::optional<std::string> read,
                          std::optional<int64_t> serverSize, const std::set<std::string>& knownDomains,
                          const std::map<std::string, std::string>& knownNames) {
  OpenMessage m;
  m.record = record;
  if (!read) {
    m.unreadable = true;
    return m;
  }
  // The parts stay in the bytes read; an attachment is decoded when it
  // is first used, not before the body can be shown.
  const auto data = std::make_shared<const std::string>(std::move(*read));
  m.parsed = MIMEParser::parse(data, MIMEParser::AttachmentBodies::deferred);
  if (m.parsed.htmlBody) {
    // The checks and the reader's document from one parse, in the
    // HTML helper. A body the helper could not read is shown as its
    // plain text, which no HTML parser touches.
    const IsolatedHTML::Body body{record.path, int64_t(data->size()), record.mtime};
    if (auto prepared = IsolatedHTML::prepare(*m.parsed.htmlBody, m.parsed.attachments,
                                              HTMLInspector::RemoteImages::placeholders, &body)) {
      m.report = std::move(prepared->report);
      m.display = std::make_shared<const std::string>(std::move(prepared->document));
      m.displayFacts = readingOf(*prepared);
    } else {
      m.htmlUnchecked = true;
      m.display = std::make_shared<const std::string>(
          IsolatedHTML::plainTextDocument(HTMLText::toPlain(*m.parsed.htmlBody)));
    }
  }
  auto [trust, auth] = SenderTrust::from(m.parsed.headers);
  m.trust = trust;
  m.authResults = std::move(auth);
  const int64_t n = int64_t(data->size());
  if (!serverSize)
    m.copy = record.account == "Imported" ? CopyStatus::imported() : CopyStatus::saved();
  else if (n == *serverSize && MIMEParser::looksValid(*data))
    m.copy = CopyStatus::verified(*serverSize);
  else
    m.copy = CopyStatus::differs(n, *serverSize);
  m.replyTo = ReplyToCheck::mismatch(m.parsed.from, m.parsed.replyTo);
  std::optional<MailAddress> from;
  if (!m.parsed.from.empty()) from = m.parsed.from.front();
  m.senderFlags = SenderCheck::check(from, knownDomains, knownNames);
  m.fileSize = n;
  return m;
}

}  // namespace bx
