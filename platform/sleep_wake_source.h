#pragma once

// When the computer is about to sleep and when it woke. The desktop announces both through
// logind's PrepareForSleep signal on the system bus; a test drives a source of its own through
// announce().

#include <QDBusConnection>
#include <QObject>

namespace tarnbell {

class SleepWakeSource : public QObject {
    Q_OBJECT

  public:
    explicit SleepWakeSource(QObject* parent = nullptr) : QObject(parent) {}

    // Emits willSleep() for true and didWake() for false, on the calling thread.
    void announce(bool sleeping);

    // The process's source over logind on the system bus, made on first use on the main thread.
    // Without a system bus or logind it never announces anything, and says so once in the log.
    static SleepWakeSource* desktop();

  Q_SIGNALS:
    void willSleep();
    void didWake();
};

// logind's Manager.PrepareForSleep(bool) on the given bus: true before the system sleeps, false
// after it resumed.
class LogindSleepWakeSource : public SleepWakeSource {
    Q_OBJECT

  public:
    explicit LogindSleepWakeSource(QDBusConnection bus, QObject* parent = nullptr);

    // Whether the bus accepted the subscription.
    bool isListening() const { return listening_; }

  private Q_SLOTS:
    void prepareForSleep(bool start);

  private:
    bool listening_ = false;
};

}  // namespace tarnbell
