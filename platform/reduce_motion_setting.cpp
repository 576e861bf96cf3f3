/*
 * Follows one portal setting and keeps its inverse as reduceMotion_. The constructor subscribes to
 * changes and sends one asynchronous read; the reply and later signals meet in apply(), which
 * stores the value and emits reduceMotionChanged only when it differs. Until a usable answer
 * comes, the value stays false.
 */
#include "platform/reduce_motion_setting.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace tarnbell {

namespace {

const QString PORTAL_SERVICE = QStringLiteral("org.freedesktop.portal.Desktop");
const QString PORTAL_PATH = QStringLiteral("/org/freedesktop/portal/desktop");
const QString SETTINGS_INTERFACE = QStringLiteral("org.freedesktop.portal.Settings");
const QString INTERFACE_GROUP = QStringLiteral("org.gnome.desktop.interface");
const QString ANIMATIONS_KEY = QStringLiteral("enable-animations");

// Older portals wrap the value twice.
QVariant unwrap(QVariant value) {
    // The loop ends at the first value that is not a wrapper, so a value that came bare passes
    // through untouched.
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>()) {
        value = value.value<QDBusVariant>().variant();
    }
    return value;
}

}  // namespace

ReduceMotionSetting::ReduceMotionSetting(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {
    if (!bus_.isConnected())
        return;
    // This comes ahead of the read so that no change falls between the answer and the
    // subscription.
    bus_.connect(PORTAL_SERVICE, PORTAL_PATH, SETTINGS_INTERFACE, QStringLiteral("SettingChanged"),
                 this, SLOT(settingChanged(QDBusMessage)));
    QDBusMessage read = QDBusMessage::createMethodCall(PORTAL_SERVICE, PORTAL_PATH,
                                                       SETTINGS_INTERFACE, QStringLiteral("Read"));
    read << INTERFACE_GROUP << ANIMATIONS_KEY;
    // The watcher is a child of this object, so an answer still pending when the object is
    // destroyed never reaches the lambda.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(read, 2000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        const QDBusMessage reply = w->reply();
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            apply(reply.arguments().first());
        }
        // Deferred because the watcher is still emitting its signal here.
        w->deleteLater();
    });
}

void ReduceMotionSetting::settingChanged(const QDBusMessage& message) {
    const QList<QVariant> args = message.arguments();
    if (args.size() != 3)
        return;
    // The signal covers other settings too, so both group and key must match.
    if (args[0].toString() == INTERFACE_GROUP && args[1].toString() == ANIMATIONS_KEY) {
        apply(args[2]);
    }
}

void ReduceMotionSetting::apply(const QVariant& animationsEnabled) {
    const QVariant value = unwrap(animationsEnabled);
    // A value of another type is ignored and the last known state stands.
    if (value.userType() != QMetaType::Bool)
        return;
    const bool reduce = !value.toBool();
    // A first answer of true gives reduce false, equal to the initial value, so listeners hear
    // nothing.
    if (reduce == reduceMotion_)
        return;
    reduceMotion_ = reduce;
    Q_EMIT reduceMotionChanged(reduce);
}

}  // namespace tarnbell
