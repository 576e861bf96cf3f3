#pragma once

// The booking side's attempt: the one token that owns the booking window at a time (automatic
// or the user's), its start, hand-over to the user, interruption and end, and the cart status
// each step leaves. The token and whether it is automatic sit under the book lock.
//
// Operations that take no lock proof take the book lock themselves and post page messages and
// cancel hold timers only after releasing it; nothing here waits for the main thread holding it.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/model/card.h"
#include "shell/bridge/booking_context.h"
#include "shell/bridge/booking_decision.h"
#include "shell/bridge/booking_holder.h"

namespace tarnbell {

class BookingEvidence;
class BookingHold;
class BookingWindow;
class CartStatusBoard;

class BookingAttempt {
  public:
    using Held = BookingState::Held;
    using Holder = std::shared_ptr<BookingHolder>;

    // A manual attempt without dates stops being current once the booking window has gone
    // unused this long.
    static constexpr double DATELESS_HANDS_OFF_SECONDS = 180;

    BookingAttempt(const BookingContext& context, BookingHold& hold, CartStatusBoard& cart,
                   BookingEvidence& evidence, BookingWindow& window);
    BookingAttempt(const BookingAttempt&) = delete;
    BookingAttempt& operator=(const BookingAttempt&) = delete;

    // ---- with the book lock held ----

    const Holder& current(const Held&) const { return current_; }
    // The token is the current attempt's (a missing token never is).
    bool isCurrent(const Held&, const AttemptToken& token) const;
    bool automatic(const Held&) const { return automatic_; }
    BookingDecisionHost::Attempt attemptLocked(const Held& held) const;
    // A new automatic attempt for the opening replaces any earlier one.
    AttemptToken beginAutomaticLocked(const Held& held, const Card& card);
    // The user's own booking becomes current.
    void beginManualLocked(const Held& held, Holder holder);
    // The current attempt becomes the user's (its automation stops, its cart status goes on);
    // answers its night keys. With an attempt current.
    std::vector<std::string> handToUserLocked(const Held& held);
    // What an attempt dropped whole (window closed, account changed) leaves behind.
    struct Dropped {
        std::vector<std::string> keys;
        bool automatic = false;
        bool held = false;
    };
    // No attempt and no hold any more.
    Dropped dropLocked(const Held& held);

    // ---- any thread ----

    AttemptToken currentToken();
    bool stillOwns(const AttemptToken& token);
    void begin(const AttemptToken& token);
    void finish(const AttemptToken& token);
    void handoff(const AttemptToken& token);
    // Drops the attempt when it is this token (a missing token: whatever is current).
    void clear(const AttemptToken& token);
    void tellEnded(const AttemptToken& token, const std::string& why);
    // Drops a dateless manual attempt whose window has gone unused.
    void expireIdleDateless();

    // ---- main thread ----

    // The user used the window: the current attempt becomes the user's.
    void noteInteraction();
    // A failure or a sleep interrupted the page; true when an attempt was interrupted. With the
    // platform's description of a page that did not load, an attempt that had nothing in the
    // cart ends instead, saying so, and the cart status goes back to what it showed before it.
    bool interruptForRecovery(std::optional<std::string> loadFailure);
    // Hold timers cancelled and the cart status marked for review (any thread; the body runs on
    // the main thread while the caller waits).
    void cancelAutomation();
    // Opens the booking page for the token; true when it still owns it afterwards (any thread).
    bool show(const std::optional<std::string>& url, bool reveal, const AttemptToken& token);
    // Hands the window of a verified or handed-over cart to the user.
    bool openExistingCart(const std::string& attemptID);

  private:
    std::optional<std::vector<std::string>> expireIdleDatelessLocked(const Held& held, double now);

    const BookingContext& context_;
    BookingHold& hold_;
    CartStatusBoard& cart_;
    BookingEvidence& evidence_;
    BookingWindow& window_;

    // Under the book lock.
    Holder current_;
    bool automatic_ = false;
};

}  // namespace tarnbell
