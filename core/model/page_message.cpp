/*
 * Builds the dictionaries sent to the interface. Each message starts in typed, which sets the
 * "type" entry, and its builder then adds the other keys; flag does both for messages that carry a
 * single boolean. The "cards", "spont", "cachedial" and "logs" messages take items prepared
 * beforehand, which cardObjects, dialRow and logItem can make. Optional arguments are tested
 * before their key is set, so an absent value leaves no key behind.
 */
#include "core/model/page_message.h"

#include <utility>

namespace tarnbell {

namespace {

PageMessage typed(std::string_view type) {
    PageMessage message;
    message.wire.set("type", JSONValue(type));
    return message;
}

PageMessage flag(std::string_view type, bool value) {
    PageMessage message = typed(type);
    message.wire.set("value", JSONValue(value));
    return message;
}

// Takes the list by value so that each dictionary can be moved into the array instead of copied.
// Order is kept, and an empty list gives an empty array.
JSONValue objects(std::vector<PageMessage::Wire> items) {
    JSONValue::Array array;
    array.reserve(items.size());
    for (PageMessage::Wire& item : items) {
        array.emplace_back(std::move(item));
    }
    return array;
}

}  // namespace

// The view points into the string held by wire, so it must not outlive this message or a change to
// its "type" entry. A "type" that is not text reads as empty too.
std::string_view PageMessage::type() const {
    if (const JSONValue* value = wire.find("type")) {
        if (const std::string* text = value->stringValue()) {
            return *text;
        }
    }
    return {};
}

PageMessage PageMessage::cards(std::vector<JSONValue> cards, std::string_view checkedAt) {
    PageMessage message = typed("cards");
    message.wire.set("cards", JSONValue(std::move(cards)));
    message.wire.set("checked_at", JSONValue(checkedAt));
    return message;
}

PageMessage PageMessage::spont(std::vector<JSONValue> cards, std::string_view at,
                               std::string_view window, int64_t opened, int64_t closed) {
    PageMessage message = typed("spont");
    message.wire.set("cards", JSONValue(std::move(cards)));
    message.wire.set("at", JSONValue(at));
    message.wire.set("window", JSONValue(window));
    message.wire.set("opened", JSONValue(opened));
    message.wire.set("closed", JSONValue(closed));
    return message;
}

PageMessage PageMessage::cachedial(std::vector<Wire> units) {
    PageMessage message = typed("cachedial");
    message.wire.set("units", objects(std::move(units)));
    return message;
}

PageMessage::Wire PageMessage::logItem(std::string_view text, LogKind kind, std::string_view at,
                                       std::optional<std::string_view> campground) {
    Wire item;
    item.set("text", JSONValue(text));
    item.set("kind", JSONValue(rawValue(kind)));
    item.set("at", JSONValue(at));
    // The test is for presence, so a campground given as empty text is still written.
    if (campground) {
        item.set("campground", JSONValue(*campground));
    }
    return item;
}

PageMessage PageMessage::log(std::string_view text, LogKind kind, std::string_view at,
                             std::optional<std::string_view> campground) {
    PageMessage message = typed("log");
    // Reusing logItem keeps a single "log" message and an element of "logs" on the same keys.
    // logItem sets no "type", so the one from typed survives the copying.
    for (auto&& [key, value] : logItem(text, kind, at, campground)) {
        message.wire.set(key, value);
    }
    return message;
}

PageMessage PageMessage::logs(std::vector<Wire> items) {
    PageMessage message = typed("logs");
    message.wire.set("items", objects(std::move(items)));
    return message;
}

PageMessage PageMessage::status(std::string_view text, StatusTone tone,
                                std::optional<double> nextEpoch, std::optional<double> sweepEpoch) {
    PageMessage message = typed("status");
    message.wire.set("text", JSONValue(text));
    message.wire.set("tone", JSONValue(rawValue(tone)));
    // These tests ask whether a value was given, not whether it is non-zero, so an epoch of 0 is
    // still written.
    if (nextEpoch) {
        message.wire.set("next_epoch", JSONValue(*nextEpoch));
    }
    if (sweepEpoch) {
        message.wire.set("sweep_epoch", JSONValue(*sweepEpoch));
    }
    return message;
}

PageMessage PageMessage::running(bool value) {
    return flag("running", value);
}

PageMessage PageMessage::checked(std::string_view at) {
    PageMessage message = typed("checked");
    message.wire.set("at", JSONValue(at));
    return message;
}

PageMessage PageMessage::watchCheck(std::string_view campground, std::string_view month,
                                    std::string_view result, int64_t sites) {
    PageMessage message = typed("watch_check");
    message.wire.set("campground", JSONValue(campground));
    message.wire.set("month", JSONValue(month));
    message.wire.set("result", JSONValue(result));
    message.wire.set("sites", JSONValue(sites));
    return message;
}

PageMessage PageMessage::watchCheck(std::string_view campground, std::string_view month,
                                    WatchCheckResult result, int64_t sites) {
    // rawValue turns the enum into text, which selects the text overload; passing the enum itself
    // would call this method again without end.
    return watchCheck(campground, month, rawValue(result), sites);
}

PageMessage PageMessage::watchCarted(std::string_view campground, std::string_view site,
                                     double seconds) {
    PageMessage message = typed("watch_carted");
    message.wire.set("campground", JSONValue(campground));
    message.wire.set("site", JSONValue(site));
    message.wire.set("seconds", JSONValue(seconds));
    return message;
}

PageMessage PageMessage::bookingState(const std::vector<std::string>& keys, bool active,
                                      std::optional<std::string_view> error) {
    PageMessage message = typed("booking_state");
    // The range constructor turns each string into a JSON value, keeping order and duplicates.
    // With no keys the entry is an empty array, not a missing one.
    message.wire.set("keys", JSONValue(JSONValue::Array(keys.begin(), keys.end())));
    message.wire.set("active", JSONValue(active));
    if (error) {
        message.wire.set("error", JSONValue(*error));
    }
    return message;
}

PageMessage PageMessage::armed(bool value) {
    return flag("armed", value);
}

PageMessage PageMessage::autoCheckout(bool value) {
    // The type on the wire is "crazy", unlike the method's name, so a receiver has to match that
    // word. Changing it here means changing the receiver as well.
    return flag("crazy", value);
}

PageMessage PageMessage::silent(bool value) {
    return flag("silent", value);
}

PageMessage PageMessage::auth(AuthState state) {
    PageMessage message = typed("auth");
    message.wire.set("state", JSONValue(rawValue(state)));
    return message;
}

PageMessage PageMessage::update(std::string_view version, std::string_view url) {
    PageMessage message = typed("update");
    message.wire.set("version", JSONValue(version));
    message.wire.set("url", JSONValue(url));
    return message;
}

PageMessage PageMessage::searchLines(std::string_view json) {
    PageMessage message = typed("search_lines");
    // The text goes in as one string value and is not parsed here, so the receiver gets JSON
    // inside a string and must decode it separately.
    message.wire.set("json", JSONValue(json));
    return message;
}

std::vector<JSONValue> PageMessage::cardObjects(const std::vector<Card>& cards) {
    // The encoding has one outcome for the whole list: without a value, no card is passed on.
    // MonitorDelegate's setters then still send their message, with an empty list.
    return encodeCards(cards).value_or(std::vector<JSONValue>{});
}

PageMessage::Wire PageMessage::dialRow(const CacheDialUnit& unit) {
    Wire row;
    row.set("cg", JSONValue(unit.campground));
    row.set("month", JSONValue(unit.month));
    // The row stores the answer paused() gives now, so it is a snapshot and does not follow later
    // changes to the unit.
    row.set("paused", JSONValue(unit.paused()));
    row.set("health", JSONValue(unit.health));
    row.set("firstStreak", JSONValue(unit.firstStreak));
    row.set("bestFirstStreak", JSONValue(unit.bestFirstStreak));
    row.set("state", JSONValue(unit.state));
    // Empty text counts as absent here, so "pop" is left out in both cases. The test for progress
    // below checks presence alone.
    if (unit.pop && !unit.pop->empty()) {
        row.set("pop", JSONValue(*unit.pop));
    }
    if (unit.progress) {
        row.set("progress", JSONValue(*unit.progress));
    }
    // Writes a number under its key just when there is one: a nextLookIn of 0 is written as 0,
    // while none leaves the key out. The lambda holds row by reference, so it adds straight to the
    // row being returned.
    auto seconds = [&row](const char* key, const std::optional<double>& value) {
        if (value) {
            row.set(key, JSONValue(*value));
        }
    };
    seconds("aimSeconds", unit.aimSeconds);
    seconds("pausedBackIn", unit.pausedBackIn);
    seconds("behindSeconds", unit.behindSeconds);
    seconds("nextLookIn", unit.nextLookIn);
    seconds("everySeconds", unit.everySeconds);
    return row;
}

}  // namespace tarnbell
