#pragma once

#include <optional>
#include <string_view>

#include "core/model/day.h"

namespace tarnbell {

// Puts one opening into the user's cart by driving the booking page.
class GrabDriver {
  public:
    // A stay date in the long form the grab carries ("July 4, 2025"), trimmed of white space
    // and line ends first; none when absent, empty or not in that form.
    static std::optional<Day> parseGrabDate(std::optional<std::string_view> text);
};

}  // namespace tarnbell
