/*
 * Keeps the single current booking attempt and moves it through its life: started for an opening
 * or by the user, shown in the booking window, then handed over, interrupted or dropped. A holder
 * object stands for the attempt and its shared pointer doubles as the token, so callers pass back
 * the token they were given and a stale one is turned away. The usual shape of a step is to take
 * the book lock, check the token, change the holder and the cart status together, copy out the
 * night keys, release the lock, then cancel timers and post to the page.
 */
#include "shell/bridge/booking_attempt.h"

#include <cmath>

#include "core/base/run_context.h"
#include "core/base/uuid.h"
#include "shell/bridge/booking_cart_status.h"
#include "shell/bridge/booking_evidence.h"
#include "shell/bridge/booking_hold.h"
#include "shell/bridge/booking_window.h"
#include "shell/bridge/bridge_hub.h"
#include "shell/browser/web_window.h"

namespace tarnbell {

BookingAttempt::BookingAttempt(const BookingContext& context, BookingHold& hold,
                               CartStatusBoard& cart, BookingEvidence& evidence,
                               BookingWindow& window)
    : context_(context), hold_(hold), cart_(cart), evidence_(evidence), window_(window) {}

bool BookingAttempt::isCurrent(const Held&, const AttemptToken& token) const {
    return token && current_ && isToken(token, current_);
}

// ---- the token ----

std::optional<std::vector<std::string>> BookingAttempt::expireIdleDatelessLocked(const Held& held,
                                                                                 double now) {
    // A booking opened by hand without dates never ends by itself; once its window has gone
    // unused for the hands-off time it no longer blocks other bookings, sign-in checks and
    // account changes.
    if (!current_ || automatic_ || current_->hasDates() || hold_.placed(held)) {
        return std::nullopt;
    }
    if (!std::isfinite(now) ||
        context_.booking().windowUsedWithin(DATELESS_HANDS_OFF_SECONDS, now)) {
        return std::nullopt;
    }
    std::vector<std::string> keys = current_->keys;
    current_.reset();
    automatic_ = false;
    return keys;
}

void BookingAttempt::expireIdleDateless() {
    std::optional<std::vector<std::string>> dropped;
    {
        auto held = context_.booking().hold();
        dropped = expireIdleDatelessLocked(held, Clock::now());
    }
    if (dropped) {
        context_.postBookingState(*dropped, false);
    }
}

// Expiry runs first under its own lock, so an idle dateless booking is not handed out. The lock is
// released in between, so the answer is whatever is current at the second locking.
AttemptToken BookingAttempt::currentToken() {
    expireIdleDateless();
    auto held = context_.booking().hold();
    return asToken(current_);
}

// Compares plain addresses, so unlike isCurrent() a null token matches while no attempt is
// current. No expiry runs here, and the answer holds for the moment of the call, since the lock is
// released on return.
bool BookingAttempt::stillOwns(const AttemptToken& token) {
    auto held = context_.booking().hold();
    return token.get() == static_cast<void*>(current_.get());
}

void BookingAttempt::begin(const AttemptToken& token) {
    std::vector<std::string> keys;
    {
        auto held = context_.booking().hold();
        if (!isCurrent(held, token)) {
            return;
        }
        // A repeated begin() for an attempt already on the board skips this. Otherwise
        // beginAttempt() would save the attempt's own status as the one to restore, and the status
        // from before it would be lost.
        if (!cart_.shows(held, current_->attemptID)) {
            cart_.beginAttempt(held);
            evidence_.beginTracking(held, *current_);
        }
        cart_.updateAttempt(held, *current_, CartStatusPhase::trying,
                            "Trying to add this campsite. A cart has not been verified.", false,
                            std::nullopt, true);
        keys = current_->keys;
    }
    context_.postBookingState(keys, true);
}

void BookingAttempt::finish(const AttemptToken& token) {
    std::vector<std::string> keys;
    {
        auto held = context_.booking().hold();
        if (!isCurrent(held, token)) {
            return;
        }
        // Settled means the board shows this attempt in a phase other than trying. A dated attempt
        // still trying, or not on the board, ends as needing review, while a phase reached earlier
        // is left alone. A dateless one changes no status. The attempt itself stays current after
        // finish().
        const BookingHolder& holder = *current_;
        const auto& shown = cart_.shown(held);
        const bool settled = shown && shown->attemptID == holder.attemptID &&
                             shown->phase != CartStatusPhase::trying;
        if (holder.hasDates() && !settled) {
            cart_.updateAttempt(
                held, holder, CartStatusPhase::needsReview,
                "A cart has not been verified. Check the booking browser before trying again.",
                true, std::nullopt, false);
        }
        keys = holder.keys;
    }
    context_.postBookingState(keys, false);
}

std::vector<std::string> BookingAttempt::handToUserLocked(const Held& held) {
    // The old holder is kept in a local because its keys and details are still read after current_
    // is replaced. stillOwns() goes by address, so once current_ points to another object, the
    // older token no longer matches. If the board already asked for review, updateAttempt() keeps
    // that phase and text.
    Holder old = current_;
    current_ = old->humanOwnedCopy();
    cart_.updateAttempt(held, *old, CartStatusPhase::customerControl,
                        "The booking browser is yours. Finish your reservation there.", true,
                        std::nullopt, false);
    return old->keys;
}

void BookingAttempt::handoff(const AttemptToken& token) {
    std::vector<std::string> keys;
    {
        auto held = context_.booking().hold();
        if (!isCurrent(held, token)) {
            return;
        }
        keys = handToUserLocked(held);
    }
    context_.cancelTimers(token);
    context_.postBookingState(keys, false);
}

void BookingAttempt::noteInteraction() {
    // Use is recorded before the early return, so touching the window counts as activity even with
    // no attempt current or with one that is already the user's.
    context_.booking().noteWindowUsed(Clock::now());
    std::vector<std::string> keys;
    {
        auto held = context_.booking().hold();
        if (!current_ || current_->humanOwned) {
            return;
        }
        keys = handToUserLocked(held);
    }
    context_.cancelTimers(nullptr);
    context_.postBookingState(keys, false);
}

// Picks between ending the attempt and keeping it as the user's. It ends only if a load failure
// was given, no hold is placed and the board still shows this attempt as trying. For example, a
// load failure after a hold was placed takes the other branch: the attempt stays current, owned by
// the user, and the cart is marked for review. Answers false when nothing is current.
bool BookingAttempt::interruptForRecovery(std::optional<std::string> loadFailure) {
    return BridgeAPI::runOnMainSync([&] {
               Holder old;
               bool ended = false;
               {
                   auto held = context_.booking().hold();
                   if (!current_) {
                       return false;
                   }
                   old = current_;
                   const auto& shown = cart_.shown(held);
                   ended = loadFailure && !hold_.placed(held) && shown &&
                           shown->attemptID == old->attemptID &&
                           shown->phase == CartStatusPhase::trying;
                   if (ended) {
                       // The page never came, so nothing of this attempt reached the cart and there
                       // is nothing to review: the attempt ends, its window is free for the next
                       // one, and the cart status shows what it showed before the attempt.
                       current_.reset();
                       automatic_ = false;
                       cart_.restoreBeforeAttempt(held);
                   } else {
                       current_ = old->humanOwnedCopy();
                       cart_.updateAttempt(held, *old, CartStatusPhase::needsReview,
                                           "The booking browser was interrupted. Review the cart "
                                           "before trying again.",
                                           true, std::nullopt, false);
                   }
               }
               context_.cancelTimers(asToken(old));
               context_.booking().endGrabActivity();
               context_.postBookingState(
                   old->keys, false,
                   ended ? "The booking page did not load (" + *loadFailure + ")."
                         : std::string("The booking browser was interrupted. Review your "
                                       "cart before trying again."));
               return true;
           })
        .value_or(false);
}

void BookingAttempt::cancelAutomation() {
    BridgeAPI::runOnMainSync([&] {
        Holder current;
        // Kept as one body so that it runs inside the window's invalidation when there is a
        // window, and directly when there is none. It takes and releases the book lock itself and
        // fills current, which the steps after it read.
        auto body = [&] {
            auto held = context_.booking().hold();
            current = current_;
            // An attempt with a hold, with dates or already the user's may have something in the
            // cart, so it stays current as the user's. Anything else is dropped together with its
            // hold.
            if (current && (hold_.placed(held) || current->hasDates() || current->humanOwned)) {
                current_ = current->humanOwnedCopy();
                cart_.updateAttempt(
                    held, *current, CartStatusPhase::needsReview,
                    "TarnbellUSA stopped managing this cart. Review it in the booking browser.",
                    true, std::nullopt, false);
            } else {
                current_.reset();
                automatic_ = false;
                hold_.forget(held);
                cart_.markNeedsReview(
                    held, "Cart management stopped. A reservation has not been confirmed.");
            }
        };
        if (QPointer<WebWindow> window = window_.window()) {
            window->invalidatePendingAutomation(body);
        } else {
            body();
        }
        context_.postBookingState(current ? current->keys : std::vector<std::string>(), false);
        context_.booking().endGrabActivity();
        context_.cancelTimers(asToken(current));
        // Backup openings are emptied too; otherwise tryNextOpening() could start a new attempt
        // from them after the stop.
        if (auto owner = context_.owner()) {
            owner->chainPool().clear();
        }
        context_.booking().noteWindowUsed(Clock::now());
    });
}

// A null token drops whatever is current; a given token must be the current one, so a late call
// from a replaced attempt cannot drop its successor. With a null token and nothing current, a
// shown status is still marked for review and an empty key list is posted.
void BookingAttempt::clear(const AttemptToken& token) {
    std::vector<std::string> keys;
    {
        auto held = context_.booking().hold();
        if (token && !isCurrent(held, token)) {
            return;
        }
        keys = current_ ? current_->keys : std::vector<std::string>();
        const auto& shown = cart_.shown(held);
        // Dropped while still trying, without a hold: the site took nothing of this attempt
        // into the cart (a taken site, a refused add), so there is nothing to review and the
        // cart status shows what it showed before the attempt. Why it ended goes to the window.
        const bool nothingAdded = current_ && !hold_.placed(held) && shown &&
                                  shown->attemptID == current_->attemptID &&
                                  shown->phase == CartStatusPhase::trying;
        current_.reset();
        automatic_ = false;
        if (nothingAdded) {
            cart_.restoreBeforeAttempt(held);
        } else {
            cart_.markNeedsReview(
                held, "This attempt is no longer active. A reservation has not been confirmed.");
        }
    }
    context_.postBookingState(keys, false);
}

BookingAttempt::Dropped BookingAttempt::dropLocked(const Held& held) {
    // The answer is filled before the resets, which would otherwise wipe what it reports. Page
    // messages and cart status are left to the caller, which still holds the lock.
    Dropped dropped{current_ ? current_->keys : std::vector<std::string>(), automatic_,
                    hold_.placed(held)};
    current_.reset();
    automatic_ = false;
    hold_.forget(held);
    return dropped;
}

void BookingAttempt::tellEnded(const AttemptToken& token, const std::string& why) {
    if (!token) {
        return;
    }
    // The side's tokens are all its own holders.
    const auto holder = std::static_pointer_cast<BookingHolder>(token);
    {
        auto held = context_.booking().hold();
        const auto& shown = cart_.shown(held);
        // Only the text changes and the phase stays, and only while the board still shows that
        // attempt, so a newer attempt's status is not overwritten. The page gets the reason either
        // way.
        if (shown && shown->attemptID == holder->attemptID && shown->detail != why) {
            CartAttemptStatus status = *shown;
            status.detail = why;
            cart_.publish(held, std::move(status));
        }
    }
    context_.postBookingState(holder->keys, false, why);
}

// ---- the booking decision's attempts ----

BookingDecisionHost::Attempt BookingAttempt::attemptLocked(const Held& held) const {
    if (!current_) {
        return {};
    }
    return {true, automatic_, current_->humanOwned, hold_.firedAt(held)};
}

AttemptToken BookingAttempt::beginAutomaticLocked(const Held& held, const Card& card) {
    auto holder = std::make_shared<BookingHolder>();
    holder->url = card.url;
    holder->card = card;
    holder->checkin = card.checkin;
    holder->checkout = card.checkout;
    holder->keys = card.keys;
    holder->campground = card.campground;
    holder->campgroundID = card.campgroundID;
    holder->site = card.site;
    holder->attemptID = randomUUIDString();
    current_ = holder;
    automatic_ = true;
    // Whatever an older attempt held is no longer this attempt's hold.
    hold_.start(held, Clock::now());
    return asToken(holder);
}

void BookingAttempt::beginManualLocked(const Held&, Holder holder) {
    current_ = std::move(holder);
    automatic_ = false;
}

// ---- the attempt's window ----

bool BookingAttempt::show(const std::optional<std::string>& url, bool reveal,
                          const AttemptToken& token) {
    return BridgeAPI::runOnMainSync([&] {
               auto held = context_.booking().hold();
               if (!isCurrent(held, token)) {
                   return false;
               }
               // The window's open takes no booking lock and runs inline here on the main thread.
               if (!window_.open(url, reveal, false).ok) {
                   return false;
               }
               // Remembering this window as the cart's is what lets updateAttempt() later offer
               // the cart for opening, as long as it remains the booking window.
               cart_.setCartWindow(held, window_.window());
               return true;
           })
        .value_or(false);
}

bool BookingAttempt::openExistingCart(const std::string& attemptID) {
    QPointer<WebWindow> window = window_.window();
    Holder token;
    {
        auto held = context_.booking().hold();
        const auto& shown = cart_.shown(held);
        const QPointer<WebWindow> cartWindow = cart_.cartWindow(held);
        // Guards against a stale request: the attempt must be both current and shown, its cart
        // marked openable, and the cart's window must be the present booking window and available
        // for review. A mismatch answers false and changes nothing.
        if (!current_ || current_->attemptID != attemptID || !shown ||
            shown->attemptID != attemptID || !shown->canOpenCart || !cartWindow || !window ||
            cartWindow != window || !window->isAvailableForReview()) {
            return false;
        }
        token = current_;
        // The hand-over happens inside the invalidation, before the older scripts are failed,
        // so that their callbacks run without the lock.
        window->invalidatePendingAutomation([&] {
            handToUserLocked(held);
            held.unlock();
        });
    }
    context_.booking().noteWindowUsed(Clock::now());
    context_.cancelTimers(asToken(token));
    context_.postBookingState(token->keys, false);
    // The hand-over's callbacks may have closed the window meanwhile.
    if (window) {
        window->show();
    }
    return true;
}

}  // namespace tarnbell
