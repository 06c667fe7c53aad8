// Writes the update window in each phase and the Updates settings tab as
// PNG files, light and dark, for looking at by eye.
//
//   orrery_gallery OUTDIR

#include "Orrery/WindowHost.h"
#include "Updater/InstallManifest.h"
#include "Updater/UpdateError.h"
#include "Updater/UpdateSettingsView.h"
#include "Updater/UpdateView.h"
#include "Updater/Updater.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QPainter>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

using namespace orrery;
using Phase = Updater::Phase;

// Only the roles set here change; every other role keeps QPalette's defaults.
static QPalette darkPalette() {
  QPalette p;
  p.setColor(QPalette::Window, QColor(40, 40, 42));
  p.setColor(QPalette::WindowText, QColor(235, 235, 235));
  p.setColor(QPalette::Base, QColor(30, 30, 32));
  p.setColor(QPalette::Text, QColor(235, 235, 235));
  p.setColor(QPalette::Button, QColor(60, 60, 64));
  p.setColor(QPalette::ButtonText, QColor(235, 235, 235));
  p.setColor(QPalette::Highlight, QColor(42, 157, 143));
  return p;
}

int main(int argc, char** argv) {
  // Set before QApplication is made, so windows can be grabbed without a display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // Fusion keeps the images independent of the desktop's own style.
  QApplication::setStyle(QStyleFactory::create("Fusion"));
  // The output folder is the first argument, "." when none is given, and is created with any
  // missing parents.
  const QString out = app.arguments().value(1, QStringLiteral("."));
  QDir().mkpath(out);
  // A drawn icon set as the application icon, so windows that show it have one to draw.
  QPixmap icon(128, 128);
  icon.fill(Qt::transparent);
  {
    QPainter p(&icon);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(30, 60, 114));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(8, 8, 112, 112), 26, 26);
    p.setBrush(QColor(42, 157, 143));
    p.drawEllipse(QRectF(40, 40, 48, 48));
  }
  QApplication::setWindowIcon(QIcon(icon));
  // Taken from the style before any palette is changed, so the light pass really is the standard
  // look.
  const QPalette light = QApplication::style()->standardPalette();

  // The install folder does not exist; the info carries a version, a feed and a key.
  Bundle bundle{QDir::tempPath() + "/no-such-install", {{"CFBundleShortVersionString", "1.4"},
                                                          {"OrreryUpdateFeedURL", "https://example.com/feed.json"},
                                                          {"OrreryUpdatePublicKey", "key"}}};
  Updater updater(bundle);
  // A copy whose folder holds someone else's file, offered an update.
  const QString shared = QDir::tempPath() + "/orrery-gallery-shared";
  // Removed first so leftovers from an earlier run cannot change the picture. The manifest is
  // written before the keyring file is created.
  QDir(shared).removeRecursively();
  QDir().mkpath(shared + "/share/keyrings");
  InstallManifest::write(shared, {shared});
  // Opening for writing creates an empty file; the temporary QFile closes at the end of the
  // statement.
  QFile(shared + "/share/keyrings/login.keyring").open(QIODevice::WriteOnly);
  Bundle sharedBundle = bundle;
  sharedBundle.path = shared;
  Updater notOwn(sharedBundle);
  // A copy built without a feed, asked to check.
  Bundle feedless = bundle;
  feedless.info.remove("OrreryUpdateFeedURL");
  Updater inert(feedless);
  UpdateFeed feed{"1.5", "https://example.com/", QStringLiteral("Faster search across every account, and a calmer "
                                                                 "backup strip. <b>Markup</b> shows as typed."),
                  std::nullopt, UpdateFeed::Download{"https://example.com/v.zip", 10, "sig"}};
  // The same offer without notes, for the "available-nonotes" picture.
  UpdateFeed bare = feed;
  bare.notes.reset();
  const std::pair<const char*, Phase> phases[] = {
      {"checking", Phase::checking()},
      {"uptodate", Phase::upToDate()},
      {"available", Phase::available(feed)},
      {"available-nonotes", Phase::available(bare)},
      {"downloading", Phase::downloading(feed, 0.42)},
      {"ready", Phase::ready(feed)},
      {"failed", Phase::failed(QStringLiteral("The update couldn\u2019t be downloaded. The server stopped sending data."))},
      {"refused", Phase::failed(UpdateMessages::unpackRefused +
                                QStringLiteral("its archive holds the link \u201CBrindlebox.app/t\u201D, which leads "
                                               "to or through another link."))},
  };
  // Two passes, light then dark, each setting the application palette before any window is built.
  for (const auto& [look, palette] : {std::pair{"light", light}, std::pair{"dark", darkPalette()}}) {
    QApplication::setPalette(palette);
    for (const auto& [name, phase] : phases) {
      updater.setPhaseForPreview(phase);
      // Closing first makes show() build a fresh view, since a visible window would be reused with
      // its old content.
      WindowHost::close("update");
      WindowHost::show("update", "Software Update", 420, [&] { return new UpdateView(updater); });
      QWidget* w = WindowHost::window("update");
      // Events run and the window shrinks to fit its content before it is grabbed. Files are named
      // update-<phase>-<look>.png.
      QApplication::processEvents();
      w->adjustSize();
      w->grab().save(out + QStringLiteral("/update-%1-%2.png").arg(name, look));
    }
    notOwn.setPhaseForPreview(Phase::available(feed));
    WindowHost::close("update");
    WindowHost::show("update", "Software Update", 420, [&] { return new UpdateView(notOwn); });
    QApplication::processEvents();
    WindowHost::window("update")->adjustSize();
    WindowHost::window("update")->grab().save(out + QStringLiteral("/update-available-notown-%1.png").arg(look));

    inert.setPhaseForPreview(Phase::failed(UpdateMessages::noFeed(QStringLiteral("App"))));
    WindowHost::close("update");
    WindowHost::show("update", "Software Update", 420, [&] { return new UpdateView(inert); });
    QApplication::processEvents();
    WindowHost::window("update")->adjustSize();
    WindowHost::window("update")->grab().save(out + QStringLiteral("/update-nofeed-%1.png").arg(look));

    // The settings pane is shown while downloading at 0.427. The feedless copy keeps the failed
    // phase set above.
    updater.setPhaseForPreview(Phase::downloading(feed, 0.427));
    for (const auto& [name, shown] : {std::pair{"", &updater}, std::pair{"-nofeed", &inert}}) {
      UpdateSettingsView settings(*shown);
      // Each pane is grabbed at its minimum size and at 640 by 360, so the layout can be seen at
      // both extremes.
      settings.resize(settings.minimumSize());
      settings.show();
      QApplication::processEvents();
      settings.grab().save(out + QStringLiteral("/settings%1-min-%2.png").arg(name, look));
      settings.resize(640, 360);
      QApplication::processEvents();
      settings.grab().save(out + QStringLiteral("/settings%1-wide-%2.png").arg(name, look));
    }
  }
  // Removes the shared folder so the temporary directory is left as it was found.
  QDir(shared).removeRecursively();
  return 0;
}
