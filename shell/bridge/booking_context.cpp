/*
 * Lets the booking parts reach the hub through its weak pointer; once the hub is gone, each of
 * these calls does nothing.
 */
#include "shell/bridge/booking_context.h"

#include "core/grab/hold_timers.h"
#include "core/model/page_message.h"
#include "shell/bridge/bridge_hub.h"

namespace tarnbell {

void BookingContext::postBookingState(const std::vector<std::string>& keys, bool active,
                                      std::optional<std::string> error) const {
    if (auto hub = owner()) {
        hub->postToPage(PageMessage::bookingState(keys, active, error));
    }
}

void BookingContext::cancelTimers(const AttemptToken& token) const {
    if (auto hub = owner()) {
        // One call covers all three kinds of timer, so a stopped attempt is not left with a
        // regrab, extension or expiry warning pending.
        const std::shared_ptr<HoldTimers> timers = hub->holdTimers();
        timers->cancelRegrab(token);
        timers->cancelExtend(token);
        timers->cancelExpiryWarning(token);
    }
}

void BookingContext::bookLog(const std::string& text, LogKind kind) const {
    if (auto hub = owner()) {
        hub->bookLog(text, kind);
    }
}

}  // namespace tarnbell
