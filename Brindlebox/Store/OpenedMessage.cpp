// Turns the bytes of a message file into the message the reader shows: parsed, checked, and its copy compared.
#include "Store/OpenedMessage.h"

#include "Isolation/IsolatedHTML.h"
#include "Mime/MIMEParser.h"
#include "Safety/ReplyToCheck.h"
#include "Safety/SenderCheck.h"

#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace bx {

std::string_view firstPartOf(std::string_view html, size_t bytes) {
  if (html.size() <= bytes) return html;
  std::string_view part = html.substr(0, bytes);
  // Back to the end of the last tag in the final quarter, else back to the
  // start of a character.
  if (const size_t gt = part.rfind('>'); gt != std::string_view::npos && gt + 1 >= bytes - bytes / 4)
    return part.substr(0, gt + 1);
  size_t end = part.size();
  while (end > 0 && (static_cast<unsigned char>(html[end]) & 0xC0) == 0x80) --end;
  return part.substr(0, end);
}

OpenMessage openedMessage(const MessageRecord& record, std::optional<std::string> read,
                          std::optional<int64_t> serverSize, const std::set<std::string>& knownDomains,
                          const std::map<std::string, std::string>& knownNames, const AuthservTrust& trust,
                          const std::function<void(OpenMessage)>& firstPart) {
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
  auto [verdict, auth] = SenderTrust::from(m.parsed.headers, trust);
  m.trust = verdict;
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
  if (!m.parsed.htmlBody) return m;

  // The checks and the reader's document from one parse, in the HTML
  // helper. A body the helper could not read is shown as its plain text,
  // which no HTML parser touches.
  const std::string& html = *m.parsed.htmlBody;
  const IsolatedHTML::Body body{record.path, n, record.mtime};
  auto prepare = [&](std::string_view part) {
    return IsolatedHTML::prepare(part, m.parsed.attachments, HTMLFacts::RemoteImages::placeholders, &body);
  };
  auto checked = [](std::optional<HTMLFacts::Prepared> prepared, OpenMessage& into) {
    if (!prepared) return false;
    into.report = std::move(prepared->report);
    into.display = std::make_shared<const std::string>(std::move(prepared->document));
    into.displayFacts = readingOf(*prepared);
    return true;
  };
  // What the first part shows is what was checked of it: its own document,
  // its own links and images. The whole replaces it when checked.
  if (firstPart && html.size() > firstPartFrom) {
    // Its copy of the message (the body alone runs to tens of megabytes,
    // new pages to fault in) is made while the helper reads the first part.
    std::optional<OpenMessage> first;
    const auto copy = [&] {
      first.emplace(m);
      first->firstPartOnly = true;
    };
    std::thread copier;
    try {
      copier = std::thread(copy);
    } catch (const std::system_error&) {
      copy();
    }
    auto prepared = prepare(firstPartOf(html));
    if (copier.joinable()) copier.join();
    if (checked(std::move(prepared), *first)) firstPart(std::move(*first));
  }
  if (!checked(prepare(html), m)) {
    m.htmlUnchecked = true;
    auto page = IsolatedHTML::plainPageOfHTML(html);
    m.display = std::make_shared<const std::string>(std::move(page.document));
    m.displayFacts = std::make_shared<const HTMLFacts::Shown>(std::move(page.shown));
  }
  return m;
}

}  // namespace bx
