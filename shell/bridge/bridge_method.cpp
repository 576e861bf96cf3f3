/*
 * Holds the bridge's contract as data: the raw name of each method and value kind, the arguments a
 * method takes and the shapes its reply may have. A raw name is turned into a method, signature()
 * gives that method's argument and reply specs, and bridgeValueMatches() tests a JSON value
 * against a kind named there. For kinds with fixed keys it calls bridgeObjectMatches(), which
 * calls back for each member, so nested values are tested by the same rules. The shared tables are
 * built on first use and then only read.
 */
#include "shell/bridge/bridge_method.h"

#include <array>
#include <cmath>
#include <utility>

namespace tarnbell {

namespace {

using K = BridgeValueKind;

// Used in both directions, so each kind and each name may appear once: a lookup stops at the first
// match. The array size must follow the list. Too small a number does not compile, while too large
// a number adds entries with an empty name.
constexpr std::array<std::pair<BridgeValueKind, std::string_view>, 14> KIND_NAMES{{
    {K::array, "array"},
    {K::boolean, "boolean"},
    {K::campgroundCatalog, "campground_catalog"},
    {K::features, "features"},
    {K::integer, "integer"},
    {K::legacyPresetDetail, "legacy_preset_detail"},
    {K::object, "object"},
    {K::searchRanges, "search_ranges"},
    {K::settings, "settings"},
    {K::settingsPatch, "settings_patch"},
    {K::string, "string"},
    {K::stringArray, "string_array"},
    {K::stringMap, "string_map"},
    {K::watchSettings, "watch_settings"},
}};

using M = BridgeMethod;

// allBridgeMethods() takes its content and order from this table, and signature() builds its map
// from that. A method needs an entry here as well as a case in makeSignature(). The text need not
// mirror the enumerator: savePreferences is "save_prefs".
constexpr std::array<std::pair<BridgeMethod, std::string_view>, 13> METHOD_NAMES{{
    {M::addCampground, "add_campground"},
    {M::addCatalogCampground, "add_catalog_campground"},
    {M::book, "book"},
    {M::checkNow, "check_now"},
    {M::forgetCredentials, "forget_credentials"},
    {M::getInitial, "get_initial"},
    {M::previewSound, "preview_sound"},
    {M::removeCampground, "remove_campground"},
    {M::saveCredentials, "save_credentials"},
    {M::savePreferences, "save_prefs"},
    {M::signIn, "sign_in"},
    {M::startWatching, "start_watching"},
    {M::stopWatching, "stop_watching"},
}};

// A whole double inside the 64-bit signed range, or an integer.
bool isWholeInt64(const JSONValue& value) {
    if (value.kind() == JSONValue::Kind::Int) {
        return true;
    }
    if (value.kind() != JSONValue::Kind::Double) {
        return false;
    }
    double d = *value.doubleValue();
    // The upper bound is strict because 2^63 is exact as a double but one more than the largest
    // 64-bit signed integer, while -2^63 is itself a valid integer. So 3.0 passes, and 3.5 and
    // 9223372036854775808.0 fail.
    return std::isfinite(d) && std::floor(d) == d && d >= -9223372036854775808.0 &&
           d < 9223372036854775808.0;
}

bool isString(const JSONValue& value) {
    return value.kind() == JSONValue::Kind::String;
}

// Anything but an array fails, while an empty array passes because no element can fail the test.
// Callers that need at least one element must check that themselves.
bool allElements(const JSONValue& value, bool (*test)(const JSONValue&)) {
    const JSONValue::Array* array = value.arrayValue();
    if (!array) {
        return false;
    }
    for (const JSONValue& element : *array) {
        if (!test(element)) {
            return false;
        }
    }
    return true;
}

// A null pointer and a value that is not text both fail. The comparison is exact, so "RV" does not
// match "rv".
bool isStringOneOf(const JSONValue* value, std::initializer_list<std::string_view> allowed) {
    if (!value || !value->stringValue()) {
        return false;
    }
    for (std::string_view candidate : allowed) {
        if (*value->stringValue() == candidate) {
            return true;
        }
    }
    return false;
}

bool isCatalogEntry(const JSONValue& value) {
    const std::optional<JSONValue::Object::Map> object = value.objectValue();
    // With exactly five members, and all five names found below, no unknown key can be present. A
    // sixth key fails here; a misspelt one fails in the loop. The texts may be empty.
    if (!object || object->size() != 5) {
        return false;
    }
    for (const char* key : {"id", "name", "display_name", "location", "area"}) {
        auto found = object->find(key);
        if (found == object->end() || !isString(found->second)) {
            return false;
        }
    }
    return true;
}

bool isPresetMember(const JSONValue& value) {
    const std::optional<JSONValue::Object::Map> object = value.objectValue();
    if (!object) {
        return false;
    }
    auto name = object->find("name");
    if (name == object->end() || !isString(name->second)) {
        return false;
    }
    // The name was tested above, so this pass only checks "sites" and refuses unknown keys.
    // {"name": "A", "sites": [12, 13.0]} passes, and so does a member without sites, but "sites":
    // ["12"] fails.
    for (const auto& [key, member] : *object) {
        if (key == "sites") {
            if (!allElements(member, isWholeInt64)) {
                return false;
            }
        } else if (key != "name") {
            return false;
        }
    }
    return true;
}

bool isPresetMemberList(const JSONValue& value) {
    return allElements(value, isPresetMember);
}

// "min" of a search: an integer, a whole double in range, or a text that reads whole as one.
bool isMinimumStay(const JSONValue& value) {
    if (isWholeInt64(value)) {
        return true;
    }
    const std::string* text = value.stringValue();
    // Text is accepted beside numbers, so 2, 2.0 and "2" all pass, while 2.5 and "" fail. Only the
    // form is tested here, not whether the number makes sense as a stay.
    return text && !text->empty() && parseInt64(*text).has_value();
}

bool isSearchRange(const JSONValue& value) {
    // A range may be a plain text, whose content is not read here, or an object with at least
    // "start" and "end". Neither form has its dates parsed at this point.
    if (isString(value)) {
        return true;
    }
    const std::optional<JSONValue::Object::Map> object = value.objectValue();
    if (!object || object->empty()) {
        return false;
    }
    auto start = object->find("start");
    if (start == object->end() || !isString(start->second)) {
        return false;
    }
    auto end = object->find("end");
    if (end == object->end() || !isString(end->second)) {
        return false;
    }
    static const std::initializer_list<std::string_view> keys = {
        "start",          "end",          "min", "campgrounds", "booked", "equipment",
        "equipment_feet", "accessibility"};
    // Unknown keys are refused before the optional members are looked at, so a range with "start",
    // "end" and "nights" fails whatever "nights" holds. A new range key must be added to the list
    // above and, if its value matters, given a test below.
    for (const auto& [key, member] : *object) {
        bool known = false;
        for (std::string_view k : keys) {
            known = known || key == k;
        }
        if (!known) {
            return false;
        }
    }
    // Each optional key is looked for before at(), which throws when the key is missing. An absent
    // key passes.
    if (object->count("equipment") &&
        !isStringOneOf(&object->at("equipment"), {"tent", "rv", "group"})) {
        return false;
    }
    // A whole double such as 30.0 is accepted here, unlike for the integer kind, which takes only
    // values held as integers.
    if (object->count("equipment_feet") && !isWholeInt64(object->at("equipment_feet"))) {
        return false;
    }
    if (object->count("accessibility") &&
        !isStringOneOf(&object->at("accessibility"), {"not_included", "included", "only"})) {
        return false;
    }
    if (object->count("min") && !isMinimumStay(object->at("min"))) {
        return false;
    }
    if (object->count("campgrounds") && !allElements(object->at("campgrounds"), isString)) {
        return false;
    }
    // Any object will do, even an empty one; its members are not examined.
    if (object->count("booked") && !object->at("booked").objectValue()) {
        return false;
    }
    return true;
}

// Turns the ordered key list into a map for lookup by key. The settings and settings patch kinds
// both use it, so they cannot drift apart in names or types.
BridgeKindMap settingsKindMap() {
    BridgeKindMap map;
    for (const auto& [key, kind] : bridgeSettingsKeys()) {
        map.emplace(key, kind);
    }
    return map;
}

// The match below makes all of these required and allows no others, so a start must send the
// complete set: leaving out "auto_open" or adding "silent" is refused. The keys also stand in
// bridgeSettingsKeys(), and their kinds should stay the same in both.
const BridgeKindMap& watchSettingsKinds() {
    static const BridgeKindMap kinds = {
        {"enabled_campgrounds", K::stringArray},
        {"date_ranges", K::searchRanges},
        {"auto_open", K::boolean},
        {"crazy_mode", K::boolean},
        {"crazy_rehearse", K::boolean},
        {"auto_sign_in", K::boolean},
        {"accessible_ok", K::boolean},
    };
    return kinds;
}

BridgeArgumentSpec arg(std::string name, BridgeValueKind kind, bool nullable = false) {
    return BridgeArgumentSpec{std::move(name), kind, nullable};
}

BridgeReplyVariantSpec variant(std::optional<bool> ok, BridgeKindMap required,
                               BridgeKindMap optional = {}) {
    return BridgeReplyVariantSpec{ok, std::move(required), std::move(optional)};
}

BridgeReplySpec okOnly() {
    return BridgeReplySpec(
        {variant(false, {{"ok", K::boolean}}), variant(true, {{"ok", K::boolean}})});
}

BridgeReplySpec okOrError(bool errorRequired) {
    // The flag decides whether "error" joins the required or the optional keys of a failure. With
    // true, {"ok": false} alone lacks a required key; with false it is complete, and an error text
    // may still be added.
    BridgeKindMap failRequired = {{"ok", K::boolean}};
    BridgeKindMap failOptional;
    (errorRequired ? failRequired : failOptional).emplace("error", K::string);
    return BridgeReplySpec(
        {variant(false, failRequired, failOptional), variant(true, {{"ok", K::boolean}})});
}

BridgeReplySpec campgroundListsReply(bool withNameAndID) {
    BridgeKindMap success = {{"ok", K::boolean},
                             {"custom_campgrounds", K::stringMap},
                             {"enabled_campgrounds", K::stringArray}};
    // Adding a campground reports the id and name of the new entry beside both lists. Removing one
    // has no entry to report, so its success carries the lists alone.
    if (withNameAndID) {
        success.emplace("id", K::string);
        success.emplace("name", K::string);
    }
    // A change kept only in memory fails with the save error text, like "save_prefs".
    return BridgeReplySpec(
        {variant(false, {{"ok", K::boolean}, {"error", K::string}}), variant(true, success)});
}

// Arguments are listed in the order of the call, which carries them as a plain list without names.
// Reordering or inserting one changes the meaning of every later position for the interface too.
BridgeSignature makeSignature(BridgeMethod method) {
    switch (method) {
        case M::addCampground:
            return {{arg("campground", K::string)}, campgroundListsReply(true)};
        case M::addCatalogCampground:
            return {{arg("campground_id", K::string)}, campgroundListsReply(true)};
        case M::book:
            // Only "keys" has to be present as a real value; the other six are nullable. A failure
            // may add "busy", "error", both or neither.
            return {{arg("url", K::string, true), arg("checkin", K::string, true),
                     arg("checkout", K::string, true), arg("keys", K::stringArray),
                     arg("label", K::string, true), arg("site", K::string, true),
                     arg("campground_id", K::string, true)},
                    BridgeReplySpec({variant(false, {{"ok", K::boolean}},
                                             {{"busy", K::boolean}, {"error", K::string}}),
                                     variant(true, {{"ok", K::boolean}})})};
        case M::checkNow:
            return {{}, okOnly()};
        case M::forgetCredentials:
        case M::signIn:
            return {{}, okOrError(false)};
        // This reply has no "ok" and no failing form: it is one fixed set of required keys, so a
        // handler that omits one of them breaks the contract.
        case M::getInitial:
            return {{},
                    BridgeReplySpec(
                        {
                            {"campground_catalog", K::campgroundCatalog},
                            {"campground_catalog_updated", K::string},
                            {"custom_campgrounds", K::stringMap},
                            {"features", K::features},
                            {"has_password", K::boolean},
                            {"legacy_campgrounds", K::stringArray},
                            {"legacy_preset_detail", K::legacyPresetDetail},
                            {"legacy_presets", K::stringArray},
                            {"max_custom", K::integer},
                            {"running", K::boolean},
                            {"settings", K::settings},
                            {"sounds", K::stringArray},
                            {"version", K::string},
                        },
                        {})};
        case M::previewSound:
        case M::stopWatching:
            // Only a success is described, so a handler for these two methods has no failing reply
            // it may give.
            return {{}, BridgeReplySpec({variant(true, {{"ok", K::boolean}})})};
        case M::removeCampground:
            return {{arg("name", K::string)}, campgroundListsReply(false)};
        case M::saveCredentials:
            return {{arg("email", K::string, true), arg("password", K::string, true)},
                    okOrError(true)};
        case M::savePreferences:
            return {{arg("preferences", K::settingsPatch)}, okOrError(true)};
        // A failed start lists its problems as an "errors" array, not as a single "error" text, so
        // replyError() finds nothing in it.
        case M::startWatching:
            return {
                {arg("settings", K::watchSettings)},
                BridgeReplySpec({variant(false, {{"ok", K::boolean}, {"errors", K::stringArray}}),
                                 variant(true, {{"ok", K::boolean}})})};
    }
    // Reached only by a value that no case names; it gets an empty signature.
    return {};
}

}  // namespace

// Gives an empty view for a kind that is not in the table. The views refer to string literals, so
// callers may keep them.
std::string_view rawValue(BridgeValueKind kind) {
    for (const auto& [k, name] : KIND_NAMES) {
        if (k == kind) {
            return name;
        }
    }
    return {};
}

std::optional<BridgeValueKind> bridgeValueKindFromRaw(std::string_view raw) {
    for (const auto& [k, name] : KIND_NAMES) {
        if (name == raw) {
            return k;
        }
    }
    return std::nullopt;
}

std::string_view rawValue(BridgeMethod method) {
    for (const auto& [m, name] : METHOD_NAMES) {
        if (m == method) {
            return name;
        }
    }
    return {};
}

// The match is exact and case-sensitive; an unknown name gives nothing, which leaves it to the
// caller to refuse the method.
std::optional<BridgeMethod> bridgeMethodFromRaw(std::string_view raw) {
    for (const auto& [m, name] : METHOD_NAMES) {
        if (name == raw) {
            return m;
        }
    }
    return std::nullopt;
}

const std::vector<BridgeMethod>& allBridgeMethods() {
    static const std::vector<BridgeMethod> methods = [] {
        std::vector<BridgeMethod> all;
        for (const auto& [m, name] : METHOD_NAMES) {
            all.push_back(m);
        }
        return all;
    }();
    return methods;
}

const BridgeSignature& signature(BridgeMethod method) {
    // Built once, for the methods in METHOD_NAMES, and never changed, so the returned reference
    // stays valid. For a method missing from that table, at() throws std::out_of_range instead of
    // returning an empty signature.
    static const std::map<BridgeMethod, BridgeSignature> table = [] {
        std::map<BridgeMethod, BridgeSignature> all;
        for (BridgeMethod m : allBridgeMethods()) {
            all.emplace(m, makeSignature(m));
        }
        return all;
    }();
    return table.at(method);
}

const std::vector<std::pair<std::string, BridgeValueKind>>& bridgeSettingsKeys() {
    // Adding a key here makes it required in a full settings object and allowed in a patch at the
    // same time, so the code that writes the settings reply must supply it too. The starting set
    // in watchSettingsKinds() is kept separately.
    static const std::vector<std::pair<std::string, BridgeValueKind>> keys = {
        {"enabled_campgrounds", K::stringArray},
        {"custom_campgrounds", K::stringMap},
        {"date_ranges", K::searchRanges},
        {"auto_open", K::boolean},
        {"crazy_mode", K::boolean},
        {"crazy_rehearse", K::boolean},
        {"accessible_ok", K::boolean},
        {"window_max_height", K::integer},
        {"auto_sign_in", K::boolean},
        {"silent", K::boolean},
        {"equipment_type", K::string},
        {"equipment_length", K::integer},
        {"party_size", K::integer},
        {"heartbeat_url", K::string},
        {"verbose", K::boolean},
        {"account_email", K::string},
        {"show_polling", K::boolean},
    };
    return keys;
}

bool bridgeObjectMatches(const JSONValue::Object::Map& object, const BridgeKindMap& required,
                         const BridgeKindMap& optional, bool allowExtra) {
    // Missing keys need their own pass, because the loop below walks only the keys that are
    // present and would never notice an absent one.
    for (const auto& [key, kind] : required) {
        if (!object.count(key)) {
            return false;
        }
    }
    for (const auto& [key, value] : object) {
        // The required map is searched first, so its kind wins if a key stands in both. A key in
        // neither map ends the match unless extras are allowed, and then its value is skipped
        // untested.
        auto kind = required.find(key);
        if (kind == required.end()) {
            kind = optional.find(key);
            if (kind == optional.end()) {
                if (!allowExtra) {
                    return false;
                }
                continue;
            }
        }
        if (!bridgeValueMatches(value, kind->second)) {
            return false;
        }
    }
    return true;
}

bool bridgeValueMatches(const JSONValue& value, BridgeValueKind kind) {
    // Read once for the object kinds below. It is empty for any other JSON value, which is why
    // each of them tests it before use.
    const std::optional<JSONValue::Object::Map> object = value.objectValue();
    switch (kind) {
        case K::array:
            return value.arrayValue() != nullptr;
        case K::boolean:
            return value.kind() == JSONValue::Kind::Bool;
        case K::integer:
            // Strict: 3 passes but 3.0 held as a double fails, even though isWholeInt64() would
            // take it.
            return value.kind() == JSONValue::Kind::Int;
        case K::object:
            return object.has_value();
        case K::string:
            return isString(value);
        case K::stringArray:
            return allElements(value, isString);
        case K::stringMap:
            // An empty object passes here, as an empty array does for a string array.
            if (!object) {
                return false;
            }
            for (const auto& [key, member] : *object) {
                if (!isString(member)) {
                    return false;
                }
            }
            return true;
        case K::campgroundCatalog:
            return allElements(value, isCatalogEntry);
        case K::features:
            // Exactly these two keys, both boolean: a missing one or a third one fails.
            return object &&
                   bridgeObjectMatches(*object, {{"activity", K::boolean}, {"crazy", K::boolean}},
                                       {}, false);
        case K::legacyPresetDetail:
            // The keys are free and each must hold a list of preset members, as in {"Valley":
            // [{"name": "North", "sites": [1, 2]}]}. An empty list is accepted.
            if (!object) {
                return false;
            }
            for (const auto& [key, member] : *object) {
                if (!isPresetMemberList(member)) {
                    return false;
                }
            }
            return true;
        case K::searchRanges:
            return allElements(value, isSearchRange);
        case K::settings: {
            static const BridgeKindMap all = settingsKindMap();
            // A full settings object must hold every known key with the right kind, but may carry
            // unknown ones.
            return object && bridgeObjectMatches(*object, all, {}, true);
        }
        case K::settingsPatch: {
            static const BridgeKindMap all = settingsKindMap();
            // The reverse of the full object: no key is required and unknown ones are refused.
            // {"silent": true} and {} pass, while {"silent": 1} and {"volume": 3} fail.
            return object && bridgeObjectMatches(*object, {}, all, false);
        }
        case K::watchSettings:
            return object && bridgeObjectMatches(*object, watchSettingsKinds(), {}, false);
    }
    return false;
}

}  // namespace tarnbell
