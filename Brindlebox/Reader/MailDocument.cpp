#include "Reader/MailDocument.h"

#include "Reader/MailContent.h"

#include "Isolation/IsolatedHTML.h"

namespace bx {

MailDocument MailDocument::read(std::string_view document) {
  // Read in the HTML helper; a document it could not read offers nothing
  // to follow and nothing to load.
  return from(IsolatedHTML::shown(document).value_or(HTMLFacts::Shown()));
}

MailDocument MailDocument::from(HTMLFacts::Shown shown) {
  MailDocument out;
  for (const std::string& src : shown.images) out.images.insert(MailContent::imageKey(QUrl(QString::fromStdString(src))));
  for (HTMLFacts::Link& link : shown.links) {
    const QUrl target(QString::fromStdString(link.target));
    if (!target.isValid() || target.isRelative()) continue;
    out.links[linkKey(target)].push_back(std::move(link));
  }
  return out;
}

QString MailDocument::linkKey(const QUrl& url) {
  return QUrl::fromPercentEncoding(
      url.adjusted(QUrl::RemoveFragment | QUrl::NormalizePathSegments).toString(QUrl::FullyEncoded).toUtf8());
}

} // namespace bx
