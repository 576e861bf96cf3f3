#include "shell/browser/visible_windows.h"

namespace tarnbell {

namespace {

// Main thread only, like the windows that change it. A desktop application on Linux has no
// activation policy to switch when the first window shows, so the count is all there is.
int count = 0;

}  // namespace

void countAsVisible(bool& counted) {
    if (!counted) {
        counted = true;
        ++count;
    }
}

void stopCountingAsVisible(bool& counted) {
    if (counted) {
        counted = false;
        if (count > 0) {
            --count;
        }
    }
}

int visibleWindowCount() {
    return count;
}

}  // namespace tarnbell
