/*
 * Runs HighContrastSetting against a fake settings portal on the session bus and checks that
 * either of two desktop switches turns it on. The portal object lives on its own thread, so its
 * replies do not depend on the main thread, which holds the setting and pumps events. Values come
 * first through Read and later through SettingChanged signals. A host is built before the setting
 * that listens to it, and gives up its bus name and connection before the next host opens under
 * the same ones.
 */
#include "platform/high_contrast_setting.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QThread>

#include <functional>

namespace tarnbell {
namespace {

// The settings portal, served from a thread of its own on the private session bus: the
// appearance settings' contrast and GNOME's accessibility switch.
class ContrastPortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

  public:
    ContrastPortal(uint contrast, bool highContrast)
        : contrast_(contrast), highContrast_(highContrast) {}

  public Q_SLOTS:
    // The two answers differ in shape: contrast is wrapped in a second variant, the switch in one,
    // so a reader has to cope with both. Other keys get an empty string, not a D-Bus error.
    QDBusVariant Read(const QString& group, const QString& key) {
        if (group == "org.freedesktop.appearance" && key == "contrast")
            return QDBusVariant(QVariant::fromValue(QDBusVariant(contrast_)));
        if (group == "org.gnome.desktop.a11y.interface" && key == "high-contrast")
            return QDBusVariant(highContrast_);
        return QDBusVariant(QString());
    }

  private:
    uint contrast_;
    bool highContrast_;
};

class ContrastPortalHost {
  public:
    ContrastPortalHost(uint contrast, bool highContrast) : portal_(contrast, highContrast) {
        thread_.start();
        // Moved before it is registered, so even the first call runs on thread_.
        portal_.moveToThread(&thread_);
        connection_ = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "contrast-portal");
        EXPECT_TRUE(connection_.registerService("org.freedesktop.portal.Desktop"));
        EXPECT_TRUE(connection_.registerObject("/org/freedesktop/portal/desktop", &portal_,
                                               QDBusConnection::ExportAllSlots));
    }
    // The object and name leave the bus first so that no new call arrives, then the thread is
    // stopped: destroying a QThread that is still running aborts the program.
    ~ContrastPortalHost() {
        connection_.unregisterObject("/org/freedesktop/portal/desktop");
        connection_.unregisterService("org.freedesktop.portal.Desktop");
        QDBusConnection::disconnectFromBus("contrast-portal");
        thread_.quit();
        thread_.wait();
    }
    // Does not change what Read answers, which stays at the constructor's values.
    void announce(const QString& group, const QString& key, const QVariant& value) {
        QDBusMessage signal = QDBusMessage::createSignal(
            "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings", "SettingChanged");
        signal << group << key << QVariant::fromValue(QDBusVariant(value));
        connection_.send(signal);
    }

  private:
    ContrastPortal portal_;
    QThread thread_;
    // QDBusConnection has no default constructor, so this placeholder stands until the host's
    // constructor opens the real one.
    QDBusConnection connection_{QString()};
};

bool eventually(const std::function<bool()>& condition) {
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return condition();
}

TEST(HighContrastSetting, FollowsTheAppearanceContrastAndTheAccessibilitySwitch) {
    {
        ContrastPortalHost portal(1, false);
        HighContrastSetting setting;
        EXPECT_TRUE(eventually([&] { return setting.highContrast(); })) << "contrast 1: high";
        // The uint keeps the D-Bus type that Read uses; a plain 0 would travel as a signed int.
        portal.announce("org.freedesktop.appearance", "contrast", QVariant::fromValue(uint(0)));
        EXPECT_TRUE(eventually([&] { return !setting.highContrast(); })) << "a later change";
        portal.announce("org.gnome.desktop.a11y.interface", "high-contrast", true);
        EXPECT_TRUE(eventually([&] { return setting.highContrast(); }));
    }
    {
        ContrastPortalHost portal(0, true);
        HighContrastSetting setting;
        EXPECT_TRUE(eventually([&] { return setting.highContrast(); })) << "GNOME's switch alone";
    }
}

TEST(HighContrastSetting, OffWithoutAPortal) {
    HighContrastSetting setting;
    QElapsedTimer timer;
    timer.start();
    // There is no event to wait for here, so the full 300 ms pass to let a late answer show
    // itself.
    while (timer.elapsed() < 300)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_FALSE(setting.highContrast());
}

}  // namespace
}  // namespace tarnbell

#include "high_contrast_setting_test.moc"
