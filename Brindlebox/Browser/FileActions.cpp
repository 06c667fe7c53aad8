/*
 * Carries out a message file's reveal, open and copy-path actions. Reveal and open hand the work
 * to RevealFile with a callback that shows a path notice when it fails.
 */
#include "Browser/FileActions.h"

#include "Platform/RevealFile.h"
#include "Sheets/VaultPathNotice.h"

#include <QClipboard>
#include <QPointer>
#include <QWidget>
#include <QGuiApplication>

namespace bx {

void FileActions::reveal(const QString& file, QWidget* window) {
  // If the window is destroyed before the callback runs, the QPointer turns null and the notice is
  // skipped.
  QPointer<QWidget> w = window;
  RevealFile::showFile(file, window, [w, file](bool shown) {
    if (!shown && w) showMessagePathNotice(w, file, false);
  });
}

void FileActions::open(const QString& file, QWidget* window) {
  QPointer<QWidget> w = window;
  RevealFile::openFile(file, window, [w, file](bool opened) {
    if (!opened && w) showMessagePathNotice(w, file, true);
  });
}

void FileActions::copyPath(const QString& file) {
  if (QClipboard* c = QGuiApplication::clipboard()) c->setText(file, QClipboard::Clipboard);
}

} // namespace bx
