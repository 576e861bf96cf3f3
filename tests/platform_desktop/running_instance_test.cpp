// One application per data folder on the session bus (the test runs under dbus-run-session):
// a later launch on the same folder finds the first, asks it to bring its window back and does
// not run; a launch on another folder runs beside it; the name is free again once the first ends.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/running_instance.h"

namespace tarnbell {
namespace {

// A later launch, as another process would make it: its own bus connection on its own thread,
// so the first one's main thread stays free to answer.
bool launchLater(const QString& folder, bool* claimed) {
    bool answered = false;
    std::thread launch([&] {
        const QString connection = QStringLiteral("later-launch");
        {
            QDBusConnection bus =
                QDBusConnection::connectToBus(QDBusConnection::SessionBus, connection);
            RunningInstance later(bus, folder);
            *claimed = later.claim();
            if (!*claimed)
                answered = later.askToReopen();
        }
        QDBusConnection::disconnectFromBus(connection);
    });
    std::atomic<bool> done = false;
    std::thread watcher([&] {
        launch.join();
        done = true;
    });
    QElapsedTimer waited;
    waited.start();
    while (!done && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    watcher.join();
    return answered;
}

TEST(RunningInstance, ALaterLaunchOnTheSameFolderReopensTheFirstInsteadOfRunning) {
    const QString folder = QStringLiteral("/home/camper/.local/share/TarnbellUSA");
    int reopened = 0;
    {
        RunningInstance first(QDBusConnection::sessionBus(), folder);
        first.onReopen = [&] { ++reopened; };
        ASSERT_TRUE(first.claim());

        bool claimed = true;
        EXPECT_TRUE(launchLater(folder, &claimed));
        EXPECT_FALSE(claimed);
        EXPECT_EQ(reopened, 1);

        // Another data folder is another application.
        EXPECT_FALSE(launchLater(QStringLiteral("/tmp/other/TarnbellUSA"), &claimed));
        EXPECT_TRUE(claimed);
        EXPECT_EQ(reopened, 1);
    }
    // The first has ended: the next launch runs.
    bool claimed = false;
    EXPECT_FALSE(launchLater(folder, &claimed));
    EXPECT_TRUE(claimed);
    EXPECT_EQ(reopened, 1);
}

TEST(RunningInstance, WithoutASessionBusEveryLaunchRuns) {
    const QString connection = QStringLiteral("nowhere");
    {
        QDBusConnection none =
            QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), connection);
        RunningInstance instance(none, QStringLiteral("/tmp/a"));
        EXPECT_TRUE(instance.claim());
        EXPECT_FALSE(instance.askToReopen());
    }
    QDBusConnection::disconnectFromBus(connection);
}

TEST(RunningInstance, TheBusNameIsValidForAnyFolder) {
    for (const QString& folder : {QStringLiteral("/tmp/a b/ü-é/TarnbellUSA"), QString()}) {
        const QString name = RunningInstance::busName(folder);
        EXPECT_TRUE(name.startsWith("org.tarnbell.Tarnbell.f"));
        for (const QChar c : name)
            EXPECT_TRUE(c.isLetterOrNumber() || c == '.' || c == '_') << name.toStdString();
    }
    EXPECT_NE(RunningInstance::busName("/a"), RunningInstance::busName("/b"));
}

}  // namespace
}  // namespace tarnbell
