#pragma once

#include <QVariantMap>

#include <memory>

#include "core/grab/grab_host.h"
#include "shell/bridge/booking_decision.h"
#include "shell/bridge/bridge_request.h"
#include "shell/bridge/cart_status.h"

namespace tarnbell {

// The booking browser's side of the hub: the booking window and its page, the attempt token
// and the whole ownership protocol, hold bookkeeping, cart status and reservation evidence. It
// is the grab driver's host (the hub builds its driver on it) and answers the "book" command.
//
// Its booking fields are guarded by the book lock of the hub's booking state, taken before the
// held-nights store and the settings store, and never held across a main-thread hop.
// Without one attached, the hub behaves as with no booking window: no page, no attempt, no
// warm-up, and "book" is refused.
class BookingSide : public GrabHost {
  public:
    using GrabHost::clearCurrent;
    using GrabHost::openBooking;

    // Hold timers cancelled and the cart status marked for review; called by "stop_watching".
    // Any thread; the body runs on the main thread and the caller waits.
    virtual void cancelBookingAutomation() = 0;
    // The "book" command's reply (main thread).
    virtual QVariantMap handleBook(const BookArguments& arguments) = 0;
    // A copy of the cart status, read under the book lock. Any thread.
    virtual CartStatusSnapshot cartStatusSnapshot() = 0;
    // Hands the window of the attempt's cart to the user; false when it cannot (main thread).
    virtual bool openExistingCart(const std::string& attemptID) = 0;

    // For the booking decision, with the book lock held: the current attempt, and a new
    // automatic attempt for an opening made current (it replaces any earlier one).
    virtual BookingDecisionHost::Attempt attemptLocked(const BookingState::Held& held) = 0;
    virtual AttemptToken beginAutomaticAttemptLocked(const BookingState::Held& held,
                                                     const Card& card) = 0;
};

// The account commands' side: sign-in, the stored password and the account's e-mail. Without
// one attached, "sign_in", "save_credentials" and "forget_credentials" fail and change nothing.
class AccountSide {
  public:
    virtual ~AccountSide() = default;
    // Main thread; each answers the command's reply.
    virtual QVariantMap handleSignIn() = 0;
    virtual QVariantMap handleSaveCredentials(const SaveCredentialsArguments& arguments) = 0;
    virtual QVariantMap handleForgetCredentials() = 0;
};

}  // namespace tarnbell
