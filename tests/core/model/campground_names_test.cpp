/*
 * Checks the ordered table of campground names and ids that allCampgrounds builds from the
 * settings. The built-in names come first, then custom ones, then enabled names, then names taken
 * from date-range searches; the last two kinds get their ids from the catalog by display name. A
 * name already in the table keeps its place and id, and a name the catalog does not know is left
 * out.
 */
#include "core/model/campground_names.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/base/json_reader.h"

namespace tarnbell {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Every expected table in these tests starts with these rows in this order.
const Pairs BUILT_IN = {{"Upper Pines", "232447"},     {"Lower Pines", "232450"},
                        {"North Pines", "232449"},     {"Wawona", "232446"},
                        {"Hodgdon Meadow", "232451"},  {"Crane Flat", "232452"},
                        {"Bridalveil Creek", "232453"}};

// A small catalog with traps: "Camp 4" has another id here than the custom one used below, and two
// entries have a display name unlike their name, so matching on the wrong field shows.
CampgroundCatalog testCatalog() {
    CampgroundCatalogDocument document;
    document.source = "test";
    document.lastUpdated = "today";
    document.campgrounds = {
        {"10004152", "Camp 4", "Camp 4", "", ""},
        {"10083831", "Porcupine Flat Campground", "Porcupine Flat", "", ""},
        {"900", "Bare Number", "42", "", ""},
        {"901", "Shadow", "Lonely Lake", "", ""},
        {"232447", "Upper Pines Campground", "Upper Pines", "", ""},
    };
    return CampgroundCatalog(document);
}

// Takes the campgrounds value as raw JSON, so that wrong shapes can be passed too. Malformed JSON
// throws at value() instead of quietly testing nothing.
JSONValue search(const std::string& campgroundsJSON) {
    return JSONReader::parse(R"({"start":"2025-07-04","end":"2025-07-06","campgrounds":)" +
                             campgroundsJSON + "}")
        .value();
}

// Flattens the table into a vector so that comparisons cover the order as well as the contents.
Pairs pairsOf(const OrderedDict<std::string>& table) {
    Pairs out;
    for (auto [name, id] : table)
        out.emplace_back(name, id);
    return out;
}

Pairs builtInPlus(const Pairs& more) {
    Pairs all = BUILT_IN;
    all.insert(all.end(), more.begin(), more.end());
    return all;
}

TEST(AllCampgrounds, DefaultSettingsGiveTheSevenBuiltInNamesInOrder) {
    EXPECT_EQ(pairsOf(allCampgrounds(Settings(), testCatalog())), BUILT_IN);
    // The shipped catalog adds nothing for settings that name nothing.
    EXPECT_EQ(pairsOf(allCampgrounds(Settings())), BUILT_IN);
}

TEST(AllCampgrounds, CustomCampgroundsFollowTheBuiltInOnes) {
    Settings settings;
    settings.customCampgrounds.set("Wawona", "999");             // a built-in name: ignored
    // Duplicates are judged by name and not by id: 232447 may appear twice under two names, while
    // a second "Wawona" cannot replace 232446.
    settings.customCampgrounds.set("My Upper Pines", "232447");  // a built-in id: kept
    settings.customCampgrounds.set("Camp 4", "777");
    EXPECT_EQ(pairsOf(allCampgrounds(settings, testCatalog())),
              builtInPlus({{"My Upper Pines", "232447"}, {"Camp 4", "777"}}));
}

TEST(AllCampgrounds, EnabledAndSearchedNamesResolveThroughTheCatalog) {
    Settings settings;
    settings.customCampgrounds.set("Camp 4", "777");
    // Only "Lonely Lake" adds a row here. "Camp 4" keeps its custom id 777 and not the catalog's
    // 10004152, "Upper Pines" is built in, and the remaining two have no catalog entry.
    settings.enabledCampgrounds = {"Lonely Lake", "Camp 4", "Unknown Place", "Upper Pines",
                                   "Yosemite Valley Premium"};
    // Of these searches only the first and the one holding the number 42 add rows. The malformed
    // ones must be passed over without stopping those after them.
    settings.dateRanges = {
        search(R"(["Porcupine Flat"])"),
        search(R"(["Lonely Lake"])"),               // already placed
        search(R"(["Camp 4", "Porcupine Flat"])"),  // two names
        search(R"([])"),                            // none
        search(R"(["Yosemite Valley Premium"])"),   // a preset
        search(R"([""])"),                          // empty
        search(R"([42])"),                          // a number names "42"
        search(R"([["Lonely Lake"]])"),             // an array is no name
        JSONValue("2025-07-04 to 2025-07-05"),      // not an object
    };
    EXPECT_EQ(pairsOf(allCampgrounds(settings, testCatalog())),
              builtInPlus({{"Camp 4", "777"},
                           {"Lonely Lake", "901"},
                           {"Porcupine Flat", "10083831"},
                           {"42", "900"}}));
}

TEST(AllCampgrounds, CatalogLookupIsExact) {
    Settings settings;
    settings.enabledCampgrounds = {" Lonely Lake", "lonely lake", "Lonely Lake "};
    EXPECT_EQ(pairsOf(allCampgrounds(settings, testCatalog())), BUILT_IN);
}

TEST(AllCampgrounds, ShippedCatalogResolvesItsDisplayNames) {
    Settings settings;
    // In the shipped catalog this is a display name, whereas the test catalog has it only as a
    // name. The lookup therefore shows that leaving out the catalog argument uses the shipped one.
    settings.enabledCampgrounds = {"Porcupine Flat Campground"};
    EXPECT_EQ(pairsOf(allCampgrounds(settings)),
              builtInPlus({{"Porcupine Flat Campground", "10083831"}}));
}

}  // namespace
}  // namespace tarnbell
