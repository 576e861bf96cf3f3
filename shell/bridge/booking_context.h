#pragma once

// What every part of the booking side shares: the hub (held weakly: the hub holds the side), the
// booking state with its book lock, and the life of the whole side. The parts live and die
// together inside their composition; a callback that may run after it is gone locks `life`
// before it touches any part.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/grab/grab_host.h"
#include "shell/bridge/booking_state.h"

namespace tarnbell {

class BridgeAPI;

struct BookingContext {
    std::weak_ptr<BridgeAPI> hub;
    std::shared_ptr<BookingState> state;
    std::weak_ptr<void> life;  // the composition, set once it is made

    std::shared_ptr<BridgeAPI> owner() const { return hub.lock(); }
    BookingState& booking() const { return *state; }

    // "booking_state" to the page; never with the book lock held.
    void postBookingState(const std::vector<std::string>& keys, bool active,
                          std::optional<std::string> error = std::nullopt) const;
    // The hold timers of the token (a missing token: of every attempt) cancelled.
    void cancelTimers(const AttemptToken& token) const;
    void bookLog(const std::string& text, LogKind kind) const;
};

}  // namespace tarnbell
