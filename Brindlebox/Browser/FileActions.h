#pragma once

#include <QString>

class QWidget;

namespace bx {

// What a message row's menu does with its file.
struct FileActions {
  // Shows the file selected in the desktop's file manager (the FileManager1
  // D-Bus interface), else opens its folder. Where nothing does, a notice
  // over `window` says where the file is.
  static void reveal(const QString& file, QWidget* window);
  // Opens the file with the desktop's default application for it; where
  // there is none, the same notice.
  static void open(const QString& file, QWidget* window);
  // Puts the absolute path on the clipboard, replacing what was there.
  static void copyPath(const QString& file);
};

} // namespace bx
