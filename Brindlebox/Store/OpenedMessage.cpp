// Turns the bytes of a message file into the message the reader shows: parsed, checked, and its copy compared.
#include "Store/OpenedMessage.h"

#include "Isolation/IsolatedHTML.h"
#include "Mime/Charsets.h"
#include "Mime/MIMEParser.h"
#include "Safety/ReplyToCheck.h"
#include "Safety/SenderCheck.h"

#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace bx {

namespace {

// The opening of a large message whose body is a single HTML part read as
// it is written (UTF-8, ASCII or no charset; no transfer encoding), parsed
// on its own. Decoding such a body is a byte for byte copy that repairs
// only bad sequences where they stand, so its first part is the whole
// body's first part, had without the tens of megabytes of the whole being
// copied first. None for a message made otherwise, whose parts or
// decoding could make the opening read differently from the whole.
std::optional<ParsedMessage> openingOf(const std::string& data) {
  const size_t bodyBegin = MIMEParser::splitHeaderBody(data).bodyBegin;
  size_t cut = bodyBegin + 2 * firstPartBytes;
  if (cut >= data.size()) return std::nullopt;
  // After an ASCII byte, so that no character is cut in two.
  while (cut > bodyBegin && static_cast<unsigned char>(data[cut - 1]) >= 0x80) --cut;
  const std::string_view opening = std::string_view(data).substr(0, cut);
  if (MIMEParser::splitHeaderBody(opening).bodyBegin != bodyBegin) return std::nullopt;
  ParsedMessage parsed = MIMEParser::parse(opening, MIMEParser::AttachmentBodies::deferred);
  const MIMEPart& root = parsed.root;
  if (!root.children.empty() || root.contentType.type != "text" || root.contentType.subtype != "html")
    return std::nullopt;
  const std::string encoding = root.transferEncoding();
  if (encoding != "7bit" && encoding != "8bit" && encoding != "binary") return std::nullopt;
  const std::optional<std::string> named = root.contentType.charset();
  const auto charset = Charsets::encoding(named ? std::optional<std::string_view>(*named) : std::nullopt);
  if (charset && charset->kind != Charsets::Encoding::Kind::utf8) return std::nullopt;
  // firstPartOf looks one byte past the part.
  if (!parsed.htmlBody || parsed.textBody || !parsed.attachments.empty() ||
      parsed.htmlBody->size() <= firstPartBytes + 4)
    return std::nullopt;
  return parsed;
}

}  // namespace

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
  const int64_t n = int64_t(data->size());
  // What the headers say, the same for the whole and for its first part.
  auto describe = [&](OpenMessage& into) {
    auto [verdict, auth] = SenderTrust::from(into.parsed.headers, trust);
    into.trust = verdict;
    into.authResults = std::move(auth);
    if (!serverSize)
      into.copy = record.account == "Imported" ? CopyStatus::imported() : CopyStatus::saved();
    else if (n == *serverSize && MIMEParser::looksValid(*data))
      into.copy = CopyStatus::verified(*serverSize);
    else
      into.copy = CopyStatus::differs(n, *serverSize);
    into.replyTo = ReplyToCheck::mismatch(into.parsed.from, into.parsed.replyTo);
    std::optional<MailAddress> from;
    if (!into.parsed.from.empty()) from = into.parsed.from.front();
    into.senderFlags = SenderCheck::check(from, knownDomains, knownNames);
    into.fileSize = n;
  };
  const IsolatedHTML::Body body{record.path, n, record.mtime};
  // The checks and the reader's document from one parse, in the HTML
  // helper. A body the helper could not read is shown as its plain text,
  // which no HTML parser touches.
  auto prepare = [&](std::string_view part, const OpenMessage& of) {
    return IsolatedHTML::prepare(part, of.parsed.attachments, HTMLFacts::RemoteImages::placeholders, &body);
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
  bool firstPartSent = false;
  if (firstPart && data->size() > firstPartFrom) {
    if (std::optional<ParsedMessage> opening = openingOf(*data)) {
      // The first part is its message's body until the whole comes.
      OpenMessage first;
      first.record = record;
      first.parsed = std::move(*opening);
      first.parsed.htmlBody = std::string(firstPartOf(*first.parsed.htmlBody));
      first.firstPartOnly = true;
      describe(first);
      if (checked(prepare(*first.parsed.htmlBody, first), first)) firstPart(std::move(first));
      firstPartSent = true;
    }
  }
  m.parsed = MIMEParser::parse(data, MIMEParser::AttachmentBodies::deferred);
  describe(m);
  if (!m.parsed.htmlBody) return m;
  const std::string& html = *m.parsed.htmlBody;
  if (firstPart && !firstPartSent && html.size() > firstPartFrom) {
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
    auto prepared = prepare(firstPartOf(html), m);
    if (copier.joinable()) copier.join();
    if (checked(std::move(prepared), *first)) firstPart(std::move(*first));
  }
  if (!checked(prepare(html, m), m)) {
    m.htmlUnchecked = true;
    auto page = IsolatedHTML::plainPageOfHTML(html);
    m.display = std::make_shared<const std::string>(std::move(page.document));
    m.displayFacts = std::make_shared<const HTMLFacts::Shown>(std::move(page.shown));
  }
  return m;
}

}  // namespace bx
