/*
 * Tests how the three timers around a cart hold (re-add, extension run, expiry warning) are armed,
 * fire, replace one another and fall silent. Most tests build a TimerRig, place a hold of a given
 * age, script what the page answers, then advance a manual queue and read back log lines, poll
 * counts and pending delays. Host, page and timers share the rig's attempt token and manual clock,
 * so a result depends on the hold's age and on which token is current. The token must be current
 * before arming, and arming must run inside the rig's context. The last tests swap in the grab
 * driver and a threaded queue.
 */
#include "core/grab/hold_timers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/base/run_context.h"
#include "core/base/service_origin.h"
#include "core/grab/grab_driver.h"
#include "tests/support/fake_page_driver.h"
#include "tests/support/manual_clock.h"
#include "tests/support/manual_timer_queue.h"
#include "tests/support/recording_grab_host.h"
#include "tests/support/service_origin_override.h"
#include "tests/support/temp_app_folder.h"

namespace tarnbell {
namespace {

using testing::FakePageDriver;
using testing::ManualClock;
using testing::ManualTimerQueue;
using testing::RecordingGrabHost;
using testing::TempAppFolder;
using Strings = std::vector<std::string>;
using Delays = std::vector<double>;

constexpr const char* URL = "https://www.recreation.gov/camping/campsites/77";
constexpr const char* CHECKIN = "July 4, 2025";
constexpr const char* CHECKOUT = "July 6, 2025";
constexpr const char* LABEL = "Upper Pines \u00B7 Site 12";
// A std::string copy of the label, because the expected lines are built as literal + WHAT +
// literal, and two plain char pointers cannot be added.
const std::string WHAT = LABEL;

// Builds the answer the cart check gives for a live hold. The countdown is relative to the moment
// of reading, so hooks that use it with a moving clock recompute it per call.
JSONValue heldFor(double remainingSeconds) {
    return JSONValue(JSONValue::Object{{"status", JSONValue("held")},
                                       {"remainingSeconds", JSONValue(remainingSeconds)}});
}

// The booking window's host: a recording host whose user last used the window when the test
// says, and that keeps each extension it is told of.
class TimerHost : public RecordingGrabHost {
  public:
    // Takes an absolute clock time, which may lie ahead of the present: tests set it relative to
    // the moment a timer will fire, then jump there.
    void setBookingLastUsed(double at) {
        std::lock_guard<std::mutex> guard(lock_);
        lastUsed_ = at;
    }
    double bookingLastUsed() override {
        std::lock_guard<std::mutex> guard(lock_);
        return lastUsed_;
    }
    void extendFiredAt(const AttemptToken& token, double seconds) override {
        {
            // The lock covers just the push and is released before the base call. It is not
            // recursive, so holding it across the base method would deadlock if that method came
            // back through an override here that locks it too.
            std::lock_guard<std::mutex> guard(lock_);
            extensions_.push_back(seconds);
        }
        RecordingGrabHost::extendFiredAt(token, seconds);
    }
    std::vector<double> extensions() const {
        std::lock_guard<std::mutex> guard(lock_);
        return extensions_;
    }

  private:
    mutable std::mutex lock_;
    double lastUsed_ = 0;
    std::vector<double> extensions_;
};

// The page the timers look at: the extension script, the re-add probe and the cart check each
// answer what the test sets; a hook may run inside any evaluation.
struct HoldPage {
    std::mutex lock;
    // By default the page offers no extension, is idle and yields no cart reading, so a test
    // scripts just the answer it is about.
    std::function<std::optional<std::string>()> extension = [] { return "no-button"; };
    std::function<std::optional<std::string>()> probe = [] { return "idle"; };
    std::function<std::optional<JSONValue>()> cart = [] { return std::nullopt; };
    int extensionPolls = 0;
    int probePolls = 0;
    int cartPolls = 0;

    // Recognises a script by its text, counts the poll and copies the matching hook while locked,
    // then calls the copy after the lock is gone. A hook can therefore change the page or the
    // host, or take this lock itself, without deadlocking. The poll is counted before the hook
    // runs, so it shows up even when the hook makes the page navigate.
    std::optional<JSONValue> answer(const std::string& script) {
        std::function<std::optional<std::string>()> text;
        std::function<std::optional<JSONValue>()> value;
        {
            std::lock_guard<std::mutex> guard(lock);
            // The script text is rebuilt for the comparison, so it matches as long as the same
            // service origin is in force as when the timers built theirs.
            if (script == HoldTimers::extensionJS()) {
                ++extensionPolls;
                text = extension;
            } else if (script == HoldTimers::regrabProbeJS()) {
                ++probePolls;
                // Matched on its opening alone, whatever arguments follow; the two scripts tested
                // before it must match in full.
                text = probe;
            } else if (script.starts_with("cartVerify(")) {
                ++cartPolls;
                value = cart;
            }
        }
        if (text) {
            std::optional<std::string> answer = text();
            return answer ? std::optional<JSONValue>(JSONValue(*answer)) : std::nullopt;
        }
        // A script that matched no branch leaves both hooks empty and comes back as no answer, the
        // same as a failed evaluation.
        return value ? value() : std::nullopt;
    }
};

// Hold timers on a manual timer queue, a recording host holding the attempt and a scripted
// page. The queue is driven from the test thread without the clock's context bound, so every
// fire reads the clock only through the context its item captured when it was armed.
struct TimerRig {
    TimerRig() {
        // Starts from the manual clock's values so that code run in this context reads manual
        // time, then points both app folders at the temporary one.
        RunContext::Values values = clock->values();
        values.appDir = folder.appDir();
        values.appDirLegacy = folder.legacyDir();
        context = RunContext::make(values);
        page = std::make_shared<FakePageDriver>(
            [hold = hold](const std::string& script) { return hold->answer(script); });
        // Arming is refused for a token that is not the host's current one, so this has to be in
        // place before a test arms anything.
        host->setCurrentToken(token);
        host->setPage(page);
        timers->setHost(host);
        // Stands in for the grab driver: checks that the attempt and its booking details come
        // through the timer unchanged, and records the label so that regrabs() tells how many
        // re-adds ran. It captures this, so the rig must stay where it was built.
        timers->setRegrabAttempt([this](const AttemptToken& attempt, const std::string& url,
                                        const std::string& in,
                                        const std::optional<std::string>& out,
                                        const std::optional<std::vector<std::string>>& keys,
                                        const std::optional<std::string>& label) {
            std::lock_guard<std::mutex> guard(lock);
            EXPECT_TRUE(sameToken(attempt, token));
            EXPECT_EQ(url, URL);
            EXPECT_EQ(in, CHECKIN);
            EXPECT_EQ(out, std::optional<std::string>(CHECKOUT));
            EXPECT_EQ(keys, std::optional<std::vector<std::string>>(KEYS));
            regrabLabels.push_back(label.value_or("None"));
        });
    }

    // Reads the clock object directly, so it works on the test thread outside the context, where
    // Clock::now() would not be bound to manual time.
    double now() const { return clock->now(); }
    // A verified hold placed `age` seconds ago.
    void placeHold(double age) { host->setHoldPlaced(true, now() - age); }

    template <typename F>
    decltype(auto) run(F&& work) {
        // Binds the context for the length of the call. Items armed inside capture it, which is
        // how they still read manual time when the queue fires them later without it.
        return context->withValue(std::forward<F>(work));
    }
    // With no delay given, the hold's age decides the timing. A null forToken means the rig's own
    // token, so a test that wants to pass null to the timers has to call them directly.
    void armRegrab(std::optional<double> delay = std::nullopt, AttemptToken forToken = {}) {
        run([&] {
            timers->scheduleRegrab(URL, CHECKIN, CHECKOUT, KEYS, LABEL, delay,
                                   forToken ? forToken : token);
        });
    }
    void armExtension(AttemptToken forToken = {}) {
        run([&] {
            timers->scheduleExtension(URL, CHECKIN, CHECKOUT, KEYS, LABEL,
                                      forToken ? forToken : token);
        });
    }
    void armWarning(AttemptToken forToken = {}) {
        run([&] { timers->scheduleExpiryWarning(WHAT, forToken ? forToken : token); });
    }
    // The three timers the grab driver arms after a verified hold.
    void armAll() {
        // The order matters to tests that read delays(), which lists re-add, extension, warning as
        // armed here; pendingDelays() lists the same three by due time, 540, 600, 925 for a fresh
        // hold.
        armRegrab();
        armExtension();
        armWarning();
    }
    // The cart check answers the hold as the site keeps it: placed when the host says, plus
    // `added` seconds.
    void cartShowsHoldPlus(double added) {
        // The hook reads the placed time when it is called, not now, so after a confirmed
        // extension has moved the hold the next reading is again `added` seconds above it. With
        // 300 added and a hold placed 540 s ago it answers 900 + 300 - 540 = 660 s, against 360 s
        // under the old timing.
        std::lock_guard<std::mutex> guard(hold->lock);
        hold->cart = [this, added]() -> std::optional<JSONValue> {
            return heldFor(host->holdPlacedAt() + 900 + added - Clock::now());
        };
    }
    void extensionAnswers(std::optional<std::string> answer) {
        std::lock_guard<std::mutex> guard(hold->lock);
        hold->extension = [answer] { return answer; };
    }
    void probeAnswers(std::optional<std::string> answer) {
        std::lock_guard<std::mutex> guard(hold->lock);
        hold->probe = [answer] { return answer; };
    }
    Strings regrabs() {
        std::lock_guard<std::mutex> guard(lock);
        return regrabLabels;
    }

    // One key for each night of the stay, July 4 and 5; the checkout day has none. Static, so that
    // a hook can name it without a rig.
    inline static const std::vector<std::string> KEYS = {"232447|77|2025-07-04",
                                                         "232447|77|2025-07-05"};

    std::shared_ptr<ManualClock> clock = ManualClock::make();
    TempAppFolder folder;
    std::shared_ptr<RunContext> context;
    // Built from clock, so clock has to stay declared above it: members are initialised in
    // declaration order, not in the order they are used.
    std::shared_ptr<ManualTimerQueue> queue = std::make_shared<ManualTimerQueue>(clock);
    std::shared_ptr<TimerHost> host = std::make_shared<TimerHost>();
    std::shared_ptr<HoldPage> hold = std::make_shared<HoldPage>();
    std::shared_ptr<FakePageDriver> page;
    // Starts without a host; the constructor body supplies it once the token and page are set.
    std::shared_ptr<HoldTimers> timers = std::make_shared<HoldTimers>(
        std::weak_ptr<GrabHost>(), std::static_pointer_cast<TimerQueue>(queue));
    // Tokens are compared by identity, so the number inside carries no meaning.
    AttemptToken token = std::make_shared<int>(1);
    std::mutex lock;
    Strings regrabLabels;
};

// Arming delays ------------------------------------------------------------------------------

struct DelayCase {
    // Names the case in SCOPED_TRACE, so a failure says which hold age broke. The three delays
    // below are in seconds from arming.
    const char* name;
    std::optional<double> age;  // none: no placed hold
    double regrab;
    double extension;
    double warning;
};

// Each delay is a fixed moment of the hold less its age: 925, 540 and 600 s. The extension and the
// warning stop at 0 and so fire at once when overdue, while the re-add keeps at least 30 s. At 541
// s old that gives 384, 0 and 59; at 895 s the re-add is exactly 30, and at 896 s the 29 s left
// are raised to 30.
TEST(HoldTimerDelays, EachTimerWaitsForItsMomentOfTheHold) {
    const DelayCase cases[] = {
        {"no placed hold", std::nullopt, 925, 540, 600},
        {"fresh hold", 0, 925, 540, 600},
        {"100 s old", 100, 825, 440, 500},
        {"541 s old", 541, 384, 0, 59},
        {"895 s old", 895, 30, 0, 0},
        {"896 s old", 896, 30, 0, 0},
        {"2000 s old", 2000, 30, 0, 0},
    };
    for (const DelayCase& c : cases) {
        SCOPED_TRACE(c.name);
        TimerRig rig;
        if (c.age) {
            rig.placeHold(*c.age);
        }
        rig.armAll();
        EXPECT_EQ(rig.queue->delays(), (Delays{c.regrab, c.extension, c.warning}));
    }
}

// The longer of the two waits wins. With 825 s to go, a request for 10 becomes 825, 1000 stays as
// it is, and 825 is the tie. delays() keeps all three arms in its history, while pendingDelays()
// shows what is still queued.
TEST(HoldTimerDelays, AnExplicitReAddDelayCountsOnlyWhenLongerThanTheHoldHasLeft) {
    TimerRig rig;
    rig.placeHold(100);  // 825 s until the hold has lapsed
    rig.armRegrab(10.0);
    rig.armRegrab(1000.0);
    rig.armRegrab(825.0);
    EXPECT_EQ(rig.queue->delays(), (Delays{825, 1000, 825}));
    // Each arm replaced the one before.
    EXPECT_EQ(rig.queue->pendingDelays(), (Delays{825}));
}

// Arming, re-arming and cancelling -------------------------------------------------------------

TEST(HoldTimerArming, NothingIsArmedForATokenThatIsNotTheCurrentAttempt) {
    TimerRig rig;
    // Same value in a different object: a comparison by value would take it for the current
    // attempt and arm the timers.
    const AttemptToken other = std::make_shared<int>(1);  // equal, not the same object
    rig.armRegrab(std::nullopt, other);
    rig.armExtension(other);
    rig.armWarning(other);
    // With no current attempt, the rig's own token no longer matches either, so arming all three
    // adds nothing.
    rig.host->setCurrentToken(nullptr);
    rig.armAll();
    EXPECT_TRUE(rig.queue->delays().empty());

    // Without a host nothing is armed either, and without a token the host's current one is.
    TimerRig hostless;
    hostless.timers->setHost({});
    hostless.armAll();
    EXPECT_TRUE(hostless.queue->delays().empty());
    TimerRig current;
    // Calls the timers directly because the rig's helpers would replace a null token with the
    // rig's own.
    current.run([&] { current.timers->scheduleExpiryWarning(WHAT, nullptr); });
    EXPECT_EQ(current.queue->pendingDelays(), (Delays{600}));
}

// The first item would be due 600 s after the hold was placed, the same moment as its replacement.
// Had it survived, the advance would have logged the warning twice, which is why the whole
// activity list is compared.
TEST(HoldTimerArming, ArmingAgainReplacesThePendingItemAndOnlyTheNewOneFires) {
    TimerRig rig;
    rig.placeHold(0);
    rig.armWarning();
    rig.queue->advance(100);
    rig.armWarning();  // replaces the first: still 600 s after the hold was placed
    EXPECT_EQ(rig.queue->pendingDelays(), (Delays{500}));
    rig.queue->advance(500);
    EXPECT_EQ(rig.host->activity(), (Strings{"About 5 minutes left on the hold for " + WHAT +
                                             ". It lapses if it isn't paid."}));
    EXPECT_EQ(rig.queue->pending(), 0);
}

// A token that is not the armed attempt's cancels nothing, so an attempt that has ended cannot
// stop its successor's timers. The matching token cancels its timer, and a null token cancels
// whatever is pending.
TEST(HoldTimerArming, CancellingWithAnotherAttemptsTokenLeavesTheTimersArmed) {
    TimerRig rig;
    rig.armAll();
    const AttemptToken other = std::make_shared<int>(2);
    rig.timers->cancelRegrab(other);
    rig.timers->cancelExtend(other);
    rig.timers->cancelExpiryWarning(other);
    EXPECT_EQ(rig.queue->pendingDelays(), (Delays{540, 600, 925}));

    rig.timers->cancelExtend(rig.token);
    EXPECT_EQ(rig.queue->pendingDelays(), (Delays{600, 925}));
    rig.timers->cancelRegrab(nullptr);
    rig.timers->cancelExpiryWarning(nullptr);
    EXPECT_EQ(rig.queue->pending(), 0);
    // Goes well past the latest due time, 925 s, to show that cancelled items do not run late.
    EXPECT_EQ(rig.queue->advance(3000), 0);
    EXPECT_TRUE(rig.host->logs().empty());
}

// Replacing the token does not remove the items from the queue; they come due and find that their
// attempt is no longer current. The zero poll counts show that this is settled before the page is
// asked anything.
TEST(HoldTimerArming, ATimerWhoseTokenLostTheAttemptStaysSilentWhenItComesDue) {
    TimerRig rig;
    rig.placeHold(0);
    rig.armAll();
    rig.host->setCurrentToken(std::make_shared<int>(2));  // a new attempt took over
    rig.queue->advance(3000);
    EXPECT_TRUE(rig.host->logs().empty());
    EXPECT_EQ(rig.hold->extensionPolls, 0);
    EXPECT_EQ(rig.hold->probePolls, 0);
    EXPECT_TRUE(rig.regrabs().empty());
}

// Freeing with a foreign token must leave both the timers and the host's attempt alone. With the
// current token it cancels the three timers and clears the attempt once.
TEST(HoldTimerArming, FreeingTheCurrentAttemptCancelsAllThreeAndDropsIt) {
    TimerRig rig;
    rig.armAll();
    rig.timers->freeCurrent(std::make_shared<int>(2));  // not the current attempt: nothing
    EXPECT_EQ(rig.queue->pending(), 3);
    EXPECT_EQ(rig.host->count("clearCurrent"), 0);

    rig.timers->freeCurrent(rig.token);
    EXPECT_EQ(rig.queue->pending(), 0);
    EXPECT_EQ(rig.host->count("clearCurrent"), 1);
    EXPECT_EQ(rig.host->currentToken(), nullptr);
}

// The re-add --------------------------------------------------------------------------------

TEST(HoldTimerReAdd, AnIdlePageIsReAddedFiveTimesAndTheSixthLapseGoesBackInThePool) {
    TimerRig rig;
    rig.placeHold(0);
    rig.armRegrab(std::nullopt);
    // Each re-add verifies a new hold, and the driver arms the re-add again.
    rig.timers->setRegrabAttempt([&rig](const AttemptToken& token, const std::string&,
                                        const std::string&, const std::optional<std::string>&,
                                        const std::optional<std::vector<std::string>>&,
                                        const std::optional<std::string>& label) {
        {
            std::lock_guard<std::mutex> guard(rig.lock);
            rig.regrabLabels.push_back(label.value_or("None"));
        }
        // The new hold must be placed before re-arming. Against the old one, by then 925 s old,
        // the next delay would be the 30 s minimum instead of 925.
        rig.placeHold(0);
        // Called from the timer's item, in the context it captured.
        rig.timers->scheduleRegrab(URL, CHECKIN, CHECKOUT, TimerRig::KEYS, label, std::nullopt,
                                   token);
    });
    // The hook re-arms from inside the fired item, so each pass should find one fresh 925 s timer.
    // Lapses 0 to 4 run re-adds 1 to 5. Lapse 5 finds the count at its limit, logs the closing
    // line and neither probes the page nor re-arms, hence five probes for six lapses.
    for (int lapse = 0; lapse < 6; ++lapse) {
        ASSERT_EQ(rig.queue->pendingDelays(), (Delays{925})) << "lapse " << lapse;
        rig.queue->advance(925);
    }

    Strings expected;
    for (int n = 1; n <= 5; ++n) {
        expected.push_back("Second chance: the hold on " + WHAT + " expired untouched, so " +
                           "I'm re-adding it (re-add " + std::to_string(n) + " of 5).");
    }
    expected.push_back("The hold on " + WHAT + " lapsed again. That was its last re-add, so " +
                       "it goes back in the pool.");
    EXPECT_EQ(rig.host->activity(), expected);
    EXPECT_EQ(rig.regrabs(), Strings(5, WHAT));
    EXPECT_EQ(rig.timers->regrabCount(), 5);
    EXPECT_EQ(rig.hold->probePolls, 5);
    EXPECT_EQ(rig.queue->pending(), 0);

    // A fresh grab starts the count again.
    rig.timers->resetRegrabCount();
    // The last hold was placed at the fifth re-add, 925 s ago, so this arm waits the 30 s minimum.
    // The re-add then places a new hold due 925 s later, at 955 s, which is outside the advance
    // below, so a single re-add runs.
    rig.armRegrab();
    rig.queue->advance(925);
    EXPECT_EQ(rig.host->activity().back(), "Second chance: the hold on " + WHAT +
                                               " expired untouched, so I'm re-adding it " +
                                               "(re-add 1 of 5).");
}

// The limit is 180 s since the last use, counted at the moment the timer fires: 179.5 s still
// counts as being in the window, exactly 180 s does not.
TEST(HoldTimerReAdd, TheUserInTheWindowWithinThreeMinutesKeepsTheLapsedHold) {
    const std::tuple<double, bool> cases[] = {{0, false}, {179.5, false}, {180, true}};
    for (const auto& [usedAgo, readds] : cases) {
        SCOPED_TRACE(usedAgo);
        TimerRig rig;
        rig.placeHold(0);
        rig.armRegrab();
        // Set relative to the fire time: with usedAgo at 179.5 the last use falls 745.5 s from
        // now, and the clock reaches 925 before anyone reads it.
        rig.host->setBookingLastUsed(rig.now() + 925 - usedAgo);
        rig.queue->advance(925);
        EXPECT_EQ(rig.regrabs().size(), readds ? 1u : 0u);
        if (!readds) {
            EXPECT_EQ(rig.host->activity(), (Strings{"Hold lapsed \u00B7 " + WHAT +
                                                     " \u00B7 you're in the window, leaving it"}));
            // The user check comes first, so a page in use is not even probed.
            EXPECT_EQ(rig.hold->probePolls, 0);
        }
    }
}

TEST(HoldTimerReAdd, APageInProgressOrSilentIsLeftAlone) {
    // Just an exact "idle" allows a re-add. The last answer has a trailing space, so a looser
    // comparison would let it through. None of these answers uses up one of the five re-adds.
    const std::optional<std::string> answers[] = {"busy", std::nullopt, "idle "};
    for (const std::optional<std::string>& answer : answers) {
        SCOPED_TRACE(answer.value_or("None"));
        TimerRig rig;
        rig.probeAnswers(answer);
        rig.armRegrab();
        rig.queue->advance(925);
        EXPECT_EQ(rig.host->activity(),
                  (Strings{"Hold lapsed \u00B7 " + WHAT + " \u00B7 page in progress, leaving it"}));
        EXPECT_TRUE(rig.regrabs().empty());
        EXPECT_EQ(rig.timers->regrabCount(), 0);
    }
}

// Three ways for the page to change under the timer: it navigates during the probe, there is none,
// or the host swaps it for another. The probe says "idle" in both cases where it runs, so what
// stops the re-add is a second look at the page after the answer, not the answer itself.
TEST(HoldTimerReAdd, APageThatNavigatesDuringTheProbeOrIsGoneEndsTheReAddSilently) {
    TimerRig rig;
    {
        std::lock_guard<std::mutex> guard(rig.hold->lock);
        // A weak pointer, because the page's script handler owns this HoldPage: a shared one
        // stored in the hook would close a cycle and keep both alive after the test.
        rig.hold->probe = [page = std::weak_ptr(rig.page)]() -> std::optional<std::string> {
            page.lock()->bumpGeneration();
            return "idle";
        };
    }
    rig.armRegrab();
    rig.queue->advance(925);

    TimerRig pageless;
    pageless.host->setPage(nullptr);
    pageless.armRegrab();
    pageless.queue->advance(925);

    TimerRig replaced;  // the host adopted another booking page while the probe ran
    {
        std::lock_guard<std::mutex> guard(replaced.hold->lock);
        replaced.hold->probe = [&replaced]() -> std::optional<std::string> {
            replaced.host->setPage(std::make_shared<FakePageDriver>());
            return "idle";
        };
    }
    replaced.armRegrab();
    replaced.queue->advance(925);

    for (TimerRig* r : {&rig, &pageless, &replaced}) {
        EXPECT_TRUE(r->host->logs().empty());
        EXPECT_TRUE(r->regrabs().empty());
        EXPECT_EQ(r->timers->regrabCount(), 0);
    }
}

// The fallback takes the booking details without an attempt token. It is reached here because the
// attempt hook has been emptied; the rig normally installs one.
TEST(HoldTimerReAdd, WithoutTheAttemptHookTheFallbackReAddRuns) {
    TimerRig rig;
    rig.timers->setRegrabAttempt({});
    Strings fallback;
    rig.timers->setRegrab([&](const std::string& url, const std::string&,
                              const std::optional<std::string>&,
                              const std::optional<std::vector<std::string>>&,
                              const std::optional<std::string>&) { fallback.push_back(url); });
    rig.armRegrab();
    rig.queue->advance(925);
    EXPECT_EQ(fallback, (Strings{URL}));
}

// The extension run -------------------------------------------------------------------------

std::string extensionLine(int n) {
    return "Clicked \u2018Add Five Minutes\u2019 on " + WHAT + " (extension " + std::to_string(n) +
           " of 4). Hold kept alive, with no gap for anyone to snipe.";
}

const std::string BUDGET_LINE =
    "Extension budget spent on " + WHAT + ". The re-add cycle takes it from here.";

// Each probe that finds nothing to click arms the next one 15 s later. It leaves a trace but no
// activity line, and does not read the cart, since there is no click to confirm.
TEST(HoldTimerExtension, NoButtonKeepsProbingEveryFifteenSeconds) {
    TimerRig rig;
    rig.placeHold(0);
    rig.armExtension();
    rig.queue->advance(540);
    EXPECT_EQ(rig.hold->extensionPolls, 1);
    EXPECT_EQ(rig.host->traces(), (Strings{"\u00B7 extension: probe \u2192 'no-button'"}));
    EXPECT_EQ(rig.queue->pendingDelays(), (Delays{15}));

    rig.extensionAnswers(std::nullopt);  // a failed evaluation counts like no button
    rig.queue->advance(15);
    EXPECT_EQ(rig.hold->extensionPolls, 2);
    EXPECT_EQ(rig.host->traces().back(), "\u00B7 extension: probe \u2192 None");
    EXPECT_EQ(rig.queue->pendingDelays(), (Delays{15}));
    EXPECT_TRUE(rig.host->activity().empty());
    EXPECT_EQ(rig.hold->cartPolls, 0);
}

// A click counts once the cart's countdown has risen. At 540 s the old timing leaves 360 s and the
// cart answers 660 s, so the hold's placed time moves 300 s later. The first reading already shows
// the rise, so no confirmation wait enters the delays checked below.
TEST(HoldTimerExtension, AConfirmedExtensionMovesTheHoldAndReArmsTheReAddAndTheWarning) {
    TimerRig rig;
    rig.placeHold(0);
    const double placedAt = rig.host->holdPlacedAt();
    rig.armAll();
    rig.extensionAnswers("extended");
    rig.cartShowsHoldPlus(300);
    rig.queue->advance(540);

    EXPECT_EQ(rig.host->extensions(), (std::vector<double>{300}));
    EXPECT_EQ(rig.host->holdPlacedAt(), placedAt + 300);
    EXPECT_EQ(rig.timers->extensionCount(), 1);
    EXPECT_EQ(rig.host->activity(), (Strings{extensionLine(1)}));
    // The hold is now 240 s old: the warning at 600 and the re-add at 925 of the moved hold,
    // and the run's next probe.
    EXPECT_EQ(rig.queue->pendingDelays(), (Delays{15, 360, 685}));
}

// Clicks land at 540, 555, 570 and 585 s, each moving the hold by 300 s, 1200 s in all. The item
// due at 600 s finds the budget spent, logs that and ends the run without touching the page, so
// the poll count stays at 4.
TEST(HoldTimerExtension, TheFourthExtensionIsTheLastAndTheReAddItArmedStays) {
    TimerRig rig;
    rig.placeHold(0);
    rig.armAll();
    rig.extensionAnswers("extended");
    rig.cartShowsHoldPlus(300);
    rig.queue->advance(540);
    for (int probe = 2; probe <= 4; ++probe) {
        rig.queue->advance(15);
    }
    EXPECT_EQ(rig.host->activity(),
              (Strings{extensionLine(1), extensionLine(2), extensionLine(3), extensionLine(4)}));
    EXPECT_EQ(rig.timers->extensionCount(), 4);
    const Delays armed = rig.queue->pendingDelays();

    rig.queue->advance(15);
    EXPECT_EQ(rig.host->activity().back(), BUDGET_LINE);
    EXPECT_EQ(rig.hold->extensionPolls, 4);
    // The run is over; the warning and the re-add armed by the fourth extension remain.
    ASSERT_EQ(armed.size(), 3u);
    // armed[0] was the run's own next probe, which has now fired without a successor. The other
    // two are the same items with 15 s gone, not new ones.
    EXPECT_EQ(rig.queue->pendingDelays(), (Delays{armed[1] - 15, armed[2] - 15}));
    EXPECT_EQ(rig.host->holdPlacedAt(), ManualClock::START + 1200);
}

TEST(HoldTimerExtension, AClickTheCountdownDoesNotConfirmKeepsTheOldTimers) {
    // Each case takes the rig so that it can work out the countdown from that rig's hold when it
    // is read. The last two return a live hold whose end has not moved, or has moved by 2 s, which
    // is too little to count as an extension.
    const std::function<std::optional<JSONValue>(TimerRig&)> carts[] = {
        [](TimerRig&) { return std::nullopt; },  // nothing read
        [](TimerRig&) {
            return JSONValue(JSONValue::Object{{"status", JSONValue("absent")}});
        },
        [](TimerRig& r) { return heldFor(r.host->holdPlacedAt() + 900 - Clock::now()); },
        [](TimerRig& r) { return heldFor(r.host->holdPlacedAt() + 902 - Clock::now()); },
    };
    for (size_t i = 0; i < std::size(carts); ++i) {
        SCOPED_TRACE(i);
        TimerRig rig;
        rig.placeHold(0);
        const double placedAt = rig.host->holdPlacedAt();
        rig.armAll();
        rig.extensionAnswers("extended");
        {
            std::lock_guard<std::mutex> guard(rig.hold->lock);
            rig.hold->cart = [&rig, cart = carts[i]] { return cart(rig); };
        }
        rig.queue->advance(540);

        // The countdown was read again and again while the site had its time to answer.
        constexpr double wait = HoldTimers::EXTENSION_CONFIRM_SECONDS;
        // One reading straight after the click, then one per poll interval until the wait is used
        // up. The clock moves on during that wait, which is why it is subtracted from the two
        // older timers below.
        EXPECT_EQ(rig.hold->cartPolls, 1 + wait / HoldTimers::EXTENSION_CONFIRM_POLL_SECONDS);
        EXPECT_EQ(rig.host->holdPlacedAt(), placedAt);
        EXPECT_TRUE(rig.host->extensions().empty());
        EXPECT_EQ(rig.timers->extensionCount(), 0);
        EXPECT_EQ(rig.host->activity(),
                  (Strings{"Clicked \u2018Add Five Minutes\u2019 on " + WHAT +
                           ", but the hold's countdown did not go up, so the extension is not "
                           "confirmed. The hold keeps its old timing."}));
        // Warning and re-add where they were; the run probes again 15 s after the wait.
        EXPECT_EQ(rig.queue->pendingDelays(), (Delays{15, 60 - wait, 385 - wait}));
    }
}

// The site raises the countdown only when its answer to the click arrives, a few seconds later:
// each extension is confirmed from the countdown it raised, and the hold's end moves by it.
TEST(HoldTimerExtension, ACountdownThatRisesOnlyOnceTheSiteAnswersConfirmsEachClick) {
    // The last case answers half a second before the wait ends, so it is confirmed only if polling
    // goes on to the end.
    for (const double answerAfter : {0.5, 3.0, HoldTimers::EXTENSION_CONFIRM_SECONDS - 0.5}) {
        SCOPED_TRACE(answerAfter);
        TimerRig rig;
        rig.placeHold(0);
        const double placedAt = rig.host->holdPlacedAt();
        rig.armAll();
        // The site's own hold: its end moves 300 s for each click it has answered.
        auto clicks = std::make_shared<std::vector<double>>();
        {
            std::lock_guard<std::mutex> guard(rig.hold->lock);
            rig.hold->extension = [clicks]() -> std::optional<std::string> {
                clicks->push_back(Clock::now());
                return "extended";
            };
            // Counts from the original placed time, not the host's, so the site's hold moves
            // independently of what the timers believe. With a 3 s answer to the click at 540 s,
            // readings before 543 s show the old end at 900; from 543 s on the end is 1200, so 657
            // s are left instead of 357.
            rig.hold->cart = [clicks, placedAt, answerAfter]() -> std::optional<JSONValue> {
                const double now = Clock::now();
                const auto answered =
                    std::count_if(clicks->begin(), clicks->end(),
                                  [&](double clickedAt) { return clickedAt + answerAfter <= now; });
                return heldFor(placedAt + 900 + 300.0 * static_cast<double>(answered) - now);
            };
        }
        rig.queue->advance(540);
        EXPECT_EQ(rig.host->extensions(), (std::vector<double>{300}));
        EXPECT_EQ(rig.host->holdPlacedAt(), placedAt + 300);
        rig.queue->advance(15);
        EXPECT_EQ(rig.host->extensions(), (std::vector<double>{300, 300}));
        EXPECT_EQ(rig.host->holdPlacedAt(), placedAt + 600);
        EXPECT_EQ(rig.host->activity(), (Strings{extensionLine(1), extensionLine(2)}));
    }
}

TEST(HoldTimerExtension, TheRunEndsSilentlyAtItsDeadline) {
    TimerRig rig;
    rig.placeHold(0);
    rig.armExtension();
    // The deadline is the hold's end plus 1290 s: probes at 540, 555, ... 2190, none after.
    rig.queue->advance(5000);
    // Probes run from 540 to 900 + 1290 = 2190 s, both ends included: 1650 / 15 = 110 steps, so
    // 111 probes. The hold's own end at 900 s does not stop them.
    EXPECT_EQ(rig.hold->extensionPolls, 111);
    EXPECT_EQ(rig.queue->pending(), 0);
    EXPECT_TRUE(rig.host->activity().empty());
}

// Arming the extension starts a new run: the count goes back to 0 at once, before any probe, so
// the new hold has its full four extensions.
TEST(HoldTimerExtension, ANewRunStartsItsCountAgain) {
    TimerRig rig;
    rig.placeHold(0);
    rig.armExtension();
    rig.extensionAnswers("extended");
    rig.cartShowsHoldPlus(300);
    rig.queue->advance(540);
    rig.queue->advance(15);
    EXPECT_EQ(rig.timers->extensionCount(), 2);

    rig.placeHold(0);  // a re-add verified a new hold
    rig.armExtension();
    EXPECT_EQ(rig.timers->extensionCount(), 0);
    // The old run's next probe was 15 s away and would sort first if it were still queued.
    EXPECT_EQ(rig.queue->pendingDelays().front(), 540);  // the old run's probe was replaced
}

// The page is checked again after each evaluation. In the first case "extended" arrives from a
// page that has since navigated, so it is dropped before it is traced or the cart is read.
TEST(HoldTimerExtension, APageThatNavigatesDuringTheProbeEndsTheRunSilently) {
    TimerRig rig;
    rig.placeHold(0);
    rig.armExtension();
    {
        std::lock_guard<std::mutex> guard(rig.hold->lock);
        rig.hold->extension = [page = std::weak_ptr(rig.page)]() -> std::optional<std::string> {
            page.lock()->bumpGeneration();
            return "extended";
        };
    }
    rig.queue->advance(540);
    EXPECT_TRUE(rig.host->logs().empty());
    EXPECT_EQ(rig.queue->pending(), 0);
    EXPECT_EQ(rig.hold->cartPolls, 0);

    // The same when the page moves on while the countdown is read.
    TimerRig confirming;
    confirming.placeHold(0);
    confirming.armExtension();
    confirming.extensionAnswers("extended");
    {
        std::lock_guard<std::mutex> guard(confirming.hold->lock);
        // The 600 s answer is well above the 360 s left under the old timing, so it would pass as
        // a confirmed extension. The run ends here because the page moved, not because the
        // countdown failed to rise; that is why the trace is there but no activity line.
        confirming.hold->cart = [page = std::weak_ptr(confirming.page)]() {
            page.lock()->bumpGeneration();
            return std::optional<JSONValue>(heldFor(600));
        };
    }
    confirming.queue->advance(540);
    EXPECT_EQ(confirming.host->traces(), (Strings{"\u00B7 extension: probe \u2192 'extended'"}));
    EXPECT_TRUE(confirming.host->activity().empty());
    EXPECT_EQ(confirming.queue->pending(), 0);
    EXPECT_TRUE(confirming.host->extensions().empty());
}

// The first probe has run and left the next one 15 s ahead. Since each probe arms its successor,
// dropping that one ends the chain: the 600 s that follow would have held 40 more.
TEST(HoldTimerExtension, CancellingTheRunSilencesAProbeAlreadyDue) {
    TimerRig rig;
    rig.placeHold(0);
    rig.armExtension();
    rig.queue->advance(540);
    rig.timers->cancelExtend(rig.token);
    rig.queue->advance(600);
    EXPECT_EQ(rig.hold->extensionPolls, 1);
}

// The expiry warning ------------------------------------------------------------------------

TEST(HoldTimerWarning, TheWarningCountsWholeMinutesLeftRoundedUp) {
    // Partial minutes round up, so 61 s reads as 2 minutes, 60 s as 1, and the single second left
    // at age 899 still as 1 rather than 0.
    const std::tuple<double, const char*> cases[] = {
        {0, "About 5 minutes left"},    // fires at 600 s: 300 s left
        {839, "About 2 minutes left"},  // at once: 61 s left
        {840, "About 1 minute left"},   // at once: 60 s left
        {899, "About 1 minute left"},
    };
    for (const auto& [age, start] : cases) {
        SCOPED_TRACE(age);
        TimerRig rig;
        rig.placeHold(age);
        rig.armWarning();
        // Long enough for the fresh hold's warning at 600 s; the older holds' warnings have no
        // delay and fire at the start of it.
        rig.queue->advance(600);
        EXPECT_EQ(rig.host->activity(), (Strings{std::string(start) + " on the hold for " + WHAT +
                                                 ". It lapses if it isn't paid."}));
    }
}

// The conditions are judged when the warning fires, not when it is armed: all of these are armed
// normally and then find no time left, a hold that is gone, or a user 119 s away. The limit here
// is 120 s, shorter than the 180 s the re-add uses, and exactly 120 s counts as away.
TEST(HoldTimerWarning, NoWarningForALapsedHoldAHoldNoLongerHeldOrAUserInTheWindow) {
    TimerRig lapsed;
    lapsed.placeHold(900);
    lapsed.armWarning();

    TimerRig released;
    released.placeHold(0);
    released.armWarning();
    released.host->setHoldPlaced(false, released.host->holdPlacedAt());

    TimerRig looking;
    looking.placeHold(0);
    looking.armWarning();
    looking.host->setBookingLastUsed(looking.now() + 600 - 119);

    for (TimerRig* rig : {&lapsed, &released, &looking}) {
        rig->queue->advance(600);
        EXPECT_TRUE(rig->host->logs().empty());
    }

    TimerRig away;  // two minutes since the user's last touch is long enough
    away.placeHold(0);
    away.armWarning();
    away.host->setBookingLastUsed(away.now() + 600 - 120);
    away.queue->advance(600);
    EXPECT_EQ(away.host->activity().size(), 1u);
}

// Page scripts ------------------------------------------------------------------------------

TEST(HoldTimerScripts, BothScriptsFirstCheckThePageIsOnTheServicesOwnOrigin) {
    // Both scripts must open with this check and return before doing anything else on a foreign
    // page. Their refusals differ to suit the caller: "busy" is an answer the re-add already
    // treats as a page to leave alone, while "wrong-origin" is not the "extended" that would start
    // a confirmation.
    const std::string check = HoldTimers::serviceOriginCheckJS();
    EXPECT_EQ(check, "(String(window.location.origin||\"\").toLowerCase()===\"" +
                         std::string(DEFAULT_SERVICE_ORIGIN) + "\")");
    const std::string extension = HoldTimers::extensionJS();
    const std::string probe = HoldTimers::regrabProbeJS();
    EXPECT_TRUE(
        extension.starts_with("(function(){try{if(!" + check + "){return \"wrong-origin\";}"));
    EXPECT_TRUE(probe.starts_with("(function(){try{if(!" + check + "){return \"busy\";}"));
    // No click comes before the check.
    EXPECT_GT(extension.find(".click()"), extension.find(check));

    // The origin is the setting in force, quoted as a literal.
    {
        // The scripts are built on each call, so an origin changed at run time takes effect
        // without making new timers.
        testing::ServiceOriginOverride origin("http://127.0.0.1:8123");
        EXPECT_NE(HoldTimers::extensionJS().find("===\"http://127.0.0.1:8123\")"),
                  std::string::npos);
    }
    {
        // The quote inside the setting must come out escaped, so that the text after it stays part
        // of the string literal instead of ending it.
        testing::ServiceOriginOverride origin("http://x\");alert(1)");
        EXPECT_NE(HoldTimers::serviceOriginCheckJS().find("===\"http://x\\\");alert(1)\")"),
                  std::string::npos);
    }
}

// With the grab driver and the real queue ---------------------------------------------------

TEST(HoldTimerWiring, TheDriversReAddGrabsAgainForTheSameAttemptKeepingTheCount) {
    TimerRig rig;
    // Takes the place of the rig's recording hook, so regrabs() stays empty here and the host's
    // events are what show the re-add.
    auto driver = GrabDriver::make(rig.host, rig.timers);  // installs host and re-add hook
    rig.placeHold(0);
    rig.armRegrab();
    rig.queue->advance(925);
    // The re-add's grab runs on its own thread, in the context the timer captured; the stand-in
    // page answers the fill script with nothing, so it gives up at its deadline.
    ASSERT_TRUE(rig.host->waitForFinishes(1));
    const Strings events = rig.host->events();
    ASSERT_GE(events.size(), 3u);
    // A re-add neither clears the placed hold nor resets the timers.
    EXPECT_EQ(Strings(events.begin(), events.begin() + 3),
              (Strings{"begin", "seed", std::string("open ") + URL + " reveal=1"}));
    // Still 1 after a full grab: had the re-add reset the count as a fresh grab does, the limit of
    // five would not be reached.
    EXPECT_EQ(rig.timers->regrabCount(), 1);
    EXPECT_EQ(rig.host->activity()[1], "Grabbing " + WHAT);
}

// A host that also tells which thread wrote each line, and when the first one came.
class ThreadNotingHost : public TimerHost {
  public:
    using TimerHost::bookLog;
    void bookLog(const std::string& text, LogKind kind) override {
        // The base records the text before the thread is noted, so whoever waitForLine() wakes can
        // already find the line in activity().
        TimerHost::bookLog(text, kind);
        {
            std::lock_guard<std::mutex> guard(lock_);
            threads_.push_back(std::this_thread::get_id());
        }
        logged_.notify_all();
    }
    // Waits (real time, bounded) for a line.
    std::vector<std::thread::id> waitForLine() {
        std::unique_lock<std::mutex> guard(lock_);
        // The predicate also covers a line written before the wait began. If none comes within 20
        // s the list returned is empty, so the test fails on its size check instead of hanging.
        logged_.wait_for(guard, std::chrono::seconds(20), [&] { return !threads_.empty(); });
        return threads_;
    }

  private:
    // Separate from the private lock_ in TimerHost, which this class cannot reach; it guards
    // threads_ alone.
    std::mutex lock_;
    std::condition_variable logged_;
    std::vector<std::thread::id> threads_;
};

TEST(HoldTimerWiring, OnTheRealQueueATimerFiresOnAnotherThreadInItsArmingContext) {
    auto clock = ManualClock::make();
    auto host = std::make_shared<ThreadNotingHost>();
    const AttemptToken token = std::make_shared<int>(1);
    host->setCurrentToken(token);
    host->setHoldPlaced(true, clock->now() - 840);  // the warning is due at once
    // The timers take the host as a weak pointer, so the local variable above is what keeps it
    // alive until the timer has fired.
    auto timers = std::make_shared<HoldTimers>(host, std::make_shared<ThreadTimerQueue>());

    // Just the arming runs in the manual clock's context. The queue's thread has no such binding
    // of its own, so the item must carry it along.
    clock->run([&] { timers->scheduleExpiryWarning(WHAT, token); });
    const std::vector<std::thread::id> threads = host->waitForLine();
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_NE(threads[0], std::this_thread::get_id());
    // "About 1 minute" can only come from the manual clock: by the wall clock the hold lapsed
    // long ago and there would be no line at all.
    EXPECT_EQ(host->activity(), (Strings{"About 1 minute left on the hold for " + WHAT +
                                         ". It lapses if it isn't paid."}));
}

}  // namespace
}  // namespace tarnbell
