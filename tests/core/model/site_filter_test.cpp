/*
 * Exercises a filter that pairs an equipment choice with an accessibility choice: which campsites
 * it admits, how it is read from a saved search, and what text it shows. The admission tests pass
 * campsite IDs whose kind, length and accessible flag come from the built-in site table, so their
 * expectations depend on that data. The entry tests turn JSON text into a filter through filterOf.
 * The remaining tests compare captions and the error given for campgrounds outside the covered
 * set. The tests share no mutable state, so their order does not matter.
 */
#include "core/model/site_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/json_reader.h"

namespace tarnbell {
namespace {

// One campsite against every equipment and accessibility choice. Each expectation is three
// characters for not_included, included and only: Y admitted, N refused.
struct FilterRow {
    const char* campsiteID;
    const char* what;
    const char* tent;
    // The 27 and 28 ft columns lie on either side of site 1's 27 ft, so together they pin that an
    // RV exactly as long as the site still fits.
    const char* rv27;
    const char* rv28;
    const char* group;
};

// Kind decides before accessibility does: management site 712 is accessible yet refused
// everywhere. For kinds that can be admitted, the accessible flag turns YYN into NYY, as site 108
// shows. An empty or unknown ID fits a tent and both RV lengths but no group search, and counts as
// not accessible.
const FilterRow ROWS[] = {
    {"1", "standard, 27 ft", "YYN", "YYN", "NNN", "NNN"},
    {"3", "tent-only, 18 ft", "YYN", "NNN", "NNN", "NNN"},
    {"13", "tent-only, no length", "YYN", "NNN", "NNN", "NNN"},
    {"21", "tent-only, no vehicle", "YYN", "NNN", "NNN", "NNN"},
    {"37", "walk-to", "YYN", "NNN", "NNN", "NNN"},
    {"108", "accessible standard, 35 ft", "NYY", "NYY", "NYY", "NNN"},
    {"546", "group, 17 ft", "NNN", "NNN", "NNN", "YYN"},
    {"981", "group, no length", "NNN", "NNN", "NNN", "YYN"},
    {"712", "accessible management", "NNN", "NNN", "NNN", "NNN"},
    {"10220610", "equestrian", "NNN", "NNN", "NNN", "NNN"},
    {"", "no campsite ID", "YYN", "YYN", "YYN", "NNN"},
    {"999999999", "not in the table", "YYN", "YYN", "YYN", "NNN"},
};

TEST(SiteFilterRule, EveryStatedRowAgainstEveryFilter) {
    const std::pair<const char*, Equipment> equipments[] = {
        {"tent", Equipment::tent()},
        {"rv 27", Equipment::rv(27)},
        {"rv 28", Equipment::rv(28)},
        {"group", Equipment::groupSite()},
    };
    const Accessibility choices[] = {Accessibility::notIncluded, Accessibility::included,
                                     Accessibility::only};
    for (const FilterRow& row : ROWS) {
        // The order must match equipments, because e indexes both arrays. In the same way a
        // indexes choices and the characters of each expectation, so choices must keep the order
        // not_included, included, only.
        const char* expected[] = {row.tent, row.rv27, row.rv28, row.group};
        for (int e = 0; e < 4; ++e) {
            for (int a = 0; a < 3; ++a) {
                SiteFilter filter{equipments[e].second, choices[a]};
                // For site 1 with e = 1 and a = 2 this reads the third character of "YYN", so an
                // RV 27 search for accessible sites only must refuse it.
                bool want = expected[e][a] == 'Y';
                // The second argument is the learned accessible flag. It stays false here so that
                // the table alone can mark a site accessible.
                EXPECT_EQ(filter.admits(row.campsiteID, false), want)
                    << "site " << row.campsiteID << " (" << row.what << "), " << equipments[e].first
                    << ", " << rawValue(choices[a]);
            }
        }
    }
}

TEST(SiteFilterRule, LearnedAccessibilityCountsLikeTheTable) {
    SiteFilter tentOnly{Equipment::tent(), Accessibility::only};
    SiteFilter rvOnly{Equipment::rv(30), Accessibility::only};
    SiteFilter tentNot{Equipment::tent(), Accessibility::notIncluded};
    SiteFilter groupIncluded{Equipment::groupSite(), Accessibility::included};

    // Without an ID only the learned flag can make a site accessible.
    EXPECT_TRUE(tentOnly.admits("", true));
    EXPECT_TRUE(rvOnly.admits("", true));
    EXPECT_FALSE(tentNot.admits("", true));
    // A learned flag changes accessibility but not equipment: a site without an ID is still
    // refused by a group search.
    EXPECT_FALSE(groupIncluded.admits("", true));

    // Row 1 is not accessible in the table, but learning it makes it one.
    EXPECT_FALSE(tentOnly.admits("1", false));
    EXPECT_TRUE(tentOnly.admits("1", true));
    EXPECT_FALSE(tentNot.admits("1", true));
}

TEST(SiteFilterRule, AnyIsATentSearchWithoutAccessibleSites) {
    SiteFilter any = SiteFilter::any();
    EXPECT_EQ(any, (SiteFilter{Equipment::tent(), Accessibility::notIncluded}));
    EXPECT_TRUE(any.admits("", false));
    EXPECT_TRUE(any.admits("3", false));
    EXPECT_FALSE(any.admits("2", false));  // an RV-only site
    EXPECT_FALSE(any.admits("546", false));
    // This site is 35 ft and not accessible, so its equestrian kind is what rules it out.
    EXPECT_FALSE(any.admits("10220610", false));
    EXPECT_FALSE(any.admits("108", false));
}

// EXPECT is used because ASSERT needs a function that returns void. After bad JSON the default
// value lets the test carry on instead of reading an empty optional.
SiteFilter filterOf(const char* json) {
    std::optional<JSONValue> entry = JSONReader::parse(std::string_view(json));
    EXPECT_TRUE(entry.has_value()) << json;
    return SiteFilter::fromEntry(entry.value_or(JSONValue()));
}

TEST(SiteFilterEntry, EquipmentAndLengthFromASavedSearch) {
    struct Case {
        const char* entry;
        Equipment equipment;
    };
    // A length that is missing or not written as a whole number falls back to 24 ft, and that
    // includes 30.0 and the string "30". A whole number below 1 is raised to 1 instead, so 0 and
    // -12 both give rv(1). The equipment word is case-sensitive: "RV" is unknown and becomes a
    // tent, and its 35 ft is dropped.
    const Case cases[] = {
        {R"({"equipment": "rv"})", Equipment::rv(24)},
        {R"({"equipment": "rv", "equipment_feet": 0})", Equipment::rv(1)},
        {R"({"equipment": "rv", "equipment_feet": -12})", Equipment::rv(1)},
        {R"({"equipment": "rv", "equipment_feet": 30.5})", Equipment::rv(24)},
        {R"({"equipment": "rv", "equipment_feet": 30.0})", Equipment::rv(24)},
        {R"({"equipment": "rv", "equipment_feet": "30"})", Equipment::rv(24)},
        {R"({"equipment": "rv", "equipment_feet": 35})", Equipment::rv(35)},
        {R"({"equipment": "RV", "equipment_feet": 35})", Equipment::tent()},
        {R"({"equipment": "group"})", Equipment::groupSite()},
        {R"({"equipment": "tent"})", Equipment::tent()},
        {R"({"equipment": 7})", Equipment::tent()},
        {R"({"equipment": null})", Equipment::tent()},
        {R"({})", Equipment::tent()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(filterOf(c.entry).equipment, c.equipment) << c.entry;
    }
}

TEST(SiteFilterEntry, AccessibilityMatchesTheRawTextsExactly) {
    EXPECT_EQ(filterOf(R"({"accessibility": "only"})").accessibility, Accessibility::only);
    EXPECT_EQ(filterOf(R"({"accessibility": "included"})").accessibility, Accessibility::included);
    EXPECT_EQ(filterOf(R"({"accessibility": "not_included"})").accessibility,
              Accessibility::notIncluded);
    // A text with different capitals, or a list holding the right word, falls back to not_included
    // and is no error.
    EXPECT_EQ(filterOf(R"({"accessibility": "Only"})").accessibility, Accessibility::notIncluded);
    EXPECT_EQ(filterOf(R"({"accessibility": ["only"]})").accessibility, Accessibility::notIncluded);
    // An entry that is not a JSON object yields the default filter as a whole.
    EXPECT_EQ(filterOf(R"(["only"])"), SiteFilter::any());
    EXPECT_EQ(filterOf(R"("rv")"), SiteFilter::any());
}

TEST(SiteFilterEntry, WireNamesAndFeet) {
    EXPECT_EQ(Equipment::rv(30).wireName(), "rv");
    EXPECT_EQ(Equipment::rv(30).feet(), 30);
    EXPECT_EQ(Equipment::tent().wireName(), "tent");
    EXPECT_EQ(Equipment::tent().feet(), std::nullopt);
    EXPECT_EQ(Equipment::groupSite().wireName(), "group");
    // Without an equipment name the 40 ft has no effect, and the result is a tent.
    EXPECT_EQ(Equipment::fromWire(std::nullopt, 40), Equipment::tent());
    EXPECT_FALSE(declaresEligibility(Accessibility::notIncluded));
    EXPECT_TRUE(declaresEligibility(Accessibility::included));
    EXPECT_TRUE(declaresEligibility(Accessibility::only));
}

TEST(SiteFilterText, Captions) {
    // The default filter has no caption, which is an empty optional and not an empty string. A
    // tent adds no words of its own, so the next case shows just the accessibility part.
    EXPECT_EQ(SiteFilter::any().caption(), std::nullopt);
    EXPECT_EQ((SiteFilter{Equipment::tent(), Accessibility::included}).caption(),
              "with accessible sites");
    EXPECT_EQ((SiteFilter{Equipment::rv(30), Accessibility::only}).caption(),
              "RV 30 ft \u00B7 accessible sites only");
    EXPECT_EQ((SiteFilter{Equipment::rv(24), Accessibility::notIncluded}).caption(), "RV 24 ft");
    EXPECT_EQ((SiteFilter{Equipment::groupSite(), Accessibility::notIncluded}).caption(),
              "group site");
}

TEST(SiteFilterText, GroupAndAccessibleOnlyNeedACoveredCampground) {
    const std::string error(SITE_FILTER_COVERAGE_ERROR);
    SiteFilter group{Equipment::groupSite(), Accessibility::notIncluded};
    SiteFilter rvOnly{Equipment::rv(30), Accessibility::only};
    EXPECT_EQ(group.availabilityError("232447"), std::nullopt);
    EXPECT_EQ(group.availabilityError("10390880"), std::nullopt);
    // Campground IDs are compared exactly: an empty ID, or a covered one with a leading space,
    // counts as not covered.
    EXPECT_EQ(group.availabilityError("251869"), error);
    EXPECT_EQ(group.availabilityError(""), error);
    EXPECT_EQ(group.availabilityError(" 232447"), error);
    EXPECT_EQ(rvOnly.availabilityError("251869"), error);
    // Tent and RV searches that do not insist on accessible sites raise no error, even for an
    // uncovered or empty campground ID.
    for (Accessibility a : {Accessibility::notIncluded, Accessibility::included}) {
        EXPECT_EQ((SiteFilter{Equipment::tent(), a}).availabilityError("251869"), std::nullopt);
        EXPECT_EQ((SiteFilter{Equipment::rv(20), a}).availabilityError(""), std::nullopt);
    }
}

}  // namespace
}  // namespace tarnbell
