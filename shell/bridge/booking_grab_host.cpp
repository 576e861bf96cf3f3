// The grab driver's questions that the booking side answers from the hub and the booking state.

#include "shell/bridge/booking_ownership.h"

#include "shell/bridge/bridge_hub.h"

namespace tarnbell {

// The hub may already be gone; the request is then dropped, as in the other forwards here.
void BookingOwnership::tryNextOpening(const std::optional<std::string>& missedSite) {
    if (auto owner = hub()) {
        owner->tryNextOpening(missedSite);
    }
}

void BookingOwnership::grabHeartbeat() {
    if (auto owner = hub()) {
        owner->grabHeartbeat();
    }
}

double BookingOwnership::bookingLastUsed() {
    return state_->windowLastUsed();
}

void BookingOwnership::bookLog(const std::string& text, LogKind kind) {
    if (auto owner = hub()) {
        owner->bookLog(text, kind);
    }
}

// Puts the reason on the cart status, then posts the booking state. The status changes only if it
// still shows this attempt, so a late ending cannot overwrite a newer attempt's text, and a reason
// already shown is not published again. The post goes out in either case.
void BookingOwnership::tellAttemptEnded(const AttemptToken& token, const std::string& why) {
    if (!token) {
        return;
    }
    // The hub's tokens are all its own holders.
    const auto holder = std::static_pointer_cast<BookingHolder>(token);
    {
        // The inner scope releases this hold on the book lock before the booking state is posted.
        auto lock = state_->hold();
        const auto& shown = cartStatusState_.attempt;
        if (shown && shown->attemptID == holder->attemptID && shown->detail != why) {
            CartAttemptStatus status = *shown;
            status.detail = why;
            publishCartStatus(std::move(status));
        }
    }
    postBookingState(holder->keys, false, why);
}

void BookingOwnership::noteCarted(const std::string& site, const std::string& campground,
                                  double seconds) {
    if (auto owner = hub()) {
        owner->noteCarted(site, campground, seconds);
    }
}

// Without a hub the caller gets default-constructed settings, not the stored ones.
Settings BookingOwnership::liveSettings() {
    auto owner = hub();
    return owner ? owner->liveSettings() : Settings();
}

void BookingOwnership::runAutoCheckout(PageDriver& page, bool rehearseOnly) {
    if (auto owner = hub()) {
        owner->runAutoCheckout(page, rehearseOnly);
    }
}

// The last grab's facts live in the booking state, so reading or changing them needs no hub.
std::optional<GrabFacts> BookingOwnership::lastGrab() {
    return state_->lastGrab();
}

void BookingOwnership::setLastGrab(std::optional<GrabFacts> facts) {
    state_->setLastGrab(std::move(facts));
}

void BookingOwnership::modifyLastGrab(
    const std::function<void(std::optional<GrabFacts>&)>& change) {
    state_->modifyLastGrab(change);
}

}  // namespace tarnbell
