#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/json_value.h"

namespace tarnbell {

// The user's settings; their JSON form is the settings file "settings.json". Keys the system
// does not know are kept in `extras` and written back after the known ones, in their order.
struct Settings {
    using Pairs = std::vector<std::pair<std::string, JSONValue>>;

    std::vector<std::string> enabledCampgrounds;
    // Display name to Recreation.gov campground id.
    OrderedDict<std::string> customCampgrounds;
    // One JSON value per saved search, kept as the interface stored it.
    std::vector<JSONValue> dateRanges;
    bool autoOpen = false;
    bool autoCheckout = false;
    bool autoCheckoutRehearsal = false;
    bool accessibleOK = false;
    bool autoSignIn = true;
    bool silent = false;
    std::string equipmentType = "caravan_camper_van";
    int64_t equipmentLength = 10;
    int64_t partySize = 2;
    std::string heartbeatURL;
    bool verbose = false;
    bool showPolling = true;
    int64_t windowMaxHeight = 0;
    std::string accountEmail;
    OrderedDict<JSONValue> extras;

    // An id with this prefix marks a custom campground of a retired kind.
    static constexpr const char* RETIRED_ID_PREFIX = "rc:";

    // The defaults.
    Settings() = default;
    // Reads an object's members in order: known keys are applied, retired keys dropped, any
    // other key kept in `extras`. No clean-up runs here (loadSettings runs it).
    explicit Settings(const JSONValue::Object& json);
    // The same for an unordered dictionary: known keys in the written order, then the others in
    // ascending text order.
    explicit Settings(const JSONValue::Object::Map& json);

    // The 17 known keys in the order they are written.
    static const std::vector<std::string>& keys();
    // Keys of earlier versions, dropped on reading and never written.
    static const std::vector<std::string>& retiredKeys();

    // The file's pairs: the 17 known keys in the written order, then `extras` in order.
    Pairs orderedJSON() const;
    JSONValue::Object::Map json() const;
    // orderedJSON() printed as the file's text.
    std::string jsonText() const;

    // Applies a value to the field of a known key by that key's reading; a value without the
    // reading leaves the field as it was (booleans always apply). Other keys change nothing.
    void apply(const JSONValue& value, std::string_view key);
    // Applies each pair; never adds to `extras`.
    void merge(const JSONValue::Object& patch);
    void merge(const JSONValue::Object::Map& patch);

    // Whether reading `value` under the known key `key` drops it, or some of its members, for
    // want of the reading the key takes ("party_size": "four", a list where an object belongs).
    // Booleans never drop: every value has a boolean reading. Other keys drop nothing here.
    static bool readingDrops(const JSONValue& value, std::string_view key);

    // Removes custom campgrounds whose id has the retired prefix, their names among the enabled
    // campgrounds, and every saved search naming one of them.
    void dropRetiredCampgrounds();
    // Keeps only saved searches that name exactly one campground (not a preset), and only the
    // enabled campgrounds that some kept search names.
    void dropNonConformingSearches();

    friend bool operator==(const Settings&, const Settings&) = default;
};

// The settings read from a file: the defaults when it is missing, unreadable, not JSON or not
// a JSON object; otherwise the object read in order, then cleaned up.
Settings loadSettings(const std::string& path);

// `theirs` with the changes that turned `base` into `mine` made on top of it: a field that the
// changes left alone keeps theirs; a changed plain field takes mine; a changed list or
// dictionary loses the entries the changes removed and gains those they added or changed, so
// entries only `theirs` holds survive. With `theirs` equal to `base` the result is `mine`.
Settings applyChanges(const Settings& base, const Settings& mine, Settings theirs);

// loadSettings(path), telling what was found: the file's bytes when it could be read, why not
// when it could not, whether they were damaged (not a JSON object) and the known keys whose
// values the reading dropped. Settings built on defaults must not replace a file that gave
// nothing unseen.
struct LoadedSettings {
    Settings settings;
    // The file as read, at most MAX_SETTINGS_FILE_BYTES; none when missing or unreadable.
    std::optional<std::string> bytes;
    // The errno of a file that is there but could not be read; 0 otherwise.
    int readError = 0;
    // Whether the read failure is one that waiting will not mend (not a regular file, too large).
    bool lasting = false;
    bool damaged = false;
    // Known keys whose values, or some of whose members, were dropped for their kind.
    std::vector<std::string> droppedKeys;

    // A file was there that gave nothing: unreadable or damaged.
    bool fileUnusable() const { return readError != 0 || damaged; }
};
LoadedSettings readSettingsFile(const std::string& path);
// The same for the settings file of the folder in force, after making sure the folder exists.
Settings loadSettings();

}  // namespace tarnbell
