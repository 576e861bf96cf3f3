#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/day.h"
#include "core/base/json_value.h"

namespace tarnbell {

// Reads typed members out of a JSON object for the value types' decoders. The first problem
// is kept as the error and later reads answer defaults, so a decoder reads every field and
// checks error() once at the end.
class JSONFields {
  public:
    explicit JSONFields(const JSONValue& value) : object_(value.objectPairs()) {
        if (object_ == nullptr) {
            fail("expected an object");
        }
    }

    // Over an object the caller owns and reads only once: takeText() may move texts out.
    explicit JSONFields(JSONValue& value) : JSONFields(std::as_const(value)) {
        owned_ = value.objectPairs();
    }

    const std::optional<JSONDataError>& error() const { return error_; }

    std::string text(std::string_view key) {
        if (const JSONValue* v = require(key)) {
            if (const std::string* s = v->stringValue()) {
                return *s;
            }
            fail("expected text for " + quoted(key));
        }
        return {};
    }

    // As text(), but the text is moved out of an object the fields were given to own.
    std::string takeText(std::string_view key) {
        if (owned_ == nullptr) {
            return text(key);
        }
        if (require(key) != nullptr) {
            if (std::string* s = owned_->find(key)->stringValue()) {
                return std::move(*s);
            }
            fail("expected text for " + quoted(key));
        }
        return {};
    }

    // A whole number: a JSON integer, or a double without a fraction that fits 64 bits.
    int64_t integer(std::string_view key) {
        if (const JSONValue* v = require(key)) {
            if (std::optional<int64_t> i = wholeNumber(*v)) {
                return *i;
            }
            fail("expected an integer for " + quoted(key));
        }
        return 0;
    }

    // An integer that fits an int.
    int smallInteger(std::string_view key) {
        int64_t value = integer(key);
        if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
            fail("integer out of range for " + quoted(key));
            return 0;
        }
        return static_cast<int>(value);
    }

    bool boolean(std::string_view key) {
        if (const JSONValue* v = require(key)) {
            if (std::optional<bool> b = v->boolValue()) {
                return *b;
            }
            fail("expected true or false for " + quoted(key));
        }
        return false;
    }

    std::vector<std::string> texts(std::string_view key) {
        std::vector<std::string> out;
        if (const JSONValue* v = require(key)) {
            const JSONValue::Array* items = v->arrayValue();
            if (items == nullptr) {
                fail("expected a list for " + quoted(key));
                return out;
            }
            for (const JSONValue& item : *items) {
                const std::string* s = item.stringValue();
                if (s == nullptr) {
                    fail("expected texts in " + quoted(key));
                    return {};
                }
                out.push_back(*s);
            }
        }
        return out;
    }

    Day day(std::string_view key) {
        if (const JSONValue* v = require(key)) {
            std::variant<Day, JSONDataError> read = dayFromJSON(*v);
            if (const Day* d = std::get_if<Day>(&read)) {
                return *d;
            }
            fail(std::get<JSONDataError>(read).description);
        }
        return {};
    }

    // Optional members: absent or null reads as none; a present value of the wrong kind fails.
    std::optional<bool> optionalBoolean(std::string_view key) {
        const JSONValue* v = optionalMember(key);
        if (v == nullptr) {
            return std::nullopt;
        }
        if (std::optional<bool> b = v->boolValue()) {
            return b;
        }
        fail("expected true or false for " + quoted(key));
        return std::nullopt;
    }

    std::optional<double> optionalNumber(std::string_view key) {
        const JSONValue* v = optionalMember(key);
        if (v == nullptr) {
            return std::nullopt;
        }
        if (std::optional<double> d = v->doubleValue()) {
            return d;
        }
        fail("expected a number for " + quoted(key));
        return std::nullopt;
    }

    static std::optional<int64_t> wholeNumber(const JSONValue& v) {
        if (std::optional<int64_t> i = v.intValue()) {
            return i;
        }
        if (v.kind() == JSONValue::Kind::Double) {
            double d = *v.doubleValue();
            // 2^63 itself does not fit; every double below it in magnitude that is whole does.
            if (std::isfinite(d) && d == std::trunc(d) && d >= -9223372036854775808.0 &&
                d < 9223372036854775808.0) {
                return static_cast<int64_t>(d);
            }
        }
        return std::nullopt;
    }

  private:
    static std::string quoted(std::string_view key) {
        std::string text;
        text.reserve(key.size() + 2);
        text += '"';
        text += key;
        text += '"';
        return text;
    }

    void fail(std::string description) {
        if (!error_) {
            error_ = JSONDataError{std::move(description)};
        }
    }

    const JSONValue* require(std::string_view key) {
        if (error_ || object_ == nullptr) {
            return nullptr;
        }
        const JSONValue* v = object_->find(key);
        if (v == nullptr) {
            fail("missing key " + quoted(key));
        }
        return v;
    }

    const JSONValue* optionalMember(std::string_view key) {
        if (error_ || object_ == nullptr) {
            return nullptr;
        }
        const JSONValue* v = object_->find(key);
        return (v == nullptr || v->isNull()) ? nullptr : v;
    }

    const JSONValue::Object* object_;
    JSONValue::Object* owned_ = nullptr;
    std::optional<JSONDataError> error_;
};

}  // namespace tarnbell
