#pragma once

#include <optional>
#include <string>

#include "core/base/json_value.h"
#include "shell/bridge/bridge_call.h"

namespace tarnbell {

// The composer's command to the hub, typed: the one place where a watch's settings become the
// "start_watching" arguments and where the hub's reply becomes what the composer shows. Main
// thread.
class ComposeCommands {
  public:
    explicit ComposeCommands(BridgeCall call);

    // None when the watch started, else the texts to show ("The watch could not be started."
    // when the hub gave none, or no reply at all).
    std::optional<std::string> startWatching(const JSONValue& settings) const;

  private:
    BridgeCall call_;
};

}  // namespace tarnbell
