/*
 * Turns loose Qt values from the interface into checked requests, and handler replies into checked
 * replies. A call goes through BridgeRequest::parse, which finds the method's signature, converts
 * and matches the arguments one by one, and hands the checked list to buildArguments for the typed
 * struct. A reply goes through BridgeReply::check, which converts the whole map and then has
 * validateReply hold it against the same signature's reply variants. Both directions share the
 * recursive convert and convertMap pair, and jsonObject leads back to Qt values. Refusals travel
 * as returned BridgePayloadError values, so a result's ok() has to be tested before its value() is
 * read.
 */
#include "shell/bridge/bridge_request.h"

#include <QHash>
#include <QMap>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarnbell {

namespace {

// The JSON reader's nesting limit; deeper interface values are refused rather than recursed.
constexpr int MAX_DEPTH = 64;

// Two names a and b give ["a", "b"], and no names give []. The names go in as they are, without
// escaping.
std::string quotedList(const std::vector<std::string>& names) {
    std::string text = "[";
    for (size_t i = 0; i < names.size(); ++i) {
        text += (i ? ", \"" : "\"") + names[i] + "\"";
    }
    return text + "]";
}

// Declared ahead because convert and convertMap call each other.
BridgeResult<JSONValue> convert(const QVariant& value, const std::string& path, int depth);

// The depth is the level of the map itself, so its members sit one level lower. The first member
// that fails ends the conversion with its own error, and nothing of the half-built object gets
// out.
BridgeResult<JSONValue> convertMap(const QVariantMap& map, const std::string& path, int depth) {
    // QMap iterates its keys in ascending order, so the first bad key reported is the smallest.
    JSONValue::Object object;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        // The path grows with the recursion: member "ok" of a map at "reply" is reported as
        // "reply.ok".
        auto member = convert(it.value(), path + "." + it.key().toStdString(), depth + 1);
        if (!member.ok()) {
            return member.error();
        }
        object.set(it.key().toStdString(), std::move(member.value()));
    }
    return JSONValue(std::move(object));
}

// Callers start at depth 1. The level is tested before the type, so plain values count as well as
// containers: a number at level 64 is accepted, one at level 65 is refused.
BridgeResult<JSONValue> convert(const QVariant& value, const std::string& path, int depth) {
    if (depth > MAX_DEPTH) {
        return BridgePayloadError::invalidJSON(path, "nested too deeply");
    }
    switch (value.typeId()) {
        // Only a QVariant of nullptr type is JSON null. An invalid QVariant matches no case and is
        // refused as "missing" below the switch.
        case QMetaType::Nullptr:
            return JSONValue::null();
        case QMetaType::Bool:
            return JSONValue(value.toBool());
        case QMetaType::Double:
        case QMetaType::Float: {
            // A whole number such as 5.0 is still stored from a double here; parse turns it into
            // an integer when the signature asks for one.
            double d = value.toDouble();
            // JSON has no notation for NaN or the infinities.
            if (!std::isfinite(d)) {
                return BridgePayloadError::invalidJSON(path, "non-finite number");
            }
            return JSONValue(d);
        }
        case QMetaType::Int:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::Short:
        case QMetaType::SChar:
        case QMetaType::Char:
            return JSONValue(static_cast<int64_t>(value.toLongLong()));
        case QMetaType::UInt:
        case QMetaType::ULong:
        case QMetaType::ULongLong:
        case QMetaType::UShort:
        case QMetaType::UChar: {
            qulonglong u = value.toULongLong();
            // Tested before the cast, which would turn a larger value negative:
            // 9223372036854775807 passes and 9223372036854775808 is refused. Of the unsigned
            // types, only 64-bit ones can reach this limit.
            if (u > static_cast<qulonglong>(std::numeric_limits<int64_t>::max())) {
                return BridgePayloadError::invalidJSON(path, "integer outside native range");
            }
            return JSONValue(static_cast<int64_t>(u));
        }
        case QMetaType::QString: {
            QString text = value.toString();
            // A lone surrogate has no UTF-8 form, so the conversion below would silently change
            // the text.
            if (!text.isValidUtf16()) {
                return BridgePayloadError::invalidJSON(path, "text is not valid Unicode");
            }
            return JSONValue(text.toStdString());
        }
        case QMetaType::QStringList:
        case QMetaType::QVariantList: {
            // A QStringList becomes a list of QString variants here, so its elements get the same
            // Unicode check as any other text.
            QVariantList list = value.toList();
            JSONValue::Array array;
            array.reserve(static_cast<size_t>(list.size()));
            for (qsizetype i = 0; i < list.size(); ++i) {
                // Elements are named by zero-based position, as in "reply.sites[2]" for the third.
                auto element = convert(list[i], path + "[" + std::to_string(i) + "]", depth + 1);
                if (!element.ok()) {
                    return element.error();
                }
                array.push_back(std::move(element.value()));
            }
            return JSONValue(std::move(array));
        }
        case QMetaType::QVariantMap:
        case QMetaType::QVariantHash:
            // toMap turns a hash into a sorted map, which keeps the first reported error the same
            // from run to run. The depth is passed unchanged because this value is the map, not a
            // member of it.
            return convertMap(value.toMap(), path, depth);
        default:
            break;
    }
    if (!value.isValid()) {
        return BridgePayloadError::invalidJSON(path, "missing");
    }
    // The detail is the Qt name of the unsupported type. The fallback is needed because a
    // std::string must not be built from a null pointer.
    return BridgePayloadError::invalidJSON(path, value.typeName() ? value.typeName() : "unknown");
}

// Keeps null apart from an empty text: null gives no value, while "" stays a value.
std::optional<std::string> optionalText(const JSONValue& value) {
    if (const std::string* text = value.stringValue()) {
        return *text;
    }
    return std::nullopt;
}

// For arguments whose field is a plain string; anything that is not a text becomes the empty
// string.
std::string text(const JSONValue& value) {
    return optionalText(value).value_or(std::string());
}

BridgeObject objectArgument(const JSONValue& value) {
    BridgeObject object;
    if (const std::optional<JSONValue::Object::Map> map = value.objectValue()) {
        object.values = *map;
    }
    return object;
}

// The card's label is "<campground> · site <site> · <when>", the campground's own name possibly
// holding " · " and even " · site ": the name is all before the last " · site ". A label without
// one is all name.
std::optional<std::string> campgroundOfLabel(const std::optional<std::string>& label) {
    if (!label) {
        return std::nullopt;
    }
    // Searching from the end makes "Oak · site Flats · site 12 · Fri" give "Oak · site Flats". The
    // position counts UTF-8 bytes, and since the match begins with a space the cut cannot split a
    // character.
    const size_t cut = label->rfind(" \u00B7 site ");
    return cut == std::string::npos ? *label : label->substr(0, cut);
}

// The positions are fixed and unchecked here. They rely on parse passing exactly one value per
// signature argument, in signature order, so a reordered or shortened signature must be changed
// together with its case.
BridgeRequest::Arguments buildArguments(BridgeMethod method, const std::vector<JSONValue>& args) {
    switch (method) {
        case BridgeMethod::addCampground:
            return AddCampgroundArguments{text(args[0])};
        case BridgeMethod::addCatalogCampground:
            return AddCatalogCampgroundArguments{text(args[0])};
        case BridgeMethod::removeCampground:
            return RemoveCampgroundArguments{text(args[0])};
        case BridgeMethod::book: {
            // Read once because it fills two fields: the label itself and the campground name
            // taken from it.
            const std::optional<std::string> label = optionalText(args[4]);
            return BookArguments{optionalText(args[0]),
                                 optionalText(args[1]),
                                 optionalText(args[2]),
                                 args[3].asStringArray().value_or(std::vector<std::string>{}),
                                 label,
                                 optionalText(args[5]),
                                 optionalText(args[6]),
                                 campgroundOfLabel(label)};
        }
        case BridgeMethod::saveCredentials:
            return SaveCredentialsArguments{optionalText(args[0]), optionalText(args[1])};
        case BridgeMethod::savePreferences:
            return SavePreferencesArguments{objectArgument(args[0])};
        case BridgeMethod::startWatching:
            return StartWatchingArguments{objectArgument(args[0])};
        // Methods without a case carry no arguments. A new method that takes some needs its own
        // case, or its checked values would be dropped here.
        default:
            return std::monostate{};
    }
}

// Guards the cast to int64_t, which is undefined outside the range. The lower bound, -2^63, is an
// exact double and is included. The largest int64_t is not an exact double and would round to
// 2^63, so the upper bound is that value, excluded. 3.0 passes, 3.5 does not.
bool isWholeDoubleInRange(double d) {
    return std::isfinite(d) && std::floor(d) == d && d >= -9223372036854775808.0 &&
           d < 9223372036854775808.0;
}

}  // namespace

// As in the other factories, fields the kind does not use keep their defaults, so equality
// compares only what matters. Here the method stays at its default and means nothing.
BridgePayloadError BridgePayloadError::unknownMethod(std::string name) {
    BridgePayloadError e;
    e.kind = Kind::unknownMethod;
    e.name = std::move(name);
    return e;
}

BridgePayloadError BridgePayloadError::argumentCount(BridgeMethod method, int64_t expected,
                                                     int64_t actual) {
    BridgePayloadError e;
    e.kind = Kind::argumentCount;
    e.method = method;
    e.expected = expected;
    e.actual = actual;
    return e;
}

BridgePayloadError BridgePayloadError::invalidArgument(BridgeMethod method, int64_t index,
                                                       std::string name, BridgeValueKind expected,
                                                       std::string actual) {
    BridgePayloadError e;
    e.kind = Kind::invalidArgument;
    e.method = method;
    e.index = index;
    e.name = std::move(name);
    e.expectedKind = std::string(rawValue(expected));
    e.actualType = std::move(actual);
    return e;
}

BridgePayloadError BridgePayloadError::invalidJSON(std::string path, std::string detail) {
    BridgePayloadError e;
    e.kind = Kind::invalidJSON;
    e.path = std::move(path);
    e.detail = std::move(detail);
    return e;
}

BridgePayloadError BridgePayloadError::invalidReply(BridgeMethod method, std::string detail) {
    BridgePayloadError e;
    e.kind = Kind::invalidReply;
    e.method = method;
    e.detail = std::move(detail);
    return e;
}

// The kind decides which fields are read. The argument index is printed zero-based, so the first
// argument appears as 0.
std::string BridgePayloadError::description() const {
    std::string methodName(rawValue(method));
    switch (kind) {
        case Kind::unknownMethod:
            return "no such method: " + name;
        case Kind::argumentCount:
            return methodName + " expects " + std::to_string(expected) + " arguments; got " +
                   std::to_string(actual);
        case Kind::invalidArgument:
            return methodName + " argument " + std::to_string(index) + " (" + name + ") expects " +
                   expectedKind + "; got " + actualType;
        case Kind::invalidJSON:
            return path + " is not a bridge JSON value (" + detail + ")";
        case Kind::invalidReply:
            return methodName + " returned an invalid reply: " + detail;
    }
    // Reached only if kind holds none of its named values.
    return {};
}

QVariantMap BridgeObject::foundationValue() const {
    QVariantMap map;
    for (const auto& [key, value] : values) {
        map.insert(QString::fromStdString(key), jsonObject(value));
    }
    return map;
}

BridgeResult<JSONValue> bridgeJSONValue(const QVariant& value, const std::string& path) {
    return convert(value, path, 1);
}

BridgeResult<BridgeObject> bridgeObject(const QVariantMap& map, const std::string& path) {
    auto converted = convertMap(map, path, 1);
    if (!converted.ok()) {
        return converted.error();
    }
    // On success convertMap has built an object, so the dereference has a value to read.
    return BridgeObject{*converted.value().objectValue()};
}

// The way back from convert, though not type for type: an int returns as a qlonglong, and a
// QStringList as a QVariantList. Switching on the kind first is what makes each dereferenced
// accessor valid.
QVariant jsonObject(const JSONValue& value) {
    switch (value.kind()) {
        case JSONValue::Kind::Bool:
            return QVariant(*value.boolValue());
        case JSONValue::Kind::Int:
            return QVariant(static_cast<qlonglong>(*value.intValue()));
        case JSONValue::Kind::Double:
            return QVariant(*value.doubleValue());
        case JSONValue::Kind::String:
            return QVariant(QString::fromStdString(*value.stringValue()));
        case JSONValue::Kind::Array: {
            QVariantList list;
            for (const JSONValue& element : *value.arrayValue()) {
                list.append(jsonObject(element));
            }
            return list;
        }
        case JSONValue::Kind::Object: {
            QVariantMap map;
            for (const auto& [key, member] : *value.objectPairs()) {
                map.insert(QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())),
                           jsonObject(member));
            }
            return map;
        }
        case JSONValue::Kind::Null:
            break;
    }
    // A nullptr variant rather than an invalid one, because convert reads the first as null and
    // refuses the second as missing.
    return QVariant::fromValue(nullptr);
}

// Doubles are "number" and not "integer", so a refusal can tell 2.5 from 2.
std::string bridgeTypeName(const JSONValue& value) {
    switch (value.kind()) {
        case JSONValue::Kind::Bool:
            return "boolean";
        case JSONValue::Kind::Int:
            return "integer";
        case JSONValue::Kind::Double:
            return "number";
        case JSONValue::Kind::String:
            return "string";
        case JSONValue::Kind::Array:
            return "array";
        case JSONValue::Kind::Object:
            return "object";
        case JSONValue::Kind::Null:
            break;
    }
    return "null";
}

BridgeResult<BridgeRequest> BridgeRequest::parse(const std::string& name,
                                                 const QVariantList& arguments) {
    std::optional<BridgeMethod> method = bridgeMethodFromRaw(name);
    if (!method) {
        return BridgePayloadError::unknownMethod(name);
    }
    const BridgeSignature& sig = signature(*method);
    // Settled before the loop, so indexing the given arguments by signature position stays in
    // range.
    if (static_cast<size_t>(arguments.size()) != sig.arguments.size()) {
        return BridgePayloadError::argumentCount(
            *method, static_cast<int64_t>(sig.arguments.size()), arguments.size());
    }
    // Each turn of the loop either adds one value or returns, so this ends as long as the
    // signature, as buildArguments requires.
    std::vector<JSONValue> checked;
    for (size_t i = 0; i < sig.arguments.size(); ++i) {
        const BridgeArgumentSpec& expected = sig.arguments[i];
        const QVariant& given = arguments[static_cast<qsizetype>(i)];
        auto refuse = [&](std::string type) {
            return BridgePayloadError::invalidArgument(
                *method, static_cast<int64_t>(i), expected.name, expected.kind, std::move(type));
        };
        // Null is decided by the nullable flag alone and never reaches the kind check.
        if (given.typeId() == QMetaType::Nullptr) {
            if (!expected.nullable) {
                return refuse("null");
            }
            checked.push_back(JSONValue::null());
            continue;
        }
        // An invalid variant is refused even for a nullable argument. Catching it before the
        // conversion gives a refusal that names the method and argument instead of a bare JSON
        // path.
        if (!given.isValid()) {
            return refuse("missing");
        }
        // The one-member wrapper shows in error paths, as in "arguments[2].value", and takes the
        // first nesting level, so the argument itself starts at level 2.
        auto wrapped =
            bridgeObject(QVariantMap{{"value", given}}, "arguments[" + std::to_string(i) + "]");
        if (!wrapped.ok()) {
            return wrapped.error();
        }
        JSONValue value = wrapped.value().values.at("value");
        // For an integer argument, 5.0 becomes 5, while 5.5 is left as it is for the match below
        // to judge. Only the argument itself is adjusted, not numbers inside an object or list.
        if (expected.kind == BridgeValueKind::integer && value.kind() == JSONValue::Kind::Double &&
            isWholeDoubleInRange(*value.doubleValue())) {
            value = JSONValue(static_cast<int64_t>(*value.doubleValue()));
        }
        if (!bridgeValueMatches(value, expected.kind)) {
            // Names only the JSON type, so an object of the wrong shape is reported as "object".
            return refuse(bridgeTypeName(value));
        }
        checked.push_back(std::move(value));
    }
    return BridgeRequest{*method, buildArguments(*method, checked)};
}

// The variant is picked by "ok" alone, then missing fields, unexpected fields and field kinds are
// checked in that order. A reply that fails is not tried against a later variant.
std::optional<BridgePayloadError> validateReply(const BridgeObject& reply, BridgeMethod method) {
    std::optional<bool> ok;
    if (auto found = reply.values.find("ok"); found != reply.values.end()) {
        // An "ok" that is not a boolean leaves this empty, just as an absent one does, so only a
        // variant without its own "ok" can fit.
        ok = found->second.boolValue();
    }
    const BridgeReplyVariantSpec* chosen = nullptr;
    for (const BridgeReplyVariantSpec& variant : signature(method).reply.variants) {
        // The first fit wins, so a variant without "ok" hides those listed after it.
        if (!variant.ok || (ok && *variant.ok == *ok)) {
            chosen = &variant;
            break;
        }
    }
    if (!chosen) {
        std::string okText = ok ? (*ok ? "Optional(true)" : "Optional(false)") : "nil";
        return BridgePayloadError::invalidReply(method, "no schema for ok=" + okText);
    }
    // Gathered in full so that one refusal names them all, in the key order of the required map.
    std::vector<std::string> missing;
    for (const auto& [key, kind] : chosen->required) {
        if (!reply.values.count(key)) {
            missing.push_back(key);
        }
    }
    if (!missing.empty()) {
        return BridgePayloadError::invalidReply(method, "missing fields " + quotedList(missing));
    }
    std::vector<std::string> unexpected;
    for (const auto& [key, value] : reply.values) {
        if (!chosen->required.count(key) && !chosen->optional.count(key)) {
            unexpected.push_back(key);
        }
    }
    // The object's key order is not relied on, so sorting keeps the message stable.
    std::sort(unexpected.begin(), unexpected.end());
    if (!unexpected.empty()) {
        return BridgePayloadError::invalidReply(method,
                                                "unexpected fields " + quotedList(unexpected));
    }
    for (const BridgeKindMap* keys : {&chosen->required, &chosen->optional}) {
        for (const auto& [key, kind] : *keys) {
            auto found = reply.values.find(key);
            // An absent key can only be an optional one here, since missing required keys have
            // already been refused.
            if (found != reply.values.end() && !bridgeValueMatches(found->second, kind)) {
                return BridgePayloadError::invalidReply(
                    method, "field " + key + " expects " + std::string(rawValue(kind)) + "; got " +
                                bridgeTypeName(found->second));
            }
        }
    }
    return std::nullopt;
}

BridgeResult<BridgeReply> BridgeReply::check(BridgeMethod method, const QVariantMap& raw) {
    auto converted = bridgeObject(raw, "reply");
    if (!converted.ok()) {
        return converted.error();
    }
    if (auto refusal = validateReply(converted.value(), method)) {
        return *refusal;
    }
    // The object is moved only now, after validateReply has finished reading it.
    return BridgeReply{method, std::move(converted.value())};
}

}  // namespace tarnbell
