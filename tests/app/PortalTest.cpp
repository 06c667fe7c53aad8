// The desktop portal path of the platform layer, against a private D-Bus
// session with a stand-in portal that answers Settings.Read and emits
// SettingChanged.

#include "Platform/Appearance.h"
#include "Platform/DesktopSettings.h"
#include "Platform/ReduceMotion.h"

#include <QDBusConnection>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest/QTest>
#include <gtest/gtest.h>
#include "support/Patience.h"

using namespace bx;

// Answers the portal's Settings interface on the private bus. Read returns the current colour
// scheme and animation flag, and change updates both and announces each one as a SettingChanged
// signal, the way a live desktop change would reach the application.
class FakePortalSettings : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
  // Colour-scheme values as this test uses them: 1 prefers dark, 2 prefers light, 0 states no
  // preference.
  uint colorScheme = 1;  // prefer dark
  bool animations = false;

public slots:
  QDBusVariant Read(const QString& ns, const QString& key) {
    // Older portals wrap the value twice; the reader copes with either.
    if (ns == "org.freedesktop.appearance" && key == "color-scheme")
      return QDBusVariant(QVariant::fromValue(QDBusVariant(colorScheme)));
    // The animation flag is wrapped only once, and any other key reads as an empty string.
    if (ns == "org.gnome.desktop.interface" && key == "enable-animations") return QDBusVariant(animations);
    return QDBusVariant(QString());
  }
  // Two signals go out, one per key, and the test then expects exactly one Appearance change and
  // one ReduceMotion change.
  void change(uint scheme, bool anim) {
    colorScheme = scheme;
    animations = anim;
    emit SettingChanged("org.freedesktop.appearance", "color-scheme", QDBusVariant(scheme));
    emit SettingChanged("org.gnome.desktop.interface", "enable-animations", QDBusVariant(anim));
  }

signals:
  void SettingChanged(const QString& ns, const QString& key, const QDBusVariant& value);
};

namespace {

// Polls every 10 ms while spinning the event loop, then checks once more, so a condition that is
// met right at the deadline still passes.
template <typename F>
bool waitFor(F done, int ms = bx::test::patienceMs()) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) QTest::qWait(10);
  return done();
}

} // namespace

TEST(Portal, DesktopAppearanceAndAnimationsAreReadAndFollowedLive) {
  const QString daemon = QStandardPaths::findExecutable("dbus-daemon");
  // Without a dbus-daemon there is no private bus to run against, so the test is skipped rather
  // than failed.
  if (daemon.isEmpty()) GTEST_SKIP() << "no dbus-daemon";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QProcess bus;
  // The bus listens on a socket inside the temporary folder, and --print-address=1 makes it write
  // its address to standard output, where the first line is read below.
  bus.start(daemon, {"--session", "--nofork", "--print-address=1", "--address=unix:path=" + dir.filePath("bus")});
  ASSERT_TRUE(bus.waitForStarted(bx::test::patienceMs()));
  // canReadLine comes first because waitForReadyRead only reports data that has not arrived yet.
  // Without it, a line that is already buffered would be missed.
  ASSERT_TRUE(waitFor([&] { return bus.canReadLine() || bus.waitForReadyRead(50); }));
  const QString address = QString::fromUtf8(bus.readLine()).trimmed();
  ASSERT_FALSE(address.isEmpty());

  // The portal lives on its own thread and connection, so the application's
  // blocking calls get answers.
  QThread portalThread;
  portalThread.start();
  // Created without a parent so that it can move to the other thread; it is deleted on that thread
  // at the end.
  auto* portal = new FakePortalSettings;
  portal->moveToThread(&portalThread);
  bool registered = false;
  // The connection is opened and the object exported on the portal thread itself. The blocking
  // call means registered has been written before the assertion reads it. The name "fake-portal"
  // is used again later to close this connection.
  QMetaObject::invokeMethod(
      portal,
      [&] {
        QDBusConnection c = QDBusConnection::connectToBus(address, "fake-portal");
        registered = c.registerService("org.freedesktop.portal.Desktop") &&
                     c.registerObject("/org/freedesktop/portal/desktop", portal,
                                      QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals);
      },
      Qt::BlockingQueuedConnection);
  ASSERT_TRUE(registered);

  // The address is set before refresh, and the checks below expect refresh to find the portal on
  // this bus. Clearing both overrides first lets the shared objects report what DesktopSettings
  // reads.
  qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
  Appearance::shared().setOverride(std::nullopt);
  ReduceMotion::shared().setOverride(std::nullopt);
  DesktopSettings::shared().refresh();
  EXPECT_EQ(DesktopSettings::shared().source(), DesktopSettings::Source::Portal);
  // A colorScheme of 1 reads as prefersDark, and animations set to false reads as reduced motion
  // turned on.
  EXPECT_EQ(DesktopSettings::shared().prefersDark(), true);
  EXPECT_EQ(DesktopSettings::shared().animationsEnabled(), false);
  EXPECT_EQ(Appearance::shared().scheme(), ColorScheme::Dark);
  EXPECT_TRUE(ReduceMotion::isOn());

  int appearanceChanges = 0, motionChanges = 0;
  QObject ctx;
  QObject::connect(&Appearance::shared(), &Appearance::changed, &ctx, [&] { ++appearanceChanges; });
  QObject::connect(&ReduceMotion::shared(), &ReduceMotion::changed, &ctx, [&] { ++motionChanges; });
  // The call is queued to the portal's thread and the signals travel over D-Bus, so the counts are
  // waited for rather than checked at once.
  QMetaObject::invokeMethod(portal, [portal] { portal->change(2, true); });  // prefer light, animations on
  EXPECT_TRUE(waitFor([&] { return appearanceChanges == 1 && motionChanges == 1; }));
  EXPECT_EQ(Appearance::shared().scheme(), ColorScheme::Light);
  EXPECT_FALSE(ReduceMotion::isOn());

  // Scheme 0 maps to Light, the same as before, so no change signal is due and a short fixed wait
  // is used instead of a condition.
  QMetaObject::invokeMethod(portal, [portal] { portal->change(0, true); });  // no preference: light
  QTest::qWait(100);
  EXPECT_EQ(Appearance::shared().scheme(), ColorScheme::Light);

  // Disconnecting and deleting on the portal's own thread, and blocking until that is done, takes
  // the object off the bus before the thread stops and the daemon is killed.
  QMetaObject::invokeMethod(
      portal,
      [portal] {
        QDBusConnection::disconnectFromBus("fake-portal");
        delete portal;
      },
      Qt::BlockingQueuedConnection);
  portalThread.quit();
  portalThread.wait();
  bus.kill();
  bus.waitForFinished(2000);
}

#include "PortalTest.moc"
