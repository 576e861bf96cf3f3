/*
 * Converts cart phases to and from their text form and works out what a stored attempt still means
 * at a given moment. The stored phase is never changed here: both time-based methods take the
 * current time and derive their answer from the phase, the hold times and the reservation outcome.
 */
#include "shell/bridge/cart_status.h"

#include <cmath>

namespace tarnbell {

std::string_view rawValue(CartStatusPhase phase) {
    switch (phase) {
        case CartStatusPhase::trying:
            return "trying";
        case CartStatusPhase::inCart:
            return "inCart";
        case CartStatusPhase::customerControl:
            return "customerControl";
        case CartStatusPhase::needsReview:
            return "needsReview";
    }
    // Reached only by a value outside the enumerators, which then reads as needing review.
    return "needsReview";
}

std::optional<CartStatusPhase> cartStatusPhaseFromRaw(std::string_view raw) {
    for (CartStatusPhase phase : {CartStatusPhase::trying, CartStatusPhase::inCart,
                                  CartStatusPhase::customerControl, CartStatusPhase::needsReview}) {
        // Matching through rawValue keeps both directions on one spelling; the match is exact, so
        // "incart" yields nothing.
        if (rawValue(phase) == raw) {
            return phase;
        }
    }
    return std::nullopt;
}

CartStatusPhase CartAttemptStatus::effectivePhase(double now) const {
    // Checked before the phase and the times, so a confirmed reservation that no longer matches
    // overrides even a running hold.
    if (reservationOutcome && reservationOutcome->lastConfirmedReservation &&
        !reservationOutcome->matchingReservation) {
        return CartStatusPhase::needsReview;
    }
    if (phase == CartStatusPhase::trying || phase == CartStatusPhase::needsReview) {
        return phase;
    }
    // Without both times an inCart claim cannot be upheld, whereas customerControl stands without
    // them.
    if (!observedAt || !holdExpiresAt) {
        return phase == CartStatusPhase::inCart ? CartStatusPhase::needsReview : phase;
    }
    if (!std::isfinite(now) || !std::isfinite(*observedAt)) {
        return CartStatusPhase::needsReview;
    }
    // The hold covers its start but not its end: observed at 100 and expiring at 1000, it counts
    // at 999 and not at 1000. An infinite expiry would pass the comparison, hence the finite test.
    if (*observedAt <= now && now < *holdExpiresAt && std::isfinite(*holdExpiresAt)) {
        return phase;
    }
    return CartStatusPhase::needsReview;
}

std::optional<double> CartAttemptStatus::remainingObservedSeconds(double now) const {
    // Any last confirmed reservation ends the countdown, whether or not it still matches.
    if (reservationOutcome && reservationOutcome->lastConfirmedReservation) {
        return std::nullopt;
    }
    if (phase != CartStatusPhase::inCart && phase != CartStatusPhase::customerControl) {
        return std::nullopt;
    }
    if (!observedAt || !holdExpiresAt || !std::isfinite(*observedAt) ||
        !std::isfinite(*holdExpiresAt) || !std::isfinite(now)) {
        return std::nullopt;
    }
    if (*observedAt <= now && now < *holdExpiresAt) {
        // Always above zero, because now is before the expiry: 1000 - 940 leaves 60 seconds.
        return *holdExpiresAt - now;
    }
    return std::nullopt;
}

}  // namespace tarnbell
