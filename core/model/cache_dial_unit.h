#pragma once

#include <optional>
#include <string>

namespace tarnbell {

// One row of the cache dial, filled by the watch. Times are seconds.
struct CacheDialUnit {
    std::string campground;
    std::string month;
    std::string health;
    int firstStreak = 0;
    int bestFirstStreak = 0;
    std::string state;
    std::optional<std::string> pop;
    std::optional<int> progress;
    std::optional<double> aimSeconds;
    std::optional<double> pausedBackIn;
    std::optional<double> behindSeconds;
    std::optional<double> nextLookIn;
    std::optional<double> everySeconds;

    // Paused exactly when a back-in time is known, 0 included.
    bool paused() const { return pausedBackIn.has_value(); }

    friend bool operator==(const CacheDialUnit&, const CacheDialUnit&) = default;
};

}  // namespace tarnbell
