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
inline constexpr int maxCustomCampgrounds = 10;
// No warm-up while the user used the booking window less than this ago.
inline constexpr double prewarmMinIdleSeconds = 20;
// The same address is not warmed again within this time.
inline constexpr double prewarmRefreshSeconds = 120;
// After this long without a warm-up, the next one warms a cold browser.
inline constexpr double prewarmColdSeconds = 300;
// Time-out of the script that seeds the stay's dates into the reservation page.
inline constexpr double seedTimeoutSeconds = 0.35;
// After the user last used the booking window, the system keeps its hands off it this long.
inline constexpr double authHandsOffSeconds = 180;

}  // namespace Shell

}  // namespace tarnbell
