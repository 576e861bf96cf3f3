#pragma once

// The hub's booking side: a composition of the parts that each own one concern, wired to one
// another here, answering `BookingSide` (and so the grab's host roles) by handing each call to
// the part that owns it:
//   BookingWindow   (booking_window.h)       the booking window, its page and their factory;
//   CartStatusBoard (booking_cart_status.h)  the cart status with its numbered snapshots;
//   BookingEvidence (booking_evidence.h)     the reservation evidence and the page observer;
//   BookingAttempt  (booking_attempt.h)      the one attempt token that owns the window;
//   BookingHold     (booking_hold.h)         the verified hold of the current attempt;
//   BookCommand     (book_command.h)         the "book" command.
// What joins several parts (adopting a window, its close, a change of account) stays here.
//
// Booking fields are guarded by the book lock of the booking state it shares with the hub, taken
// before the held-nights store and the settings store; nothing waits for the main thread while
// holding it. Page messages go out after the lock is released.

#include <QPointer>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/bridge/book_command.h"
#include "shell/bridge/booking_attempt.h"
#include "shell/bridge/booking_cart_status.h"
#include "shell/bridge/booking_context.h"
#include "shell/bridge/booking_evidence.h"
#include "shell/bridge/booking_hold.h"
#include "shell/bridge/booking_side.h"
#include "shell/bridge/booking_window.h"

namespace tarnbell {

class BridgeAPI;
class WebWindow;

class BookingOwnership : public BookingSide {
  public:
    using BookingSide::openBooking;
    using GrabHost::bookLog;
    using GrabHost::clearHoldPlaced;
    using GrabHost::recordHoldPlaced;
    using GrabHost::showBooking;

    using WindowFactory = BookingWindow::Factory;
    using CartObserver = std::function<void(const CartStatusSnapshot&)>;
    using Opened = BookingWindow::Opened;

    // Made for a hub, which holds it once attached (the side holds the hub weakly). The only
    // way to make one: the parts' callbacks follow the life it sets.
    static std::shared_ptr<BookingOwnership> make(const std::shared_ptr<BridgeAPI>& hub);

    // ---- the window ----

    // A fresh hidden booking window on the site's home page, used whenever the user closed one.
    void setWindowFactory(WindowFactory factory) { window_.setFactory(std::move(factory)); }
    // Main thread: installs a window (or none) as the booking window and wires its callbacks.
    // The window stays its owner's; the side copes with its going at any time.
    void adopt(WebWindow* window);
    // Main thread: the window's close callback.
    void bookingClosed();
    // Followed on the main thread only.
    QPointer<WebWindow> bookingWindow() const { return window_.window(); }
    // See BookingWindow::open.
    Opened openBookingPage(const std::optional<std::string>& url, bool reveal,
                           bool userAsked = true) {
        return window_.open(url, reveal, userAsked);
    }
    static std::optional<std::string> pageRefusal(const WebWindow& window,
                                                  const std::optional<std::string>& url) {
        return BookingWindow::pageRefusal(window, url);
    }

    // ---- the attempt ----

    // The user used the window: the current attempt becomes the user's (main thread).
    void noteBookingInteraction() { attempt_.noteInteraction(); }
    // See BookingAttempt::interruptForRecovery.
    bool interruptBookingForRecovery(std::optional<std::string> loadFailure = std::nullopt) {
        return attempt_.interruptForRecovery(std::move(loadFailure));
    }
    // Forgets every attempt, hold and piece of evidence of the previous account (main thread).
    void resetAccountBookingEvidence();
    // Reloads a booking page that failed to load, under the book lock, unless an attempt is current
    // or `mayRecover` says no; whether it reloaded (main thread).
    bool recoverFailedPage(const std::function<bool()>& mayRecover);

    // ---- cart status ----

    CartStatusSnapshot cartStatusSnapshot() override { return cart_.snapshot(); }
    // Replaces the hub's cart-status observer, called on the main thread with every new snapshot.
    void setCartStatusObserver(CartObserver observer);
    bool openExistingCart(const std::string& attemptID) override {
        return attempt_.openExistingCart(attemptID);
    }

    // ---- reservation evidence (main thread) ----

    // The page observer of a handed-over cart's window (none at launch). Its maker owns it; the
    // side watches it and stops using it once it is gone.
    void setReservationObserver(ReservationObserver* observer) { evidence_.setObserver(observer); }
    void refreshReservationEvidence() { evidence_.refresh(); }
    void acceptReservationObservation(const ReservationObservation& observation,
                                      const ReservationObservationBinding& binding,
                                      const QPointer<WebWindow>& window) {
        evidence_.accept(observation, binding, window);
    }

    // ---- hooks the session watcher and the booking decision install ----

    std::function<void()> sessionRepairHook;  // signs the browser in again; may be empty
    std::function<void()> sessionSleep;       // the watcher's steps for a sleep
    std::function<void()> sessionWake;        // and for the wake
    std::function<bool()> accountChanging;    // an account change is under way

    // ---- GrabHost: the attempt ----

    void tryNextOpening(const std::optional<std::string>& missedSite) override;
    void beginBookingAttempt(const AttemptToken& token) override { attempt_.begin(token); }
    void handoffBooking(const AttemptToken& token) override { attempt_.handoff(token); }
    void finishBookingAttempt(const AttemptToken& token) override { attempt_.finish(token); }
    AttemptToken currentToken() override { return attempt_.currentToken(); }
    bool stillOwns(const AttemptToken& token) override { return attempt_.stillOwns(token); }
    void clearCurrent(const AttemptToken& token) override { attempt_.clear(token); }
    void tellAttemptEnded(const AttemptToken& token, const std::string& why) override {
        attempt_.tellEnded(token, why);
    }
    void bookLog(const std::string& text, LogKind kind) override { context_.bookLog(text, kind); }
    Settings liveSettings() override;
    SessionRepair sessionRepair() override { return sessionRepairHook; }

    // ---- GrabHost: the booking page ----

    std::shared_ptr<PageDriver> page() override { return window_.page(); }
    bool isCurrentPage(const PageDriver& page) override { return window_.isCurrentPage(page); }
    double bookingLastUsed() override { return context_.booking().windowLastUsed(); }
    bool seedSearchDates(const std::optional<std::string>& checkin,
                         const std::optional<std::string>& checkout) override {
        return window_.seedSearchDates(checkin, checkout);
    }
    void openBooking(const std::optional<std::string>& url, bool reveal) override {
        window_.open(url, reveal, false);
    }
    void revealBooking() override { window_.open(std::nullopt, true, false); }
    void dumpBooking(const std::string&, bool) override {}

    // ---- GrabHost: the hold ----

    bool recordHoldPlaced() override { return false; }
    double holdPlacedAt() override { return hold_.placedAt(); }
    void noteNightsHeld(const std::optional<std::string>& checkin,
                        const std::optional<std::string>& checkout,
                        const std::string& why) override {
        hold_.noteNightsHeld(checkin, checkout, why);
    }
    void noteOwnCartClosure(const std::string& url, const std::optional<std::string>& checkin,
                            const std::optional<std::string>& checkout) override;
    void noteRefused(const std::optional<std::string>& campgroundID,
                     const std::optional<std::string>& checkin,
                     const std::optional<std::string>& checkout, const std::string& why) override;
    void clearHoldPlaced() override { hold_.clear(); }
    bool holdPlaced() override { return hold_.isPlaced(); }
    void extendFiredAt(const AttemptToken& token, double seconds) override {
        hold_.extend(token, seconds);
    }
    bool stillHolding(const AttemptToken& token) override { return hold_.stillHolding(token); }
    void grabHeartbeat() override;
    void noteCarted(const std::string& site, const std::string& campground,
                    double seconds) override;
    void runAutoCheckout(PageDriver& page, bool rehearseOnly) override;
    std::optional<GrabFacts> lastGrab() override { return context_.booking().lastGrab(); }
    void setLastGrab(std::optional<GrabFacts> facts) override {
        context_.booking().setLastGrab(std::move(facts));
    }
    void modifyLastGrab(const std::function<void(std::optional<GrabFacts>&)>& change) override {
        context_.booking().modifyLastGrab(change);
    }

    // ---- GrabHost: across the roles ----

    std::optional<bool> recordHoldPlaced(const AttemptToken& token) override {
        return hold_.record(token);
    }
    std::optional<bool> recordHoldPlaced(const AttemptToken& token,
                                         const CartHoldObservation& observation,
                                         int64_t pageGeneration) override {
        return hold_.record(token, observation, pageGeneration);
    }
    void clearHoldPlaced(const AttemptToken& token) override { hold_.clear(token); }
    bool showBooking(const std::optional<std::string>& url, bool reveal,
                     const AttemptToken& token) override {
        return attempt_.show(url, reveal, token);
    }

    // ---- BookingSide ----

    void cancelBookingAutomation() override { attempt_.cancelAutomation(); }
    QVariantMap handleBook(const BookArguments& arguments) override {
        return book_.handle(arguments);
    }
    BookingDecisionHost::Attempt attemptLocked(const BookingState::Held& held) override {
        return attempt_.attemptLocked(held);
    }
    AttemptToken beginAutomaticAttemptLocked(const BookingState::Held& held,
                                             const Card& card) override {
        return attempt_.beginAutomaticLocked(held, card);
    }

    static constexpr double DATELESS_HANDS_OFF_SECONDS = BookingAttempt::DATELESS_HANDS_OFF_SECONDS;

    // Use make().
    BookingOwnership(std::weak_ptr<BridgeAPI> hub, std::shared_ptr<BookingState> state);

  private:
    // What the adopted window's callbacks do across the parts.
    BookingWindow::Events windowEvents();
    void nudgeSessionWatcher();

    // Declared, so built, before the parts that refer to it.
    BookingContext context_;
    BookingWindow window_;
    CartStatusBoard cart_;
    BookingEvidence evidence_;
    BookingHold hold_;
    BookingAttempt attempt_;
    BookCommand book_;
};

}  // namespace tarnbell
