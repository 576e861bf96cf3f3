#pragma once

// The hub's booking side: the one booking window and its page, the rule that one attempt token
// at a time owns it, the bookkeeping of a verified hold, the cart status with its numbered
// snapshots, the reservation evidence of the current attempt, and the "book" command.
//
// Booking fields are guarded by the book lock of the booking state it shares with the hub, taken
// before the held-nights store and the settings store; nothing waits for the main thread while
// holding it. Page messages go out after the lock is released.
//
// Its members are defined by concern: the attempt token in booking_ownership.cpp, the window in
// booking_window.cpp, the hold in booking_hold.cpp, the cart status in booking_cart_status.cpp,
// the reservation evidence in booking_evidence.cpp, "book" in book_command.cpp, and the grab's
// questions answered from the hub in booking_grab_host.cpp.

#include <QPointer>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/base/locks.h"
#include "core/grab/reservation_reconciler.h"
#include "shell/bridge/booking_holder.h"
#include "shell/bridge/booking_side.h"
#include "shell/bridge/booking_state.h"
#include "shell/bridge/cart_status.h"
#include "shell/browser/reservation_observer.h"

namespace tarnbell {

class BookingPage;
class BridgeAPI;
class WebWindow;

class BookingOwnership : public BookingSide, public std::enable_shared_from_this<BookingOwnership> {
  public:
    using BookingSide::openBooking;
    using GrabHost::bookLog;
    using GrabHost::clearHoldPlaced;
    using GrabHost::recordHoldPlaced;
    using GrabHost::showBooking;

    // The factory's windows belong to whoever made it; the side only watches them.
    using WindowFactory = std::function<WebWindow*()>;
    using CartObserver = std::function<void(const CartStatusSnapshot&)>;

    // Made for a hub, which holds it once attached (the side holds the hub weakly).
    static std::shared_ptr<BookingOwnership> make(const std::shared_ptr<BridgeAPI>& hub);

    // ---- the window ----

    // A fresh hidden booking window on the site's home page, used whenever the user closed one.
    void setWindowFactory(WindowFactory factory) { makeBookingWindow_ = std::move(factory); }
    // Main thread: installs a window (or none) as the booking window and wires its callbacks.
    // The window stays its owner's; the side copes with its going at any time.
    void adopt(WebWindow* window);
    // Main thread: the window's close callback.
    void bookingClosed();
    // Followed on the main thread only.
    QPointer<WebWindow> bookingWindow() const { return bookingWindowBox_.get(); }

    // Loads the address (when given) and/or brings the window forward. False with an error
    // when there is no window, or when an address was given that the window will not load. A
    // reveal the user asked for counts as the user's use of the window; the automation's does not.
    struct Opened {
        bool ok = false;
        std::string error;
    };
    Opened openBookingPage(const std::optional<std::string>& url, bool reveal,
                           bool userAsked = true);
    // Why the window would not load this booking page, or none when it would.
    static std::optional<std::string> pageRefusal(const WebWindow& window,
                                                  const std::optional<std::string>& url);

    // ---- the attempt token ----

    // The user used the window: the current attempt becomes the user's (main thread).
    void noteBookingInteraction();
    // A failure or a sleep interrupted the page; true when an attempt was interrupted. With the
    // platform's description of a page that did not load, an attempt that had nothing in the
    // cart ends instead, saying so, and the cart status goes back to what it showed before it.
    bool interruptBookingForRecovery(std::optional<std::string> loadFailure = std::nullopt);
    // Forgets every attempt, hold and piece of evidence of the previous account (main thread).
    void resetAccountBookingEvidence();
    // Reloads a booking page that failed to load, under the book lock, unless an attempt is current
    // or `mayRecover` says no; whether it reloaded (main thread).
    bool recoverFailedPage(const std::function<bool()>& mayRecover);

    // ---- cart status ----

    CartStatusSnapshot cartStatusSnapshot() override;
    // Replaces the hub's cart-status observer, called on the main thread with every new snapshot.
    void setCartStatusObserver(CartObserver observer);
    // Hands the window of a verified or handed-over cart to the user (main thread).
    bool openExistingCart(const std::string& attemptID) override;

    // ---- reservation evidence ----

    // The page observer of a handed-over cart's window (none at launch; main thread).
    void setReservationObserver(std::shared_ptr<ReservationObserver> observer);
    // Binds the observer to the cart window and attempt while the user finishes a verified
    // cart on a known account, else unbinds it (main thread; takes the book lock itself).
    void refreshReservationEvidence();
    // A reading from the observer, for the binding and window it was bound to (main thread).
    void acceptReservationObservation(const ReservationObservation& observation,
                                      const ReservationObservationBinding& binding,
                                      const QPointer<WebWindow>& window);

    // ---- hooks the session watcher and the booking decision install ----

    std::function<void()> sessionRepairHook;  // signs the browser in again; may be empty
    std::function<void()> sessionSleep;       // the watcher's steps for a sleep
    std::function<void()> sessionWake;        // and for the wake
    std::function<bool()> accountChanging;    // an account change is under way

    // ---- GrabHost: the attempt ----

    void tryNextOpening(const std::optional<std::string>& missedSite) override;
    void beginBookingAttempt(const AttemptToken& token) override;
    void handoffBooking(const AttemptToken& token) override;
    void finishBookingAttempt(const AttemptToken& token) override;
    AttemptToken currentToken() override;
    bool stillOwns(const AttemptToken& token) override;
    void clearCurrent(const AttemptToken& token) override;
    void tellAttemptEnded(const AttemptToken& token, const std::string& why) override;
    void bookLog(const std::string& text, LogKind kind) override;
    Settings liveSettings() override;
    SessionRepair sessionRepair() override { return sessionRepairHook; }

    // ---- GrabHost: the booking page ----

    std::shared_ptr<PageDriver> page() override;
    bool isCurrentPage(const PageDriver& page) override;
    double bookingLastUsed() override;
    bool seedSearchDates(const std::optional<std::string>& checkin,
                         const std::optional<std::string>& checkout) override;
    void openBooking(const std::optional<std::string>& url, bool reveal) override;
    void revealBooking() override;
    void dumpBooking(const std::string&, bool) override {}

    // ---- GrabHost: the hold ----

    bool recordHoldPlaced() override { return false; }
    double holdPlacedAt() override;
    void noteNightsHeld(const std::optional<std::string>& checkin,
                        const std::optional<std::string>& checkout,
                        const std::string& why) override;
    void noteOwnCartClosure(const std::string& url, const std::optional<std::string>& checkin,
                            const std::optional<std::string>& checkout) override;
    void noteRefused(const std::optional<std::string>& campgroundID,
                     const std::optional<std::string>& checkin,
                     const std::optional<std::string>& checkout, const std::string& why) override;
    void clearHoldPlaced() override;
    bool holdPlaced() override;
    void extendFiredAt(const AttemptToken& token, double seconds) override;
    bool stillHolding(const AttemptToken& token) override;
    void grabHeartbeat() override;
    void noteCarted(const std::string& site, const std::string& campground,
                    double seconds) override;
    void runAutoCheckout(PageDriver& page, bool rehearseOnly) override;
    std::optional<GrabFacts> lastGrab() override;
    void setLastGrab(std::optional<GrabFacts> facts) override;
    void modifyLastGrab(const std::function<void(std::optional<GrabFacts>&)>& change) override;

    // ---- GrabHost: across the roles ----

    std::optional<bool> recordHoldPlaced(const AttemptToken& token) override;
    std::optional<bool> recordHoldPlaced(const AttemptToken& token,
                                         const CartHoldObservation& observation,
                                         int64_t pageGeneration) override;
    void clearHoldPlaced(const AttemptToken& token) override;
    bool showBooking(const std::optional<std::string>& url, bool reveal,
                     const AttemptToken& token) override;

    // ---- BookingSide ----

    void cancelBookingAutomation() override;
    QVariantMap handleBook(const BookArguments& arguments) override;
    BookingDecisionHost::Attempt attemptLocked(const BookingState::Held& held) override;
    AttemptToken beginAutomaticAttemptLocked(const BookingState::Held& held,
                                             const Card& card) override;

    // A manual attempt without dates stops being current once the booking window has gone
    // unused this long.
    static constexpr double DATELESS_HANDS_OFF_SECONDS = 180;

    BookingOwnership(std::weak_ptr<BridgeAPI> hub, std::shared_ptr<BookingState> state);

  private:
    using Holder = std::shared_ptr<BookingHolder>;

    // Called with the book lock held.
    void publishCartStatus(std::optional<CartAttemptStatus> attempt);
    void markCartNeedsReview(const std::string& detail, bool windowGone = false);
    void updateCartAttempt(const BookingHolder& holder, CartStatusPhase phase,
                           const std::string& detail, bool openRequested,
                           const std::optional<CartHoldObservation>& observation, bool clearWindow);
    void beginReservationTracking(const BookingHolder& holder);
    bool isReservationBindingCurrentLocked(const ReservationObservationBinding& binding,
                                           const WebWindow* window) const;
    // Drops a dateless manual attempt whose window has gone unused; answers the dropped keys.
    std::optional<std::vector<std::string>> expireIdleDatelessAttemptLocked(double now);

    void expireIdleDatelessAttempt();
    void cancelTimers(const AttemptToken& token);
    // The current attempt becomes the user's (its automation stops, its cart status goes on);
    // answers its night keys. Under the book lock, with an attempt current.
    std::vector<std::string> handToUserLocked();
    void postBookingState(const std::vector<std::string>& keys, bool active,
                          std::optional<std::string> error = std::nullopt);
    bool isCurrent(const AttemptToken& token) const;  // the book lock held

    std::weak_ptr<BridgeAPI> hub_;
    std::shared_ptr<BridgeAPI> hub() const { return hub_.lock(); }
    const std::shared_ptr<BookingState> state_;

    WindowFactory makeBookingWindow_;
    Locked<QPointer<WebWindow>> bookingWindowBox_;
    Locked<std::shared_ptr<BookingPage>> bookingPageBox_;

    // Under the book lock.
    Holder bookCurrent_;
    bool bookCurrentAuto_ = false;
    double bookFiredAt_ = 0;
    bool bookHoldPlaced_ = false;
    QPointer<WebWindow> cartStatusWindow_;
    CartStatusSnapshot cartStatusState_;
    // What the cart status showed before the current attempt replaced it, kept for a page that
    // then did not load at all.
    std::optional<CartAttemptStatus> cartStatusBeforeAttempt_;
    std::string reservationSessionEpoch_;
    std::optional<ReservationAccountContext> reservationAccount_;
    std::optional<ReservationAccountBaseline> reservationBaseline_;
    std::optional<ReservationAttemptContext> reservationAttempt_;
    ReservationReconciler reservationReconciler_{120, 300};

    // Main thread only, outside the book lock.
    std::shared_ptr<ReservationObserver> reservationObserver_;
    std::optional<ReservationObservationBinding> reservationObservedBinding_;
};

}  // namespace tarnbell
