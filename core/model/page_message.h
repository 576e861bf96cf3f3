#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json_value.h"
#include "core/model/auth_state.h"
#include "core/model/cache_dial_unit.h"
#include "core/model/card.h"
#include "core/model/log_line.h"
#include "core/model/status_tone.h"
#include "core/model/watch_check_result.h"

namespace tarnbell {

// What the core and the bridge tell the interface: a dictionary whose "type" names the kind of
// message. One builder per type, so every sender writes the same keys. A key that is "only
// when given" is left out entirely when its argument is absent, never written as null.
struct PageMessage {
    using Wire = JSONValue::Object;

    Wire wire;

    // The "type" entry, or empty when there is none.
    std::string_view type() const;

    static PageMessage cards(std::vector<JSONValue> cards, std::string_view checkedAt);
    static PageMessage spont(std::vector<JSONValue> cards, std::string_view at,
                             std::string_view window, int64_t opened, int64_t closed);
    static PageMessage cachedial(std::vector<Wire> units);
    static PageMessage log(std::string_view text, LogKind kind, std::string_view at,
                           std::optional<std::string_view> campground = std::nullopt);
    static PageMessage logs(std::vector<Wire> items);
    static PageMessage status(std::string_view text, StatusTone tone,
                              std::optional<double> nextEpoch = std::nullopt,
                              std::optional<double> sweepEpoch = std::nullopt);
    static PageMessage running(bool value);
    static PageMessage checked(std::string_view at);
    static PageMessage watchCheck(std::string_view campground, std::string_view month,
                                  std::string_view result, int64_t sites);
    static PageMessage watchCheck(std::string_view campground, std::string_view month,
                                  WatchCheckResult result, int64_t sites);
    static PageMessage watchCarted(std::string_view campground, std::string_view site,
                                   double seconds);
    static PageMessage bookingState(const std::vector<std::string>& keys, bool active,
                                    std::optional<std::string_view> error = std::nullopt);
    static PageMessage armed(bool value);
    static PageMessage autoCheckout(bool value);
    static PageMessage silent(bool value);
    static PageMessage auth(AuthState state);
    static PageMessage update(std::string_view version, std::string_view url);
    static PageMessage searchLines(std::string_view json);

    // The card objects of "cards" and "spont": each card's JSON form with sorted keys; an
    // empty list when the cards cannot be encoded.
    static std::vector<JSONValue> cardObjects(const std::vector<Card>& cards);
    // One element of "logs": the keys of a "log" message without "type".
    static Wire logItem(std::string_view text, LogKind kind, std::string_view at,
                        std::optional<std::string_view> campground = std::nullopt);
    // One row of "cachedial".
    static Wire dialRow(const CacheDialUnit& unit);
};

}  // namespace tarnbell
