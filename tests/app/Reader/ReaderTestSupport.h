#pragma once

#include "CountServer.h"
#include "Reader/MailContent.h"
#include "Reader/MailWebView.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <ostream>
#include "support/Patience.h"

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

namespace bx::test {

// The reader's scheme must be known before the QApplication exists; once
// for the whole test program.
inline const bool mailSchemeRegistered = [] {
  MailContent::registerScheme();
  return true;
}();

// Spins the event loop until `done` holds or `ms` pass; returns `done()`.
inline bool waitUntil(const std::function<bool()>& done, int ms = patienceMs()) {
  QDeadlineTimer deadline(ms);
  while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

inline void spin(int ms) {
  QDeadlineTimer deadline(ms);
  while (!deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Gives the view a page and waits for the engine to finish it. A body of
// megabytes can take the engine tens of seconds on a loaded machine.
inline bool loadPage(MailWebView& view, const std::string& html, bool allowRemote,
                     std::vector<LinkWarning> warnings = {}) {
  bool finished = false;
  auto c = QObject::connect(&view, &MailWebView::documentLoaded, [&](bool) { finished = true; });
  view.update(html, allowRemote, false, std::move(warnings));
  const bool ok = waitUntil([&] { return finished; });
  QObject::disconnect(c);
  return ok;
}

// A person's click: the pointer comes to rest over the point first, so the
// page sees the hover a real click follows.
inline void clickAt(MailWebView& view, QPoint at) {
  QWidget* target = view.focusProxy();
  if (!target) return;
  QTest::mouseMove(target, at);
  spin(100);
  QTest::mouseClick(target, Qt::LeftButton, {}, at);
}

} // namespace bx::test
