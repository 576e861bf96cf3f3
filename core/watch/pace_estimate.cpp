/*
 * Takes the median of the newest samples, so one outlier barely moves the gap: 2, 9, 3, 4 sorts to
 * 2, 3, 4, 9 and gives 4.
 */
#include "core/watch/pace_estimate.h"

#include <algorithm>

namespace tarnbell {

double PaceEstimate::gap(const std::vector<double>& samples) {
    if (samples.empty()) {
        return 0;
    }
    const std::size_t take = std::min<std::size_t>(samples.size(), WINDOW);
    std::vector<double> recent(samples.end() - static_cast<std::ptrdiff_t>(take), samples.end());
    std::sort(recent.begin(), recent.end());
    return recent[recent.size() / 2];
}

}  // namespace tarnbell
