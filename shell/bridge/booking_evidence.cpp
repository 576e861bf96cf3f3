/*
 * Decides when the page observer may watch the booking window for a reservation, and turns its
 * readings into cart status. beginTracking ties an attempt to the reconciler; refresh then binds
 * the observer once that attempt is the user's and its cart can be opened. Each reading comes back
 * through accept, which tests the binding again under the book lock before the reconciler sees it,
 * and a changed outcome goes to the cart status board. The session epoch links these steps:
 * forgetAccount replaces it, so readings made under the former one no longer match.
 */
#include "shell/bridge/booking_evidence.h"

#include "core/base/run_context.h"
#include "core/base/uuid.h"
#include "shell/bridge/booking_attempt.h"
#include "shell/bridge/booking_cart_status.h"
#include "shell/bridge/booking_window.h"
#include "shell/bridge/reservation_evidence.h"
#include "shell/browser/web_window.h"

namespace tarnbell {

BookingEvidence::BookingEvidence(const BookingContext& context, const BookingAttempt& attempt,
                                 CartStatusBoard& cart, const BookingWindow& window)
    : context_(context),
      attempt_(attempt),
      cart_(cart),
      window_(window),
      sessionEpoch_(randomUUIDString()) {}

// The previous attempt's tracking goes first, so an early return leaves nothing tracked rather
// than the evidence of another attempt. tracked_ is set last, only after the reconciler has
// accepted the context.
void BookingEvidence::beginTracking(const Held&, const BookingHolder& holder) {
    tracked_.reset();
    reconciler_.reset();
    const double now = Clock::now();
    std::optional<ReservationStay> stay = reservationStay(holder);
    if (!stay) {
        return;
    }
    std::optional<ReservationAttemptContext> context =
        ReservationAttemptContext::make(holder.attemptID, *stay, account_, now);
    if (!context) {
        return;
    }
    if (reconciler_.begin(*context, baseline_, now)) {
        tracked_ = context;
    }
}

// Runs under the book lock and so leaves the main thread's observer alone. The observer may still
// be bound, but its binding carries the old epoch and fails isBindingCurrent.
void BookingEvidence::forgetAccount(const Held&) {
    sessionEpoch_ = randomUUIDString();
    account_.reset();
    baseline_.reset();
    tracked_.reset();
    reconciler_.reset();
}

std::optional<ReservationOutcomeSnapshot> BookingEvidence::outcomeFor(
    const Held&, const std::string& attemptID) const {
    if (reconciler_.snapshot().attemptID == attemptID) {
        return reconciler_.snapshot();
    }
    return std::nullopt;
}

bool BookingEvidence::detectionAvailable(const Held&, const std::string& attemptID) const {
    return tracked_ && tracked_->attemptID() == attemptID && tracked_->account().has_value();
}

void BookingEvidence::setObserver(ReservationObserver* observer) {
    if (observer_) {
        observer_->reset();
    }
    observer_ = observer;
    // Without this, a new observer on an unchanged cart would meet an equal binding in refresh and
    // not be bound.
    observedBinding_.reset();
    refresh();
}

void BookingEvidence::refresh() {
    QPointer<WebWindow> cartWindow;
    std::optional<ReservationObservationBinding> binding;
    {
        // Eligibility is decided on one consistent view under the lock, and only the window and
        // the binding leave this block. The observer is called after the release, since its
        // callbacks take the same lock.
        auto held = context_.booking().hold();
        cartWindow = cart_.cartWindow(held);
        const auto& shown = cart_.shown(held);
        const auto& current = attempt_.current(held);
        // Only a cart handed to the user, tracked for a known account, still openable in the
        // very window the hub holds.
        const bool eligible = current && current->humanOwned && tracked_ &&
                              tracked_->attemptID() == current->attemptID && tracked_->account() &&
                              tracked_->account() == account_ && shown &&
                              shown->attemptID == tracked_->attemptID() && shown->canOpenCart &&
                              cartWindow && cartWindow == window_.window();
        if (eligible) {
            binding = ReservationObservationBinding{tracked_->attemptID(), sessionEpoch_};
        }
    }
    if (binding && observer_ && observer_->validation().permitsRecognition()) {
        // A repeated refresh for the same attempt and epoch leaves the running observation as it
        // is.
        if (binding == observedBinding_) {
            return;
        }
        observedBinding_ = binding;
        // The observer is its maker's and may outlive the side: its callbacks lock the side's
        // life first.
        const std::weak_ptr<void> life = context_.life;
        const QPointer<WebWindow> weakWindow = cartWindow;
        observer_->bind(
            cartWindow, *binding,
            [this, life, weakWindow](const ReservationObservationBinding& asked) {
                // The locked pointer keeps the side's life held until the callback returns; a dead
                // side or window counts as a binding that is no longer current.
                auto alive = life.lock();
                if (!alive || !weakWindow) {
                    return false;
                }
                auto held = context_.booking().hold();
                return isBindingCurrent(held, asked, weakWindow.data());
            },
            [this, life, weakWindow, bound = *binding](const ReservationObservation& observation) {
                auto alive = life.lock();
                if (alive && weakWindow) {
                    accept(observation, bound, weakWindow);
                }
            });
        return;
    }
    if (observer_) {
        observer_->reset();
    }
    observedBinding_.reset();
}

bool BookingEvidence::isBindingCurrent(const Held& held,
                                       const ReservationObservationBinding& binding,
                                       const WebWindow* window) const {
    const auto& shown = cart_.shown(held);
    const auto& current = attempt_.current(held);
    // Two unknown accounts compare equal, so account_ is also tested for a value before the
    // binding can pass.
    return binding.sessionEpoch == sessionEpoch_ && tracked_ &&
           tracked_->attemptID() == binding.attemptID && tracked_->account() == account_ &&
           account_ && current && current->attemptID == binding.attemptID && current->humanOwned &&
           shown && shown->attemptID == binding.attemptID && shown->canOpenCart && window &&
           cart_.cartWindow(held).data() == window && window_.window().data() == window &&
           window->isAvailableForReview();
}

void BookingEvidence::accept(const ReservationObservation& observation,
                             const ReservationObservationBinding& binding,
                             const QPointer<WebWindow>& window) {
    auto held = context_.booking().hold();
    const auto& shown = cart_.shown(held);
    // The attempt, account or window may have changed since the observer was bound, so a reading
    // that no longer matches is dropped before it reaches the reconciler.
    if (!isBindingCurrent(held, binding, window.data()) ||
        observation.account.sessionEpoch() != sessionEpoch_ || !shown ||
        shown->attemptID != observation.attemptID) {
        return;
    }
    const ReservationOutcomeSnapshot outcome = reconciler_.observe(observation, Clock::now());
    // Repeated readings with the same outcome publish nothing.
    if (shown->reservationOutcome != outcome) {
        CartAttemptStatus status = *shown;
        status.reservationOutcome = outcome;
        cart_.publish(held, std::move(status));
    }
}

void BookingEvidence::navigationDidChange() {
    if (observer_) {
        observer_->navigationDidChange();
    }
}

void BookingEvidence::userDidInteract() {
    if (observer_) {
        observer_->userDidInteract();
    }
}

}  // namespace tarnbell
