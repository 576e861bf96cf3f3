#pragma once

// The core's text helpers, one definition each. Text is UTF-8; the ASCII helpers leave every
// other byte alone, so they are safe on any text, and none of them depends on a C locale.

#include <optional>
#include <string>
#include <string_view>

namespace tarnbell {

// Unicode White_Space: tab, line feed through carriage return, space, U+0085, no-break space
// and the other space separators (U+1680, U+2000...U+200A, U+202F, U+205F, U+3000), line and
// paragraph separators.
bool isWhiteSpaceScalar(char32_t c);
// General categories Cc and Cf.
bool isControlOrFormatScalar(char32_t c);
// U+000A...U+000D, U+0085, U+2028, U+2029.
bool isLineBreakScalar(char32_t c);

// The text without White_Space (line ends included) at either end. Bytes that are not
// well-formed UTF-8 are kept.
std::string_view trimWhitespaceAndNewlines(std::string_view text);
// Trims ASCII spaces and tabs only.
std::string_view trimSpacesAndTabs(std::string_view text);

// ASCII letters changed case; other bytes kept.
char asciiLower(char c);
std::string asciiLower(std::string_view text);
std::string asciiUpper(std::string_view text);
// Equal once ASCII letters are lower-cased.
bool equalsIgnoringASCIICase(std::string_view a, std::string_view b);

// One or more ASCII decimal digits and nothing else.
bool isAsciiDigits(std::string_view text);
bool isAsciiHexDigit(char c);

// A whole text as a floating-point number: optional sign, then a decimal number with an
// optional exponent, a hexadecimal one after "0x", or inf/nan. Beyond the double range a
// number reads as infinite (too large) or zero (too small), as the service's own readers do.
std::optional<double> strictDouble(std::string_view text);

}  // namespace tarnbell
