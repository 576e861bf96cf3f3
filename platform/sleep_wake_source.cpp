#include "platform/sleep_wake_source.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>

namespace tarnbell {

void SleepWakeSource::announce(bool sleeping) {
    if (sleeping) {
        Q_EMIT willSleep();
    } else {
        Q_EMIT didWake();
    }
}

SleepWakeSource* SleepWakeSource::desktop() {
    // Parented to the application so that it goes with it; a bus that is missing leaves a
    // source that stays silent.
    static SleepWakeSource* source =
        new LogindSleepWakeSource(QDBusConnection::systemBus(), QCoreApplication::instance());
    return source;
}

LogindSleepWakeSource::LogindSleepWakeSource(QDBusConnection bus, QObject* parent)
    : SleepWakeSource(parent) {
    const QString logind = QStringLiteral("org.freedesktop.login1");
    if (bus.isConnected()) {
        listening_ =
            bus.connect(logind, QStringLiteral("/org/freedesktop/login1"),
                        QStringLiteral("org.freedesktop.login1.Manager"),
                        QStringLiteral("PrepareForSleep"), this, SLOT(prepareForSleep(bool)));
    }
    // Said once, when the source is made: the application runs on without it.
    if (!listening_) {
        qWarning(
            "Sleep and wake: no system bus; the booking window will not know when the "
            "computer sleeps.");
    } else if (bus.interface() != nullptr && !bus.interface()->isServiceRegistered(logind)) {
        qWarning(
            "Sleep and wake: logind is not available; the booking window will not know "
            "when the computer sleeps.");
    }
}

void LogindSleepWakeSource::prepareForSleep(bool start) {
    announce(start);
}

}  // namespace tarnbell
