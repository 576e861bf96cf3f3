#pragma once

namespace tarnbell {

// The application's count of its own shown windows other than the main window (main thread
// only). A window adds itself once when it starts counting as visible and removes itself once
// when it stops; `counted` is the window's own flag, so neither happens twice.
void countAsVisible(bool& counted);
void stopCountingAsVisible(bool& counted);
int visibleWindowCount();

}  // namespace tarnbell
