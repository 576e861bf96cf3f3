#include "core/base/text_trim.h"

#include <cstdint>

namespace tarnbell {

namespace {

bool isBlank(uint32_t c) {
    return c == 0x09 || (c >= 0x0A && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 ||
           c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point that starts at `at` and its length in bytes; length 0 when the bytes there
// are not a well-formed sequence.
uint32_t decodeAt(std::string_view text, size_t at, size_t& length) {
    const auto b0 = static_cast<unsigned char>(text[at]);
    length = 0;
    if (b0 < 0x80) {
        length = 1;
        return b0;
    }
    size_t n = 0;
    uint32_t code = 0;
    if ((b0 & 0xE0) == 0xC0) {
        n = 2, code = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        n = 3, code = b0 & 0x0F;
    } else {
        // Every blank lies below U+10000, so longer sequences never need decoding.
        return 0;
    }
    if (text.size() - at < n)
        return 0;
    for (size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(text[at + k]);
        if ((b & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (b & 0x3F);
    }
    length = n;
    return code;
}

// Length of a blank that ends just before `end`, or 0.
size_t blankEndingAt(std::string_view text, size_t end) {
    for (size_t n = 1; n <= 3 && n <= end; ++n) {
        size_t length = 0;
        const uint32_t c = decodeAt(text, end - n, length);
        if (length == n)
            return isBlank(c) ? n : 0;
    }
    return 0;
}

}  // namespace

std::string_view trimWhitespaceAndNewlines(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size()) {
        size_t length = 0;
        const uint32_t c = decodeAt(text, begin, length);
        if (length == 0 || !isBlank(c))
            break;
        begin += length;
    }
    size_t end = text.size();
    while (end > begin) {
        const size_t n = blankEndingAt(text.substr(begin), end - begin);
        if (n == 0)
            break;
        end -= n;
    }
    return text.substr(begin, end - begin);
}

}  // namespace tarnbell
