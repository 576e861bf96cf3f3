#pragma once

// The booking side's hold: whether the current attempt holds a verified cart, when its hold
// clock started (moved on by each extension), and the nights it covers. The two facts sit under
// the book lock; they belong to whichever attempt is current, so a new attempt restarts them.

#include <optional>
#include <string>

#include "core/model/cart_hold_observation.h"
#include "shell/bridge/booking_context.h"

namespace tarnbell {

class BookingAttempt;
class BookingWindow;
class CartStatusBoard;

class BookingHold {
  public:
    using Held = BookingState::Held;

    BookingHold(const BookingContext& context, const BookingAttempt& attempt, CartStatusBoard& cart,
                const BookingWindow& window);
    BookingHold(const BookingHold&) = delete;
    BookingHold& operator=(const BookingHold&) = delete;

    // ---- with the book lock held ----

    bool placed(const Held&) const { return placed_; }
    double firedAt(const Held&) const { return firedAt_; }
    // A new attempt fired at `at`, holding nothing yet.
    void start(const Held&, double at) {
        firedAt_ = at;
        placed_ = false;
    }
    void forget(const Held&) { placed_ = false; }

    // ---- any thread ----

    // None unless the token is current; never records a hold without a verified cart.
    std::optional<bool> record(const AttemptToken& token);
    // Records a verified hold seen at that page generation of the booking window, for the
    // current token, while the observation holds; answers whether the attempt is automatic.
    std::optional<bool> record(const AttemptToken& token, const CartHoldObservation& observation,
                               int64_t pageGeneration);
    double placedAt();
    bool isPlaced();
    // Forgets the hold; a cart shown as verified or handed over then needs review.
    void clear();
    void clear(const AttemptToken& token);
    void extend(const AttemptToken& token, double seconds);
    bool stillHolding(const AttemptToken& token);
    void noteNightsHeld(const std::optional<std::string>& checkin,
                        const std::optional<std::string>& checkout, const std::string& why);

  private:
    const BookingContext& context_;
    const BookingAttempt& attempt_;
    CartStatusBoard& cart_;
    const BookingWindow& window_;

    // Under the book lock.
    bool placed_ = false;
    double firedAt_ = 0;
};

}  // namespace tarnbell
