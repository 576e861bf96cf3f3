/*
 * Checks that LogindSleepWakeSource turns logind's PrepareForSleep signal into willSleep and
 * didWake, ignores the same signal from another sender, and logs one warning when it has nothing
 * to listen to. A second connection in the same process plays logind by owning its bus name.
 * Signals cross the real session bus and are delivered while the main thread pumps events. The
 * name is taken before the source is built and given back after each scenario, since the scenarios
 * share one bus.
 */
#include "platform/sleep_wake_source.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>

#include <functional>
#include <string>
#include <vector>

#include "tests/platform_desktop/warning_log.h"

namespace tarnbell {
namespace {

// Pumping matters as much as waiting: the bus signals are handed to the source from this thread's
// event loop.
bool waitUntil(const std::function<bool()>& condition) {
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return condition();
}

// logind's PrepareForSleep, sent on the private session bus by a connection that owns logind's
// name (the source listens to logind only) or by one that does not.
void prepareForSleep(const QString& connectionName, bool start) {
    // connectToBus returns the existing connection when the name is already open. So
    // "logind-standin" sends as the owner of logind's name, while "impostor" opens a new
    // connection that owns nothing.
    QDBusConnection sender =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName);
    QDBusMessage signal = QDBusMessage::createSignal(
        "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep");
    signal << start;
    sender.send(signal);
}

TEST(LogindSleepWakeSource, AnnouncesLogindsSleepAndWakeAndNobodyElses) {
    QDBusConnection logind =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, "logind-standin");
    ASSERT_TRUE(logind.registerService("org.freedesktop.login1"));

    LogindSleepWakeSource source(QDBusConnection::sessionBus());
    ASSERT_TRUE(source.isListening());
    std::vector<std::string> heard;
    QObject::connect(&source, &SleepWakeSource::willSleep, [&] { heard.push_back("sleep"); });
    QObject::connect(&source, &SleepWakeSource::didWake, [&] { heard.push_back("wake"); });

    // Another program on the bus cannot put the browser to sleep.
    prepareForSleep("impostor", true);
    QElapsedTimer settle;
    settle.start();
    // An ignored signal leaves nothing to wait for, so 300 ms of events give a wrongly accepted
    // one time to appear.
    while (settle.elapsed() < 300) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    EXPECT_TRUE(heard.empty());

    prepareForSleep("logind-standin", true);
    // Waiting for size 1 and then 2 ties each announcement to its signal and keeps the order
    // sleep, wake certain.
    ASSERT_TRUE(waitUntil([&] { return heard.size() == 1; }));
    prepareForSleep("logind-standin", false);
    ASSERT_TRUE(waitUntil([&] { return heard.size() == 2; }));
    EXPECT_EQ(heard, (std::vector<std::string>{"sleep", "wake"}));

    // The next test has a case without logind, which needs this name to have no owner.
    logind.unregisterService("org.freedesktop.login1");
    QDBusConnection::disconnectFromBus("logind-standin");
    QDBusConnection::disconnectFromBus("impostor");
}

// Without logind, or without a bus at all, the source stays silent and the log says why, once.
TEST(LogindSleepWakeSource, SaysOnceWhyItWillNeverAnnounceAnything) {
    struct Case {
        const char* name;
        bool connected;
        bool logind;
        const char* said;  // none when all is well
    };
    const Case cases[] = {
        {"logind on the bus", true, true, nullptr},
        {"no logind", true, false, "logind is not available"},
        {"no bus", false, false, "no system bus"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDBusConnection logind =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, "logind-standin");
        if (c.logind) {
            ASSERT_TRUE(logind.registerService("org.freedesktop.login1"));
        }
        // In place before the source is built, because the warnings are expected from its
        // construction.
        testing::WarningLog log;
        // Naming a connection that was not opened gives a disconnected QDBusConnection, which
        // plays the missing bus.
        LogindSleepWakeSource source(c.connected ? QDBusConnection::sessionBus()
                                                 : QDBusConnection(QStringLiteral("no-bus")));
        // Listening follows the bus, not logind: in the second case it is true although logind is
        // absent and a warning is logged.
        EXPECT_EQ(source.isListening(), c.connected);
        const std::vector<std::string> lines = log.lines();
        if (c.said == nullptr) {
            EXPECT_TRUE(lines.empty());
        } else {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_NE(lines.front().find(c.said), std::string::npos) << lines.front();
        }
        // Where logind was not registered, this just returns false.
        logind.unregisterService("org.freedesktop.login1");
        QDBusConnection::disconnectFromBus("logind-standin");
    }
}

}  // namespace
}  // namespace tarnbell
