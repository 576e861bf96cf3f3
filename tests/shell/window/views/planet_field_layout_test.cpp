// The sky's layout as tables: the ground line, home points, the spacing pass and the stars.

#include <cmath>

#include <gtest/gtest.h>

#include "shell/scenery/vista_motion.h"
#include "shell/window/views/planet_field_layout.h"

namespace tarnbell {
namespace {

WatchRow row(const std::string& place) {
    return WatchRow("2026-07-03", "2026-07-05", 1, place, false, std::nullopt);
}

PlanetLaunch launchOf(std::vector<int> order) {
    return PlanetLaunch{std::move(order), {1, 1, 1, 1, 1, 1}};
}

TEST(PlanetFieldLayoutTest, TheGroundLineFollowsTheSkylineAbove114PointsFromTheBottom) {
    const QSizeF size(1024, 672);
    // Without a landscape frame the ground is flat.
    GroundLine flat = makeGroundLine(QRectF(0, 0, 1024, 672), QRectF(), size);
    EXPECT_EQ(flat(0), 672 - 114);
    EXPECT_EQ(flat(900), 672 - 114);

    // A landscape 1536 × 1024 at scale 1 placed at the window's origin, the view likewise.
    const QRectF vista(0, 0, 1536, 1024);
    GroundLine ground = makeGroundLine(QRectF(0, 0, 1536, 1024), vista, QSizeF(1536, 1024));
    for (double x : {0.0, 400.0, 777.0, 1500.0}) {
        EXPECT_NEAR(ground(x), std::min(vistaSkylineY(x) - 58, 1024.0 - 114), 1e-9) << x;
    }
    // The view offset in the window, and a landscape scaled by 2/3 to fill 1024 × 672 (its
    // height overflows and is centred).
    const QRectF window(0, 0, 1024, 672);
    GroundLine shifted = makeGroundLine(QRectF(0, 30, 1024, 642), window, QSizeF(1024, 642));
    const double scale = 1024.0 / 1536;
    const double oy = (672 - 1024 * scale) / 2;
    EXPECT_NEAR(shifted(512),
                std::min(oy + scale * vistaSkylineY(512 / scale) - 30 - 58, 642.0 - 114), 1e-9);
}

TEST(PlanetFieldLayoutTest, HomesComeFromTheLaunchSlotsInsideTheMargins) {
    const QSizeF size(1024, 672);
    GroundLine ground = [](double) { return 558.0; };
    EXPECT_TRUE(planetHomes({}, launchOf({0, 1, 2, 3, 4, 5}), size, 60, ground).empty());

    struct Case {
        int slot;
        double x;
        double y;
    };
    const double top = 60 + 24;
    const double span = 672 - top - 56;
    for (const Case& c : std::vector<Case>{
             // Vega: right ascension 18.62 h, declination 38.78°
             {0, (1024 - 112) * ((18.62 - 17.5) / 4.5 * 0.5 + 0.5) + 56,
              top + span * ((38.78 - 5) / -47.5 * 0.5 + 0.5)},
             // Arcturus
             {4, (1024 - 112) * ((14.26 - 17.5) / 4.5 * 0.5 + 0.5) + 56,
              top + span * ((19.18 - 5) / -47.5 * 0.5 + 0.5)},
             // Kaus Australis sits low; the ground line keeps it 4 points above
             {5, (1024 - 112) * ((18.4 - 17.5) / 4.5 * 0.5 + 0.5) + 56, 554},
         }) {
        std::vector<PlanetHome> homes =
            planetHomes({row("Wawona")}, launchOf({c.slot, 0, 1, 2, 3, 4}), size, 60, ground);
        ASSERT_EQ(homes.size(), 1u);
        EXPECT_NEAR(homes[0].home.x(), c.x, 1e-9) << c.slot;
        EXPECT_NEAR(homes[0].home.y(), c.y, 1e-9) << c.slot;
    }
    // Without chrome the top is 28 points down.
    std::vector<PlanetHome> high =
        planetHomes({row("A")}, launchOf({1, 0, 2, 3, 4, 5}), QSizeF(1024, 60), 0, ground);
    EXPECT_EQ(high[0].home.y(), 28);
}

TEST(PlanetFieldLayoutTest, HomesKeepTheirDistanceAndRowsRepeatTheirLooks) {
    const QSizeF size(1024, 672);
    GroundLine ground = [](double) { return 558.0; };
    std::vector<WatchRow> rows;
    for (int i = 0; i < 8; ++i) {
        rows.push_back(row("Camp " + std::to_string(i)));
    }
    std::vector<PlanetHome> homes =
        planetHomes(rows, launchOf({2, 0, 1, 5, 3, 4}), size, 60, ground);
    ASSERT_EQ(homes.size(), 8u);
    for (size_t i = 0; i < homes.size(); ++i) {
        EXPECT_GE(homes[i].home.x(), 56);
        EXPECT_LE(homes[i].home.x(), 1024 - 56);
        EXPECT_GE(homes[i].home.y(), 84);
        EXPECT_LE(homes[i].home.y(), 554);
        EXPECT_EQ(homes[i].row.places, rows[i].places);
    }
    // Two homes end at least 96 points apart.
    std::vector<PlanetHome> pair =
        planetHomes({row("A"), row("B")}, launchOf({0, 1, 2, 3, 4, 5}), size, 60, ground);
    const QPointF d = pair[1].home - pair[0].home;
    EXPECT_GE(std::hypot(d.x(), d.y()), 96 - 1e-9);
    EXPECT_EQ(homes[6].hue, homes[0].hue);
}

TEST(PlanetFieldLayoutTest, TheSpacingPassPushesApartAlongXWhenPointsCoincide) {
    std::vector<QPointF> same = relaxSpacing({QPointF(300, 200), QPointF(300, 200)}, 96, 1024, 672);
    EXPECT_EQ(same[0], QPointF(252, 200));
    EXPECT_EQ(same[1], QPointF(348, 200));
    // One point is left as it is, even outside the bounds.
    EXPECT_EQ(relaxSpacing({QPointF(-5, 900)}, 96, 1024, 672)[0], QPointF(-5, 900));
    // Points pushed past the edge are clamped back.
    std::vector<QPointF> edge = relaxSpacing({QPointF(0, 10), QPointF(10, 10)}, 96, 1024, 672);
    EXPECT_EQ(edge[0].x(), 0);
    EXPECT_NEAR(edge[1].x(), 10 + 43, 1e-9);
}

TEST(PlanetFieldLayoutTest, BackgroundStarsAreRadicalInverses) {
    const std::vector<SkyStar>& stars = skyStars();
    ASSERT_EQ(stars.size(), 46u);
    EXPECT_DOUBLE_EQ(stars[0].x, 0.5);
    EXPECT_DOUBLE_EQ(stars[0].y, 1.0 / 3);
    EXPECT_DOUBLE_EQ(stars[0].radius, 0.6 + 1.1 * 0.2);
    EXPECT_DOUBLE_EQ(stars[0].opacity, 0.12 + 0.22 / 7);
    // n = 6: base 2 digits 0,1,1 read 0.011 = 3/8
    EXPECT_DOUBLE_EQ(stars[5].x, 3.0 / 8);
    EXPECT_EQ(&skyStars(), &stars);
}

}  // namespace
}  // namespace tarnbell
