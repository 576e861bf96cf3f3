#pragma once

#include "core/model/auth_state.h"

namespace tarnbell {

// Waits of the session watcher, in seconds. Every one ends at once when the watcher is nudged
// or stopped.
inline constexpr double AUTH_FIRST_LOOK_CEILING_SECONDS = 20.0;  // before the first check
inline constexpr double AUTH_RETRY_UNKNOWN_SECONDS = 25.0;       // after a check ending unknown
inline constexpr double AUTH_CHECK_WATCHING_SECONDS = 90.0;      // while a watch runs
inline constexpr double AUTH_CHECK_IDLE_SECONDS = 600.0;         // while none runs

// The sign-in watcher as others may see it.
class SessionWatching {
  public:
    virtual ~SessionWatching() = default;
    // The state of the last check.
    virtual AuthState state() = 0;
    // Ends the current wait so that the watcher checks soon.
    virtual void nudge() = 0;
    // The account is being changed: openings are not acted on meanwhile.
    virtual bool sessionChanging() = 0;
    // Reads the sign-in from the booking page now rather than waiting for the next check, and
    // announces a signed-in reading. Blocks for seconds; never on the main thread. Default: the
    // state of the last check.
    virtual AuthState readNow() { return state(); }
};

}  // namespace tarnbell
