/*
 * Reads two clocks in seconds: a monotonic one for measuring intervals, and a wall clock that can
 * jump when the system time is set.
 */
#include "shell/scenery/scene_clock.h"

#include <chrono>

namespace tarnbell {

double continuousSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double timelineSeconds() {
    using namespace std::chrono;
    // 2001-01-01T00:00:00Z in Unix seconds.
    constexpr double referenceDate = 978307200.0;
    return duration<double>(system_clock::now().time_since_epoch()).count() - referenceDate;
}

}  // namespace tarnbell
