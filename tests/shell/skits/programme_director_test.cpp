/*
 * Checks the event scheduler by calling next() with made-up clock times and reading both the
 * events it returns and its public state. The long statistical tests go through longRun, which
 * polls the lanes for simulated hours and collects the results; the short ones set counters or end
 * times by hand and examine one or two calls. No real time passes, so a run depends only on its
 * seed, its configuration and the order of the calls.
 */
#include "shell/skits/programme_director.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

#include "shell/skits/story_catalogue.h"

namespace tarnbell {
namespace {

using K = ProgrammeKind;
using Lane = ProgrammeLane;

struct Programme {
    std::vector<ProgrammeEvent> events;
    // Holds one entry per encounter, in event order: the director's passer-by counter as it stood
    // just before that encounter was chosen.
    std::vector<int> countersBeforeEncounters;
};

// Both lanes ask whenever they are free, as the stage would, every few seconds for a long time.
Programme longRun(uint64_t seed, ProgrammeConfiguration config, double hours = 60,
                  bool patrioticAllowed = true) {
    ProgrammeDirector director(seed, config);
    Programme run;
    for (double t = 0; t < hours * 3600; t += 7.5) {
        for (Lane lane : PROGRAMME_LANES) {
            // Read before the call, because taking an encounter sets the counter back to 0 and the
            // value that allowed it would be lost.
            int before = director.ordinary;
            auto event = director.next(t, true, true, patrioticAllowed, lane);
            if (!event)
                continue;
            if (!isOrdinary(event->kind))
                run.countersBeforeEncounters.push_back(before);
            run.events.push_back(*event);
        }
    }
    return run;
}

TEST(ProgrammeDirector, ALongProgrammeKeepsLanesFamiliesRatioAndDraws) {
    auto config = ProgrammeConfiguration::standard();
    Programme run = longRun(0xC0FFEE, config);
    ASSERT_GT(run.events.size(), 1000u);

    std::map<Lane, double> laneEnd;
    std::map<std::string, double> familyEnd;
    int ordinary = 0, encounters = 0, patrioticCapable = 0, patriotic = 0;
    std::map<K, int> floorOrdinary;
    for (const auto& event : run.events) {
        Lane lane = laneOf(event.kind);
        if (laneEnd.count(lane)) {
            EXPECT_GE(event.start, laneEnd[lane]) << rawValue(event.kind);
        }
        laneEnd[lane] = event.end();
        if (auto family = familyKeyOf(event.kind)) {
            // The 900 s of cooling run from the end of one event to the start of the next in the
            // same family. The first event of a family has no end to compare with.
            if (familyEnd.count(*family)) {
                EXPECT_GE(event.start, familyEnd[*family] + 900) << *family;
            }
            familyEnd[*family] = event.end();
        }
        auto allowed = StoryVariant::allowedVariants(event.kind, false);
        EXPECT_NE(std::find(allowed.begin(), allowed.end(), event.variant), allowed.end());
        EXPECT_NE(event.kind, K::rightOfWay);
        EXPECT_EQ(event.playbackSpeed, 1.3);
        if (event.patriotic) {
            EXPECT_TRUE(mayBePatriotic(event.kind)) << rawValue(event.kind);
        }
        if (mayBePatriotic(event.kind)) {
            ++patrioticCapable;
            patriotic += event.patriotic;
        }
        if (isOrdinary(event.kind)) {
            ++ordinary;
            if (lane == Lane::floor)
                ++floorOrdinary[event.kind];
        } else {
            ++encounters;
        }
    }
    // An encounter is only taken once three passers-by have gone since the last one.
    for (int before : run.countersBeforeEncounters)
        EXPECT_GE(before, 3);
    EXPECT_GT(encounters, 50);
    // Follows from the check above: each encounter uses up at least three passers-by, since the
    // counter restarts at 0.
    EXPECT_GE(ordinary, 3 * encounters);
    EXPECT_NEAR(double(patriotic) / patrioticCapable, 0.2, 0.03);
    int floorTotal = 0;
    for (auto& [kind, count] : floorOrdinary)
        floorTotal += count;
    // The shares are taken among the floor's passers-by alone, because quiet climbs count as
    // ordinary too but run on the cliff lane.
    EXPECT_NEAR(double(floorOrdinary[K::car]) / floorTotal, 0.74, 0.03);
    EXPECT_NEAR(double(floorOrdinary[K::bear]) / floorTotal, 0.07, 0.02);
    EXPECT_EQ(floorOrdinary.count(K::quietClimb), 0u);

    // Every candidate encounter turns up over a long run.
    std::map<K, int> seen;
    for (const auto& event : run.events)
        ++seen[event.kind];
    // Indexing the map gives 0 for a kind that did not come up, so a missing kind fails here.
    for (K kind : StoryVariant::candidateKinds(false))
        EXPECT_GT(seen[kind], 0) << rawValue(kind);
}

TEST(ProgrammeDirector, SameSeedSameProgrammeAndNoPatrioticWhenNotAllowed) {
    auto config = ProgrammeConfiguration::standard();
    EXPECT_EQ(longRun(7, config, 5).events, longRun(7, config, 5).events);
    EXPECT_NE(longRun(7, config, 5).events, longRun(8, config, 5).events);
    for (const auto& event : longRun(7, config, 10, false).events)
        EXPECT_FALSE(event.patriotic);
}

TEST(ProgrammeDirector, HarmfulVariantsOnlyWhenHarmIsAllowed) {
    auto config = ProgrammeConfiguration::standard();
    // Both harmful cases are shut out without this flag: rightOfWay has no allowed variant then,
    // and campsite only variant 0.
    config.allowsAnimalHarm = true;
    Programme run = longRun(99, config, 200);
    bool rightOfWay = false, scenicDrive = false;
    for (const auto& event : run.events) {
        rightOfWay |= event.kind == K::rightOfWay;
        scenicDrive |= event.kind == K::campsite && event.variant == 1;
    }
    EXPECT_TRUE(rightOfWay);
    EXPECT_TRUE(scenicDrive);
}

TEST(ProgrammeDirector, CliffLaneAlternatesQuietClimbsWithAClimb) {
    ProgrammeDirector director(5, ProgrammeConfiguration::standard());
    // One short of the three an encounter needs, so the quiet climb itself brings the counter to 3
    // and makes the later climb possible.
    director.ordinary = 2;
    SkitRandom before = director.random;
    auto quiet = director.next(0, true, true, true, Lane::cliff);
    ASSERT_TRUE(quiet);
    EXPECT_EQ(quiet->kind, K::quietClimb);
    EXPECT_EQ(director.ordinary, 3);
    // Only the variant draw: the quiet climb needs no unit draw.
    SkitRandom expected = before;
    expected.next();
    EXPECT_EQ(director.random.state, expected.state);

    // The family is cooling: nothing.
    EXPECT_FALSE(director.next(quiet->end() + 10, true, true, true, Lane::cliff));
    // Cooling ends exactly 900 s after the end, boundary included, so this is the earliest moment
    // the family can return.
    double later = quiet->end() + 900;
    auto climb = director.next(later, true, true, true, Lane::cliff);
    ASSERT_TRUE(climb);
    EXPECT_EQ(climb->kind, K::climb);
    EXPECT_EQ(director.ordinary, 0);
}

TEST(ProgrammeDirector, BusyOrClosedLanesDrawNothing) {
    ProgrammeDirector director(11, ProgrammeConfiguration::standard());
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(director.next(i * 100, false, true, true, Lane::floor));
    }
    // Time goes back to 0 here: the refused calls up to 400 s must have left no lane end behind.
    auto first = director.next(0, true, true, true, Lane::floor);
    ASSERT_TRUE(first);
    ProgrammeDirector busy = director;
    EXPECT_FALSE(director.next(first->end() - 0.01, true, true, true, Lane::floor));
    EXPECT_EQ(director.random.state, busy.random.state);
    EXPECT_EQ(director.ordinary, busy.ordinary);

    ProgrammeConfiguration broken = ProgrammeConfiguration::standard();
    broken.frequency = 0;
    ProgrammeDirector idle(11, broken);
    EXPECT_FALSE(idle.next(0, true, true, true, std::nullopt));
    // The seed is the generator's starting state, so finding 11 still there shows that an unusable
    // configuration returns before any draw.
    EXPECT_EQ(idle.random.state, 11u);
    ProgrammeDirector nonFinite(11, ProgrammeConfiguration::standard());
    EXPECT_FALSE(nonFinite.next(std::nan(""), true, true, true, std::nullopt));
}

TEST(ProgrammeDirector, CoolingEncountersFallBackToPassersBy) {
    ProgrammeDirector director(3, ProgrammeConfiguration::standard());
    for (K kind : StoryVariant::candidateKinds(false)) {
        if (auto family = familyKeyOf(kind))
            director.lastEnd[*family] = 1000;
    }
    // Well past the three needed, so only the cooling set above, which lasts until 1900, can keep
    // encounters out at 1000.
    director.ordinary = 7;
    auto event = director.next(1000, true, true, true, Lane::floor);
    ASSERT_TRUE(event);
    EXPECT_TRUE(isOrdinary(event->kind));
    EXPECT_EQ(director.ordinary, 8);
}

TEST(ProgrammeDirector, SlingshotNeedsATarget) {
    auto config = ProgrammeConfiguration::standard();
    for (const auto& event : [&] {
             ProgrammeDirector director(21, config);
             std::vector<ProgrammeEvent> events;
             for (double t = 0; t < 100 * 3600; t += 10) {
                 // The third argument says whether a target exists; here it is false throughout
                 // the 100 hours.
                 if (auto e = director.next(t, true, false, true, Lane::floor))
                     events.push_back(*e);
             }
             return events;
         }()) {
        EXPECT_NE(event.kind, K::slingshot);
    }
}

TEST(ProgrammeDirector, ShiftingEndsMovesOnlyEntriesThatExist) {
    ProgrammeDirector director(1, ProgrammeConfiguration::standard());
    ProgrammeEvent quiet{0, K::quietClimb, 0, false, 1.3};
    // Shifting by plain map indexing would create entries of 12 here and mark the lane busy though
    // nothing had played.
    director.shiftEnds(quiet, 12);
    EXPECT_TRUE(director.laneEnd.empty());
    EXPECT_TRUE(director.lastEnd.empty());
    director.laneEnd[Lane::cliff] = 100;
    director.lastEnd["cliff-journey"] = 100;
    director.shiftEnds(quiet, 12);
    EXPECT_EQ(director.laneEnd[Lane::cliff], 112);
    EXPECT_EQ(director.lastEnd["cliff-journey"], 112);
    director.shiftEnds(quiet, -2);
    EXPECT_EQ(director.laneEnd[Lane::cliff], 110);
}

}  // namespace
}  // namespace tarnbell
