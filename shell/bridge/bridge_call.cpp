/*
 * Lets interface models command the hub without keeping it alive, and reads replies for their
 * outcome. The returned function locks its weak hub on each call and folds the three endings, hub
 * gone, refusal and reply, into one BridgeCallResult.
 */
#include "shell/bridge/bridge_call.h"

#include "shell/bridge/bridge_hub.h"

namespace tarnbell {

bool replyAccepted(const QVariantMap* reply) {
    const QVariant ok = reply ? reply->value("ok") : QVariant();
    // The type test comes first because toBool() alone would also accept 1 or the text "true".
    return ok.typeId() == QMetaType::Bool && ok.toBool();
}

std::optional<std::string> replyError(const QVariantMap* reply) {
    const QVariant error = reply ? reply->value("error") : QVariant();
    if (error.typeId() != QMetaType::QString) {
        return std::nullopt;
    }
    return error.toString().toStdString();
}

BridgeCall bridgeCall(std::weak_ptr<BridgeAPI> hub) {
    return [hub = std::move(hub)](const std::string& method, const QVariantList& arguments) {
        std::shared_ptr<BridgeAPI> strong = hub.lock();
        if (!strong) {
            return BridgeCallResult{};
        }
        auto reply = strong->call(method, arguments);
        if (!reply.ok()) {
            return BridgeCallResult{reply.error()};
        }
        return BridgeCallResult{reply.value()};
    };
}

}  // namespace tarnbell
