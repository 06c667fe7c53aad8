#include "Sheets/VaultPathNotice.h"

#include <QPushButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QMessageBox>

namespace bx {

QMessageBox* showVaultPathNotice(QWidget* parent, const QString& path) {
  auto* box = new QMessageBox(parent);
  box->setObjectName(QStringLiteral("vaultPathNotice"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  box->setIcon(QMessageBox::Information);
  box->setTextFormat(Qt::PlainText);
  box->setText(QStringLiteral("Couldn’t open the vault folder"));
  box->setInformativeText(QStringLiteral("No file manager on this computer opens folders. The vault is here:\n\n") +
                          path);
  // The path can be selected and copied by hand as well.
  box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  QAbstractButton* copy = box->addButton(QStringLiteral("Copy Path"), QMessageBox::ActionRole);
  box->addButton(QMessageBox::Ok);
  box->setDefaultButton(QMessageBox::Ok);
  QObject::connect(copy, &QAbstractButton::clicked, box,
                   [path] { QGuiApplication::clipboard()->setText(path); });
  box->open();
  return box;
}

} // namespace bx
