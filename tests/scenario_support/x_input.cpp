/*
 * Each helper runs one xdotool command and returns true when its status is 0.
 */
#include "tests/scenario_support/x_input.h"

#include "tests/support/child_process.h"

namespace tarnbell::testing {

bool clickAt(QPoint point) {
    // --sync holds the click back until the pointer has moved.
    return runCommand({"xdotool", "mousemove", "--sync", std::to_string(point.x()),
                       std::to_string(point.y()), "click", "1"})
               .status == 0;
}

bool clickCentre(const QRect& area) {
    return clickAt(area.center());
}

bool typeText(const std::string& text) {
    // At 40 ms a key, 100 characters take about 4 seconds.
    return runCommand({"xdotool", "type", "--delay", "40", text}, {}, std::chrono::seconds(30))
               .status == 0;
}

bool pressKey(const std::string& key) {
    return runCommand({"xdotool", "key", key}).status == 0;
}

}  // namespace tarnbell::testing
