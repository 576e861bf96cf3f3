#pragma once

// The booking side's cart status: the numbered snapshots of the current attempt's cart, the
// window its cart was seen in, and what it showed before the current attempt replaced it. Each
// new snapshot goes to the main thread for the hub's observer, after a refresh of the
// reservation evidence.
//
// Everything but snapshot() runs with the book lock held, which each operation takes as proof.

#include <QPointer>

#include <optional>
#include <string>

#include "core/model/cart_hold_observation.h"
#include "shell/bridge/booking_context.h"
#include "shell/bridge/booking_holder.h"
#include "shell/bridge/cart_status.h"

namespace tarnbell {

class BookingEvidence;
class BookingWindow;
class WebWindow;

class CartStatusBoard {
  public:
    using Held = BookingState::Held;

    CartStatusBoard(const BookingContext& context, const BookingWindow& window,
                    BookingEvidence& evidence);
    CartStatusBoard(const CartStatusBoard&) = delete;
    CartStatusBoard& operator=(const CartStatusBoard&) = delete;

    // A copy, read under the book lock. Any thread.
    CartStatusSnapshot snapshot() const;

    // ---- with the book lock held ----

    const std::optional<CartAttemptStatus>& shown(const Held&) const { return state_.attempt; }
    // Whether the shown attempt is this one.
    bool shows(const Held& held, const std::string& attemptID) const;
    // The window the shown cart was seen in, while it lives.
    QPointer<WebWindow> cartWindow(const Held&) const { return cartWindow_; }
    void setCartWindow(const Held&, QPointer<WebWindow> window) { cartWindow_ = window; }
    void clearCartWindow(const Held&) { cartWindow_.clear(); }

    // Numbers and publishes the attempt's status unless it is what is shown already.
    void publish(const Held& held, std::optional<CartAttemptStatus> attempt);
    // The shown cart needs the user's review: it cannot be opened, and says why.
    void markNeedsReview(const Held& held, const std::string& detail, bool windowGone = false);
    // The holder's attempt in this phase: its hold observed now, kept from before, or (with
    // `clearWindow`) forgotten; openable when asked and its cart's window is the booking window.
    void updateAttempt(const Held& held, const BookingHolder& holder, CartStatusPhase phase,
                       const std::string& detail, bool openRequested,
                       const std::optional<CartHoldObservation>& observation, bool clearWindow);
    // A new attempt takes the board: what it showed is kept for a page that then does not load,
    // and no window holds the new attempt's cart yet.
    void beginAttempt(const Held& held);
    // The attempt's page never came: the board shows again what it showed before it.
    void restoreBeforeAttempt(const Held& held);
    // A window other than the cart's is adopted: the cart's window is gone.
    void windowReplaced(const Held& held, const WebWindow* window);
    // Nothing shown, no cart window (a new account).
    void clear(const Held& held);

  private:
    const BookingContext& context_;
    const BookingWindow& window_;
    BookingEvidence& evidence_;

    // Under the book lock.
    CartStatusSnapshot state_;
    QPointer<WebWindow> cartWindow_;
    std::optional<CartAttemptStatus> beforeAttempt_;
};

}  // namespace tarnbell
