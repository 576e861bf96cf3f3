#pragma once

// Text helpers for what the reservation service sends back: header values and body excerpts
// arrive as untrusted bytes and are shown in messages and diagnostic lines, so they are decoded
// leniently, cleaned of control characters and cut by user-perceived characters.

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnbell {

// Unicode White_Space: tab, line feed through carriage return, space, U+0085, no-break space
// and the other space separators, line and paragraph separators.
bool isWhiteSpaceScalar(char32_t c);
// General categories Cc and Cf.
bool isControlOrFormatScalar(char32_t c);
// U+000A...U+000D, U+0085, U+2028, U+2029.
bool isLineBreakScalar(char32_t c);

// Trims White_Space (line breaks included) from both ends of UTF-8 text.
std::string trimWhitespaceAndNewlines(std::string_view utf8);
// Trims ASCII spaces and tabs only.
std::string_view trimSpacesAndTabs(std::string_view text);

// The first `count` user-perceived characters of UTF-8 text: a base scalar with the combining
// marks, variation selectors and emoji modifiers that follow it, or a regional-indicator pair.
std::string prefixCharacters(std::string_view utf8, std::size_t count);

// ASCII letters changed case; other bytes kept.
std::string asciiLower(std::string_view text);
std::string asciiUpper(std::string_view text);

}  // namespace tarnbell
