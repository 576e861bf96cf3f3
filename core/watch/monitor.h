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
#include "core/watch/cache_state.h"
#include "core/watch/inventory_stream_state.h"
#include "core/watch/monitor_lifecycle.h"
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
// Threads: the owner calls the control operations (start, stop, requestCheckNow, the settings
// and flags) from its thread; everything else runs on the worker thread, which binds the run
// context current when the watch was made. The worker-thread state (loop(), health(), cache(),
// the inventories, siteFiltersActive(), spontLast()) has no lock and must be touched only there.
class Monitor : public MonitorPushOnly, public std::enable_shared_from_this<Monitor> {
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
    void stop(bool byUser);
    void stop() { stop(true); }
    // From an accepted start until the worker has ended.
    bool isRunning() const;
    // Ends the loop's current wait within half a second and forces the next sweep's looks.
    void requestCheckNow();
    bool stopRequested() const { return stopEvent_.isSet(); }

    Settings settings() const { return settingsBox_.get(); }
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
    std::shared_ptr<MonitorDelegate> delegate() const { return delegate_.get().lock(); }
    void setDelegate(std::weak_ptr<MonitorDelegate> delegate) {
        delegate_.set(std::move(delegate));
    }
    Signal& stopEvent() { return stopEvent_; }
    Signal& checkNowEvent() { return checkNowEvent_; }
    // Whether the last heartbeat was answered with a 2xx status.
    bool heartbeatOK() const { return heartbeatOK_->get(); }
    MonitorLifecycle::Phase phase() const { return lifecycle_->phase(); }
    // Blocks until the worker has ended (or the watch finished without one). Only after a
    // start or a stop.
    void waitUntilFinished() const { lifecycle_->waitUntilFinished(); }

    // ---- Page messages ----

    // Hands the message to the delegate; its answer, false without a delegate. A refused message
    // is dropped.
    bool push(const PageMessage::Wire& wire);
    bool push(const PageMessage& message) { return push(message.wire); }
    // The same without an answer (the owner's post).
    void post(const PageMessage& message);
    bool setCards(const std::vector<Card>& cards, const std::string& checkedAt);
    bool setNearby(const std::vector<Card>& cards, const std::string& at, const std::string& window,
                   int64_t opened, int64_t closed);
    bool setCacheDial(const std::vector<CacheDialUnit>& units);
    // A "log" message stamped with the clock. Also called from the owner's thread.
    void pushOnly(const std::string& text, LogKind kind) override;
    void pushOnly(const std::string& text, LogKind kind, const std::string& campground);
    void log(const std::string& text, LogKind kind) { pushOnly(text, kind); }
    void log(const std::string& text, LogKind kind, const std::string& campground) {
        pushOnly(text, kind, campground);
    }
    // One "logs" message with all lines under one stamp; past `cap` lines, one more line says
    // how many were left out. Nothing for no lines.
    void logMany(const std::vector<LogLine>& lines, int cap);
    void status(const std::string& text, StatusTone tone,
                std::optional<double> nextEpoch = std::nullopt,
                std::optional<double> sweepEpoch = std::nullopt);

    // ---- The loop (worker thread) ----

    // Runs passes until the stop signal is set, then the finish.
    void runLoop();
    // The seconds to wait after a successful sweep.
    double delayBeforeNextSweep(bool rateLimited,
                                const std::vector<std::shared_ptr<RateLimiter>>& limiters);
    // Waits the seconds in slices of at most 0.5 s; true when the watch was stopped meanwhile.
    // A check-now request ends it early (and forces the next sweep).
    bool waitForNextSweep(double seconds);
    // Sends the heartbeat when one is configured and due; never waits for it.
    void heartbeatIfDue();
    // Called by the sweep once after every sweep with whether any availability data arrived.
    void checkBlindWatch(bool gotData);
    // The stop messages, unless the watch was superseded.
    void finishLoop();
    // The watched campgrounds from the settings; also sets health().watchingNames and
    // siteFiltersActive().
    std::vector<WatchTarget> prepareWatchTargets();
    // One sweep through the sweeper. Exceptions become a failed result.
    SweepResult sweep(const std::vector<WatchTarget>& targets, std::set<std::string>& seen,
                      bool first);
    void pushCacheDial();
    void refreshCacheDial();

    // ---- Worker-thread state ----

    LoopState& loop() { return loop_; }
    HealthState& health() { return health_; }
    CacheState& cache() { return cache_; }
    InventoryStreamState& watchedInventory() { return watchedInventory_; }
    InventoryStreamState& nearbyInventory() { return nearbyInventory_; }
    SiteFilters& siteFiltersActive() { return siteFiltersActive_; }
    double& spontLast() { return spontLast_; }
    AvailabilityFetcher* fetcher() const { return fetcher_.get(); }
    // A draw from the random source, in [0, 1) as the source gives it.
    double random() { return rng_ ? rng_() : 0; }
    const std::shared_ptr<RunContext>& context() const { return context_; }
    const std::shared_ptr<WatchSweeper>& sweeper() const { return sweeper_; }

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
    SiteFilters siteFiltersActive_;
    double spontLast_ = 0;
    InventoryStreamState watchedInventory_;
    InventoryStreamState nearbyInventory_;
    CacheState cache_;
    std::shared_ptr<RunContext> context_;
    std::shared_ptr<WatchSweeper> sweeper_;
};

}  // namespace tarnbell
