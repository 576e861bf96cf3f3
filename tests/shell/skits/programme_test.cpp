/*
 * Pins down the values the scheduler is built on: the random generator, the fixed properties of
 * each kind, the configuration's delays, and the catalogue's clocks, variants and beats. The tests
 * share no state and mostly compare against literal numbers, so a changed table or formula shows
 * up here directly. Times come on two clocks, a story's own and the event's, and eventTime and
 * storyTime convert between them.
 */
#include "shell/skits/programme.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "shell/skits/story_catalogue.h"

namespace tarnbell {
namespace {

using K = ProgrammeKind;

TEST(SkitRandom, IsStandardSplitMix64AndItsDrawsStayInRange) {
    SkitRandom random{0};
    // The first three outputs of SplitMix64 from state 0. A different sequence would change every
    // seeded programme.
    EXPECT_EQ(random.next(), 0xE220A8397B1DCDAFULL);
    EXPECT_EQ(random.next(), 0x6E789E6AA1B965F4ULL);
    EXPECT_EQ(random.next(), 0x06C45D188009454FULL);

    SkitRandom draws{42};
    for (int i = 0; i < 10000; ++i) {
        double u = draws.unit();
        ASSERT_GE(u, 0.0);
        ASSERT_LT(u, 1.0);
        ASSERT_LT(draws.bounded(7), 7u);
        ASSERT_LT(draws.modulo(3), 3u);
    }
    // The bounded draw over a range near 2^64 rejects the short low products; it must still
    // stay in range and terminate.
    uint64_t big = (uint64_t(1) << 63) + 12345;
    // 2^64 modulo this bound is 2^63 - 12345, so nearly half of the raw draws are rejected and the
    // retry path is used often.
    for (int i = 0; i < 1000; ++i)
        ASSERT_LT(draws.bounded(big), big);
}

TEST(SkitProgramme, KindsCarryTheirFixedProperties) {
    EXPECT_EQ(allProgrammeKinds().size(), 20u);
    int patriotic = 0;
    for (K kind : allProgrammeKinds()) {
        EXPECT_EQ(programmeKindFromRaw(rawValue(kind)), kind);
        EXPECT_EQ(laneOf(kind) == ProgrammeLane::cliff, isClimb(kind));
        patriotic += mayBePatriotic(kind);
    }
    EXPECT_EQ(patriotic, 12);
    EXPECT_TRUE(mayBePatriotic(K::campsite));
    EXPECT_FALSE(mayBePatriotic(K::bear));
    EXPECT_EQ(familyKeyOf(K::car), std::nullopt);
    EXPECT_EQ(familyKeyOf(K::climb), familyKeyOf(K::quietClimb));
    EXPECT_EQ(familyKeyOf(K::climb), "cliff-journey");
    EXPECT_EQ(familyKeyOf(K::tailgate), "small-story-tailgate");
    EXPECT_EQ(schedulableKinds().size(), 16u);

    ProgrammeEvent car{100, K::car, 0, false, 1.3};
    // A car lasts 16/3 s at normal speed; at 1.3 that is about 4.103 s, so the end is near
    // 104.103.
    EXPECT_NEAR(car.end(), 100 + (16.0 / 3) / 1.3, 1e-12);
    EXPECT_EQ((ProgrammeEvent{0, K::climb, 1, false, 1.3}.climbScene()), 7);
    // Variants wrap round before the scene is looked up: 6 falls on 1 of the five climbs, and -1
    // on the last, 4.
    EXPECT_EQ((ProgrammeEvent{0, K::climb, 6, false, 1.3}.climbScene()), 7);
    EXPECT_EQ((ProgrammeEvent{0, K::climb, -1, false, 1.3}.climbScene()), 5);
    EXPECT_EQ((ProgrammeEvent{0, K::quietClimb, 3, false, 1.3}.climbScene()), 6);
}

TEST(SkitProgramme, ConfigurationDelaysAndUsability) {
    auto standard = ProgrammeConfiguration::standard();
    EXPECT_TRUE(standard.isUsable());
    // With true the delay runs from 5 at a draw of 0 to 30 at a draw of 1. Draws outside that
    // range are held to its ends, and NaN counts as 0.
    EXPECT_EQ(standard.delay(true, 0), 5);
    EXPECT_EQ(standard.delay(true, 1), 30);
    EXPECT_EQ(standard.delay(true, 1.7), 30);
    EXPECT_EQ(standard.delay(true, -0.5), 5);
    EXPECT_EQ(standard.delay(true, std::nan("")), 5);
    // With false the figures fit a range of 5 to 60 s divided by the frequency: its middle is
    // 32.5, and 60 / 2 gives the 30 below.
    EXPECT_EQ(standard.delay(false, 0.5), 32.5);
    auto quick = standard;
    quick.frequency = 2;
    EXPECT_EQ(quick.delay(false, 1), 30);

    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::nan("");
    struct Case {
        double frequency, normal, absurd, speed;
        bool usable;
    };
    // The frequency must be finite and above 0, the speed above 0, and at least one of the normal
    // and absurd frequencies above 0. An infinite absurd frequency still counts, a NaN or negative
    // one does not, and the smallest positive double is enough as the main frequency.
    const Case cases[] = {
        {0, 1, 1, 1.3, false}, {-1, 1, 1, 1.3, false},   {inf, 1, 1, 1.3, false},
        {1, 0, 0, 1.3, false}, {1, nan, -2, 1.3, false}, {1, 1, 1, 0, false},
        {1, 0, 1, 1.3, true},  {1, 1, inf, 1.3, true},   {4.9e-324, 1, 0, 1.3, true},
    };
    for (const Case& c : cases) {
        auto config = standard;
        config.frequency = c.frequency;
        config.normalFrequency = c.normal;
        config.absurdFrequency = c.absurd;
        config.playbackSpeed = c.speed;
        EXPECT_EQ(config.isUsable(), c.usable) << c.frequency << " " << c.normal;
        // An unusable configuration yields no delay at all rather than a number.
        EXPECT_EQ(config.delay(true, 0.5).has_value(), c.usable);
    }
}

TEST(StoryCatalogue, StoryClocksInvertEachOther) {
    EXPECT_DOUBLE_EQ(eventTime(SmallStory::selfTimer, 21), 42);
    EXPECT_NEAR(storyTime(SmallStory::hitchhiker, 60.8), 43, 1e-9);
    EXPECT_NEAR(storyTime(SmallStory::coolerHeist, 26.4), 11, 1e-9);
    // The casts rely on the eight small-story kinds standing together from selfTimer on, in the
    // same order as SmallStory; inserting a kind between them breaks the pairing.
    for (int s = 0; s < 8; ++s) {
        auto story = SmallStory(s);
        for (double t = 0; t <= 60; t += 0.37) {
            EXPECT_NEAR(storyTime(story, eventTime(story, t)), t, 1e-9) << rawValue(story);
        }
        // The story's own length maps onto the kind's duration.
        auto kind = ProgrammeKind(int(K::selfTimer) + s);
        EXPECT_EQ(smallStoryOf(kind), story);
        EXPECT_EQ(familyKeyOf(kind), familyKeyOf(story));
    }
    EXPECT_NEAR(eventTime(SmallStory::afterYou, 50), 80.5, 1e-9);
    EXPECT_NEAR(eventTime(SmallStory::litterRebound, 45), 74.2, 1e-9);
    EXPECT_EQ(smallStoryOf(K::campsite), std::nullopt);
}

TEST(StoryCatalogue, VariantsBeatsAndHarmFlags) {
    for (K kind : allProgrammeKinds()) {
        const auto& variants = StoryVariant::variants(kind);
        ASSERT_FALSE(variants.empty()) << rawValue(kind);
        EXPECT_EQ(&variants, &StoryVariant::variants(kind));  // built once
        for (const auto& variant : variants) {
            for (size_t i = 1; i < variant.beats.size(); ++i) {
                EXPECT_LE(variant.beats[i - 1].time, variant.beats[i].time) << variant.title;
            }
            for (const auto& beat : variant.beats) {
                EXPECT_LT(beat.time, durationOf(kind)) << variant.title << " " << beat.label;
            }
        }
    }
    EXPECT_EQ(variantIndex(K::climb, -1), 4);
    EXPECT_EQ(variantIndex(K::skunk, 7), 1);
    // With no variant allowed, rightOfWay is also missing from the candidates below.
    EXPECT_TRUE(StoryVariant::allowedVariants(K::rightOfWay, false).empty());
    EXPECT_EQ(StoryVariant::allowedVariants(K::campsite, false), std::vector<int>{0});
    EXPECT_EQ(StoryVariant::allowedVariants(K::campsite, true), (std::vector<int>{0, 1}));
    EXPECT_EQ(StoryVariant::candidateKinds(false),
              (std::vector<K>{K::car, K::pickup, K::passenger, K::bear, K::skunk, K::photoStop,
                              K::climb, K::slingshot, K::queue, K::selfTimer, K::coolerHeist,
                              K::hatChase, K::tailgate, K::quietClimb, K::campsite}));

    // Converted beat times: climbs on the cliff clock, stories on their own.
    EXPECT_NEAR(StoryVariant::variants(K::climb)[0].beats[0].time, 49.907, 1e-3);
    EXPECT_NEAR(StoryVariant::variants(K::climb)[2].beats[1].time, 103.833, 1e-3);
    EXPECT_NEAR(StoryVariant::variants(K::hitchhiker)[0].beats.back().time, 60.8, 1e-9);

    // The campsite's solved beats.
    const auto& spot = StoryVariant::variants(K::campsite)[0].beats;
    const auto& drive = StoryVariant::variants(K::campsite)[1].beats;
    // This beat follows a solved strike by a short lag: the car is struck at 49.6055 and the beat
    // comes 0.12 s later, at 49.7255.
    EXPECT_NEAR(spot[5].time, 49.7255, 5e-5);
    EXPECT_NEAR(spot[6].time, 50.3767, 5e-5);
    EXPECT_NEAR(spot[7].time, 50.7185, 5e-5);
    EXPECT_NEAR(spot[8].time, 51.0555, 5e-5);
    EXPECT_NEAR(drive[4].time, 68.7880, 5e-5);
    EXPECT_NEAR(drive[5].time, 69.4469, 5e-5);
    EXPECT_NEAR(drive[6].time, 69.7758, 5e-5);
}

}  // namespace
}  // namespace tarnbell
