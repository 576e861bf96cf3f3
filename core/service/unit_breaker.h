#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "core/service/rec_cache_observation.h"

namespace tarnbell {

class RunContext;

// A cool-down per campground-month. When the service rations one month only that month pauses;
// the pause grows when the same month is refused again soon after. Counting the months paused at
// once tells a busy month from a service-wide refusal. The caller passes every instant; the
// breaker reads no clock. Thread-safe.
class UnitBreaker {
  public:
    static constexpr double BASE_COOLDOWN_SECONDS = 20;
    static constexpr double MAX_COOLDOWN_SECONDS = 240;
    static constexpr double ESCALATE_WITHIN_SECONDS = 600;
    static constexpr int BROAD_STAND_DOWN_UNITS = 3;

    UnitBreaker() = default;
    UnitBreaker(const UnitBreaker&) = delete;
    UnitBreaker& operator=(const UnitBreaker&) = delete;

    // Starts or extends the month's pause and answers the whole seconds until it ends (rounded
    // up). `minimumCooldown` is the least pause the service asked for (0 when none); a negative
    // or non-finite one counts as 0 and one beyond 2^62 seconds as 2^62. A refusal during a
    // pause never escalates it.
    std::int64_t trip(const RecCacheUnit& unit, double now, double minimumCooldown);
    // Seconds left of the month's pause; 0 when it is free or was never refused.
    double coolingDown(const RecCacheUnit& unit, double now);
    // Months paused at `now`.
    int openCount(double now);
    bool shouldStandDownAll(double now);
    void clear();

  private:
    struct UnitBlock {
        double until = 0;
        double cooldown = 0;  // the escalation step, without any minimum the service asked for
        double lastTrip = 0;
    };

    std::mutex lock_;
    // Expired entries stay: they keep the month's escalation history.
    std::map<RecCacheUnit, UnitBlock> blocks_;
};

// The run context's breaker, made on first use and kept for the context's life.
std::shared_ptr<UnitBreaker> unitBreaker(RunContext& context);

struct UnitBreakers {
    // The current run context's breaker.
    static std::shared_ptr<UnitBreaker> rec();
};

}  // namespace tarnbell
