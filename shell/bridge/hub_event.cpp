/*
 * Turns a loosely typed page message into one typed event, chosen by its "type" text. Small
 * readers fetch each field and treat a missing one and one of the wrong kind alike. Some events
 * are dropped when a required field is unusable, while others are still produced with a default or
 * an empty field, leaving the decision to the receiver.
 */
#include "shell/bridge/hub_event.h"

#include <cmath>

namespace tarnbell {

namespace {

// Returns a pointer to the text inside the message, not a copy, so it must not be kept longer than
// the message. Null covers both an absent key and a value that is not text.
const std::string* text(const PageMessage::Wire& message, std::string_view key) {
    const JSONValue* value = message.find(key);
    return value ? value->stringValue() : nullptr;
}

// Copies the text, so the finished event does not depend on the message.
std::optional<std::string> optionalText(const PageMessage::Wire& message, std::string_view key) {
    const std::string* value = text(message, key);
    return value ? std::optional<std::string>(*value) : std::nullopt;
}

// Keeps three outcomes apart: true, false and not given.
std::optional<bool> flag(const PageMessage::Wire& message, std::string_view key) {
    const JSONValue* value = message.find(key);
    return value ? value->boolValue() : std::nullopt;
}

std::optional<HubEvent> bookingState(const PageMessage::Wire& message) {
    const JSONValue* keysValue = message.find("keys");
    auto keys = keysValue && keysValue->arrayValue() ? keysValue->asStringArray() : std::nullopt;
    auto active = flag(message, "active");
    // Both the key list and the active flag are required; the error text is optional and does not
    // affect whether the event is produced.
    if (!keys || !active) {
        return std::nullopt;
    }
    return HubEvents::BookingState{std::move(*keys), *active, optionalText(message, "error")};
}

std::optional<HubEvent> update(const PageMessage::Wire& message) {
    const std::string* version = text(message, "version");
    const std::string* url = text(message, "url");
    // Only presence is tested, so empty strings pass.
    if (!version || !url) {
        return std::nullopt;
    }
    return HubEvents::Update{*version, *url};
}

std::optional<HubEvent> watchCheck(const PageMessage::Wire& message) {
    const std::string* result = text(message, "result");
    // Text that names no known check result drops the whole event, just as a missing result does.
    auto check = result ? watchCheckResultFromRaw(*result) : std::nullopt;
    if (!check) {
        return std::nullopt;
    }
    return HubEvents::WatchCheck{*check, optionalText(message, "campground"),
                                 optionalText(message, "month")};
}

// Returns a plain event, not an optional, because the carting is reported even when its details
// are unusable.
HubEvent watchCarted(const PageMessage::Wire& message) {
    const std::string* campground = text(message, "campground");
    const std::string* site = text(message, "site");
    const JSONValue* secondsValue = message.find("seconds");
    auto seconds = secondsValue ? secondsValue->doubleValue() : std::nullopt;
    // One bad field discards all the details: a site and campground with an infinite time give an
    // event without a hold. Zero and negative times are finite and pass.
    if (!campground || !site || !seconds || !std::isfinite(*seconds)) {
        return HubEvents::WatchCarted{};
    }
    return HubEvents::WatchCarted{HubEvents::WatchCarted::Hold{*campground, *site, *seconds}};
}

}  // namespace

std::optional<HubEvent> readHubEvent(const PageMessage::Wire& message) {
    const std::string* typeText = text(message, "type");
    if (!typeText) {
        return std::nullopt;
    }
    const std::string& type = *typeText;
    if (type == "running") {
        // A missing or mistyped value still yields an event, with the value left empty; the other
        // on/off types below do the same.
        return HubEvents::Running{flag(message, "value")};
    }
    if (type == "status") {
        const std::string* tone = text(message, "tone");
        // The tone falls back to "idle", but a missing text stays empty so it can be told from an
        // empty string.
        return HubEvents::Status{tone ? *tone : "idle", optionalText(message, "text")};
    }
    if (type == "booking_state") {
        return bookingState(message);
    }
    if (type == "armed") {
        return HubEvents::Armed{flag(message, "value")};
    }
    if (type == "silent") {
        return HubEvents::Silent{flag(message, "value")};
    }
    // The wire name differs from the event name, so a search for the event alone will not find
    // this type.
    if (type == "crazy") {
        return HubEvents::AutoCheckout{flag(message, "value")};
    }
    if (type == "auth") {
        const std::string* state = text(message, "state");
        return HubEvents::Auth{state ? *state : "unknown"};
    }
    if (type == "update") {
        return update(message);
    }
    if (type == "watch_check") {
        return watchCheck(message);
    }
    if (type == "watch_carted") {
        return watchCarted(message);
    }
    // Private types ("log", "logs", "cachedial") and those only the page reads ("cards" among
    // them: the interface has the cards whole).
    return std::nullopt;
}

}  // namespace tarnbell
