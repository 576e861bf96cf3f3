#pragma once

#include <string_view>

namespace tarnbell {

// The text without white space and line ends at either end: tab, the Unicode space
// separators (U+0020, U+00A0, U+1680, U+2000...U+200A, U+202F, U+205F, U+3000) and the line
// ends (U+000A...U+000D, U+0085, U+2028, U+2029). Bytes that are not valid UTF-8 are kept.
std::string_view trimWhitespaceAndNewlines(std::string_view text);

}  // namespace tarnbell
