#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/base/locks.h"
#include "core/base/run_context.h"
#include "core/model/availability_fetcher.h"
#include "core/model/cache_dial_unit.h"
#include "core/model/card.h"
#include "core/model/log_line.h"
#include "core/model/monitor_delegate.h"
#include "core/model/page_message.h"
#include "core/model/settings.h"
#include "core/model/status_tone.h"
#include "core/service/monitor_log_sink.h"
#include "core/watch/monitor_lifecycle.h"
#include "core/watch/sweep_host.h"
#include "core/watch/watch_state.h"
#include "core/watch/watch_sweeper.h"
#include "core/watch/watch_targets.h"

namespace tarnbell {

class RateLimiter;

// The availability watch: one object per watch run. It owns one worker thread that runs the
// watch loop until stopped, and it is the watch's only way out: every message to the interface
// goes through its page-message operations, every question to the owner through the delegate.
// A watch runs once: a second start, or a start after a stop, is refused; the owner builds a new
// object for the next watch. Always held by std::shared_ptr (make()).
//
// The loop owns the cadence (blocks, heartbeat, booking pause, waits); the sweeper does the
// looking and keeps what the looking learns (the cache schedule, the inventories).
//
// Threads: the owner calls the control operations (start, stop, requestCheckNow, the settings
// and flags) from its thread; everything else runs on the worker thread, which binds the run
// context current when the watch was made. The loop's own state has no lock and is touched only
// there.
class Monitor final : public SweepHost, public std::enable_shared_from_this<Monitor> {
  public:
    // A uniform random number in [0, 1) per call.
    using RandomSource = std::function<double()>;

    // Builds the watch in the current run context, which the worker thread will bind. The
    // delegate is held weakly. Without a sweeper the watch's own sweep (AvailabilitySweeper)
    // does the looking.
    static std::shared_ptr<Monitor> make(Settings settings, std::weak_ptr<MonitorDelegate> delegate,
                                         std::shared_ptr<AvailabilityFetcher> fetcher,
                                         RandomSource rng,
                                         std::shared_ptr<WatchSweeper> sweeper = nullptr);

    ~Monitor() override;
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    // ---- Control (the owner's thread) ----

    // Claims the one start and launches the worker. Refused silently when a start was already
    // claimed or a stop requested.
    void start();
    // Records who asked, requests the stop and wakes every wait at once.
    void stop(bool byUser) override;
    void stop() { stop(true); }
    // From an accepted start until the worker has ended.
    bool isRunning() const;
    // Ends the loop's current wait within half a second and forces the next sweep's looks.
    void requestCheckNow();
    bool stopRequested() const { return stopEvent_.isSet(); }
    // A check-now asked for and not yet taken by the loop.
    bool checkNowRequested() const { return checkNowEvent_.isSet(); }

    Settings settings() const override { return settingsBox_.get(); }
    void setSettings(Settings settings) { settingsBox_.set(std::move(settings)); }
    // Changes the settings in place under their lock; the body must not call back into the watch.
    template <typename F>
    void modifySettings(F&& body) {
        settingsBox_.with([&](Settings& settings) {
            std::forward<F>(body)(settings);
            return 0;
        });
    }
    // A superseded watch ends without its stop messages: the newer watch speaks for it.
    bool superseded() const { return supersededBox_.get(); }
    void setSuperseded(bool value) { supersededBox_.set(value); }
    template <typename F>
    void modifySuperseded(F&& body) {
        supersededBox_.with([&](bool& value) {
            std::forward<F>(body)(value);
            return 0;
        });
    }
    bool stoppedByUser() const { return stoppedByUserBox_.get(); }
    void setStoppedByUser(bool value) { stoppedByUserBox_.set(value); }
    std::shared_ptr<MonitorDelegate> delegate() const override { return delegate_.get().lock(); }
    void setDelegate(std::weak_ptr<MonitorDelegate> delegate) {
        delegate_.set(std::move(delegate));
    }
    // Whether the last heartbeat was answered with a 2xx status.
    bool heartbeatOK() const { return heartbeatOK_->get(); }
    MonitorLifecycle::Phase phase() const { return lifecycle_->phase(); }
    // Blocks until the worker has ended (or the watch finished without one). Only after a
    // start or a stop.
    void waitUntilFinished() const { lifecycle_->waitUntilFinished(); }

    // ---- Page messages ----

    using WatchOutlet::push;
    bool push(const PageMessage::Wire& wire) override;
    void post(const PageMessage& message) override;
    bool setCards(const std::vector<Card>& cards, const std::string& checkedAt) override;
    bool setNearby(const std::vector<Card>& cards, const std::string& at, const std::string& window,
                   int64_t opened, int64_t closed) override;
    bool setCacheDial(const std::vector<CacheDialUnit>& units) override;
    // A "log" message stamped with the clock. Also called from the owner's thread.
    void pushOnly(const std::string& text, LogKind kind) override;
    void pushOnly(const std::string& text, LogKind kind, const std::string& campground);
    void log(const std::string& text, LogKind kind) { pushOnly(text, kind); }
    void log(const std::string& text, LogKind kind, const std::string& campground) {
        pushOnly(text, kind, campground);
    }
    void logMany(const std::vector<LogLine>& lines, int cap) override;
    void status(const std::string& text, StatusTone tone,
                std::optional<double> nextEpoch = std::nullopt,
                std::optional<double> sweepEpoch = std::nullopt);

    // ---- The loop (worker thread) ----

    // Runs passes until the stop signal is set, then the finish.
    void runLoop();
    // The seconds to wait after a successful sweep with this result.
    double delayBeforeNextSweep(const SweepResult& result,
                                const std::vector<std::shared_ptr<RateLimiter>>& limiters);
    // Waits the seconds in slices of at most 0.5 s; true when the watch was stopped meanwhile.
    // A check-now request ends it early (and forces the next sweep).
    bool waitForNextSweep(double seconds);
    // Sends the heartbeat when one is configured and due; never waits for it.
    void heartbeatIfDue();
    // Called by the sweep once after every sweep with whether any availability data arrived.
    void checkBlindWatch(bool gotData) override;
    // The stop messages, unless the watch was superseded.
    void finishLoop();
    // The watched campgrounds and their site subsets from the settings; the names also become
    // health().watchingNames.
    ExpandedTargets prepareWatchTargets();

    // ---- What the sweep asks of the watch ----

    Signal& stopEvent() override { return stopEvent_; }
    AvailabilityFetcher* fetcher() const override { return fetcher_.get(); }
    std::weak_ptr<MonitorPushOnly> activityLog() override { return weak_from_this(); }
    void countBlock() override { health_.blockCount += 1; }

    // ---- Observing the loop (worker thread, or once it has ended) ----

    const HealthState& health() const { return health_; }
    const LoopState& loop() const { return loop_; }

    // Only for make(); std::make_shared needs it public.
    struct Token {
      private:
        Token() = default;
        friend class Monitor;
    };
    Monitor(Token, Settings settings, std::weak_ptr<MonitorDelegate> delegate,
            std::shared_ptr<AvailabilityFetcher> fetcher, RandomSource rng,
            std::shared_ptr<WatchSweeper> sweeper);

  private:
    // The worker thread's body: the loop, its error report, and the end of isRunning().
    void workerMain();
    // One sweep through the sweeper. Exceptions become a failed result.
    SweepResult sweep(const ExpandedTargets& targets, std::set<std::string>& seen,
                      const SweepRequest& request);
    // The sweeper's cache dial, sent when changed, or an owed change once the throttle allows.
    void pushCacheDial();
    void refreshCacheDial();
    // A draw from the random source, in [0, 1) as the source gives it.
    double random() { return rng_ ? rng_() : 0; }

    Locked<Settings> settingsBox_;
    std::shared_ptr<MonitorLifecycle> lifecycle_;
    Locked<RunControlState> runControl_;
    Locked<std::weak_ptr<MonitorDelegate>> delegate_;
    std::shared_ptr<AvailabilityFetcher> fetcher_;
    RandomSource rng_;
    Signal stopEvent_;
    Signal checkNowEvent_;
    Locked<bool> stoppedByUserBox_{false};
    Locked<bool> supersededBox_{false};
    LoopState loop_;
    HealthState health_;
    // Shared with heartbeat completions, which may come after the watch is gone.
    std::shared_ptr<Locked<bool>> heartbeatOK_;
    std::shared_ptr<RunContext> context_;
    std::shared_ptr<WatchSweeper> sweeper_;
};

}  // namespace tarnbell
