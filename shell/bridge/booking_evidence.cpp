// The reservation evidence of the current attempt: what the page observer may watch, and what it
// saw, while the user finishes a verified cart.

#include "shell/bridge/booking_ownership.h"

#include "core/base/run_context.h"
#include "shell/bridge/reservation_evidence.h"
#include "shell/browser/web_window.h"

namespace tarnbell {

void BookingOwnership::beginReservationTracking(const BookingHolder& holder) {
    reservationAttempt_.reset();
    reservationReconciler_.reset();
    const double now = Clock::now();
    std::optional<ReservationStay> stay = reservationStay(holder);
    if (!stay) {
        return;
    }
    std::optional<ReservationAttemptContext> context =
        ReservationAttemptContext::make(holder.attemptID, *stay, reservationAccount_, now);
    if (!context) {
        return;
    }
    if (reservationReconciler_.begin(*context, reservationBaseline_, now)) {
        reservationAttempt_ = context;
    }
}

void BookingOwnership::setReservationObserver(std::shared_ptr<ReservationObserver> observer) {
    if (reservationObserver_) {
        reservationObserver_->reset();
    }
    reservationObserver_ = std::move(observer);
    reservationObservedBinding_.reset();
    refreshReservationEvidence();
}

void BookingOwnership::refreshReservationEvidence() {
    QPointer<WebWindow> cartWindow;
    std::optional<ReservationObservationBinding> binding;
    {
        auto lock = state_->hold();
        cartWindow = cartStatusWindow_;
        const auto& shown = cartStatusState_.attempt;
        // Only a cart handed to the user, tracked for a known account, still openable in the
        // very window the hub holds.
        const bool eligible = bookCurrent_ && bookCurrent_->humanOwned && reservationAttempt_ &&
                              reservationAttempt_->attemptID() == bookCurrent_->attemptID &&
                              reservationAttempt_->account() &&
                              reservationAttempt_->account() == reservationAccount_ && shown &&
                              shown->attemptID == reservationAttempt_->attemptID() &&
                              shown->canOpenCart && cartWindow &&
                              cartWindow == bookingWindowBox_.get();
        if (eligible) {
            binding = ReservationObservationBinding{reservationAttempt_->attemptID(),
                                                    reservationSessionEpoch_};
        }
    }
    if (binding && reservationObserver_ &&
        reservationObserver_->validation().permitsRecognition()) {
        if (binding == reservationObservedBinding_) {
            return;
        }
        reservationObservedBinding_ = binding;
        std::weak_ptr<BookingOwnership> weak = weak_from_this();
        const QPointer<WebWindow> weakWindow = cartWindow;
        reservationObserver_->bind(
            cartWindow, *binding,
            [weak, weakWindow](const ReservationObservationBinding& asked) {
                auto self = weak.lock();
                if (!self || !weakWindow) {
                    return false;
                }
                auto lock = self->state_->hold();
                return self->isReservationBindingCurrentLocked(asked, weakWindow.data());
            },
            [weak, weakWindow, held = *binding](const ReservationObservation& observation) {
                auto self = weak.lock();
                if (self && weakWindow) {
                    self->acceptReservationObservation(observation, held, weakWindow);
                }
            });
        return;
    }
    if (reservationObserver_) {
        reservationObserver_->reset();
    }
    reservationObservedBinding_.reset();
}

bool BookingOwnership::isReservationBindingCurrentLocked(
    const ReservationObservationBinding& binding, const WebWindow* window) const {
    const auto& shown = cartStatusState_.attempt;
    return binding.sessionEpoch == reservationSessionEpoch_ && reservationAttempt_ &&
           reservationAttempt_->attemptID() == binding.attemptID &&
           reservationAttempt_->account() == reservationAccount_ && reservationAccount_ &&
           bookCurrent_ && bookCurrent_->attemptID == binding.attemptID &&
           bookCurrent_->humanOwned && shown && shown->attemptID == binding.attemptID &&
           shown->canOpenCart && window && cartStatusWindow_.data() == window &&
           bookingWindowBox_.get().data() == window && window->isAvailableForReview();
}

void BookingOwnership::acceptReservationObservation(const ReservationObservation& observation,
                                                    const ReservationObservationBinding& binding,
                                                    const QPointer<WebWindow>& window) {
    auto lock = state_->hold();
    const auto& shown = cartStatusState_.attempt;
    if (!isReservationBindingCurrentLocked(binding, window.data()) ||
        observation.account.sessionEpoch() != reservationSessionEpoch_ || !shown ||
        shown->attemptID != observation.attemptID) {
        return;
    }
    const ReservationOutcomeSnapshot outcome =
        reservationReconciler_.observe(observation, Clock::now());
    if (shown->reservationOutcome != outcome) {
        CartAttemptStatus status = *shown;
        status.reservationOutcome = outcome;
        publishCartStatus(std::move(status));
    }
}

}  // namespace tarnbell
