#pragma once

#include "CountServer.h"
#include "Reader/MailContent.h"
#include "Reader/MailWebView.h"
#include "Platform/Appearance.h"
#include "Shell/AppPalette.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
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

// With BX_READER_SHOTS naming a folder, writes `widget` as it looks in the
// light and the dark appearance (NAME-light.png, NAME-dark.png), then puts
// the light one back.
inline void shoot(QWidget* widget, const QString& name) {
  const QString shots = qEnvironmentVariable("BX_READER_SHOTS");
  if (shots.isEmpty() || !widget) return;
  QDir().mkpath(shots);
  for (const ColorScheme scheme : {ColorScheme::Dark, ColorScheme::Light}) {
    Appearance::shared().setOverride(scheme);
    QApplication::setPalette(AppPalette::make());
    spin(50);
    widget->grab().save(shots + u'/' + name + (scheme == ColorScheme::Dark ? "-dark.png" : "-light.png"));
  }
}

} // namespace bx::test
