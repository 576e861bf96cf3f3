#pragma once

#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "shell/bridge/bridge_request.h"

namespace tarnbell {

class BridgeAPI;

// What a model's bridge call answers: the reply, nothing when the hub is gone, or the refusal.
struct BridgeCallResult {
    std::variant<std::monostate, QVariantMap, BridgePayloadError> value;

    bool hubGone() const { return value.index() == 0; }
    const QVariantMap* reply() const { return std::get_if<QVariantMap>(&value); }
    const BridgePayloadError* error() const { return std::get_if<BridgePayloadError>(&value); }
};

// A command's reply read for its outcome, the same way by every caller: accepted only when "ok"
// is the boolean true; the "error" only when it is text (possibly empty). No reply (the hub gone,
// a refusal) is neither accepted nor has an error.
bool replyAccepted(const QVariantMap* reply);
std::optional<std::string> replyError(const QVariantMap* reply);

// How the interface models command the hub: a method name and its arguments. Main thread.
using BridgeCall =
    std::function<BridgeCallResult(const std::string& method, const QVariantList& arguments)>;

// The call function over a hub held weakly.
BridgeCall bridgeCall(std::weak_ptr<BridgeAPI> hub);

}  // namespace tarnbell
