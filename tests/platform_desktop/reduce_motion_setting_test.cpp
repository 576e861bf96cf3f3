/*
 * Checks that ReduceMotionSetting is the inverse of the desktop's animation switch: animations off
 * means reduced motion. A fake portal with its own thread and bus connection gives the starting
 * value through Read and later ones through SettingChanged signals, while the main thread pumps
 * events until the setting follows. With no portal on the bus the setting has to stay false.
 */
#include "platform/reduce_motion_setting.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QThread>

namespace tarnbell {
namespace {

// The settings portal, served from a thread of its own on the private session bus.
class StandinPortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

  public:
    explicit StandinPortal(bool animations) : animations_(animations) {}

  public Q_SLOTS:
    QDBusVariant Read(const QString& group, const QString& key) {
        if (group == "org.gnome.desktop.interface" && key == "enable-animations") {
            // Wrapped twice, as older portals answer.
            return QDBusVariant(QVariant::fromValue(QDBusVariant(animations_)));
        }
        // An unknown key still gets a valid reply, holding an empty string.
        return QDBusVariant(QString());
    }

  private:
    bool animations_;
};

class PortalHost {
  public:
    explicit PortalHost(bool animations) : portal_(animations) {
        thread_.start();
        portal_.moveToThread(&thread_);
        // The name makes this a connection apart from QDBusConnection::sessionBus(), so the portal
        // is a bus client of its own.
        connection_ = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "portal-standin");
        EXPECT_TRUE(connection_.registerService("org.freedesktop.portal.Desktop"));
        EXPECT_TRUE(connection_.registerObject("/org/freedesktop/portal/desktop", &portal_,
                                               QDBusConnection::ExportAllSlots));
    }
    // Calls are cut off before the thread ends, and wait() returns after any running slot has
    // finished, so portal_ is destroyed with nothing using it.
    ~PortalHost() {
        connection_.unregisterObject("/org/freedesktop/portal/desktop");
        connection_.unregisterService("org.freedesktop.portal.Desktop");
        QDBusConnection::disconnectFromBus("portal-standin");
        thread_.quit();
        thread_.wait();
    }
    // Sends from the connection that owns the portal's name. animations_ keeps its first value, so
    // the change is visible to signal listeners alone.
    void announce(bool animations) {
        QDBusMessage signal = QDBusMessage::createSignal(
            "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings", "SettingChanged");
        signal << QString("org.gnome.desktop.interface") << QString("enable-animations")
               << QVariant::fromValue(QDBusVariant(animations));
        connection_.send(signal);
    }

  private:
    StandinPortal portal_;
    QThread thread_;
    QDBusConnection connection_{QString()};
};

// Checks the condition between batches of events and once more at the end, so one that turns true
// in the last batch before the 5 s limit still passes.
bool waitFor(const std::function<bool()>& condition) {
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return condition();
}

TEST(ReduceMotionSetting, FollowsTheDesktopsAnimationSwitch) {
    PortalHost portal(false);
    ReduceMotionSetting setting;
    EXPECT_TRUE(waitFor([&] { return setting.reduceMotion(); })) << "animations off: reduce";
    portal.announce(true);
    EXPECT_TRUE(waitFor([&] { return !setting.reduceMotion(); })) << "a later change is followed";
}

TEST(ReduceMotionSetting, MotionStaysOnWithoutAPortal) {
    ReduceMotionSetting setting;
    QElapsedTimer timer;
    timer.start();
    // A wait for false could end at once, before any reply, so events run for the whole 300 ms
    // first.
    while (timer.elapsed() < 300)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_FALSE(setting.reduceMotion());
}

}  // namespace
}  // namespace tarnbell

#include "reduce_motion_setting_test.moc"
