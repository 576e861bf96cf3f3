// The booking side's cart status: its numbered snapshots, published to the main thread, and the
// hand-over of a verified cart's window to the user.

#include "shell/bridge/booking_ownership.h"

#include "core/base/main_queue.h"
#include "core/base/run_context.h"
#include "shell/bridge/bridge_hub.h"
#include "shell/browser/web_window.h"

namespace tarnbell {

namespace {

// On the main thread after what was posted before, never inline: callers hold the book lock.
void postLater(std::function<void()> work) {
    postToMain(RunContext::current()->bindMain(std::move(work)));
}

}  // namespace

void BookingOwnership::setCartStatusObserver(CartObserver observer) {
    if (auto owner = hub()) {
        owner->setOnCartStatusChange(std::move(observer));
    }
}

CartStatusSnapshot BookingOwnership::cartStatusSnapshot() {
    auto lock = state_->hold();
    return cartStatusState_;
}

void BookingOwnership::publishCartStatus(std::optional<CartAttemptStatus> attempt) {
    if (attempt == cartStatusState_.attempt) {
        return;
    }
    cartStatusState_.revision += 1;  // wraps at 2^64
    cartStatusState_.attempt = std::move(attempt);
    const CartStatusSnapshot snapshot = cartStatusState_;
    // The evidence is refreshed before the observer sees the snapshot: both go to the main
    // thread in this order.
    if (std::shared_ptr<BookingOwnership> self = weak_from_this().lock()) {
        postLater([self] { self->refreshReservationEvidence(); });
    }
    std::shared_ptr<BridgeAPI> owner = hub();
    if (CartObserver observer = owner ? owner->onCartStatusChange() : nullptr) {
        postLater([observer, snapshot] { observer(snapshot); });
    }
}

void BookingOwnership::markCartNeedsReview(const std::string& detail, bool windowGone) {
    cartStatusWindow_.clear();
    if (!cartStatusState_.attempt) {
        return;
    }
    CartAttemptStatus status = *cartStatusState_.attempt;
    status.phase = CartStatusPhase::needsReview;
    status.canOpenCart = false;
    status.detail = detail;
    status.windowGone = status.windowGone || windowGone;
    publishCartStatus(std::move(status));
}

void BookingOwnership::updateCartAttempt(const BookingHolder& holder, CartStatusPhase phase,
                                         const std::string& detail, bool openRequested,
                                         const std::optional<CartHoldObservation>& observation,
                                         bool clearWindow) {
    std::optional<CartAttemptStatus> previous;
    if (cartStatusState_.attempt && cartStatusState_.attempt->attemptID == holder.attemptID) {
        previous = cartStatusState_.attempt;
    }
    CartAttemptStatus status;
    if (clearWindow) {
        status.observedAt.reset();
        status.holdExpiresAt.reset();
    } else if (observation) {
        status.observedAt = observation->observedAt;
        status.holdExpiresAt = observation->observedAt + observation->remainingSeconds;
    } else if (previous) {
        status.observedAt = previous->observedAt;
        status.holdExpiresAt = previous->holdExpiresAt;
    }
    if (phase == CartStatusPhase::customerControl && previous &&
        previous->phase == CartStatusPhase::needsReview) {
        status.phase = CartStatusPhase::needsReview;
        status.detail = previous->detail;
    } else {
        status.phase = phase;
        status.detail = detail;
    }
    const QPointer<WebWindow> cartWindow = cartStatusWindow_;
    status.canOpenCart = openRequested && cartWindow && cartWindow == bookingWindowBox_.get();
    if (reservationReconciler_.snapshot().attemptID == holder.attemptID) {
        status.reservationOutcome = reservationReconciler_.snapshot();
    }
    status.windowGone = previous && previous->windowGone;
    status.bookingDetectionAvailable = reservationAttempt_ &&
                                       reservationAttempt_->attemptID() == holder.attemptID &&
                                       reservationAttempt_->account().has_value();
    status.attemptID = holder.attemptID;
    status.campground = holder.campground;
    status.campgroundID = holder.campgroundID;
    status.site = holder.site;
    status.url = holder.url;
    status.checkin = holder.checkin;
    status.checkout = holder.checkout;
    status.keys = holder.keys;
    publishCartStatus(std::move(status));
}

bool BookingOwnership::openExistingCart(const std::string& attemptID) {
    QPointer<WebWindow> window = bookingWindowBox_.get();
    Holder token;
    {
        auto lock = state_->hold();
        const auto& shown = cartStatusState_.attempt;
        const QPointer<WebWindow> cartWindow = cartStatusWindow_;
        if (!bookCurrent_ || bookCurrent_->attemptID != attemptID || !shown ||
            shown->attemptID != attemptID || !shown->canOpenCart || !cartWindow || !window ||
            cartWindow != window || !window->isAvailableForReview()) {
            return false;
        }
        token = bookCurrent_;
        // The hand-over happens inside the invalidation, before the older scripts are failed,
        // so that their callbacks run without the lock.
        window->invalidatePendingAutomation([&] {
            bookCurrent_ = token->humanOwnedCopy();
            updateCartAttempt(*token, CartStatusPhase::customerControl,
                              "The booking browser is yours. Finish your reservation there.", true,
                              std::nullopt, false);
            lock.unlock();
        });
    }
    state_->noteWindowUsed(Clock::now());
    cancelTimers(asToken(token));
    postBookingState(token->keys, false);
    // The hand-over's callbacks may have closed the window meanwhile.
    if (window) {
        window->show();
    }
    return true;
}

}  // namespace tarnbell
