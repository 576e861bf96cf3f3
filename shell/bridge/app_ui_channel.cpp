/*
 * Relays page messages and card updates from the hub to whichever channel is attached at the
 * moment. Messages pass two gates, a living bridge and the private-type filter, before they reach
 * the destination; the typed setters skip both and need only a destination.
 */
#include "shell/bridge/app_ui_channel.h"

#include "core/model/diagnostic_build.h"
#include "shell/bridge/bridge_hub.h"

namespace tarnbell {

// A missing or non-text "type" leaves the optional empty, and that empty value is what the privacy
// test then judges.
bool AppUIChannel::dropsMessage(const PageMessage::Wire& message) {
    std::optional<std::string_view> type;
    if (const JSONValue* value = message.find("type")) {
        if (const std::string* text = value->stringValue()) {
            type = *text;
        }
    }
    return DiagnosticBuild::isPrivateMessage(type);
}

bool AppUIChannel::push(const PageMessage::Wire& message) {
    if (!bridge_.get().lock()) {
        return false;
    }
    // A dropped message counts as delivered, so true comes back even with no destination attached;
    // false is left for a dead bridge or a destination that is missing or refuses.
    if (dropsMessage(message)) {
        return true;
    }
    std::shared_ptr<UIChannel> destination = destination_.get();
    return destination ? destination->push(message) : false;
}

void AppUIChannel::post(const PageMessage::Wire& message) {
    if (dropsMessage(message) || !bridge_.get().lock()) {
        return;
    }
    if (std::shared_ptr<UIChannel> destination = destination_.get()) {
        destination->post(message);
    }
}

bool AppUIChannel::setCards(const std::vector<Card>& cards, const std::string& checkedAt) {
    std::shared_ptr<UIChannel> destination = destination_.get();
    return destination ? destination->setCards(cards, checkedAt) : false;
}

bool AppUIChannel::setNearby(const std::vector<Card>& cards, const std::string& at,
                             const std::string& window, int64_t opened, int64_t closed) {
    std::shared_ptr<UIChannel> destination = destination_.get();
    return destination ? destination->setNearby(cards, at, window, opened, closed) : false;
}

// Nothing is forwarded, yet the caller is told it succeeded.
bool AppUIChannel::setCacheDial(const std::vector<CacheDialUnit>&) {
    return true;
}

bool AppUIChannel::setSearchLines(const std::vector<JSONValue>& searches) {
    std::shared_ptr<UIChannel> destination = destination_.get();
    return destination ? destination->setSearchLines(searches) : false;
}

}  // namespace tarnbell
