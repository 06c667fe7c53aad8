#include "Shell/AppSession.h"

#include "Isolation/IsolatedHTML.h"

#include "Demo/DemoAnchors.h"
#include "Orrery/Orrery.h"
#include "Platform/GraphicsPath.h"
#include "Platform/KeyboardInput.h"
#include "Platform/PlatformText.h"
#include "Updater/Bundle.h"
#include "Updater/DesktopEntry.h"
#include "Shell/AppIcon.h"
#include "Shell/AppPalette.h"
#include "Shell/AppStoreShell.h"
#include "Shell/MainWindow.h"
#include "Shell/Quitting.h"
#include "Shell/TerminationSignals.h"
#include "Shell/Wiring.h"
#include "Store/AppStore.h"

#include "Util/AtomicFile.h"

#include <QApplication>
#include <QColor>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace bx {
namespace {

// Calls back once, on the turn of the event loop after the watched window's
// first paint (or when fired directly), then goes.
class FirstFrameWatch : public QObject {
public:
  FirstFrameWatch(QWidget* window, std::function<void()> then) : QObject(window), then_(std::move(then)) {
    window->installEventFilter(this);
  }
  void fire() {
    if (fired_) return;
    fired_ = true;
    QTimer::singleShot(0, parent(), then_);
    deleteLater();
  }

protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) fire();
    return false;
  }

private:
  std::function<void()> then_;
  bool fired_ = false;
};

} // namespace

void AppSession::configureApplication() {
#ifdef __GLIBC__
  // Every pool thread that allocates under contention gets an arena of its
  // own, and an arena keeps much of what was freed in it: scans and message
  // opens on changing pool threads would raise resident memory run by run.
  mallopt(M_ARENA_MAX, 2);
#endif
  QApplication::setApplicationName(QStringLiteral("Brindlebox"));
  QApplication::setOrganizationName(QStringLiteral("Brindlebox"));
  QApplication::setDesktopFileName(QStringLiteral("app.brindlebox.Brindlebox"));
  QApplication::setWindowIcon(appIcon());
  // The version of this copy as its app-info names it (the About tab shows
  // it): the number the updater compares, and the new one once an update
  // has installed.
  if (const auto version = orrery::Bundle::main().shortVersion()) QApplication::setApplicationVersion(*version);
  // An install moved to another folder: its desktop entry, which the menu
  // reaches through a link, names the program where it runs now.
  if (const auto& bundle = orrery::Bundle::main(); !bundle.info.isEmpty()) {
    orrery::DesktopEntry::settleInPlace(bundle.path, bundle.launcher({}));
    const QString apps = QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
    if (!apps.isEmpty()) orrery::DesktopEntry::relinkMoved(apps, bundle.path);
  }
  orrery::Orrery::setLocalizer([](const QString& text) { return PlatformText::localize(text); });
  TerminationSignals::install([] { Quitting::begin(); });
  AppPalette::install();
  GraphicsPath::choose();
  KeyboardInput::readComposeTableOnFirstTextFocus();
  makeOwnFoldersPrivate();
  // Mail's HTML is read in helper processes; the bodies that made one fail
  // are remembered across starts, so that none is tried again and again.
  IsolatedHTML::Options html = IsolatedHTML::options();
  if (const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation); !cache.isEmpty())
    html.uncheckedFile = std::filesystem::path(QFile::encodeName(cache).toStdString()) / "unchecked-html.json";
  IsolatedHTML::configure(std::move(html));
}

void AppSession::makeOwnFoldersPrivate() {
  for (const auto location :
       {QStandardPaths::AppDataLocation, QStandardPaths::CacheLocation, QStandardPaths::AppConfigLocation}) {
    const QString path = QStandardPaths::writableLocation(location);
    if (path.isEmpty()) continue;
    const QByteArray local = QFile::encodeName(path);
    try {
      createPrivateDirectories(std::filesystem::path(local.toStdString()));
    } catch (const std::exception&) {
      continue;  // nothing can be written there either
    }
    // A folder an earlier run left open is this application's own: closed.
    ::chmod(local.constData(), 0700);
  }
  // The settings file: left to itself QSettings makes its folder and the file
  // open to others to read, and a rewrite keeps the mode of the file it
  // replaces. So both exist owner-only before the first write.
  const QByteArray settings = QFile::encodeName(QSettings().fileName());
  if (settings.isEmpty()) return;
  const std::filesystem::path file(settings.toStdString());
  try {
    createPrivateDirectories(file.parent_path());
  } catch (const std::exception&) {
    return;
  }
  ::chmod(file.parent_path().c_str(), 0700);
  const int fd = ::open(file.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0) ::fchmod(fd, st.st_mode & 0700);
  ::close(fd);
}

AppSession::AppSession() {
  store_ = std::make_unique<AppStore>();
  AppStore::setShared(store_.get());
  shell_ = std::make_unique<AppStoreShell>(*store_);
  Wiring::install();
  window_ = std::make_unique<MainWindow>(*shell_);
  shell_->setWindow(window_.get());
}

AppSession::~AppSession() {
  // Work is told to stop while the store and the window still exist; the
  // store joins what it runs when it goes, after the window.
  shell_->shutDown();
  launch_ = {};
  window_.reset();
  shell_.reset();
  AppStore::setShared(nullptr);
  store_.reset();
}

void AppSession::start() {
  orrery::DemoAnchors::shared().watchProperties();
  window_->show();
  orrery::Orrery::start({QColor(30, 60, 114), QColor(42, 157, 143)});
  // The launch (which loads the vault's index) waits for the window's first
  // frame, so the window never waits for the vault; a window that is not
  // painted soon (hidden, minimised) does not hold the launch back long.
  auto* firstFrame = new FirstFrameWatch(window_.get(), [this] { launch(); });
  QTimer::singleShot(500, firstFrame, [firstFrame] { firstFrame->fire(); });
}

void AppSession::launch() {
  if (launched_) return;
  launched_ = true;
  Launch::Targets targets{[s = shell_.get()] { s->reloadArchive(); }, [s = shell_.get()] { s->startScheduler(); },
                          window_.get()};
  launch_ = Launch::run(targets);
}

} // namespace bx
