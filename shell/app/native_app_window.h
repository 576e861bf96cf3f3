#pragma once

#include <memory>

#include "shell/app/native_ui_channel.h"
#include "shell/bridge/bridge_call.h"
#include "shell/bridge/bridge_hub.h"
#include "shell/browser/account_popover_model.h"
#include "shell/compose/compose_model.h"
#include "shell/window/redesign_model.h"
#include "shell/window/scanning_panel_model.h"

namespace tarnbell {

// The main window's models, made once when the window is attached to the hub.
struct NativeWindowModels {
    std::shared_ptr<ScanningPanelModel> scanning;
    std::shared_ptr<RedesignModel> redesign;
    std::shared_ptr<ComposeModel> compose;
    std::shared_ptr<NativeUIChannel> channel;
    // The account popover's model, seeded with the saved account.
    std::shared_ptr<AccountSheetModel> account;
    // The models' way to the hub (holds it weakly).
    BridgeCall call;
};

// Builds the models, makes their channel the destination of the hub's relay, gives them their
// actions over the hub (held weakly) and seeds them from the settings in force. Main thread.
// `measure` measures the activity lines (the panel's font when none is given).
NativeWindowModels attachNativeWindow(const std::shared_ptr<BridgeAPI>& hub,
                                      std::shared_ptr<const TextMeasure> measure = nullptr);

}  // namespace tarnbell
