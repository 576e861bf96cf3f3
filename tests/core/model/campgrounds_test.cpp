/*
 * Pins the built-in campground table, the two presets made from it, and the scope key that
 * reservations are grouped under. The several views of the table must agree in content and order.
 * ReservationScope trims an id and then maps the built-in ids to one common key, while other ids
 * become their own key.
 */
#include "core/model/campgrounds.h"

#include <gtest/gtest.h>

#include "core/model/reservation_scope.h"

namespace tarnbell {
namespace {

TEST(Campgrounds, BuiltInTableInOrder) {
    const std::vector<std::string> names{"Upper Pines",     "Lower Pines",    "North Pines",
                                         "Wawona",          "Hodgdon Meadow", "Crane Flat",
                                         "Bridalveil Creek"};
    const std::vector<std::string> ids{"232447", "232450", "232449", "232446",
                                       "232451", "232452", "232453"};
    EXPECT_EQ(Campgrounds::names(), names);
    EXPECT_EQ(Campgrounds::byName().keys(), names);
    ASSERT_EQ(Campgrounds::all().size(), 7u);
    // The names and ids above are parallel lists, so index i must give the same pair through the
    // ordered list and through the lookup by name.
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(Campgrounds::all()[i], (Campgrounds::Pair{names[i], ids[i]}));
        EXPECT_EQ(Campgrounds::byName().get(names[i]), ids[i]);
    }
    // The two groups add up to the seven built-in campgrounds: 3 + 4.
    EXPECT_EQ(Campgrounds::valley().size(), 3u);
    EXPECT_EQ(Campgrounds::outsideValley().size(), 4u);
}

TEST(Campgrounds, Presets) {
    EXPECT_EQ(Campgrounds::presetOrder(),
              (std::vector<std::string>{"All Yosemite Valley Sites", "Yosemite Valley Premium"}));
    ASSERT_EQ(Campgrounds::presets().size(), 2u);

    const Preset& valley = Campgrounds::presets().at(Campgrounds::ALL_YOSEMITE_NAME);
    EXPECT_EQ(valley.name, "All Yosemite Valley Sites");
    // Members are compared as a list, so their order counts. Here each member has no number set at
    // all, which is a different value from an empty set.
    EXPECT_EQ(valley.campgrounds, (std::vector<Preset::Member>{{"Upper Pines", std::nullopt},
                                                               {"Lower Pines", std::nullopt},
                                                               {"North Pines", std::nullopt}}));

    const Preset& premium = Campgrounds::presets().at(Campgrounds::PREMIUM_NAME);
    EXPECT_EQ(premium.name, "Yosemite Valley Premium");
    // North Pines comes before Lower Pines here, the reverse of their order in the built-in table.
    EXPECT_EQ(premium.campgrounds,
              (std::vector<Preset::Member>{
                  {"North Pines", std::set<int>{502, 504, 506, 520, 522, 524, 526}},
                  {"Lower Pines", std::set<int>{60, 62, 63}}}));

    EXPECT_TRUE(Campgrounds::isPresetName("Yosemite Valley Premium"));
    EXPECT_FALSE(Campgrounds::isPresetName("yosemite valley premium"));
    EXPECT_FALSE(Campgrounds::isPresetName("Upper Pines"));
}

TEST(ReservationScope, BuiltInCampgroundsShareOneScope) {
    // Looping over the table itself means that a campground added later is checked too.
    for (const auto& [name, id] : Campgrounds::all()) {
        EXPECT_EQ(ReservationScope::key(id), "yosemite") << name;
        EXPECT_TRUE(ReservationScope::isYosemite(id)) << name;
    }
    struct Case {
        const char* id;
        const char* key;
    };
    // Trimming happens before the id is matched, so " 232447\t" becomes "232447" and then
    // "yosemite". With a line break left on, the id matches no built-in one and comes back
    // unchanged, break included. Other ids come back trimmed, and blank input gives an empty key.
    const Case cases[] = {
        {" 232447\t", "yosemite"},
        {"\u00A0232447\u3000", "yosemite"},  // wide spaces trim too
        {"232447\n", "232447\n"},            // line breaks do not
        {" 251869 ", "251869"},
        {"10004152", "10004152"},  // covered by the site table, but not a built-in campground
        {"", ""},
        {" \t ", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReservationScope::key(c.id), c.key) << '"' << c.id << '"';
    }
    EXPECT_FALSE(ReservationScope::isYosemite("10004152"));
    EXPECT_FALSE(ReservationScope::isYosemite(""));
}

}  // namespace
}  // namespace tarnbell
