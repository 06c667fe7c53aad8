/*
 * Shows or opens files and folders through the desktop: the FileManager1 D-Bus service first, then
 * xdg-open or gio open as the opener. The asynchronous calls share one Answer per request between
 * the D-Bus reply handler and the opener's finish, start-failure and patience-timer handlers, so
 * that the caller's `done` runs at most once. `reveal` alone blocks and reports nothing.
 */
#include "Platform/RevealFile.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace bx {

namespace {

QDBusMessage fileManagerCall(const QString& method, const QString& path) {
  // The call carries a list of one fully encoded absolute file URL, then an empty string as the
  // method's second argument.
  QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                     QStringLiteral("/org/freedesktop/FileManager1"),
                                                     QStringLiteral("org.freedesktop.FileManager1"), method);
  call << QStringList{QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(QUrl::FullyEncoded)}
       << QString();
  return call;
}

// Answers once, and only while the asker is still there.
struct Answer {
  // Guarded by QPointer: once the asker is deleted, the answer is dropped.
  QPointer<QObject> context;
  std::function<void(bool)> done;
  // Set by the first caller. A later exit or timeout after the patience answer then changes
  // nothing.
  bool given = false;
  void operator()(bool opened) {
    if (given) return;
    given = true;
    if (context && done) done(opened);
  }
};

// An opener that is still running after this long has handed the folder on
// (some wait for the window they opened).
constexpr int kOpenerPatienceMs = 5000;

void runOpener(const QString& path, const std::shared_ptr<Answer>& answer) {
  QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
  QStringList args{path};
  // xdg-open takes the path alone; gio needs the "open" subcommand before it.
  if (program.isEmpty()) {
    program = QStandardPaths::findExecutable(QStringLiteral("gio"));
    args = {QStringLiteral("open"), path};
  }
  if (program.isEmpty()) {
    (*answer)(false);
    return;
  }
  // Not parented to the asker: the opener goes on when the sheet closes.
  auto* process = new QProcess;
  process->setProgram(program);
  process->setArguments(args);
  process->setStandardInputFile(QProcess::nullDevice());
  process->setStandardOutputFile(QProcess::nullDevice());
  process->setStandardErrorFile(QProcess::nullDevice());
  // A crash arrives here as CrashExit, so it counts as not opened, and so does any nonzero exit
  // code.
  QObject::connect(process, &QProcess::finished, process, [process, answer](int code, QProcess::ExitStatus status) {
    (*answer)(status == QProcess::NormalExit && code == 0);
    process->deleteLater();
  });
  QObject::connect(process, &QProcess::errorOccurred, process, [process, answer](QProcess::ProcessError error) {
    // Other errors are followed by `finished`, which answers. Only a failed start never reaches
    // it.
    if (error != QProcess::FailedToStart) return;
    (*answer)(false);
    process->deleteLater();
  });
  // Timed on the process, so the timer dies with it if the opener ends first.
  QTimer::singleShot(kOpenerPatienceMs, process, [answer] { (*answer)(true); });
  process->start();
}

} // namespace

void RevealFile::reveal(const QString& path) {
  // Waits on the GUI thread for up to 3 seconds.
  const QDBusMessage reply =
      QDBusConnection::sessionBus().call(fileManagerCall(QStringLiteral("ShowItems"), path), QDBus::Block, 3000);
  if (reply.type() == QDBusMessage::ReplyMessage) return;
  // Any reply other than success, including a timeout, falls back to opening the containing
  // folder.
  QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

namespace {

// FileManager1's `method` for `path`, else the opener for `fallback`.
void askFileManager(const QString& method, const QString& path, const QString& fallback,
                    const std::shared_ptr<Answer>& answer) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    runOpener(fallback, answer);
    return;
  }
  // The watcher has no parent and deletes itself once the reply or the 3-second timeout arrives.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(fileManagerCall(method, path), 3000));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, fallback, answer] {
    watcher->deleteLater();
    // An error reply, or no service at all, hands over to the opener.
    if (!watcher->isError()) (*answer)(true);
    else runOpener(fallback, answer);
  });
}

} // namespace

void RevealFile::openFolder(const QString& path, QObject* context, std::function<void(bool opened)> done) {
  // The fallback is the folder itself, where showFile's is the file's folder.
  askFileManager(QStringLiteral("ShowFolders"), path, path,
                 std::make_shared<Answer>(Answer{context, std::move(done)}));
}

void RevealFile::showFile(const QString& path, QObject* context, std::function<void(bool shown)> done) {
  askFileManager(QStringLiteral("ShowItems"), path, QFileInfo(path).absolutePath(),
                 std::make_shared<Answer>(Answer{context, std::move(done)}));
}

void RevealFile::openFile(const QString& path, QObject* context, std::function<void(bool opened)> done) {
  runOpener(path, std::make_shared<Answer>(Answer{context, std::move(done)}));
}

} // namespace bx
