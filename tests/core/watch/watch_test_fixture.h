#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/run_context.h"
#include "core/service/rate_limiter.h"
#include "core/watch/monitor.h"
#include "tests/support/manual_clock.h"
#include "tests/support/recording_monitor_delegate.h"
#include "tests/support/temp_app_folder.h"

namespace tarnbell::testing {

// A sweep that records when it ran and answers as the test scripts it. By default it stands
// for a sweep that fetched something and found nothing wrong.
class StubSweeper : public WatchSweeper {
  public:
    struct Call {
        double at = 0;
        bool first = false;
        bool forced = false;  // a check-now asked this sweep to look at every unit
    };
    // Runs inside each sweep (index from 0); its answer is the sweep's.
    using Body = std::function<SweepResult(SweepHost&, int index)>;

    explicit StubSweeper(Body body = {}) : body_(std::move(body)) {}

    SweepResult sweep(SweepHost& host, const ExpandedTargets&, std::set<std::string>&,
                      const SweepRequest& request) override {
        int index = 0;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            index = static_cast<int>(calls_.size());
            calls_.push_back(Call{Clock::now(), request.first, request.forcedLook});
        }
        SweepResult result = body_ ? body_(host, index) : SweepResult::done(false);
        std::lock_guard<std::mutex> guard(mutex_);
        ++returned_;
        changed_.notify_all();
        return result;
    }
    void pushCacheDial(WatchOutlet&) override {
        std::lock_guard<std::mutex> guard(mutex_);
        ++dialPushes_;
    }
    void refreshCacheDial(WatchOutlet&) override {
        std::lock_guard<std::mutex> guard(mutex_);
        ++dialRefreshes_;
    }

    std::vector<Call> calls() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return calls_;
    }
    int dialPushes() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return dialPushes_;
    }
    int dialRefreshes() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return dialRefreshes_;
    }
    // Blocks (real time) until at least `count` sweeps have returned.
    void waitForCalls(std::size_t count) const {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return returned_ >= count; });
    }

  private:
    Body body_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Call> calls_;
    std::size_t returned_ = 0;
    int dialPushes_ = 0;
    int dialRefreshes_ = 0;
};

// A watch on a manual clock, in a private application folder, with a recording owner.
class WatchTest : public ::testing::Test {
  protected:
    void useClock(ManualClock::Mode mode) {
        clock = ManualClock::make(ManualClock::START, mode);
        clock->context()->update([&](RunContext::Values& values) {
            values.appDir = folder.appDir();
            values.appDirLegacy = folder.legacyDir();
        });
    }
    void SetUp() override { useClock(ManualClock::Mode::AutoAdvance); }

    // The watch, made inside the clock's context (which its worker binds).
    std::shared_ptr<Monitor> makeWatch(
        std::shared_ptr<WatchSweeper> sweeper, Settings settings = Settings(),
        std::function<double()> rng = [] { return 0.5; }) {
        std::shared_ptr<Monitor> watch;
        clock->run([&] {
            watch = Monitor::make(std::move(settings), owner, nullptr, std::move(rng),
                                  std::move(sweeper));
        });
        return watch;
    }

    // The shared limiter of the clock's context.
    std::shared_ptr<RateLimiter> limiter() {
        return clock->run([] { return Limiters::rec(); });
    }

    // Runs the loop on the test thread in the clock's context.
    void runLoop(Monitor& watch) {
        clock->run([&] { watch.runLoop(); });
    }

    std::vector<PageMessage::Wire> statuses() const { return owner->ofType("status"); }
    static std::string text(const PageMessage::Wire& wire, std::string_view key) {
        return RecordingMonitorDelegate::text(wire, key);
    }
    static std::optional<double> number(const PageMessage::Wire& wire, std::string_view key) {
        return RecordingMonitorDelegate::number(wire, key);
    }

    TempAppFolder folder;
    std::shared_ptr<ManualClock> clock;
    std::shared_ptr<RecordingMonitorDelegate> owner = std::make_shared<RecordingMonitorDelegate>();
};

}  // namespace tarnbell::testing
