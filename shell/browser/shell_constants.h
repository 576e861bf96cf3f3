#pragma once

#include <string>
#include <string_view>

namespace tarnbell {

// The shell's fixed constants. The two pages follow the reservation service's origin
// (serviceOrigin(): the current run context's, read from TARNBELL_SERVICE_ORIGIN when it was made).
namespace Shell {

// The home page the booking window loads at launch: the origin and "/".
std::string recGovHome();
// The sign-in page: the origin and "/log-in".
std::string recGovLogin();

// Most custom campgrounds at once.
inline constexpr int MAX_CUSTOM_CAMPGROUNDS = 10;
// No warm-up while the user used the booking window less than this ago.
inline constexpr double PREWARM_MIN_IDLE_SECONDS = 20;
// The same address is not warmed again within this time.
inline constexpr double PREWARM_REFRESH_SECONDS = 120;
// After this long without a warm-up, the next one warms a cold browser.
inline constexpr double PREWARM_COLD_SECONDS = 300;
// After the user last used the booking window, the system keeps its hands off it this long.
inline constexpr double AUTH_HANDS_OFF_SECONDS = 180;

}  // namespace Shell

}  // namespace tarnbell
