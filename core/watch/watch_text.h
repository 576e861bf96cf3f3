#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/day.h"
#include "core/base/json_value.h"

namespace tarnbell {

// The nearest integer, halves to even; 0 for a number that is not finite or whose magnitude is
// 9.2e18 or more (beyond what a 64-bit integer holds safely).
int64_t roundedInt(double value);

// The abbreviated English month name of a day: "Jan" ... "Dec".
std::string monthLabel(const Day& day);

// Short tag of a campground for compact diagnostics: with two or more words (split at spaces),
// the upper-cased first character of each; otherwise the name's first three characters.
std::string campgroundInitials(std::string_view name);

// A value as a note shows it: a text in single quotes; "None" when absent or not a text.
std::string pyReprValue(const std::optional<JSONValue>& value);

// A number with a fixed count of decimals, as "%.Nf" writes it but independent of any locale.
std::string formatFixed(double value, int decimals);

}  // namespace tarnbell
