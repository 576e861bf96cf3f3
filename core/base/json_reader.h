#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/base/json_value.h"

namespace tarnbell {

// Reads JSON text into a JSONValue. Any defect anywhere in the input gives no value;
// containers nest at most MAX_DEPTH deep, so hostile input cannot exhaust the stack.
class JSONReader {
  public:
    static constexpr int MAX_DEPTH = 64;

    static std::optional<JSONValue> parse(std::string_view text);
    static std::optional<JSONValue> parse(std::span<const uint8_t> bytes);
};

}  // namespace tarnbell
