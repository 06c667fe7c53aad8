// The click on a link to the web: judged by what the engine draws for it,
// and confirmed whenever that cannot be told.

#include "Reader/LinkProbe.h"
#include "Reader/MailDocument.h"
#include "Reader/MailWebView.h"
#include "Safety/Domains.h"
#include "Safety/LinkText.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace bx {

bool MailWebView::readableAddress(const QUrl& url) {
  if (url.isEmpty() || !url.isValid()) return false;
  const QString scheme = url.scheme().toLower();
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return true;
  const QString host = url.host(QUrl::FullyEncoded);
  if (host.isEmpty()) return false;
  // The name must also read as a name to the parsers that judge it and to
  // the system that opens it (a label of more than 63 characters is none).
  const QString spelled = url.toString(QUrl::FullyEncoded);
  return Domains::host(spelled.toStdString()).has_value() &&
         (host.startsWith(QLatin1Char('[')) || !QUrl::toAce(host).isEmpty());
}

void MailWebView::checkDrawnLink(const QUrl& url, const QUrl& target) {
  const QUrl document = documentUrl_;
  QPointer<MailWebView> self(this);
  QStringList hrefs;
  for (const auto& link : links_.value(MailDocument::linkKey(url))) hrefs << QString::fromStdString(link.href);
  LinkProbe::read(page(), url, hrefs, [self, url, target, document](const LinkProbe::Reading& reading) {
    if (!self || self->documentUrl_ != document) return;
    // The document's own tree first; then each way the engine draws the
    // link's text.
    auto warning = self->warningForClick(url);
    const LinkProbe::Verdict verdict = warning ? LinkProbe::Verdict{} : LinkProbe::judge(url, reading);
    if (!warning) warning = verdict.warning;
    if (warning) {
      self->confirmLink(QStringLiteral("This link doesn’t go to ") + QString::fromStdString(warning->shownDomain),
                        warning->actualHost, target);
      return;
    }
    if (verdict.unclear) {
      const auto host = Domains::host(url.toString(QUrl::FullyEncoded).toStdString());
      self->confirmLink(QStringLiteral("This link’s text couldn’t be checked"),
                        host ? *host : url.host().toStdString(), target);
      return;
    }
    openExternally(target);
  });
}

void MailWebView::confirmLink(const QString& title, const std::string& actualHost, const QUrl& target) {
  if (alert_) alert_->close();
  const QString site = confirmationSite(actualHost);
  const QString host = QString::fromStdString(Domains::registrable(displayHost(actualHost).toStdString()));
  auto* box = new QMessageBox(QMessageBox::Warning, QString(), title, QMessageBox::NoButton, window());
  box->setTextFormat(Qt::PlainText);
  box->setInformativeText(QStringLiteral("It opens ") + site + QStringLiteral(". Only continue if you trust that site."));
  // The informative text is shown as plain text as well.
  for (auto* label : box->findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
  QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
  QPushButton* open = box->addButton(QStringLiteral("Open ") + host, QMessageBox::AcceptRole);
  box->setDefaultButton(cancel);
  box->setEscapeButton(cancel);
  box->setWindowModality(Qt::WindowModal);
  box->setAttribute(Qt::WA_DeleteOnClose);
  connect(box, &QMessageBox::buttonClicked, this, [box, open, target](QAbstractButton* clicked) {
    if (clicked == open && box->clickedButton() == open) openExternally(target);
  });
  alert_ = box;
  box->open();
}

void MailWebView::refuseUnreadableAddress() {
  if (alert_) alert_->close();
  auto* box = new QMessageBox(QMessageBox::Warning, QString(), QStringLiteral("This link’s address couldn’t be read"),
                              QMessageBox::NoButton, window());
  box->setTextFormat(Qt::PlainText);
  box->setInformativeText(QStringLiteral("Nothing was opened."));
  QPushButton* ok = box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
  box->setDefaultButton(ok);
  box->setEscapeButton(ok);
  box->setWindowModality(Qt::WindowModal);
  box->setAttribute(Qt::WA_DeleteOnClose);
  alert_ = box;
  box->open();
}

} // namespace bx
