/*
 * Pins keyframe sampling, the traffic and climber timelines, and the pixels the whole vista
 * paints. The tests go from single samples to vehicle and climber positions and then to rendered
 * images. The expected positions are fixed numbers, so a change to a track or its timing means
 * working them out again.
 */
#include "shell/scenery/day_vista_stories.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "shell/scenery/vista_motion.h"

namespace tarnbell {
namespace {

TEST(DayVistaStories, TracksHoldTheirEndsAndTakeTheLaterKeyOfAStep) {
    // Two keys share time 2 to make a jump. A sample at 3 must start from the later one: halfway
    // from 50 to 70 is 60, while the earlier key's 10 would give 40.
    const TrackKey track[] = {
        {1, 0, 0, 0, 0}, {2, 10, 20, 30, 1}, {2, 50, 50, 50, 0.5}, {4, 70, 50, 50, 0.5}};
    EXPECT_EQ(keyframeSample(track, 0).x, 0);
    EXPECT_EQ(keyframeSample(track, 9).x, 70);
    EXPECT_EQ(keyframeSample(track, 1.5).y, 10);
    EXPECT_EQ(keyframeSample(track, 3).x, 60);
    // With no keys there is nothing to hold, so a sample falls back to full opacity and a scalar
    // to 0.
    EXPECT_EQ(keyframeSample({}, 3).opacity, 1);
    const ScalarKey scalar[] = {{0, 0}, {1, 1}};
    EXPECT_EQ(keyframeScalar(scalar, 0.25), 0.25);
    EXPECT_EQ(keyframeScalar({}, 0.25), 0);
}

TEST(DayVistaStories, AtSixtyFourPercentTheTruckBouncesAndTheBlueCarFlies) {
    const double t = trafficTime(0.64);
    // 0.64 of 216 is 138.24.
    EXPECT_NEAR(t, 138.24, 1e-9);
    EXPECT_NEAR(trafficVehicle(3, t).x, 311.6, 0.05);
    const TrackSample blue = trafficVehicle(2, t);
    EXPECT_LT(blue.y, 899);
    EXPECT_GT(blue.rotation, 0);
    EXPECT_EQ(trafficVehicle(0, trafficTime(0.5)).x, 646) << "the navy car is parked";
}

TEST(DayVistaStories, AClimbersMoveRestsAtBothEndsOfItsShare) {
    EXPECT_NEAR(climberTime(1, 0.1), 0.0949, 1e-4);
    const TrackSample point = climberTrack(1, 0.1);
    EXPECT_NEAR(point.x, 275.5, 0.05);
    EXPECT_NEAR(point.y, 733.9, 0.05);
    EXPECT_EQ(climberTime(1, 0.2), 0.2) << "between moves the time is the progress";
    // Climber 2 tumbles down the cliff at the end.
    EXPECT_GT(climberTrack(2, 0.985).y, 800);
}

TEST(DayVistaStories, OnlyTheStreaksDrawWithoutProgressAndTheStoriesDrawWhereTheyPlay) {
    auto render = [](std::optional<double> traffic, std::optional<double> climber) {
        QImage image(1536, 1024, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        DayVistaMotion{100, traffic, climber}.draw(painter);
        return image;
    };
    auto ink = [](const QImage& image, QRect area) {
        int n = 0;
        // bottom() and right() are inclusive in QRect, hence <=. The strip starting at 850 with
        // height 174 ends at row 1023, the last one of the image.
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                n += qAlpha(image.pixel(x, y)) > 0;
        return n;
    };
    const QImage plain = render(std::nullopt, std::nullopt);
    EXPECT_EQ(ink(plain, QRect(0, 850, 1200, 174)), 0);
    const QImage traffic = render(0.5, std::nullopt);
    EXPECT_GT(ink(traffic, QRect(640, 890, 100, 50)), 500) << "the parked navy car";
    const QImage climb = render(std::nullopt, 0.3);
    EXPECT_GT(ink(climb, QRect(290, 590, 50, 140)), 20) << "the climbers on the face";
}

}  // namespace
}  // namespace tarnbell
