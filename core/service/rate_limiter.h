#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/base/locks.h"

namespace tarnbell {

class RunContext;

// The cool-down escalation shared by the rate limiter and the per-month breaker: repeated
// refusals double the pause up to a cap; a quiet spell starts it over.
struct Backoff {
    static double nextCooldown(double previous, double lastTrip, double now, double base,
                               double max, double resetAfter);
};

// Paces every request to the reservation service: a spacing rate (60 / rate seconds between
// starts), a hard cap of `ceiling` starts in any 60-second window, a block after a refusal or
// stand-down, and adaptation (a refusal halves the rate; clean successes bring it back up to a
// learned safe ceiling below the rates the service refused before). All time comes from Clock,
// so a run context with its own clock drives it completely. Thread-safe.
class RateLimiter {
  public:
    struct Block {
        double when = 0;  // instant of the trip
        double rate = 0;  // rate in force just before it, requests per minute
        bool operator==(const Block&) const = default;
    };

    static constexpr int MAX_REQUESTS_PER_MINUTE = 56;
    static constexpr int START_PER_MINUTE = 48;
    static constexpr int FLOOR_PER_MINUTE = 6;
    static constexpr double DECREASE = 0.5;
    static constexpr double RECOVER_AFTER_SECONDS = 60;
    static constexpr double RECOVER_EVERY_SECONDS = 30;
    static constexpr double RECOVER_STEP = 1;
    static constexpr double RECOVER_FRACTION = 0.05;
    static constexpr double SAFE_MARGIN = 0.85;
    static constexpr double RELAX_AFTER_SECONDS = 420;
    static constexpr double RELAX_STEP = 1;
    static constexpr double RELAX_CAP_MARGIN = 0.9;
    static constexpr double BLOCK_MEMORY_SECONDS = 1800;
    static constexpr double CIRCUIT_COOLDOWN_SECONDS = 20;
    static constexpr double CIRCUIT_COOLDOWN_MAX = 240;
    static constexpr double CIRCUIT_RESET_AFTER_SECONDS = 600;

    // Ceiling, start rate and floor in requests per minute. Reads the clock once.
    RateLimiter(int ceiling, int startPerMinute, int floorPerMinute);

    RateLimiter(const RateLimiter&) = delete;
    RateLimiter& operator=(const RateLimiter&) = delete;

    // How a request takes its turn. `spaced`: behind the previous start by the spacing of the
    // rate. `onTime`: a look aimed at the moment a fresh copy appears; it leaves as soon as the
    // block and the window cap allow, however the spacing queued earlier requests, and the
    // requests after it are spaced behind it.
    enum class Pace { spaced, onTime };

    // Blocks until a request may start, records the start and returns the seconds slept. A set
    // stop signal ends it early without recording a start; the caller must then not send.
    double acquire(Signal* stop = nullptr, Pace pace = Pace::spaced);
    double acquire(const std::shared_ptr<Signal>& stop) { return acquire(stop.get()); }

    // A clean success: may raise the rate and, after long clean stretches, the safe ceiling.
    void noteSuccess();
    // A refusal: blocks, halves the rate, lowers the safe ceiling; returns the whole seconds
    // of the block. Inside a running block it changes nothing and returns the seconds left.
    int trip();
    // Blocks until now + seconds unless a longer block already runs.
    void standDown(double seconds);
    void setCeiling(int perMinute);
    // Seconds left of the current block, at least 0.
    double coolingDown();

    int ceiling();
    int floor() const { return floor_; }
    double rate();
    void setRate(double perMinute);
    double safeCeiling();
    void setSafeCeiling(double perMinute);
    std::vector<Block> blockRates();
    void setBlockRates(std::vector<Block> blocks);
    int currentRate();
    double lastTrippedAt();

  private:
    // Under lock_: when the 60-second window next admits a start, pruning old starts.
    double windowNextAllowedLocked(double now);
    void endStreakLocked();

    int ceilingValue_;
    const int floor_;
    std::mutex lock_;
    double rateValue_;
    double safeCeilingValue_;
    double nextAt_ = 0;
    double lastThrottle_;
    double lastRecover_;
    double lastRelax_;
    std::vector<double> admittedStarts_;
    std::optional<double> cleanSuccessSince_;
    std::optional<double> lastSuccess_;
    int cleanSuccessCount_ = 0;
    double blockedUntil_ = 0;
    double cooldown_ = CIRCUIT_COOLDOWN_SECONDS;
    double lastTrip_ = 0;
    std::vector<Block> blockRatesValue_;
};

// The run context's shared reservation-service limiter (ceiling 56, start 48, floor 6), made
// inside that context on first use.
std::shared_ptr<RateLimiter> recLimiter(RunContext& context);

// Reaches the current run context's limiters.
struct Limiters {
    static constexpr int LOOKS_PER_UNIT_PER_MINUTE = 4;
    static constexpr int UNIT_HEADROOM = 8;
    static constexpr int HARD_CEILING = 120;

    static std::shared_ptr<RateLimiter> rec();
    // A limiter per campground-month when the context limits per unit; otherwise rec().
    static std::shared_ptr<RateLimiter> forUnit(const std::string& campgroundID,
                                                const std::string& monthKey);
    static std::vector<std::shared_ptr<RateLimiter>> all();
    static std::vector<std::shared_ptr<RateLimiter>> allLive();
    static void resetPerUnit();
    static bool recLimitIsPerURL();
    // Sizes the shared ceiling for a sweep over `units` campground-months.
    static void sizeRecCeiling(int units);
    static void standDownAll(double seconds);
    static bool anyCoolingDown();
};

// A quoted, escaped form of an optional text for traces ("None" when absent).
std::string pyRepr(const std::optional<std::string>& text);

}  // namespace tarnbell
