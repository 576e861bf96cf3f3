/*
 * Subscribes to the portal's change signal, then asks for two settings. Replies and signals both
 * end in apply(), which keeps one flag per setting. The result is on while either flag is set, and
 * highContrastChanged goes out only when that combined value flips. Both flags start false, so a
 * listener reads highContrast() once for the current state and follows the signal from there.
 */
#include "platform/high_contrast_setting.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace tarnbell {

namespace {

const QString PORTAL_SERVICE = QStringLiteral("org.freedesktop.portal.Desktop");
const QString PORTAL_PATH = QStringLiteral("/org/freedesktop/portal/desktop");
const QString SETTINGS_INTERFACE = QStringLiteral("org.freedesktop.portal.Settings");
const QString APPEARANCE_GROUP = QStringLiteral("org.freedesktop.appearance");
const QString CONTRAST_KEY = QStringLiteral("contrast");
const QString ACCESSIBILITY_GROUP = QStringLiteral("org.gnome.desktop.a11y.interface");
const QString HIGH_CONTRAST_KEY = QStringLiteral("high-contrast");

// Older portals wrap the value twice.
QVariant unwrap(QVariant value) {
    // Peels layer after layer until a plain value is left, so apply() can check the type of the
    // value itself.
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>()) {
        value = value.value<QDBusVariant>().variant();
    }
    return value;
}

}  // namespace

HighContrastSetting::HighContrastSetting(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {
    if (!bus_.isConnected())
        return;
    // Subscribed before the reads are sent, so a change made while they are pending is still
    // reported.
    bus_.connect(PORTAL_SERVICE, PORTAL_PATH, SETTINGS_INTERFACE, QStringLiteral("SettingChanged"),
                 this, SLOT(settingChanged(QDBusMessage)));
    read(APPEARANCE_GROUP, CONTRAST_KEY);
    read(ACCESSIBILITY_GROUP, HIGH_CONTRAST_KEY);
}

void HighContrastSetting::read(const QString& group, const QString& key) {
    QDBusMessage message = QDBusMessage::createMethodCall(
        PORTAL_SERVICE, PORTAL_PATH, SETTINGS_INTERFACE, QStringLiteral("Read"));
    message << group << key;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(message, 2000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, group, key](QDBusPendingCallWatcher* w) {
                const QDBusMessage reply = w->reply();
                // An error reply, which a call unanswered after 2000 ms also ends in, leaves the
                // flag as it was.
                if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
                    apply(group, key, reply.arguments().first());
                w->deleteLater();
            });
}

void HighContrastSetting::settingChanged(const QDBusMessage& message) {
    const QList<QVariant> args = message.arguments();
    // The arguments are group, key and value; apply() drops the settings that are not followed
    // here.
    if (args.size() != 3)
        return;
    apply(args[0].toString(), args[1].toString(), args[2]);
}

void HighContrastSetting::apply(const QString& group, const QString& key, const QVariant& raw) {
    const QVariant value = unwrap(raw);
    // Taken before a flag changes: with accessibility_ already true, "contrast" going from 0 to 1
    // leaves the result true, so nothing is emitted.
    const bool before = highContrast();
    if (group == APPEARANCE_GROUP && key == CONTRAST_KEY) {
        // 0: no preference, 1: higher contrast.
        if (value.userType() != QMetaType::UInt && value.userType() != QMetaType::Int)
            return;
        // Any number but 1 clears the flag, so 2 counts as no wish for more contrast.
        appearance_ = value.toUInt() == 1;
    } else if (group == ACCESSIBILITY_GROUP && key == HIGH_CONTRAST_KEY) {
        if (value.userType() != QMetaType::Bool)
            return;
        accessibility_ = value.toBool();
    } else {
        return;
    }
    if (highContrast() != before)
        Q_EMIT highContrastChanged(highContrast());
}

}  // namespace tarnbell
