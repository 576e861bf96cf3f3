#pragma once

// The reservation evidence of the current attempt: the account it is tracked for, the
// reconciler of what the page observer reads, and the binding of that observer to the cart's
// window while the user finishes a verified cart.
//
// The tracking sits under the book lock (operations that need it take the lock as proof); the
// observer and its binding are the main thread's. The observer is its maker's QObject, watched
// here: it may go at any time, and the side just stops binding it.

#include <QPointer>

#include <optional>
#include <string>

#include "core/grab/reservation_reconciler.h"
#include "shell/bridge/booking_context.h"
#include "shell/bridge/booking_holder.h"
#include "shell/browser/reservation_observer.h"

namespace tarnbell {

class BookingAttempt;
class BookingWindow;
class CartStatusBoard;
class WebWindow;

class BookingEvidence {
  public:
    using Held = BookingState::Held;

    BookingEvidence(const BookingContext& context, const BookingAttempt& attempt,
                    CartStatusBoard& cart, const BookingWindow& window);
    BookingEvidence(const BookingEvidence&) = delete;
    BookingEvidence& operator=(const BookingEvidence&) = delete;

    // ---- with the book lock held ----

    // A new attempt: tracked when its stay is valid and the reconciler takes it.
    void beginTracking(const Held&, const BookingHolder& holder);
    // A new account: a new session epoch, and nothing of the previous account's evidence.
    void forgetAccount(const Held&);
    // The reconciler's outcome while it reconciles this attempt.
    std::optional<ReservationOutcomeSnapshot> outcomeFor(const Held&,
                                                         const std::string& attemptID) const;
    // The attempt is tracked for a known account.
    bool detectionAvailable(const Held&, const std::string& attemptID) const;

    // ---- main thread ----

    // The page observer of a handed-over cart's window, or none (none at launch).
    void setObserver(ReservationObserver* observer);
    // Binds the observer to the cart window and attempt while the user finishes a verified
    // cart on a known account, else unbinds it (takes the book lock itself).
    void refresh();
    // A reading from the observer, for the binding and window it was bound to.
    void accept(const ReservationObservation& observation,
                const ReservationObservationBinding& binding, const QPointer<WebWindow>& window);
    // The booking window's navigation and the user's activity in it, for the observer.
    void navigationDidChange();
    void userDidInteract();

  private:
    bool isBindingCurrent(const Held& held, const ReservationObservationBinding& binding,
                          const WebWindow* window) const;

    const BookingContext& context_;
    const BookingAttempt& attempt_;
    CartStatusBoard& cart_;
    const BookingWindow& window_;

    // Under the book lock.
    std::string sessionEpoch_;
    std::optional<ReservationAccountContext> account_;
    std::optional<ReservationAccountBaseline> baseline_;
    std::optional<ReservationAttemptContext> tracked_;
    ReservationReconciler reconciler_{120, 300};

    // Main thread only, outside the book lock.
    QPointer<ReservationObserver> observer_;
    std::optional<ReservationObservationBinding> observedBinding_;
};

}  // namespace tarnbell
