/*
 * Cuts the duration to whole seconds, then prints at most two units by size, leaving out a zero
 * second unit. From an hour up the leftover seconds are dropped, so 3725 gives "1h 2m".
 */
#include "core/base/fmt_dur.h"

#include <cmath>
#include <cstdint>

namespace tarnbell {

std::string fmtDur(double seconds) {
    int64_t s = 0;
    // NaN and infinity must be kept from the cast, whose result would be undefined.
    if (std::isfinite(seconds) && seconds > 0) {
        // Clamped so the conversion below stays defined for absurd inputs.
        s = seconds >= 9.0e18 ? INT64_C(9000000000000000000) : static_cast<int64_t>(seconds);
    }
    if (s <= 59) {
        return std::to_string(s) + "s";
    }
    if (s <= 3599) {
        const int64_t m = s / 60;
        const int64_t r = s % 60;
        return r != 0 ? std::to_string(m) + "m " + std::to_string(r) + "s"
                      : std::to_string(m) + "m";
    }
    const int64_t h = s / 3600;
    const int64_t n = (s / 60) % 60;
    return n != 0 ? std::to_string(h) + "h " + std::to_string(n) + "m" : std::to_string(h) + "h";
}

}  // namespace tarnbell
