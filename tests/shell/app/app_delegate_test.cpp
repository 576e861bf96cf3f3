// The application delegate over the real hub: the tray follows the relayed page messages, the
// tray's watch and mute switches, the quit sequence (asked only while watching; the saved dates
// cleared), and the update offer.

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidget>

#include <atomic>

#include "core/base/json_reader.h"
#include "shell/app/app_delegate.h"
#include "tests/shell/bridge/hub_fixture.h"
#include "tests/shell_support/browser_fixture.h"

namespace tarnbell::testing {
namespace {

// A watch that only remembers whether it runs: the delegate's rules, not the watch, are tested.
class StillWatch : public WatchSession {
  public:
    explicit StillWatch(Settings settings) : settings_(std::move(settings)) {}
    void start() override { running_ = !stopped_; }
    void stop() override {
        stopped_ = true;
        running_ = false;
    }
    bool isRunning() override { return running_; }
    void requestCheckNow() override {}
    void pushOnly(const std::string&, LogKind) override {}
    Settings settings() override { return settings_; }
    void setSettings(Settings settings) override { settings_ = std::move(settings); }
    bool stopRequested() override { return stopped_; }
    bool superseded() override { return false; }
    void setSuperseded(bool) override {}

  private:
    Settings settings_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stopped_{false};
};

class AppDelegateTest : public HubTest {
  protected:
    AppDelegateTest() {
        previousBanner_ = NativeBanner::install(banners);
        inside([&] {
            hub->setMakeWatch([](const Settings& settings, std::weak_ptr<MonitorDelegate>) {
                return std::make_shared<StillWatch>(settings);
            });
            delegate = std::make_unique<AppDelegate>(hub);
            delegate->nativeMainWindowOpener = [this] { ++windowOpened; };
            delegate->exitProcess = [this](int status) { exitStatus = status; };
            delegate->askToQuit = [this] {
                ++questions;
                return answerQuit;
            };
            delegate->installStatusItem();
        });
    }
    ~AppDelegateTest() override { NativeBanner::install(previousBanner_); }

    void saveSearch() {
        inside([] {
            SettingsStore::shared()->mutate([](Settings& s) {
                s.dateRanges = {*JSONReader::parse(
                    R"({"start":"2027-01-10","end":"2027-01-12","campgrounds":["Upper Pines"]})")};
            });
        });
    }
    // Hands a page message to the delegate from another thread, as a watch would.
    void relay(const PageMessage& message) {
        std::thread([&] { delegate->handlePageMessage(message.wire); }).join();
        QCoreApplication::processEvents();
    }

    std::shared_ptr<RecordingBannerPoster> banners = std::make_shared<RecordingBannerPoster>();
    std::unique_ptr<AppDelegate> delegate;
    int windowOpened = 0;
    int questions = 0;
    bool answerQuit = false;
    std::optional<int> exitStatus;

  private:
    std::shared_ptr<BannerPoster> previousBanner_;
};

TEST_F(AppDelegateTest, TheTrayFollowsTheRelayedMessages) {
    StatusItem& item = *delegate->statusItem();
    EXPECT_EQ(item.statusLine()->text(), "Not watching");

    relay(PageMessage::cards({JSONValue("a"), JSONValue("b"), JSONValue("c")}, "now"));
    EXPECT_EQ(item.state(), StatusItem::State::found(3));
    relay(PageMessage::running(true));
    EXPECT_EQ(item.state(), StatusItem::State::watching());
    EXPECT_EQ(item.watchItem()->text(), "Stop Watching");
    relay(PageMessage::status("Checked 4 campgrounds", StatusTone::ok));
    EXPECT_EQ(item.statusLine()->text(), "Checked 4 campgrounds");
    relay(PageMessage::armed(true));
    EXPECT_EQ(item.title(), " ○");
    relay(PageMessage::silent(true));
    EXPECT_EQ(item.muteItem()->text(), "Chime muted");
    // No cards while no watch runs: idle.
    relay(PageMessage::cards({}, "now"));
    EXPECT_EQ(item.state(), StatusItem::State::idle());
    // A verified hold shows its red dot at once, not at the next watch pass.
    relay(PageMessage::watchCarted("Upper Pines", "042", 2.4));
    EXPECT_EQ(item.state(), StatusItem::State::holding());
}

TEST_F(AppDelegateTest, StartingFromTheTrayWithNothingSavedExplainsAndOpensTheWindow) {
    inside([&] { delegate->toggleWatch(); });
    ASSERT_EQ(banners->banners().size(), 1u);
    EXPECT_EQ(banners->banners()[0].title, "Nothing to watch yet");
    EXPECT_EQ(banners->banners()[0].body, "Pick at least one date range on the calendar.");
    EXPECT_EQ(windowOpened, 1);
    EXPECT_EQ(delegate->statusItem()->watchItem()->text(), "Start Watching");
}

TEST_F(AppDelegateTest, TheTrayStartsAndStopsTheWatch) {
    saveSearch();
    inside([&] { delegate->toggleWatch(); });
    EXPECT_TRUE(hub->watchIsRunning());
    EXPECT_EQ(delegate->statusItem()->statusLine()->text(), "Watching");
    EXPECT_TRUE(banners->banners().empty());

    channel->clear();
    inside([&] { delegate->toggleWatch(); });
    EXPECT_FALSE(hub->watchIsRunning());
    EXPECT_EQ(delegate->statusItem()->statusLine()->text(), "Not watching");
    ASSERT_TRUE(spinUntil([&] {
        const auto summary = channel->summary();
        return std::find(summary.begin(), summary.end(), "status") != summary.end();
    }));
    const auto switches = channel->switches();
    EXPECT_NE(std::ranges::find(switches, "running=false"), switches.end());
}

TEST_F(AppDelegateTest, MuteFlipsTheStoredSwitchAndTellsTheWindow) {
    inside([&] { delegate->toggleMute(); });
    EXPECT_TRUE(stored().silent);
    EXPECT_EQ(delegate->statusItem()->muteItem()->text(), "Chime muted");
    inside([&] { delegate->toggleMute(); });
    EXPECT_FALSE(stored().silent);
}

TEST_F(AppDelegateTest, QuitAsksOnlyWhileWatchingAndClearsTheSavedDates) {
    saveSearch();
    inside([&] { delegate->toggleWatch(); });
    answerQuit = false;  // "Keep Watching"
    inside([&] { delegate->confirmQuit(); });
    EXPECT_EQ(questions, 1);
    EXPECT_FALSE(exitStatus);
    EXPECT_TRUE(hub->watchIsRunning());

    answerQuit = true;
    inside([&] { delegate->confirmQuit(); });
    EXPECT_EQ(exitStatus, 0);
    EXPECT_FALSE(hub->watchIsRunning());
    EXPECT_TRUE(hub->quittingBox().get());
    EXPECT_TRUE(stored().dateRanges.empty());
}

TEST_F(AppDelegateTest, NotWatchingQuitsWithoutAsking) {
    inside([&] { delegate->confirmQuit(); });
    EXPECT_EQ(questions, 0);
    EXPECT_EQ(exitStatus, 0);
}

TEST_F(AppDelegateTest, AnUpdateIsOfferedInTheTrayAndOpensOnlySafeAddresses) {
    std::vector<QString> opened;
    delegate->openExternal = [&](const QString& url) { opened.push_back(url); };
    std::thread([&] {
        inside([&] { delegate->announceUpdate("2.139", "https://example.org/get"); });
    }).join();
    ASSERT_TRUE(spinUntil([&] { return delegate->availableUpdate().has_value(); }));
    EXPECT_TRUE(delegate->statusItem()->updateItem()->isVisible());
    EXPECT_EQ(delegate->statusItem()->updateItem()->text(), "Update to Tarnbell 2.139…");
    delegate->statusItem()->updateItem()->trigger();
    EXPECT_EQ(opened, std::vector<QString>{"https://example.org/get"});
    const auto summary = channel->summary();
    EXPECT_NE(std::find(summary.begin(), summary.end(), "update"), summary.end());
}

// The main menu is not drawn on this desktop, but its keys work in every window of the
// application: Ctrl+Q asks before quitting while a watch runs, Ctrl+W closes the window in front.
TEST_F(AppDelegateTest, TheMainMenusKeysWorkInTheApplicationsWindows) {
    saveSearch();
    inside([&] {
        delegate->installMainMenu();
        delegate->toggleWatch();
    });
    QWidget window;
    window.resize(300, 200);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    answerQuit = false;
    inside([&] { QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier); });
    EXPECT_EQ(questions, 1);
    EXPECT_FALSE(exitStatus);

    inside([&] { QTest::keyClick(&window, Qt::Key_W, Qt::ControlModifier); });
    EXPECT_FALSE(window.isVisible());

    // A window shown later hears the keys too.
    QWidget later;
    later.resize(300, 200);
    later.show();
    later.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&later));
    answerQuit = true;
    inside([&] { QTest::keyClick(&later, Qt::Key_Q, Qt::ControlModifier); });
    EXPECT_EQ(questions, 2);
    EXPECT_EQ(exitStatus, 0);
}

// Launching the application again while it runs: the main window comes back when none of the
// application's windows is shown, and nothing changes while one is.
TEST_F(AppDelegateTest, ALaterLaunchBringsTheWindowBackOnlyWhenNoneIsShown) {
    inside([&] { delegate->reopen(); });
    EXPECT_EQ(windowOpened, 1);
    QWidget shown;
    shown.show();
    inside([&] { delegate->reopen(); });
    EXPECT_EQ(windowOpened, 1);
    shown.hide();
    inside([&] { delegate->reopen(); });
    EXPECT_EQ(windowOpened, 2);
}

// The menu's editing keys stay with a web page that has the keyboard: a password can still be
// pasted into the site's sign-in form, and text copied out of it.
TEST_F(AppDelegateTest, AWebPageKeepsItsEditingKeys) {
    inside([&] { delegate->installMainMenu(); });
    QWebEngineView view;
    bool loaded = false;
    QObject::connect(view.page(), &QWebEnginePage::loadFinished, [&](bool ok) { loaded = ok; });
    view.setHtml(QStringLiteral("<input id=f value=secret-pass>"));
    view.resize(400, 200);
    view.show();
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    ASSERT_TRUE(testing::pumpUntil([&] { return loaded && view.focusProxy() != nullptr; }));
    // A script's answer, waited for.
    auto js = [&](const QString& script) {
        QVariant answer;
        bool answered = false;
        view.page()->runJavaScript(script, [&](const QVariant& v) {
            answer = v;
            answered = true;
        });
        testing::pumpUntil([&] { return answered; });
        return answer;
    };
    ASSERT_TRUE(testing::pumpUntil([&] {
        return js(QStringLiteral("document.getElementById('f').focus();"
                                 "document.activeElement.id"))
                   .toString() == QStringLiteral("f");
    }));
    auto value = [&] {
        return js(QStringLiteral("document.getElementById('f').value")).toString();
    };
    QWidget* keys = view.focusProxy();
    QGuiApplication::clipboard()->clear();
    // The engine may drop the first keys a freshly shown page gets on a busy machine, so the
    // keys are pressed again as a user would, until the copy lands or the attempts run out.
    bool copied = false;
    for (int attempt = 0; attempt < 5 && !copied; ++attempt) {
        QTest::keyClick(keys, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(keys, Qt::Key_C, Qt::ControlModifier);
        copied = testing::pumpUntil(
            [] { return QGuiApplication::clipboard()->text() == QStringLiteral("secret-pass"); },
            3000);
    }
    EXPECT_TRUE(copied);

    QGuiApplication::clipboard()->setText(QStringLiteral("pasted"));
    QTest::keyClick(keys, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(keys, Qt::Key_V, Qt::ControlModifier);
    EXPECT_TRUE(testing::pumpUntil([&] { return value() == QStringLiteral("pasted"); }));
}

}  // namespace
}  // namespace tarnbell::testing
