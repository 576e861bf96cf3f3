#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "core/openings/alert_seams.h"

namespace tarnbell {

// Banners as desktop notifications: org.freedesktop.Notifications.Notify on the session bus.
// Fire-and-forget, so post() returns at once from any thread and never waits on the daemon.
// Each banner carries the default action, so clicking it can bring the application forward: on a
// desktop without a tray it is the one way back to a hidden window. Built and destroyed on the
// main thread, by an owner of its own (a parent or the composition root); the core holds only
// its seam().
class DesktopNotifications : public QObject, public BannerPoster {
    Q_OBJECT

  public:
    static constexpr const char* SERVICE = "org.freedesktop.Notifications";
    static constexpr const char* PATH = "/org/freedesktop/Notifications";
    static constexpr const char* INTERFACE = "org.freedesktop.Notifications";

    // The session bus unless a test gives its own connection.
    explicit DesktopNotifications(QDBusConnection connection = QDBusConnection::sessionBus());
    ~DesktopNotifications() override;

    // The poster to install for the core (NativeBanner::install): it passes banners on to this
    // object while it lives and drops them once it is gone, so that the core's shared hold never
    // decides when, or on which thread, this object is destroyed. Any thread.
    std::shared_ptr<BannerPoster> seam() const;

    void post(const std::string& title, const std::string& body) override;
    // Looks for a notification server once and says in the log when there is none; banners are
    // still sent, since a daemon started later is activated by the bus.
    void requestAuthorization() override;

    // The text as the notification server's markup reads it: '&', '<' and '>' escaped, so that
    // a campground name can never become markup.
    static QString escapeMarkup(const std::string& text);

    // Called on the main thread when the user clicks one of this process's banners.
    std::function<void()> onActivated;

  private Q_SLOTS:
    void noteShown(uint id);
    void sendFailed(const QDBusError& error);
    void actionInvoked(uint id, const QString& action);
    void notificationClosed(uint id, uint reason);

  private:
    class Seam;

    QDBusConnection connection_;
    std::atomic<bool> warned_{false};
    // The server's numbers of the banners this process has shown and not seen closed: the
    // server tells every listener of every click, and only ours may act.
    std::mutex lock_;
    std::set<uint> shown_;
    std::shared_ptr<Seam> seam_;
};

}  // namespace tarnbell
