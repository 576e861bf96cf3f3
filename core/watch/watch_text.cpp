/*
 * Turns numbers, names and JSON values into short texts. Campground tags are cut by whole UTF-8
 * characters, with sequenceLength() giving the width and firstCharacter() the slice, so an
 * accented letter is not split. No function keeps state between calls.
 */
#include "core/watch/watch_text.h"

#include <charconv>
#include <cmath>
#include <vector>

namespace tarnbell {

namespace {

// Bytes of the UTF-8 sequence that starts with `lead`; 1 for a stray byte, so that broken text
// is still walked one byte at a time rather than skipped.
std::size_t sequenceLength(unsigned char lead) {
    if (lead >= 0xF0 && lead <= 0xF4) {
        return 4;
    }
    // Bytes from 0xF5 up land here too and count as one, since no valid sequence starts with them.
    if (lead >= 0xE0) {
        return lead <= 0xEF ? 3 : 1;
    }
    if (lead >= 0xC2) {
        return 2;
    }
    // ASCII, continuation bytes (0x80 to 0xBF), and 0xC0 and 0xC1, which could only start overlong
    // forms.
    return 1;
}

// The first character (code point) of a text, as bytes.
std::string_view firstCharacter(std::string_view text) {
    if (text.empty()) {
        return text;
    }
    const std::size_t length = sequenceLength(static_cast<unsigned char>(text.front()));
    return text.substr(0, std::min(length, text.size()));
}

std::string upperCased(std::string_view character) {
    std::string out(character);
    // Only ASCII a to z change; a multi-byte character comes back as it was.
    if (out.size() == 1 && out[0] >= 'a' && out[0] <= 'z') {
        out[0] = static_cast<char>(out[0] - 'a' + 'A');
    }
    return out;
}

}  // namespace

int64_t roundedInt(double value) {
    // Checked before the cast, which is undefined for a value outside the int64_t range. In range,
    // 2.5 gives 2 and 3.5 gives 4.
    if (!std::isfinite(value) || std::fabs(value) >= 9.2e18) {
        return 0;
    }
    // The default rounding mode rounds halves to even.
    return static_cast<int64_t>(std::nearbyint(value));
}

std::string monthLabel(const Day& day) {
    return formatDay(day, "MMM");
}

std::string campgroundInitials(std::string_view name) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < name.size()) {
        const std::size_t space = name.find(' ', at);
        const std::size_t end = space == std::string_view::npos ? name.size() : space;
        // Drops the empty words that leading or doubled spaces produce.
        if (end > at) {
            words.push_back(name.substr(at, end - at));
        }
        at = end + 1;
    }
    // The short form keeps its case, unlike the initials: "lakeside" gives "lak", "north lake"
    // gives "NL".
    if (words.size() < 2) {
        std::string_view rest = name;
        std::string out;
        for (int taken = 0; taken < 3 && !rest.empty(); ++taken) {
            const std::string_view character = firstCharacter(rest);
            out += character;
            rest.remove_prefix(character.size());
        }
        return out;
    }
    std::string out;
    for (std::string_view word : words) {
        out += upperCased(firstCharacter(word));
    }
    return out;
}

std::string pyReprValue(const std::optional<JSONValue>& value) {
    if (value) {
        if (const std::string* text = value->stringValue()) {
            return "'" + *text + "'";
        }
    }
    return "None";
}

std::string formatFixed(double value, int decimals) {
    // The largest double has 309 digits before the point, so with a sign and the point there is
    // room for 89 decimals; a longer result ends in the "0" below.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                      std::chars_format::fixed, decimals < 0 ? 0 : decimals);
    if (result.ec != std::errc()) {
        return "0";
    }
    return std::string(buffer, result.ptr);
}

}  // namespace tarnbell
