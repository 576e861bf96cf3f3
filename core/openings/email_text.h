#pragma once

// Text helpers shared by the opening notice and the e-mail previews. Everything that goes into
// an e-mail comes partly from outside (campground and site names from the service, search
// labels the user typed), so it is flattened to one tidy line, and escaped where it lands in
// HTML; addresses are rebuilt only from checked numeric IDs.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarnbell {

// Longest text, in user-perceived characters, that singleLine() keeps.
inline constexpr std::size_t EMAIL_LINE_MAX_CHARACTERS = 180;

// The text as one line: every control or format character (general categories Cc and Cf) and
// every line break becomes a space, runs of white space collapse to one space with none at
// either end, and the result is cut to its first 180 characters. Ill-formed UTF-8 is read
// leniently (U+FFFD), so the result is always well-formed.
std::string singleLine(std::string_view text);

// The text with & < > " and ' written as "&amp;", "&lt;", "&gt;", "&quot;" and "&#39;".
std::string htmlEscaped(std::string_view text);

// A non-empty run of ASCII digits whose value fits 64 unsigned bits and is not 0, written
// again without leading zeros ("007" gives "7"); none for anything else.
std::optional<std::string> canonicalNumericID(std::string_view text);

// Whether the text has at least one and at most `limit` user-perceived characters.
bool hasCharacterCountIn(std::string_view text, std::size_t limit);

}  // namespace tarnbell
