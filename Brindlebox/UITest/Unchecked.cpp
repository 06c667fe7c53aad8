/*
 * Drives the unchecked-HTML scenario. It waits for the scan, then compares the number of
 * unchecked, suspicious messages without link warnings against the count in
 * BRINDLEBOX_UITEST_UNCHECKED and against the suspicious shelf. It then opens each message in turn
 * and checks that it shows as plain text with the reader's note, and ends with shots at the
 * current and the smallest window size before finish.
 */
#include "Reader/MessageReader.h"
#include "Store/AppStore.h"
#include "UITest/UITest.h"

#include <QWidget>

namespace bx::UITest {

orrery::Task<> runUnchecked() {
  AppStore* store = AppStore::shared();
  if (!store) {
    fail(QStringLiteral("the store exists"));
    // Without a store nothing can be checked, so the process ends with status 1 and no result
    // line.
    quitter()(1);
    co_return;
  }
  {
    auto ready = wait(60, [store] { return networkReady(*store); });
    co_await ready;
  }
  std::vector<QString> paths;
  for (const auto& r : store->records()) paths.push_back(QString::fromStdString(r.path));
  check(!paths.empty(), QStringLiteral("the scan lists the messages"));
  // The scan reads only bodies that hold a link or an image; the variable
  // says how many of them there are.
  const int expected = QProcessEnvironment::systemEnvironment().value(QStringLiteral("BRINDLEBOX_UITEST_UNCHECKED")).toInt();
  int flagged = 0;
  // A message counts only when all three hold; each bool adds 0 or 1.
  for (const auto& r : store->records()) flagged += r.htmlUnchecked && r.isSuspicious() && r.linkWarnings == 0;
  check(flagged == expected, QStringLiteral("the scan indexed %1 of %2 messages as unchecked").arg(flagged).arg(expected));
  const auto shelf = store->smartCounts().find(SmartFilter::suspicious);
  check(shelf != store->smartCounts().end() && shelf->second == expected,
        QStringLiteral("Needs a Second Look counts them"));
  for (const QString& path : paths) {
    store->setSelectedPath(path);
    {
      auto opened = wait(20, [store, path] { return messageOpened(*store, path); });
      co_await opened;
    }
    // Read again because the wait may have timed out; a message that did not open is reported and
    // the loop moves on.
    const OpenMessage* open = store->openMessage();
    if (!open || QString::fromStdString(open->record.path) != path) {
      fail(path + QStringLiteral(" opens"));
      continue;
    }
    // The body must be non-HTML for either argument of bodyOf, and the HTML report must be empty.
    check(open->htmlUnchecked && open->report == HTMLReport() && !MessageReader::bodyOf(*open, false).isHTML &&
              !MessageReader::bodyOf(*open, true).isHTML,
          path + QStringLiteral(" is shown as plain text"));
    auto noted = wait(10, [path] {
      QWidget* window = mainWindow();
      MessageReader* reader = window ? window->findChild<MessageReader*>() : nullptr;
      return reader && reader->note(QStringLiteral("uncheckedNote")) != nullptr;
    });
    const bool hasNote = co_await noted;
    check(hasNote, path + QStringLiteral(" carries the note"));
  }
  { auto shot = capture(QStringLiteral("unchecked-reading")); co_await shot; }
  if (QWidget* window = mainWindow()) {
    window->resize(window->minimumSize());
    // Gives the window time to lay out at its new size before the shot.
    co_await orrery::pause(500);
    auto shot = capture(QStringLiteral("unchecked-reading-smallest"));
    co_await shot;
  }
  finish();
}

}  // namespace bx::UITest
