// The sweep driven one pass at a time on the test thread, with a scripted fetcher (the generic
// path) and a recording owner.

#include "core/watch/availability_sweeper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/base/json_reader.h"
#include "core/base/run_context.h"
#include "core/model/seen_state.h"
#include "core/service/rate_limiter.h"
#include "core/service/unit_breaker.h"
#include "core/watch/monitor.h"
#include "tests/support/manual_clock.h"
#include "tests/support/recording_monitor_delegate.h"
#include "tests/support/temp_app_folder.h"

namespace tarnbell {
namespace {

using testing::ManualClock;
using testing::RecordingMonitorDelegate;
using testing::TempAppFolder;

// Answers each campground-month as scripted (no data when unscripted) and records the calls.
class ScriptedFetcher : public AvailabilityFetcher {
  public:
    // The call is recorded before the script is looked up, so a campground-month without an answer
    // counts as a request too. The outcome is returned as a copy and stays scripted for later
    // passes.
    FetchOutcome fetch(const std::string&, const std::string& campgroundID, const Day& month,
                       Signal&, const std::function<void(const std::string&)>&) override {
        std::lock_guard<std::mutex> guard(mutex_);
        calls_.emplace_back(campgroundID, month.monthKey());
        auto found = outcomes_.find({campgroundID, month.monthKey()});
        return found == outcomes_.end() ? FetchOutcome::unknown("no answer", false) : found->second;
    }
    // Replaces an earlier answer for the same campground-month, which lets a test close and reopen
    // a site between passes.
    void set(const std::string& id, const std::string& month, FetchOutcome outcome) {
        std::lock_guard<std::mutex> guard(mutex_);
        outcomes_.insert_or_assign({id, month}, std::move(outcome));
    }
    std::vector<std::pair<std::string, std::string>> calls() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return calls_;
    }
    void clear() {
        std::lock_guard<std::mutex> guard(mutex_);
        calls_.clear();
    }

  private:
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, FetchOutcome> outcomes_;
    std::vector<std::pair<std::string, std::string>> calls_;
};

// The arguments are pasted into the JSON unescaped, so they must hold no quotes or backslashes;
// text that doesn't parse gives a default JSONValue.
JSONValue searchEntry(const std::string& start, const std::string& end,
                      const std::string& campground) {
    return JSONReader::parse(R"({"start":")" + start + R"(","end":")" + end +
                             R"(","min":1,"campgrounds":[")" + campground + R"("]})")
        .value_or(JSONValue());
}

// The site's ID is its number behind 99000, so site 12 becomes 9900012, the middle part of the
// keys in seen and dispatchedKeys.
Opening night(const std::string& campground, const std::string& id, const std::string& site,
              Day day) {
    return Opening{campground, id, "99000" + site, site, "Loop A", day};
}

const Day JUL10(2031, 7, 10), JUL11(2031, 7, 11);

class SweeperTest : public ::testing::Test {
  protected:
    // Time starts at midnight UTC of July 1, 2031, a week before the searched dates, whatever the
    // real date. The app folders are redirected to the temporary one so that the seen nights a
    // sweep saves stay out of a real folder.
    void SetUp() override {
        clock = ManualClock::make(static_cast<double>(daysFromCivil(2031, 7, 1)) * 86400.0);
        clock->context()->update([&](RunContext::Values& values) {
            values.appDir = folder.appDir();
            values.appDirLegacy = folder.legacyDir();
        });
    }

    // Upper Pines, Lower Pines and North Pines, each searched July 8 to 14.
    void makeWatch(bool autoOpen = false) {
        Settings settings;
        settings.enabledCampgrounds = {"Upper Pines", "Lower Pines", "North Pines"};
        for (const auto& name : settings.enabledCampgrounds) {
            settings.dateRanges.push_back(searchEntry("2031-07-08", "2031-07-14", name));
        }
        settings.autoOpen = autoOpen;
        clock->run([&] {
            watch = Monitor::make(
                settings, owner, fetcher, [] { return 0.5; }, sweeper);
            targets = watch->prepareWatchTargets();
        });
    }
    // Runs one pass and tells whether it was rate limited. seen, targets and the sweeper carry
    // over from pass to pass, so a later call continues from what earlier ones left; first is true
    // for the opening pass and cleared after it.
    bool sweep() {
        SweepRequest request;
        request.first = first;
        const SweepResult result =
            clock->run([&] { return sweeper->sweep(*watch, targets, seen, request); });
        first = false;
        EXPECT_TRUE(result.succeeded());
        return result.rateLimited;
    }
    std::vector<std::string> logs() const { return owner->logTexts(); }
    // Compares whole lines. When a message's wording changes, the EXPECT_FALSE checks must change
    // with it, since they would pass on the old text without testing anything.
    bool logged(const std::string& line) const {
        const auto all = logs();
        return std::find(all.begin(), all.end(), line) != all.end();
    }
    std::vector<std::string> checked(const std::string& field) const {
        std::vector<std::string> values;
        for (const auto& message : owner->ofType("watch_check")) {
            values.push_back(RecordingMonitorDelegate::text(message, field));
        }
        return values;
    }

    // Declared first and so destroyed last: the folder outlasts the fixture's other members, whose
    // context points into it.
    TempAppFolder folder;
    std::shared_ptr<ManualClock> clock;
    std::shared_ptr<ScriptedFetcher> fetcher = std::make_shared<ScriptedFetcher>();
    std::shared_ptr<AvailabilitySweeper> sweeper = std::make_shared<AvailabilitySweeper>();
    std::shared_ptr<RecordingMonitorDelegate> owner = std::make_shared<RecordingMonitorDelegate>();
    std::shared_ptr<Monitor> watch;
    ExpandedTargets targets;
    std::set<std::string> seen;
    bool first = true;
};

// What happens to a running calibration burst at a sweep's start: a burst on a unit no longer
// watched is dropped, a cooling limiter or a forced look ends it unfinished, and another month
// with a reliable phase that has gone unobserved for longer than the maximum silence ends it
// finished (20 s exactly is not longer).
TEST_F(SweeperTest, ARunningCalibrationBurstIsDroppedEndedOrKeptAtTheSweepStart) {
    struct Case {
        const char* name;
        double otherSilence;
        bool coolingAtStart;
        bool forcedLook;
        bool burstUnitWatched;
        bool keepsRunning;
        bool stamped;     // a finished burst with fetches leaves its times
        bool remembered;  // it becomes the previous burst unit
    };
    // The last two columns differ by how the burst ends: a finished one is both stamped and
    // remembered, one cut short is remembered without stamps, and one whose unit left the watch is
    // stamped but not remembered.
    const Case cases[] = {
        {"other month silent 20 s", 20, false, false, true, true, false, false},
        {"other month silent 20.5 s", 20.5, false, false, true, false, true, true},
        {"limiter cooling at the start", 5, true, false, true, false, false, true},
        {"forced look", 5, false, true, true, false, false, true},
        {"burst month no longer watched", 5, false, false, false, false, true, false},
    };
    const RecCacheUnit burstUnit("232447", "2031-07");
    const RecCacheUnit other("232449", "2031-07");
    for (const Case& c : cases) {
        makeWatch();
        CacheState cache;
        const double now = clock->now();
        // The other month's only look, reliable at once under the known period.
        const double received = now - c.otherSilence;
        // With 20.5 s of silence the look can arrive on a half second, so the birth is floored to
        // a whole one and set three seconds back to agree with the age of 3.0.
        clock->run([&] {
            cache.recScanScheduler.observe(
                RecCacheObservation::make(other, received - 0.1, std::floor(received) - 3, received,
                                          3.0, RecXCache::hit, std::string("SFO53-P1"),
                                          std::string("aaaa")),
                [] { return RecScanPayload{}; });
        });
        ASSERT_EQ(cache.recScanScheduler.cachePhase(other)->confidence,
                  RecCacheConfidence::reliable)
            << c.name;
        cache.burst = CalibrationBurstState{};
        cache.burst.current =
            CalibrationBurst{burstUnit, "Upper Pines", Day(2031, 7, 1), now - 30, 3, 0};
        SweepPlan plan;
        plan.forcedLook = c.forcedLook;
        std::set<RecCacheUnit> units{other};
        if (c.burstUnitWatched) {
            units.insert(burstUnit);
        }
        clock->run([&] {
            // Called directly on the local cache rather than through a sweep. The cooling limiter
            // is just a flag passed in here; nothing stands the real limiter down.
            AvailabilitySweeper::startCalibrationBurstIfUseful(*watch, cache, plan, units,
                                                               c.coolingAtStart, true);
        });
        EXPECT_EQ(cache.burst.current.has_value(), c.keepsRunning) << c.name;
        EXPECT_EQ(cache.burst.stampedEnd == now, c.stamped) << c.name;
        EXPECT_EQ(cache.burst.lastUnit == burstUnit, c.remembered) << c.name;
    }
}

TEST_F(SweeperTest, ScanLinesCoverageAndCeiling) {
    makeWatch();
    fetcher->set("232447", "2031-07",
                 FetchOutcome::answered({night("Upper Pines", "232447", "12", JUL10)}, 40));
    fetcher->set("232450", "2031-07", FetchOutcome::answered({}, 30));
    fetcher->set("232449", "2031-07", FetchOutcome::answered({}, 20));
    sweep();
    EXPECT_TRUE(logged("Watching · 1 sites open now"));
    EXPECT_EQ(checked("result"), (std::vector<std::string>{"checked", "checked", "checked"}));
    EXPECT_EQ(RecordingMonitorDelegate::number(owner->ofType("watch_check")[0], "sites"), 40);
    EXPECT_EQ(sweeper->health().lastScanLineCards, -1);
    EXPECT_EQ(clock->run([] { return Limiters::rec()->ceiling(); }), 56);
    EXPECT_EQ(sweeper->cache().lastSweep.campgroundsPolled, 3);
    EXPECT_EQ(sweeper->cache().lastSweep.sitesPolled, 90);
    EXPECT_EQ(owner->ofType("status").front().find("sweep_epoch"), nullptr);

    // The opening is gone: the count changed, so the line and the diagnostic.
    fetcher->set("232447", "2031-07", FetchOutcome::answered({}, 40));
    // Emptying the owner makes the log checks below see the second pass alone.
    owner->clear();
    clock->advance(10);
    sweep();
    EXPECT_TRUE(logged("Watching · nothing open yet"));
    const auto all = logs();
    // The sites still sum to 90, because an answer without openings keeps its site count. The
    // names come in alphabetical order, not in the order they are fetched.
    ASSERT_TRUE(std::any_of(all.begin(), all.end(), [](const std::string& line) {
        return line ==
               "sweep_coverage | 3/3 months_covered | fetched=3 | sites=90 | cached=0 | paused=0 "
               "| rate=2.0/min/month | campgrounds=Lower Pines,North Pines,Upper Pines";
    }));
    // Ten seconds later nothing changed: nothing is written; thirty seconds on, again.
    owner->clear();
    clock->advance(10);
    sweep();
    EXPECT_FALSE(logged("Watching · nothing open yet"));
    // This brings the clock to 40 s past the first pass, 30 s after the line written at 10 s; the
    // silent pass at 20 s did not restart the wait.
    clock->advance(20);
    sweep();
    EXPECT_TRUE(logged("Watching · nothing open yet"));
}

TEST_F(SweeperTest, APausedMonthIsSkippedAsDelayed) {
    makeWatch();
    fetcher->set("232450", "2031-07", FetchOutcome::answered({}, 30));
    fetcher->set("232449", "2031-07", FetchOutcome::answered({}, 20));
    fetcher->set("232447", "2031-07", FetchOutcome::answered({}, 20));
    // The breaker belongs to the run context, so it must be tripped inside run(). The minimum of
    // 60 exceeds the first step of 20, which gives retry_in=60s below.
    clock->run(
        [&] { UnitBreakers::rec()->trip(RecCacheUnit("232447", "2031-07"), Clock::now(), 60); });
    sweep();
    EXPECT_EQ(fetcher->calls(), (std::vector<std::pair<std::string, std::string>>{
                                    {"232450", "2031-07"}, {"232449", "2031-07"}}));
    const auto checks = owner->ofType("watch_check");
    ASSERT_EQ(checks.size(), 3u);
    EXPECT_EQ(RecordingMonitorDelegate::text(checks[0], "campground"), "Upper Pines");
    EXPECT_EQ(RecordingMonitorDelegate::text(checks[0], "result"), "delayed");
    // Zero although 20 is scripted: the month was never requested.
    EXPECT_EQ(RecordingMonitorDelegate::number(checks[0], "sites"), 0);
    EXPECT_TRUE(logged(
        "cache_state | campground=Upper Pines | month=2031-07 | event=refused | retry_in=60s"));
    // A pause is not a failure: no warning.
    EXPECT_FALSE(logged("Rec.gov isn't responding"));
}

TEST_F(SweeperTest, ACoolingLimiterBlocksEveryCampgroundWithoutARequest) {
    makeWatch();
    clock->run([] { Limiters::rec()->standDown(100); });
    // A limiter that was already cooling is not reported as rate limiting by this pass. Unlike a
    // paused month, which still gets a delayed check, the campgrounds here get no watch_check at
    // all.
    EXPECT_FALSE(sweep());
    EXPECT_TRUE(fetcher->calls().empty());
    EXPECT_TRUE(owner->ofType("watch_check").empty());
    EXPECT_TRUE(logged("Rec.gov isn't responding"));
    // One entry per campground; they live in the sweeper, so owner->clear() does not bring the
    // warning back.
    EXPECT_EQ(sweeper->cache().blockedSaid.size(), 3u);
    owner->clear();
    sweep();
    EXPECT_FALSE(logged("Rec.gov isn't responding"));  // said once per block
}

TEST_F(SweeperTest, FailedChecksWarnOnceEveryFiveMinutesAndKeepTheirSeenNights) {
    makeWatch();
    fetcher->set("232450", "2031-07", FetchOutcome::answered({}, 30));
    fetcher->set("232449", "2031-07", FetchOutcome::answered({}, 20));
    // Keys read campground ID, site ID, night. Upper Pines is left unscripted, so its answer is
    // unknown and proves nothing about its night, while the empty answer of Lower Pines does.
    seen = {"232447|9900012|2031-07-10", "232450|9900012|2031-07-10"};
    sweep();  // Upper Pines has no answer
    EXPECT_TRUE(logged("Rec.gov isn't responding"));
    // Upper Pines' night stays seen (its check failed); Lower Pines' closed for real.
    EXPECT_EQ(seen, (std::set<std::string>{"232447|9900012|2031-07-10"}));
    // The result was also saved: loadSeen() reads it back from the context's folder.
    EXPECT_EQ(clock->run([] { return loadSeen(); }), seen);
    owner->clear();
    clock->advance(200);
    sweep();
    EXPECT_FALSE(logged("Rec.gov isn't responding"));
    // 301 s after the first warning, just past the five minutes; the silent pass at 200 s did not
    // push the limit back.
    clock->advance(101);
    sweep();
    EXPECT_TRUE(logged("Rec.gov isn't responding"));
}

TEST_F(SweeperTest, ABookingThatStartsEndsTheVisitButTheSweepStillPublishes) {
    makeWatch();
    fetcher->set("232447", "2031-07",
                 FetchOutcome::answered({night("Upper Pines", "232447", "12", JUL10)}, 40));
    fetcher->set("232450", "2031-07", FetchOutcome::answered({}, 30));
    fetcher->set("232449", "2031-07", FetchOutcome::answered({}, 20));
    bool grabbing = false;
    // Finding the first opening makes shouldPause answer true, so the visit stops after Upper
    // Pines: one request and one check, yet the cards still go out. Both callbacks hold a
    // reference to the local flag, so no sweep may run after this body returns.
    owner->setOnFoundOpenings([&](const std::vector<Card>&) { grabbing = true; });
    owner->setShouldPause([&] { return grabbing; });
    sweep();
    EXPECT_EQ(fetcher->calls().size(), 1u);
    ASSERT_EQ(owner->foundOpenings().size(), 1u);
    EXPECT_EQ(owner->foundOpenings()[0][0].site, "12");
    ASSERT_EQ(owner->ofType("cards").size(), 1u);
    EXPECT_EQ(owner->ofType("watch_check").size(), 1u);
}

TEST_F(SweeperTest, ArmedAddToCartDispatchesANightOnceWhileItStaysOpen) {
    makeWatch(/*autoOpen=*/true);
    const FetchOutcome open =
        FetchOutcome::answered({night("Upper Pines", "232447", "12", JUL10)}, 40);
    fetcher->set("232447", "2031-07", open);
    fetcher->set("232450", "2031-07", FetchOutcome::answered({}, 30));
    fetcher->set("232449", "2031-07", FetchOutcome::answered({}, 20));
    sweep();
    // The second pass finds the same night open, but its key is already in dispatchedKeys, so it
    // isn't offered again.
    sweep();
    EXPECT_EQ(owner->foundOpenings().size(), 1u);
    EXPECT_EQ(sweeper->dispatch().dispatchedKeys,
              (std::set<std::string>{"232447|9900012|2031-07-10"}));

    // It closes in a month that answered: forgotten, and dispatched again when it reopens.
    fetcher->set("232447", "2031-07", FetchOutcome::answered({}, 40));
    sweep();
    EXPECT_TRUE(sweeper->dispatch().dispatchedKeys.empty());
    fetcher->set("232447", "2031-07", open);
    sweep();
    // Two in total, as the recorder is not cleared in this test: one from the first pass, one from
    // the reopening.
    EXPECT_EQ(owner->foundOpenings().size(), 2u);
}

}  // namespace
}  // namespace tarnbell
