#pragma once

#include <QVariant>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/json_value.h"
#include "shell/bridge/bridge_method.h"

namespace tarnbell {

// A refused bridge call or reply, with its fixed English description.
struct BridgePayloadError {
    enum class Kind { unknownMethod, argumentCount, invalidArgument, invalidJSON, invalidReply };

    Kind kind = Kind::unknownMethod;
    std::string name;  // unknownMethod: the name given; invalidArgument: the argument's name
    BridgeMethod method = BridgeMethod::checkNow;
    int64_t expected = 0;      // argumentCount
    int64_t actual = 0;        // argumentCount
    int64_t index = 0;         // invalidArgument
    std::string expectedKind;  // invalidArgument: the kind's raw name
    std::string actualType;    // invalidArgument: the type name given
    std::string path;          // invalidJSON
    std::string detail;        // invalidJSON, invalidReply

    static BridgePayloadError unknownMethod(std::string name);
    static BridgePayloadError argumentCount(BridgeMethod method, int64_t expected, int64_t actual);
    static BridgePayloadError invalidArgument(BridgeMethod method, int64_t index, std::string name,
                                              BridgeValueKind expected, std::string actual);
    static BridgePayloadError invalidJSON(std::string path, std::string detail);
    static BridgePayloadError invalidReply(BridgeMethod method, std::string detail);

    std::string description() const;

    friend bool operator==(const BridgePayloadError&, const BridgePayloadError&) = default;
};

// A value or the refusal that replaced it; refusals are values, never exceptions.
template <typename T>
class BridgeResult {
  public:
    BridgeResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    BridgeResult(BridgePayloadError error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    const T& value() const { return std::get<0>(state_); }
    T& value() { return std::get<0>(state_); }
    const BridgePayloadError& error() const { return std::get<1>(state_); }

  private:
    std::variant<T, BridgePayloadError> state_;
};

// A checked JSON object; its key order is not kept.
struct BridgeObject {
    JSONValue::Object::Map values;

    // The same map as plain interface values.
    QVariantMap foundationValue() const;

    friend bool operator==(const BridgeObject&, const BridgeObject&) = default;
};

struct AddCampgroundArguments {
    std::string campground;
    friend bool operator==(const AddCampgroundArguments&, const AddCampgroundArguments&) = default;
};
struct AddCatalogCampgroundArguments {
    std::string campgroundID;
    friend bool operator==(const AddCatalogCampgroundArguments&,
                           const AddCatalogCampgroundArguments&) = default;
};
struct RemoveCampgroundArguments {
    std::string name;
    friend bool operator==(const RemoveCampgroundArguments&,
                           const RemoveCampgroundArguments&) = default;
};
struct BookArguments {
    std::optional<std::string> url;
    std::optional<std::string> checkin;
    std::optional<std::string> checkout;
    std::vector<std::string> keys;
    std::optional<std::string> label;
    std::optional<std::string> site;
    std::optional<std::string> campgroundID;
    // The campground's name: not an argument of its own, read from the label once when the
    // request is parsed (none without a label) and carried as this field from then on.
    std::optional<std::string> campground;
    friend bool operator==(const BookArguments&, const BookArguments&) = default;
};
struct SaveCredentialsArguments {
    std::optional<std::string> email;
    std::optional<std::string> password;
    friend bool operator==(const SaveCredentialsArguments&,
                           const SaveCredentialsArguments&) = default;
};
struct SavePreferencesArguments {
    BridgeObject preferences;
    friend bool operator==(const SavePreferencesArguments&,
                           const SavePreferencesArguments&) = default;
};
struct StartWatchingArguments {
    BridgeObject settings;
    friend bool operator==(const StartWatchingArguments&, const StartWatchingArguments&) = default;
};

// A call whose arguments passed the method's signature. Methods without arguments carry none.
struct BridgeRequest {
    using Arguments =
        std::variant<std::monostate, AddCampgroundArguments, AddCatalogCampgroundArguments,
                     BookArguments, RemoveCampgroundArguments, SaveCredentialsArguments,
                     SavePreferencesArguments, StartWatchingArguments>;

    BridgeMethod method = BridgeMethod::checkNow;
    Arguments arguments;

    // Checks the name, the count and each argument in order; the first refusal wins.
    static BridgeResult<BridgeRequest> parse(const std::string& method,
                                             const QVariantList& arguments);

    friend bool operator==(const BridgeRequest&, const BridgeRequest&) = default;
};

// A handler's reply that fits one of its method's reply variants.
struct BridgeReply {
    BridgeMethod method = BridgeMethod::checkNow;
    BridgeObject value;

    // Converts the raw map under the path "reply", then checks it.
    static BridgeResult<BridgeReply> check(BridgeMethod method, const QVariantMap& raw);

    QVariantMap foundationValue() const { return value.foundationValue(); }
};

// An interface value as JSON: null, booleans, numbers, texts, lists and maps with text keys
// (keys sorted). Anything else, a non-finite number, an integer beyond 64 bits, a text that is
// not valid Unicode or nesting deeper than the JSON reader's 64 levels is refused with the path.
BridgeResult<JSONValue> bridgeJSONValue(const QVariant& value, const std::string& path);
BridgeResult<BridgeObject> bridgeObject(const QVariantMap& map, const std::string& path);

// The interface value of a JSON value (null as a null QVariant of nullptr type).
QVariant jsonObject(const JSONValue& value);

// Throws nothing: the refusal of a reply that fits none of the method's variants, if any.
std::optional<BridgePayloadError> validateReply(const BridgeObject& reply, BridgeMethod method);

// The type name used in refusals: "boolean", "integer", "number", "string", "array",
// "object", "null".
std::string bridgeTypeName(const JSONValue& value);

}  // namespace tarnbell
