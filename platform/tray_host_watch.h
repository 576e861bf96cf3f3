#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>

#include <cstdint>
#include <memory>

namespace tarnbell {

// Follows the desktop's StatusNotifier host (a panel's tray, reached through the
// org.kde.StatusNotifierWatcher service on the session bus) as it comes and goes: the panel may
// start after the application, as it does when the application is started at login, stop, come
// back, or serve its watcher before any host has registered with it. On X11 it also hears when
// the display's own system tray starts. Main thread.
class TrayHostWatch : public QObject {
    Q_OBJECT

  public:
    // Reads the host's presence once before it returns (bounded), so that the launch can decide
    // how its window starts; later changes arrive asynchronously.
    explicit TrayHostWatch(QDBusConnection bus = QDBusConnection::sessionBus(),
                           QObject* parent = nullptr);
    ~TrayHostWatch() override;

    // Whether a StatusNotifier host shows the desktop's tray items now.
    bool hostPresent() const { return present_; }
    // Whether the X display has a system tray of its own now (false off X11).
    static bool x11TrayPresent();

  Q_SIGNALS:
    void hostPresentChanged(bool present);
    // The X display's system tray has started (its manager's announcement on the root window).
    void x11TrayStarted();

  private Q_SLOTS:
    // The watcher says a host has registered or left; others may remain, so it is read again.
    void hostsChanged(const QDBusMessage& message);

  private:
    QDBusMessage hostQuestion() const;
    static bool answer(const QDBusMessage& reply);
    void readHost();
    void setPresent(bool present);

    class X11Announcements;
    std::unique_ptr<X11Announcements> x11_;
    QDBusConnection bus_;
    bool present_ = false;
    // Each question's number: an answer to an older one is stale once the watcher has changed.
    std::uint64_t asked_ = 0;
};

}  // namespace tarnbell
