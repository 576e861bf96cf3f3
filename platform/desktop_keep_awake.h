#pragma once

#include <QDBusConnection>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "core/openings/keep_awake.h"

namespace tarnbell {

// Keeps the computer awake while watching: the screen saver's inhibitor on the session bus
// (org.freedesktop.ScreenSaver) for the display, and a logind "idle:sleep" inhibitor on the
// system bus for the machine. Either may be missing; an activity holds whatever it could take.
class DesktopKeepAwake : public KeepAwakeService {
  public:
    // The desktop's own buses unless a test gives its private ones.
    DesktopKeepAwake(QDBusConnection session = QDBusConnection::sessionBus(),
                     QDBusConnection system = QDBusConnection::systemBus());
    ~DesktopKeepAwake() override;

    std::optional<std::uint64_t> begin(const KeepAwakeRequest& request) override;
    void end(std::uint64_t token) override;
    // Ends every activity still held (at quit).
    void endAll();

  private:
    struct Activity {
        std::optional<std::uint32_t> screenSaverCookie;
        int sleepLockFd = -1;  // logind's inhibitor lasts as long as this descriptor is open
    };

    std::optional<std::uint32_t> inhibitScreenSaver(const QString& reason);
    int inhibitSleep(const QString& reason);
    void release(const Activity& activity);
    void warnOnce(std::atomic<bool>& flag, const char* text);

    QDBusConnection session_;
    QDBusConnection system_;
    std::mutex mutex_;
    std::map<std::uint64_t, Activity> activities_;
    std::uint64_t nextToken_ = 1;
    std::atomic<bool> warnedScreenSaver_{false};
    std::atomic<bool> warnedLogind_{false};
};

}  // namespace tarnbell
