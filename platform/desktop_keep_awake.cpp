/*
 * Takes up to two inhibitors per activity over D-Bus and files them under a token. begin() makes
 * the calls and stores what was granted; end() and endAll() take activities out of the map and
 * then release them. The mutex covers only the map and the token counter, because a bus call can
 * block for up to CALL_TIMEOUT_MS and must not hold up other threads meanwhile.
 */
#include "platform/desktop_keep_awake.h"

#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QtDebug>

#include <unistd.h>

namespace tarnbell {

namespace {

constexpr const char* APP_NAME = "TarnbellUSA";
// A desktop service that does not answer quickly is treated as missing: keeping awake is a
// courtesy, never a reason to hold up the watch.
constexpr int CALL_TIMEOUT_MS = 3000;

}  // namespace

DesktopKeepAwake::DesktopKeepAwake(QDBusConnection session, QDBusConnection system)
    : session_(std::move(session)), system_(std::move(system)) {}

DesktopKeepAwake::~DesktopKeepAwake() {
    // Runs while the bus connections, which are members, still exist; the screen saver release
    // needs one.
    endAll();
}

void DesktopKeepAwake::warnOnce(std::atomic<bool>& flag, const char* text) {
    // exchange() returns the old value, so of several concurrent callers just one prints. The flag
    // stands for the service, not the text: after a missing-bus warning, a missing-service warning
    // stays silent.
    if (!flag.exchange(true))
        qWarning("%s", text);
}

std::optional<std::uint32_t> DesktopKeepAwake::inhibitScreenSaver(const QString& reason) {
    if (!session_.isConnected()) {
        warnOnce(warnedScreenSaver_, "Keep-awake: no session bus; the display may sleep.");
        return std::nullopt;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.ScreenSaver"),
        QStringLiteral("/org/freedesktop/ScreenSaver"),
        QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("Inhibit"));
    call << QString::fromLatin1(APP_NAME) << reason;
    const QDBusReply<uint> reply = session_.call(call, QDBus::Block, CALL_TIMEOUT_MS);
    if (!reply.isValid()) {
        warnOnce(warnedScreenSaver_,
                 "Keep-awake: the desktop has no screen saver service; the display may sleep.");
        return std::nullopt;
    }
    // This cookie is what release() later hands back through UnInhibit.
    return reply.value();
}

int DesktopKeepAwake::inhibitSleep(const QString& reason) {
    if (!system_.isConnected()) {
        warnOnce(warnedLogind_, "Keep-awake: no system bus; the computer may sleep when idle.");
        return -1;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    // In "block" mode logind refuses idle actions and sleep while the lock is held; "delay" would
    // only postpone sleep briefly.
    call << QStringLiteral("idle:sleep") << QString::fromLatin1(APP_NAME) << reason
         << QStringLiteral("block");
    const QDBusReply<QDBusUnixFileDescriptor> reply =
        system_.call(call, QDBus::Block, CALL_TIMEOUT_MS);
    if (!reply.isValid() || !reply.value().isValid()) {
        warnOnce(warnedLogind_,
                 "Keep-awake: logind is not available; the computer may sleep when idle.");
        return -1;
    }
    // The reply's descriptor closes with the reply; keep a duplicate of our own.
    return ::dup(reply.value().fileDescriptor());
}

std::optional<std::uint64_t> DesktopKeepAwake::begin(const KeepAwakeRequest& request) {
    const QString reason = QString::fromStdString(request.reason);
    Activity activity;
    if (request.keepDisplayAwake)
        activity.screenSaverCookie = inhibitScreenSaver(reason);
    if (request.keepSystemAwake)
        activity.sleepLockFd = inhibitSleep(reason);
    // One lock is enough for a token. There is none when both were refused, or when the request
    // asked for neither.
    if (!activity.screenSaverCookie && activity.sleepLockFd < 0)
        return std::nullopt;
    std::lock_guard lock(mutex_);
    // Tokens count up from 1 and are not handed out again, so a stale one cannot end a newer
    // activity.
    const std::uint64_t token = nextToken_++;
    activities_.emplace(token, activity);
    return token;
}

void DesktopKeepAwake::release(const Activity& activity) {
    // Closing the duplicate gives the sleep lock back without a call to logind. It comes first, so
    // a slow screen saver service cannot delay it.
    if (activity.sleepLockFd >= 0)
        ::close(activity.sleepLockFd);
    if (activity.screenSaverCookie && session_.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.ScreenSaver"),
            QStringLiteral("/org/freedesktop/ScreenSaver"),
            QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("UnInhibit"));
        call << static_cast<uint>(*activity.screenSaverCookie);
        // Wait for it, so that a quit right after still releases the display.
        session_.call(call, QDBus::Block, CALL_TIMEOUT_MS);
    }
}

void DesktopKeepAwake::end(std::uint64_t token) {
    std::optional<Activity> activity;
    {
        std::lock_guard lock(mutex_);
        const auto it = activities_.find(token);
        if (it == activities_.end())
            return;
        activity = it->second;
        // Erasing under the lock means one release per activity: a repeated end(), or one racing
        // endAll(), finds nothing and returns. Closing the same number twice could hit a
        // descriptor opened since by other code.
        activities_.erase(it);
    }
    release(*activity);
}

void DesktopKeepAwake::endAll() {
    std::map<std::uint64_t, Activity> all;
    {
        std::lock_guard lock(mutex_);
        // The swap empties the map in one step, and the slow releases follow unlocked. An activity
        // that begin() stores after this point stays held until a later end() or endAll().
        all.swap(activities_);
    }
    for (const auto& [token, activity] : all)
        release(activity);
}

}  // namespace tarnbell
