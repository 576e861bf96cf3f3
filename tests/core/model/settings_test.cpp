/*
 * Drives the settings code end to end: JSON text goes into a temporary folder's settings.json,
 * loadSettings reads it, and the result is compared with a Settings built by hand from the
 * defaults. Saving runs the other way, through SettingsStore::shared() inside folder.run, after
 * which the bytes on disk are compared. In-memory paths (merge, apply, applyChanges and
 * construction from a parsed object) are tried without a file. Because many expectations start
 * from Settings(), a changed default can shift what several tests prove.
 */
#include "core/model/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/base/json_reader.h"
#include "core/base/paths.h"
#include "core/model/settings_store.h"
#include "tests/support/temp_app_folder.h"

namespace tarnbell {
namespace {

namespace fs = std::filesystem;
using testing::TempAppFolder;

// The path is built from __FILE__, so the source tree must still be there when the test runs. A
// file that can't be read yields a marker text, which makes the comparison fail with a readable
// message instead of throwing.
std::string goldenDefaultSettings() {
    const fs::path golden = fs::path(__FILE__).parent_path() / "golden" / "default_settings.json";
    return readFileBytes(golden.string()).value_or("<missing golden file>");
}

void writeText(const std::string& path, const std::string& text) {
    // Binary mode keeps newlines as given on every platform. The stream closes when the function
    // returns, so the text is flushed before the caller loads it.
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// The settings a file holding `text` reads as.
Settings readText(const std::string& text) {
    // A new folder per call keeps one text from affecting the next. The directory has to be
    // created first, since ofstream doesn't make missing parents.
    TempAppFolder folder;
    fs::create_directories(folder.appDir());
    writeText(folder.path("settings.json"), text);
    return loadSettings(folder.path("settings.json"));
}

// Text that isn't an object records a failure but lets the caller carry on with an empty object.
// The pairs are returned by value because the pointer leads into the local parse result, which
// dies here.
JSONValue::Object objectOf(const std::string& text) {
    std::optional<JSONValue> parsed = JSONReader::parse(text);
    if (!parsed || parsed->objectPairs() == nullptr) {
        ADD_FAILURE() << "not a JSON object: " << text;
        return {};
    }
    return *parsed->objectPairs();
}

// Keeps the pairs' own order, so callers can check where a key stands as well as whether it is
// present.
std::vector<std::string> keysOf(const Settings::Pairs& pairs) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : pairs) {
        keys.push_back(key);
    }
    return keys;
}

TEST(SettingsTest, DefaultFileMatchesTheGoldenTextByteForByte) {
    const std::string golden = goldenDefaultSettings();
    EXPECT_EQ(Settings().jsonText(), golden);

    TempAppFolder folder;
    // ASSERT_TRUE returns from the lambda, not from the test, so after a failed save the
    // comparison below still runs and reports too.
    folder.run([&] { ASSERT_TRUE(SettingsStore::shared()->save(Settings())); });
    EXPECT_EQ(readFileBytes(folder.path("settings.json")), golden);

    // Spelled out rather than derived, so that adding, renaming or moving a key fails here until
    // the list and the golden file are both updated.
    EXPECT_EQ(Settings::keys(),
              (std::vector<std::string>{
                  "enabled_campgrounds", "custom_campgrounds", "date_ranges", "auto_open",
                  "crazy_mode", "crazy_rehearse", "accessible_ok", "window_max_height",
                  "auto_sign_in", "silent", "equipment_type", "equipment_length", "party_size",
                  "heartbeat_url", "verbose", "account_email", "show_polling"}));
    EXPECT_EQ(readText(golden), Settings());
}

TEST(SettingsTest, UnreadableFilesReadAsTheDefaults) {
    // Two kinds of failure are mixed here: text that doesn't parse, and valid JSON whose top level
    // isn't an object. The unterminated object shows that pairs read before a syntax error aren't
    // kept.
    const std::vector<std::string> texts = {
        "{}",
        "[]",
        "",
        "   ",
        "{\"silent\": true",
        "not json",
        "\"text\"",
        "null",
        "42",
        "\xEF\xBB\xBF{\"silent\": true}",  // a byte-order mark is not JSON
    };
    for (const std::string& text : texts) {
        EXPECT_EQ(readText(text), Settings()) << text;
    }
    EXPECT_EQ(loadSettings("/nonexistent/settings.json"), Settings());
    TempAppFolder folder;
    fs::create_directories(folder.path("settings.json"));  // a folder cannot be read
    EXPECT_EQ(loadSettings(folder.path("settings.json")), Settings());
}

TEST(SettingsTest, EachKeyReadsByItsRule) {
    struct Case {
        const char* file;
        // Names just the fields that should differ; an empty body means the value is ignored and
        // the default stands.
        std::function<void(Settings&)> expect;  // applied to the defaults
    };
    // Switches go by truthiness: the non-empty string "false" turns one on, while null, [] and
    // -0.0 turn it off. Whole numbers are cut toward zero (12.9 gives 12, -12.9 gives -12) and may
    // come from padded text such as " 14 ". Words, null and 1e19, which is beyond a signed 64-bit
    // integer, leave the default.
    const Case cases[] = {
        {R"({"auto_open": "false"})", [](Settings& s) { s.autoOpen = true; }},
        {R"({"auto_sign_in": null})", [](Settings& s) { s.autoSignIn = false; }},
        {R"({"auto_sign_in": []})", [](Settings& s) { s.autoSignIn = false; }},
        {R"({"silent": -0.0, "verbose": {"a": 1}})", [](Settings& s) { s.verbose = true; }},
        {R"({"crazy_mode": 1, "crazy_rehearse": "", "accessible_ok": "x"})",
         [](Settings& s) {
             // The key crazy_mode fills autoCheckout, so the file's name and the member's differ.
             // The empty string for crazy_rehearse leaves its field at the default.
             s.autoCheckout = true;
             s.accessibleOK = true;
         }},
        {R"({"equipment_length": 12.9})", [](Settings& s) { s.equipmentLength = 12; }},
        {R"({"equipment_length": -12.9})", [](Settings& s) { s.equipmentLength = -12; }},
        {R"({"equipment_length": " 14 "})", [](Settings& s) { s.equipmentLength = 14; }},
        {R"({"equipment_length": "fourteen"})", [](Settings&) {}},
        {R"({"equipment_length": 1e19, "party_size": null})", [](Settings&) {}},
        {R"({"party_size": true, "window_max_height": 640})",
         [](Settings& s) {
             // A boolean counts as a number here: true reads as 1.
             s.partySize = 1;
             s.windowMaxHeight = 640;
         }},
        {R"({"equipment_type": 5, "heartbeat_url": 2.0, "account_email": false})",
         [](Settings& s) {
             // Scalars become their JSON text in string fields, and 2.0 keeps its decimal part.
             // Null, arrays and objects are ignored, as the next case shows.
             s.equipmentType = "5";
             s.heartbeatURL = "2.0";
             s.accountEmail = "false";
         }},
        {R"({"equipment_type": null, "heartbeat_url": [], "account_email": {}})", [](Settings&) {}},
        {R"({"show_polling": false})", [](Settings& s) { s.showPolling = false; }},
        // Files from before the polling switch: their "show_polling" is not read.
        {R"({"show_polling": false, "background_campgrounds": ["Wawona"]})", [](Settings&) {}},
        {R"({"custom_campgrounds": {"Mine": "1", "List": ["2"], "Obj": {}, "Nil": null,
             "Whole": 232447.0, "Int": 7, "Flag": true}})",
         [](Settings& s) {
             // Entries are judged one at a time: List, Obj and Nil are dropped without spoiling
             // their neighbours, and 232447.0 becomes "232447.0", not "232447".
             s.customCampgrounds = OrderedDict<std::string>(
                 {{"Mine", "1"}, {"Whole", "232447.0"}, {"Int", "7"}, {"Flag", "true"}});
         }},
        {R"({"custom_campgrounds": ["not", "an", "object"]})", [](Settings&) {}},
        {R"({"enabled_campgrounds": "Wawona", "date_ranges": {"campgrounds": ["Wawona"]}})",
         [](Settings&) {}},
        // A repeated key keeps its first place and takes its last value.
        {R"({"silent": true, "party_size": 3, "silent": false})",
         [](Settings& s) { s.partySize = 3; }},
    };
    for (const Case& c : cases) {
        Settings expected;
        c.expect(expected);
        EXPECT_EQ(readText(c.file), expected) << c.file;
    }
}

TEST(SettingsTest, UnknownKeysSurviveInTheirOrderAndRetiredKeysGo) {
    // Three unknown keys are scattered among six retired ones and a known one, so surviving order
    // can't come from the keys simply being adjacent.
    const std::string file = R"({
  "zeta": {"nested": [1, 2.5, "x"]},
  "chime_sound": "bell",
  "silent": true,
  "alpha": null,
  "check_every_minutes": 3,
  "date_seed": 1,
  "rc_account_email": "a@b",
  "rc_rehearse": true,
  "check_every_seconds": 9,
  "middle": 1.0
})";
    const Settings settings = readText(file);
    EXPECT_TRUE(settings.silent);
    EXPECT_EQ(settings.extras.keys(), (std::vector<std::string>{"zeta", "alpha", "middle"}));

    std::vector<std::string> expectedKeys = Settings::keys();
    // Extras are written after the known keys, wherever they stood in the file.
    expectedKeys.insert(expectedKeys.end(), {"zeta", "alpha", "middle"});
    EXPECT_EQ(keysOf(settings.orderedJSON()), expectedKeys);

    // Written and read again, unchanged; values untouched (1.0 stays a double).
    TempAppFolder folder;
    folder.run([&] { ASSERT_TRUE(SettingsStore::shared()->save(settings)); });
    const std::string written = readFileBytes(folder.path("settings.json")).value();
    // The expected tail starts at show_polling, the last known key, which also proves that nothing
    // sits between it and the extras. It ends at the brace: the file has no final newline.
    EXPECT_TRUE(
        written.ends_with("  \"show_polling\": true,\n"
                          "  \"zeta\": {\n"
                          "    \"nested\": [\n"
                          "      1,\n"
                          "      2.5,\n"
                          "      \"x\"\n"
                          "    ]\n"
                          "  },\n"
                          "  \"alpha\": null,\n"
                          "  \"middle\": 1.0\n"
                          "}"))
        << written;
    // The tail check can't see the start of the file, so the retired name is searched for in the
    // whole text.
    EXPECT_EQ(written.find("chime_sound"), std::string::npos);
    EXPECT_EQ(loadSettings(folder.path("settings.json")), settings);
}

TEST(SettingsTest, RetiredCustomCampgroundsAreRemovedWithTheirSearches) {
    // A custom campground is retired when its value starts with "rc:", even with nothing after it,
    // as "Later" shows. A search naming one goes entirely: the fourth isn't narrowed to "Mine".
    const Settings settings = readText(R"({
  "enabled_campgrounds": ["Old", "Mine", "Old", "Wawona"],
  "custom_campgrounds": {"Old": "rc:123", "Mine": "555", "Later": "rc:"},
  "date_ranges": [
    {"start": "2025-06-01", "campgrounds": ["Old"]},
    {"start": "2025-06-02", "campgrounds": ["Mine"]},
    {"start": "2025-06-03", "campgrounds": ["Wawona"]},
    {"start": "2025-06-04", "campgrounds": ["Mine", "Later"]}
  ]
})");
    EXPECT_EQ(settings.customCampgrounds, OrderedDict<std::string>({{"Mine", "555"}}));
    // Must stop the test on a mismatch, because the lines below index into the list.
    ASSERT_EQ(settings.dateRanges.size(), 2u);
    EXPECT_EQ(*settings.dateRanges[0].find("start"), JSONValue("2025-06-02"));
    EXPECT_EQ(*settings.dateRanges[1].find("start"), JSONValue("2025-06-03"));
    EXPECT_EQ(settings.enabledCampgrounds, (std::vector<std::string>{"Mine", "Wawona"}));
}

TEST(SettingsTest, OnlySearchesNamingOneCampgroundSurvive) {
    // Of the fifteen entries, three have a campgrounds array holding exactly one usable name: the
    // first, the numeric one and the last. Presets such as "All Yosemite Valley Sites" don't count
    // as one campground.
    const Settings settings = readText(R"({
  "enabled_campgrounds": ["Upper Pines", "Wawona", "Crane Flat", "Upper Pines",
                          "All Yosemite Valley Sites", "232451", "Nowhere"],
  "date_ranges": [
    {"start": "2025-07-01", "campgrounds": ["Upper Pines"], "min": 2},
    {"campgrounds": ["Wawona", "Crane Flat"]},
    {"campgrounds": []},
    {"campgrounds": [""]},
    {"campgrounds": [null]},
    {"campgrounds": [["Wawona"]]},
    {"campgrounds": ["All Yosemite Valley Sites"]},
    {"campgrounds": ["Yosemite Valley Premium"]},
    {"campgrounds": "Wawona"},
    {"start": "2025-07-01"},
    {},
    "Wawona",
    ["Wawona"],
    {"campgrounds": [232451]},
    {"campgrounds": ["Upper Pines"], "booked": true}
  ]
})");
    ASSERT_EQ(settings.dateRanges.size(), 3u);
    EXPECT_EQ(*settings.dateRanges[0].find("min"), JSONValue(2));
    // The number stays a number inside the search, yet it matches the text "232451" among the
    // enabled names, which is why that name is kept below.
    EXPECT_EQ(*settings.dateRanges[1].find("campgrounds"), JSONValue(JSONValue::Array{232451}));
    EXPECT_EQ(*settings.dateRanges[2].find("booked"), JSONValue(true));
    // Names no kept search uses are gone, preset included; repeats of a used name stay.
    EXPECT_EQ(settings.enabledCampgrounds,
              (std::vector<std::string>{"Upper Pines", "Upper Pines", "232451"}));
}

TEST(SettingsTest, MergeAppliesKnownKeysOnly) {
    Settings settings;
    settings.partySize = 4;
    settings.customCampgrounds.set("Kept", std::string("1"));
    // Unlike loading, merging doesn't collect unknown keys as extras.
    settings.merge(objectOf(R"({
  "party_size": "lots",
  "silent": "no",
  "retired_or_unknown": 1,
  "chime_sound": "bell",
  "custom_campgrounds": {"New": 9},
  "equipment_length": "  8"
})"));
    // An unreadable value keeps the current 4 rather than going back to the default.
    EXPECT_EQ(settings.partySize, 4);
    EXPECT_TRUE(settings.silent);
    EXPECT_TRUE(settings.extras.isEmpty());
    // The object replaces the whole dictionary, so "Kept" is gone; entries aren't merged one by
    // one.
    EXPECT_EQ(settings.customCampgrounds, OrderedDict<std::string>({{"New", "9"}}));
    EXPECT_EQ(settings.equipmentLength, 8);

    // The unordered form applies the same readings.
    Settings other;
    other.merge(
        objectOf(R"({"auto_open": 1, "unknown": 2, "heartbeat_url": "https://h"})").dictionary());
    EXPECT_TRUE(other.autoOpen);
    EXPECT_EQ(other.heartbeatURL, "https://h");
    EXPECT_TRUE(other.extras.isEmpty());

    Settings unchanged;
    unchanged.apply(JSONValue(true), "not_a_key");
    EXPECT_EQ(unchanged, Settings());
}

TEST(SettingsTest, ChangesAreMadeAgainOnTopOfWhatTheFileHoldsNow) {
    Settings base;  // what the changes were made on: the defaults, when the file gave nothing
    Settings mine = base;
    mine.silent = true;
    mine.enabledCampgrounds = {"New"};
    mine.customCampgrounds.set("New", "9");
    mine.extras.set("added", JSONValue(1));

    Settings theirs;  // the user's file, read whole again
    theirs.partySize = 6;
    theirs.enabledCampgrounds = {"A", "B"};
    theirs.customCampgrounds = OrderedDict<std::string>({{"A", "1"}, {"B", "2"}});
    theirs.extras.set("kept", JSONValue("x"));

    Settings expected = theirs;
    expected.silent = true;
    expected.enabledCampgrounds = {"A", "B", "New"};
    expected.customCampgrounds.set("New", "9");
    expected.extras.set("added", JSONValue(1));
    // The arguments are the starting point, the edited copy and the current file. Differences
    // between the first two are replayed on the third: "New" is appended after "A" and "B", and
    // partySize stays 6 because the edit never touched it.
    EXPECT_EQ(applyChanges(base, mine, theirs), expected);

    // Removals and changed entries go through; what the changes left alone stays theirs.
    Settings removing = theirs;
    removing.customCampgrounds.removeValue("A");
    removing.customCampgrounds.set("B", "22");
    removing.enabledCampgrounds = {"B"};
    Settings newer = theirs;
    newer.customCampgrounds.set("C", "3");
    newer.enabledCampgrounds = {"A", "B", "C"};
    newer.partySize = 8;
    // Here theirs serves as the starting point. "A" is removed and "B" becomes "22" because the
    // edit did so, while "C" survives because it was unknown to the edit, not deleted by it.
    Settings merged = applyChanges(theirs, removing, newer);
    EXPECT_EQ(merged.customCampgrounds, OrderedDict<std::string>({{"B", "22"}, {"C", "3"}}));
    EXPECT_EQ(merged.enabledCampgrounds, (std::vector<std::string>{"B", "C"}));
    EXPECT_EQ(merged.partySize, 8);

    // Nothing new in the file: the changed settings exactly.
    EXPECT_EQ(applyChanges(theirs, removing, theirs), removing);
}

TEST(SettingsTest, UnorderedFormPutsKnownKeysFirstThenOthersSorted) {
    const JSONValue::Object object =
        objectOf(R"({"zz": 1, "silent": true, "aa": 2, "chime_sound": 1, "mm": 3})");
    // dictionary() carries no order to rely on, so extras are sorted by key to give the same
    // result each time.
    const Settings settings(object.dictionary());
    EXPECT_TRUE(settings.silent);
    EXPECT_EQ(settings.extras.keys(), (std::vector<std::string>{"aa", "mm", "zz"}));
    // The ordered form keeps the object's order.
    EXPECT_EQ(Settings(object).extras.keys(), (std::vector<std::string>{"zz", "aa", "mm"}));

    const JSONValue::Object::Map map = settings.json();
    // Seventeen known keys plus three extras; chime_sound is retired and adds nothing. Adding a
    // setting changes this number.
    EXPECT_EQ(map.size(), 20u);
    EXPECT_EQ(map.at("silent"), JSONValue(true));
    EXPECT_EQ(map.at("mm"), JSONValue(3));
}

}  // namespace
}  // namespace tarnbell
