// Freshness lag: how long a fresh copy of a campground-month sits at the reservation service's
// caching edge before the watch has it, and what the watch spends and says about itself meanwhile.
//
// An imitation edge keeps each of three campground-months as the recorded one does: a copy lives
// 15 s from the moment the edge fetched it; the first request after it expired fetches the next
// (a miss: Date = that moment, no Age); every other request is a hit with the fetch's Date and the
// Age since, both in whole seconds. The edges:
//
//   * busy: other clients ask all the time (every 0.3 s on average), so each copy is refreshed a
//     fraction of a second after the previous one expired, whether the watch asks or not;
//   * quiet: nobody else asks, so a copy is fetched only when a look finds the previous one
//     expired, and each look after expiry is the miss that brings the next one in;
//   * jittered: busy, but each copy is ready up to 2 s after the previous one expired (the old
//     one is served meanwhile, its Age past the lifetime);
//   * lifetime 10 s and lifetime 30 s: busy, with copies that live that long;
//   * two hosts: busy, two hosts 6 s out of step that take turns answering every 90 s;
//   * faulty: busy, with one of the three months failing a quarter of its looks (server errors,
//     refusals, 8 s stalls, unreadable bodies) beside two healthy ones;
//   * on the second: a copy published every 15 s on a whole second, whoever asks;
//   * grid busy: as the recorded service when busy: the month's content changes at the origin on
//     a strict 15 s grid at the month's own phase, other clients refresh the edge 0.02-0.3 s after
//     each change and the copy is born then (Date that moment's whole second, Age from the birth);
//     until then the edge serves the previous copy (a hit, the old Date, a growing Age); the
//     watch's own requests never make a copy;
//   * grid late: grid busy with births 0-2 s after each change;
//   * grid 10 s: grid busy with the origin changing every 10 s.
//
// Against each, in virtual time, run:
//
//   * the watch: a real Monitor (its loop, waits, cadence and cache-timed schedule) with the real
//     look scheduler and phase tracker, the real shared rate limiter and month breakers, the real
//     cache dial and calibration-burst end, and a sweep that visits the months in the watch's
//     urgency order and holds or fetches each one exactly as the watch's sweep decides;
//   * a plain poller that spends the same number of looks, each month at a fixed interval.
//
// The lag of a copy is from its birth at the edge to the moment the first response that carries
// it (or a newer one) has arrived; on the quiet edge copies are born when looks ask for them, so
// the lag is measured from each change of the month's inventory at the origin to the arrival of
// the first response whose copy was fetched after it (looking once per lifetime makes it half a
// lifetime on average). Copies, changes and looks of the first two minutes, while the watch is
// still learning, are left out (the copies born in them are reported apart as the start-up:
// what a watch started moments before an opening shows); "busiest min" is the
// most looks at one month within any 60 s after the first minute. The watch's own aim errors
// are set beside the truth: each scored look against the first moment the copy it was after
// could have been had at the edge (a look answered by the host that took its turn since the
// previous look, against the switch or its copy's birth, if later).
//
// Each run watches three campground-months whose copies have their own random phases; several
// runs (new phases each) are pooled so that the figures do not hang on three draws.
// Flags: --freshness_runs=N (default 8), --freshness_hours=H (virtual hours per run, default
// 24), --freshness_seed=S (the first run's seed), --freshness_others=S (mean seconds between
// other clients' requests on the busy edges, default 0.3). The usual Google Benchmark flags work
// too (--benchmark_filter=jittered runs one edge).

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

#include "bench/bench_stats.h"
#include "core/base/run_context.h"
#include "core/model/monitor_delegate.h"
#include "core/model/settings.h"
#include "core/service/rate_limiter.h"
#include "core/service/rec_cache_observation.h"
#include "core/service/rec_gov_session.h"
#include "core/service/rec_scan_scheduler.h"
#include "core/service/unit_breaker.h"
#include "core/watch/availability_sweeper.h"
#include "core/watch/cache_dial.h"
#include "core/watch/monitor.h"
#include "core/watch/sweep_plan.h"
#include "tests/support/edge_cache_simulation.h"

namespace {

using namespace tarnbell;

constexpr double START = 1'900'000'000.0;  // a whole second
constexpr double LEARNING_SECONDS = 120;
constexpr double PUBLISH_WINDOW_END_MARGIN = 60;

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

enum class Edge {
    busy,
    quiet,
    jittered,
    lifetime10,
    lifetime30,
    twoHosts,
    faulty,
    onTheSecond,
    gridBusy,
    gridLate,
    gridLifetime10
};

// Other clients of a busy edge ask this often, on average (--freshness_others=S).
double gOthersEverySeconds = 0.3;

constexpr double LATE_BIRTH_SECONDS = 2;    // jittered edge: births up to this late after expiry
constexpr double HOSTS_OUT_OF_STEP = 6;     // two-host edge: the second host's phase lag
constexpr double HOST_SWITCH_SECONDS = 90;  // two-host edge: requests go to the other host
constexpr std::size_t FAULTY_MONTH = 2;     // faulty edge: this month fails now and then

using EdgeMonth = testing::RecordedEdgeMonth;

// What can go wrong with one look at the faulty month.
enum class Fault { none, serverError, refused, stall, corrupt };

// One watched campground-month as the edge keeps it: one host, or two out of step that take
// turns answering; copies born on the hour's whole seconds (an edge that publishes on a grid);
// and for the faulty edge's faulty month, answers that fail now and then.
class SimMonth {
  public:
    struct Answer {
        testing::EdgeHeaders headers;
        double copyBirth = 0;
        std::size_t host = 0;
        Fault fault = Fault::none;
    };

    SimMonth(Edge kind, std::mt19937& rng, double from, double until, bool faulty)
        : kind_(kind), from_(from), faults_(rng()), faulty_(faulty) {
        EdgeMonth::Options options;
        options.lifetime = lifetimeOf(kind);
        if (kind != Edge::quiet) {
            options.othersEverySeconds = gOthersEverySeconds;
        }
        if (kind == Edge::jittered) {
            options.lateBirthSeconds = LATE_BIRTH_SECONDS;
        }
        if (kind == Edge::gridBusy || kind == Edge::gridLate || kind == Edge::gridLifetime10) {
            testing::GridEdgeMonth::Options grid;
            grid.lifetime = options.lifetime;
            grid.birthDelayLow = kind == Edge::gridLate ? 0 : 0.02;
            grid.birthDelayHigh = kind == Edge::gridLate ? LATE_BIRTH_SECONDS : 0.3;
            grid_.emplace(rng, from, until, grid);
            return;
        }
        if (kind == Edge::onTheSecond) {
            gridEpoch_ = std::floor(from - std::uniform_real_distribution<double>(0, 15)(rng));
            inventory_ = std::make_shared<const testing::EdgeInventory>(rng, from, until);
            return;
        }
        hosts_.emplace_back(rng, from, until, options);
        if (kind == Edge::twoHosts) {
            options.firstBirth = hosts_.front().births().front() + HOSTS_OUT_OF_STEP;
            options.inventory = hosts_.front().sharedInventory();
            hosts_.emplace_back(rng, from, until, options);
        }
    }

    static double lifetimeOf(Edge kind) {
        return kind == Edge::lifetime10 || kind == Edge::gridLifetime10 ? 10
               : kind == Edge::lifetime30                               ? 30
                                                                        : 15;
    }

    std::size_t hostAt(double t) const {
        return hosts_.size() < 2
                   ? 0
                   : static_cast<std::size_t>(std::floor((t - from_) / HOST_SWITCH_SECONDS)) % 2;
    }

    // When the host answering at `t` took its turn.
    double turnStartedAt(double t) const {
        return from_ + std::floor((t - from_) / HOST_SWITCH_SECONDS) * HOST_SWITCH_SECONDS;
    }

    Answer answer(double arrival) {
        Answer answer;
        if (faulty_) {
            const double draw = std::uniform_real_distribution<double>(0, 1)(faults_);
            answer.fault = draw < 0.12   ? Fault::serverError
                           : draw < 0.16 ? Fault::refused
                           : draw < 0.19 ? Fault::stall
                           : draw < 0.24 ? Fault::corrupt
                                         : Fault::none;
            if (answer.fault != Fault::none) {
                return answer;
            }
        }
        if (kind_ == Edge::onTheSecond) {
            const double k = std::floor((arrival - gridEpoch_) / 15);
            const double birth = gridEpoch_ + k * 15;
            answer.copyBirth = birth;
            answer.headers.xCache = "Hit from cloudfront";
            answer.headers.ageHeader =
                std::to_string(static_cast<long long>(std::floor(arrival) - birth));
            answer.headers.dateHeader = testing::httpDate(birth);
            answer.headers.digest = inventory_->digestOfCopyBorn(birth);
            return answer;
        }
        if (grid_) {
            const testing::GridEdgeMonth::Answer got = grid_->answer(arrival);
            answer.headers = got.headers;
            answer.copyBirth = got.copyBirth;
            return answer;
        }
        answer.host = hostAt(arrival);
        // Both hosts serve other clients all the time; only the one in turn answers here.
        for (std::size_t h = 0; h < hosts_.size(); ++h) {
            if (h != answer.host) {
                hosts_[h].answer(arrival);
            }
        }
        const EdgeMonth::Answer got = hosts_[answer.host].answer(arrival);
        answer.headers = got.headers;
        answer.copyBirth = got.copyBirth;
        return answer;
    }

    // The copies a look could have been given between `from` and `until`: each with its birth
    // and the first moment it was available. With two hosts, those of the host in turn.
    struct Copy {
        double birth;
        double availableFrom;
    };
    std::vector<Copy> copies(double until) const {
        std::vector<Copy> all;
        if (kind_ == Edge::onTheSecond) {
            for (double birth = gridEpoch_; birth < until; birth += 15) {
                all.push_back({birth, birth});
            }
            return all;
        }
        if (grid_) {
            for (const double birth : grid_->births()) {
                if (birth < until) {
                    all.push_back({birth, birth});
                }
            }
            return all;
        }
        for (std::size_t h = 0; h < hosts_.size(); ++h) {
            const std::vector<double>& births = hosts_[h].births();
            const std::vector<double>& available = hosts_[h].availableFrom();
            for (std::size_t i = 0; i < births.size(); ++i) {
                if (hostAt(births[i]) == h) {
                    all.push_back({births[i], available[i]});
                }
            }
        }
        std::sort(all.begin(), all.end(),
                  [](const Copy& a, const Copy& b) { return a.birth < b.birth; });
        return all;
    }

    std::vector<double> changes() const {
        return kind_ == Edge::onTheSecond ? inventory_->changes()
               : grid_                    ? grid_->inventory().changes()
                                          : hosts_.front().inventory().changes();
    }

  private:
    Edge kind_;
    double from_;
    std::mt19937 faults_;
    bool faulty_;
    std::vector<EdgeMonth> hosts_;
    double gridEpoch_ = 0;
    std::shared_ptr<const testing::EdgeInventory> inventory_;
    std::optional<testing::GridEdgeMonth> grid_;
};

// The network between the watch and the edge: round trips of 60 to 160 ms.
struct Network {
    std::mt19937 rng;
    double roundTrip() { return std::uniform_real_distribution<double>(0.06, 0.16)(rng); }
};

// One look as the edge and the watch saw it.
struct Look {
    double arrival = 0;                 // at the edge
    double received = 0;                // back at the watch, whole body
    double copyBirth = 0;               // of the copy it carried
    bool failed = false;                // no usable answer
    std::optional<double> reportedAim;  // the aim error the watch scored for it
    std::size_t host = 0;               // the edge host that answered
    // How long after the tracker's predicted moment the look was sent.
    std::optional<double> sendLate = std::nullopt;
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

// What the watch does with a look that brought no usable answer, beyond the breaker's own
// pause after a refusal.
void noteFailure(SweepHost&, CacheState& cache, const RecCacheUnit& unit, const WatchedMonth&,
                 Fault fault) {
    if (fault != Fault::refused) {
        AvailabilitySweeper::noteFailedLook(cache, unit);
    }
}

// A sweep over the imitation edge. Every decision (which month first, hold or fetch, calibration
// bursts, the schedule the loop's wait follows) is the watch's; only the request itself is
// simulated: it takes its round trip of virtual time and answers what the edge holds when it
// arrives.
class EdgeSweeper : public WatchSweeper {
  public:
    EdgeSweeper(std::vector<SimMonth>& edge, Network& network, double stopAt, double lifetime)
        : edge_(edge),
          network_(network),
          stopAt_(stopAt),
          lifetime_(lifetime),
          looks_(edge.size()),
          lockedAt_(edge.size()) {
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

        // The visit: campgrounds in plan order, each one's months by urgency; a month is skipped
        // while paused, held when the scheduler says it is not due, and otherwise fetched once.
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
                const double now = Clock::now();
                if (UnitBreakers::rec()->coolingDown(unit, now) > 0) {
                    continue;
                }
                if (!cache.recScanScheduler.shouldFetch(unit, now, plan_.forcedLook)) {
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
        if (Clock::now() >= START + LEARNING_SECONDS) {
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
    // When each month's clock first locked on the edge's true lifetime.
    const std::vector<std::optional<double>>& lockedAt() const { return lockedAt_; }
    int64_t bursts() const { return bursts_; }
    int64_t dialRows() const { return dialRows_; }
    // Answered looks after the learning, and those after which the month was locked on a period
    // of one and a half lifetimes or more.
    int64_t looksLearnt() const { return looksLearnt_; }
    int64_t looksOnAMultiple() const { return looksOnAMultiple_; }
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
        const SimMonth::Answer edgeAnswer = edge_[index].answer(arrival);
        const testing::EdgeHeaders& answer = edgeAnswer.headers;
        if (edgeAnswer.fault != Fault::none) {
            // A stall lasts until the request times out; the rest cost a round trip.
            Clock::sleep(edgeAnswer.fault == Fault::stall ? AVAILABILITY_TIMEOUT_SECONDS
                                                          : roundTrip);
            looks_[index].push_back(Look{arrival, Clock::now(), 0, true, std::nullopt});
            if (edgeAnswer.fault == Fault::refused) {
                UnitBreakers::rec()->trip(unit, Clock::now(), 0);
            }
            noteFailure(host, cache, unit, watched, edgeAnswer.fault);
            if (isBurstUnit && cache.burst.current) {
                cache.burst.current->fetches += 1;
                if (cache.burst.current->fetches > CALIBRATION_BURST_FETCHES - 1) {
                    AvailabilitySweeper::endCalibrationBurst(host, cache, *cache.burst.current,
                                                             true);
                }
            }
            return false;
        }
        Clock::sleep(roundTrip);
        const double receivedAt = Clock::now();
        limiter->noteSuccess();
        looks_[index].push_back(
            Look{arrival, receivedAt, edgeAnswer.copyBirth, false, std::nullopt, edgeAnswer.host});

        const std::optional<std::string> pop = answer.pop;
        const RecCacheObservation observation = RecCacheObservation::fromHeaders(
            unit, sentAt, answer.dateHeader, receivedAt, answer.ageHeader, answer.xCache, pop,
            answer.digest, sentAt + roundTrip * 0.9);
        AvailabilitySweeper::noteResponse(cache.recUnitTelemetry.rows[unit], observation, pop);
        const auto before = cache.recScanScheduler.cachePhase(unit);
        const RecScanObservationResult observed =
            cache.recScanScheduler.observe(observation, [] { return RecScanPayload{}; });
        const AvailabilitySweeper::Landing landing = AvailabilitySweeper::noteLanding(
            cache.recUnitTelemetry.rows[unit], observation, before, observed.cache);
        looks_[index].back().reportedAim = landing.errorSeconds;
        looks_[index].back().sendLate = landing.sendLateSeconds;
        const auto phase = cache.recScanScheduler.cachePhase(unit);
        if (!lockedAt_[index] && phase && phase->confidence == RecCacheConfidence::reliable &&
            std::fabs(phase->ttlSeconds - lifetime_) <= 1.25) {
            lockedAt_[index] = receivedAt - START;
        }
        if (receivedAt >= START + LEARNING_SECONDS) {
            looksLearnt_ += 1;
            looksOnAMultiple_ += phase && phase->confidence == RecCacheConfidence::reliable &&
                                         phase->ttlSeconds >= 1.5 * lifetime_
                                     ? 1
                                     : 0;
        }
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

    std::vector<SimMonth>& edge_;
    Network& network_;
    double stopAt_;
    double lifetime_;
    std::vector<std::vector<Look>> looks_;
    std::vector<std::optional<double>> lockedAt_;
    SweepPlan plan_;
    CacheState cache_;
    int64_t bursts_ = 0;
    int64_t dialRows_ = 0;
    int64_t dialRowsOk_ = 0;
    int64_t looksLearnt_ = 0;
    int64_t looksOnAMultiple_ = 0;
};

// ---- Judging ----

using bench::quantileOf;

struct Figures {
    std::vector<double> lags;        // seconds, one per judged copy (or change, quiet edge)
    std::vector<double> faultyLags;  // the faulty edge's faulty month, apart
    // Copies born in the first two minutes, while the watch learns: what a watch started moments
    // before an opening shows.
    std::vector<double> startLags;
    int64_t requests = 0;       // after the learning
    int64_t sameCopyLooks = 0;  // looks that got the copy the month's previous look got
    int64_t failedLooks = 0;
    int64_t busiestMinute = 0;  // most looks at one month within 60 s, after the first minute
    double minutes = 0;         // month-minutes after the learning
    int64_t bursts = 0;
    int64_t dialRows = 0;             // dial rows shown after learning, one per month and sweep
    int64_t dialRowsOk = 0;           // of which with health "ok"
    std::vector<double> lockSeconds;  // per month: first lock on the true lifetime
    int64_t neverLocked = 0;
    int64_t looksLearnt = 0;           // answered looks after the learning
    int64_t looksOnAMultiple = 0;      // of which left the month locked on 1.5 lifetimes or more
    std::vector<double> reportedAims;  // the watch's aim errors of the judged looks
    std::vector<double> trueAims;      // the same looks against the edge's own record
    std::vector<double> sendLates;     // the same looks: sent after the predicted moment
    std::string aimLine;               // the watch's own aim digest at the end of the run

    double quantile(double q) const { return quantileOf(lags, q); }
    double looksPerMonthPerMinute() const {
        return minutes > 0 ? static_cast<double>(requests) / minutes : std::nan("");
    }
};

bool judged(double moment, double from, double until) {
    return moment >= from + LEARNING_SECONDS && moment <= until - PUBLISH_WINDOW_END_MARGIN;
}

// Busy-style edges: for every copy born between the end of learning and shortly before the end,
// the time from its birth to the arrival of the first answer that carried it or a newer one.
// Quiet edge: for every change of the inventory in that window, the time from the change to the
// arrival of the first response whose copy the edge fetched after it. Aim: each look that the
// watch scored, against the first moment the copy it was after could have been had.
void judge(Edge kind, const std::vector<SimMonth>& edge,
           const std::vector<std::vector<Look>>& looks, double from, double until,
           Figures& figures) {
    for (std::size_t i = 0; i < edge.size(); ++i) {
        std::vector<Look> sorted = looks[i];
        std::sort(sorted.begin(), sorted.end(),
                  [](const Look& a, const Look& b) { return a.arrival < b.arrival; });
        std::vector<double> window;
        std::optional<double> previousCopy;
        std::size_t previousHost = 0;
        const std::vector<SimMonth::Copy> copies = edge[i].copies(until + 60);
        for (const Look& look : sorted) {
            if (look.arrival >= from + LEARNING_SECONDS) {
                figures.requests += 1;
                figures.failedLooks += look.failed ? 1 : 0;
            }
            if (look.arrival >= from + 60) {
                window.push_back(look.arrival);
                while (window.front() <= look.arrival - 60) {
                    window.erase(window.begin());
                }
                figures.busiestMinute =
                    std::max<int64_t>(figures.busiestMinute, static_cast<int64_t>(window.size()));
            }
            if (look.failed) {
                continue;
            }
            if (previousCopy && look.copyBirth == *previousCopy &&
                look.arrival >= from + LEARNING_SECONDS) {
                figures.sameCopyLooks += 1;
            }
            if (previousCopy && look.reportedAim && judged(look.arrival, from, until)) {
                const auto target = std::find_if(
                    copies.begin(), copies.end(),
                    [&](const SimMonth::Copy& copy) { return copy.birth > *previousCopy + 1e-9; });
                // A look answered by the host that took its turn since the previous one could
                // have had a newer copy from the switch on (or from its copy's birth, if later).
                const double availableFrom =
                    look.host != previousHost
                        ? std::max(edge[i].turnStartedAt(look.arrival), look.copyBirth)
                    : target != copies.end() ? target->availableFrom
                                             : std::nan("");
                if (!std::isnan(availableFrom)) {
                    figures.reportedAims.push_back(*look.reportedAim);
                    figures.trueAims.push_back(look.arrival - availableFrom);
                    if (look.sendLate) {
                        figures.sendLates.push_back(*look.sendLate);
                    }
                }
            }
            previousCopy = look.copyBirth;
            previousHost = look.host;
        }
        std::vector<double>& lags =
            kind == Edge::faulty && i == FAULTY_MONTH ? figures.faultyLags : figures.lags;
        if (kind != Edge::quiet) {
            for (const SimMonth::Copy& copy : copies) {
                if (!judged(copy.birth, from, until)) {
                    continue;
                }
                auto first =
                    std::lower_bound(sorted.begin(), sorted.end(), copy.birth,
                                     [](const Look& look, double t) { return look.arrival < t; });
                first = std::find_if(first, sorted.end(), [&](const Look& look) {
                    return !look.failed && look.copyBirth >= copy.birth - 1e-9;
                });
                if (first != sorted.end()) {
                    lags.push_back(first->received - copy.birth);
                }
            }
            for (const SimMonth::Copy& copy : copies) {
                if (copy.birth < from || copy.birth >= from + LEARNING_SECONDS ||
                    (kind == Edge::faulty && i == FAULTY_MONTH)) {
                    continue;
                }
                const auto first =
                    std::find_if(sorted.begin(), sorted.end(), [&](const Look& look) {
                        return !look.failed && look.arrival >= copy.birth &&
                               look.copyBirth >= copy.birth - 1e-9;
                    });
                if (first != sorted.end()) {
                    figures.startLags.push_back(first->received - copy.birth);
                }
            }
            continue;
        }
        for (const double change : edge[i].changes()) {
            if (!judged(change, from, until)) {
                continue;
            }
            const auto first = std::find_if(sorted.begin(), sorted.end(), [&](const Look& look) {
                return !look.failed && look.copyBirth >= change;
            });
            if (first != sorted.end()) {
                lags.push_back(first->received - change);
            }
        }
    }
    figures.minutes += static_cast<double>(edge.size()) * (until - from - LEARNING_SECONDS) / 60;
}

std::vector<SimMonth> makeEdge(Edge kind, std::mt19937& rng, double from, double until) {
    std::vector<SimMonth> edge;
    for (std::size_t i = 0; i < watchedMonths().size(); ++i) {
        edge.emplace_back(kind, rng, from, until, kind == Edge::faulty && i == FAULTY_MONTH);
    }
    return edge;
}

Figures runWatch(Edge kind, unsigned seed) {
    std::mt19937 rng(seed);
    const double until = START + gHours * 3600;
    std::vector<SimMonth> edge = makeEdge(kind, rng, START, until);
    Network network{std::mt19937(seed + 1)};

    auto clock = std::make_shared<VirtualClock>(START);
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

    auto sweeper = std::make_shared<EdgeSweeper>(edge, network, until, SimMonth::lifetimeOf(kind));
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
    judge(kind, edge, sweeper->looks(), START, until, figures);
    figures.bursts = sweeper->bursts();
    figures.aimLine = aimDigest(sweeper->cache()).value_or("aim | fewer than 6 aimed looks");
    figures.dialRows = sweeper->dialRows();
    figures.dialRowsOk = sweeper->dialRowsOk();
    figures.looksLearnt = sweeper->looksLearnt();
    figures.looksOnAMultiple = sweeper->looksOnAMultiple();
    for (const std::optional<double>& locked : sweeper->lockedAt()) {
        if (locked) {
            figures.lockSeconds.push_back(*locked);
        } else {
            figures.neverLocked += 1;
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return figures;
}

// The same edge and network, looked at by a poller that spends `requests` evenly: each month
// at a fixed interval from its own random start.
Figures runPoller(Edge kind, unsigned seed, double looksPerMonthPerMinute) {
    std::mt19937 rng(seed);
    const double until = START + gHours * 3600;
    std::vector<SimMonth> edge = makeEdge(kind, rng, START, until);
    Network network{std::mt19937(seed + 1)};
    std::mt19937 starts(seed + 3);

    const double interval = 60 / std::max(looksPerMonthPerMinute, 0.1);
    std::vector<std::vector<Look>> looks(edge.size());
    for (std::size_t i = 0; i < edge.size(); ++i) {
        const double offset = std::uniform_real_distribution<double>(0, interval)(starts);
        for (double sent = START + offset; sent < until; sent += interval) {
            const double roundTrip = network.roundTrip();
            const double arrival = sent + roundTrip * 0.5;
            const SimMonth::Answer answer = edge[i].answer(arrival);
            looks[i].push_back(Look{arrival, sent + roundTrip, answer.copyBirth,
                                    answer.fault != Fault::none, std::nullopt});
        }
    }
    Figures figures;
    judge(kind, edge, looks, START, until, figures);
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
    into.faultyLags.insert(into.faultyLags.end(), run.faultyLags.begin(), run.faultyLags.end());
    into.startLags.insert(into.startLags.end(), run.startLags.begin(), run.startLags.end());
    into.requests += run.requests;
    into.sameCopyLooks += run.sameCopyLooks;
    into.failedLooks += run.failedLooks;
    into.busiestMinute = std::max(into.busiestMinute, run.busiestMinute);
    into.minutes += run.minutes;
    into.bursts += run.bursts;
    into.dialRows += run.dialRows;
    into.dialRowsOk += run.dialRowsOk;
    into.lockSeconds.insert(into.lockSeconds.end(), run.lockSeconds.begin(), run.lockSeconds.end());
    into.neverLocked += run.neverLocked;
    into.looksLearnt += run.looksLearnt;
    into.looksOnAMultiple += run.looksOnAMultiple;
    into.reportedAims.insert(into.reportedAims.end(), run.reportedAims.begin(),
                             run.reportedAims.end());
    into.trueAims.insert(into.trueAims.end(), run.trueAims.begin(), run.trueAims.end());
    into.sendLates.insert(into.sendLates.end(), run.sendLates.begin(), run.sendLates.end());
}

std::map<Edge, Runs>& allRuns() {
    static std::map<Edge, Runs> all;
    return all;
}

const Runs& runs(Edge kind) {
    std::map<Edge, Runs>& all = allRuns();
    auto found = all.find(kind);
    if (found != all.end()) {
        return found->second;
    }
    Runs made;
    for (int i = 0; i < gRuns; ++i) {
        const unsigned seed = gSeed + 17 * static_cast<unsigned>(i);
        made.watch.push_back(runWatch(kind, seed));
        made.poller.push_back(runPoller(kind, seed, made.watch.back().looksPerMonthPerMinute()));
        pool(made.watchPooled, made.watch.back());
        pool(made.pollerPooled, made.poller.back());
    }
    return all.emplace(kind, std::move(made)).first->second;
}

void report(benchmark::State& state, const Figures& figures) {
    state.counters["lag_median_s"] = figures.quantile(0.5);
    state.counters["lag_p90_s"] = figures.quantile(0.9);
    state.counters["lag_p95_s"] = figures.quantile(0.95);
    state.counters["lag_p99_s"] = figures.quantile(0.99);
    state.counters["looks_per_month_min"] = figures.looksPerMonthPerMinute();
    state.counters["busiest_minute"] = static_cast<double>(figures.busiestMinute);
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

void BM_FixedIntervalPollerFreshness(benchmark::State& state, Edge kind) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(runs(kind));
    }
    report(state, runs(kind).pollerPooled);
}

#define FRESHNESS_EDGE(name)                                             \
    BENCHMARK_CAPTURE(BM_WatchFreshness, name, Edge::name)               \
        ->Iterations(1)                                                  \
        ->Unit(benchmark::kMillisecond);                                 \
    BENCHMARK_CAPTURE(BM_FixedIntervalPollerFreshness, name, Edge::name) \
        ->Iterations(1)                                                  \
        ->Unit(benchmark::kMillisecond)

FRESHNESS_EDGE(busy);
FRESHNESS_EDGE(quiet);
FRESHNESS_EDGE(jittered);
FRESHNESS_EDGE(lifetime10);
FRESHNESS_EDGE(lifetime30);
FRESHNESS_EDGE(twoHosts);
FRESHNESS_EDGE(faulty);
FRESHNESS_EDGE(onTheSecond);
FRESHNESS_EDGE(gridBusy);
FRESHNESS_EDGE(gridLate);
FRESHNESS_EDGE(gridLifetime10);

std::string fixed(double value, int decimals) {
    if (!std::isfinite(value)) {
        return "-";
    }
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

const char* edgeStory(Edge kind) {
    switch (kind) {
        case Edge::busy:
            return "busy: other clients refresh each copy soon after it expires; lag from birth";
        case Edge::quiet:
            return "quiet: only these looks refresh a copy; lag from a change at the origin";
        case Edge::jittered:
            return "jittered: busy, births 0-2 s late after expiry (the old copy served "
                   "meanwhile)";
        case Edge::lifetime10:
            return "lifetime 10 s: busy, copies live 10 s";
        case Edge::lifetime30:
            return "lifetime 30 s: busy, copies live 30 s";
        case Edge::twoHosts:
            return "two hosts: busy, two hosts 6 s out of step taking turns every 90 s";
        case Edge::faulty:
            return "faulty: busy, one month of three fails a quarter of its looks (503, 429, "
                   "8 s stalls, corrupt bodies); lag of the two healthy months";
        case Edge::onTheSecond:
            return "on the second: copies published every 15 s on a whole second, whoever asks";
        case Edge::gridBusy:
            return "grid busy: the origin changes on a 15 s grid, others refresh the edge "
                   "0.02-0.3 s after each change, the old copy served until then; these looks "
                   "never make a copy";
        case Edge::gridLate:
            return "grid late: grid busy with births 0-2 s after each change";
        case Edge::gridLifetime10:
            return "grid 10 s: grid busy with the origin changing every 10 s";
    }
    return "";
}

void printEdge(Edge kind, std::string& text) {
    const Runs& all = runs(kind);
    text += std::string("\n") + edgeStory(kind) + "\n";
    text +=
        "                      median     p90     p95     p99   looks/month/min  busiest min  "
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
        column(fixed(figures.quantile(0.95), 3) + "s", 8);
        column(fixed(figures.quantile(0.99), 3) + "s", 8);
        column(fixed(figures.looksPerMonthPerMinute(), 2), 18);
        column(std::to_string(figures.busiestMinute), 13);
        column(percent(figures.sameCopyLooks, figures.requests), 11);
        column(dial ? percent(figures.dialRowsOk, figures.dialRows) : "", 9);
        text += line + "\n";
    };
    row("watch", all.watchPooled, true);
    row("fixed-interval poll", all.pollerPooled, false);
    const Figures& watch = all.watchPooled;
    if (kind == Edge::faulty) {
        text += "  faulty month: lag median " + fixed(quantileOf(watch.faultyLags, 0.5), 3) +
                "s, p90 " + fixed(quantileOf(watch.faultyLags, 0.9), 3) + "s, " +
                std::to_string(watch.failedLooks) + " failed looks\n";
    }
    if (kind != Edge::quiet) {
        text += "  start-up (copies born in the first two minutes, " +
                std::to_string(watch.startLags.size()) + "): lag median " +
                fixed(quantileOf(watch.startLags, 0.5), 3) + "s, p90 " +
                fixed(quantileOf(watch.startLags, 0.9), 3) + "s, p95 " +
                fixed(quantileOf(watch.startLags, 0.95), 3) + "s, worst " +
                fixed(quantileOf(watch.startLags, 1.0), 3) + "s, over 1 s " +
                std::to_string(std::count_if(watch.startLags.begin(), watch.startLags.end(),
                                             [](double lag) { return lag > 1; })) +
                "\n";
        text += "  lock on the true lifetime: median " +
                fixed(quantileOf(watch.lockSeconds, 0.5), 0) + "s, slowest " +
                fixed(quantileOf(watch.lockSeconds, 1.0), 0) + "s, never " +
                std::to_string(watch.neverLocked) + " of " +
                std::to_string(watch.lockSeconds.size() + watch.neverLocked) + " months; locked " +
                "on a multiple after " + std::to_string(watch.looksOnAMultiple) + " of " +
                std::to_string(watch.looksLearnt) + " looks\n";
    }
    double absolute = 0;
    for (std::size_t i = 0; i < watch.trueAims.size(); ++i) {
        absolute += std::fabs(watch.reportedAims[i] - watch.trueAims[i]);
    }
    text += "  aim error of " + std::to_string(watch.trueAims.size()) +
            " scored looks: reported median " + fixed(quantileOf(watch.reportedAims, 0.5), 3) +
            "s, true median " + fixed(quantileOf(watch.trueAims, 0.5), 3) +
            "s, mean |reported - true| " +
            fixed(watch.trueAims.empty() ? std::nan("")
                                         : absolute / static_cast<double>(watch.trueAims.size()),
                  3) +
            "s\n";
    text += "  sent after the predicted moment, scored looks: median " +
            fixed(quantileOf(watch.sendLates, 0.5), 3) + "s, p10 " +
            fixed(quantileOf(watch.sendLates, 0.1), 3) + "s, p90 " +
            fixed(quantileOf(watch.sendLates, 0.9), 3) + "s\n";
    text += "  the watch's own aim line at the end of run 1: " + all.watch.front().aimLine + "\n";
}

void printSummary() {
    std::string text;
    text += "\nFreshness lag: " + std::to_string(gRuns) + " runs of " + fixed(gHours, 0) +
            " virtual hours, each " + std::to_string(watchedMonths().size()) +
            " campground-months at their own random phases (first seed " + std::to_string(gSeed) +
            "); looks counted after the first two minutes\n";
    for (const Edge kind : {Edge::busy, Edge::quiet, Edge::jittered, Edge::lifetime10,
                            Edge::lifetime30, Edge::twoHosts, Edge::faulty, Edge::onTheSecond,
                            Edge::gridBusy, Edge::gridLate, Edge::gridLifetime10}) {
        if (allRuns().count(kind) == 0) {
            continue;
        }
        printEdge(kind, text);
    }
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
