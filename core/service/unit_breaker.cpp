/*
 * Keeps one pause per campground-month behind a single mutex. A refusal goes through trip, which
 * starts the entry's pause or moves its end later; coolingDown and openCount then compare the
 * stored end with the instant they are given, so callers must take their instants from one clock.
 * Expired entries stay in the map because trip reads their step and trip time to choose the next
 * step. The breaker lives in a slot of the run context.
 */
#include "core/service/unit_breaker.h"

#include <algorithm>
#include <cmath>

#include "core/base/run_context.h"
#include "core/service/rate_limiter.h"

namespace tarnbell {

namespace {

constexpr double LONGEST_MINIMUM_SECONDS = 4611686018427387904.0;  // 2^62

// Whole seconds, rounded up; never negative, and always within a 64-bit integer.
std::int64_t ceilSeconds(double seconds) {
    // The negated test sends NaN to 0 too, since a comparison with NaN is false.
    if (!(seconds > 0)) {
        return 0;
    }
    double whole = std::ceil(std::min(seconds, 2 * LONGEST_MINIMUM_SECONDS));
    return static_cast<std::int64_t>(whole);
}

}  // namespace

std::int64_t UnitBreaker::trip(const RecCacheUnit& unit, double now, double minimumCooldown) {
    double minimum = minimumCooldown;
    if (!std::isfinite(minimum) || minimum < 0) {
        minimum = 0;
    } else if (minimum > LONGEST_MINIMUM_SECONDS) {
        minimum = LONGEST_MINIMUM_SECONDS;
    }
    std::lock_guard<std::mutex> guard(lock_);
    auto found = blocks_.find(unit);
    // Refused again during the pause: with 10 s left, a minimum of 30 answers 30 and a minimum of
    // 5 leaves 10.
    if (found != blocks_.end() && now < found->second.until) {
        found->second.until = std::max(found->second.until, now + minimum);
        return ceilSeconds(found->second.until - now);
    }
    double step = BASE_COOLDOWN_SECONDS;
    if (found != blocks_.end()) {
        step = Backoff::nextCooldown(found->second.cooldown, found->second.lastTrip, now,
                                     BASE_COOLDOWN_SECONDS, MAX_COOLDOWN_SECONDS,
                                     ESCALATE_WITHIN_SECONDS);
    }
    double pause = std::max(step, minimum);
    // A first refusal at 100 with a minimum of 45 pauses until 145 but stores a step of 20.
    blocks_[unit] = UnitBlock{now + pause, step, now};
    return ceilSeconds(pause);
}

double UnitBreaker::coolingDown(const RecCacheUnit& unit, double now) {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = blocks_.find(unit);
    if (found == blocks_.end()) {
        return 0;
    }
    return std::max(0.0, found->second.until - now);
}

int UnitBreaker::openCount(double now) {
    std::lock_guard<std::mutex> guard(lock_);
    return static_cast<int>(std::count_if(blocks_.begin(), blocks_.end(), [now](const auto& entry) {
        return now < entry.second.until;
    }));
}

bool UnitBreaker::shouldStandDownAll(double now) {
    return openCount(now) >= BROAD_STAND_DOWN_UNITS;
}

void UnitBreaker::clear() {
    std::lock_guard<std::mutex> guard(lock_);
    blocks_.clear();
}

std::shared_ptr<UnitBreaker> unitBreaker(RunContext& context) {
    return context.unitBreakerValue().with([](std::shared_ptr<UnitBreaker>& slot) {
        if (!slot) {
            slot = std::make_shared<UnitBreaker>();
        }
        return slot;
    });
}

std::shared_ptr<UnitBreaker> UnitBreakers::rec() {
    return unitBreaker(*RunContext::current());
}

}  // namespace tarnbell
