#include "shell/window/native_ui_channel.h"

#include <cmath>
#include <functional>

#include "core/model/diagnostic_build.h"
#include "shell/bridge/bridge_hub.h"

namespace tarnbell {

namespace {

const std::string* text(const PageMessage::Wire& message, std::string_view key) {
    const JSONValue* value = message.find(key);
    return value ? value->stringValue() : nullptr;
}

std::optional<bool> flag(const PageMessage::Wire& message, std::string_view key) {
    const JSONValue* value = message.find(key);
    return value ? value->boolValue() : std::nullopt;
}

std::string textOr(const PageMessage::Wire& message, std::string_view key, const char* fallback) {
    const std::string* value = text(message, key);
    return value ? *value : std::string(fallback);
}

}  // namespace

NativeUIChannel::NativeUIChannel(std::shared_ptr<ScanningPanelModel> scanning,
                                 std::shared_ptr<WindowModel> window)
    : scanning_(std::move(scanning)), window_(std::move(window)) {}

void NativeUIChannel::dispatchPageMessage(const PageMessage::Wire& message, bool sync) {
    const std::string* typeText = text(message, "type");
    if (message.isEmpty() || !typeText || DiagnosticBuild::isPrivateMessage(*typeText)) {
        return;
    }
    const std::string& type = *typeText;
    auto scanning = scanning_;
    auto model = window_;
    std::function<void()> change;
    if (type == "running") {
        auto value = flag(message, "value");
        if (!value) {
            return;
        }
        change = [scanning, model, v = *value] {
            scanning->setRunning(v);
            model->setRunning(v);
        };
    } else if (type == "status") {
        change = [scanning, model, tone = textOr(message, "tone", "idle"),
                  body = textOr(message, "text", "")] {
            scanning->setStatus(tone, body);
            model->setStatus(tone, body);
        };
    } else if (type == "booking_state") {
        const JSONValue* keysValue = message.find("keys");
        auto keys =
            keysValue && keysValue->arrayValue() ? keysValue->asStringArray() : std::nullopt;
        auto active = flag(message, "active");
        if (!keys || !active) {
            return;
        }
        std::optional<std::string> error;
        if (const std::string* e = text(message, "error")) {
            error = *e;
        }
        change = [model, keys = *keys, a = *active, error] {
            model->setBookingState(keys, a, error);
        };
    } else if (type == "armed" || type == "silent" || type == "crazy") {
        auto value = flag(message, "value");
        if (!value) {
            return;
        }
        change = [model, type, v = *value] {
            if (type == "armed") {
                model->setArmed(v);
            } else if (type == "silent") {
                model->setSilent(v);
            } else {
                model->setCrazy(v);
            }
        };
    } else if (type == "auth") {
        change = [model, state = textOr(message, "state", "unknown")] {
            model->setAuthState(state);
        };
    } else if (type == "update") {
        const std::string* version = text(message, "version");
        const std::string* url = text(message, "url");
        if (!version || !url) {
            return;
        }
        change = [model, offer = WindowModel::UpdateOffer{*version, *url}] {
            model->setUpdate(offer);
        };
    } else if (type == "watch_check") {
        const std::string* campground = text(message, "campground");
        const std::string* month = text(message, "month");
        const std::string* result = text(message, "result");
        auto check = result ? watchCheckResultFromRaw(*result) : std::nullopt;
        if (!campground || !month || !check) {
            return;
        }
        change = [model, c = *campground, m = *month, r = *check] { model->recordCheck(r, c, m); };
    } else if (type == "watch_carted") {
        const std::string* campground = text(message, "campground");
        const std::string* site = text(message, "site");
        const JSONValue* secondsValue = message.find("seconds");
        auto seconds = secondsValue ? secondsValue->doubleValue() : std::nullopt;
        if (!campground || !site || !seconds || !std::isfinite(*seconds)) {
            return;
        }
        change = [model, c = *campground, s = *site, n = *seconds] { model->noteCarted(c, s, n); };
    } else {
        return;
    }
    if (sync) {
        BridgeAPI::runOnMainSync(change);
    } else {
        BridgeAPI::runOnMain(std::move(change));
    }
}

bool NativeUIChannel::push(const PageMessage::Wire& message) {
    dispatchPageMessage(message, true);
    return true;
}

void NativeUIChannel::post(const PageMessage::Wire& message) {
    dispatchPageMessage(message, false);
}

bool NativeUIChannel::setCards(const std::vector<Card>& cards, const std::string&) {
    auto model = window_;
    BridgeAPI::runOnMainSync([&] { model->updateCards(cards); });
    return true;
}

bool NativeUIChannel::setNearby(const std::vector<Card>& cards, const std::string&,
                                const std::string& window, int64_t, int64_t) {
    auto model = window_;
    BridgeAPI::runOnMainSync([&] { model->updateNearby(cards, window); });
    return true;
}

bool NativeUIChannel::setCacheDial(const std::vector<CacheDialUnit>&) {
    return true;
}

bool NativeUIChannel::setSearchLines(const std::vector<JSONValue>& searches) {
    std::vector<WatchRow> rows;
    for (const JSONValue& search : searches) {
        if (auto row = WatchRow::fromJSON(search)) {
            rows.push_back(std::move(*row));
        }
    }
    auto model = window_;
    BridgeAPI::runOnMainSync([&] { model->setWatchRows(rows); });
    return true;
}

}  // namespace tarnbell
