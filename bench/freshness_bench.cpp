// Freshness lag: how long a fresh copy of a campground-month sits at the reservation service's
// caching edge before the watch has it.
//
// An imitation edge keeps each of three campground-months as the recorded one does: a copy lives
// 15 s from the moment the edge fetched it; the first request after it expired fetches the next
// (a miss: Date = that moment, no Age); every other request is a hit with the fetch's Date and the
// Age since, both in whole seconds. Two edges:
//
//   * busy: other clients ask all the time (every 0.3 s on average), so each copy is refreshed a
//     fraction of a second after the previous one expired, whether the watch asks or not;
//   * quiet: nobody else asks, so a copy is fetched only when a look finds the previous one
//     expired, and each look after expiry is the miss that brings the next one in.
//
// Against each, in virtual time, run:
//
//   * the watch: a real Monitor (its loop, waits, cadence and cache-timed schedule) with the real
//     look scheduler and phase tracker, the real shared rate limiter, the real cache dial and
//     calibration-burst end, and a sweep that visits the months in the watch's urgency order and
//     holds or fetches each one exactly as the watch's sweep decides (scheduler's due test,
//     calibration bursts, aimed looks leaving on time);
//   * a plain poller that spends the same number of requests, each month at a fixed interval.
//
// Busy edge: the lag of a copy is from its birth at the edge to the moment the first response
// that carries it (or a newer one) has arrived. Quiet edge: copies are born when looks ask for
// them, so the lag is measured from each change of the month's inventory at the origin to the
// arrival of the first response whose copy was fetched after it; looking once per lifetime makes
// it half a lifetime on average. Copies and changes of the first two minutes, while the watch is
// still learning, are left out.
//
// Each run watches three campground-months whose copies have their own random phases; several
// runs (new phases each) are pooled so that the figures do not hang on three draws.
// Flags: --freshness_runs=N (default 8), --freshness_hours=H (virtual hours per run, default
// 24), --freshness_seed=S (the first run's seed), --freshness_others=S (mean seconds between
// other clients' requests on the busy edge, default 0.3). The usual Google Benchmark flags work
// too.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/run_context.h"
#include "core/model/monitor_delegate.h"
#include "core/model/settings.h"
#include "core/service/rate_limiter.h"
#include "core/service/rec_cache_observation.h"
#include "core/service/rec_scan_scheduler.h"
#include "core/service/unit_breaker.h"
#include "core/watch/availability_sweeper.h"
#include "core/watch/cache_dial.h"
#include "core/watch/monitor.h"
#include "core/watch/sweep_plan.h"
#include "tests/support/edge_cache_simulation.h"

namespace {

using namespace tarnbell;

constexpr double kStart = 1'900'000'000.0;  // a whole second
constexpr double kCopyLifetime = 15;
constexpr double kLearningSeconds = 120;
constexpr double kPublishWindowEndMargin = 60;

double gHours = 24;
int gRuns = 8;
unsigned gSeed = 20250701;

// ---- Virtual time ----

class VirtualClock {
  public:
    explicit VirtualClock(double start) : now_(start) {}
    double now() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return now_;
    }
    void advance(double seconds) {
        std::lock_guard<std::mutex> guard(mutex_);
        if (seconds > 0 && std::isfinite(seconds)) {
            now_ += seconds;
        }
    }

  private:
    mutable std::mutex mutex_;
    double now_;
};

// ---- The imitation edge ----

enum class Edge { busy, quiet };

// Other clients of a busy edge ask this often, on average (--freshness_others=S).
double gOthersEverySeconds = 0.3;

using EdgeMonth = testing::RecordedEdgeMonth;

// The network between the watch and the edge: round trips of 60 to 160 ms.
struct Network {
    std::mt19937 rng;
    double roundTrip() { return std::uniform_real_distribution<double>(0.06, 0.16)(rng); }
};

// One look as the edge and the watch saw it.
struct Look {
    double arrival = 0;    // at the edge
    double received = 0;   // back at the watch, whole body
    double copyBirth = 0;  // of the copy it carried
};

struct WatchedMonth {
    std::string campground;
    std::string campgroundID;
    Day month;
};

const std::vector<WatchedMonth>& watchedMonths() {
    static const std::vector<WatchedMonth> months = {
        {"Upper Pines", "232447", Day(2030, 7, 1)},
        {"Upper Pines", "232447", Day(2030, 8, 1)},
        {"North Pines", "232449", Day(2030, 7, 1)},
    };
    return months;
}

// ---- The watch side ----

// An owner that takes everything and does nothing with it.
class QuietOwner : public MonitorDelegate {
  public:
    void monitorFoundOpenings(const std::vector<Card>&) override {}
    void monitorWantsPrewarm(const std::string&) override {}
    bool monitorShouldPause() override { return false; }
    void monitorWantsAuthCheck() override {}
    bool monitorPush(const PageMessage::Wire&) override { return true; }
};

// A sweep over the imitation edge. Every decision (which month first, hold or fetch, calibration
// bursts, the schedule the loop's wait follows) is the watch's; only the request itself is
// simulated: it takes its round trip of virtual time and answers what the edge holds when it
// arrives.
class EdgeSweeper : public WatchSweeper {
  public:
    EdgeSweeper(std::vector<EdgeMonth>& edge, Network& network, double stopAt)
        : edge_(edge), network_(network), stopAt_(stopAt), looks_(edge.size()) {
        // The plan the watch makes from searches on these campground-months.
        for (const WatchedMonth& watched : watchedMonths()) {
            const WatchTarget target{watched.campground, watched.campgroundID};
            if (std::find(plan_.campgroundOrder.begin(), plan_.campgroundOrder.end(), target) ==
                plan_.campgroundOrder.end()) {
                plan_.campgroundOrder.push_back(target);
            }
            plan_.monthsByCampground[watched.campgroundID].push_back(watched.month);
            plan_.targetMonths.insert(watched.month);
        }
    }

    SweepResult sweep(SweepHost& host, const ExpandedTargets&, std::set<std::string>&,
                      const SweepRequest& request) override {
        // The watch's own sweep-start steps: the forced-look flag taken and the schedule
        // cleared, the limiter's ceiling, the pruning and the dial entries, then the burst.
        CacheState& cache = cache_;
        plan_.forcedLook = request.forcedLook;
        cache.schedule = CacheSchedule{};
        const AvailabilitySweeper::SweepUnits units = AvailabilitySweeper::sweepUnits(cache, plan_);
        const bool coolingAtStart = Limiters::rec()->coolingDown() > 0;
        bool limiterCooling = coolingAtStart;
        const std::optional<RecCacheUnit> burstBefore =
            cache.burst.current ? std::optional<RecCacheUnit>(cache.burst.current->unit)
                                : std::nullopt;
        AvailabilitySweeper::startCalibrationBurstIfUseful(host, cache, plan_, units.units,
                                                           coolingAtStart, /*isRecGov=*/true);
        if (cache.burst.current && cache.burst.current->unit != burstBefore) {
            bursts_ += 1;
        }

        // The visit: campgrounds in plan order, each one's months by urgency; a month is left
        // aside for a burst, skipped while paused, held when the scheduler says it is not due,
        // and otherwise fetched once.
        std::set<std::string> campgroundsPolled;
        int64_t holds = 0;
        for (const WatchTarget& target : plan_.campgroundOrder) {
            if (host.stopEvent().isSet() || limiterCooling) {
                break;
            }
            for (const Day& month : AvailabilitySweeper::monthsByUrgency(cache, target.id, plan_)) {
                if (host.stopEvent().isSet()) {
                    break;
                }
                const RecCacheUnit unit = sweepUnit(target.id, month);
                const bool isBurstUnit = cache.burst.current && cache.burst.current->unit == unit;
                if (cache.burst.current && !isBurstUnit) {
                    continue;
                }
                const double now = Clock::now();
                if (UnitBreakers::rec()->coolingDown(unit, now) > 0) {
                    continue;
                }
                if (!cache.recScanScheduler.shouldFetch(unit, now,
                                                        plan_.forcedLook || isBurstUnit)) {
                    holds += 1;
                    continue;
                }
                if (fetch(host, indexOf(unit), isBurstUnit)) {
                    campgroundsPolled.insert(target.name);
                }
                if (Limiters::rec()->coolingDown() > 0) {
                    limiterCooling = true;
                    break;
                }
            }
        }

        AvailabilitySweeper::settleCacheSchedule(cache, units.entries);
        cache.lastSweep = SweepOutcome{static_cast<int64_t>(campgroundsPolled.size()), holds, 0};
        pushCacheDial(host);
        // What the dial says of each month after the learning, as the owner would show it.
        if (Clock::now() >= kStart + kLearningSeconds) {
            const CacheDial::Rows rows =
                CacheDial::build(cache, Clock::now(), [](const RecCacheUnit&) { return 0.0; });
            for (const CacheDialUnit& row : rows.units) {
                dialRows_ += 1;
                dialRowsOk_ += row.health == "ok" ? 1 : 0;
            }
        }
        if (Clock::now() >= stopAt_) {
            host.stop(false);
        }
        return SweepResult::done(false, cache.cadence());
    }

    void pushCacheDial(WatchOutlet& outlet) override { CacheDial::push(outlet, cache_); }
    void refreshCacheDial(WatchOutlet& outlet) override { CacheDial::refresh(outlet, cache_); }

    const CacheState& cache() const { return cache_; }

    const std::vector<std::vector<Look>>& looks() const { return looks_; }
    int64_t bursts() const { return bursts_; }
    int64_t dialRows() const { return dialRows_; }
    int64_t dialRowsOk() const { return dialRowsOk_; }

  private:
    static std::size_t indexOf(const RecCacheUnit& unit) {
        for (std::size_t i = 0; i < watchedMonths().size(); ++i) {
            const WatchedMonth& watched = watchedMonths()[i];
            if (sweepUnit(watched.campgroundID, watched.month) == unit) {
                return i;
            }
        }
        return 0;
    }

    // One look, as the fetcher makes it: the limiter first, then the request. Answers whether
    // a response came back.
    bool fetch(SweepHost& host, std::size_t index, bool isBurstUnit) {
        CacheState& cache = cache_;
        const WatchedMonth& watched = watchedMonths()[index];
        const RecCacheUnit unit = sweepUnit(watched.campgroundID, watched.month);
        std::shared_ptr<RateLimiter> limiter = Limiters::rec();
        limiter->acquire(&host.stopEvent(), cache.recScanScheduler.lookIsAimed(unit, Clock::now())
                                                ? RateLimiter::Pace::onTime
                                                : RateLimiter::Pace::spaced);
        // A stop that cut the wait short sends nothing.
        if (host.stopEvent().isSet()) {
            return false;
        }

        const double sentAt = Clock::now();
        const double roundTrip = network_.roundTrip();
        const double arrival = sentAt + roundTrip * 0.5;
        const EdgeMonth::Answer edgeAnswer = edge_[index].answer(arrival);
        const testing::EdgeHeaders& answer = edgeAnswer.headers;
        Clock::sleep(roundTrip);
        const double receivedAt = Clock::now();
        limiter->noteSuccess();
        looks_[index].push_back(Look{arrival, receivedAt, edgeAnswer.copyBirth});

        const std::optional<std::string> pop = answer.pop;
        const RecCacheObservation observation = RecCacheObservation::fromHeaders(
            unit, sentAt, answer.dateHeader, receivedAt, answer.ageHeader, answer.xCache, pop,
            answer.digest, sentAt + roundTrip * 0.9);
        AvailabilitySweeper::noteResponse(cache.recUnitTelemetry.rows[unit], observation, pop);
        const auto before = cache.recScanScheduler.cachePhase(unit);
        const RecScanObservationResult observed =
            cache.recScanScheduler.observe(observation, [] { return RecScanPayload{}; });
        AvailabilitySweeper::noteLanding(cache.recUnitTelemetry.rows[unit], observation, before,
                                         observed.cache);
        logCachePhaseEvents(host, cache, unit, watched.campground, watched.month, before,
                            observed.cache, cache.recScanScheduler.cachePhase(unit));
        pushCacheDial(host);

        if (isBurstUnit && cache.burst.current) {
            CalibrationBurst& burst = *cache.burst.current;
            burst.fetches += 1;
            if (observed.directTransition) {
                burst.directTransitions += 1;
            }
            if (burst.fetches > CALIBRATION_BURST_FETCHES - 1 || burst.directTransitions > 1) {
                AvailabilitySweeper::endCalibrationBurst(host, cache, burst, true);
            }
        }
        return true;
    }

    std::vector<EdgeMonth>& edge_;
    Network& network_;
    double stopAt_;
    std::vector<std::vector<Look>> looks_;
    SweepPlan plan_;
    CacheState cache_;
    int64_t bursts_ = 0;
    int64_t dialRows_ = 0;
    int64_t dialRowsOk_ = 0;
};

// ---- Judging ----

struct Figures {
    std::vector<double> lags;  // seconds, one per judged copy (busy) or change (quiet)
    int64_t requests = 0;
    int64_t sameCopyLooks = 0;  // looks that got the copy the month's previous look got
    double minutes = 0;
    int64_t bursts = 0;
    int64_t dialRows = 0;    // dial rows shown after learning, one per month and sweep
    int64_t dialRowsOk = 0;  // of which with health "ok"
    std::string aimLine;     // the watch's own aim digest at the end of the run

    double quantile(double q) const {
        if (lags.empty()) {
            return std::nan("");
        }
        std::vector<double> sorted = lags;
        std::sort(sorted.begin(), sorted.end());
        const auto index = static_cast<std::size_t>(
            std::min<double>(std::floor(q * static_cast<double>(sorted.size())),
                             static_cast<double>(sorted.size() - 1)));
        return sorted[index];
    }
    double looksPerMonthPerMinute() const {
        return static_cast<double>(requests) /
               (static_cast<double>(watchedMonths().size()) * minutes);
    }
};

bool judged(double moment, double from, double until) {
    return moment >= from + kLearningSeconds && moment <= until - kPublishWindowEndMargin;
}

// Busy edge: for every copy born between the end of learning and shortly before the end, the
// time from its birth to the arrival of the first response that left the edge after it. Quiet
// edge: for every change of the inventory in that window, the time from the change to the
// arrival of the first response whose copy the edge fetched after it.
void judge(Edge kind, const std::vector<EdgeMonth>& edge,
           const std::vector<std::vector<Look>>& looks, double from, double until,
           Figures& figures) {
    for (std::size_t i = 0; i < edge.size(); ++i) {
        std::vector<Look> sorted = looks[i];
        std::sort(sorted.begin(), sorted.end(),
                  [](const Look& a, const Look& b) { return a.arrival < b.arrival; });
        figures.requests += static_cast<int64_t>(sorted.size());
        for (std::size_t k = 1; k < sorted.size(); ++k) {
            if (sorted[k].copyBirth == sorted[k - 1].copyBirth) {
                figures.sameCopyLooks += 1;
            }
        }
        if (kind == Edge::busy) {
            for (const double birth : edge[i].births()) {
                if (!judged(birth, from, until)) {
                    continue;
                }
                const auto first =
                    std::lower_bound(sorted.begin(), sorted.end(), birth,
                                     [](const Look& look, double t) { return look.arrival < t; });
                if (first != sorted.end()) {
                    figures.lags.push_back(first->received - birth);
                }
            }
            continue;
        }
        for (const double change : edge[i].inventory().changes()) {
            if (!judged(change, from, until)) {
                continue;
            }
            const auto first = std::find_if(sorted.begin(), sorted.end(), [&](const Look& look) {
                return look.copyBirth >= change;
            });
            if (first != sorted.end()) {
                figures.lags.push_back(first->received - change);
            }
        }
    }
    figures.minutes += (until - from) / 60;
}

std::vector<EdgeMonth> makeEdge(Edge kind, std::mt19937& rng, double from, double until) {
    std::vector<EdgeMonth> edge;
    for (std::size_t i = 0; i < watchedMonths().size(); ++i) {
        edge.emplace_back(
            rng, from, until, kCopyLifetime,
            kind == Edge::busy ? std::optional<double>(gOthersEverySeconds) : std::nullopt);
    }
    return edge;
}

Figures runWatch(Edge kind, unsigned seed) {
    std::mt19937 rng(seed);
    const double until = kStart + gHours * 3600;
    std::vector<EdgeMonth> edge = makeEdge(kind, rng, kStart, until);
    Network network{std::mt19937(seed + 1)};

    auto clock = std::make_shared<VirtualClock>(kStart);
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() /
        ("tarnbell-freshness-" + std::to_string(static_cast<long long>(::getpid())));
    std::filesystem::create_directories(folder);
    RunContext::Values values;
    values.now = [clock] { return clock->now(); };
    values.today = [clock] { return testing::gmtDay(clock->now()); };
    values.sleep = [clock](double seconds, Signal* signal) {
        if (signal == nullptr || !signal->isSet()) {
            clock->advance(seconds);
        }
    };
    values.appDir = (folder / "app").string();
    values.appDirLegacy = (folder / "legacy").string();
    std::shared_ptr<RunContext> context = RunContext::make(values);

    auto sweeper = std::make_shared<EdgeSweeper>(edge, network, until);
    auto owner = std::make_shared<QuietOwner>();
    std::mt19937 draws(seed + 2);
    std::shared_ptr<Monitor> watch = context->withValue([&] {
        return Monitor::make(
            Settings(), owner, nullptr,
            [&draws] { return std::uniform_real_distribution<double>(0, 1)(draws); }, sweeper);
    });
    context->withValue([&] { watch->start(); });
    watch->waitUntilFinished();

    Figures figures;
    judge(kind, edge, sweeper->looks(), kStart, until, figures);
    figures.bursts = sweeper->bursts();
    figures.aimLine = aimDigest(sweeper->cache()).value_or("aim | fewer than 6 aimed looks");
    figures.dialRows = sweeper->dialRows();
    figures.dialRowsOk = sweeper->dialRowsOk();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return figures;
}

// The same edge and network, looked at by a poller that spends `requests` evenly: each month
// at a fixed interval from its own random start.
Figures runPoller(Edge kind, unsigned seed, int64_t requests) {
    std::mt19937 rng(seed);
    const double until = kStart + gHours * 3600;
    std::vector<EdgeMonth> edge = makeEdge(kind, rng, kStart, until);
    Network network{std::mt19937(seed + 1)};
    std::mt19937 starts(seed + 3);

    const double months = static_cast<double>(edge.size());
    const double interval =
        (until - kStart) * months / static_cast<double>(std::max<int64_t>(requests, 1));
    std::vector<std::vector<Look>> looks(edge.size());
    for (std::size_t i = 0; i < edge.size(); ++i) {
        const double offset = std::uniform_real_distribution<double>(0, interval)(starts);
        for (double sent = kStart + offset; sent < until; sent += interval) {
            const double roundTrip = network.roundTrip();
            const double arrival = sent + roundTrip * 0.5;
            looks[i].push_back(Look{arrival, sent + roundTrip, edge[i].answer(arrival).copyBirth});
        }
    }
    Figures figures;
    judge(kind, edge, looks, kStart, until, figures);
    return figures;
}

// One run per seed, each with its own edge phases; the figures pool every run.
struct Runs {
    std::vector<Figures> watch;
    std::vector<Figures> poller;
    Figures watchPooled;
    Figures pollerPooled;
};

void pool(Figures& into, const Figures& run) {
    into.lags.insert(into.lags.end(), run.lags.begin(), run.lags.end());
    into.requests += run.requests;
    into.sameCopyLooks += run.sameCopyLooks;
    into.minutes += run.minutes;
    into.bursts += run.bursts;
    into.dialRows += run.dialRows;
    into.dialRowsOk += run.dialRowsOk;
}

const Runs& runs(Edge kind) {
    static std::map<Edge, Runs> all;
    auto found = all.find(kind);
    if (found != all.end()) {
        return found->second;
    }
    Runs made;
    for (int i = 0; i < gRuns; ++i) {
        const unsigned seed = gSeed + 17 * static_cast<unsigned>(i);
        made.watch.push_back(runWatch(kind, seed));
        made.poller.push_back(runPoller(kind, seed, made.watch.back().requests));
        pool(made.watchPooled, made.watch.back());
        pool(made.pollerPooled, made.poller.back());
    }
    return all.emplace(kind, std::move(made)).first->second;
}

void report(benchmark::State& state, const Figures& figures) {
    state.counters["lag_median_s"] = figures.quantile(0.5);
    state.counters["lag_p90_s"] = figures.quantile(0.9);
    state.counters["lag_p99_s"] = figures.quantile(0.99);
    state.counters["looks_per_month_min"] = figures.looksPerMonthPerMinute();
    state.counters["requests"] = static_cast<double>(figures.requests);
    state.counters["same_copy_looks"] = static_cast<double>(figures.sameCopyLooks);
    state.counters["judged"] = static_cast<double>(figures.lags.size());
}

void BM_WatchFreshness(benchmark::State& state, Edge kind) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(runs(kind));
    }
    const Figures& figures = runs(kind).watchPooled;
    report(state, figures);
    state.counters["bursts"] = static_cast<double>(figures.bursts);
}
BENCHMARK_CAPTURE(BM_WatchFreshness, busy_edge, Edge::busy)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WatchFreshness, quiet_edge, Edge::quiet)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_FixedIntervalPollerFreshness(benchmark::State& state, Edge kind) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(runs(kind));
    }
    report(state, runs(kind).pollerPooled);
}
BENCHMARK_CAPTURE(BM_FixedIntervalPollerFreshness, busy_edge, Edge::busy)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FixedIntervalPollerFreshness, quiet_edge, Edge::quiet)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

std::string fixed(double value, int decimals) {
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return std::string(buffer, result.ptr);
}

std::string percent(int64_t part, int64_t whole) {
    return whole > 0
               ? fixed(100.0 * static_cast<double>(part) / static_cast<double>(whole), 0) + "%"
               : "-";
}

void printEdge(Edge kind, std::string& text) {
    const Runs& all = runs(kind);
    text += kind == Edge::busy
                ? "\nBusy edge (other clients ask every " + fixed(gOthersEverySeconds, 2) +
                      " s on average and refresh each copy soon after it expires), lag from a "
                      "copy's birth:\n"
                : "\nQuiet edge (only these looks refresh a copy), lag from a change at the "
                  "origin:\n";
    text +=
        "                      median     p90     p99   looks/month/min  requests  "
        "same-copy  dial ok\n";
    auto row = [&](const std::string& name, const Figures& figures, bool dial) {
        std::string line = name;
        line.resize(20, ' ');
        auto column = [&](const std::string& value, std::size_t width) {
            std::string padded(width > value.size() ? width - value.size() : 0, ' ');
            line += padded + value;
        };
        column(fixed(figures.quantile(0.5), 3) + "s", 9);
        column(fixed(figures.quantile(0.9), 3) + "s", 8);
        column(fixed(figures.quantile(0.99), 3) + "s", 8);
        column(fixed(figures.looksPerMonthPerMinute(), 2), 18);
        column(std::to_string(figures.requests), 10);
        column(percent(figures.sameCopyLooks, figures.requests), 11);
        column(dial ? percent(figures.dialRowsOk, figures.dialRows) : "", 9);
        text += line + "\n";
    };
    row("watch", all.watchPooled, true);
    row("fixed-interval poll", all.pollerPooled, false);
    text += "per run (watch | poll):\n";
    for (std::size_t i = 0; i < all.watch.size(); ++i) {
        row("  watch run " + std::to_string(i + 1), all.watch[i], true);
        row("  poll  run " + std::to_string(i + 1), all.poller[i], false);
    }
    text += "the watch's own aim line at the end of run 1: " + all.watch.front().aimLine + "\n";
}

void printSummary() {
    std::string text;
    text += "\nFreshness lag: " + std::to_string(gRuns) + " runs of " + fixed(gHours, 0) +
            " virtual hours, each " + std::to_string(watchedMonths().size()) +
            " campground-months at their own random phases, copies living " +
            fixed(kCopyLifetime, 0) + " s (first seed " + std::to_string(gSeed) + ")\n";
    printEdge(Edge::busy, text);
    printEdge(Edge::quiet, text);
    std::fputs(text.c_str(), stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        if (argument.starts_with("--freshness_hours=")) {
            const std::string_view value = argument.substr(18);
            double hours = gHours;
            std::from_chars(value.data(), value.data() + value.size(), hours);
            gHours = std::max(1.0, hours);
        } else if (argument.starts_with("--freshness_runs=")) {
            const std::string_view value = argument.substr(17);
            std::from_chars(value.data(), value.data() + value.size(), gRuns);
            gRuns = std::max(gRuns, 1);
        } else if (argument.starts_with("--freshness_others=")) {
            const std::string_view value = argument.substr(19);
            double others = gOthersEverySeconds;
            std::from_chars(value.data(), value.data() + value.size(), others);
            gOthersEverySeconds = others > 0 ? others : gOthersEverySeconds;
        } else if (argument.starts_with("--freshness_seed=")) {
            const std::string_view value = argument.substr(17);
            std::from_chars(value.data(), value.data() + value.size(), gSeed);
        } else {
            rest.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(rest.size());
    benchmark::Initialize(&count, rest.data());
    if (benchmark::ReportUnrecognizedArguments(count, rest.data())) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printSummary();
    return 0;
}
