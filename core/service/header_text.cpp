/*
 * Repairs ill-formed UTF-8 before trimming or cutting it, so both work on whole scalars. The cut
 * walks the repaired text scalar by scalar and decides for each whether it starts a new character
 * or belongs to the one before.
 */
#include "core/service/header_text.h"

#include "core/base/utf8.h"

namespace tarnbell {

namespace {

bool isExtending(char32_t c) {
    return (c >= 0x0300 && c <= 0x036F) || (c >= 0x0483 && c <= 0x0489) ||
           (c >= 0x0591 && c <= 0x05BD) || (c >= 0x0610 && c <= 0x061A) ||
           (c >= 0x064B && c <= 0x065F) || (c >= 0x0900 && c <= 0x0903) ||
           (c >= 0x093A && c <= 0x094F) || (c >= 0x1AB0 && c <= 0x1AFF) ||
           (c >= 0x1DC0 && c <= 0x1DFF) || (c >= 0x20D0 && c <= 0x20FF) ||
           (c >= 0x302A && c <= 0x302F) || (c >= 0x3099 && c <= 0x309A) ||
           (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xFE20 && c <= 0xFE2F) ||
           (c >= 0x1F3FB && c <= 0x1F3FF) || (c >= 0xE0100 && c <= 0xE01EF);
}

bool isRegionalIndicator(char32_t c) {
    return c >= 0x1F1E6 && c <= 0x1F1FF;
}

}  // namespace

std::string trimmedLossy(std::string_view utf8) {
    return std::string(trimWhitespaceAndNewlines(utf8Lossy(utf8)));
}

std::string prefixCharacters(std::string_view utf8, std::size_t count) {
    const std::string text = utf8Lossy(utf8);
    std::size_t characters = 0;
    std::size_t i = 0;
    char32_t previous = 0;
    // Tells whether the latest character opened with an indicator still unpaired: of four in a
    // row, the second joins the first, the third starts anew and the fourth joins it.
    bool previousWasRegionalStart = false;
    while (i < text.size()) {
        const Utf8Scalar scalar = decodeUtf8(text, i);
        const char32_t c = scalar.value;
        bool startsCharacter = true;
        // A mark at the very start has nothing to join and counts as a character.
        if (i > 0) {
            if (isExtending(c)) {
                startsCharacter = false;
            } else if (isRegionalIndicator(c) && isRegionalIndicator(previous) &&
                       previousWasRegionalStart) {
                startsCharacter = false;  // second flag letter joins the first
            }
        }
        if (startsCharacter) {
            // Tested just where a character would start, so marks after the last counted one are
            // kept; a `count` of 0 gives an empty text.
            if (characters == count) {
                break;
            }
            ++characters;
            previousWasRegionalStart = isRegionalIndicator(c);
        } else if (isRegionalIndicator(c)) {
            previousWasRegionalStart = false;
        }
        previous = c;
        i += scalar.length;
    }
    return text.substr(0, i);
}

}  // namespace tarnbell
