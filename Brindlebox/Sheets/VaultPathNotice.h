#pragma once

#include <QString>

class QMessageBox;
class QWidget;

namespace bx {

// Said when "Show" found nothing on this desktop that opens folders: where
// the vault is, as text the user can select, with a button that copies it.
// Window-modal over `parent`; deletes itself when closed.
QMessageBox* showVaultPathNotice(QWidget* parent, const QString& path);

// The same for a message file that nothing on this desktop would open
// (`opening`) or show in a file manager.
QMessageBox* showMessagePathNotice(QWidget* parent, const QString& path, bool opening);

} // namespace bx
