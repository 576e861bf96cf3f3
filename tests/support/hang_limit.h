#pragma once

// How long a test waits for what it asserts before it calls the wait a hang. A passing test never
// comes near it; it is set for the slowest machine the suite runs on, a sanitizer build loading
// QtWebEngine pages on two busy cores, where one page load can take most of a minute.

namespace tarnbell::testing {

inline constexpr int HANG_MS = 120000;
inline constexpr double HANG_SECONDS = HANG_MS / 1000.0;

}  // namespace tarnbell::testing
