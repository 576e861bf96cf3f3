#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/model/page_message.h"
#include "core/model/watch_check_result.h"

namespace tarnbell {

// The page messages the native side acts on, read once from their dictionary. A field the
// dictionary may lack or spell wrongly stays optional, so each reader keeps its own rule for it.
namespace HubEvents {

struct Running {
    std::optional<bool> value;
    bool operator==(const Running&) const = default;
};

struct Status {
    std::string tone = "idle";
    std::optional<std::string> text;
    bool operator==(const Status&) const = default;
};

struct BookingState {
    std::vector<std::string> keys;
    bool active = false;
    std::optional<std::string> error;
    bool operator==(const BookingState&) const = default;
};

struct Armed {
    std::optional<bool> value;
    bool operator==(const Armed&) const = default;
};

struct Silent {
    std::optional<bool> value;
    bool operator==(const Silent&) const = default;
};

struct AutoCheckout {
    std::optional<bool> value;
    bool operator==(const AutoCheckout&) const = default;
};

struct Auth {
    std::string state = "unknown";
    bool operator==(const Auth&) const = default;
};

struct Update {
    std::string version;
    std::string url;
    bool operator==(const Update&) const = default;
};

struct WatchCheck {
    WatchCheckResult result;
    std::optional<std::string> campground;
    std::optional<std::string> month;
    bool operator==(const WatchCheck&) const = default;
};

struct WatchCarted {
    struct Hold {
        std::string campground;
        std::string site;
        double seconds = 0;
        bool operator==(const Hold&) const = default;
    };
    // Present only when the campground, the site and a finite time are all there.
    std::optional<Hold> hold;
    bool operator==(const WatchCarted&) const = default;
};

}  // namespace HubEvents

using HubEvent =
    std::variant<HubEvents::Running, HubEvents::Status, HubEvents::BookingState, HubEvents::Armed,
                 HubEvents::Silent, HubEvents::AutoCheckout, HubEvents::Auth, HubEvents::Update,
                 HubEvents::WatchCheck, HubEvents::WatchCarted>;

// A visitor of a HubEvent from one lambda per kind: std::visit(HubEventVisitor{...}, event).
template <class... Handlers>
struct HubEventVisitor : Handlers... {
    using Handlers::operator()...;
};

// The one reading of a page message's "type": nothing for a message without a text type, a
// private or unknown one, or one too malformed for any reader to act on. The cards are not read
// here: they reach the interface whole, never as a message.
std::optional<HubEvent> readHubEvent(const PageMessage::Wire& message);

}  // namespace tarnbell
