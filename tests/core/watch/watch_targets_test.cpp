/*
 * Checks how selected campground and preset names expand into an ordered list of watch targets
 * with site filters, first through expandEnabled alone and then through a Monitor. The expansion
 * cases form one table-driven test: each row brings its own known campgrounds, while the presets
 * come from a shared sample map. The Monitor test needs its application folders set in the manual
 * clock's context before the watch is made. The remaining tests pin down plain functions for
 * classifying a check, rounding, and turning values into text.
 */
#include "core/watch/watch_targets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/watch/monitor.h"
#include "core/watch/watch_check.h"
#include "core/watch/watch_text.h"
#include "tests/support/manual_clock.h"
#include "tests/support/temp_app_folder.h"

namespace tarnbell {
namespace {

using testing::ManualClock;

// A set limits a campground to those sites, and nullopt asks for all of it. Alpha's two sets
// overlap on 2 to exercise the union, and Nowhere is in none of the known tables below.
std::map<std::string, Preset> samplePresets() {
    return {
        {"Pair One", {"Pair One", {{"Alpha", std::set<int>{1, 2}}, {"Beta", std::nullopt}}}},
        {"Pair Two", {"Pair Two", {{"Alpha", std::set<int>{2, 3}}, {"Gamma", std::set<int>{9}}}}},
        {"Ghosts", {"Ghosts", {{"Nowhere", std::set<int>{4}}}}},
    };
}

// Delta is in no sample preset, so only its own name can select it.
const OrderedDict<std::string> KNOWN{
    {"Alpha", "100"}, {"Beta", "200"}, {"Gamma", "300"}, {"Delta", "400"}};

struct ExpandCase {
    // Used as the test's name suffix, so it must be unique in the table and hold only letters and
    // digits.
    const char* name;
    OrderedDict<std::string> known;
    std::vector<std::string> selected;
    // Compared as a vector, so the order counts as well as the members.
    std::vector<WatchTarget> enabled;
    // A campground with no entry here is watched whole.
    SiteFilters filters;
};

class ExpandEnabledTest : public ::testing::TestWithParam<ExpandCase> {};

TEST_P(ExpandEnabledTest, WatchesEachCampgroundOnceWithTheUnionAsked) {
    const ExpandCase& c = GetParam();
    const ExpandedTargets got = expandEnabled(c.known, c.selected, samplePresets());
    EXPECT_EQ(got.enabled, c.enabled);
    EXPECT_EQ(got.filters, c.filters);
}

// When two names share an ID, the name met first stands for both: Alpha {2, 3} and Gamma {9}, both
// "100", become Alpha {2, 3, 9}. A request for the whole campground removes the limit whether it
// comes before or after the preset.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExpandEnabledTest,
    ::testing::Values(
        ExpandCase{"PresetThenWholeByName",
                   KNOWN,
                   {"Pair One", "Alpha"},
                   {{"Alpha", "100"}, {"Beta", "200"}},
                   {}},
        ExpandCase{"WholeByNameThenPreset",
                   KNOWN,
                   {"Alpha", "Pair One"},
                   {{"Alpha", "100"}, {"Beta", "200"}},
                   {}},
        ExpandCase{"TwoPresetsLimitingOneCampground",
                   KNOWN,
                   {"Pair One", "Pair Two"},
                   {{"Alpha", "100"}, {"Beta", "200"}, {"Gamma", "300"}},
                   {{"Alpha", {1, 2, 3}}, {"Gamma", {9}}}},
        ExpandCase{"OrderFollowsFirstSelection",
                   KNOWN,
                   {"Delta", "Pair Two", "Beta"},
                   {{"Delta", "400"}, {"Alpha", "100"}, {"Gamma", "300"}, {"Beta", "200"}},
                   {{"Alpha", {2, 3}}, {"Gamma", {9}}}},
        ExpandCase{"SameIDSetsMergeIntoFirstName",
                   OrderedDict<std::string>{{"Alpha", "100"}, {"Gamma", "100"}},
                   {"Pair Two"},
                   {{"Alpha", "100"}},
                   {{"Alpha", {2, 3, 9}}}},
        ExpandCase{"SameIDSetAndWholeGivesWhole",
                   OrderedDict<std::string>{{"Alpha", "100"}, {"Alias", "100"}},
                   {"Pair One", "Alias"},
                   {{"Alpha", "100"}},
                   {}},
        ExpandCase{"UnknownNamesAndPresetMembersIgnored",
                   KNOWN,
                   {"Nope", "Ghosts", "Gamma"},
                   {{"Gamma", "300"}},
                   {}},
        ExpandCase{"NothingSelected", KNOWN, {}, {}, {}},
        ExpandCase{"NothingKnown", OrderedDict<std::string>{}, {"Alpha", "Pair One"}, {}, {}}),
    [](const ::testing::TestParamInfo<ExpandCase>& info) { return info.param.name; });

TEST(ExpandEnabled, BuiltInPremiumPresetLimitsItsCampgrounds) {
    const OrderedDict<std::string>& known = Campgrounds::byName();
    // Called without a preset map, expandEnabled draws on the built-in presets.
    const ExpandedTargets got = expandEnabled(known, {Campgrounds::PREMIUM_NAME, "North Pines"});
    // Must stop the test on a mismatch, because the next lines index both elements.
    ASSERT_EQ(got.enabled.size(), 2u);
    EXPECT_EQ(got.enabled[0], (WatchTarget{"North Pines", "232449"}));
    EXPECT_EQ(got.enabled[1], (WatchTarget{"Lower Pines", "232450"}));
    // North Pines was also asked for whole.
    EXPECT_EQ(got.filters, (SiteFilters{{"Lower Pines", {60, 62, 63}}}));
}

TEST(PrepareWatchTargets, SetsSortedNamesAndSiteFilters) {
    testing::TempAppFolder folder;
    auto clock = ManualClock::make();
    // Set before the watch is made, so that it finds the temporary folders in its context.
    clock->context()->update([&](RunContext::Values& values) {
        values.appDir = folder.appDir();
        values.appDirLegacy = folder.legacyDir();
    });
    Settings settings;
    settings.enabledCampgrounds = {"Wawona", Campgrounds::PREMIUM_NAME, "Not A Campground"};
    std::shared_ptr<Monitor> watch;
    clock->run([&] { watch = Monitor::make(settings, {}, nullptr, [] { return 0.5; }); });

    // Has to run before health() is read below, since it fills in watchingNames.
    const ExpandedTargets targets = watch->prepareWatchTargets();
    EXPECT_EQ(targets.enabled,
              (std::vector<WatchTarget>{
                  {"Wawona", "232446"}, {"North Pines", "232449"}, {"Lower Pines", "232450"}}));
    // Sorted by name, unlike the targets, which keep selection order: Wawona is first there and
    // last here.
    EXPECT_EQ(watch->health().watchingNames,
              (std::vector<std::string>{"Lower Pines", "North Pines", "Wawona"}));
    EXPECT_EQ(targets.filters, (SiteFilters{{"North Pines", {502, 504, 506, 520, 522, 524, 526}},
                                            {"Lower Pines", {60, 62, 63}}}));
}

// A duplicate outranks everything and gives checked, then first applies whatever the seconds.
// Otherwise quick needs a time from 0 to 1 inclusive, so 1.0001, a negative, a missing value and
// NaN all give checked.
TEST(WatchCheck, Classify) {
    struct Case {
        bool duplicate;
        std::optional<double> seconds;
        bool first;
        WatchCheckResult expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {true, 0.5, false, WatchCheckResult::checked},
        {true, 0.5, true, WatchCheckResult::checked},
        {false, 5, true, WatchCheckResult::first},
        {false, 1, false, WatchCheckResult::quick},
        {false, 0, false, WatchCheckResult::quick},
        {false, 1.0001, false, WatchCheckResult::checked},
        {false, -0.1, false, WatchCheckResult::checked},
        {false, std::nullopt, false, WatchCheckResult::checked},
        {false, nan, false, WatchCheckResult::checked},
    };
    for (const Case& c : cases) {
        // The -99 only marks missing seconds in the failure message.
        EXPECT_EQ(classifyWatchCheck(c.duplicate, c.seconds, c.first), c.expected)
            << c.duplicate << " " << c.seconds.value_or(-99) << " " << c.first;
    }
}

TEST(WatchText, RoundedIntRoundsHalvesToEvenAndRefusesTheUnusable) {
    EXPECT_EQ(roundedInt(2.5), 2);
    EXPECT_EQ(roundedInt(3.5), 4);
    EXPECT_EQ(roundedInt(-2.5), -2);
    EXPECT_EQ(roundedInt(44.99), 45);
    EXPECT_EQ(roundedInt(std::numeric_limits<double>::infinity()), 0);
    EXPECT_EQ(roundedInt(std::numeric_limits<double>::quiet_NaN()), 0);
    // Still below the 64-bit maximum of about 9.22e18, yet refused, while 9.1e18 below converts
    // exactly.
    EXPECT_EQ(roundedInt(9.2e18), 0);
    EXPECT_EQ(roundedInt(-9.3e18), 0);
    EXPECT_EQ(roundedInt(9.1e18), 9'100'000'000'000'000'000LL);
}

// Several words give their capitalized first letters, with extra spaces ignored. A single word
// gives up to three leading characters, case unchanged.
TEST(WatchText, CampgroundInitials) {
    EXPECT_EQ(campgroundInitials("Upper Pines"), "UP");
    EXPECT_EQ(campgroundInitials("hodgdon  meadow"), "HM");
    EXPECT_EQ(campgroundInitials(" tuolumne meadows lodge "), "TML");
    EXPECT_EQ(campgroundInitials("wawona"), "waw");
    EXPECT_EQ(campgroundInitials("Ox"), "Ox");
    EXPECT_EQ(campgroundInitials(""), "");
    // Characters, not bytes.
    EXPECT_EQ(campgroundInitials("Élan"), "Éla");
    // Only the ASCII letter is capitalized; é stays as it is.
    EXPECT_EQ(campgroundInitials("éa ob"), "éO");
}

TEST(WatchText, MonthLabelAndPyReprValue) {
    EXPECT_EQ(monthLabel(Day(2025, 7, 4)), "Jul");
    EXPECT_EQ(monthLabel(Day(2024, 12, 31)), "Dec");
    EXPECT_EQ(pyReprValue(JSONValue("book")), "'book'");
    // A value that is not a string reads the same as no value.
    EXPECT_EQ(pyReprValue(JSONValue(3)), "None");
    EXPECT_EQ(pyReprValue(std::nullopt), "None");
}

TEST(WatchText, FormatFixedIgnoresLocaleAndRoundsLikePrintf) {
    EXPECT_EQ(formatFixed(42.4, 0), "42");
    EXPECT_EQ(formatFixed(2.5, 0), "2");
    // The double nearest 0.05 lies slightly above it, so this is no tie and rounds up. 2.5 and
    // -1.25 are exact ties and go to the even digit.
    EXPECT_EQ(formatFixed(0.05, 1), "0.1");
    EXPECT_EQ(formatFixed(-1.25, 1), "-1.2");
}

}  // namespace
}  // namespace tarnbell
