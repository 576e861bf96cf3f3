/*
 * Tests how repeated reads of open nights become the start time and duration text of a card. Each
 * observe call gives the nights found open, the months that answered and the time; the clock
 * builds on earlier calls, so their order matters. A card takes the latest start among its nights
 * and the earliest of their last sightings. A start is exact when the night's month had already
 * answered before the night was first seen.
 */
#include "core/openings/open_clock.h"

#include <gtest/gtest.h>

namespace tarnbell {
namespace {

// The part after the last bar is the night, and its first seven characters name the month, which
// has to match the units below.
const std::string CAMP = "North Camp";
const std::string JUNE_5 = "1234|567|2026-06-05";
const std::string JUNE_6 = "1234|567|2026-06-06";
const std::string JULY_1 = "1234|567|2026-07-01";
const FetchUnit JUNE(CAMP, "2026-06");
const FetchUnit JULY(CAMP, "2026-07");

// Builds the map observe expects, from night key to campground, with each night placed in CAMP.
std::unordered_map<std::string, std::string> open(std::initializer_list<std::string> keys) {
    std::unordered_map<std::string, std::string> nights;
    for (const std::string& key : keys) {
        nights.emplace(key, CAMP);
    }
    return nights;
}

TEST(OpenClockUnit, MonthIsTheSevenCharactersAfterTheLastBar) {
    EXPECT_EQ(OpenClock::unit(CAMP, JUNE_5), JUNE);
    // Fewer than seven characters are kept as they are. Without a bar the month is empty, not the
    // first part of the text.
    EXPECT_EQ(OpenClock::unit(CAMP, "a|b|2026-0"), FetchUnit(CAMP, "2026-0"));
    EXPECT_EQ(OpenClock::unit(CAMP, "no bar here"), FetchUnit(CAMP, ""));
    EXPECT_EQ(OpenClock::unit(CAMP, "x|"), FetchUnit(CAMP, ""));
    // Characters, not bytes.
    EXPECT_EQ(OpenClock::unit(CAMP, "x|\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"),
              FetchUnit(CAMP, "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"));
}

TEST(OpenClock, NightsOpenAtTheFirstReadStartAtThatReadInexactly) {
    OpenClock clock;
    clock.observe(open({JUNE_5, JUNE_6}), {JUNE}, 100);
    // The entry exists but holds no time: the night may have been open long before. started then
    // falls back to the month's first answer, 100, and marks it inexact.
    EXPECT_EQ(clock.since().at(JUNE_5), std::nullopt);
    EXPECT_EQ(clock.seen().at(JUNE_5), 100);
    EXPECT_EQ(clock.started({JUNE_5, JUNE_6}, CAMP), (OpenStart{100.0, false}));

    // Later reads move "last seen" but not the start.
    clock.observe(open({JUNE_5, JUNE_6}), {JUNE}, 160);
    EXPECT_EQ(clock.seen().at(JUNE_5), 160);
    EXPECT_EQ(clock.started({JUNE_5}, CAMP), (OpenStart{100.0, false}));
}

TEST(OpenClock, NightsThatOpenBetweenReadsStartExactly) {
    OpenClock clock;
    clock.observe(open({JUNE_5}), {JUNE}, 100);
    // June answered at 100 without June 6, so its appearance at 200 is taken as an exact start.
    clock.observe(open({JUNE_5, JUNE_6}), {JUNE}, 200);
    EXPECT_EQ(clock.since().at(JUNE_6), std::optional<double>(200));
    EXPECT_EQ(clock.started({JUNE_6}, CAMP), (OpenStart{200.0, true}));
    // Mixed card: the exact start of the one that opened later answers.
    EXPECT_EQ(clock.started({JUNE_5, JUNE_6}, CAMP), (OpenStart{200.0, true}));
}

TEST(OpenClock, ACardOpensWhenItsLastNightOpened) {
    OpenClock clock;
    // An answer with no open nights still counts as June's first, which makes the starts at 100
    // and 300 exact. The card needs both nights, so it opened at 300.
    clock.observe({}, {JUNE}, 50);
    clock.observe(open({JUNE_5}), {JUNE}, 100);
    clock.observe(open({JUNE_5, JUNE_6}), {JUNE}, 300);
    EXPECT_EQ(clock.started({JUNE_5, JUNE_6}, CAMP), (OpenStart{300.0, true}));
}

TEST(OpenClock, AMonthThatNeverAnsweredGivesNoStart) {
    OpenClock clock;
    // July's night is passed in, but July is not among the months that answered, so the clock must
    // ignore it. One night without a start leaves the whole card without one.
    clock.observe(open({JUNE_5, JULY_1}), {JUNE}, 100);
    EXPECT_EQ(clock.seen().count(JULY_1), 0u);  // its month did not answer: not seen
    EXPECT_EQ(clock.started({JUNE_5, JULY_1}, CAMP), OpenStart{});
    EXPECT_EQ(clock.started({}, CAMP), OpenStart{});

    // July answers for the first time at 400, so its night starts there inexactly. June 5 keeps
    // its start of 100, and the later of the two answers for the card.
    clock.observe(open({JUNE_5, JULY_1}), {JULY}, 400);
    EXPECT_EQ(clock.started({JUNE_5, JULY_1}, CAMP), (OpenStart{400.0, false}));
}

TEST(OpenClock, DropForgetsAndAReopenedNightStartsOver) {
    OpenClock clock;
    clock.observe(open({JUNE_5}), {JUNE}, 100);
    // A key the clock does not know is ignored.
    clock.drop(std::vector<std::string>{JUNE_5, "never seen"});
    EXPECT_EQ(clock.since().count(JUNE_5), 0u);
    EXPECT_EQ(clock.seen().count(JUNE_5), 0u);
    // Dropping a night keeps the month's first answer. That is why the same night, seen again at
    // 500, gets an exact start and not the inexact one of a first read.
    EXPECT_EQ(clock.cgAt().at(JUNE), 100);

    clock.observe(open({JUNE_5}), {JUNE}, 500);
    EXPECT_EQ(clock.started({JUNE_5}, CAMP), (OpenStart{500.0, true}));

    const auto before = clock.since();
    clock.drop(std::vector<std::string>{"1234|1|2026-06-09"});
    EXPECT_EQ(clock.since(), before);
}

// An exact start gives two lengths, up to the last sighting and up to now. If they differ by at
// most 60 s the longer is shown, as with 30 s and 90 s; otherwise both are, as with 120 s and 600
// s giving 2m to 10m. An inexact start can give just a lower bound: confirmed for 300 s reads
// "5m+", and a single sighting gives nothing.
TEST(OpenClockNote, DurationTexts) {
    struct Case {
        const char* name;
        bool exact;
        double start;
        double lastSeen;
        double now;
        const char* note;
    };
    const double t = 10000;
    const Case cases[] = {
        // Open 90 s, confirmed for 30 s: 60 s apart is within the slop.
        {"within slop", true, t, t + 30, t + 90, " \u00b7 lasted 1m 30s"},
        {"past slop", true, t, t + 120, t + 600, " \u00b7 lasted 2m\u201310m"},
        {"just past slop", true, t, t, t + 61, " \u00b7 lasted 0s\u20131m 1s"},
        {"under a second", true, t, t, t + 0.5, ""},
        {"inexact", false, t, t + 300, t + 900, " \u00b7 lasted 5m+"},
        {"inexact, seen once", false, t, t, t + 900, ""},
    };
    for (const Case& c : cases) {
        OpenClock clock;
        if (c.exact) {
            clock.observe({}, {JUNE}, c.start - 50);  // the month answered before it opened
        }
        clock.observe(open({JUNE_5}), {JUNE}, c.start);
        // Cases with equal times stand for a night seen in a single read, so there is no second
        // call.
        if (c.lastSeen != c.start) {
            clock.observe(open({JUNE_5}), {JUNE}, c.lastSeen);
        }
        EXPECT_EQ(clock.note({JUNE_5}, CAMP, c.now), c.note) << c.name;
    }
}

TEST(OpenClockNote, NothingToSayWithoutConfirmation) {
    OpenClock clock;
    EXPECT_EQ(clock.note({}, CAMP, 100), "");
    clock.observe(open({JUNE_5}), {JUNE}, 100);
    EXPECT_EQ(clock.note({JUNE_5, JUNE_6}, CAMP, 1000), "");  // June 6 never seen
    // No month answered in this read, so July 1 is not recorded and there is nothing to report.
    clock.observe(open({JULY_1}), {}, 200);
    EXPECT_EQ(clock.note({JULY_1}, CAMP, 1000), "");
}

TEST(OpenClockNote, LastConfirmationIsTheEarliestAmongTheKeys) {
    OpenClock clock;
    // An earlier empty answer makes the starts at 1000 exact; otherwise the note would take the
    // inexact form.
    clock.observe({}, {JUNE}, 0.5);
    clock.observe(open({JUNE_5, JUNE_6}), {JUNE}, 1000);
    clock.observe(open({JUNE_5}), {JUNE}, 1600);  // June 6 last seen at 1000
    // June 6 sets the lower end: 1000 - 1000 = 0 s. The upper end is 2000 - 1000 = 1000 s, or 16m
    // 40s. Using June 5's sighting at 1600 would claim 10 minutes for a card whose other night was
    // not confirmed that long.
    EXPECT_EQ(clock.note({JUNE_5, JUNE_6}, CAMP, 2000), " \u00b7 lasted 0s\u201316m 40s");
}

}  // namespace
}  // namespace tarnbell
