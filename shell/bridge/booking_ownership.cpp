/*
 * Joins the booking parts to one another and to the hub. Window events arrive as callbacks and are
 * passed on to the attempt, evidence and cart parts or to the session hooks. Questions for the hub
 * go through a weak reference locked anew for each call, so once the hub is gone they do nothing
 * or give a default. A close and an account reset change booking fields under short holds of the
 * book lock, and turn to the hub only after releasing it.
 */
#include "shell/bridge/booking_ownership.h"

#include "shell/bridge/bridge_hub.h"
#include "shell/browser/web_window.h"

namespace tarnbell {

std::shared_ptr<BookingOwnership> BookingOwnership::make(const std::shared_ptr<BridgeAPI>& hub) {
    // Without a hub there is nobody to share the booking state with: a state of its own keeps
    // the rules.
    auto side = std::make_shared<BookingOwnership>(
        hub, hub ? hub->sharedBookingState() : std::make_shared<BookingState>());
    // Must be set before the first adopt(), which copies it into the window's callbacks: a copy
    // taken while it was empty would never lock, and those callbacks would do nothing.
    side->context_.life = side;
    return side;
}

// Members are built in declaration order, so cart_ is given evidence_, and evidence_ and hold_ are
// given attempt_, before those exist. A part's constructor may keep such a reference but must not
// call through it.
BookingOwnership::BookingOwnership(std::weak_ptr<BridgeAPI> hub,
                                   std::shared_ptr<BookingState> state)
    : context_{std::move(hub), std::move(state), {}},
      window_(context_, windowEvents()),
      cart_(context_, window_, evidence_),
      evidence_(context_, attempt_, cart_, window_),
      hold_(context_, attempt_, cart_, window_),
      attempt_(context_, hold_, cart_, evidence_, window_),
      book_(context_, attempt_, hold_, window_, accountChanging) {}

// ---- the window ----

BookingWindow::Events BookingOwnership::windowEvents() {
    BookingWindow::Events events;
    events.navigated = [this] {
        evidence_.refresh();
        evidence_.navigationDidChange();
        nudgeSessionWatcher();
    };
    events.recoveryNeeded = [this](std::optional<std::string> loadFailure) {
        attempt_.interruptForRecovery(std::move(loadFailure));
        nudgeSessionWatcher();
    };
    // The attempt is interrupted before the watcher's own sleep steps run, with no load failure to
    // report. The hook is looked up at each event, so it may be installed after construction or
    // left empty.
    events.sleep = [this] {
        attempt_.interruptForRecovery(std::nullopt);
        if (sessionSleep) {
            sessionSleep();
        }
    };
    events.wake = [this] {
        if (sessionWake) {
            sessionWake();
        }
    };
    events.userActivity = [this] {
        attempt_.noteInteraction();
        evidence_.refresh();
        evidence_.userDidInteract();
    };
    events.closed = [this] { bookingClosed(); };
    return events;
}

void BookingOwnership::nudgeSessionWatcher() {
    if (auto owner = context_.owner(); owner && owner->auth()) {
        owner->auth()->nudge();
    }
}

void BookingOwnership::adopt(WebWindow* window) {
    {
        // The board is told while window_ still has the previous window. The scope then frees the
        // book lock before the new window's callbacks are wired.
        auto held = context_.booking().hold();
        cart_.windowReplaced(held, window);
    }
    window_.adopt(window);
}

// The order matters: the cart is marked for review first, then the old window and the timers go,
// and the attempt is dropped once a replacement is in place.
void BookingOwnership::bookingClosed() {
    {
        auto held = context_.booking().hold();
        cart_.markNeedsReview(held,
                              "The booking browser was closed. This does not confirm whether a "
                              "reservation was completed.",
                              true);
    }
    window_.tearDown();
    context_.cancelTimers(nullptr);
    // When quitting, no new window is made and no message is sent.
    if (context_.booking().quitting()) {
        return;
    }
    auto owner = context_.owner();
    // Without a factory this adopts null, leaving no window and no page, so later opens answer
    // that the window is unavailable.
    adopt(window_.makeFresh());
    BookingAttempt::Dropped dropped;
    {
        auto held = context_.booking().hold();
        // The result is carried out of the scope because the calls below must run without the book
        // lock, which is not recursive.
        dropped = attempt_.dropLocked(held);
    }
    context_.postBookingState(dropped.keys, false);
    if (dropped.automatic && owner) {
        // Closing the window on a placed hold disarms the automation; closing it earlier only
        // logs, and the watch stays armed.
        if (dropped.held) {
            owner->disarm(
                "Auto add-to-cart disarmed. You closed its window. Arm it again whenever you're "
                "ready.");
        } else {
            owner->bookLog(
                "Grab window closed before anything was held. Still armed and still watching.",
                LogKind::activity);
        }
    }
}

// ---- across the parts ----

void BookingOwnership::resetAccountBookingEvidence() {
    // Called before taking the lock, since it may wait for the main thread.
    cancelBookingAutomation();
    {
        // One hold covers all three steps, so no other holder of the lock sees the reset half
        // done.
        auto held = context_.booking().hold();
        attempt_.dropLocked(held);
        evidence_.forgetAccount(held);
        cart_.clear(held);
    }
    if (auto owner = context_.owner()) {
        owner->nightsHeld().resetAccountEvidence();
    }
}

bool BookingOwnership::recoverFailedPage(const std::function<bool()>& mayRecover) {
    auto held = context_.booking().hold();
    // The lock stays held from this check through the reload, so no attempt can be made current
    // under it in between. `mayRecover` therefore must not take the book lock itself; an empty one
    // counts as consent.
    if (attempt_.current(held) || (mayRecover && !mayRecover())) {
        return false;
    }
    return window_.retryFailedPage();
}

void BookingOwnership::setCartStatusObserver(CartObserver observer) {
    if (auto owner = context_.owner()) {
        owner->setOnCartStatusChange(std::move(observer));
    }
}

// ---- what the hub answers ----

void BookingOwnership::tryNextOpening(const std::optional<std::string>& missedSite) {
    if (auto owner = context_.owner()) {
        owner->tryNextOpening(missedSite);
    }
}

Settings BookingOwnership::liveSettings() {
    auto owner = context_.owner();
    return owner ? owner->liveSettings() : Settings();
}

void BookingOwnership::noteOwnCartClosure(const std::string& url,
                                          const std::optional<std::string>& checkin,
                                          const std::optional<std::string>& checkout) {
    if (auto owner = context_.owner()) {
        owner->nightsHeld().noteOwnCartClosure(url, checkin, checkout);
    }
}

void BookingOwnership::noteRefused(const std::optional<std::string>& campgroundID,
                                   const std::optional<std::string>& checkin,
                                   const std::optional<std::string>& checkout,
                                   const std::string& why) {
    if (auto owner = context_.owner()) {
        owner->nightsHeld().noteRefused(campgroundID, checkin, checkout, why);
    }
}

void BookingOwnership::grabHeartbeat() {
    if (auto owner = context_.owner()) {
        owner->grabHeartbeat();
    }
}

void BookingOwnership::noteCarted(const std::string& site, const std::string& campground,
                                  double seconds) {
    if (auto owner = context_.owner()) {
        owner->noteCarted(site, campground, seconds);
    }
}

void BookingOwnership::runAutoCheckout(PageDriver& page, bool rehearseOnly) {
    if (auto owner = context_.owner()) {
        owner->runAutoCheckout(page, rehearseOnly);
    }
}

}  // namespace tarnbell
