#pragma once

#include "shell/bridge/hub_face.h"
#include "shell/window/scanning_panel_model.h"
#include "shell/window/window_model.h"

namespace tarnbell {

// Lets the window's models follow the hub: each of the face's signals becomes its change of the
// window model and the scanning model, on the main thread where the face emits. A switch without
// its flag, a check without its campground and month, and a carted note without its hold change
// nothing. The links go with the window model. Main thread.
void linkWindowToHub(const HubFace& face, ScanningPanelModel& scanning, WindowModel& window);

}  // namespace tarnbell
