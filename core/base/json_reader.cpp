#include "core/base/json_reader.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "core/base/utf8.h"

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

bool isNumberByte(char c) {
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
}

// The run read as the C library's locale-independent strtod would, consuming all of it.
std::optional<double> readDouble(std::string_view run) {
    std::string_view body = run;
    bool negative = false;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
        if (!body.empty() && (body.front() == '+' || body.front() == '-'))
            return std::nullopt;
    }
    double value = 0;
    auto r =
        std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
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
        if (point != std::string_view::npos && firstSignificant > point)
            --position;
        const int64_t magnitude = intDigits - position + exponent;
        value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (r.ec != std::errc()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

// The first of the eight bytes at `at` that is a quote, a backslash or above 0x7F, or 8 if
// none is. Read as one word, so that the long plain runs of keys and values cost few steps.
unsigned plainBytesIn(const char* at) {
    constexpr uint64_t ONES = 0x0101010101010101u;
    constexpr uint64_t HIGHS = 0x8080808080808080u;
    if constexpr (std::endian::native != std::endian::little) {
        unsigned n = 0;
        while (n < 8 && at[n] != '"' && at[n] != '\\' && static_cast<unsigned char>(at[n]) < 0x80)
            ++n;
        return n;
    }
    uint64_t word;
    std::memcpy(&word, at, sizeof word);
    const uint64_t quote = word ^ (ONES * '"');
    const uint64_t backslash = word ^ (ONES * '\\');
    // A zero byte in `quote` or `backslash` marks a stop; borrows can only flag bytes after
    // the first true stop, so the lowest flagged byte is exact.
    const uint64_t stops =
        (word | ((quote - ONES) & ~quote) | ((backslash - ONES) & ~backslash)) & HIGHS;
    return stops == 0 ? 8u : static_cast<unsigned>(std::countr_zero(stops)) / 8;
}

class Parser {
  public:
    explicit Parser(std::string_view in)
        : p_(in.data()), end_(in.data() + in.size()), pending_(pendingLists()) {}
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;
    ~Parser() {
        // A failed read may leave members behind; a huge object's room is not kept.
        for (auto& level : pending_) {
            level.members.clear();
            level.keys.clear();
            if (level.members.capacity() > KEPT_PENDING)
                std::vector<Member>().swap(level.members);
            if (level.keys.capacity() > KEPT_PENDING * 32)
                std::string().swap(level.keys);
        }
    }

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
    int depth_ = 0;
    // Escaped strings are decoded here, then repaired into `repaired_`.
    std::string scratch_;
    std::string repaired_;
    // The members read so far of the object open at each depth, with their keys in one run of
    // bytes, so that an object is built once its size is known. The lists belong to the thread
    // (a read never starts another read on the same thread) and keep their room from one read
    // to the next, so a document's many objects are gathered without growing them again.
    using Member = JSONValue::Object::Member;
    struct Pending {
        std::string keys;
        std::vector<Member> members;
    };
    using PendingLists = std::vector<Pending>;
    static constexpr size_t KEPT_PENDING = 256;
    PendingLists& pending_;

    static PendingLists& pendingLists() {
        thread_local PendingLists lists(JSONReader::MAX_DEPTH + 1);
        return lists;
    }

    void skipBlank() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r'))
            ++p_;
    }

    bool literal(std::string_view word) {
        if (static_cast<size_t>(end_ - p_) < word.size())
            return false;
        if (std::memcmp(p_, word.data(), word.size()) != 0)
            return false;
        p_ += word.size();
        return true;
    }

    bool readValue(JSONValue& out) {
        if (depth_ >= JSONReader::MAX_DEPTH || p_ == end_)
            return false;
        switch (*p_) {
            case '"': {
                std::string_view s;
                if (!readString(s))
                    return false;
                out.emplace<std::string>(s);
                return true;
            }
            case '[':
                return readArray(out);
            case '{':
                return readObject(out);
            case 't':
                if (!literal("true"))
                    return false;
                out.emplace<bool>(true);
                return true;
            case 'f':
                if (!literal("false"))
                    return false;
                out.emplace<bool>(false);
                return true;
            case 'n':
                if (!literal("null"))
                    return false;
                out.emplace<std::monostate>();
                return true;
            default:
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
            out.emplace<JSONValue::Array>(std::move(elements));
            return true;
        }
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
        out.emplace<JSONValue::Array>(std::move(elements));
        return true;
    }

    bool readObject(JSONValue& out) {
        ++p_;
        ++depth_;
        skipBlank();
        if (p_ != end_ && *p_ == '}') {
            ++p_;
            --depth_;
            out.emplace<JSONValue::Object>();
            return true;
        }
        // Objects nested in this one use the lists of deeper levels, so this one stays put.
        Pending& level = pending_[static_cast<size_t>(depth_)];
        level.members.clear();
        level.keys.clear();
        while (true) {
            skipBlank();
            if (p_ == end_ || *p_ != '"')
                return false;
            std::string_view key;
            if (!readString(key))
                return false;
            if (level.keys.size() + key.size() > UINT32_MAX)
                return false;
            Member& member = level.members.emplace_back(Member{
                static_cast<uint32_t>(level.keys.size()), static_cast<uint32_t>(key.size()), {}});
            level.keys.append(key);
            skipBlank();
            if (p_ == end_ || *p_ != ':')
                return false;
            ++p_;
            skipBlank();
            if (!readValue(member.value))
                return false;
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
        // Handed over at exactly their size; the dictionary keeps a repeated key in its first
        // place with its last value.
        std::vector<Member> exact;
        exact.reserve(level.members.size());
        std::move(level.members.begin(), level.members.end(), std::back_inserter(exact));
        level.members.clear();
        out.emplace<JSONValue::Object>(
            JSONValue::Object::fromMembers(std::string(level.keys), std::move(exact)));
        level.keys.clear();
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
            v = v * 16 + h;
        }
        return v;
    }

    // The string's text: a view of the input when it holds nothing to decode, else of the
    // decoded text, which lasts until the next string is read.
    bool readString(std::string_view& out) {
        ++p_;
        // Fast path: a run without escapes or bytes above 0x7F is copied as it stands.
        const char* start = p_;
        while (end_ - p_ >= 8) {
            const unsigned plain = plainBytesIn(p_);
            p_ += plain;
            if (plain < 8)
                break;
        }
        while (p_ != end_ && *p_ != '"' && *p_ != '\\' && static_cast<unsigned char>(*p_) < 0x80)
            ++p_;
        if (p_ == end_)
            return false;
        if (*p_ == '"') {
            out = std::string_view(start, static_cast<size_t>(p_ - start));
            ++p_;
            return true;
        }
        // Slow path: collect the bytes, then repair any invalid UTF-8 once at the end.
        scratch_.assign(start, p_);
        while (true) {
            const char* run = p_;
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
                        if (end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u')
                            low = hex4(p_ + 2);
                        if (low >= 0xDC00 && low <= 0xDFFF) {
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
        repaired_.clear();
        appendUtf8Lossy(repaired_, scratch_);
        out = repaired_;
        return true;
    }

    bool readNumber(JSONValue& out) {
        // Fast path for the common case: an optional minus and at most 18 digits, which cannot
        // overflow, and nothing after them that would make the run a different number.
        {
            const char* q = p_;
            const bool negative = q != end_ && *q == '-';
            if (negative)
                ++q;
            const char* digits = q;
            int64_t value = 0;
            while (q != end_ && q - digits < 18 && static_cast<unsigned char>(*q - '0') < 10) {
                value = value * 10 + (*q - '0');
                ++q;
            }
            if (q != digits && (q == end_ || !isNumberByte(*q))) {
                p_ = q;
                out.emplace<int64_t>(negative ? -value : value);
                return true;
            }
        }
        const char* start = p_;
        while (p_ != end_ && isNumberByte(*p_))
            ++p_;
        const std::string_view run(start, static_cast<size_t>(p_ - start));
        if (run.empty())
            return false;
        if (run.find_first_of(".eE") == std::string_view::npos) {
            if (auto i = parseInt64(run)) {
                out.emplace<int64_t>(*i);
                return true;
            }
        }
        auto d = readDouble(run);
        if (!d)
            return false;
        out.emplace<double>(*d);
        return true;
    }
};

}  // namespace

std::optional<JSONValue> JSONReader::parse(std::string_view text) {
    return Parser(text).document();
}

std::optional<JSONValue> JSONReader::parse(std::span<const uint8_t> bytes) {
    return parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace tarnbell
