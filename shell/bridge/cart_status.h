#pragma once

// The cart status of the one booking attempt the user may still have to finish, and its
// numbered snapshot. Times are seconds since 1970.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/grab/reservation_reconciler.h"

namespace tarnbell {

enum class CartStatusPhase { trying, inCart, customerControl, needsReview };

std::string_view rawValue(CartStatusPhase phase);
std::optional<CartStatusPhase> cartStatusPhaseFromRaw(std::string_view raw);

struct CartAttemptStatus {
    std::string attemptID;
    std::string campground;
    std::string campgroundID;
    std::string site;
    std::string url;
    std::string checkin;
    std::string checkout;
    std::vector<std::string> keys;
    CartStatusPhase phase = CartStatusPhase::trying;
    std::optional<double> holdExpiresAt;
    std::optional<double> observedAt;
    bool canOpenCart = false;
    std::string detail;
    std::optional<ReservationOutcomeSnapshot> reservationOutcome;
    bool bookingDetectionAvailable = false;
    // The booking window of this attempt was closed or replaced (not merely done with it).
    bool windowGone = false;

    // What is true at `now`: a hold that ran out, or a confirmed reservation that no longer
    // matches, reads as needing review.
    CartStatusPhase effectivePhase(double now) const;
    // Seconds left of the observed hold at `now`, when one is running.
    std::optional<double> remainingObservedSeconds(double now) const;

    friend bool operator==(const CartAttemptStatus&, const CartAttemptStatus&) = default;
};

struct CartStatusSnapshot {
    uint64_t revision = 0;
    std::optional<CartAttemptStatus> attempt;

    friend bool operator==(const CartStatusSnapshot&, const CartStatusSnapshot&) = default;
};

}  // namespace tarnbell
