/*
 * Drives a watch through its sweep loop on a manual clock and checks when sweeps start, how long
 * the waits between them last and what the owner is told. A stub sweeper takes the place of real
 * sweeps and records when each one starts, so hours of watching pass in virtual time. The delay
 * rule is tested on its own, one call per table row, while the loop tests run until a sweep stops
 * the watch. The heartbeat tests send requests to a local imitation service, so they wait for the
 * heartbeat session to go idle before they count what arrived.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>

#include "core/service/rec_gov_session.h"
#include "core/watch/heartbeat.h"
#include "core/watch/monitor.h"
#include "core/watch/watch_constants.h"
#include "tests/core/watch/watch_test_fixture.h"
#include "tests/support/imitation_service.h"

namespace tarnbell {
namespace {

using testing::ManualClock;
using testing::StubSweeper;
using testing::WatchTest;

// The manual clock's first reading, so a sweep at T0 + 42.4 starts 42.4 virtual seconds into the
// test.
constexpr double T0 = ManualClock::START;
// Ordered comparisons with NaN are false, so a clamp made of plain comparisons can let it through.
// The PauseNaNDraw row expects it to count as a draw of 0, which gives 9.6 s.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// ---- The delay rule ----

struct DelayCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    double expected;
    bool drawsPause = false;    // the randomised pause is drawn (lastCooldown moves to now)
    // The default of 10 is far below the 150 s at which a pause falls due, so a row that leaves it
    // alone expects no pause.
    double sinceCooldown = 10;  // seconds since the last randomised pause
    double draw = 0.5;          // what the random source gives
    bool rateLimited = false;
    // 0 leaves the limiter alone instead of setting a block of no length.
    double blockFor = 0;  // seconds left on the shared limiter's block
    // 0 marks an idle sweep, which is followed by a wait of 15 s where a sweep that fetched has
    // none.
    int64_t polled = 1;   // campgrounds polled by the last sweep
    int64_t cacheHolds = 0;
    bool scheduleActive = false;
    // Counted from the moment the delay is asked for. A negative value is a moment already passed,
    // and nullopt leaves the schedule's nextUsefulAt at its default.
    std::optional<double> nextUsefulIn = std::nullopt;
};

class DelayRuleTest : public WatchTest, public ::testing::WithParamInterface<DelayCase> {};

// Each row ages a new watch by sinceCooldown, makes up the result of a sweep and asks once for the
// delay; the loop itself does not run. The row checks both the seconds and whether lastCooldown
// moved, since a pause that was drawn but not recorded would be due again after the next sweep.
TEST_P(DelayRuleTest, SecondsBeforeTheNextSweep) {
    const DelayCase& c = GetParam();
    // The last randomised pause counts from the watch's creation.
    clock->advance(1000 - c.sinceCooldown);
    // With sinceCooldown at 150 the watch is made at T0 + 850 and asked at T0 + 1000, so all rows
    // are judged at the same point in time. The random source returns the row's draw on every
    // call.
    auto watch =
        makeWatch(std::make_shared<StubSweeper>(), Settings(), [draw = c.draw] { return draw; });
    // Read before the clock moves on, so a row without a pause can show that the value was left
    // exactly as it was.
    const double before = watch->loop().lastCooldown;
    clock->advance(c.sinceCooldown);
    const double now = clock->now();
    SweepResult result = SweepResult::done(c.rateLimited);
    result.cadence.lastSweep.campgroundsPolled = c.polled;
    result.cadence.lastSweep.cacheHolds = c.cacheHolds;
    result.cadence.schedule.isActive = c.scheduleActive;
    if (c.nextUsefulIn) {
        result.cadence.schedule.nextUsefulAt = now + *c.nextUsefulIn;
    }

    // The block is set and the delay asked for within one run with no sleep between them, so the
    // whole of blockFor is still left when the rule looks at it.
    const double delay = clock->run([&] {
        if (c.blockFor > 0) {
            Limiters::rec()->standDown(c.blockFor);
        }
        return watch->delayBeforeNextSweep(result, {Limiters::rec()});
    });

    EXPECT_NEAR(delay, c.expected, 1e-9);
    EXPECT_EQ(watch->loop().lastCooldown, c.drawsPause ? now : before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DelayRuleTest,
    ::testing::Values(
        // After a sweep that fetched: at once, unless the pause is due.
        DelayCase{.name = "FetchedNothingDue", .expected = 0},
        DelayCase{
            .name = "PauseDueMidDraw", .expected = 13.2, .drawsPause = true, .sinceCooldown = 150},
        DelayCase{.name = "PauseNotYetDue", .expected = 0, .sinceCooldown = 149.9},
        DelayCase{.name = "PauseLowestDraw",
                  .expected = 9.6,
                  .drawsPause = true,
                  .sinceCooldown = 500,
                  .draw = 0},
        DelayCase{.name = "PauseNegativeDraw",
                  .expected = 9.6,
                  .drawsPause = true,
                  .sinceCooldown = 500,
                  .draw = -3},
        DelayCase{.name = "PauseNaNDraw",
                  .expected = 9.6,
                  .drawsPause = true,
                  .sinceCooldown = 500,
                  .draw = NaN},
        DelayCase{.name = "PauseHighestDraw",
                  .expected = 16.8,
                  .drawsPause = true,
                  .sinceCooldown = 500,
                  .draw = 1},
        DelayCase{.name = "PauseDrawAboveOne",
                  .expected = 16.8,
                  .drawsPause = true,
                  .sinceCooldown = 500,
                  .draw = 7},
        DelayCase{.name = "NoPauseWhileScheduleActive",
                  .expected = 0,
                  .sinceCooldown = 500,
                  .scheduleActive = true},
        DelayCase{.name = "NoPauseAfterRefusalWhileCooling",
                  .expected = 0,
                  .sinceCooldown = 500,
                  .rateLimited = true,
                  .blockFor = 30},
        DelayCase{.name = "PauseAfterRefusalOnceRested",
                  .expected = 13.2,
                  .drawsPause = true,
                  .sinceCooldown = 500,
                  .rateLimited = true},
        DelayCase{.name = "CoolingWithoutRefusalStillPauses",
                  .expected = 13.2,
                  .drawsPause = true,
                  .sinceCooldown = 500,
                  .blockFor = 30},
        // The earliest month's own moment rules: no randomised pause holds an aimed look back.
        DelayCase{.name = "NextUsefulMoment", .expected = 40, .nextUsefulIn = 40},
        DelayCase{.name = "NextUsefulMomentWhenPauseWouldBeDue",
                  .expected = 40,
                  .sinceCooldown = 500,
                  .nextUsefulIn = 40},
        DelayCase{.name = "NoPauseBeforeAnEarlierMonthsMoment",
                  .expected = 5,
                  .sinceCooldown = 500,
                  .nextUsefulIn = 5},
        DelayCase{.name = "NextUsefulMomentPassed", .expected = 0, .nextUsefulIn = -5},
        // After a sweep that polled nothing.
        DelayCase{.name = "IdleNoBlock", .expected = 15, .polled = 0},
        DelayCase{.name = "IdleShortBlock", .expected = 4, .blockFor = 4, .polled = 0},
        DelayCase{.name = "IdleLongBlock", .expected = 15, .blockFor = 30, .polled = 0},
        DelayCase{.name = "IdleHeldForCache",
                  .expected = 40,
                  .polled = 0,
                  .cacheHolds = 1,
                  .nextUsefulIn = 40},
        DelayCase{.name = "IdleHeldForCacheSoon",
                  .expected = 3,
                  .polled = 0,
                  .cacheHolds = 2,
                  .nextUsefulIn = 3},
        DelayCase{.name = "IdleNotHeldNextSoon", .expected = 3, .polled = 0, .nextUsefulIn = 3},
        // The loop's own block wait comes first once it wakes.
        DelayCase{.name = "IdleHeldButBlocked",
                  .expected = 2,
                  .blockFor = 4,
                  .polled = 0,
                  .cacheHolds = 1,
                  .nextUsefulIn = 2},
        // A month due now that the sweep could not ask is asked again shortly, not in a spin.
        DelayCase{.name = "IdleMonthDueNow", .expected = 0.25, .polled = 0, .nextUsefulIn = -1},
        DelayCase{.name = "IdleWithLongerPause",
                  .expected = 16.8,
                  .drawsPause = true,
                  .sinceCooldown = 500,
                  .draw = 1,
                  .polled = 0},
        DelayCase{.name = "IdleWithAMonthsMomentAhead",
                  .expected = 40,
                  .sinceCooldown = 500,
                  .polled = 0,
                  .nextUsefulIn = 40}),
    [](const ::testing::TestParamInfo<DelayCase>& info) { return info.param.name; });

// ---- Cadence of the loop ----

// A sweeper whose every sweep does `each` (if any, which may set what the sweep leaves for the
// wait) and reports a done sweep; the sweep numbered `last` (from 0) then stops the watch.
std::shared_ptr<StubSweeper> stoppingAfter(
    int last, std::function<void(SweepHost&, int index, SweepCadence&)> each = {}) {
    // The hook runs before the stop, so the last sweep sleeps or sets its cadence like the others.
    // With last at 2 the sweeper is called three times, and the loop ends without a wait after the
    // third.
    return std::make_shared<StubSweeper>([last, each](SweepHost& watch, int index) {
        SweepResult result = SweepResult::done(false);
        if (each) {
            each(watch, index, result.cadence);
        }
        if (index == last) {
            watch.stop(true);
        }
        return result;
    });
}

using WatchLoopTest = WatchTest;

// Sweep 14 ends at 150 s, so the first pause puts sweep 15 at 163.2 s. The next is due at 300 s:
// sweep 27 ends too early at 293.2 s, sweep 28 ends at 303.2 s, and so the pause falls before
// sweep 29. A third would be due at 453.2 s, but the last sweep is done at 426.4 s.
TEST_F(WatchLoopTest, SweepsThatFetchRunBackToBackWithAPauseAtMostEvery150s) {
    // Each sweep takes 10 s; the draw of 0.5 makes every pause 13.2 s.
    auto sweeper = stoppingAfter(39, [](SweepHost&, int, SweepCadence&) { Clock::sleep(10); });
    auto watch = makeWatch(sweeper);
    runLoop(*watch);

    const auto calls = sweeper->calls();
    ASSERT_EQ(calls.size(), 40u);
    EXPECT_EQ(calls[0].at, T0);
    for (std::size_t i = 1; i < calls.size(); ++i) {
        // The pause is first due when the sweep ending at T0 + 150 s is done, then 150 s after
        // that draw (the sweep ending at T0 + 303.2 s).
        const double expected = (i == 15 || i == 29) ? 23.2 : 10;
        EXPECT_NEAR(calls[i].at - calls[i - 1].at, expected, 1e-6) << "before sweep " << i;
    }
    // Each "Watching" status names the next sweep's start.
    const auto watching = statuses();
    ASSERT_EQ(watching.size(), 40u);  // 39 "Watching" and the final "Stopped."
    // Ends one short, because the last status is "Stopped." and no sweep follows the last one.
    for (std::size_t i = 0; i + 1 < calls.size(); ++i) {
        EXPECT_EQ(text(watching[i], "text"), "Watching");
        EXPECT_EQ(text(watching[i], "tone"), "ok");
        EXPECT_NEAR(*number(watching[i], "next_epoch"), calls[i + 1].at, 1e-6);
    }
}

// Three sweeps leave two waits, since the third stops the watch. Each wait of 15 s is 30 slices of
// 0.5 s with one dial refresh per slice, hence 60.
TEST_F(WatchLoopTest, AnIdleSweepWaits15sInHalfSecondSlicesThatRefreshTheDial) {
    auto sweeper = stoppingAfter(
        2, [](SweepHost&, int, SweepCadence& cadence) { cadence.lastSweep.campgroundsPolled = 0; });
    auto watch = makeWatch(sweeper);
    runLoop(*watch);

    const auto calls = sweeper->calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].at - calls[0].at, 15);
    EXPECT_EQ(calls[2].at - calls[1].at, 15);
    EXPECT_EQ(sweeper->dialRefreshes(), 60);
    // The stub's sweeps take no virtual time here, so the sleeps recorded are the slices of the
    // two waits.
    for (double slept : clock->sleeps()) {
        EXPECT_EQ(slept, 0.5);
    }
}

// A failure returned in the result and an exception thrown out of the sweep must end alike: the
// log line carries the message of either one and the loop goes on. Neither sweep takes time, so
// the gap between two starts is the 2 s wait itself.
TEST_F(WatchLoopTest, AFailedSweepIsReportedAndRetriedAfter2s) {
    auto sweeper = std::make_shared<StubSweeper>([](SweepHost& watch, int index) -> SweepResult {
        if (index == 0) {
            return SweepResult::failed("boom");
        }
        if (index == 1) {
            throw std::runtime_error("kaput");
        }
        watch.stop(true);
        return SweepResult::done(false);
    });
    auto watch = makeWatch(sweeper);
    runLoop(*watch);

    const auto calls = sweeper->calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].at - calls[0].at, 2);
    EXPECT_EQ(calls[2].at - calls[1].at, 2);
    // Being first goes with the loop's first call, not with the first success: sweep 1 is no
    // longer first although sweep 0 failed.
    EXPECT_TRUE(calls[0].first);
    EXPECT_FALSE(calls[1].first);
    EXPECT_EQ(owner->logTexts(),
              (std::vector<std::string>{
                  "A check hit an unexpected error (boom); I'll keep watching and try again "
                  "shortly.",
                  "A check hit an unexpected error (kaput); I'll keep watching and try again "
                  "shortly.",
                  "Watching stopped"}));
    // No "Watching" status after a failed sweep.
    const auto all = statuses();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(text(all[0], "text"), "Stopped.");
}

// ---- Service-wide block ----

TEST_F(WatchLoopTest, AServiceWideBlockIsAnnouncedOnceRecheckedAndCleared) {
    // The first block is set before the loop starts and holds sweep 0 until T0 + 42.4 s. That
    // sweep sets a block of 10 s, which holds sweep 1 until T0 + 52.4 s. The second block must be
    // announced and cleared just like the first, so what the loop remembers of one block may not
    // silence the next.
    Settings settings;
    // Given out of alphabetical order, while the "delayed" checks below are expected in
    // alphabetical order.
    settings.enabledCampgrounds = {"Wawona", "Upper Pines"};
    auto sweeper = stoppingAfter(1, [](SweepHost&, int index, SweepCadence&) {
        if (index == 0) {
            Limiters::rec()->standDown(10);  // a second block
        }
    });
    auto watch = makeWatch(sweeper, settings);
    // Set inside a run so that the block is timed by the manual clock. The fraction shows that the
    // log line rounds to 42s while the waits keep the full 42.4 s.
    clock->run([] { Limiters::rec()->standDown(42.4); });
    runLoop(*watch);

    // Read from the limiter after the run, so both "Block cleared" lines must name the rate it
    // still has at the end.
    const std::string rate = std::to_string(limiter()->currentRate());
    EXPECT_EQ(owner->logTexts(),
              (std::vector<std::string>{"Recreation.gov paused the whole watch for about 42s",
                                        "Block cleared · " + rate + "/min",
                                        "Recreation.gov paused the whole watch for about 10s",
                                        "Block cleared · " + rate + "/min", "Watching stopped"}));
    EXPECT_EQ(watch->health().blockCount, 2);

    // One "delayed" check per watched campground and block, posted.
    std::vector<std::string> delayed;
    for (const auto& entry : owner->entries()) {
        if (text(entry.wire, "type") != "watch_check") {
            continue;
        }
        EXPECT_EQ(entry.via, testing::RecordingMonitorDelegate::Via::post);
        // Nothing was asked of the service, so the check names no month and reports 0 sites.
        EXPECT_EQ(text(entry.wire, "month"), "");
        EXPECT_EQ(text(entry.wire, "result"), "delayed");
        EXPECT_EQ(number(entry.wire, "sites"), 0);
        delayed.push_back(text(entry.wire, "campground"));
    }
    EXPECT_EQ(delayed,
              (std::vector<std::string>{"Upper Pines", "Wawona", "Upper Pines", "Wawona"}));

    // Re-checks at most every 5 s, each with its status and a dial push.
    const auto sleeps = clock->sleeps();
    // The block of 42.4 s is cut into eight waits of 5 s and a rest of 2.4 s, and the block of 10
    // s into two of 5 s, which makes 11. The assertion also guards the indexing up to sleeps[10].
    ASSERT_GE(sleeps.size(), 11u);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(sleeps[i], 5);
    }
    EXPECT_NEAR(sleeps[8], 2.4, 1e-6);
    EXPECT_EQ(sleeps[9], 5);
    EXPECT_EQ(sleeps[10], 5);
    std::vector<PageMessage::Wire> blocked;
    for (const auto& status : statuses()) {
        if (text(status, "tone") == "err") {
            EXPECT_EQ(text(status, "text"), "Recreation.gov paused the whole watch");
            blocked.push_back(status);
        }
    }
    // Nine re-checks of the first block and two of the second. The first and the ninth name the
    // same next_epoch, so the announced end does not slip while the block is checked again.
    ASSERT_EQ(blocked.size(), 11u);
    EXPECT_NEAR(*number(blocked[0], "next_epoch"), T0 + 42.4, 1e-6);
    EXPECT_NEAR(*number(blocked[8], "next_epoch"), T0 + 42.4, 1e-6);
    EXPECT_EQ(sweeper->dialPushes(), 11);

    // Nothing was swept while blocked.
    const auto calls = sweeper->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_NEAR(calls[0].at, T0 + 42.4, 1e-6);
    EXPECT_NEAR(calls[1].at, T0 + 52.4, 1e-6);
}

// ---- Booking pause ----

TEST_F(WatchLoopTest, ABookingPausesTheWatchUntilItIsDone) {
    // The owner says yes until T0 + 10 s and then no. The watch gets no signal that the booking is
    // done; it finds out by asking again after each short sleep.
    owner->setShouldPause([clock = clock] { return clock->now() < T0 + 10; });
    auto sweeper = stoppingAfter(0);
    auto watch = makeWatch(sweeper);
    runLoop(*watch);

    EXPECT_EQ(owner->logTexts(),
              (std::vector<std::string>{"Booking in progress. Background checks paused.",
                                        "Booking done. Back to watching.", "Watching stopped"}));
    const auto all = statuses();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(text(all[0], "text"), "Booking…");
    EXPECT_EQ(text(all[0], "tone"), "busy");
    // A booking has no known end, so the status carries no time to count down to. A field left out
    // of the message is found as nullptr.
    EXPECT_EQ(all[0].find("next_epoch"), nullptr);
    EXPECT_EQ(all[0].find("sweep_epoch"), nullptr);
    EXPECT_EQ(text(all[1], "text"), "Stopped.");

    const auto sleeps = clock->sleeps();
    // 10 / 0.03 is 333.3, so the 334th sleep, which ends near T0 + 10.02 s, is the one that passes
    // the end of the booking. The range leaves room for rounding as 0.03 is added up.
    EXPECT_GE(sleeps.size(), 333u);
    EXPECT_LE(sleeps.size(), 335u);
    for (double slept : sleeps) {
        EXPECT_EQ(slept, 0.03);
    }
    const auto calls = sweeper->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_GE(calls[0].at, T0 + 10);
    EXPECT_LT(calls[0].at, T0 + 10.03 + 1e-9);
    // The sweep starts at the very moment the pause ends, with no further wait between them.
    EXPECT_EQ(watch->loop().lastBookingPauseEnd, calls[0].at);
    EXPECT_FALSE(watch->loop().pausedNote);
}

// ---- Blind watch ----

TEST_F(WatchLoopTest, TheBlindWatchWarningComesOnceAfter2700sWithoutData) {
    // Blindness is counted from the last data, or from the watch's creation at T0 while none has
    // come. The warning comes at 2700 s, not at 2699, and is not repeated at 2900. Data at 3030 s
    // reports the recovery and restarts the count, so the next warning is due from 5730 s.
    auto watch = makeWatch(std::make_shared<StubSweeper>());
    auto at = [&](double offset, bool gotData) {
        // The offsets are absolute, so each step can be read without adding up the ones before it.
        clock->setNow(T0 + offset);
        clock->run([&] { watch->checkBlindWatch(gotData); });
    };
    at(2699, false);
    EXPECT_TRUE(owner->logTexts().empty());
    at(2700, false);
    at(2900, false);
    at(3030, true);  // 50.5 minutes blind: halves go to even
    at(3100, false);
    at(3030 + 2699, false);
    EXPECT_EQ(owner->logTexts(),
              (std::vector<std::string>{
                  "No data for about 45 minutes. The watch is blind. Check the internet "
                  "connection. Still trying.",
                  "Back online. Data is flowing again after about 50 minutes blind."}));
    // 2730 s is 45.5 minutes, which goes to the even 46, just as the 50.5 minutes above went to
    // 50. Rounding halves always up or always down would fail one of the two.
    at(3030 + 2730, false);
    EXPECT_EQ(owner->logTexts().back(),
              "No data for about 46 minutes. The watch is blind. Check the internet connection. "
              "Still trying.");
    EXPECT_TRUE(watch->health().blindAlerted);
}

// The stub calls checkBlindWatch itself after its 100 s, so sweep n reports at T0 + 100 * (n + 1):
// sweep 20 has data at 2100 s and sweep 47 brings the warning at 4800 s. The loop runs on to 7100
// s without a second warning. The data at 2100 s logs no recovery, because no warning had gone out
// before it.
TEST_F(WatchLoopTest, DataInTimeKeepsTheWarningAwayAndALoopOfBlindSweepsWarnsOnce) {
    auto sweeper = stoppingAfter(70, [](SweepHost& watch, int index, SweepCadence& cadence) {
        Clock::sleep(100);
        watch.checkBlindWatch(index == 20);  // data only at the sweep ending at T0 + 2100 s
        // No randomised pauses, so every sweep ends at a whole 100 s.
        cadence.schedule.isActive = true;
    });
    auto watch = makeWatch(sweeper);
    runLoop(*watch);
    // Blind from T0 + 2100 s; the warning is due at the sweep ending at T0 + 4800 s.
    EXPECT_EQ(owner->logTexts(),
              (std::vector<std::string>{"No data for about 45 minutes. The watch is blind. Check "
                                        "the internet connection. Still trying.",
                                        "Watching stopped"}));
}

// ---- Heartbeat ----

class HeartbeatTest : public WatchTest {
  protected:
    void SetUp() override {
        WatchTest::SetUp();
        // The status is looked up when a request arrives, so answerWith can change it between two
        // beats. The mutex guards it because the handler may run on another thread than the test.
        service.onPath("/ping", [this](const ImitationRequest&) {
            std::lock_guard<std::mutex> guard(answerMutex);
            return ImitationAnswer::empty(answerStatus);
        });
    }

    void answerWith(int status) {
        std::lock_guard<std::mutex> guard(answerMutex);
        answerStatus = status;
    }

    // One heartbeat attempt at T0 + offset with the address given, waited out.
    void beatAt(Monitor& watch, double offset, const std::string& address) {
        watch.modifySettings([&](Settings& settings) { settings.heartbeatURL = address; });
        clock->setNow(T0 + offset);
        clock->run([&] { watch.heartbeatIfDue(); });
        // The request may finish after the run has returned. Without this wait the request count
        // and heartbeatOK could be read before the answer is in.
        HeartbeatSession::shared().waitIdle();
    }

    std::string ping() const { return service.origin() + "/ping"; }

    ImitationService service;
    std::mutex answerMutex;
    // A success without a body, so beats succeed until a test sets another status.
    int answerStatus = 204;
};

// Attempts go out at 0, 300, 600 and 900 s, while the one at 299 s is held back. The one at 600 s
// goes to a dead address, so this service counts 3. The result is true after the 204, stays true
// on the 500, turns false when nobody answers and is true again after the 200.
TEST_F(HeartbeatTest, GoesOutAtMostOnceEvery300sAndRecordsTheAnswer) {
    auto watch = makeWatch(std::make_shared<StubSweeper>());
    // The spaces and the newline show that the address is trimmed before use.
    beatAt(*watch, 0, "  " + ping() + "\n");
    ASSERT_EQ(service.requestCount(), 1u);
    EXPECT_TRUE(watch->heartbeatOK());
    const ImitationRequest request = *service.lastRequest();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, "/ping");
    // The whole list is compared, Host aside, so a header added to the request fails here.
    EXPECT_EQ(request.headersWithoutHost(), (std::vector<std::pair<std::string, std::string>>{
                                                {"User-Agent", std::string(USER_AGENT)}}));

    answerWith(500);
    beatAt(*watch, 299, ping());
    EXPECT_EQ(service.requestCount(), 1u);
    beatAt(*watch, 300, ping());
    EXPECT_EQ(service.requestCount(), 2u);
    EXPECT_TRUE(watch->heartbeatOK()) << "a non-2xx answer leaves the last result";

    // Started only to obtain an address and then stopped, so that nothing listens there when the
    // beat goes out.
    ImitationService gone;
    const std::string deadAddress = gone.origin() + "/ping";
    gone.stop();
    beatAt(*watch, 600, deadAddress);
    EXPECT_FALSE(watch->heartbeatOK()) << "no answer at all";

    answerWith(200);
    beatAt(*watch, 900, ping());
    EXPECT_TRUE(watch->heartbeatOK());
    EXPECT_EQ(service.requestCount(), 3u);
}

TEST_F(HeartbeatTest, OnlyAnHttpAddressIsEverFetched) {
    auto watch = makeWatch(std::make_shared<StubSweeper>());
    // Whitespace alone trims to nothing and leaves heartbeatAt at 0, so the first refused address
    // can still be tried at the same offset.
    beatAt(*watch, 0, " \t\n ");
    EXPECT_EQ(watch->health().heartbeatAt, 0) << "an empty address is no attempt";

    // These lack a scheme, use a scheme other than http, or name no host. Those that carry the
    // service's own port would show up in its request count if they were fetched.
    const std::vector<std::string> refused = {
        "not an address",
        "ftp://127.0.0.1:" + std::to_string(service.port()) + "/ping",
        "file:///etc/passwd",
        "javascript:alert(1)",
        "127.0.0.1:" + std::to_string(service.port()) + "/ping",
        "http:///ping",
    };
    double offset = 0;
    for (const std::string& address : refused) {
        beatAt(*watch, offset, address);
        EXPECT_EQ(watch->health().heartbeatAt, T0 + offset) << address;
        // The attempt counts: no heartbeat for the next 300 s, whatever the address.
        beatAt(*watch, offset + 299, ping());
        offset += 300;
    }
    // A good address was offered 299 s after each refused one, so a count of 0 shows the hold as
    // well as the refusal.
    EXPECT_EQ(service.requestCount(), 0u);
    EXPECT_FALSE(watch->heartbeatOK());
}

TEST_F(HeartbeatTest, TheLoopSendsItBeforeSweepsAtMostEvery300s) {
    Settings settings;
    settings.heartbeatURL = ping();
    auto sweeper = stoppingAfter(9, [](SweepHost&, int, SweepCadence& cadence) {
        // Sweeps of exactly 100 s put a start on each multiple of 300 s; a pause of 13.2 s would
        // shift the starts that follow it.
        Clock::sleep(100);
        cadence.schedule.isActive = true;  // no randomised pauses
    });
    auto watch = makeWatch(sweeper, settings);
    runLoop(*watch);
    // The beat sent before the last sweep may still be under way when the loop ends.
    HeartbeatSession::shared().waitIdle();
    // Sweeps start at T0 + 0, 100, ... 900 s: heartbeats at 0, 300, 600 and 900 s.
    EXPECT_EQ(service.requestCount(), 4u);
    EXPECT_EQ(watch->health().heartbeatAt, T0 + 900);
    EXPECT_TRUE(watch->heartbeatOK());
}

}  // namespace
}  // namespace tarnbell
