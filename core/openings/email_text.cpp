/*
 * Turns outside text into forms an e-mail can carry: a single tidy line, an HTML-escaped string, a
 * canonical numeric ID, and a yes or no on its length in characters. The functions share no state
 * and do not call each other. Flattening and escaping are separate steps, so text bound for HTML
 * needs both.
 */
#include "core/openings/email_text.h"

#include <cstdint>
#include <vector>

#include "core/base/utf8.h"
#include "core/service/header_text.h"

namespace tarnbell {

std::string singleLine(std::string_view text) {
    const std::string wellFormed = utf8Lossy(text);
    std::string out;
    out.reserve(wellFormed.size());
    bool pendingSpace = false;
    for (std::size_t i = 0; i < wellFormed.size();) {
        const std::size_t start = i;
        const Utf8Scalar scalar = decodeUtf8(wellFormed, i);
        i += scalar.length;
        const char32_t c = scalar.value;
        // A control or format character could break a header or hide text, so it counts as a
        // separator like any white space.
        if (isControlOrFormatScalar(c) || isLineBreakScalar(c) || isWhiteSpaceScalar(c)) {
            // The space is only noted here and written before the next visible character, so
            // separators at either end leave nothing behind: " a \n b " becomes "a b".
            pendingSpace = !out.empty();
            continue;
        }
        if (pendingSpace) {
            out += ' ';
            pendingSpace = false;
        }
        out.append(wellFormed, start, i - start);
    }
    return prefixCharacters(out, EMAIL_LINE_MAX_CHARACTERS);
}

std::string htmlEscaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::optional<std::string> canonicalNumericID(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, because unsigned overflow would wrap silently. With
        // 1844674407370955161 read so far, a next digit of 5 still fits and 6 is refused.
        if (value > (UINT64_MAX - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    if (value == 0) {
        return std::nullopt;
    }
    return std::to_string(value);
}

bool hasCharacterCountIn(std::string_view text, std::size_t limit) {
    if (text.empty()) {
        return false;
    }
    // Equal byte lengths mean the cut removed nothing. The repaired text is measured because
    // U+FFFD can be longer than the bytes it replaces.
    return prefixCharacters(text, limit).size() == utf8Lossy(text).size();
}

}  // namespace tarnbell
