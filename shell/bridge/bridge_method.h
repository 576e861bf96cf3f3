#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json_value.h"

namespace tarnbell {

// The named shapes a bridge value may be required to have.
enum class BridgeValueKind {
    array,
    boolean,
    campgroundCatalog,
    features,
    integer,
    legacyPresetDetail,
    object,
    searchRanges,
    settings,
    settingsPatch,
    string,
    stringArray,
    stringMap,
    watchSettings,
};

std::string_view rawValue(BridgeValueKind kind);
std::optional<BridgeValueKind> bridgeValueKindFromRaw(std::string_view raw);

using BridgeKindMap = std::map<std::string, BridgeValueKind>;

struct BridgeArgumentSpec {
    std::string name;
    BridgeValueKind kind = BridgeValueKind::string;
    bool nullable = false;
    friend bool operator==(const BridgeArgumentSpec&, const BridgeArgumentSpec&) = default;
};

// One accepted reply shape; `ok` absent fits a reply whatever its "ok".
struct BridgeReplyVariantSpec {
    std::optional<bool> ok;
    BridgeKindMap required;
    BridgeKindMap optional;
    friend bool operator==(const BridgeReplyVariantSpec&, const BridgeReplyVariantSpec&) = default;
};

struct BridgeReplySpec {
    std::vector<BridgeReplyVariantSpec> variants;

    BridgeReplySpec() = default;
    explicit BridgeReplySpec(std::vector<BridgeReplyVariantSpec> variants)
        : variants(std::move(variants)) {}
    // One variant that fits any "ok".
    BridgeReplySpec(BridgeKindMap required, BridgeKindMap optional)
        : variants{BridgeReplyVariantSpec{std::nullopt, std::move(required), std::move(optional)}} {
    }
    friend bool operator==(const BridgeReplySpec&, const BridgeReplySpec&) = default;
};

struct BridgeSignature {
    std::vector<BridgeArgumentSpec> arguments;
    BridgeReplySpec reply;
    friend bool operator==(const BridgeSignature&, const BridgeSignature&) = default;
};

// The closed set of commands the interface may send to the hub.
enum class BridgeMethod {
    addCampground,
    addCatalogCampground,
    book,
    checkNow,
    forgetCredentials,
    getInitial,
    previewSound,
    removeCampground,
    saveCredentials,
    savePreferences,
    signIn,
    startWatching,
    stopWatching,
};

std::string_view rawValue(BridgeMethod method);
// Exact, case-sensitive name.
std::optional<BridgeMethod> bridgeMethodFromRaw(std::string_view raw);
const std::vector<BridgeMethod>& allBridgeMethods();
const BridgeSignature& signature(BridgeMethod method);

// The 17 settings keys with their kinds, in the bridge's order.
const std::vector<std::pair<std::string, BridgeValueKind>>& bridgeSettingsKeys();

// Whether the value has the shape of the kind. Never fails.
bool bridgeValueMatches(const JSONValue& value, BridgeValueKind kind);
// Required keys present; every known key of the right kind; other keys only when allowed.
bool bridgeObjectMatches(const JSONValue::Object::Map& object, const BridgeKindMap& required,
                         const BridgeKindMap& optional, bool allowExtra);

}  // namespace tarnbell
