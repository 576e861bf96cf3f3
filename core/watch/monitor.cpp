/*
 * Runs one availability watch on its own worker thread, from an accepted start to the last stop
 * message. A pass of the loop first waits out a service block, then sends a due heartbeat, then
 * yields to a booking in progress, and after that sweeps and waits for the next moment worth
 * looking. The sweep result drives the wait: its schedule, its count of polled campgrounds and its
 * refusal flag decide the delay. Owner and worker meet through locked boxes and two signals, one
 * for stop and one for check-now, while the loop and health state belong to the worker and need no
 * lock. Messages leave through a weakly held delegate, so they are dropped once the owner is gone.
 */
#include "core/watch/monitor.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <string>
#include <utility>

#include "core/base/day.h"
#include "core/base/task_runner.h"
#include "core/base/text.h"
#include "core/model/campground_names.h"
#include "core/model/campgrounds.h"
#include "core/model/seen_state.h"
#include "core/service/rate_limiter.h"
#include "core/service/rec_gov_session.h"
#include "core/watch/availability_sweeper.h"
#include "core/watch/heartbeat.h"
#include "core/watch/watch_constants.h"
#include "core/watch/watch_text.h"

namespace tarnbell {

std::shared_ptr<Monitor> Monitor::make(Settings settings, std::weak_ptr<MonitorDelegate> delegate,
                                       std::shared_ptr<AvailabilityFetcher> fetcher,
                                       RandomSource rng, std::shared_ptr<WatchSweeper> sweeper) {
    return std::make_shared<Monitor>(Token(), std::move(settings), std::move(delegate),
                                     std::move(fetcher), std::move(rng), std::move(sweeper));
}

Monitor::Monitor(Token, Settings settings, std::weak_ptr<MonitorDelegate> delegate,
                 std::shared_ptr<AvailabilityFetcher> fetcher, RandomSource rng,
                 std::shared_ptr<WatchSweeper> sweeper)
    : settingsBox_(std::move(settings)),
      lifecycle_(MonitorLifecycle::make()),
      delegate_(std::move(delegate)),
      fetcher_(std::move(fetcher)),
      rng_(std::move(rng)),
      heartbeatOK_(std::make_shared<Locked<bool>>(false)),
      context_(RunContext::current()),
      sweeper_(sweeper ? std::move(sweeper) : std::make_shared<AvailabilitySweeper>()) {
    // Both clocks start at creation, so neither the periodic cool-down nor the blind-watch alert
    // can come due before its full period has passed, even when no data has ever arrived.
    const double created = Clock::now();
    loop_.lastCooldown = created;
    health_.lastDataAt = created;
}

Monitor::~Monitor() = default;

// ---- Control ----

void Monitor::start() {
    // The test and the claim share one lock with stop(), so two starts cannot both win, and a stop
    // that came first makes this start return false without launching anything.
    const bool claimed = runControl_.with([this](RunControlState& control) {
        if (control.didClaimStart || control.stopWasRequested) {
            return false;
        }
        control.didClaimStart = true;
        control.workerAlive = true;
        // Clearing here cannot erase a stop: stop() sets the signal under the same lock together
        // with stopWasRequested, which was just found false.
        stopEvent_.clear();
        return true;
    });
    if (!claimed) {
        return;
    }
    // The worker keeps the watch alive until it has run, whatever the owner does meanwhile.
    auto keeper = std::make_shared<Locked<std::shared_ptr<Monitor>>>(shared_from_this());
    // The context's runner binds the context and joins the worker when the application stops.
    const bool started = lifecycle_->start(context_->tasks(), [keeper] {
        // The reference moves out of the shared box into this call, so the watch is released when
        // the worker body returns, even if the closure itself is kept longer.
        std::shared_ptr<Monitor> watch = keeper->get();
        keeper->set(nullptr);
        if (watch) {
            watch->workerMain();
        }
    });
    if (!started) {
        // A refused launch means the worker body will not run, so workerAlive, set when the start
        // was claimed, has to be taken back here or isRunning() would stay true.
        if (std::shared_ptr<Monitor> watch = keeper->get()) {
            watch->runControl_.with([](RunControlState& control) {
                control.workerAlive = false;
                return 0;
            });
        }
    }
}

void Monitor::stop(bool byUser) {
    // Recorded before the signals are set, so a worker woken by them already finds who asked.
    stoppedByUserBox_.set(byUser);
    const bool startClaimed = runControl_.with([this](RunControlState& control) {
        control.stopWasRequested = true;
        stopEvent_.set();
        // The loop's waits sleep on the stop signal, but waitForNextSweep tests check-now first
        // and may then return false. The loop condition tests the stop signal again, so the run
        // still ends without another sweep.
        checkNowEvent_.set();
        return control.didClaimStart;
    });
    // The value was read under the lock that also recorded the stop, so it is final: no later
    // start can be claimed after it.
    lifecycle_->requestStop(startClaimed);
}

bool Monitor::isRunning() const {
    return runControl_.read([](const RunControlState& control) { return control.workerAlive; });
}

void Monitor::requestCheckNow() {
    checkNowEvent_.set();
}

void Monitor::workerMain() {
    bool failed = false;
    try {
        runLoop();
    } catch (...) {
        failed = true;
    }
    if (failed) {
        // The report runs outside the handler above and has its own guard, because a second
        // exception leaving this function would skip the step that marks the worker as ended.
        try {
            pushOnly(
                "The watch stopped because of an unexpected error. Press Start Watching to pick "
                "it up again.",
                LogKind::activity);
            push(PageMessage::running(false));
            status("Stopped.", StatusTone::idle);
        } catch (...) {
            // Nothing more can be told; the watch still counts as stopped below.
        }
    }
    // Comes after the last message on both paths, so isRunning() stays true while the stop
    // messages are still being sent.
    runControl_.with([](RunControlState& control) {
        control.workerAlive = false;
        return 0;
    });
}

// ---- Page messages ----

bool Monitor::push(const PageMessage::Wire& wire) {
    // Locking the weak reference keeps the owner alive for the length of the call. With no owner
    // the answer is false, the same as for a message the owner did not take.
    if (std::shared_ptr<MonitorDelegate> owner = delegate()) {
        return owner->monitorPush(wire);
    }
    return false;
}

void Monitor::post(const PageMessage& message) {
    if (std::shared_ptr<MonitorDelegate> owner = delegate()) {
        owner->monitorPost(message.wire);
    }
}

bool Monitor::setCards(const std::vector<Card>& cards, const std::string& checkedAt) {
    std::shared_ptr<MonitorDelegate> owner = delegate();
    return owner && owner->monitorSetCards(cards, checkedAt);
}

bool Monitor::setNearby(const std::vector<Card>& cards, const std::string& at,
                        const std::string& window, int64_t opened, int64_t closed) {
    std::shared_ptr<MonitorDelegate> owner = delegate();
    return owner && owner->monitorSetNearby(cards, at, window, opened, closed);
}

bool Monitor::setCacheDial(const std::vector<CacheDialUnit>& units) {
    std::shared_ptr<MonitorDelegate> owner = delegate();
    return owner && owner->monitorSetCacheDial(units);
}

void Monitor::pushOnly(const std::string& text, LogKind kind) {
    push(PageMessage::log(text, kind, clockStamp(Clock::now())));
}

void Monitor::pushOnly(const std::string& text, LogKind kind, const std::string& campground) {
    push(PageMessage::log(text, kind, clockStamp(Clock::now()), campground));
}

void Monitor::logMany(const std::vector<LogLine>& lines, int cap) {
    if (lines.empty()) {
        return;
    }
    const std::string at = clockStamp(Clock::now());
    // A negative cap counts as 0. With 12 lines and a cap of 10, ten items are sent plus one
    // saying "…and 2 more"; with a cap of 0, that closing item stands alone and counts all 12.
    const std::size_t shown = cap < 0 ? 0 : std::min(lines.size(), static_cast<std::size_t>(cap));
    std::vector<PageMessage::Wire> items;
    items.reserve(shown + 1);
    for (std::size_t i = 0; i < shown; ++i) {
        const LogLine& line = lines[i];
        std::optional<std::string_view> campground;
        if (line.campground) {
            campground = *line.campground;
        }
        items.push_back(PageMessage::logItem(line.text, line.kind, at, campground));
    }
    if (lines.size() > shown) {
        const std::string more = "…and " + std::to_string(lines.size() - shown) +
                                 " more this check (full detail in the log file).";
        // The closing item takes the kind of the first line, which exists because an empty list
        // returned earlier.
        items.push_back(PageMessage::logItem(more, lines.front().kind, at));
    }
    push(PageMessage::logs(std::move(items)));
}

void Monitor::status(const std::string& text, StatusTone tone, std::optional<double> nextEpoch,
                     std::optional<double> sweepEpoch) {
    push(PageMessage::status(text, tone, nextEpoch, sweepEpoch));
}

// ---- The sweep seam ----

SweepResult Monitor::sweep(const ExpandedTargets& targets, std::set<std::string>& seen,
                           const SweepRequest& request) {
    // An exception from the sweeper ends only this sweep: the loop logs the text, waits briefly
    // and tries again, where an exception let through would end the whole watch in workerMain.
    try {
        return sweeper_->sweep(*this, targets, seen, request);
    } catch (const std::exception& error) {
        return SweepResult::failed(error.what());
    } catch (...) {
        return SweepResult::failed("unknown error");
    }
}

void Monitor::pushCacheDial() {
    sweeper_->pushCacheDial(*this);
}

void Monitor::refreshCacheDial() {
    sweeper_->refreshCacheDial(*this);
}

namespace {

// Fixed pacing of the loop.
constexpr double BLOCK_RECHECK_SECONDS = 5;
constexpr double BOOKING_POLL_SECONDS = 0.03;
constexpr double AFTER_FAILED_SWEEP_SECONDS = 2;
constexpr double AFTER_IDLE_SWEEP_SECONDS = 15;
constexpr double IDLE_RETRY_SECONDS = 0.25;
constexpr double WAIT_SLICE_SECONDS = 0.5;
constexpr double HEARTBEAT_TIMEOUT_SECONDS = 10;

// The seconds left on the limiters' blocks: the least of them (the whole watch may go on once
// any limiter would let it) or the most of them, 0 without limiters.
double blockLeft(const std::vector<std::shared_ptr<RateLimiter>>& limiters, bool least) {
    // Null limiters are skipped and negative times count as 0. For limiters with 0 and 40 seconds
    // left, the least is 0, so the watch may go on, while the most is 40.
    std::optional<double> found;
    for (const auto& limiter : limiters) {
        if (!limiter) {
            continue;
        }
        const double left = std::max(limiter->coolingDown(), 0.0);
        if (!found) {
            found = left;
        } else {
            found = least ? std::min(*found, left) : std::max(*found, left);
        }
    }
    return found.value_or(0);
}

}  // namespace

void Monitor::runLoop() {
    // A check-now asked for before this point is dropped, since the first sweep follows anyway.
    // The stop signal is left alone, so a stop that came before the worker ran still ends the loop
    // at its first test.
    checkNowEvent_.clear();
    loop_.forcedLook = false;

    // Built once for the run: a later setSettings() does not change this list. The heartbeat
    // address, by contrast, is read again on each pass.
    const ExpandedTargets targets = prepareWatchTargets();
    // Lives as long as the run and is handed to each sweep by reference, so what one sweep adds is
    // known to the next.
    std::set<std::string> seen = loadSeen();
    const std::vector<std::shared_ptr<RateLimiter>> limiters{Limiters::rec()};
    bool first = true;

    while (!stopEvent_.isSet()) {
        // A service-wide block: nothing is asked of the service until it ends.
        const double remaining = blockLeft(limiters, /*least=*/true);
        if (remaining > 0) {
            // This branch repeats while the block lasts, so the note makes one block count once
            // and be logged once. The status below is sent on each repeat with a fresh end time.
            if (!loop_.cooldownNote) {
                health_.blockCount += 1;
                loop_.cooldownNote = true;
                for (const std::string& name : health_.watchingNames) {
                    post(PageMessage::watchCheck(name, "", WatchCheckResult::delayed, 0));
                }
                pushOnly("Recreation.gov paused the whole watch for about " +
                             formatFixed(remaining, 0) + "s",
                         LogKind::activity);
            }
            status("Recreation.gov paused the whole watch", StatusTone::err,
                   Clock::now() + remaining);
            pushCacheDial();
            // With 42 seconds left this waits 5 and asks the limiters again; with 3 left it waits
            // 3. Check-now does not shorten it, but stays set until waitForNextSweep takes it.
            if (Clock::wait(stopEvent_, std::min(remaining, BLOCK_RECHECK_SECONDS))) {
                break;
            }
            continue;
        }

        if (loop_.cooldownNote) {
            loop_.cooldownNote = false;
            pushOnly("Block cleared · " + std::to_string(limiters.front()->currentRate()) + "/min",
                     LogKind::activity);
        }
        // Placed before the booking test so heartbeats go on during a booking pause. That pause
        // polls many times a second, and the method's own period check keeps the sends apart.
        heartbeatIfDue();

        // A booking in progress owns the service's attention; look again very soon.
        const std::shared_ptr<MonitorDelegate> owner = delegate();
        if (owner && owner->monitorShouldPause()) {
            if (!loop_.pausedNote) {
                loop_.pausedNote = true;
                pushOnly("Booking in progress. Background checks paused.", LogKind::activity);
                status("Booking…", StatusTone::busy);
            }
            if (Clock::wait(stopEvent_, BOOKING_POLL_SECONDS) || stopEvent_.isSet()) {
                break;
            }
            continue;
        }

        if (loop_.pausedNote) {
            loop_.pausedNote = false;
            loop_.lastBookingPauseEnd = Clock::now();
            pushOnly("Booking done. Back to watching.", LogKind::activity);
        }
        const double startedAt = Clock::now();
        SweepRequest request;
        request.first = first;
        // Read and cleared in one step, so one check-now forces one sweep and not the ones after
        // it.
        request.forcedLook = std::exchange(loop_.forcedLook, false);
        request.lastSweepSeconds = loop_.lastSweepSeconds;
        const SweepResult result = sweep(targets, seen, request);
        if (!result.succeeded()) {
            pushOnly("A check hit an unexpected error (" + *result.error +
                         "); I'll keep watching and try again shortly.",
                     LogKind::activity);
            if (Clock::wait(stopEvent_, AFTER_FAILED_SWEEP_SECONDS)) {
                break;
            }
        } else {
            loop_.lastSweepSeconds = Clock::now() - startedAt;
            // A stop during the sweep leaves here, before a "Watching" status could be sent for a
            // watch that is ending.
            if (stopEvent_.isSet()) {
                break;
            }
            const double delay = delayBeforeNextSweep(result, limiters);
            status("Watching", StatusTone::ok, Clock::now() + delay);
            if (waitForNextSweep(delay)) {
                break;
            }
        }
        // Block and booking passes use continue and never get here, so the first sweep after such
        // a wait still counts as the first.
        first = false;
    }
    finishLoop();
}

void Monitor::finishLoop() {
    if (superseded()) {
        return;
    }
    pushOnly("Watching stopped", LogKind::activity);
    push(PageMessage::running(false));
    status("Stopped.", StatusTone::idle);
}

double Monitor::delayBeforeNextSweep(const SweepResult& result,
                                     const std::vector<std::shared_ptr<RateLimiter>>& limiters) {
    const SweepCadence& cadence = result.cadence;
    const double now = Clock::now();

    // Each month keeps its own schedule: the loop wakes for the earliest month's moment, so a
    // month that is learning, failing or paused never holds back another month's aimed look,
    // and the randomised pause and the flat wait after an idle sweep (which knew nothing of the
    // months' moments) give way to it.
    if (const std::optional<double> nextUsefulAt = cadence.schedule.nextUsefulAt) {
        // A moment 7 seconds ahead gives 7, and one already past gives 0. If the sweep polled no
        // campground, that 0 becomes 0.25.
        const double wait = std::max(*nextUsefulAt - now, 0.0);
        // A month due now that the sweep still could not ask (the limiter's spacing, a pause
        // it did not know of) is asked again shortly, never in a busy loop.
        return cadence.lastSweep.campgroundsPolled == 0 ? std::max(wait, IDLE_RETRY_SECONDS) : wait;
    }

    double pause = 0;
    // Right after a refusal the limiter's own cool-down already spaces the sweeps out.
    const bool coolingAfterRefusal = result.rateLimited && blockLeft(limiters, /*least=*/false) > 0;
    // The periodic cool-down applies only without an active schedule and outside a block that
    // follows a refusal. Stamping the time at once puts the next one a full period away.
    if (!coolingAfterRefusal && !cadence.schedule.isActive &&
        now - loop_.lastCooldown >= COOLDOWN_EVERY_SECONDS) {
        loop_.lastCooldown = now;
        // The factor runs from 0.8 to 1.4 of COOLDOWN_SECONDS: a draw of 0.5 gives 1.1, and draws
        // above 1 are held at 1.
        const double r = random();
        // A source that gives NaN counts as its lowest draw.
        pause =
            !(r > 0) ? COOLDOWN_SECONDS * 0.8 : COOLDOWN_SECONDS * (0.8 + 0.6 * std::min(r, 1.0));
    }
    if (cadence.lastSweep.campgroundsPolled == 0) {
        // After a sweep that polled nothing, a block with 6 seconds left gives 6, while one with
        // 40 left, or none, gives 15. A longer cool-down pause wins over either.
        const double blocked = blockLeft(limiters, /*least=*/false);
        return std::max(pause, blocked > 0 ? std::min(blocked, AFTER_IDLE_SWEEP_SECONDS)
                                           : AFTER_IDLE_SWEEP_SECONDS);
    }
    return pause;
}

bool Monitor::waitForNextSweep(double seconds) {
    const double start = Clock::now();
    for (;;) {
        const bool checkNow = checkNowEvent_.isSet();
        // Measured from the start instead of adding up slices, so time spent refreshing the cache
        // dial does not lengthen the wait.
        const double remaining = seconds - (Clock::now() - start);
        // Tested before the remaining time, so a pending request forces the next sweep even when
        // the delay is 0.
        if (checkNow) {
            loop_.forcedLook = true;
            break;
        }
        // Written as a negation so that a NaN delay also ends the wait at once.
        if (!(remaining > 0)) {
            break;
        }
        refreshCacheDial();
        // The sleep wakes for a stop but not for check-now. The short slices are what let the next
        // turn notice a request and keep the cache dial refreshed.
        if (Clock::wait(stopEvent_, std::min(remaining, WAIT_SLICE_SECONDS))) {
            return true;
        }
    }
    checkNowEvent_.clear();
    return false;
}

void Monitor::heartbeatIfDue() {
    const std::string text(trimWhitespaceAndNewlines(
        settingsBox_.read([](const Settings& settings) { return settings.heartbeatURL; })));
    if (text.empty()) {
        return;
    }
    const double now = Clock::now();
    if (now - health_.heartbeatAt < HEARTBEAT_EVERY_SECONDS) {
        return;
    }
    // Also for a text that proves not to be an address: no new attempt for a full period.
    health_.heartbeatAt = now;
    const std::optional<std::string> address = heartbeatAddress(text);
    if (!address) {
        return;
    }
    // The completion holds this shared box and not the watch, so a late answer neither keeps the
    // watch alive nor touches a destroyed one.
    std::shared_ptr<Locked<bool>> ok = heartbeatOK_;
    HeartbeatSession::shared().get(*address, std::string(USER_AGENT), HEARTBEAT_TIMEOUT_SECONDS,
                                   context_->bind([ok](const HeartbeatAnswer& answer) {
                                       if (answer.isTransportError()) {
                                           ok->set(false);
                                       } else if (answer.isSuccess()) {
                                           ok->set(true);
                                       }
                                   }));
}

ExpandedTargets Monitor::prepareWatchTargets() {
    // One copy of the settings serves both arguments below, so the campground list and the enabled
    // set come from the same moment.
    const Settings settings = this->settings();
    ExpandedTargets expanded = expandEnabled(allCampgrounds(settings), settings.enabledCampgrounds);

    std::vector<std::string> names;
    names.reserve(expanded.enabled.size());
    for (const WatchTarget& target : expanded.enabled) {
        names.push_back(target.name);
    }
    // Sorts only the names, which are used for the delayed marks during a block; the targets keep
    // the order that expandEnabled gave them.
    std::sort(names.begin(), names.end());
    health_.watchingNames = std::move(names);
    return expanded;
}

void Monitor::checkBlindWatch(bool gotData) {
    const double now = Clock::now();
    if (gotData) {
        if (health_.blindAlerted) {
            // The length must be worked out before lastDataAt is overwritten below: last data at
            // 1000 and now at 2800 gives 30 minutes.
            pushOnly("Back online. Data is flowing again after about " +
                         std::to_string(roundedInt((now - health_.lastDataAt) / 60)) +
                         " minutes blind.",
                     LogKind::activity);
        }
        health_.lastDataAt = now;
        health_.blindAlerted = false;
        return;
    }
    const double elapsed = now - health_.lastDataAt;
    // The flag allows one alert per blind stretch. It is cleared when data arrives, which also
    // restarts the elapsed time for the next stretch.
    if (elapsed >= WATCHDOG_BLIND_SECONDS && !health_.blindAlerted) {
        health_.blindAlerted = true;
        pushOnly("No data for about " + std::to_string(roundedInt(elapsed / 60)) +
                     " minutes. The watch is blind. Check the internet connection. Still trying.",
                 LogKind::activity);
    }
}

}  // namespace tarnbell
