#include "shell/common/scene_clock.h"

#include <chrono>

#include <time.h>

namespace tarnbell {

double continuousSeconds() {
    // The steady clock stops while the computer is suspended; the boot-time clock does not, so a
    // figure's absence or a skit's end measured in it passes while the lid is shut.
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

double timelineSeconds() {
    using namespace std::chrono;
    // 2001-01-01T00:00:00Z in Unix seconds.
    constexpr double referenceDate = 978307200.0;
    return duration<double>(system_clock::now().time_since_epoch()).count() - referenceDate;
}

}  // namespace tarnbell
