#pragma once

#include <QWidget>

namespace bx {

class ShellStore;

// The Settings window (File › Settings…, Ctrl+,): one at a time, raised when
// asked again. Its content comes from Seams::settings() (a placeholder until
// the settings subsystem sets it).
class SettingsWindow : public QWidget {
  Q_OBJECT
public:
  static SettingsWindow* open(ShellStore& store);
  static SettingsWindow* current();
  // Closes the window if it was opened over `store`: its content reads that
  // store, so it cannot outlive it.
  static void closeFor(const ShellStore& store);

private:
  explicit SettingsWindow(ShellStore& store);
  const ShellStore* store_;
};

} // namespace bx
