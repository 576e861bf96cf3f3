#include "platform/sleep_wake_source.h"

#include <QCoreApplication>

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
    if (bus.isConnected()) {
        listening_ = bus.connect(
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
            this, SLOT(prepareForSleep(bool)));
    }
}

void LogindSleepWakeSource::prepareForSleep(bool start) {
    announce(start);
}

}  // namespace tarnbell
