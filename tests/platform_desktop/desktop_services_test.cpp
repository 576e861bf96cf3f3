// The desktop services against stand-ins on a private session bus (the test runs under
// dbus-run-session): notifications with their text escaped, and the keep-awake inhibitors taken
// while an activity runs and released at its end, with and without the services present.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop_keep_awake.h"
#include "platform/desktop_notifications.h"
#include "tests/platform_desktop/standin_services.h"
#include "tests/platform_desktop/warning_log.h"

namespace tarnbell {
namespace {

using testing::StandinHost;
using testing::WarningLog;

// Waits, pumping events, until `done` holds or two seconds pass.
template <typename Done>
bool eventually(Done done) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 2000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

TEST(DesktopNotifications, MarkupInTheTextIsEscapedBeforeItReachesTheServer) {
    StandinHost host;
    host.serveNotifications();
    DesktopNotifications poster;
    WarningLog log;
    poster.requestAuthorization();
    poster.post("Site 12 <b>open</b>", "Upper Pines & North Pines: 2 nights > Fri");

    ASSERT_TRUE(eventually([&] { return host.notifications.notices().size() == 1; }));
    const auto notice = host.notifications.notices().front();
    EXPECT_EQ(notice.app.toStdString(), "TarnbellUSA");
    EXPECT_EQ(notice.summary.toStdString(), "Site 12 &lt;b&gt;open&lt;/b&gt;");
    EXPECT_EQ(notice.body.toStdString(), "Upper Pines &amp; North Pines: 2 nights &gt; Fri");
    EXPECT_TRUE(log.lines().empty());
}

// A click on one of our banners (its default action) brings the application forward; a click
// on another program's banner, or on another action, does nothing. Banners are posted from
// another thread, as the watch does.
TEST(DesktopNotifications, AClickOnOurBannerAndOnlyOursBringsTheApplicationForward) {
    StandinHost host;
    host.serveNotifications();
    DesktopNotifications poster;
    int activated = 0;
    poster.onActivated = [&] { ++activated; };
    std::thread([&] { poster.post("Site 12 open", "Upper Pines"); }).join();

    ASSERT_TRUE(eventually([&] { return host.notifications.notices().size() == 1; }));
    const auto notice = host.notifications.notices().front();
    ASSERT_GE(notice.actions.size(), 2);
    EXPECT_EQ(notice.actions[0].toStdString(), "default");
    EXPECT_FALSE(notice.actions[1].isEmpty());

    host.invokeAction(notice.id + 100, QStringLiteral("default"));  // another program's banner
    host.invokeAction(notice.id, QStringLiteral("other"));
    // The server's reply to the post and both signals reach the main thread in order; a third
    // signal, ours, shows that the two before it were heard and ignored.
    host.invokeAction(notice.id, QStringLiteral("default"));
    ASSERT_TRUE(eventually([&] { return activated > 0; }));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    EXPECT_EQ(activated, 1);
}

TEST(DesktopNotifications, WithoutAServerTheLogSaysSoOnceAndPostingNeverBlocks) {
    DesktopNotifications poster;
    WarningLog log;
    poster.requestAuthorization();
    poster.requestAuthorization();
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < 20; ++i)
        poster.post("Title", "Body");
    EXPECT_LT(timer.elapsed(), 1000);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines.front().find("no notification server"), std::string::npos);
}

TEST(DesktopKeepAwake, BothInhibitorsAreHeldWhileActiveAndReleasedAtItsEnd) {
    StandinHost host;
    host.serveScreenSaver();
    host.serveLogind();
    // logind lives on the system bus; here the private session bus stands in for both.
    DesktopKeepAwake service(QDBusConnection::sessionBus(), QDBusConnection::sessionBus());

    const auto token = service.begin({"Watching for campsite openings", true, true});
    ASSERT_TRUE(token.has_value());
    EXPECT_EQ(host.screenSaver.held().size(), 1u);
    EXPECT_EQ(host.logind.openInhibitors(), 1);
    EXPECT_EQ(host.logind.whats(), QStringList{QStringLiteral("idle:sleep")});

    service.end(*token);
    EXPECT_TRUE(host.screenSaver.held().empty());
    EXPECT_EQ(host.logind.openInhibitors(), 0);
    // Ending twice is harmless.
    service.end(*token);
}

TEST(DesktopKeepAwake, EndAllReleasesWhatIsStillHeldAtQuit) {
    StandinHost host;
    host.serveScreenSaver();
    host.serveLogind();
    DesktopKeepAwake service(QDBusConnection::sessionBus(), QDBusConnection::sessionBus());
    ASSERT_TRUE(service.begin({"a", true, true}).has_value());
    ASSERT_TRUE(service.begin({"b", true, false}).has_value());
    EXPECT_EQ(host.screenSaver.held().size(), 2u);
    service.endAll();
    EXPECT_TRUE(host.screenSaver.held().empty());
    EXPECT_EQ(host.logind.openInhibitors(), 0);
}

TEST(DesktopKeepAwake, AMissingServiceIsSkippedWithOneLogLine) {
    StandinHost host;
    host.serveScreenSaver();  // no logind
    DesktopKeepAwake service(QDBusConnection::sessionBus(), QDBusConnection::sessionBus());
    WarningLog log;
    const auto first = service.begin({"a", true, true});
    const auto second = service.begin({"b", true, true});
    ASSERT_TRUE(first && second);  // the display inhibitor alone still counts
    EXPECT_EQ(host.screenSaver.held().size(), 2u);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines.front().find("logind"), std::string::npos);
    service.endAll();
}

TEST(DesktopKeepAwake, NoServiceAtAllBeginsNothing) {
    DesktopKeepAwake service(QDBusConnection::sessionBus(), QDBusConnection::sessionBus());
    WarningLog log;
    EXPECT_FALSE(service.begin({"a", true, true}).has_value());
    EXPECT_EQ(log.lines().size(), 2u);
}

}  // namespace
}  // namespace tarnbell

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
