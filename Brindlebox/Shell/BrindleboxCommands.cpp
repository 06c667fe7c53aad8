/*
 * Builds the main window's menu bar and maps each item to a Command, whose enabled rule lives in
 * CommandRules and whose effect is a call on the ShellStore or on one of the two hooks. The
 * constructor adds every item through add, which records the action in actions_ under the
 * command's integer value and routes its trigger through run. refresh reads one CommandState from
 * the store and applies the rules to every recorded action; it runs once at construction and again
 * on each commandStateChanged. run checks the rule again against fresh state before perform
 * dispatches, so a stale enabled flag cannot let a command through.
 */
#include "Shell/BrindleboxCommands.h"

#include "Orrery/OrreryCommands.h"
#include "Platform/PlatformText.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

namespace bx {

// Only spaces and tabs count as blank here, not newlines as QString::trimmed would drop; " \tcats
// \t" gives "cats", and "\t  " gives an empty string because from walks up to to.
QString CommandRules::trimmedQuery(const QString& query) {
  qsizetype from = 0, to = query.size();
  auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
  while (from < to && blank(query[from])) ++from;
  while (to > from && blank(query[to - 1])) --to;
  return query.mid(from, to - from);
}

// Commands with no case of their own, such as Quit, the four shelves or Rebuild Search Index, fall
// to default and are always enabled.
bool CommandRules::enabled(Command command, const CommandState& s) {
  switch (command) {
  case Command::BackUpNow:
    // A second backup cannot start over a running one, and with no accounts there is nothing to
    // back up.
    return !s.backupRunning && s.hasAccounts;
  case Command::StopBackup:
    return s.backupRunning;
  case Command::FreeUpSpace:
    return s.hasAccounts;
  case Command::NextMessage:
  case Command::PreviousMessage:
    // Nothing to move to in an empty list.
    return !s.visibleEmpty;
  case Command::ShowImages:
    // Bodies that show as plain text load no images.
    return s.hasSelection && s.imagesCanLoad;
  case Command::ShowInFinder:
  case Command::OpenInMailApp:
    // A search can keep a selection whose file a rescan removed: acting on
    // it would fail silently.
    return s.selectionLive;
  case Command::SaveSearch:
    // The save ignores a query of spaces and tabs.
    return !trimmedQuery(s.query).isEmpty();
  default:
    return true;
  }
}

// Parented to the window, so it is deleted with it; the menus are built in menu-bar order, and
// each add also registers the item's shortcut on the window.
BrindleboxCommands::BrindleboxCommands(ShellStore& store, QMainWindow* window, Hooks hooks)
    : QObject(window), store_(store), window_(window), hooks_(std::move(hooks)) {
  QMenuBar* bar = window->menuBar();
  auto key = [](const char* seq) { return QKeySequence(QString::fromLatin1(seq)); };

  QMenu* file = bar->addMenu(QStringLiteral("File"));
  add(file, Command::AddAccount, QStringLiteral("Add Account\u2026"), key("Ctrl+N"));
  add(file, Command::Import, QStringLiteral("Import .eml or .mbox\u2026"), key("Ctrl+Shift+I"));
  file->addSeparator();
  add(file, Command::ShowVault, PlatformText::localize(QStringLiteral("Show Vault in Finder")), key("Ctrl+Shift+A"));
  // No application menu here: the settings and quitting end File.
  file->addSeparator();
  // The menu roles let Qt move these two items into the platform's application menu where it has
  // one, while elsewhere they stay in File.
  QAction* settings = add(file, Command::Settings, QStringLiteral("Settings\u2026"), key("Ctrl+,"));
  settings->setMenuRole(QAction::PreferencesRole);
  file->addSeparator();
  QAction* quit = add(file, Command::Quit, QStringLiteral("Quit"), key("Ctrl+Q"));
  quit->setMenuRole(QAction::QuitRole);

  QMenu* mailbox = bar->addMenu(QStringLiteral("Mailbox"));
  add(mailbox, Command::BackUpNow, QStringLiteral("Back Up Now"), key("Ctrl+Shift+B"));
  add(mailbox, Command::StopBackup, QStringLiteral("Stop Backup"), key("Ctrl+."));
  add(mailbox, Command::BackupLedger, QStringLiteral("Backup Ledger\u2026"), key("Ctrl+Shift+0"));
  mailbox->addSeparator();
  add(mailbox, Command::FreeUpSpace, QStringLiteral("Free Up Space\u2026"), key("Ctrl+Shift+F"));
  // An empty key sequence leaves Rebuild Search Index without a shortcut.
  add(mailbox, Command::RebuildIndex, QStringLiteral("Rebuild Search Index"), {});
  mailbox->addSeparator();
  add(mailbox, Command::ShelfAll, QStringLiteral("Everything"), key("Ctrl+1"));
  add(mailbox, Command::ShelfRecent, QStringLiteral("Last 30 Days"), key("Ctrl+2"));
  add(mailbox, Command::ShelfAttachments, QStringLiteral("With Attachments"), key("Ctrl+3"));
  add(mailbox, Command::ShelfSuspicious, QStringLiteral("Needs a Second Look"), key("Ctrl+4"));

  QMenu* message = bar->addMenu(QStringLiteral("Message"));
  add(message, Command::NextMessage, QStringLiteral("Next Message"), QKeySequence(Qt::CTRL | Qt::Key_Down));
  add(message, Command::PreviousMessage, QStringLiteral("Previous Message"), QKeySequence(Qt::CTRL | Qt::Key_Up));
  message->addSeparator();
  add(message, Command::ShowImages, QStringLiteral("Show Images"), key("Ctrl+Shift+L"));
  add(message, Command::ShowInFinder, PlatformText::localize(QStringLiteral("Show in Finder")), key("Ctrl+Shift+R"));
  add(message, Command::OpenInMailApp, QStringLiteral("Open in Default Mail App"), key("Ctrl+O"));
  message->addSeparator();
  add(message, Command::SaveSearch, QStringLiteral("Save Search as Smart Filter"), key("Ctrl+Alt+S"));

  QMenu* help = bar->addMenu(QStringLiteral("Help"));
  add(help, Command::Welcome, QStringLiteral("Welcome to Brindlebox\u2026"), {});
  // The kit's item; there is no application menu for it here.
  updates_ = orrery::OrreryCommands::addTo(help);

  // The first refresh sets every item added above; later changes arrive through the signal.
  connect(&store_, &ShellStore::commandStateChanged, this, &BrindleboxCommands::refresh);
  refresh();
}

// Each action is a child of its menu, which owns it; with WindowShortcut its key fires only while
// a window holding the action is active.
QAction* BrindleboxCommands::add(QMenu* menu, Command command, const QString& title, const QKeySequence& shortcut) {
  auto* a = new QAction(title, menu);
  a->setShortcut(shortcut);
  a->setShortcutContext(Qt::WindowShortcut);
  menu->addAction(a);
  // A menu bar's actions fire only through the window they belong to.
  if (window_) window_->addAction(a);
  // The command is captured by value, so each action runs its own command through the rule check
  // in run.
  connect(a, &QAction::triggered, this, [this, command] { run(command); });
  // Keyed by the command's integer value, so a second add for the same command replaces the first
  // entry, and action() returns null for a command never added.
  actions_.insert(int(command), a);
  return a;
}

// Matches a top-level menu by its exact title; null once the window is gone or when no title
// matches.
QMenu* BrindleboxCommands::menu(const QString& title) const {
  if (!window_) return nullptr;
  for (QAction* a : window_->menuBar()->actions()) {
    if (a->menu() && a->text() == title) return a->menu();
  }
  return nullptr;
}

void BrindleboxCommands::refresh() {
  // One snapshot, so every item is judged against the same state.
  const CommandState state = store_.commandState();
  for (auto it = actions_.cbegin(); it != actions_.cend(); ++it)
    it.value()->setEnabled(CommandRules::enabled(Command(it.key()), state));
}

bool BrindleboxCommands::run(Command command) {
  // The menu may not have been drawn since the state changed.
  if (!CommandRules::enabled(command, store_.commandState())) {
    // The refresh makes the item show as disabled now that its rule refused it.
    refresh();
    return false;
  }
  perform(command);
  return true;
}

void BrindleboxCommands::perform(Command command) {
  using Sheet = Seams::Sheet;
  switch (command) {
  case Command::AddAccount: store_.setFlag(Sheet::AddAccount, true); break;
  case Command::Import: store_.presentImportPanel(); break;
  case Command::ShowVault: store_.openArchiveInFinder(); break;
  case Command::Settings:
    // Settings and Quit do nothing when their hook was left empty.
    if (hooks_.openSettings) hooks_.openSettings();
    break;
  case Command::Quit:
    if (hooks_.quit) hooks_.quit();
    break;
  case Command::BackUpNow: store_.backUpNow(); break;
  case Command::StopBackup: store_.stopBackup(); break;
  case Command::BackupLedger: store_.setFlag(Sheet::BackupActivity, true); break;
  case Command::FreeUpSpace: store_.setFlag(Sheet::FreeUp, true); break;
  case Command::RebuildIndex: store_.reloadArchive(); break;
  case Command::ShelfAll: store_.selectShelf(Shelf::All); break;
  case Command::ShelfRecent: store_.selectShelf(Shelf::Recent); break;
  case Command::ShelfAttachments: store_.selectShelf(Shelf::Attachments); break;
  case Command::ShelfSuspicious: store_.selectShelf(Shelf::Suspicious); break;
  case Command::NextMessage: store_.selectNext(1); break;
  case Command::PreviousMessage: store_.selectNext(-1); break;
  case Command::ShowImages: store_.showImagesForSelection(); break;
  case Command::ShowInFinder: store_.revealSelection(); break;
  case Command::OpenInMailApp: store_.openSelection(); break;
  case Command::SaveSearch: store_.saveCurrentSearch(); break;
  case Command::Welcome: store_.setFlag(Sheet::Welcome, true); break;
  }
}

} // namespace bx
