/*
 * Keeps the record of whether the current attempt has a verified cart and from when its hold time
 * counts. A verified observation enters through record, extend moves the clock on and clear drops
 * the hold, each bringing a matching cart status into line under the book lock. The end of the
 * hold is not stored here; it is computed as clock start plus hold length whenever the held nights
 * are noted.
 */
#include "shell/bridge/booking_hold.h"

#include <cmath>

#include "core/base/run_context.h"
#include "shell/bridge/booking_attempt.h"
#include "shell/bridge/booking_cart_status.h"
#include "shell/bridge/booking_window.h"
#include "shell/bridge/bridge_hub.h"
#include "shell/browser/web_window.h"

namespace tarnbell {

namespace {

// How long the service holds a site in the cart from the moment it was added.
constexpr double HOLD_LENGTH_SECONDS = 900;

}  // namespace

BookingHold::BookingHold(const BookingContext& context, const BookingAttempt& attempt,
                         CartStatusBoard& cart, const BookingWindow& window)
    : context_(context), attempt_(attempt), cart_(cart), window_(window) {}

// False here means the attempt is current but nothing was recorded: placed_ stays as it was.
std::optional<bool> BookingHold::record(const AttemptToken& token) {
    auto held = context_.booking().hold();
    return attempt_.isCurrent(held, token) ? std::optional<bool>(false) : std::nullopt;
}

std::optional<bool> BookingHold::record(const AttemptToken& token,
                                        const CartHoldObservation& observation,
                                        int64_t pageGeneration) {
    // The window is read on the main thread. A page generation other than the one observed means
    // the page has moved on, so the observation no longer speaks for what the window shows.
    return BridgeAPI::runOnMainSync([&]() -> std::optional<bool> {
               QPointer<WebWindow> window = window_.window();
               if (!window || window->navigationGeneration() != pageGeneration) {
                   return std::nullopt;
               }
               auto held = context_.booking().hold();
               if (!attempt_.isCurrent(held, token) || !observation.isActive(Clock::now())) {
                   return std::nullopt;
               }
               placed_ = true;
               // From here the clock counts from the cart hold itself rather than from the
               // attempt's start, which start() had put there.
               firedAt_ = observation.holdClockStart();
               cart_.setCartWindow(held, window);
               cart_.updateAttempt(held, *attempt_.current(held), CartStatusPhase::inCart,
                                   "A matching cart was verified. Finish your reservation in "
                                   "Recreation.gov.",
                                   true, observation, false);
               return attempt_.automatic(held);
           })
        .value_or(std::nullopt);
}

double BookingHold::placedAt() {
    auto held = context_.booking().hold();
    return firedAt_;
}

bool BookingHold::isPlaced() {
    auto held = context_.booking().hold();
    return placed_;
}

void BookingHold::clear() {
    auto held = context_.booking().hold();
    placed_ = false;
    if (const auto& current = attempt_.current(held)) {
        const auto& shown = cart_.shown(held);
        // Only phases that claim a cart are turned to review; other statuses keep their text.
        if (shown && shown->attemptID == current->attemptID &&
            (shown->phase == CartStatusPhase::inCart ||
             shown->phase == CartStatusPhase::customerControl)) {
            cart_.updateAttempt(held, *current, CartStatusPhase::needsReview,
                                "The previous cart is no longer verified. Review the booking "
                                "browser.",
                                true, std::nullopt, true);
        }
    }
}

void BookingHold::clear(const AttemptToken& token) {
    {
        auto held = context_.booking().hold();
        if (!attempt_.isCurrent(held, token)) {
            return;
        }
    }
    clear();
}

void BookingHold::extend(const AttemptToken& token, double seconds) {
    auto held = context_.booking().hold();
    const auto& current = attempt_.current(held);
    // An empty token extends whichever attempt is current; a non-empty one must match it. Zero,
    // negative and non-finite times are ignored, since adding a NaN would spoil the clock for
    // every later sum.
    if (!std::isfinite(seconds) || seconds <= 0 || !placed_ || !current ||
        (token && !attempt_.isCurrent(held, token))) {
        return;
    }
    firedAt_ += seconds;
    const BookingHolder& holder = *current;
    // The cart sheet counts the hold down from its observed end, which the extension moved.
    const auto& shown = cart_.shown(held);
    if (shown && shown->attemptID == holder.attemptID && shown->holdExpiresAt) {
        CartAttemptStatus status = *shown;
        *status.holdExpiresAt += seconds;
        cart_.publish(held, std::move(status));
    }
    const std::string why =
        holder.card ? holder.card->campground + " " + holder.card->site : holder.checkin;
    // With a clock start of 1000 and an extension of 300, the clock becomes 1300 and the nights
    // are noted as held until 2200.
    if (auto owner = context_.owner()) {
        owner->nightsHeld().note(holder.checkin, holder.checkout, why,
                                 firedAt_ + HOLD_LENGTH_SECONDS);
    }
}

// Once a human-owned copy is current, the automation's older token gets false here even though the
// cart is still held, because tokens match by object and not by attempt id.
bool BookingHold::stillHolding(const AttemptToken& token) {
    auto held = context_.booking().hold();
    return token.get() == static_cast<void*>(attempt_.current(held).get()) && placed_;
}

void BookingHold::noteNightsHeld(const std::optional<std::string>& checkin,
                                 const std::optional<std::string>& checkout,
                                 const std::string& why) {
    auto held = context_.booking().hold();
    const auto& current = attempt_.current(held);
    // Both dates must equal the current attempt's text exactly, so a report about other nights
    // cannot borrow this hold's end time.
    if (!placed_ || !current || !checkin || !checkout || *checkin != current->checkin ||
        *checkout != current->checkout) {
        return;
    }
    if (auto owner = context_.owner()) {
        owner->nightsHeld().note(checkin, checkout, why, firedAt_ + HOLD_LENGTH_SECONDS);
    }
}

}  // namespace tarnbell
