#pragma once

#include <string>

namespace tarnbell {

// A duration in seconds as short text: "59s", "1m 5s", "2m", "1h 1m", "2h". Seconds are
// truncated; negative and non-finite durations read as "0s".
std::string fmtDur(double seconds);

}  // namespace tarnbell
