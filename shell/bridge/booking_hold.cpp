// The booking side's hold bookkeeping: the verified hold of the current attempt, its extensions
// and the nights it covers.

#include "shell/bridge/booking_ownership.h"

#include <cmath>

#include "core/base/run_context.h"
#include "shell/bridge/bridge_hub.h"
#include "shell/browser/web_window.h"

namespace tarnbell {

namespace {

// How long the service holds a site in the cart from the moment it was added.
constexpr double HOLD_LENGTH_SECONDS = 900;

}  // namespace

std::optional<bool> BookingOwnership::recordHoldPlaced(const AttemptToken& token) {
    auto lock = state_->hold();
    return isCurrent(token) ? std::optional<bool>(false) : std::nullopt;
}

std::optional<bool> BookingOwnership::recordHoldPlaced(const AttemptToken& token,
                                                       const CartHoldObservation& observation,
                                                       int64_t pageGeneration) {
    return BridgeAPI::runOnMainSync([&]() -> std::optional<bool> {
               QPointer<WebWindow> window = bookingWindowBox_.get();
               if (!window || window->navigationGeneration() != pageGeneration) {
                   return std::nullopt;
               }
               auto lock = state_->hold();
               if (!isCurrent(token) || !observation.isActive(Clock::now())) {
                   return std::nullopt;
               }
               bookHoldPlaced_ = true;
               bookFiredAt_ = observation.holdClockStart();
               cartStatusWindow_ = window;
               updateCartAttempt(*bookCurrent_, CartStatusPhase::inCart,
                                 "A matching cart was verified. Finish your reservation in "
                                 "Recreation.gov.",
                                 true, observation, false);
               return bookCurrentAuto_;
           })
        .value_or(std::nullopt);
}

double BookingOwnership::holdPlacedAt() {
    auto lock = state_->hold();
    return bookFiredAt_;
}

bool BookingOwnership::holdPlaced() {
    auto lock = state_->hold();
    return bookHoldPlaced_;
}

void BookingOwnership::clearHoldPlaced() {
    auto lock = state_->hold();
    bookHoldPlaced_ = false;
    if (bookCurrent_) {
        const auto& shown = cartStatusState_.attempt;
        if (shown && shown->attemptID == bookCurrent_->attemptID &&
            (shown->phase == CartStatusPhase::inCart ||
             shown->phase == CartStatusPhase::customerControl)) {
            updateCartAttempt(*bookCurrent_, CartStatusPhase::needsReview,
                              "The previous cart is no longer verified. Review the booking "
                              "browser.",
                              true, std::nullopt, true);
        }
    }
}

void BookingOwnership::clearHoldPlaced(const AttemptToken& token) {
    {
        auto lock = state_->hold();
        if (!isCurrent(token)) {
            return;
        }
    }
    clearHoldPlaced();
}

void BookingOwnership::extendFiredAt(const AttemptToken& token, double seconds) {
    auto lock = state_->hold();
    if (!std::isfinite(seconds) || seconds <= 0 || !bookHoldPlaced_ || !bookCurrent_ ||
        (token && !isCurrent(token))) {
        return;
    }
    bookFiredAt_ += seconds;
    const BookingHolder& holder = *bookCurrent_;
    // The cart sheet counts the hold down from its observed end, which the extension moved.
    const auto& shown = cartStatusState_.attempt;
    if (shown && shown->attemptID == holder.attemptID && shown->holdExpiresAt) {
        CartAttemptStatus status = *shown;
        *status.holdExpiresAt += seconds;
        publishCartStatus(std::move(status));
    }
    const std::string why =
        holder.card ? holder.card->campground + " " + holder.card->site : holder.checkin;
    if (auto owner = hub()) {
        owner->nightsHeld().note(holder.checkin, holder.checkout, why,
                                 bookFiredAt_ + HOLD_LENGTH_SECONDS);
    }
}

bool BookingOwnership::stillHolding(const AttemptToken& token) {
    auto lock = state_->hold();
    return token.get() == static_cast<void*>(bookCurrent_.get()) && bookHoldPlaced_;
}

void BookingOwnership::noteNightsHeld(const std::optional<std::string>& checkin,
                                      const std::optional<std::string>& checkout,
                                      const std::string& why) {
    auto lock = state_->hold();
    if (!bookHoldPlaced_ || !bookCurrent_ || !checkin || !checkout ||
        *checkin != bookCurrent_->checkin || *checkout != bookCurrent_->checkout) {
        return;
    }
    if (auto owner = hub()) {
        owner->nightsHeld().note(checkin, checkout, why, bookFiredAt_ + HOLD_LENGTH_SECONDS);
    }
}

void BookingOwnership::noteOwnCartClosure(const std::string& url,
                                          const std::optional<std::string>& checkin,
                                          const std::optional<std::string>& checkout) {
    if (auto owner = hub()) {
        owner->nightsHeld().noteOwnCartClosure(url, checkin, checkout);
    }
}

void BookingOwnership::noteRefused(const std::optional<std::string>& campgroundID,
                                   const std::optional<std::string>& checkin,
                                   const std::optional<std::string>& checkout,
                                   const std::string& why) {
    if (auto owner = hub()) {
        owner->nightsHeld().noteRefused(campgroundID, checkin, checkout, why);
    }
}

}  // namespace tarnbell
