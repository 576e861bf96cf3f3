#pragma once

#include <optional>

#include "core/base/json_value.h"

namespace tarnbell {

// What one cart check saw of a hold in the user's cart.
struct CartHoldObservation {
    // A hold runs for 15 minutes from the moment the site went into the cart.
    static constexpr double HOLD_SECONDS = 900.0;

    double remainingSeconds = 0;  // left on the hold when seen
    double observedAt = 0;        // clock time of the check

    // From the cart-check script's result: a dictionary whose "status" is exactly "held" and
    // whose "remainingSeconds" is a whole number from 1 to 5999 (not a truth value), seen at a
    // finite time after 0. None for anything else.
    static std::optional<CartHoldObservation> fromResult(const JSONValue& result,
                                                         double observedAt);

    double expiresAt() const { return observedAt + remainingSeconds; }
    // When the hold's 15-minute clock started.
    double holdClockStart() const { return expiresAt() - HOLD_SECONDS; }
    // True for a finite t from observedAt up to, not including, expiresAt.
    bool isActive(double t) const;

    friend bool operator==(const CartHoldObservation&, const CartHoldObservation&) = default;
};

}  // namespace tarnbell
