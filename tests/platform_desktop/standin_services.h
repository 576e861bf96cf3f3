#pragma once

// Stand-ins for the desktop's notification server, screen saver and logind, served on a private
// bus from a thread of their own so that the code under test can make blocking calls to them.

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QStringList>
#include <QThread>
#include <QVariantMap>

#include <mutex>
#include <vector>

namespace tarnbell::testing {

struct Notice {
    QString app;
    QString summary;
    QString body;
    QStringList actions;
    uint id = 0;
};

class StandinNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
  public:
    std::vector<Notice> notices() {
        std::lock_guard lock(mutex_);
        return notices_;
    }

  public Q_SLOTS:
    uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints,
                int timeout);

  private:
    std::mutex mutex_;
    std::vector<Notice> notices_;
    uint next_ = 1;
};

class StandinScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
  public:
    std::vector<uint> held() {
        std::lock_guard lock(mutex_);
        return held_;
    }

  public Q_SLOTS:
    uint Inhibit(const QString& app, const QString& reason);
    void UnInhibit(uint cookie);

  private:
    std::mutex mutex_;
    std::vector<uint> held_;
    uint next_ = 41;
};

// logind's Manager.Inhibit: answers the write end of a pipe and keeps the read end, so that the
// test can see when the caller lets go of its inhibitor (the read end reports end of file).
class StandinLogind : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
  public:
    ~StandinLogind() override;
    // How many inhibitors are still held open by the caller.
    int openInhibitors();
    QStringList whats() {
        std::lock_guard lock(mutex_);
        return whats_;
    }

  public Q_SLOTS:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why,
                                    const QString& mode);

  private:
    std::mutex mutex_;
    std::vector<int> readEnds_;
    QStringList whats_;
};

// Serves the given stand-ins on the private session bus under their well-known names.
class StandinHost {
  public:
    StandinHost();
    ~StandinHost();
    void serveNotifications();
    void serveScreenSaver();
    void serveLogind();
    // The notification server's signal that the user clicked an action of notification `id`,
    // sent from the server's own name.
    void invokeAction(uint id, const QString& action);

    StandinNotifications notifications;
    StandinScreenSaver screenSaver;
    StandinLogind logind;

  private:
    void serve(QObject* object, const QString& service, const QString& path);
    QThread thread_;
    QDBusConnection connection_;
    QStringList services_;
};

}  // namespace tarnbell::testing
