#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tarnbell {

// Which of the six star slots each planet of a new watch takes, and how long each flies.
struct PlanetLaunch {
    static constexpr int SLOTS = 6;
    static constexpr double MIN_FLIGHT_SECONDS = 0.72;
    static constexpr double MAX_FLIGHT_SECONDS = 1.35;

    std::vector<int> starOrder;
    std::vector<double> flightTimes;

    // A uniform 64-bit random number per call.
    using Random = std::function<uint64_t()>;
    static Random systemRandom();

    // A fresh order that differs from the previous one at every position, and fresh flight times.
    static PlanetLaunch next(const std::optional<PlanetLaunch>& previous,
                             const Random& random = systemRandom());

    friend bool operator==(const PlanetLaunch&, const PlanetLaunch&) = default;
};

}  // namespace tarnbell
