#include "shell/bridge/booking_ownership.h"

#include <cmath>

#include "core/base/run_context.h"
#include "core/base/uuid.h"
#include "core/grab/hold_timers.h"
#include "core/model/page_message.h"
#include "shell/bridge/bridge_hub.h"
#include "shell/browser/web_window.h"

namespace tarnbell {

std::shared_ptr<BookingOwnership> BookingOwnership::make(const std::shared_ptr<BridgeAPI>& hub) {
    // Without a hub there is nobody to share the booking state with: a state of its own keeps
    // the rules.
    return std::make_shared<BookingOwnership>(
        hub, hub ? hub->sharedBookingState() : std::make_shared<BookingState>());
}

BookingOwnership::BookingOwnership(std::weak_ptr<BridgeAPI> hub,
                                   std::shared_ptr<BookingState> state)
    : hub_(std::move(hub)),
      state_(std::move(state)),
      reservationSessionEpoch_(randomUUIDString()) {}

bool BookingOwnership::isCurrent(const AttemptToken& token) const {
    return token && bookCurrent_ && isToken(token, bookCurrent_);
}

void BookingOwnership::postBookingState(const std::vector<std::string>& keys, bool active,
                                        std::optional<std::string> error) {
    if (auto owner = hub()) {
        owner->postToPage(PageMessage::bookingState(keys, active, error));
    }
}

void BookingOwnership::cancelTimers(const AttemptToken& token) {
    if (auto owner = hub()) {
        owner->holdTimers()->cancelRegrab(token);
        owner->holdTimers()->cancelExtend(token);
        owner->holdTimers()->cancelExpiryWarning(token);
    }
}

// ---- the attempt token ----

std::optional<std::vector<std::string>> BookingOwnership::expireIdleDatelessAttemptLocked(
    double now) {
    // A booking opened by hand without dates never ends by itself; once its window has gone
    // unused for the hands-off time it no longer blocks other bookings, sign-in checks and
    // account changes.
    if (!bookCurrent_ || bookCurrentAuto_ || bookCurrent_->hasDates() || bookHoldPlaced_) {
        return std::nullopt;
    }
    if (!std::isfinite(now) || state_->windowUsedWithin(DATELESS_HANDS_OFF_SECONDS, now)) {
        return std::nullopt;
    }
    std::vector<std::string> keys = bookCurrent_->keys;
    bookCurrent_.reset();
    bookCurrentAuto_ = false;
    return keys;
}

void BookingOwnership::expireIdleDatelessAttempt() {
    std::optional<std::vector<std::string>> dropped;
    {
        auto lock = state_->hold();
        dropped = expireIdleDatelessAttemptLocked(Clock::now());
    }
    if (dropped) {
        postBookingState(*dropped, false);
    }
}

AttemptToken BookingOwnership::currentToken() {
    expireIdleDatelessAttempt();
    auto lock = state_->hold();
    return asToken(bookCurrent_);
}

bool BookingOwnership::stillOwns(const AttemptToken& token) {
    auto lock = state_->hold();
    return token.get() == static_cast<void*>(bookCurrent_.get());
}

void BookingOwnership::beginBookingAttempt(const AttemptToken& token) {
    std::vector<std::string> keys;
    {
        auto lock = state_->hold();
        if (!isCurrent(token)) {
            return;
        }
        const auto& shown = cartStatusState_.attempt;
        if (!shown || shown->attemptID != bookCurrent_->attemptID) {
            cartStatusBeforeAttempt_ = shown;
            cartStatusWindow_.clear();
            beginReservationTracking(*bookCurrent_);
        }
        updateCartAttempt(*bookCurrent_, CartStatusPhase::trying,
                          "Trying to add this campsite. A cart has not been verified.", false,
                          std::nullopt, true);
        keys = bookCurrent_->keys;
    }
    postBookingState(keys, true);
}

void BookingOwnership::finishBookingAttempt(const AttemptToken& token) {
    std::vector<std::string> keys;
    {
        auto lock = state_->hold();
        if (!isCurrent(token)) {
            return;
        }
        const BookingHolder& holder = *bookCurrent_;
        const auto& shown = cartStatusState_.attempt;
        const bool settled = shown && shown->attemptID == holder.attemptID &&
                             shown->phase != CartStatusPhase::trying;
        if (holder.hasDates() && !settled) {
            updateCartAttempt(
                holder, CartStatusPhase::needsReview,
                "A cart has not been verified. Check the booking browser before trying again.",
                true, std::nullopt, false);
        }
        keys = holder.keys;
    }
    postBookingState(keys, false);
}

std::vector<std::string> BookingOwnership::handToUserLocked() {
    Holder old = bookCurrent_;
    bookCurrent_ = old->humanOwnedCopy();
    updateCartAttempt(*old, CartStatusPhase::customerControl,
                      "The booking browser is yours. Finish your reservation there.", true,
                      std::nullopt, false);
    return old->keys;
}

void BookingOwnership::handoffBooking(const AttemptToken& token) {
    std::vector<std::string> keys;
    {
        auto lock = state_->hold();
        if (!isCurrent(token)) {
            return;
        }
        keys = handToUserLocked();
    }
    cancelTimers(token);
    postBookingState(keys, false);
}

void BookingOwnership::noteBookingInteraction() {
    state_->noteWindowUsed(Clock::now());
    std::vector<std::string> keys;
    {
        auto lock = state_->hold();
        if (!bookCurrent_ || bookCurrent_->humanOwned) {
            return;
        }
        keys = handToUserLocked();
    }
    cancelTimers(nullptr);
    postBookingState(keys, false);
}

bool BookingOwnership::interruptBookingForRecovery(std::optional<std::string> loadFailure) {
    return BridgeAPI::runOnMainSync([&] {
               Holder old;
               bool ended = false;
               {
                   auto lock = state_->hold();
                   if (!bookCurrent_) {
                       return false;
                   }
                   old = bookCurrent_;
                   const auto& shown = cartStatusState_.attempt;
                   ended = loadFailure && !bookHoldPlaced_ && shown &&
                           shown->attemptID == old->attemptID &&
                           shown->phase == CartStatusPhase::trying;
                   if (ended) {
                       // The page never came, so nothing of this attempt reached the cart and there
                       // is nothing to review: the attempt ends, its window is free for the next
                       // one, and the cart status shows what it showed before the attempt.
                       bookCurrent_.reset();
                       bookCurrentAuto_ = false;
                       cartStatusWindow_.clear();
                       publishCartStatus(cartStatusBeforeAttempt_);
                   } else {
                       bookCurrent_ = old->humanOwnedCopy();
                       updateCartAttempt(*old, CartStatusPhase::needsReview,
                                         "The booking browser was interrupted. Review the cart "
                                         "before trying again.",
                                         true, std::nullopt, false);
                   }
               }
               cancelTimers(asToken(old));
               state_->endGrabActivity();
               postBookingState(
                   old->keys, false,
                   ended ? "The booking page did not load (" + *loadFailure + ")."
                         : std::string("The booking browser was interrupted. Review your "
                                       "cart before trying again."));
               return true;
           })
        .value_or(false);
}

void BookingOwnership::cancelBookingAutomation() {
    BridgeAPI::runOnMainSync([&] {
        Holder current;
        auto body = [&] {
            auto lock = state_->hold();
            current = bookCurrent_;
            if (current && (bookHoldPlaced_ || current->hasDates() || current->humanOwned)) {
                bookCurrent_ = current->humanOwnedCopy();
                updateCartAttempt(
                    *current, CartStatusPhase::needsReview,
                    "Tarnbell stopped managing this cart. Review it in the booking browser.", true,
                    std::nullopt, false);
            } else {
                bookCurrent_.reset();
                bookCurrentAuto_ = false;
                bookHoldPlaced_ = false;
                markCartNeedsReview(
                    "Cart management stopped. A reservation has not been confirmed.");
            }
        };
        if (QPointer<WebWindow> window = bookingWindowBox_.get()) {
            window->invalidatePendingAutomation(body);
        } else {
            body();
        }
        postBookingState(current ? current->keys : std::vector<std::string>(), false);
        state_->endGrabActivity();
        cancelTimers(asToken(current));
        if (auto owner = hub()) {
            owner->chainPool().clear();
        }
        state_->noteWindowUsed(Clock::now());
    });
}

void BookingOwnership::clearCurrent(const AttemptToken& token) {
    std::vector<std::string> keys;
    {
        auto lock = state_->hold();
        if (token && !isCurrent(token)) {
            return;
        }
        keys = bookCurrent_ ? bookCurrent_->keys : std::vector<std::string>();
        bookCurrent_.reset();
        bookCurrentAuto_ = false;
        markCartNeedsReview(
            "This attempt is no longer active. A reservation has not been confirmed.");
    }
    postBookingState(keys, false);
}

void BookingOwnership::resetAccountBookingEvidence() {
    cancelBookingAutomation();
    {
        auto lock = state_->hold();
        bookCurrent_.reset();
        bookCurrentAuto_ = false;
        bookHoldPlaced_ = false;
        cartStatusWindow_.clear();
        reservationSessionEpoch_ = randomUUIDString();
        reservationAccount_.reset();
        reservationBaseline_.reset();
        reservationAttempt_.reset();
        reservationReconciler_.reset();
        publishCartStatus(std::nullopt);
    }
    if (auto owner = hub()) {
        owner->nightsHeld().resetAccountEvidence();
    }
}

bool BookingOwnership::recoverFailedPage(const std::function<bool()>& mayRecover) {
    auto lock = state_->hold();
    if (bookCurrent_ || (mayRecover && !mayRecover())) {
        return false;
    }
    QPointer<WebWindow> window = bookingWindowBox_.get();
    return window && window->retryFailedAppNavigation();
}

// ---- the booking decision's attempts ----

BookingDecisionHost::Attempt BookingOwnership::attemptLocked(const BookingState::Held&) {
    if (!bookCurrent_) {
        return {};
    }
    return {true, bookCurrentAuto_, bookCurrent_->humanOwned, bookFiredAt_};
}

AttemptToken BookingOwnership::beginAutomaticAttemptLocked(const BookingState::Held&,
                                                           const Card& card) {
    auto holder = std::make_shared<BookingHolder>();
    holder->url = card.url;
    holder->card = card;
    holder->checkin = card.checkin;
    holder->checkout = card.checkout;
    holder->keys = card.keys;
    holder->campground = card.campground;
    holder->campgroundID = card.campgroundID;
    holder->site = card.site;
    holder->attemptID = randomUUIDString();
    bookCurrent_ = holder;
    bookCurrentAuto_ = true;
    bookFiredAt_ = Clock::now();
    // Whatever an older attempt held is no longer this attempt's hold.
    bookHoldPlaced_ = false;
    return asToken(holder);
}

}  // namespace tarnbell
