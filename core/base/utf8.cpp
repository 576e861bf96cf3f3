/*
 * Turns bytes into scalars, and scalars back into bytes or escapes. decodeUtf8 is the one reader:
 * validation and repair walk the text by the length it returns, which is at least one even for bad
 * bytes, so their loops advance. Repair copies good sequences unchanged and writes U+FFFD through
 * appendUtf8 for bad ones.
 */
#include "core/base/utf8.h"

namespace tarnbell {

Utf8Scalar decodeUtf8(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        return {lead, 1, true};
    }
    std::size_t length = 0;
    char32_t value = 0;
    // The second byte's range narrows after E0, ED, F0 and F4, which is what rules out
    // overlong forms, surrogates and scalars above U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        // A stray continuation byte, C0, C1 or anything from F5 up cannot start a sequence; the
        // defaults report one invalid byte.
        return {};
    }
    for (std::size_t n = 1; n < length; ++n) {
        // The maximal subpart ends before a missing or offending byte.
        if (at + n >= text.size()) {
            return {REPLACEMENT_CHARACTER, n, false};
        }
        const unsigned char b = byte(at + n);
        // The offending byte is not counted: in E2 41 only E2 is taken, and the next call reads 41
        // on its own.
        if (b < (n == 1 ? low : 0x80) || b > (n == 1 ? high : 0xBF)) {
            return {REPLACEMENT_CHARACTER, n, false};
        }
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        value = (value << 6) | (b & 0x3F);
    }
    return {value, length, true};
}

bool isValidUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Scalar scalar = decodeUtf8(text, i);
        if (!scalar.valid) {
            return false;
        }
        i += scalar.length;
    }
    return true;
}

// The value is not checked, so callers must pass a real scalar, not a surrogate or anything above
// U+10FFFF.
void appendUtf8(std::string& out, char32_t scalar) {
    if (scalar < 0x80) {
        out += static_cast<char>(scalar);
    } else if (scalar < 0x800) {
        out += static_cast<char>(0xC0 | (scalar >> 6));
        out += static_cast<char>(0x80 | (scalar & 0x3F));
    } else if (scalar < 0x10000) {
        out += static_cast<char>(0xE0 | (scalar >> 12));
        out += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (scalar & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (scalar >> 18));
        out += static_cast<char>(0x80 | ((scalar >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (scalar & 0x3F));
    }
}

void appendUtf8Lossy(std::string& out, std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const Utf8Scalar scalar = decodeUtf8(bytes, i);
        if (scalar.valid) {
            out.append(bytes.substr(i, scalar.length));
        } else {
            appendUtf8(out, REPLACEMENT_CHARACTER);
        }
        i += scalar.length;
    }
}

std::string utf8Lossy(std::string_view bytes) {
    std::string out;
    // Enough for well-formed input; a replacement takes three bytes, so repaired text can outgrow
    // it.
    out.reserve(bytes.size());
    appendUtf8Lossy(out, bytes);
    return out;
}

namespace {

// Writes only the low sixteen bits, so larger scalars must be split first.
void appendUnitEscape(std::string& out, char32_t unit) {
    static constexpr char HEX[] = "0123456789abcdef";
    out += "\\u";
    out += HEX[(unit >> 12) & 0xF];
    out += HEX[(unit >> 8) & 0xF];
    out += HEX[(unit >> 4) & 0xF];
    out += HEX[unit & 0xF];
}

}  // namespace

void appendUtf16Escapes(std::string& out, char32_t scalar) {
    if (scalar >= 0x10000) {
        // U+1F600 leaves the offset 0xF600; its top ten bits, 0x3D, give d83d and its low ten,
        // 0x200, give de00.
        const char32_t offset = scalar - 0x10000;
        appendUnitEscape(out, 0xD800 + (offset >> 10));
        appendUnitEscape(out, 0xDC00 + (offset & 0x3FF));
    } else {
        appendUnitEscape(out, scalar);
    }
}

}  // namespace tarnbell
