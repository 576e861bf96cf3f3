/*
 * Turns a cart-check result into a timed observation of a hold, and tells whether that hold is
 * still running at a given time. Validation happens in fromResult(); isActive() then relies on the
 * stored numbers.
 */
#include "core/model/cart_hold_observation.h"

#include <cmath>

namespace tarnbell {

std::optional<CartHoldObservation> CartHoldObservation::fromResult(const JSONValue& result,
                                                                   double observedAt) {
    const JSONValue* status = result.find("status");
    if (status == nullptr || status->stringValue() == nullptr || *status->stringValue() != "held") {
        return std::nullopt;
    }
    const JSONValue* remaining = result.find("remainingSeconds");
    // doubleValue() answers numbers only, never a truth value.
    std::optional<double> seconds = remaining ? remaining->doubleValue() : std::nullopt;
    // The empty check must come first, since the later tests read the value. 899 passes, while
    // 899.5 and 0 are refused.
    if (!seconds || !std::isfinite(*seconds) || *seconds != std::trunc(*seconds) || *seconds < 1 ||
        *seconds > 5999) {
        return std::nullopt;
    }
    if (!std::isfinite(observedAt) || observedAt <= 0) {
        return std::nullopt;
    }
    return CartHoldObservation{*seconds, observedAt};
}

// Seen at 1000 with 600 seconds left, the hold is active at 1000 and 1599 but not at 1600.
bool CartHoldObservation::isActive(double t) const {
    return std::isfinite(t) && t >= observedAt && t < expiresAt();
}

}  // namespace tarnbell
