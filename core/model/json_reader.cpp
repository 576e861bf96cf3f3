/*
 * Turns JSON text into a JSONValue by recursive descent, with one pointer moving forward through
 * the caller's text. Each parse call builds its own Parser, whose document() reads one value and
 * accepts it only when nothing but blanks follows. Each read function starts at the first byte of
 * its value and, on success, leaves the pointer just past it. A failure is passed straight up and
 * ends the whole parse with none, so neither pointer nor depth is restored on the way out.
 */
#include "core/model/json_reader.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "core/model/utf8.h"

namespace tarnbell {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Says nothing about order: "1-2" is taken as one run and refused later, when its text is
// converted.
bool isNumberByte(char c) {
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
}

// The run read as the C library's locale-independent strtod would, consuming all of it.
std::optional<double> readDouble(std::string_view run) {
    std::string_view body = run;
    bool negative = false;
    // from_chars does not accept a leading plus, so the sign is taken off here and applied at the
    // end.
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
        // from_chars reads a minus itself, so without this test "--5" would pass as 5.
        if (!body.empty() && (body.front() == '+' || body.front() == '-'))
            return std::nullopt;
    }
    double value = 0;
    auto r =
        std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
    // Comes before the range check because from_chars moves its pointer past the number even when
    // the value is out of range; leftover text, as in "1e5e", fails either way.
    if (r.ptr != body.data() + body.size())
        return std::nullopt;
    if (r.ec == std::errc::result_out_of_range) {
        // strtod gives infinity on overflow and zero on underflow; tell the two apart by the
        // decimal exponent of the first significant digit.
        int64_t exponent = 0;
        size_t e = body.find_first_of("eE");
        std::string_view mantissa = body.substr(0, e);
        if (e != std::string_view::npos) {
            std::string_view digits = body.substr(e + 1);
            bool minus = false;
            if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
                minus = digits.front() == '-';
                digits.remove_prefix(1);
            }
            for (char c : digits) {
                // Stops growing after a billion, so a very long exponent cannot overflow the
                // integer and still keeps its direction.
                if (exponent < 1'000'000'000)
                    exponent = exponent * 10 + (c - '0');
            }
            if (minus)
                exponent = -exponent;
        }
        const size_t point = mantissa.find('.');
        const size_t firstSignificant = mantissa.find_first_of("123456789");
        const int64_t intDigits =
            static_cast<int64_t>(point == std::string_view::npos ? mantissa.size() : point);
        int64_t position = static_cast<int64_t>(firstSignificant);
        // The point takes up a place in the text but is not a digit, so it is not counted.
        if (point != std::string_view::npos && firstSignificant > point)
            --position;
        // One more than the decimal exponent of the first significant digit. "1e400" gives 1 - 0 +
        // 400 = 401, so infinity; "0.001e-400" gives 1 - 3 - 400 = -402, so zero.
        const int64_t magnitude = intDigits - position + exponent;
        value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (r.ec != std::errc()) {
        // Reached with an empty body, as after a lone "-": its start is also its end, so the
        // pointer test above passes.
        return std::nullopt;
    }
    return negative ? -value : value;
}

// Points into the caller's text without copying it, so that text must stay alive while parsing;
// the resulting value owns its strings.
class Parser {
  public:
    explicit Parser(std::string_view in) : p_(in.data()), end_(in.data() + in.size()) {}

    std::optional<JSONValue> document() {
        skipBlank();
        JSONValue value;
        if (!readValue(value))
            return std::nullopt;
        skipBlank();
        if (p_ != end_)
            return std::nullopt;
        return value;
    }

  private:
    const char* p_;
    const char* end_;
    // Arrays and objects open around the current position.
    int depth_ = 0;
    // Raw bytes of a string on the slow path; as a member, its buffer can be reused from one
    // string to the next.
    std::string scratch_;

    void skipBlank() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r'))
            ++p_;
    }

    // Does not check what follows the word: "truex" passes here, and the x then fails in the
    // caller, which expects a comma, a closing bracket or the end.
    bool literal(std::string_view word) {
        if (static_cast<size_t>(end_ - p_) < word.size())
            return false;
        if (std::memcmp(p_, word.data(), word.size()) != 0)
            return false;
        p_ += word.size();
        return true;
    }

    bool readValue(JSONValue& out) {
        // Bounds the recursion. With MAX_DEPTH containers open no further value is read, not even
        // a number, but an empty array or object at that depth still passes because its closing
        // bracket is seen first.
        if (depth_ >= JSONReader::MAX_DEPTH || p_ == end_)
            return false;
        switch (*p_) {
            case '"': {
                std::string s;
                if (!readString(s))
                    return false;
                out = JSONValue(std::move(s));
                return true;
            }
            case '[':
                return readArray(out);
            case '{':
                return readObject(out);
            case 't':
                if (!literal("true"))
                    return false;
                out = JSONValue(true);
                return true;
            case 'f':
                if (!literal("false"))
                    return false;
                out = JSONValue(false);
                return true;
            case 'n':
                if (!literal("null"))
                    return false;
                out = JSONValue();
                return true;
            default:
                // Any other byte lands here; one that cannot belong to a number gives an empty run
                // and fails.
                return readNumber(out);
        }
    }

    bool readArray(JSONValue& out) {
        ++p_;
        ++depth_;
        JSONValue::Array elements;
        skipBlank();
        if (p_ != end_ && *p_ == ']') {
            ++p_;
            --depth_;
            out = JSONValue(std::move(elements));
            return true;
        }
        // After a comma a value must follow, so "[1,]" fails when readValue meets the bracket.
        while (true) {
            skipBlank();
            JSONValue element;
            if (!readValue(element))
                return false;
            elements.push_back(std::move(element));
            skipBlank();
            if (p_ == end_)
                return false;
            const char c = *p_++;
            if (c == ']')
                break;
            if (c != ',')
                return false;
        }
        --depth_;
        out = JSONValue(std::move(elements));
        return true;
    }

    bool readObject(JSONValue& out) {
        ++p_;
        ++depth_;
        JSONValue::Object members;
        skipBlank();
        if (p_ != end_ && *p_ == '}') {
            ++p_;
            --depth_;
            out = JSONValue(std::move(members));
            return true;
        }
        while (true) {
            skipBlank();
            // Also refuses a comma before the closing brace, since a key must follow it.
            if (p_ == end_ || *p_ != '"')
                return false;
            std::string key;
            if (!readString(key))
                return false;
            skipBlank();
            if (p_ == end_ || *p_ != ':')
                return false;
            ++p_;
            skipBlank();
            JSONValue value;
            if (!readValue(value))
                return false;
            // A repeated key keeps its first place and takes the last value: a=1, b=2, a=3 gives
            // a=3, then b=2.
            members.set(std::move(key), std::move(value));
            skipBlank();
            if (p_ == end_)
                return false;
            const char c = *p_++;
            if (c == '}')
                break;
            if (c != ',')
                return false;
        }
        --depth_;
        out = JSONValue(std::move(members));
        return true;
    }

    // Four hex digits at the position, or -1.
    int hex4(const char* at) const {
        if (end_ - at < 4)
            return -1;
        int v = 0;
        for (int i = 0; i < 4; ++i) {
            const int h = hexValue(at[i]);
            if (h < 0)
                return -1;
            // "00e9" goes through 0, 0 and 14 to 233.
            v = v * 16 + h;
        }
        return v;
    }

    bool readString(std::string& out) {
        ++p_;
        // Fast path: a run without escapes or bytes above 0x7F is copied as it stands.
        const char* start = p_;
        while (p_ != end_ && *p_ != '"' && *p_ != '\\' && static_cast<unsigned char>(*p_) < 0x80)
            ++p_;
        if (p_ == end_)
            return false;
        if (*p_ == '"') {
            out.assign(start, p_);
            ++p_;
            return true;
        }
        // Slow path: collect the bytes, then repair any invalid UTF-8 once at the end.
        scratch_.assign(start, p_);
        while (true) {
            const char* run = p_;
            // The bytes of a multi-byte UTF-8 character are all above 0x7F, so none is mistaken
            // for a quote or a backslash.
            while (p_ != end_ && *p_ != '"' && *p_ != '\\')
                ++p_;
            scratch_.append(run, p_);
            if (p_ == end_)
                return false;
            if (*p_ == '"') {
                ++p_;
                break;
            }
            ++p_;  // the backslash
            if (p_ == end_)
                return false;
            const char e = *p_++;
            switch (e) {
                case '"':
                    scratch_ += '"';
                    break;
                case '\\':
                    scratch_ += '\\';
                    break;
                case '/':
                    scratch_ += '/';
                    break;
                case 'b':
                    scratch_ += '\b';
                    break;
                case 'f':
                    scratch_ += '\f';
                    break;
                case 'n':
                    scratch_ += '\n';
                    break;
                case 'r':
                    scratch_ += '\r';
                    break;
                case 't':
                    scratch_ += '\t';
                    break;
                case 'u': {
                    const int unit = hex4(p_);
                    if (unit < 0)
                        return false;
                    p_ += 4;
                    char32_t scalar = static_cast<char32_t>(unit);
                    if (unit >= 0xD800 && unit <= 0xDBFF) {
                        int low = -1;
                        // Looks ahead without moving, since only a low surrogate right after the
                        // high one completes a pair.
                        if (end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u')
                            low = hex4(p_ + 2);
                        if (low >= 0xDC00 && low <= 0xDFFF) {
                            // For D83D and DE00: 0x3D shifted by 10 is 0xF400, plus 0x200 and
                            // 0x10000 gives 0x1F600.
                            scalar = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                                     (static_cast<char32_t>(low) - 0xDC00);
                            p_ += 6;
                        } else {
                            scalar = REPLACEMENT_CHARACTER;
                        }
                    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
                        scalar = REPLACEMENT_CHARACTER;
                    }
                    appendUtf8(scratch_, scalar);
                    break;
                }
                default:
                    return false;
            }
        }
        out.clear();
        out.reserve(scratch_.size());
        appendUtf8Lossy(out, scratch_);
        return true;
    }

    bool readNumber(JSONValue& out) {
        const char* start = p_;
        while (p_ != end_ && isNumberByte(*p_))
            ++p_;
        const std::string_view run(start, static_cast<size_t>(p_ - start));
        if (run.empty())
            return false;
        // Only runs without a point or exponent can become integers, so "5.0" stays a double. An
        // integer too large for 64 bits, such as 9223372036854775808, falls through and is read as
        // a double.
        if (run.find_first_of(".eE") == std::string_view::npos) {
            if (auto i = parseInt64(run)) {
                out = JSONValue(*i);
                return true;
            }
        }
        auto d = readDouble(run);
        if (!d)
            return false;
        out = JSONValue(*d);
        return true;
    }
};

}  // namespace

std::optional<JSONValue> JSONReader::parse(std::string_view text) {
    return Parser(text).document();
}

// Views the bytes as char without copying, which the language allows for any object, so both
// overloads parse alike.
std::optional<JSONValue> JSONReader::parse(std::span<const uint8_t> bytes) {
    return parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace tarnbell
