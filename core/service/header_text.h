#pragma once

// Text helpers for what the reservation service sends back: header values and body excerpts
// arrive as untrusted bytes and are shown in messages and diagnostic lines, so they are decoded
// leniently, cleaned of control characters and cut by user-perceived characters.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/base/text.h"

namespace tarnbell {

// The text made well-formed (each ill-formed part one U+FFFD), then trimmed of White_Space
// and line ends at both ends.
std::string trimmedLossy(std::string_view utf8);

// The first `count` user-perceived characters of UTF-8 text: a base scalar with the combining
// marks, variation selectors and emoji modifiers that follow it, or a regional-indicator pair.
std::string prefixCharacters(std::string_view utf8, std::size_t count);

}  // namespace tarnbell
