#pragma once

#include <string>
#include <string_view>

#include <unordered_set>

#include "core/base/json_value.h"

namespace tarnbell {

// All seven built-in Yosemite campgrounds book as one scope; any other campground is its own.
struct ReservationScope {
    static constexpr std::string_view YOSEMITE = "yosemite";
    static const std::unordered_set<std::string, TextKeyHash, std::equal_to<>>& yosemiteIDs();

    // "yosemite" for a built-in campground ID, else the ID itself; spaces (any Unicode space
    // separator) and tabs around the ID are trimmed first; line breaks are not. An empty ID stands
    // for an absent one.
    static std::string key(std::string_view campgroundID);
    static bool isYosemite(std::string_view campgroundID);
};

}  // namespace tarnbell
