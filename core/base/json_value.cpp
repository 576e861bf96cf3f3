/*
 * Reads a JSONValue in two ways, neither of which changes it. The strict accessors answer only
 * when the stored alternative matches, except that an integer also reads as a double. The coercing
 * ones switch on the kind and convert: text becomes an integer by trimming blanks and calling
 * parseInt64, a double becomes text through jsonNumberText, and a list is converted element by
 * element with asString. A conversion that cannot be done gives none rather than a default.
 */
#include "core/base/json_value.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace tarnbell {

std::optional<int64_t> JSONValue::intValue() const {
    if (auto i = std::get_if<int64_t>(&value_))
        return *i;
    return std::nullopt;
}

std::optional<double> JSONValue::doubleValue() const {
    if (auto d = std::get_if<double>(&value_))
        return *d;
    // Integers beyond 2^53 in magnitude may be rounded here; 9007199254740993 becomes
    // 9007199254740992.
    if (auto i = std::get_if<int64_t>(&value_))
        return static_cast<double>(*i);
    return std::nullopt;
}

std::optional<bool> JSONValue::boolValue() const {
    if (auto b = std::get_if<bool>(&value_))
        return *b;
    return std::nullopt;
}

std::optional<JSONValue::Object::Map> JSONValue::objectValue() const {
    if (auto o = std::get_if<Object>(&value_))
        return o->dictionary();
    return std::nullopt;
}

const JSONValue* JSONValue::find(std::string_view key) const {
    if (auto o = std::get_if<Object>(&value_))
        return o->find(key);
    return nullptr;
}

// Text and containers count as true when not empty, so the texts "false" and "0" are both true.
std::optional<bool> JSONValue::asBool() const {
    switch (kind()) {
        case Kind::Bool:
            return std::get<bool>(value_);
        case Kind::Int:
            return std::get<int64_t>(value_) != 0;
        case Kind::Double:
            return std::get<double>(value_) != 0.0;  // NaN compares unequal, so counts as true
        case Kind::String:
            return !std::get<std::string>(value_).empty();
        case Kind::Array:
            return !std::get<Array>(value_).empty();
        case Kind::Object:
            return !std::get<Object>(value_).isEmpty();
        case Kind::Null:
            return false;
    }
    return false;
}

namespace {

// Length of a horizontal white-space character (tab or a Unicode space separator) at the
// start of the text, 0 if there is none. Line breaks do not count.
size_t blankAt(std::string_view s) {
    if (s.empty())
        return 0;
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 == 0x20 || b0 == 0x09)
        return 1;
    if (s.size() >= 2 && b0 == 0xC2 && static_cast<unsigned char>(s[1]) == 0xA0)
        return 2;  // U+00A0
    if (s.size() >= 3) {
        const auto b1 = static_cast<unsigned char>(s[1]);
        const auto b2 = static_cast<unsigned char>(s[2]);
        if (b0 == 0xE1 && b1 == 0x9A && b2 == 0x80)
            return 3;  // U+1680
        if (b0 == 0xE2 && b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xAF)) {
            return 3;  // U+2000...U+200A, U+202F
        }
        if (b0 == 0xE2 && b1 == 0x81 && b2 == 0x9F)
            return 3;  // U+205F
        if (b0 == 0xE3 && b1 == 0x80 && b2 == 0x80)
            return 3;  // U+3000
    }
    return 0;
}

// The counterpart of blankAt for the end of the text. The match must fill the whole suffix: for "
// a" the two-byte suffix starts with a one-byte blank, and accepting that would cut off the "a".
size_t blankBefore(std::string_view s) {
    for (size_t len : {size_t{1}, size_t{2}, size_t{3}}) {
        if (s.size() >= len && blankAt(s.substr(s.size() - len)) == len)
            return len;
    }
    return 0;
}

}  // namespace

// One sign at most is taken off, so "+-5" fails at the digit check, and a lone sign gives none.
std::optional<int64_t> parseInt64(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    // Accumulate as a negative number so that the smallest 64-bit integer fits.
    int64_t value = 0;
    constexpr int64_t MIN = std::numeric_limits<int64_t>::min();
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const int digit = c - '0';
        // Tests before multiplying, since signed overflow is undefined. With value at
        // -922337203685477580, digit 8 passes and lands exactly on MIN, while for digit 9 the
        // limit is -922337203685477579 and the number is refused.
        if (value < (MIN + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative)
        return value;
    // MIN has no positive counterpart, so 9223372036854775808 fits only with a minus sign.
    if (value == MIN)
        return std::nullopt;
    return -value;
}

std::optional<int64_t> JSONValue::asInt() const {
    switch (kind()) {
        case Kind::Bool:
            return std::get<bool>(value_) ? 1 : 0;
        case Kind::Int:
            return std::get<int64_t>(value_);
        case Kind::Double: {
            const double d = std::get<double>(value_);
            // The bound lies a little below 2^63, about 9.223e18, which keeps the cast defined but
            // also refuses the few doubles between the two. Fractions are cut toward zero: -2.7
            // gives -2.
            if (!std::isfinite(d) || std::fabs(d) >= 9.2e18)
                return std::nullopt;
            return static_cast<int64_t>(std::trunc(d));
        }
        case Kind::String: {
            std::string_view s = std::get<std::string>(value_);
            // One blank goes per pass, until a length of 0 ends the loop. Blanks inside the number
            // and line breaks at its ends remain, and parseInt64 then rejects the text.
            while (size_t n = blankAt(s))
                s.remove_prefix(n);
            while (size_t n = blankBefore(s))
                s.remove_suffix(n);
            return parseInt64(s);
        }
        default:
            return std::nullopt;
    }
}

std::optional<std::string> JSONValue::asString() const {
    switch (kind()) {
        case Kind::Bool:
            return std::string(std::get<bool>(value_) ? "true" : "false");
        case Kind::Int: {
            // The longest 64-bit integer takes 20 characters with its sign. to_chars writes no
            // terminator, so the length comes from r.ptr.
            char buf[24];
            auto r = std::to_chars(buf, buf + sizeof buf, std::get<int64_t>(value_));
            return std::string(buf, r.ptr);
        }
        case Kind::Double:
            // NaN and infinity give the text "null" here, not none.
            return jsonNumberText(std::get<double>(value_));
        case Kind::String:
            return std::get<std::string>(value_);
        default:
            return std::nullopt;
    }
}

std::optional<std::vector<std::string>> JSONValue::asStringArray() const {
    const Array* array = arrayValue();
    if (!array)
        return std::nullopt;
    std::vector<std::string> out;
    out.reserve(array->size());
    for (const auto& element : *array) {
        // Nulls and nested containers have no text and are skipped, so positions may shift: [1,
        // null, "a"] gives "1" and "a".
        if (auto s = element.asString())
            out.push_back(std::move(*s));
    }
    return out;
}

std::string jsonNumberText(double value) {
    if (!std::isfinite(value))
        return "null";
    const double magnitude = std::fabs(value);
    // Below 1e15 a whole double converts to int64_t exactly. The sign is written separately, so
    // negative zero keeps it as "-0.0".
    if (value == std::round(value) && magnitude < 1e15) {
        // "%.1f" of a whole number, written by hand to stay clear of the C locale.
        std::string out = std::signbit(value) ? "-" : "";
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, static_cast<int64_t>(magnitude));
        out.append(buf, r.ptr);
        out += ".0";
        return out;
    }
    // Large enough because fixed notation is used only within a moderate range; a value such as
    // 1e300 written that way would need hundreds of digits.
    char buf[64];
    // Plain notation for moderate fractions; exponent notation beyond, which also keeps
    // large whole numbers from reading back as integers.
    const auto format = (magnitude >= 1e-4 && magnitude < 1e15) ? std::chars_format::fixed
                                                                : std::chars_format::scientific;
    // Without a precision, to_chars gives the shortest digits that read back to the same double:
    // 0.25 stays "0.25", and 1e15 becomes "1e+15".
    auto r = std::to_chars(buf, buf + sizeof buf, value, format);
    return std::string(buf, r.ptr);
}

}  // namespace tarnbell
