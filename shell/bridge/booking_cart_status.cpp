/*
 * Keeps one numbered cart status and passes its changes on. Every change ends in publish(), which
 * raises the revision and queues two main-thread tasks, an evidence refresh and then the
 * observer's snapshot. updateAttempt() rebuilds the status from a holder, while beginAttempt() and
 * restoreBeforeAttempt() save and bring back what was shown earlier, so beginAttempt() has to run
 * before the attempt's first update. Callers hold the book lock, except for snapshot(), which
 * takes it.
 */
#include "shell/bridge/booking_cart_status.h"

#include "core/base/main_queue.h"
#include "core/base/run_context.h"
#include "shell/bridge/booking_evidence.h"
#include "shell/bridge/booking_window.h"
#include "shell/bridge/bridge_hub.h"
#include "shell/browser/web_window.h"

namespace tarnbell {

namespace {

// On the main thread after what was posted before, never inline: callers hold the book lock.
void postLater(std::function<void()> work) {
    postToMain(RunContext::current()->bindMain(std::move(work)));
}

}  // namespace

CartStatusBoard::CartStatusBoard(const BookingContext& context, const BookingWindow& window,
                                 BookingEvidence& evidence)
    : context_(context), window_(window), evidence_(evidence) {}

CartStatusSnapshot CartStatusBoard::snapshot() const {
    auto lock = context_.booking().hold();
    return state_;
}

bool CartStatusBoard::shows(const Held&, const std::string& attemptID) const {
    return state_.attempt && state_.attempt->attemptID == attemptID;
}

void CartStatusBoard::publish(const Held&, std::optional<CartAttemptStatus> attempt) {
    // An equal status is dropped without a new number: at revision 4, a changed detail gives 5,
    // and sending the same status again stays at 5 and queues nothing.
    if (attempt == state_.attempt) {
        return;
    }
    state_.revision += 1;  // wraps at 2^64
    state_.attempt = std::move(attempt);
    const CartStatusSnapshot snapshot = state_;
    // The evidence is refreshed before the observer sees the snapshot: both go to the main
    // thread in this order.
    if (std::shared_ptr<void> alive = context_.life.lock()) {
        BookingEvidence* evidence = &evidence_;
        postLater([alive, evidence] { evidence->refresh(); });
    }
    std::shared_ptr<BridgeAPI> owner = context_.owner();
    if (BridgeAPI::CartStatusObserver observer = owner ? owner->onCartStatusChange() : nullptr) {
        postLater([observer, snapshot] { observer(snapshot); });
    }
}

void CartStatusBoard::markNeedsReview(const Held& held, const std::string& detail,
                                      bool windowGone) {
    // The window is forgotten even when nothing is shown. Further down, windowGone can be turned
    // on but not off, so a later review note does not erase it.
    cartWindow_.clear();
    if (!state_.attempt) {
        return;
    }
    CartAttemptStatus status = *state_.attempt;
    status.phase = CartStatusPhase::needsReview;
    status.canOpenCart = false;
    status.detail = detail;
    status.windowGone = status.windowGone || windowGone;
    publish(held, std::move(status));
}

void CartStatusBoard::updateAttempt(const Held& held, const BookingHolder& holder,
                                    CartStatusPhase phase, const std::string& detail,
                                    bool openRequested,
                                    const std::optional<CartHoldObservation>& observation,
                                    bool clearWindow) {
    std::optional<CartAttemptStatus> previous;
    if (shows(held, holder.attemptID)) {
        previous = state_.attempt;
    }
    CartAttemptStatus status;
    // Hold times come from one of three cases. An observation at 1000 with 900 seconds left gives
    // an expiry of 1900; without one, the times last shown for this same attempt carry over.
    // clearWindow empties the times and does not touch cartWindow_.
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
    // Taking over a cart that already needs review must not hide the warning, so the phase and its
    // text stay.
    if (phase == CartStatusPhase::customerControl && previous &&
        previous->phase == CartStatusPhase::needsReview) {
        status.phase = CartStatusPhase::needsReview;
        status.detail = previous->detail;
    } else {
        status.phase = phase;
        status.detail = detail;
    }
    const QPointer<WebWindow> cartWindow = cartWindow_;
    status.canOpenCart = openRequested && cartWindow && cartWindow == window_.window();
    status.reservationOutcome = evidence_.outcomeFor(held, holder.attemptID);
    status.windowGone = previous && previous->windowGone;
    status.bookingDetectionAvailable = evidence_.detectionAvailable(held, holder.attemptID);
    status.attemptID = holder.attemptID;
    status.campground = holder.campground;
    status.campgroundID = holder.campgroundID;
    status.site = holder.site;
    status.url = holder.url;
    status.checkin = holder.checkin;
    status.checkout = holder.checkout;
    status.keys = holder.keys;
    publish(held, std::move(status));
}

void CartStatusBoard::beginAttempt(const Held&) {
    beforeAttempt_ = state_.attempt;
    cartWindow_.clear();
}

void CartStatusBoard::restoreBeforeAttempt(const Held& held) {
    cartWindow_.clear();
    // Publishing the saved status counts as a new revision if it differs from what is shown; the
    // number does not go back.
    publish(held, beforeAttempt_);
}

void CartStatusBoard::windowReplaced(const Held& held, const WebWindow* window) {
    const QPointer<WebWindow> cartWindow = cartWindow_;
    if (cartWindow && cartWindow != window) {
        markNeedsReview(held,
                        "The original booking browser is no longer available. Reservation status "
                        "is unknown.",
                        true);
    }
}

void CartStatusBoard::clear(const Held& held) {
    cartWindow_.clear();
    publish(held, std::nullopt);
}

}  // namespace tarnbell
