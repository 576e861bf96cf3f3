#pragma once

#include <vector>

namespace tarnbell {

// A steady estimate of the gap between sweeps from recent samples.
struct PaceEstimate {
    static constexpr int WINDOW = 5;

    // 0 without samples; otherwise the median of the last `WINDOW` samples (the upper middle
    // one for an even count).
    static double gap(const std::vector<double>& samples);
};

}  // namespace tarnbell
