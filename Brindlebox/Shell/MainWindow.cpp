#include "Shell/MainWindow.h"

#include "Shell/BrindleboxCommands.h"
#include "Shell/Quitting.h"
#include "Shell/RootView.h"
#include "Shell/SettingsWindow.h"
#include "Shell/SheetHost.h"
#include "Theme/Theme.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QCloseEvent>
#include <QTimer>

namespace bx {

MainWindow::MainWindow(ShellStore& store, QWidget* parent) : QMainWindow(parent), store_(store) {
  setObjectName(QStringLiteral("main"));
  setWindowTitle(QStringLiteral("Brindlebox"));
  setMinimumSize(kMinimumSize);
  resize(kDefaultSize);
  setUnifiedTitleAndToolBarOnMac(true);
  root_ = new RootView(store, this);
  setCentralWidget(root_);
  BrindleboxCommands::Hooks hooks;
  hooks.openSettings = [this] { SettingsWindow::open(store_); };
  hooks.quit = [] { MainWindow::quit(); };
  commands_ = new BrindleboxCommands(store, this, std::move(hooks));
  // A sheet is a window of its own and takes the keys while it is up: the
  // window's shortcuts would not reach it. Quitting and stopping a backup
  // must work from any sheet, so the sheet carries those two as well.
  auto lend = [this](QDialog* sheet) {
    for (Command c : {Command::Quit, Command::StopBackup})
      if (QAction* a = commands_->action(c)) sheet->addAction(a);
  };
  connect(root_->sheets(), &SheetHost::sheetOpened, this, [lend](Seams::Sheet, QDialog* sheet) { lend(sheet); });
  if (QDialog* open = root_->sheets()->current()) lend(open);
}

// Settings is a window of its own, built over this window's store, which
// goes soon after this window does.
MainWindow::~MainWindow() { SettingsWindow::closeFor(store_); }

void MainWindow::quit() { Quitting::begin(); }

void MainWindow::closeEvent(QCloseEvent* e) {
  QMainWindow::closeEvent(e);
  if (e->isAccepted()) quit();
}

} // namespace bx
