// The application delegate over the real hub: the tray follows the hub's face, the
// tray's watch and mute switches, the quit sequence (asked only while watching; the saved dates
// cleared), and the update offer.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidget>

#include <atomic>
#include <filesystem>
#include <functional>

#include "core/base/json_reader.h"
#include "core/base/main_queue.h"
#include "core/base/paths.h"
#include "core/base/task_runner.h"
#include "core/model/seen_state.h"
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
            // The face hears what the recorder hears, as the application's only destination.
            face.attachTo(*hub);
            hub->attachNativeChannel(std::make_shared<TeeChannel>(channel, face.channel()));
            delegate = std::make_unique<AppDelegate>(hub, face);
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
    // Posts a page message through the hub's relay from another thread, as a watch would.
    void relay(const PageMessage& message) {
        std::thread([&] { hub->channel().post(message); }).join();
        QCoreApplication::processEvents();
    }
    // Hands the cards over whole from another thread, as the watch does; it waits for the main
    // thread, which turns meanwhile.
    void relayCards(std::size_t count) {
        std::atomic<bool> done{false};
        std::thread sender([&] {
            inside([&] { hub->channel().setCards(std::vector<Card>(count), "1:00:00 PM"); });
            done = true;
        });
        EXPECT_TRUE(spinUntil([&] { return done.load(); }));
        sender.join();
    }

    std::shared_ptr<RecordingBannerPoster> banners = std::make_shared<RecordingBannerPoster>();
    HubFace face;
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

    relayCards(3);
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
    relayCards(0);
    EXPECT_EQ(item.state(), StatusItem::State::idle());
    // A verified hold shows its red dot at once, not at the next watch pass.
    relay(PageMessage::watchCarted("Upper Pines", "042", 2.4));
    EXPECT_EQ(item.state(), StatusItem::State::holding());
}

// The tray's count follows the cards as they are handed over, with the watch's state where
// there are none.
TEST_F(AppDelegateTest, TheTrayCountFollowsTheCardsHandedOver) {
    saveSearch();
    struct Row {
        const char* label;
        std::size_t cards;
        bool watching;
        StatusItem::State expected;
    };
    const std::vector<Row> rows = {
        {"three, no watch", 3, false, StatusItem::State::found(3)},
        {"none, no watch", 0, false, StatusItem::State::idle()},
        {"one, watching", 1, true, StatusItem::State::found(1)},
        {"none, watching", 0, true, StatusItem::State::watching()},
        {"many, watching", 120, true, StatusItem::State::found(120)},
    };
    StatusItem& item = *delegate->statusItem();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        if (hub->watchIsRunning() != row.watching)
            inside([&] { delegate->toggleWatch(); });
        ASSERT_EQ(hub->watchIsRunning(), row.watching);
        relayCards(row.cards);
        EXPECT_EQ(item.state(), row.expected);
    }
}

// The tray's tooltip says when the service has stopped answering the watch's checks (after two
// minutes of them), and stops saying it once a check is answered or the watch stops.
TEST_F(AppDelegateTest, TheTrayTooltipSaysWhenTheServiceHasNotAnswered) {
    double now = 1800000000;
    delegate->now = [&] { return now; };
    const auto check = [&](WatchCheckResult result, double at) {
        now = at;
        relay(PageMessage::watchCheck("Upper Pines", "2027-01", result, 0));
    };
    // As on a desktop with a tray.
    delegate->statusItem()->enterTray();
    const auto tip = [&] { return delegate->statusItem()->trayIcon()->toolTip(); };
    relay(PageMessage::running(true));
    check(WatchCheckResult::failed, 1800000000);
    check(WatchCheckResult::failed, 1800000100);
    EXPECT_EQ(tip().indexOf("answered"), -1);
    check(WatchCheckResult::failed, 1800000130);
    const QString since = QLocale::c().toString(
        QDateTime::fromMSecsSinceEpoch(qint64(1800000000) * 1000), QStringLiteral("h:mm AP"));
    EXPECT_TRUE(tip().endsWith(QStringLiteral("\nRecreation.gov hasn’t answered since ") + since))
        << tip().toStdString();
    relay(PageMessage::status("Checking...", StatusTone::busy));
    EXPECT_NE(tip().indexOf("hasn’t answered"), -1) << "a status line leaves it";

    check(WatchCheckResult::checked, 1800000140);
    EXPECT_EQ(tip().indexOf("answered"), -1);
    check(WatchCheckResult::failed, 1800000200);
    check(WatchCheckResult::failed, 1800000400);
    EXPECT_NE(tip().indexOf("hasn’t answered"), -1);
    relay(PageMessage::running(false));
    EXPECT_EQ(tip().indexOf("answered"), -1);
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
    EXPECT_TRUE(hub->bookingState().quitting());
    EXPECT_TRUE(stored().dateRanges.empty());
}

// The quit alert as the user meets it: Return and Escape keep the watch (and the dates); only
// a press of Quit itself quits.
TEST_F(AppDelegateTest, TheQuitAlertKeepsWatchingUnlessQuitIsPressed) {
    struct Case {
        const char* name;
        std::function<void(QWidget* alert)> answer;
        bool quits;
    };
    const auto key = [](Qt::Key key) {
        return [key](QWidget* alert) {
            QWidget* focus = QApplication::focusWidget();
            QTest::keyClick(focus != nullptr ? focus : alert, key);
        };
    };
    const auto button = [](const QString& title) {
        return [title](QWidget* alert) {
            for (QPushButton* b : alert->findChildren<QPushButton*>()) {
                if (b->text() == title)
                    QTest::mouseClick(b, Qt::LeftButton);
            }
        };
    };
    // The focus taken to Quit with Tab, as a user may, then a key.
    const auto onQuit = [](Qt::Key key) {
        return [key](QWidget* alert) {
            for (int i = 0; i < 4; ++i) {
                auto* focus = qobject_cast<QPushButton*>(QApplication::focusWidget());
                if (focus != nullptr && focus->text() == QStringLiteral("Quit"))
                    break;
                QWidget* at = QApplication::focusWidget();
                QTest::keyClick(at != nullptr ? at : alert, Qt::Key_Tab);
            }
            QTest::keyClick(QApplication::focusWidget(), key);
        };
    };
    const Case cases[] = {
        {"Return", key(Qt::Key_Return), false},
        {"Return with Quit focused", onQuit(Qt::Key_Return), false},
        {"Space on Quit", onQuit(Qt::Key_Space), true},
        {"Enter", key(Qt::Key_Enter), false},
        {"Escape", key(Qt::Key_Escape), false},
        {"Keep Watching pressed", button(QStringLiteral("Keep Watching")), false},
        {"Quit pressed", button(QStringLiteral("Quit")), true},
    };
    for (const Case& c : cases) {
        bool answered = false;
        // The alert is modal: the answer comes from the event loop it runs.
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QWidget* alert = QApplication::activeModalWidget();
            if (answered || alert == nullptr || !alert->isVisible())
                return;
            answered = true;
            c.answer(alert);
        });
        poll.start(20);
        EXPECT_EQ(AppDelegate::askBeforeQuitting(), c.quits) << c.name;
        EXPECT_TRUE(answered) << c.name;
    }
}

// Quitting clears the seen openings only once the background work has ended, so a sweep that
// finishes during the wait cannot write them back. The sweep needs the main thread to end: the
// wait keeps the event loop turning, with the user's input held back until the quit is done.
TEST_F(AppDelegateTest, QuitClearsTheSeenOpeningsAfterTheBackgroundWorkEnds) {
    TaskRunner tasks("quit-test", folder.context());
    inside([] { saveSeen(std::vector<std::string>{"232447|1|2027-01-10"}); });
    std::atomic<bool> sweepEnded{false};
    ASSERT_TRUE(tasks.startThread("last-sweep", [&] {
        tasks.stopping().wait(60);
        // Past its stop check: it reports on the main thread, then saves what it saw.
        runOnMainAndWait([] {});
        saveSeen(std::vector<std::string>{"232447|1|2027-01-10", "232447|2|2027-01-11"});
        sweepEnded = true;
    }));
    QPushButton button(QStringLiteral("Start"));
    int clicks = 0;
    QObject::connect(&button, &QPushButton::clicked, [&] { ++clicks; });
    button.show();

    inside([&] {
        delegate->backgroundWork = &tasks;
        delegate->reallyQuit();
    });
    // The sweep cannot have ended: the main thread has not served it yet.
    EXPECT_FALSE(exitStatus);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicks, 0);

    ASSERT_TRUE(spinUntil([&] { return exitStatus.has_value(); }));
    EXPECT_EQ(exitStatus, 0);
    EXPECT_TRUE(sweepEnded);
    inside([] {
        EXPECT_FALSE(std::filesystem::exists(Paths::stateFile()));
        EXPECT_TRUE(loadSeen().empty());
    });
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
}

// Work that does not end holds the quit only for its bound, measured on the delegate's clock; a
// second quit during the wait starts nothing more.
TEST_F(AppDelegateTest, QuitEndsOnceItsBoundPassesWhenTheBackgroundWorkDoesNot) {
    Signal release;
    TaskRunner tasks("quit-test", folder.context());
    struct ReleaseAtEnd {
        Signal& signal;
        ~ReleaseAtEnd() { signal.set(); }
    } releaseAtEnd{release};
    ASSERT_TRUE(tasks.startThread("stuck", [&] { release.wait(60); }));
    double clock = 1000;
    delegate->now = [&] { return clock; };
    int exits = 0;
    delegate->exitProcess = [&](int) { ++exits; };
    inside([&] {
        saveSeen(std::vector<std::string>{"232447|1|2027-01-10"});
        delegate->backgroundWork = &tasks;
        delegate->reallyQuit();
        delegate->reallyQuit();
    });
    clock += AppDelegate::QUIT_WAIT_SECONDS - 1;
    EXPECT_FALSE(spinUntil([&] { return exits > 0; }, 200));

    clock += 1;
    ASSERT_TRUE(spinUntil([&] { return exits > 0; }));
    pumpFor(100);
    EXPECT_EQ(exits, 1);
    EXPECT_TRUE(inside([] { return loadSeen().empty(); }));
    EXPECT_FALSE(tasks.waitIdle(0));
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
    EXPECT_EQ(delegate->statusItem()->updateItem()->text(), "Update to TarnbellUSA 2.139…");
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
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, testing::HANG_MS));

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
    ASSERT_TRUE(QTest::qWaitForWindowActive(&later, testing::HANG_MS));
    answerQuit = true;
    inside([&] { QTest::keyClick(&later, Qt::Key_Q, Qt::ControlModifier); });
    EXPECT_EQ(questions, 2);
    EXPECT_EQ(exitStatus, 0);
}

// A pop-up menu the user opens (the minimum stay's, say) lists only its own choices: the
// application's commands reach it by their keys, never as items.
TEST_F(AppDelegateTest, PopUpMenusKeepOnlyTheirOwnItems) {
    inside([&] { delegate->installMainMenu(); });
    QWidget window;
    window.resize(300, 200);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, testing::HANG_MS));
    EXPECT_FALSE(window.actions().isEmpty());

    QMenu menu(&window);
    menu.addAction(QStringLiteral("2 nights"));
    menu.addAction(QStringLiteral("3 nights"));
    menu.popup(window.mapToGlobal(QPoint(20, 20)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu, testing::HANG_MS));
    ASSERT_TRUE(testing::pumpUntil([&] { return QGuiApplication::focusWindow() != nullptr; }));
    QCoreApplication::processEvents();
    QStringList titles;
    for (QAction* item : menu.actions())
        titles << item->text();
    EXPECT_EQ(titles, (QStringList{"2 nights", "3 nights"}));
    menu.close();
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
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view, testing::HANG_MS));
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
