// The hub as a whole: its relay, its hops to and from the main thread, the disarm, the sound
// preview, the automatic-checkout host answers, and malformed interface input.

#include <QKeyEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <mutex>

#include <atomic>
#include <random>
#include <thread>

#include "core/openings/alert_sound.h"
#include "tests/shell/bridge/hub_fixture.h"

// Input arrives through the platform's window-system queue; a test reaches that queue only
// through this entry point, which Qt exports but declares in a header it does not install.
class QWindowSystemInterface {
  public:
    // Passed as a template argument, it makes Qt queue the event instead of delivering it inside
    // the call. The names and the signature here have to match Qt's own exactly, because the
    // linker finds the exported function by them.
    struct AsynchronousDelivery {};
    template <typename Delivery>
    static bool handleKeyEvent(QWindow* window, QEvent::Type type, int key,
                               Qt::KeyboardModifiers modifiers, const QString& text,
                               bool autorepeat, ushort count);
};

namespace tarnbell::testing {
namespace {

class HubObject : public HubTest {};

TEST_F(HubObject, TheRelayDropsPrivateTypesAndPassesTheRestToItsDestination) {
    AppUIChannel& relay = hub->channel();
    // A dropped message still returns true: keeping a private type back counts as handled, not as
    // a failed delivery.
    for (const char* type : {"log", "logs", "cachedial"}) {
        EXPECT_TRUE(relay.push(PageMessage::Wire{{"type", type}}));
    }
    inside([&] { hub->bookLog("a line", LogKind::warning); });
    EXPECT_TRUE(channel->messages().empty());

    // Dropping goes by the listed types alone. A message with no type, or with a number for its
    // type, still goes through, and the summary shows them as "?" and "7".
    EXPECT_TRUE(relay.push(PageMessage::Wire{{"text", "no type"}}));
    EXPECT_TRUE(relay.push(PageMessage::Wire{{"type", 7}}));
    // Posting from the main thread delivers at once; the summary is read below without a turn of
    // the loop.
    relay.post(PageMessage::running(true));
    EXPECT_TRUE(relay.setCards({}, "1:00:00 PM"));
    EXPECT_TRUE(relay.setNearby({}, "", "", 0, 0));
    EXPECT_TRUE(relay.setSearchLines({}));
    // Accepted but not passed on. The seven calls since the empty check leave six entries in the
    // summary, and the cache dial is the one without an entry.
    EXPECT_TRUE(relay.setCacheDial({}));
    EXPECT_EQ(channel->summary(), (std::vector<std::string>{"?", "7", "running=true", "set_cards",
                                                            "set_nearby", "set_search_lines"}));

    // The campground comes as its own field and goes out whole.
    hub->noteCarted("12", "Upper Pines · Loop A", 3.5);
    auto carted = channel->messages();
    EXPECT_EQ(carted.back().get("campground"), JSONValue("Upper Pines · Loop A"));
    EXPECT_EQ(carted.back().get("site"), JSONValue("12"));

    // Without a destination the push reports nowhere to go.
    auto detached = std::make_shared<AppUIChannel>();
    // This relay has a hub but no destination, so both push and setCards report false.
    detached->setBridge(hub);
    EXPECT_FALSE(detached->push(PageMessage::running(false)));
    EXPECT_FALSE(detached->setCards({}, "1:00:00 PM"));
    // Once the hub is gone nothing is delivered.
    auto orphan = std::make_shared<AppUIChannel>();
    // The reverse case: a destination is set but no hub is, and push must report false even though
    // the channel could take the message.
    orphan->setDestination(channel);
    // The channel still holds the earlier messages, so the check compares counts instead of
    // expecting an empty list. For post, which reports nothing, the count is the whole proof.
    size_t before = channel->messages().size();
    EXPECT_FALSE(orphan->push(PageMessage::running(true)));
    orphan->post(PageMessage::running(true));
    EXPECT_EQ(channel->messages().size(), before);
}

TEST_F(HubObject, DisarmWithoutAWatchStoresBothSwitchesOffAndSaysSo) {
    inside([] {
        // All three switches start on, so the checks below can tell a switch that was turned off
        // from one that was left alone. The rehearsal switch is the one that must survive.
        SettingsStore::shared()->mutate(
            [](Settings& s) { s.autoOpen = s.autoCheckout = s.autoCheckoutRehearsal = true; });
    });
    inside([&] { hub->disarm("Stopped for a reason."); });
    EXPECT_EQ(channel->summary(), (std::vector<std::string>{"armed=false", "crazy=false"}));
    Settings after = stored();
    EXPECT_FALSE(after.autoOpen);
    EXPECT_FALSE(after.autoCheckout);
    EXPECT_TRUE(after.autoCheckoutRehearsal);
    EXPECT_FALSE(hub->watchIsRunning());
    // With no watch, the live settings are the stored ones, disarm included.
    EXPECT_EQ(inside([&] { return hub->liveSettings(); }), after);
}

TEST_F(HubObject, RunOnMainCarriesTheCallersContext) {
    bool ranInline = false;
    // Already on the main thread, so the work must have run before the call returns.
    hub->runOnMain([&] { ranInline = true; });
    EXPECT_TRUE(ranInline);

    std::atomic<bool> ran{false};
    std::shared_ptr<RunContext> seen;
    std::thread caller([&] {
        inside([&] {
            hub->runOnMain([&] {
                seen = RunContext::current();
                ran = true;
            });
        });
    });
    // The caller is joined before the loop turns, so finding ran still false shows that the work
    // was queued.
    caller.join();
    EXPECT_FALSE(ran);  // posted, not run inline
    EXPECT_TRUE(spinUntil([&] { return ran.load(); }));
    // The context was bound on the caller's thread alone, so seeing it here means it travelled
    // with the posted work.
    EXPECT_EQ(seen, folder.context());

    std::optional<int> answer;
    std::thread waiter([&] {
        // The waiter blocks until the main thread has run the lambda, so the loop must turn before
        // the join. The lambda gives 7 with a context bound and 0 without one, so one number
        // proves both the return value and the context.
        inside([&] { answer = hub->runOnMainSync([] { return RunContext::current() ? 7 : 0; }); });
    });
    EXPECT_TRUE(spinUntil([&] { return answer.has_value(); }));
    waiter.join();
    EXPECT_EQ(answer, 7);
}

TEST_F(HubObject, WaitOffMainRunsInlineOffTheMainThread) {
    std::optional<std::optional<std::string>> answer;
    std::thread other(
        [&] { answer = hub->waitOffMain([] { return std::optional<std::string>("inline"); }); });
    // The loop is not turned here, so a wait that needed the main thread would hang at this join.
    other.join();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, std::optional<std::string>("inline"));
}

// While the main thread waits, posted work and timers keep running but user input waits, so a
// second click cannot re-enter the hub in the middle of a command.
TEST_F(HubObject, WaitingOnTheMainThreadHoldsUserInputBack) {
    struct KeyCounter : QWidget {
        int keys = 0;
        void keyPressEvent(QKeyEvent*) override { ++keys; }
    } widget;
    // The key event is aimed at the native window, which exists and can take input only once the
    // widget has been shown and exposed.
    widget.show();
    ASSERT_TRUE(
        spinUntil([&] { return widget.windowHandle() && widget.windowHandle()->isExposed(); }));

    // Shared, because the posted work and the waiting body both hold it and either may finish
    // last.
    auto release = std::make_shared<Signal>();
    std::atomic<bool> postedRan{false};
    // The timer cannot fire until the loop turns, and the next thing to turn it is the wait below.
    // So the key is queued, and the work posted after it, in the middle of that wait.
    QTimer::singleShot(50, [&] {
        QWindowSystemInterface::handleKeyEvent<QWindowSystemInterface::AsynchronousDelivery>(
            widget.windowHandle(), QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a", false, 1);
        postToMain([&, release] {
            postedRan = true;
            release->set();
        });
    });
    int keysDuringWait = -1;
    auto answer = inside([&] {
        return hub->waitOffMain([&, release]() -> std::optional<std::string> {
            // Released by the posted work, so reaching the sleep normally means the main thread
            // has run a timer and a post while it waited.
            release->wait(10);
            // Time for the loop to turn with the key queued.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            return std::string("done");
        });
    });
    // Copied before the loop turns again. The key must still be held back here, and the last check
    // shows that it was delayed and not lost.
    keysDuringWait = widget.keys;
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, std::optional<std::string>("done"));
    EXPECT_TRUE(postedRan);
    EXPECT_EQ(keysDuringWait, 0);
    EXPECT_TRUE(spinUntil([&] { return widget.keys == 1; }));
}

TEST_F(HubObject, PreviewPlaysEvenWhenTheUserMutedAlerts) {
    auto sound = std::make_shared<FakeSoundOutput>();
    // The lookup gives a file name whatever it is asked for, so the test does not depend on a
    // sound being installed.
    Sounds::install(sound, [](std::string_view) { return std::optional<std::string>("hawk.wav"); });
    inside([] { SettingsStore::shared()->mutate([](Settings& s) { s.silent = true; }); });
    EXPECT_EQ(call("preview_sound"), (QVariantMap{{"ok", true}}));
    EXPECT_EQ(sound->plays(), 1);
    // The fake was installed through a static call, not through the hub, so it is taken out here
    // and not left for later tests.
    Sounds::install(nullptr);
}

TEST_F(HubObject, WithoutACheckoutRunnerTheHoldStaysForTheUser) {
    EXPECT_EQ(hub->checkoutHost().autoCheckoutTarget(), AutoCheckoutTarget{});
    // The target is built from the grab's site and its two dates; the label, url and remaining
    // facts do not appear in it.
    hub->bookingState().setLastGrab(
        GrabFacts{"label", "url", "July 4, 2027", "July 6, 2027", "12", 0, "1"});
    EXPECT_EQ(hub->checkoutHost().autoCheckoutTarget(),
              (AutoCheckoutTarget{"12", "July 4, 2027", "July 6, 2027"}));

    ASSERT_EQ(call("start_watching",
                   {QVariantMap{{"enabled_campgrounds", QStringList{}},
                                {"date_ranges", QVariantList{QVariantMap{
                                                    {"start", "2027-01-10"},
                                                    {"end", "2027-01-12"},
                                                    {"campgrounds", QStringList{"Upper Pines"}}}}},
                                {"auto_open", true},
                                {"crazy_mode", false},
                                {"crazy_rehearse", false},
                                {"auto_sign_in", true},
                                {"accessible_ok", false}}}),
              (QVariantMap{{"ok", true}}));
    // Drops the messages of the start, so the switches checked below come from the stop alone.
    channel->clear();
    inside([&] { hub->checkoutHost().stopScanning(); });
    // The stop is a request, and the watch ends a little later.
    EXPECT_TRUE(spinUntil([&] { return !hub->watchIsRunning(); }));
    EXPECT_TRUE(stored().autoOpen);  // unlike "stop_watching", the switches stay
    // The stopped watch says so too; nothing else is switched.
    auto switches = channel->switches();
    ASSERT_FALSE(switches.empty());
    // The message may come more than once, so the expected list takes its length from the actual
    // one: two entries are compared with two "running=false". Another switch among them fails the
    // test.
    EXPECT_EQ(switches, std::vector<std::string>(switches.size(), "running=false"));
    EXPECT_TRUE(keepAwake->active().empty());
    EXPECT_FALSE(hub->checkoutHost().openBooking(true));
}

// Random interface values for every argument of every method, sent through the hub: a refused
// call runs no handler and leaves the settings as they were.
TEST_F(HubObject, MalformedInputIsRefusedAndChangesNothing) {
    // A fixed seed gives the same sequence on each run, so a failure can be repeated.
    std::mt19937 random(1712);
    // Remainders 0 to 5 pick the first six kinds and the rest go to default. The cast at the call
    // can make kind negative, and the remainder is then negative or zero: -8 % 7 is -1, which also
    // lands in default.
    auto randomValue = [&](int kind) -> QVariant {
        switch (kind % 7) {
            case 0:
                return QVariant::fromValue(nullptr);
            case 1:
                return QVariant(true);
            case 2:
                return QVariant(qlonglong(random()));
            case 3:
                return QVariant(QString(200000, QChar('x')));
            case 4:
                return QVariant(QByteArray("\xc3\x28\xff"));
            case 5:
                return QVariant(
                    QVariantMap{{"date_ranges", QVariantList{QVariantMap{{"start", 1}}}}});
            default: {
                QVariant deep = QString("x");
                // Wraps the string in 100 nested lists to try the limits on depth, as the long
                // string above tries those on length.
                for (int i = 0; i < 100; ++i) {
                    deep = QVariantList{deep};
                }
                return deep;
            }
        }
    };
    Settings before = stored();
    int refused = 0;
    for (int round = 0; round < 60; ++round) {
        for (BridgeMethod method : allBridgeMethods()) {
            // The loop expects a refusal or "ok" false, which does not fit these methods.
            // "preview_sound", for one, takes no argument that could be malformed and answers "ok"
            // true.
            if (method == BridgeMethod::previewSound || method == BridgeMethod::getInitial ||
                method == BridgeMethod::checkNow || method == BridgeMethod::stopWatching ||
                method == BridgeMethod::forgetCredentials || method == BridgeMethod::signIn) {
                continue;
            }
            QVariantList arguments;
            // The number of arguments is right for the method, so it is their values that are
            // tested.
            for (size_t i = 0; i < signature(method).arguments.size(); ++i) {
                arguments.append(randomValue(static_cast<int>(random())));
            }
            auto reply =
                inside([&] { return hub->call(std::string(rawValue(method)), arguments); });
            // There are two acceptable outcomes: the hub refuses the call before a handler runs,
            // or the handler runs and answers "ok" false.
            if (!reply.ok()) {
                ++refused;
            } else if (method != BridgeMethod::removeCampground) {
                // Removing a name that is not there is a success that changes nothing.
                EXPECT_EQ(reply.value().value("ok"), QVariant(false)) << rawValue(method);
            }
            // Checked after each call, so a failure names the method that changed the settings.
            EXPECT_EQ(stored(), before) << rawValue(method);
        }
    }
    // Guards the test itself: without a single refusal the loop would have proved little.
    EXPECT_GT(refused, 0);
    EXPECT_EQ(service.requestCount(), 0u);
}

}  // namespace
}  // namespace tarnbell::testing
