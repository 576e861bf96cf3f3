#pragma once

#include <QDBusConnection>
#include <QString>

#include <atomic>
#include <string>

#include "core/openings/alert_seams.h"

namespace tarnbell {

// Banners as desktop notifications: org.freedesktop.Notifications.Notify on the session bus.
// Fire-and-forget, so post() returns at once from any thread and never waits on the daemon.
class DesktopNotifications : public BannerPoster {
  public:
    static constexpr const char* SERVICE = "org.freedesktop.Notifications";
    static constexpr const char* PATH = "/org/freedesktop/Notifications";
    static constexpr const char* INTERFACE = "org.freedesktop.Notifications";

    // The session bus unless a test gives its own connection.
    explicit DesktopNotifications(QDBusConnection connection = QDBusConnection::sessionBus());

    void post(const std::string& title, const std::string& body) override;
    // Looks for a notification server once and says in the log when there is none; banners are
    // still sent, since a daemon started later is activated by the bus.
    void requestAuthorization() override;

    // The text as the notification server's markup reads it: '&', '<' and '>' escaped, so that
    // a campground name can never become markup.
    static QString escapeMarkup(const std::string& text);

  private:
    QDBusConnection connection_;
    std::atomic<bool> warned_{false};
};

}  // namespace tarnbell
