/*
 * Builds the notices shown when nothing on the desktop opens a folder or a message file. One
 * shared helper makes a window-modal information box that shows the path as selectable text and
 * has a Copy Path button. The public functions only pick its title and lead sentence.
 */
#include "Sheets/VaultPathNotice.h"

#include <QPushButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QMessageBox>

namespace bx {

namespace {

QMessageBox* showPathNotice(QWidget* parent, const QString& title, const QString& lead, const QString& path) {
  auto* box = new QMessageBox(parent);
  box->setObjectName(QStringLiteral("vaultPathNotice"));
  // Because of WA_DeleteOnClose and open() rather than exec(), the caller does not block and does
  // not own the box. The returned pointer is only good until the user closes it.
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  box->setIcon(QMessageBox::Information);
  // Plain text keeps a path holding characters such as < or & shown exactly as written.
  box->setTextFormat(Qt::PlainText);
  box->setText(title);
  box->setInformativeText(lead + QStringLiteral("\n\n") + path);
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

} // namespace

QMessageBox* showVaultPathNotice(QWidget* parent, const QString& path) {
  return showPathNotice(parent, QStringLiteral("Couldn’t open the vault folder"),
                        QStringLiteral("No file manager on this computer opens folders. The vault is here:"), path);
}

QMessageBox* showMessagePathNotice(QWidget* parent, const QString& path, bool opening) {
  if (opening)
    return showPathNotice(parent, QStringLiteral("Couldn’t open the message"),
                          QStringLiteral("Nothing on this computer opens mail files. The message is here:"), path);
  return showPathNotice(parent, QStringLiteral("Couldn’t show the message"),
                        QStringLiteral("No file manager on this computer shows files. The message is here:"), path);
}

} // namespace bx
