#pragma once

// Order statistics the benchmark programs report.

#include <algorithm>
#include <cmath>
#include <vector>

namespace tarnbell::bench {

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

inline double percentile90(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, v.size() * 9 / 10)];
}

inline double percentile99(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, v.size() * 99 / 100)];
}

// The value a share `q` of the values lie below (NaN for none).
inline double quantileOf(std::vector<double> values, double q) {
    if (values.empty()) {
        return std::nan("");
    }
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(
        std::min<double>(std::floor(q * static_cast<double>(values.size())),
                         static_cast<double>(values.size() - 1)));
    return values[index];
}

}  // namespace tarnbell::bench
