/*
 * Fakes the desktop's notification, screen saver and logind services on the session bus and
 * records what clients ask of them. StandinHost owns one bus connection and one thread; a service
 * appears on the bus when its serve method is called, so a test picks which ones exist. Calls then
 * run on the host's thread while the test reads the records from its own, which is why the records
 * are guarded by a mutex.
 */
#include "tests/platform_desktop/standin_services.h"

#include <QDBusMessage>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace tarnbell::testing {

// The id to replace is ignored, so each call adds a notice. The stored id and the returned one
// match: with next_ at 7, both are 7 and the next notice gets 8.
uint StandinNotifications::Notify(const QString& app, uint, const QString&, const QString& summary,
                                  const QString& body, const QStringList& actions,
                                  const QVariantMap&, int) {
    std::lock_guard lock(mutex_);
    notices_.push_back({app, summary, body, actions, next_});
    return next_++;
}

uint StandinScreenSaver::Inhibit(const QString&, const QString&) {
    std::lock_guard lock(mutex_);
    held_.push_back(next_);
    return next_++;
}

// An unknown or already released cookie matches nothing and leaves the list as it is.
void StandinScreenSaver::UnInhibit(uint cookie) {
    std::lock_guard lock(mutex_);
    std::erase(held_, cookie);
}

StandinLogind::~StandinLogind() {
    for (int fd : readEnds_)
        ::close(fd);
}

QDBusUnixFileDescriptor StandinLogind::Inhibit(const QString& what, const QString&, const QString&,
                                               const QString&) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return {};
    // The local write end has to be closed after this: the client's closing of its copy marks the
    // release, and a write end left open here would hide it.
    QDBusUnixFileDescriptor answer(ends[1]);  // duplicates it
    ::close(ends[1]);
    std::lock_guard lock(mutex_);
    readEnds_.push_back(ends[0]);
    whats_.push_back(what);
    return answer;
}

int StandinLogind::openInhibitors() {
    std::lock_guard lock(mutex_);
    int open = 0;
    for (int fd : readEnds_) {
        // Nothing is written to these pipes, so with a zero timeout a result of 0 means still
        // held. Of two inhibitors with one released, the polls give 0 and 1, and the count is 1.
        pollfd p{fd, POLLIN, 0};
        // A pipe whose every write end is closed polls readable with end of file (POLLHUP).
        if (::poll(&p, 1, 0) == 0)
            ++open;
    }
    return open;
}

StandinHost::StandinHost()
    : connection_(QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                                QStringLiteral("tarnbell-standins"))) {
    thread_.setObjectName(QStringLiteral("standin-services"));
    thread_.start();
}

StandinHost::~StandinHost() {
    for (const QString& service : services_)
        connection_.unregisterService(service);
    thread_.quit();
    thread_.wait();
    QDBusConnection::disconnectFromBus(QStringLiteral("tarnbell-standins"));
}

void StandinHost::serve(QObject* object, const QString& service, const QString& path) {
    // The object is on its thread and at its path before the name is claimed, so a client that
    // sees the service can call it at once.
    object->moveToThread(&thread_);
    connection_.registerObject(path, object, QDBusConnection::ExportAllSlots);
    connection_.registerService(service);
    services_.push_back(service);
}

void StandinHost::serveNotifications() {
    serve(&notifications, QStringLiteral("org.freedesktop.Notifications"),
          QStringLiteral("/org/freedesktop/Notifications"));
}

// The id is not checked against the recorded notices, so a test can also send one that no client
// was given.
void StandinHost::invokeAction(uint id, const QString& action) {
    QDBusMessage signal = QDBusMessage::createSignal(
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("ActionInvoked"));
    signal << id << action;
    connection_.send(signal);
}

void StandinHost::serveScreenSaver() {
    serve(&screenSaver, QStringLiteral("org.freedesktop.ScreenSaver"),
          QStringLiteral("/org/freedesktop/ScreenSaver"));
}

void StandinHost::serveLogind() {
    serve(&logind, QStringLiteral("org.freedesktop.login1"),
          QStringLiteral("/org/freedesktop/login1"));
}

}  // namespace tarnbell::testing
