#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/json_value.h"

namespace tarnbell {

// Prints JSON values as indented text (two spaces a level), keys in their order. The output
// is pure ASCII and reads back with JSONReader into an equal value (non-finite doubles
// come back as null). No line feed follows the closing bracket.
class PrettyJSON {
  public:
    static std::string render(const JSONValue& value, int depth = 0);
    // A top-level object from pairs printed as given, repeated keys included.
    static std::string object(const std::vector<std::pair<std::string, JSONValue>>& pairs);
    // A JSON string literal; every UTF-16 unit outside 0x20...0x7E is escaped.
    static std::string quote(std::string_view text);
    static std::string number(double value) { return jsonNumberText(value); }

    static void renderInto(std::string& out, const JSONValue& value, int depth);
    static void quoteInto(std::string& out, std::string_view text);
};

}  // namespace tarnbell
