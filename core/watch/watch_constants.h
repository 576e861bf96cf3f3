#pragma once

#include <cstdint>

namespace tarnbell {

// How long a security check on the booking site stands every rate limiter down.
inline constexpr double CHALLENGE_STANDDOWN_SECONDS = 2700;
// Most rows of the nearby (short-notice) publication.
inline constexpr int64_t SPONTANEOUS_MAX_ROWS = 250;
// Least time between two heartbeats.
inline constexpr double HEARTBEAT_EVERY_SECONDS = 300;
// Time without availability data before the blind-watch warning.
inline constexpr double WATCHDOG_BLIND_SECONDS = 2700;
// Least time between two randomised pauses between sweeps.
inline constexpr double COOLDOWN_EVERY_SECONDS = 150;
// Base of the randomised pause, scaled by 0.8 to 1.4.
inline constexpr double COOLDOWN_SECONDS = 12;
// Least time between two plans of the nearby windows; 0 plans them on every sweep.
inline constexpr double SPONTANEOUS_EVERY_SECONDS = 0;
// An aimed look that reached a fresh copy at most this long after its birth is on target.
inline constexpr double ON_TARGET_AIM_SECONDS = 0.5;
// The least an early look's aim error is written as: it is proven early, however close.
inline constexpr double LEAST_EARLY_AIM_SECONDS = 0.001;

}  // namespace tarnbell
