/*
 * Classifies code points and trims, re-cases, compares and parses text without consulting a
 * locale. The white-space trim decodes scalars with decodeUtf8 before classifying them, while the
 * ASCII helpers compare raw bytes. Trimmed results are views into the caller's buffer, so that
 * buffer must outlive them. No state is shared, so calls need no order.
 */
#include "core/base/text.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <limits>

#include "core/base/utf8.h"

namespace tarnbell {

bool isWhiteSpaceScalar(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

bool isControlOrFormatScalar(char32_t c) {
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) {
        return true;  // Cc
    }
    return c == 0x00AD || (c >= 0x0600 && c <= 0x0605) || c == 0x061C || c == 0x06DD ||
           c == 0x070F || (c >= 0x0890 && c <= 0x0891) || c == 0x08E2 || c == 0x180E ||
           (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x206F) || c == 0xFEFF ||
           (c >= 0xFFF9 && c <= 0xFFFB) || c == 0x110BD || c == 0x110CD ||
           (c >= 0x13430 && c <= 0x1343F) || (c >= 0x1BCA0 && c <= 0x1BCA3) ||
           (c >= 0x1D173 && c <= 0x1D17A) || c == 0xE0001 || (c >= 0xE0020 && c <= 0xE007F);
}

bool isLineBreakScalar(char32_t c) {
    // Tab is left out, though isWhiteSpaceScalar takes it; everything accepted here is white space
    // there too.
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

namespace {

// Length of a well-formed white-space scalar that ends just before `end`, or 0. Every
// White_Space scalar takes at most three bytes.
std::size_t blankEndingAt(std::string_view text, std::size_t end) {
    // Tries the shortest tail first. For U+3000, bytes E3 80 80, the last one and two bytes begin
    // with a continuation byte and do not decode; at three the scalar fits exactly.
    for (std::size_t n = 1; n <= 3 && n <= end; ++n) {
        const Utf8Scalar scalar = decodeUtf8(text, end - n);
        if (scalar.valid && scalar.length == n) {
            // A whole scalar that is not blank settles the answer, since no longer tail could also
            // be a single scalar.
            return isWhiteSpaceScalar(scalar.value) ? n : 0;
        }
    }
    return 0;
}

}  // namespace

std::string_view trimWhitespaceAndNewlines(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const Utf8Scalar scalar = decodeUtf8(text, begin);
        if (!scalar.valid || !isWhiteSpaceScalar(scalar.value)) {
            break;
        }
        begin += scalar.length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Cutting off the trimmed front keeps the backward look within what is left.
        const std::size_t n = blankEndingAt(text.substr(begin), end - begin);
        if (n == 0) {
            break;
        }
        end -= n;
    }
    return text.substr(begin, end - begin);
}

std::string_view trimSpacesAndTabs(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = asciiLower(c);
    }
    return out;
}

std::string asciiUpper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return out;
}

bool equalsIgnoringASCIICase(std::string_view a, std::string_view b) {
    // Sizes go first because std::equal reads as many characters of b as a holds.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return asciiLower(x) == asciiLower(y);
           });
}

bool isAsciiDigits(std::string_view text) {
    // all_of holds for an empty range, hence the separate test.
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isAsciiHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::optional<double> strictDouble(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // from_chars takes a minus sign itself, so without this test "+-1" would be read as a number.
    if (text.empty() || text.front() == '+' || text.front() == '-') {
        return std::nullopt;
    }
    std::chars_format format = std::chars_format::general;
    // A bare "0x" stays decimal: from_chars stops at the x, and the check for leftover text
    // refuses it.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        format = std::chars_format::hex;
        if (text.front() == '+' || text.front() == '-') {
            return std::nullopt;
        }
    }
    double value = 0;
    const char* first = text.data();
    const char* last = first + text.size();
    auto [ptr, ec] = std::from_chars(first, last, value, format);
    // Leftover characters refuse the text, so "1.5 " gives no value; a number out of range goes on
    // below.
    if (ptr != last || (ec != std::errc() && ec != std::errc::result_out_of_range)) {
        return std::nullopt;
    }
    if (ec == std::errc::result_out_of_range) {
        // A negative exponent, or no exponent and no non-zero digit before the point, means
        // too small.
        const std::size_t exponentAt =
            text.find_first_of(format == std::chars_format::hex ? "pP" : "eE");
        // from_chars leaves value untouched when out of range, so the text decides: "1e400" has a
        // 4 after the e and becomes infinity, "1e-400" has a minus and becomes zero.
        bool huge = false;
        if (exponentAt != std::string_view::npos) {
            huge = exponentAt + 1 < text.size() && text[exponentAt + 1] != '-';
        } else {
            const std::string_view whole = text.substr(0, text.find('.'));
            huge = whole.find_first_not_of('0') != std::string_view::npos;
        }
        value = huge ? std::numeric_limits<double>::infinity() : 0.0;
    }
    // The sign was taken off at the start, so it goes back last; "-1e-400" gives negative zero.
    return negative ? -value : value;
}

}  // namespace tarnbell
