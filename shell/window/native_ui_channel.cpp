/*
 * Turns the hub's messages into calls on the two window models, made on the main thread. A page
 * message is read into an event on the calling thread, the event's kind picks a closure that
 * changes the models, and only that closure crosses over: push waits for it, post does not. Card
 * lists and watch rows skip the event step and use the waiting call.
 */
#include "shell/window/native_ui_channel.h"

#include <functional>
#include <variant>

#include "shell/bridge/bridge_hub.h"
#include "shell/bridge/hub_event.h"

namespace tarnbell {

NativeUIChannel::NativeUIChannel(std::shared_ptr<ScanningPanelModel> scanning,
                                 std::shared_ptr<WindowModel> window)
    : scanning_(std::move(scanning)), window_(std::move(window)) {}

void NativeUIChannel::dispatchPageMessage(const PageMessage::Wire& message, bool sync) {
    std::optional<HubEvent> event = readHubEvent(message);
    if (!event) {
        return;
    }
    // The closures hold these copies of the shared pointers rather than this, so a posted change
    // keeps the models alive and does not need the channel when it runs.
    auto scanning = scanning_;
    auto model = window_;
    using Change = std::function<void()>;
    // Each kind's change of the models, or none when a field it needs is missing.
    const HubEventVisitor changeFor{
        [&](const HubEvents::Running& e) -> Change {
            // Without a value there is nothing to set; the empty function makes the code below
            // return early.
            if (!e.value) {
                return {};
            }
            return [scanning, model, v = *e.value] {
                scanning->setRunning(v);
                model->setRunning(v);
            };
        },
        [&](const HubEvents::Status& e) -> Change {
            // Missing text becomes an empty string that replaces the old line, whereas a missing
            // value in Running drops the event.
            return [scanning, model, tone = e.tone, body = e.text.value_or("")] {
                scanning->setStatus(tone, body);
                model->setStatus(tone, body);
            };
        },
        [&](const HubEvents::BookingState& e) -> Change {
            // The event is copied whole because it is a local of this method, and a posted change
            // may run after the method has returned.
            return [model, e] { model->setBookingState(e.keys, e.active, e.error); };
        },
        [&](const HubEvents::Armed& e) -> Change {
            if (!e.value) {
                return {};
            }
            return [model, v = *e.value] { model->setArmed(v); };
        },
        [&](const HubEvents::Silent& e) -> Change {
            if (!e.value) {
                return {};
            }
            return [model, v = *e.value] { model->setSilent(v); };
        },
        [&](const HubEvents::Crazy& e) -> Change {
            if (!e.value) {
                return {};
            }
            return [model, v = *e.value] { model->setCrazy(v); };
        },
        [&](const HubEvents::Auth& e) -> Change {
            return [model, state = e.state] { model->setAuthState(state); };
        },
        [&](const HubEvents::Update& e) -> Change {
            return [model, offer = WindowModel::UpdateOffer{e.version, e.url}] {
                model->setUpdate(offer);
            };
        },
        [&](const HubEvents::WatchCheck& e) -> Change {
            if (!e.campground || !e.month) {
                return {};
            }
            return [model, c = *e.campground, m = *e.month, r = e.result] {
                model->recordCheck(r, c, m);
            };
        },
        [&](const HubEvents::WatchCarted& e) -> Change {
            if (!e.hold) {
                return {};
            }
            return [model, hold = *e.hold] {
                model->noteCarted(hold.campground, hold.site, hold.seconds);
            };
        },
        // The window's cards come whole through setCards.
        [](const HubEvents::Cards&) -> Change { return {}; },
    };
    Change change = std::visit(changeFor, *event);
    // Calling an empty function would throw std::bad_function_call, so it must not reach the main
    // thread.
    if (!change) {
        return;
    }
    if (sync) {
        BridgeAPI::runOnMainSync(change);
    } else {
        BridgeAPI::runOnMain(std::move(change));
    }
}

bool NativeUIChannel::push(const PageMessage::Wire& message) {
    // The answer is true even when the message was unreadable or changed nothing.
    dispatchPageMessage(message, true);
    return true;
}

void NativeUIChannel::post(const PageMessage::Wire& message) {
    dispatchPageMessage(message, false);
}

bool NativeUIChannel::setCards(const std::vector<Card>& cards, const std::string&) {
    auto model = window_;
    // Capturing by reference works only because this call waits for the closure; a posted one
    // would need its own copies.
    BridgeAPI::runOnMainSync([&] { model->updateCards(cards); });
    return true;
}

bool NativeUIChannel::setNearby(const std::vector<Card>& cards, const std::string&,
                                const std::string& window, int64_t, int64_t) {
    auto model = window_;
    BridgeAPI::runOnMainSync([&] { model->updateNearby(cards, window); });
    return true;
}

// Takes the units and drops them; neither model changes.
bool NativeUIChannel::setCacheDial(const std::vector<CacheDialUnit>&) {
    return true;
}

bool NativeUIChannel::setSearchLines(const std::vector<JSONValue>& searches) {
    std::vector<WatchRow> rows;
    for (const JSONValue& search : searches) {
        // An entry that does not parse is left out and the rest keep their order. If none parse,
        // the model still receives an empty list.
        if (auto row = WatchRow::fromJSON(search)) {
            rows.push_back(std::move(*row));
        }
    }
    auto model = window_;
    BridgeAPI::runOnMainSync([&] { model->setWatchRows(rows); });
    return true;
}

}  // namespace tarnbell
