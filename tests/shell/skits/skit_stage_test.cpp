/*
 * Tests how a SkitStage shares time between the floor and cliff lanes, on a clock moved by hand. A
 * lane goes through a fixed order: beginPlayback gives a run id, nextEvent hands out an event once
 * one is due, completeEvent frees the lane and finish ends the run, with stale ids refused. A
 * floor encounter can hold the cliff's climb, which delays the cliff's end times and freezes the
 * climb's own clock. The last tests cover the figures' frame, change signals and canvas mapping.
 */
#include "shell/skits/skit_stage.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include "shell/skits/skit_scenes.h"

namespace tarnbell {
namespace {

using K = ProgrammeKind;
using Lane = ProgrammeLane;

// The clock is declared before the stage, so it already holds 1000 when the stage is built with
// the lambda that reads it.
struct StageFixture : ::testing::Test {
    double clock = 1000;
    SkitStage stage{77, ProgrammeConfiguration::standard(), nullptr, [this] { return clock; }};
};

TEST_F(StageFixture, StageTimeRunsFromItsOrigin) {
    EXPECT_EQ(stage.now(), 0);
    clock += 12.5;
    EXPECT_EQ(stage.now(), 12.5);
}

TEST_F(StageFixture, BeginPlaybackSchedulesTheFirstStartAndKeepsAFutureOne) {
    QUuid id = stage.beginPlayback(Lane::floor, 0);
    double first = stage.nextStart().at(Lane::floor);
    EXPECT_GE(first, 5);
    EXPECT_LT(first, 30);
    EXPECT_EQ(stage.playbackRuns().at(Lane::floor), id);
    QUuid again = stage.beginPlayback(Lane::floor, 1);
    EXPECT_NE(again, id);
    EXPECT_EQ(stage.nextStart().at(Lane::floor), first);
}

TEST_F(StageFixture, NextEventObeysRunDueTimeAndBusyLane) {
    QUuid id = stage.beginPlayback(Lane::floor, 0);
    double due = stage.nextStart().at(Lane::floor);
    EXPECT_FALSE(stage.nextEvent(Lane::floor, id, due - 0.1, true, false, true));
    EXPECT_FALSE(stage.nextEvent(Lane::floor, QUuid::createUuid(), due, true, false, true));
    // Saved after the two refusals, so the changed state below can only come from the accepted
    // call.
    auto state = stage.director().random.state;
    auto event = stage.nextEvent(Lane::floor, id, due, true, false, true);
    ASSERT_TRUE(event);
    EXPECT_EQ(stage.activeEvent(Lane::floor), event);
    double gap = stage.nextStart().at(Lane::floor) - event->end();
    EXPECT_GE(gap, 5);
    EXPECT_LT(gap, 60);
    EXPECT_NE(stage.director().random.state, state);

    // Busy: nothing, and nothing drawn.
    state = stage.director().random.state;
    // The gap is below 60, so 100 seconds past the end the next start is long due; only the
    // uncompleted event still blocks the lane.
    EXPECT_FALSE(stage.nextEvent(Lane::floor, id, event->end() + 100, true, false, true));
    EXPECT_EQ(stage.director().random.state, state);

    // A stale run cannot complete it; the current one can.
    stage.completeEvent(Lane::floor, QUuid::createUuid());
    EXPECT_TRUE(stage.activeEvent(Lane::floor));
    stage.completeEvent(Lane::floor, id);
    EXPECT_FALSE(stage.activeEvent(Lane::floor));
}

TEST_F(StageFixture, WithoutAnEventTheNextLookIsAQuietGapLater) {
    QUuid id = stage.beginPlayback(Lane::floor, 0);
    double due = stage.nextStart().at(Lane::floor);
    // Encounters off: the floor has nothing to play.
    EXPECT_FALSE(stage.nextEvent(Lane::floor, id, due, false, false, true));
    double next = stage.nextStart().at(Lane::floor);
    EXPECT_GE(next - due, 5);
    EXPECT_LT(next - due, 60);
}

TEST_F(StageFixture, FinishIgnoresStaleRunsAndPushesTheStartPastAQuietGap) {
    QUuid id = stage.beginPlayback(Lane::floor, 0);
    double first = stage.nextStart().at(Lane::floor);
    stage.finish(Lane::floor, QUuid::createUuid(), 3);
    EXPECT_EQ(stage.nextStart().at(Lane::floor), first);
    EXPECT_EQ(stage.playbackRuns().count(Lane::floor), 1u);
    stage.finish(Lane::floor, id, 3);
    EXPECT_EQ(stage.playbackRuns().count(Lane::floor), 0u);
    // Both bounds must hold: with first at 20 and a gap of 10, 3 + 10 = 13 would be too early.
    EXPECT_GE(stage.nextStart().at(Lane::floor), 3 + 5);
    EXPECT_GE(stage.nextStart().at(Lane::floor), first);
}

// Runs both lanes until the cliff plays a climb and the floor an encounter starts during it.
struct Overlap {
    QUuid floorId, cliffId;
    // Copies taken once the pause is recorded. Their end() leaves pauses out, so the tests add the
    // pause length themselves.
    ProgrammeEvent climb, encounter;
};

// Begins both runs itself and returns the moment the pause opens, with both events still active,
// or nullopt if the limit passes first.
std::optional<Overlap> playUntilEncounterDuringClimb(SkitStage& stage, double limit) {
    Overlap o;
    o.floorId = stage.beginPlayback(Lane::floor, 0);
    o.cliffId = stage.beginPlayback(Lane::cliff, 0);
    for (double t = 0; t < limit; t += 0.5) {
        for (Lane lane : PROGRAMME_LANES) {
            QUuid id = lane == Lane::floor ? o.floorId : o.cliffId;
            // A paused climb lasts past its end(), so completion waits for projectedEnd. It comes
            // before nextEvent because a busy lane hands out nothing.
            if (auto active = stage.activeEvent(lane); active && t >= stage.projectedEnd(*active)) {
                stage.completeEvent(lane, id);
            }
            if (auto event = stage.nextEvent(lane, id, t, true, true, true)) {
                auto cliff = stage.activeEvent(Lane::cliff);
                // A pause starting at exactly t is the one this event opened, not an older one.
                // Doubles hold multiples of 0.5 without rounding, so == works here.
                if (lane == Lane::floor && !isOrdinary(event->kind) && cliff &&
                    !stage.cliffPauses().empty() && stage.cliffPauses().back().start == t) {
                    o.climb = *cliff;
                    o.encounter = *event;
                    return o;
                }
            }
        }
    }
    return std::nullopt;
}

TEST_F(StageFixture, AFloorEncounterPausesTheClimbAndShiftsTheCliff) {
    auto overlap = playUntilEncounterDuringClimb(stage, 20000);
    ASSERT_TRUE(overlap);
    // A copy, since finish below changes the end of the stored pause while the last check still
    // needs the planned one.
    const auto pause = stage.cliffPauses().back();
    double t = pause.start;
    EXPECT_EQ(pause.end, overlap->encounter.end());
    double length = pause.end - pause.start;
    EXPECT_NEAR(stage.director().laneEnd.at(Lane::cliff), overlap->climb.end() + length, 1e-9);
    EXPECT_NEAR(stage.director().lastEnd.at("cliff-journey"), overlap->climb.end() + length, 1e-9);
    EXPECT_NEAR(stage.projectedEnd(overlap->climb), overlap->climb.end() + length, 1e-9);

    // The climb's clock stands still through the pause.
    double before = stage.eventTime(overlap->climb, t);
    EXPECT_NEAR(stage.eventTime(overlap->climb, t + length / 2), before, 1e-9);
    // The climb runs at 1.3 times real time, so one second after the pause adds 1.3 to the reading
    // from before it.
    EXPECT_NEAR(stage.eventTime(overlap->climb, pause.end + 1), before + 1.3, 1e-9);
    // Attention rises over the first 0.6 s and is full in between.
    EXPECT_EQ(stage.cliffAttention(t - 0.1), 0);
    EXPECT_NEAR(stage.cliffAttention(t + 0.3), 0.5, 1e-9);
    EXPECT_EQ(stage.cliffAttention(t + 1), 1);
    EXPECT_NEAR(stage.cliffAttention(pause.end - 0.3), 0.5, 1e-9);

    // Stopping the floor early cuts the pause and pulls the cliff back by the rest.
    double cliffEnd = stage.director().laneEnd.at(Lane::cliff);
    double cut = t + 4;
    stage.finish(Lane::floor, overlap->floorId, cut);
    EXPECT_EQ(stage.cliffPauses().back().end, cut);
    // With a pause from 100 to 130 cut at 104, the unused 26 seconds come off the cliff's end.
    EXPECT_NEAR(stage.director().laneEnd.at(Lane::cliff), cliffEnd - (pause.end - cut), 1e-9);
}

TEST_F(StageFixture, PausesOfAnEarlierClimbDoNotFreezeALaterOne) {
    auto overlap = playUntilEncounterDuringClimb(stage, 20000);
    ASSERT_TRUE(overlap);
    double length = stage.cliffPauses().back().end - stage.cliffPauses().back().start;
    // If the old pause were counted, the times below would be visibly off; a near-zero length
    // could hide that.
    ASSERT_GT(length, 1);
    // A later climb in the same cliff run, after the family rested.
    ProgrammeEvent later{overlap->climb.end() + 2000, K::quietClimb, 0, false, 1.3};
    EXPECT_NEAR(stage.eventTime(later, later.start + 10), 13, 1e-9);
    EXPECT_NEAR(stage.projectedEnd(later), later.end(), 1e-9);
}

TEST_F(StageFixture, APauseIsRecordedOnlyBetweenTwoSecondsAndTheTopOfTheClimb) {
    // These tie the two limits used in the loop, 165 and 120.8, to the climb's playback map.
    EXPECT_NEAR(SkitScenes::climbPlaybackTime(360, 420), 165, 1e-9);
    EXPECT_NEAR(SkitScenes::climbPlaybackTime(256.2, 420), 120.8, 1e-9);
    QUuid floorId = stage.beginPlayback(Lane::floor, 0);
    QUuid cliffId = stage.beginPlayback(Lane::cliff, 0);
    int paused = 0, notPaused = 0;
    for (double t = 0; t < 200000; t += 0.5) {
        for (Lane lane : PROGRAMME_LANES) {
            QUuid id = lane == Lane::floor ? floorId : cliffId;
            if (auto active = stage.activeEvent(lane); active && t >= stage.projectedEnd(*active)) {
                stage.completeEvent(lane, id);
            }
            size_t pausesBefore = stage.cliffPauses().size();
            auto cliff = stage.activeEvent(Lane::cliff);
            // Read before nextEvent, which may add a pause. This is the climb's own time: at rate
            // 1.3 it reaches 2 about 1.54 s after the start.
            double elapsed = cliff ? stage.eventTime(*cliff, t) : 0;
            auto event = stage.nextEvent(lane, id, t, true, true, true);
            // A climb that was paused can still be active after its end(); floor events that late
            // are not judged.
            if (!event || lane != Lane::floor || !cliff || !(t < cliff->end()))
                continue;
            bool recorded = stage.cliffPauses().size() > pausesBefore;
            if (isOrdinary(event->kind)) {
                EXPECT_FALSE(recorded) << rawValue(event->kind);
                continue;
            }
            double limit = cliff->climbScene() == 5 ? 120.8 : 165;
            EXPECT_EQ(recorded, elapsed > 2 && elapsed < limit) << elapsed;
            (recorded ? paused : notPaused)++;
        }
    }
    // Without this the loop could pass having met no pause at all.
    EXPECT_GT(paused, 3);
}

TEST_F(StageFixture, ShotLandsOnceOnTheFiguresFrame) {
    QSignalSpy spins(&stage, &SkitStage::spinTriggerChanged);
    EXPECT_FALSE(stage.shotLands(QRectF(10, 10, 40, 30)));
    stage.setBoysFrame(QRectF(10, 10, 40, 30));
    // An offset of 2.5 misses and 1.5 hits, so the tolerance lies between. The hit then uses up
    // the frame, and the same shot cannot land again.
    EXPECT_FALSE(stage.shotLands(QRectF(12.5, 10, 40, 30)));
    EXPECT_TRUE(stage.shotLands(QRectF(11.5, 10, 40, 30)));
    EXPECT_EQ(stage.spinTrigger(), 1);
    EXPECT_EQ(stage.boysFrame(), std::nullopt);
    EXPECT_FALSE(stage.shotLands(QRectF(11.5, 10, 40, 30)));
    EXPECT_EQ(spins.count(), 1);
}

TEST_F(StageFixture, EqualWritesDoNotNotify) {
    QSignalSpy frames(&stage, &SkitStage::boysFrameChanged);
    stage.setBoysFrame(QRectF(1, 2, 3, 4));
    stage.setBoysFrame(QRectF(1, 2, 3, 4));
    stage.setBoysFrame(std::nullopt);
    stage.setBoysFrame(std::nullopt);
    EXPECT_EQ(frames.count(), 2);
    QSignalSpy spins(&stage, &SkitStage::spinTriggerChanged);
    // The trigger is already 0, so this write is silent and only the 4 is signalled.
    stage.setSpinTrigger(0);
    stage.setSpinTrigger(4);
    EXPECT_EQ(spins.count(), 1);
}

TEST(SkitStageStatic, CanvasPointMapsThroughTheCoveringCanvas) {
    QRectF exact(0, 0, 1536, 1024);
    EXPECT_EQ(SkitStage::canvasPoint({100, 200}, exact), QPointF(100, 200));
    EXPECT_EQ(SkitStage::canvasPoint({1, 1}, QRectF(0, 0, 0, 10)), std::nullopt);
    EXPECT_EQ(SkitStage::canvasPoint({1, 1}, QRectF(0, 0, 10, -1)), std::nullopt);
    // A 1024 x 672 window: scale max(0.6667, 0.65625), centred.
    auto p = SkitStage::canvasPoint({512, 336}, QRectF(0, 0, 1024, 672));
    ASSERT_TRUE(p);
    EXPECT_NEAR(p->x(), 768, 1e-9);
    EXPECT_NEAR(p->y(), 512, 1e-9);
    auto corner = SkitStage::canvasPoint({0, 0}, QRectF(0, 0, 1024, 672));
    EXPECT_NEAR(corner->x(), 0, 1e-9);
    // At scale 2/3 the canvas is 682.67 high in a window of 672, so 5.33 is cut off at the top,
    // which is 8 in canvas units: 512 - 504.
    EXPECT_NEAR(corner->y(), 512 - 336 * 1.5, 1e-9);
}

}  // namespace
}  // namespace tarnbell
