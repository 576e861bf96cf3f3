/*
 * Converts settings between their fields and ordered JSON, reads them tolerantly from a file, and
 * combines two sets of edits made from a common base. Both JSON constructors feed readInto, which
 * sends known keys through apply and puts unknown ones into extras, while orderedJSON fixes the
 * written order and is also where keys() gets its list. Reading a file parses it, notes which
 * values the conversion will lose, converts it and then runs the two clean-ups. A new field
 * therefore has to be added to orderedJSON, apply, applyChanges and, unless it is a boolean,
 * readingDrops.
 */
#include "core/model/settings.h"

#include <algorithm>
#include <cerrno>
#include <set>

#include "core/base/json_reader.h"
#include "core/base/paths.h"
#include "core/base/pretty_json.h"
#include "core/model/campgrounds.h"

namespace tarnbell {

namespace {

// Old files that still carry this key predate the polling switch; their "show_polling" is not
// the user's choice and must not be read.
constexpr std::string_view BACKGROUND_CAMPGROUNDS_KEY = "background_campgrounds";

JSONValue stringArray(const std::vector<std::string>& texts) {
    JSONValue::Array array;
    array.reserve(texts.size());
    for (const std::string& text : texts) {
        array.emplace_back(text);
    }
    return JSONValue(std::move(array));
}

bool contains(const std::vector<std::string>& list, std::string_view key) {
    return std::find(list.begin(), list.end(), key) != list.end();
}

// Members are handled in the order given, which becomes the order of extras. A retired key matches
// neither branch and is left behind, so the next written file no longer has it.
void readInto(Settings& settings,
              const std::vector<std::pair<std::string, const JSONValue*>>& members) {
    for (const auto& [key, value] : members) {
        if (contains(Settings::keys(), key)) {
            settings.apply(*value, key);
        } else if (!contains(Settings::retiredKeys(), key)) {
            settings.extras.set(key, *value);
        }
    }
}

}  // namespace

Settings::Settings(const JSONValue::Object& json) {
    // The list holds pointers into `json` instead of copies; that works because readInto is
    // finished with them before the constructor returns.
    std::vector<std::pair<std::string, const JSONValue*>> members;
    members.reserve(json.count());
    for (const auto& [key, value] : json) {
        members.emplace_back(key, &value);
    }
    readInto(*this, members);
}

Settings::Settings(const JSONValue::Object::Map& json) {
    std::vector<std::pair<std::string, const JSONValue*>> members;
    members.reserve(json.size());
    for (const std::string& key : keys()) {
        if (auto it = json.find(key); it != json.end()) {
            members.emplace_back(key, &it->second);
        }
    }
    // A hash map promises no iteration order, so the remaining keys are sorted; otherwise the same
    // content could give extras, and so the written file, a different order.
    std::vector<std::string> others;
    for (const auto& [key, value] : json) {
        if (!contains(keys(), key)) {
            others.push_back(key);
        }
    }
    std::sort(others.begin(), others.end());
    for (const std::string& key : others) {
        members.emplace_back(key, &json.find(key)->second);
    }
    readInto(*this, members);
}

const std::vector<std::string>& Settings::keys() {
    // Built once from the JSON form of default settings, whose extras are empty, so just the known
    // keys appear. The default constructor and orderedJSON must not call keys() themselves:
    // entering the initialisation of a function-local static again from within it is undefined
    // behaviour.
    static const std::vector<std::string> known = [] {
        std::vector<std::string> out;
        for (const auto& [key, value] : Settings().orderedJSON()) {
            out.push_back(key);
        }
        return out;
    }();
    return known;
}

const std::vector<std::string>& Settings::retiredKeys() {
    static const std::vector<std::string> retired = {
        "check_every_minutes", "check_every_seconds", "background_campgrounds",
        "rc_account_email",    "rc_rehearse",         "date_seed",
        "chime_sound"};
    return retired;
}

Settings::Pairs Settings::orderedJSON() const {
    Pairs pairs;
    pairs.reserve(17 + extras.count());
    pairs.emplace_back("enabled_campgrounds", stringArray(enabledCampgrounds));
    pairs.emplace_back("custom_campgrounds",
                       JSONValue(customCampgrounds.mapValues(
                           [](const std::string& id) { return JSONValue(id); })));
    pairs.emplace_back("date_ranges", JSONValue(JSONValue::Array(dateRanges)));
    pairs.emplace_back("auto_open", JSONValue(autoOpen));
    // This key and the next are named differently from their fields. apply has to keep the same
    // pairing, or a written file would read back into other fields.
    pairs.emplace_back("crazy_mode", JSONValue(autoCheckout));
    pairs.emplace_back("crazy_rehearse", JSONValue(autoCheckoutRehearsal));
    pairs.emplace_back("accessible_ok", JSONValue(accessibleOK));
    pairs.emplace_back("window_max_height", JSONValue(windowMaxHeight));
    pairs.emplace_back("auto_sign_in", JSONValue(autoSignIn));
    pairs.emplace_back("silent", JSONValue(silent));
    pairs.emplace_back("equipment_type", JSONValue(equipmentType));
    pairs.emplace_back("equipment_length", JSONValue(equipmentLength));
    pairs.emplace_back("party_size", JSONValue(partySize));
    pairs.emplace_back("heartbeat_url", JSONValue(heartbeatURL));
    pairs.emplace_back("verbose", JSONValue(verbose));
    pairs.emplace_back("account_email", JSONValue(accountEmail));
    pairs.emplace_back("show_polling", JSONValue(showPolling));
    // readInto never puts a known key into extras, which keeps the keys of this list unique. Code
    // that fills extras directly has to keep to that as well.
    for (const auto& [key, value] : extras) {
        pairs.emplace_back(key, value);
    }
    return pairs;
}

JSONValue::Object::Map Settings::json() const {
    JSONValue::Object::Map map;
    // orderedJSON returns a fresh list, so its keys and values can be moved out without touching
    // the settings.
    for (auto& [key, value] : orderedJSON()) {
        map.insert_or_assign(std::move(key), std::move(value));
    }
    return map;
}

std::string Settings::jsonText() const {
    return PrettyJSON::object(orderedJSON());
}

void Settings::apply(const JSONValue& value, std::string_view key) {
    // Where there is no boolean reading the field becomes false, even if its default is true as
    // with autoSignIn; the integer and text readers below keep the old value instead.
    auto applyBool = [&](bool& field) { field = value.asBool().value_or(false); };
    auto applyInt = [&](int64_t& field) {
        if (std::optional<int64_t> i = value.asInt()) {
            field = *i;
        }
    };
    auto applyText = [&](std::string& field) {
        if (std::optional<std::string> text = value.asString()) {
            field = std::move(*text);
        }
    };

    if (key == "enabled_campgrounds") {
        if (auto texts = value.asStringArray()) {
            enabledCampgrounds = std::move(*texts);
        }
    } else if (key == "custom_campgrounds") {
        if (const JSONValue::Object* object = value.objectPairs()) {
            // Built aside and then put in place whole, so names absent from the value disappear
            // and an empty object clears the dictionary. Single members whose id has no text
            // reading are skipped without rejecting the others.
            OrderedDict<std::string> replaced;
            for (const auto& [name, id] : *object) {
                if (std::optional<std::string> text = id.asString()) {
                    replaced.set(name, std::move(*text));
                }
            }
            customCampgrounds = std::move(replaced);
        }
    } else if (key == "date_ranges") {
        if (const JSONValue::Array* array = value.arrayValue()) {
            // The elements are taken whatever their shape. Their content is looked at only by the
            // clean-ups after a file read, which merge does not run.
            dateRanges = *array;
        }
    } else if (key == "auto_open") {
        applyBool(autoOpen);
    } else if (key == "crazy_mode") {
        applyBool(autoCheckout);
    } else if (key == "crazy_rehearse") {
        applyBool(autoCheckoutRehearsal);
    } else if (key == "accessible_ok") {
        applyBool(accessibleOK);
    } else if (key == "window_max_height") {
        applyInt(windowMaxHeight);
    } else if (key == "auto_sign_in") {
        applyBool(autoSignIn);
    } else if (key == "silent") {
        applyBool(silent);
    } else if (key == "equipment_type") {
        applyText(equipmentType);
    } else if (key == "equipment_length") {
        applyInt(equipmentLength);
    } else if (key == "party_size") {
        applyInt(partySize);
    } else if (key == "heartbeat_url") {
        applyText(heartbeatURL);
    } else if (key == "verbose") {
        applyBool(verbose);
    } else if (key == "account_email") {
        applyText(accountEmail);
    } else if (key == "show_polling") {
        applyBool(showPolling);
    }
}

void Settings::merge(const JSONValue::Object& patch) {
    for (const auto& [key, value] : patch) {
        apply(value, key);
    }
}

void Settings::merge(const JSONValue::Object::Map& patch) {
    // The map's iteration order does not matter here, because each key sets its own field.
    for (const auto& [key, value] : patch) {
        apply(value, key);
    }
}

void Settings::dropRetiredCampgrounds() {
    // The names are gathered first because the enabled list and the searches are filtered by them
    // after the dictionary entries that identified them are gone.
    std::set<std::string> retired;
    for (const auto& [name, id] : customCampgrounds) {
        if (id.starts_with(RETIRED_ID_PREFIX)) {
            retired.emplace(name);
        }
    }
    if (retired.empty()) {
        return;
    }
    for (const std::string& name : retired) {
        customCampgrounds.removeValue(name);
    }
    std::erase_if(enabledCampgrounds,
                  [&](const std::string& name) { return retired.count(name) > 0; });
    std::erase_if(dateRanges, [&](const JSONValue& search) {
        const JSONValue* campgrounds = search.find("campgrounds");
        const JSONValue::Array* names = campgrounds ? campgrounds->arrayValue() : nullptr;
        if (names == nullptr) {
            // A search without a list of campgrounds cannot name a retired one, so it is left for
            // dropNonConformingSearches to remove.
            return false;
        }
        return std::any_of(names->begin(), names->end(), [&](const JSONValue& member) {
            const std::string* text = member.stringValue();
            // A member that is not text is looked up as the empty name, which matches only if a
            // retired campground was itself stored under an empty name.
            return retired.count(text ? *text : std::string()) > 0;
        });
    });
}

// The first predicate both decides which searches go and notes the name of each one kept, so the
// enabled list has to be filtered second. With no presets involved, searches [A], [A, B] and [C]
// and enabled A, B, C lose the second search and then B. If no search is kept, the enabled list
// ends up empty.
void Settings::dropNonConformingSearches() {
    std::set<std::string> named;
    std::erase_if(dateRanges, [&](const JSONValue& search) {
        const JSONValue::Object* object = search.objectPairs();
        if (object == nullptr || object->isEmpty()) {
            return true;
        }
        const JSONValue* campgrounds = object->find("campgrounds");
        const JSONValue::Array* names = campgrounds ? campgrounds->arrayValue() : nullptr;
        if (names == nullptr || names->size() != 1) {
            return true;
        }
        std::optional<std::string> name = names->front().asString();
        if (!name || name->empty() || Campgrounds::presets().count(*name) > 0) {
            return true;
        }
        named.insert(*name);
        return false;
    });
    std::erase_if(enabledCampgrounds,
                  [&](const std::string& name) { return named.count(name) == 0; });
}

// Mirrors the readings in apply without changing a field, so the two have to change together.
// Otherwise a value could be left out without the user being told, or reported as lost although it
// was used.
bool Settings::readingDrops(const JSONValue& value, std::string_view key) {
    const auto hasText = [](const JSONValue& member) { return member.asString().has_value(); };
    if (key == "enabled_campgrounds") {
        const JSONValue::Array* array = value.arrayValue();
        // One element without a text reading is enough to report the key, while an empty array
        // loses nothing.
        return array == nullptr || !std::all_of(array->begin(), array->end(), hasText);
    }
    if (key == "custom_campgrounds") {
        const JSONValue::Object* object = value.objectPairs();
        return object == nullptr ||
               !std::all_of(object->begin(), object->end(),
                            [&](const auto& member) { return hasText(member.second); });
    }
    if (key == "date_ranges") {
        // Only the container is tested, since apply takes each element as it stands.
        return value.arrayValue() == nullptr;
    }
    if (key == "window_max_height" || key == "equipment_length" || key == "party_size") {
        return !value.asInt().has_value();
    }
    if (key == "equipment_type" || key == "heartbeat_url" || key == "account_email") {
        return !hasText(value);
    }
    return false;
}

namespace {

// `theirs` less the entries `base` has and `mine` lost, plus those `mine` gained; repeats
// counted, so a name listed twice and removed once is still there once.
template <class T>
std::vector<T> applyListChanges(const std::vector<T>& base, const std::vector<T>& mine,
                                std::vector<T> theirs) {
    // These two shortcuts return one side untouched and so keep its order. When both sides
    // changed, additions go to the end and a mere reordering in `mine` has no effect, because it
    // neither removes nor adds an entry.
    if (mine == base) {
        return theirs;
    }
    if (theirs == base) {
        return mine;
    }
    // Starts as `base` and loses one entry for each match in `mine`; what is left was removed.
    // With base [A, A, B], mine [A, C] and theirs [A, A, B, D], removed ends as [A, B] and added
    // as [C], which gives [A, D, C].
    std::vector<T> removed = base;
    std::vector<T> added;
    for (const T& entry : mine) {
        if (auto at = std::find(removed.begin(), removed.end(), entry); at != removed.end()) {
            removed.erase(at);
        } else {
            added.push_back(entry);
        }
    }
    for (const T& entry : removed) {
        // An entry that `theirs` has lost as well is not found and needs nothing more.
        if (auto at = std::find(theirs.begin(), theirs.end(), entry); at != theirs.end()) {
            theirs.erase(at);
        }
    }
    theirs.insert(theirs.end(), added.begin(), added.end());
    return theirs;
}

// Works key by key, and `mine` wins where both sides touched the same key: one it changed comes
// back even if `theirs` removed it, and one it removed goes even if `theirs` gave it a new value.
// Keys that only `theirs` changed are left alone.
template <class V>
OrderedDict<V> applyDictionaryChanges(const OrderedDict<V>& base, const OrderedDict<V>& mine,
                                      OrderedDict<V> theirs) {
    if (mine == base) {
        return theirs;
    }
    if (theirs == base) {
        return mine;
    }
    for (const auto& [key, value] : base) {
        if (!mine.contains(key)) {
            theirs.removeValue(key);
        }
    }
    for (const auto& [key, value] : mine) {
        const V* before = base.find(key);
        // The comparison with `base` matters: without it each unchanged entry of `mine` would
        // overwrite a newer value in `theirs`.
        if (before == nullptr || !(*before == value)) {
            theirs.set(key, value);
        }
    }
    return theirs;
}

template <class T>
void applyFieldChange(const T& base, const T& mine, T& theirs) {
    // The test is against `base`, not `theirs`: with base 2, mine 2 and theirs 4 the field stays
    // 4, because `mine` made no change.
    if (!(mine == base)) {
        theirs = mine;
    }
}

}  // namespace

// Each field is combined on its own, so the result can mix both sides. A field missing from this
// list would silently keep the value in `theirs` and lose the change made in `mine`.
Settings applyChanges(const Settings& base, const Settings& mine, Settings theirs) {
    theirs.enabledCampgrounds = applyListChanges(base.enabledCampgrounds, mine.enabledCampgrounds,
                                                 std::move(theirs.enabledCampgrounds));
    theirs.customCampgrounds = applyDictionaryChanges(
        base.customCampgrounds, mine.customCampgrounds, std::move(theirs.customCampgrounds));
    // Searches are compared as whole values, so an edited one counts as the old search removed and
    // a new one added. It moves to the end if `theirs` changed too.
    theirs.dateRanges =
        applyListChanges(base.dateRanges, mine.dateRanges, std::move(theirs.dateRanges));
    applyFieldChange(base.autoOpen, mine.autoOpen, theirs.autoOpen);
    applyFieldChange(base.autoCheckout, mine.autoCheckout, theirs.autoCheckout);
    applyFieldChange(base.autoCheckoutRehearsal, mine.autoCheckoutRehearsal,
                     theirs.autoCheckoutRehearsal);
    applyFieldChange(base.accessibleOK, mine.accessibleOK, theirs.accessibleOK);
    applyFieldChange(base.autoSignIn, mine.autoSignIn, theirs.autoSignIn);
    applyFieldChange(base.silent, mine.silent, theirs.silent);
    applyFieldChange(base.equipmentType, mine.equipmentType, theirs.equipmentType);
    applyFieldChange(base.equipmentLength, mine.equipmentLength, theirs.equipmentLength);
    applyFieldChange(base.partySize, mine.partySize, theirs.partySize);
    applyFieldChange(base.heartbeatURL, mine.heartbeatURL, theirs.heartbeatURL);
    applyFieldChange(base.verbose, mine.verbose, theirs.verbose);
    applyFieldChange(base.showPolling, mine.showPolling, theirs.showPolling);
    applyFieldChange(base.windowMaxHeight, mine.windowMaxHeight, theirs.windowMaxHeight);
    applyFieldChange(base.accountEmail, mine.accountEmail, theirs.accountEmail);
    theirs.extras = applyDictionaryChanges(base.extras, mine.extras, std::move(theirs.extras));
    return theirs;
}

LoadedSettings readSettingsFile(const std::string& path) {
    FileContents contents = readFileContents(path, MAX_SETTINGS_FILE_BYTES);
    LoadedSettings loaded;
    if (!contents.bytes) {
        // A missing file is no failure: the defaults go back with readError at 0, so
        // fileUnusable() is false.
        if (!contents.missing()) {
            // fileUnusable() recognises a failed read by a non-zero readError, so EIO fills in
            // when the reader gave no errno.
            loaded.readError = contents.error != 0 ? contents.error : EIO;
            loaded.lasting = contents.notAFile() || contents.tooLarge();
        }
        return loaded;
    }
    std::optional<JSONValue> parsed = JSONReader::parse(std::string_view(*contents.bytes));
    // Moved only after parsing has read the text, and kept even when the text is damaged, because
    // the store makes its recovery copy from these bytes.
    loaded.bytes = std::move(contents.bytes);
    JSONValue::Object* object = parsed ? parsed->objectPairs() : nullptr;
    if (object == nullptr) {
        loaded.damaged = true;
        return loaded;
    }
    if (object->contains(BACKGROUND_CAMPGROUNDS_KEY)) {
        // Taking the key out of the parsed object before the conversion leaves showPolling at its
        // default, true.
        object->removeValue("show_polling");
    }
    // This looks at the parsed object because the conversion below leaves out what it cannot read
    // without saying so.
    for (const auto& [key, value] : *object) {
        if (contains(Settings::keys(), key) && Settings::readingDrops(value, key)) {
            loaded.droppedKeys.emplace_back(key);
        }
    }
    loaded.settings = Settings(*object);
    // What the clean-ups remove is not listed in droppedKeys; it is still present in loaded.bytes,
    // which hold the file as read.
    loaded.settings.dropRetiredCampgrounds();
    loaded.settings.dropNonConformingSearches();
    return loaded;
}

Settings loadSettings(const std::string& path) {
    return readSettingsFile(path).settings;
}

Settings loadSettings() {
    Paths::ensureDirs();
    return loadSettings(Paths::configFile());
}

}  // namespace tarnbell
