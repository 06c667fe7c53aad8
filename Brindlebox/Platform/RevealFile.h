#pragma once

#include <QString>

#include <functional>

class QObject;

namespace bx {

// Shows a file selected in the desktop's file manager (the FileManager1
// D-Bus service), else opens the folder that holds it.
struct RevealFile {
  static void reveal(const QString& path);

  // Opens a folder in the desktop's file manager: FileManager1's
  // ShowFolders, else the desktop's opener (xdg-open, else gio open). Returns
  // at once; `done` runs on the GUI thread, unless `context` is gone by then,
  // with whether something took the folder: false when there is no file
  // manager service and no opener, or the opener says nothing opens folders.
  static void openFolder(const QString& path, QObject* context, std::function<void(bool opened)> done);
  // The same for a file: shown selected by FileManager1's ShowItems, else
  // its folder opened by the desktop's opener.
  static void showFile(const QString& path, QObject* context, std::function<void(bool shown)> done);
  // Opens a file with the desktop's opener; false when there is none, or it
  // found nothing that opens the file.
  static void openFile(const QString& path, QObject* context, std::function<void(bool opened)> done);
};

} // namespace bx
