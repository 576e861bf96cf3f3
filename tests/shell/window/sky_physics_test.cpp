// The sky's physics as tables of steps: time steps (with the clamp), pair forces, margins, the
// ground line, obstacles, sleep, pokes and the launch flight.

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "shell/window/sky_physics.h"

namespace tarnbell {
namespace {

constexpr double W = 1024;

SkyPhysics::GroundLine flatGround(double y = 560) {
    return [y](double) { return y; };
}

// A sky whose epoch makes every wobble a known function; tests compare against it.
struct Sky {
    SkyPhysics physics{0};
    std::vector<QPointF> homes;
    std::vector<bool> booked;
    std::vector<double> heights;
    std::vector<QRectF> drawers;
    std::vector<QRectF> chrome;
    SkyPhysics::GroundLine ground = flatGround();

    bool step(double now) {
        if (booked.size() != homes.size()) {
            booked.resize(homes.size(), false);
        }
        return physics.step(now, homes, booked, heights, ground, drawers, chrome, W);
    }
    // Makes still bodies at zero offset without any force between them: the first step sees
    // the planets spread far apart.
    void prime(double now = 0) {
        std::vector<QPointF> apart;
        for (size_t i = 0; i < homes.size(); ++i) {
            apart.push_back(QPointF(100 + 200 * i, 300));
        }
        booked.resize(homes.size(), false);
        physics.step(now, apart, booked, {}, ground, {}, {}, W);
    }
    QPointF velocity(size_t i) const { return physics.bodies()[i].velocity; }
    QPointF offset(size_t i) const { return physics.bodies()[i].offset; }
};

TEST(SkyPhysicsTest, TheTimeStepIsClampedWhateverTheClockDoes) {
    // One free planet sent right at 100 points a second; its offset after each step tells the
    // time step that was integrated (the drag is 0.6 per second).
    struct Case {
        const char* what;
        double first;
        double second;
        double dt;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const Case& c : std::vector<Case>{
             {"a frame", 10, 10 + 1.0 / 60, 1.0 / 60},
             {"a pause of a second", 10, 11, 0.05},
             {"a sleep of a day", 10, 10 + 86400, 0.05},
             {"a clock that stepped back", 10, 9, 0},
             {"a clock that went back a day", 10, 10 - 86400, 0},
             {"a clock that stood still", 10, 10, 0},
             {"a clock that could not be read", 10, nan, 0},
         }) {
        Sky sky;
        sky.homes = {QPointF(500, 300)};
        sky.step(c.first);  // the first step is 1/60 s
        sky.physics.poke(0, QPointF(1, 0));
        const QPointF before = sky.offset(0);
        const QPointF v = sky.velocity(0);
        sky.step(c.second);
        const double expected = c.dt * v.x() * std::max(0.0, 1 - 0.6 * c.dt);
        EXPECT_NEAR(sky.offset(0).x() - before.x(), expected, 1e-9) << c.what;
        EXPECT_TRUE(std::isnan(c.second) || sky.physics.lastTick() == c.second) << c.what;
    }
}

TEST(SkyPhysicsTest, TheFirstStepTakesASixtiethOfASecond) {
    // Two still planets 30 points apart repel each other at once; the first step moves them by
    // a sixtieth of a second of that speed.
    Sky sky;
    sky.homes = {QPointF(400, 300), QPointF(430, 300)};
    sky.step(5);
    const double v = 4 * 66.0 / 96;
    const double dt = 1.0 / 60;
    EXPECT_NEAR(sky.offset(1).x(), dt * v * (1 - 0.6 * dt), 1e-12);
    EXPECT_NEAR(sky.offset(0).x(), -dt * v * (1 - 0.6 * dt), 1e-12);
    EXPECT_EQ(sky.physics.lastTick(), 5);
}

TEST(SkyPhysicsTest, PairForcesOfPlanetsWithoutPanels) {
    struct Case {
        const char* what;
        QPointF a, b;    // positions
        QPointF va, vb;  // velocities before the step
        bool bookedB;
        QPointF expectA, expectB;  // velocity changes of the pair pass
    };
    // 30 points apart and still: repel 4 × 66 / 96 = 2.75 each, apart.
    const double repel30 = 4 * 66.0 / 96;
    // 20 points apart, closing at 100 each: wake, contact and repel.
    const double f20 = 1 - 20.0 / 96;
    const double wake20 = f20 * 2.4 * 100 / 150;
    const double repel20 = 4 * 76.0 / 96;
    for (const Case& c : std::vector<Case>{
             {"still and near", {400, 300}, {430, 300}, {}, {}, false, {-repel30, 0}, {repel30, 0}},
             {"approaching",
              {400, 300},
              {420, 300},
              {100, 0},
              {-100, 0},
              false,
              // each drags the other along, then the contact takes the closing speed of 200
              {-wake20 - 1.65 * 200 / 2 - repel20, 0},
              {wake20 + 1.65 * 200 / 2 + repel20, 0}},
             {"far apart", {100, 300}, {300, 300}, {50, 0}, {}, false, {}, {}},
             {"on top of each other", {400, 300}, {400, 300}, {}, {}, false, {}, {}},
         }) {
        Sky sky;
        sky.homes = {c.a, c.b};
        sky.booked = {false, c.bookedB};
        sky.prime();
        sky.physics.poke(0, c.va / 150);
        sky.physics.poke(1, c.vb / 150);
        // Measure the pair pass alone: no time passes, so integration only damps by nothing.
        sky.step(0);
        EXPECT_NEAR(sky.velocity(0).x(), c.va.x() + c.expectA.x(), 1e-9) << c.what;
        EXPECT_NEAR(sky.velocity(1).x(), c.vb.x() + c.expectB.x(), 1e-9) << c.what;
    }
}

TEST(SkyPhysicsTest, ABookedPlanetStaysAndTheFreeOneTakesTheWholeContact) {
    Sky sky;
    sky.homes = {QPointF(400, 300), QPointF(420, 300)};
    sky.booked = {false, true};
    sky.prime();
    sky.physics.poke(0, QPointF(1, 0));   // 150 towards the booked planet
    sky.physics.poke(1, QPointF(-1, 0));  // a booked body ignores what it is given at the step
    sky.step(0);
    const double f = 1 - 20.0 / 96;
    const double wake = f * 2.4 * 150 / 150;  // from the booked body's velocity before the step
    const double closing = 150 + 150;
    const double repel = 4 * 76.0 / 96;
    EXPECT_NEAR(sky.velocity(0).x(), 150 - wake - 1.65 * closing - repel, 1e-9);
    EXPECT_EQ(sky.velocity(1), QPointF());
    EXPECT_EQ(sky.offset(1), QPointF());
}

TEST(SkyPhysicsTest, OpenPanelsPushByBoxesAndIgnoreSmallOverlaps) {
    // Planet 0's panel (292 wide, 100 high above it) overlaps planet 1's label box.
    struct Case {
        double dx;  // planet 1 right of planet 0
        bool pushes;
    };
    for (const Case& c : std::vector<Case>{{150, true}, {205, false}}) {
        Sky sky;
        sky.homes = {QPointF(300, 300), QPointF(300 + c.dx, 300)};
        sky.heights = {100, 0};
        sky.step(0);
        sky.step(0);
        const QPointF v1 = sky.velocity(1);
        if (c.pushes) {
            EXPECT_GT(std::abs(v1.x()) + std::abs(v1.y()), 0) << c.dx;
        } else {
            EXPECT_EQ(v1, QPointF()) << c.dx;
        }
    }
}

TEST(SkyPhysicsTest, PlanetsBounceOffTheMarginsAndTheGround) {
    struct Case {
        const char* what;
        QPointF home;
        QPointF push;  // velocity given
        QPointF expectVelocity;
        QPointF expectOffsetSign;  // direction the offset corrected the planet
    };
    for (const Case& c : std::vector<Case>{
             {"below the ground", {500, 580}, {0, 100}, {0, -0.28}, {0, -1}},
             {"past the left margin", {40, 300}, {-100, 0}, {0.28, 0}, {1, 0}},
             {"past the right margin", {W - 40, 300}, {100, 0}, {-0.28, 0}, {-1, 0}},
             {"above the top", {500, 5}, {0, -100}, {0, 0.28}, {0, 1}},
         }) {
        Sky sky;
        sky.homes = {c.home};
        sky.step(0);
        sky.physics.poke(0, c.push / 150);
        const QPointF wobble = sky.physics.wobble(0, 0.05);
        sky.step(0.05);
        const double damped = 100 * (1 - 0.6 * 0.05);
        EXPECT_NEAR(sky.velocity(0).x(), c.expectVelocity.x() * damped, 1e-9) << c.what;
        EXPECT_NEAR(sky.velocity(0).y(), c.expectVelocity.y() * damped, 1e-9) << c.what;
        const QPointF drawn = c.home + sky.offset(0) + wobble;
        if (c.expectOffsetSign.y() < 0) {
            EXPECT_NEAR(drawn.y(), 560, 1e-9) << c.what;
        } else if (c.expectOffsetSign.x() > 0) {
            EXPECT_NEAR(drawn.x(), 56, 1e-9) << c.what;
        } else if (c.expectOffsetSign.x() < 0) {
            EXPECT_NEAR(drawn.x(), W - 56, 1e-9) << c.what;
        } else {
            EXPECT_NEAR(drawn.y(), 12, 1e-9) << c.what;
        }
    }
}

TEST(SkyPhysicsTest, ChromeShovesAPlanetOutTheShortestAllowedWay) {
    // The planet's label box grown by 12 spans x −62 … +62 and y −28 … +56 around its centre.
    struct Case {
        double overlap;  // how far the chrome reaches into the box from below
        double move;
    };
    for (const Case& c : std::vector<Case>{{3, 3}, {10, 4}, {20, 7}}) {
        Sky sky;
        const QPointF home(500, 200);
        sky.homes = {home};
        sky.step(0);
        const QPointF at = home + sky.physics.wobble(0, 0);
        // A wide bar whose top reaches `overlap` into the box's bottom edge: up is shortest.
        sky.chrome = {QRectF(0, at.y() + 56 - c.overlap, W, 400)};
        EXPECT_TRUE(sky.step(0));
        EXPECT_NEAR(sky.offset(0).y(), -c.move, 1e-9) << c.overlap;
        EXPECT_NEAR(sky.velocity(0).y(), -70, 1e-9) << c.overlap;
    }
}

TEST(SkyPhysicsTest, TheOpenDrawerPushesWhileItStands) {
    Sky sky;
    sky.homes = {QPointF(200, 300)};
    sky.drawers = {QRectF(20, 60, 320, 400)};
    sky.step(0);
    for (int frame = 1; frame <= 600; ++frame) {
        sky.step(frame / 60.0);
    }
    const QPointF q = sky.homes[0] + sky.offset(0) + sky.physics.wobble(0, 10);
    QRectF box = SkyPhysics::labelBox(q).adjusted(-12, -12, 12, 12);
    EXPECT_FALSE(box.intersects(sky.drawers[0])) << q.x() << "," << q.y();
    EXPECT_GE(q.x(), 56);
    EXPECT_LE(q.x(), W - 56);
}

TEST(SkyPhysicsTest, ASkyAtRestIsNotWritten) {
    Sky sky;
    sky.homes = {QPointF(200, 300), QPointF(700, 300)};
    EXPECT_TRUE(sky.step(0));  // bodies made
    const unsigned revision = sky.physics.revision();
    for (int frame = 1; frame < 30; ++frame) {
        EXPECT_FALSE(sky.step(frame / 60.0));
    }
    EXPECT_EQ(sky.physics.revision(), revision);
    sky.physics.poke(1, QPointF(0, 1));
    EXPECT_TRUE(sky.step(0.5));
    // The step follows the number of homes: a new count restarts every body.
    sky.homes.push_back(QPointF(450, 200));
    sky.step(0.6);
    EXPECT_EQ(sky.physics.bodies().size(), 3u);
    EXPECT_EQ(sky.offset(1), QPointF());
}

TEST(SkyPhysicsTest, PokesOutsideTheBodiesDoNothing) {
    Sky sky;
    sky.homes = {QPointF(500, 300)};
    sky.step(0);
    sky.physics.poke(3, QPointF(1, 0));
    sky.physics.poke(-1, QPointF(1, 0));
    EXPECT_EQ(sky.velocity(0), QPointF());
    sky.physics.poke(0, QPointF(1, -0.4));
    EXPECT_EQ(sky.velocity(0), QPointF(150, -60));
}

TEST(SkyPhysicsTest, TheLaunchFlightEasesOutAfterAHold) {
    SkyPhysics physics(0);
    EXPECT_EQ(physics.launchRemaining(0, false, 5), 0);  // no launch yet
    physics.launch({QPointF(0, 0), QPointF(10, 10), QPointF(20, 20)}, 100, {0, -1});
    EXPECT_EQ(physics.launchFlightTimes(), (std::vector<double>{1, 1, 1}));
    physics.launch({QPointF(0, 0), QPointF(10, 10)}, 100, {2, 0.5});
    struct Case {
        double at;
        int index;
        bool longest;
        double remaining;
    };
    for (const Case& c : std::vector<Case>{{100, 0, false, 1},
                                           {100.18, 0, false, 1},
                                           {101.18, 0, false, 0.125},
                                           {100.43, 1, false, 0.125},
                                           {100.43, 1, true, std::pow(1 - 0.25 / 2, 3)},
                                           {102.18, 0, false, 0},
                                           {99, 0, false, 1}}) {
        EXPECT_NEAR(physics.launchRemaining(c.index, c.longest, c.at), c.remaining, 1e-12)
            << c.at << " " << c.index;
    }
    // Halfway through the flight's curve the planet is 7/8 of the way to its moving target.
    const QPointF home(400, 300);
    const QPointF target = home + physics.offset(0, 101.18);
    const QPointF drawn = physics.position(0, 101.18, home);
    EXPECT_NEAR(drawn.x(), 0.875 * target.x(), 1e-9);
    // After the flight, and for a planet without an origin, the target itself.
    EXPECT_EQ(physics.position(0, 103, home), home + physics.offset(0, 103));
    EXPECT_EQ(physics.position(5, 100.5, home), home + physics.offset(5, 100.5));
    physics.launch({}, 200, {});
    EXPECT_FALSE(physics.launchedAt());
}

TEST(SkyPhysicsTest, TheWobbleIsAFixedDrift) {
    SkyPhysics physics(1000);
    EXPECT_NEAR(physics.wobble(0, 1000).x(), 0, 1e-12);
    EXPECT_NEAR(physics.wobble(0, 1000).y(), 0, 1e-12);
    const double t = 10;
    const double tau = 2 * M_PI;
    EXPECT_NEAR(physics.wobble(1, 1000 + t).x(),
                9.75 * (std::sin(1.7 + tau * t / 39.9) + 0.42 * std::sin(0.6 + tau * t / 63.3)),
                1e-9);
    EXPECT_NEAR(physics.wobble(1, 1000 + t).y(),
                8.5 * (std::sin(2.9 + tau * t / 49.7) + 0.38 * std::sin(1.1 + tau * t / 80.9)),
                1e-9);
}

}  // namespace
}  // namespace tarnbell
