// Prints the About tab's version line as the copy it runs in shows it.
//
// Placed in an installed folder's bin/, it starts the way the application
// does (the same configuration step, so the version comes from the folder's
// own app-info) and opens the settings on their About tab.
#include "NullSheetStore.h"
#include "Shell/AppSession.h"
#include "Sheets/SettingsView.h"
#include "Views/TextBlock.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  bx::AppSession::configureApplication();
  bx::test::NullSheetStore store;
  bx::SettingsView view(&store);
  const auto* line = view.findChild<bx::TextBlock*>(QStringLiteral("version"));
  if (!line) {
    std::fprintf(stderr, "the About tab has no version line\n");
    return 1;
  }
  std::printf("%s\n", line->text().toUtf8().constData());
  return 0;
}
