/*
 * Runs the skit overlay inside real Qt windows while its stage reads a clock that the tests move
 * by hand. Showing, hiding or minimising goes through the event loop, so those steps wait with
 * qWaitFor; skit time moves only through advance(), which steps the clock and calls runDueWork().
 * Tests that need playing lanes must therefore first show the window and wait until the player
 * reports it visible. The remaining tests check visibility reports and static geometry: the bounds
 * a frame inks and the ground offset.
 */
#include "shell/skits/skit_player.h"

#include <QTest>

#include <gtest/gtest.h>

#include "shell/skits/story_catalogue.h"
#include "tests/shell/skits/skit_drawing.h"
#include "tests/support/hang_limit.h"

namespace tarnbell {
namespace {

using Lane = ProgrammeLane;

// The window owns the player as its Qt child, so the raw pointer is good while the window lives.
// The clock is declared first and so destroyed last, because the stage's lambda reads it through
// this.
struct PlayerFixture : ::testing::Test {
    double clock = 0;
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    SkitPlayer* player = nullptr;

    void SetUp() override {
        window->resize(1024, 672);
        player = new SkitPlayer(
            window.get(), std::make_unique<SkitStage>(2024, ProgrammeConfiguration::standard(),
                                                      nullptr, [this] { return clock; }));
        player->resize(1024, 672);
    }

    bool running() const {
        return player->lane(Lane::floor).playing() && player->lane(Lane::cliff).playing();
    }
    // Stricter than the opposite of running(): the stage must also have let go of its playback
    // runs, and a single lane still playing satisfies neither.
    bool stopped() const {
        return !player->lane(Lane::floor).playing() && !player->lane(Lane::cliff).playing() &&
               player->stage().playbackRuns().empty();
    }

    // Moves the stage clock in small steps, running whatever became due.
    void advance(double seconds, double step = 0.25) {
        // Rounds up to whole steps, so the clock can pass the request by less than one step: 14.35
        // s in steps of 0.25 becomes 58 steps, 14.5 s.
        for (double done = 0; done < seconds; done += step) {
            clock += step;
            player->runDueWork();
        }
    }
};

TEST_F(PlayerFixture, VisibilityStartsAndStopsBothLanes) {
    // Gives any queued visibility report the chance to arrive, so the false below is a settled
    // answer for a window not yet shown.
    QCoreApplication::processEvents();
    EXPECT_FALSE(player->windowVisible());
    EXPECT_TRUE(stopped());

    window->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return player->windowVisible(); }, testing::HANG_MS));
    EXPECT_TRUE(running());

    window->showMinimized();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !player->windowVisible(); }, testing::HANG_MS));
    EXPECT_TRUE(stopped());

    window->showNormal();
    ASSERT_TRUE(QTest::qWaitFor([&] { return player->windowVisible(); }, testing::HANG_MS));
    EXPECT_TRUE(running());

    player->setMotionEnabled(false);
    EXPECT_TRUE(stopped());
    player->setMotionEnabled(true);
    EXPECT_TRUE(running());

    window->hide();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !player->windowVisible(); }, testing::HANG_MS));
    EXPECT_TRUE(stopped());
}

TEST(SkitPlayerHost, AHiddenHostStopsTheLanesInAShownWindow) {
    // The landscape is hidden while openings are listed; the skits over it stop with it and
    // begin afresh when it shows again.
    double clock = 0;
    // Declared after the clock so that it is destroyed before it, taking the host and player along
    // as children.
    QWidget window;
    window.resize(1024, 672);
    auto* host = new QWidget(&window);
    host->resize(1024, 672);
    auto* player =
        new SkitPlayer(host, std::make_unique<SkitStage>(7, ProgrammeConfiguration::standard(),
                                                         nullptr, [&] { return clock; }));
    player->resize(1024, 672);
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return player->windowVisible(); }, testing::HANG_MS));
    EXPECT_TRUE(player->lane(Lane::floor).playing());

    host->hide();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !player->windowVisible(); }, testing::HANG_MS));
    EXPECT_FALSE(player->lane(Lane::floor).playing());
    EXPECT_FALSE(player->lane(Lane::cliff).playing());
    EXPECT_TRUE(player->stage().playbackRuns().empty());

    host->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return player->windowVisible(); }, testing::HANG_MS));
    EXPECT_TRUE(player->lane(Lane::floor).playing());
    EXPECT_TRUE(player->lane(Lane::cliff).playing());
}

TEST(WindowVisibility, ReportsTheFirstAnswerAndThenOnlyChanges) {
    QWidget window;
    std::vector<bool> reports;
    auto* probe = new WindowVisibility(&window, [&](bool v) { reports.push_back(v); });
    QCoreApplication::processEvents();
    probe->check();
    probe->check();
    // Two further checks of an unchanged window add nothing: the first answer, false, stands
    // alone.
    EXPECT_EQ(reports, std::vector<bool>{false});
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return reports.size() == 2; }, testing::HANG_MS));
    probe->check();
    EXPECT_EQ(reports, (std::vector<bool>{false, true}));

    // Moved out of its window: a widget of its own, not shown.
    QWidget host;
    QWidget* child = new QWidget(&host);
    std::vector<bool> childReports;
    new WindowVisibility(child, [&](bool v) { childReports.push_back(v); });
    host.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !childReports.empty() && childReports.back(); },
                                testing::HANG_MS));
    // This also takes ownership away from host, so the test has to delete the child itself.
    child->setParent(nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !childReports.back(); }, testing::HANG_MS));
    delete child;
}

// A lane repaints only around its own strokes, so those bounds must hold every pixel a frame
// inks: any pixel outside would stay behind as a smear. Every kind and variant, both themes, a
// spread of moments, in a window the size the main window opens at.
TEST(SkitPlayerStatic, DrawnBoundsHoldEveryInkedPixel) {
    QWidget window;
    window.resize(1024, 672);
    // Built on the stack after its parent, so it is destroyed first and leaves the parent's child
    // list; in the other order the window would delete it too.
    SkitPlayer player(&window);
    player.resize(1024, 672);
    const QTransform toView = player.canvasTransform();
    QImage image(1024, 672, QImage::Format_ARGB32_Premultiplied);
    for (ProgrammeKind kind : allProgrammeKinds()) {
        const int variants = int(StoryVariant::variants(kind).size());
        for (int v = 0; v < variants; ++v) {
            for (TheatreTheme theme : ALL_THEATRE_THEMES) {
                for (int i = 0; i < 7; ++i) {
                    ProgrammeCanvas canvas;
                    canvas.event = {0, kind, v, true, 1.3};
                    // Samples the middle of seven equal slices, from 1/14 to 13/14 of the
                    // duration, so neither the first instant nor the last is used.
                    canvas.time = durationOf(kind) * (i + 0.5) / 7;
                    canvas.theme = theme;
                    canvas.groundOffset = 0;
                    canvas.slingshotTarget = QPointF(900, 120);
                    image.fill(Qt::transparent);
                    {
                        // The inner block ends the painter before the pixels are read.
                        QPainter painter(&image);
                        painter.setRenderHint(QPainter::Antialiasing);
                        painter.setTransform(toView);
                        canvas.draw(painter);
                    }
                    const QRect bounds = SkitPlayer::drawnBounds(canvas, toView);
                    int outside = 0;
                    for (int y = 0; y < image.height(); ++y) {
                        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
                        for (int x = 0; x < image.width(); ++x)
                            outside += qAlpha(line[x]) > 0 && !bounds.contains(x, y);
                    }
                    EXPECT_EQ(outside, 0) << rawValue(kind) << " " << v << " " << rawValue(theme)
                                          << " at " << canvas.time;
                }
            }
        }
    }
}

TEST_F(PlayerFixture, AFrameRepaintsOnlyAroundTheLanesStrokes) {
    window->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return player->windowVisible(); }, testing::HANG_MS));
    // Until the floor's first event nothing is drawn and nothing needs repainting.
    EXPECT_TRUE(player->laneBounds(Lane::floor).isEmpty());
    // Allows up to 100 s of stage time, ample because the first start falls within 30 s.
    for (int i = 0; i < 400 && !player->stage().activeEvent(Lane::floor); ++i)
        advance(0.25);
    ASSERT_TRUE(player->stage().activeEvent(Lane::floor));
    advance(1);
    const QRect bounds = player->laneBounds(Lane::floor);
    EXPECT_FALSE(bounds.isEmpty());
    // A passer-by on the road is a strip at the foot of the window, not the window.
    EXPECT_LT(bounds.width() * bounds.height(), player->width() * player->height() / 4);
    EXPECT_GT(bounds.bottom(), player->height() / 2);
}

TEST_F(PlayerFixture, ClicksPassThroughTheOverlay) {
    EXPECT_TRUE(player->testAttribute(Qt::WA_TransparentForMouseEvents));
}

TEST(SkitPlayerStatic, GroundOffsetFollowsTheVisibleBottom) {
    struct Case {
        TheatreTheme theme;
        double bottom;
        std::optional<double> offset;
    };
    // The offset is the visible bottom less 1024, never above 0: 1008 gives -16, 980 gives -44,
    // 1100 gives 0. Below a limit per theme, 1008 for color and 980 for mineral, there is none.
    const Case cases[] = {
        {TheatreTheme::color, 1007, std::nullopt},
        {TheatreTheme::color, 1008, -16},
        {TheatreTheme::mineral, 979, std::nullopt},
        {TheatreTheme::mineral, 980, -44},
        {TheatreTheme::color, 1100, 0},
        {TheatreTheme::color, 1024, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SkitPlayer::groundOffset(c.theme, c.bottom), c.offset) << c.bottom;
    }
}

TEST_F(PlayerFixture, PlaysASeededProgrammeEndToEndOnTheStageClock) {
    window->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return player->windowVisible(); }, testing::HANG_MS));
    SkitStage& stage = player->stage();
    // Both bounds come from the first delay, which runs from 5 to 30 s.
    double firstStart = stage.nextStart().at(Lane::floor);
    EXPECT_GE(firstStart, 5);
    EXPECT_LT(firstStart, 30);

    int events = 0, framesWithInk = 0;
    std::optional<ProgrammeEvent> previous;
    // 28,800 steps of half a second: four hours of stage time, plus the extra second spent on each
    // drawn event.
    for (int step = 0; step < 4 * 3600 * 2; ++step) {
        advance(0.5, 0.5);
        auto active = stage.activeEvent(Lane::floor);
        // An event stays active over many steps, so it is compared with the last one seen and
        // counted once.
        if (active && active != previous) {
            ++events;
            previous = active;
            EXPECT_TRUE(player->lane(Lane::floor).drawingFrames());
            // Draw the frame the lane would show now, a second in.
            if (isOrdinary(active->kind) && active->kind != ProgrammeKind::bear) {
                advance(1);
                auto drawn = testing::drawOnCanvas([&](QPainter& p) { player->paintFrame(p); });
                EXPECT_TRUE(drawn.painterUnchanged);
                framesWithInk += drawn.inkedPixels > 0;
            }
        }
        // Between events the lane must stop its frames, or an idle overlay would keep repainting.
        if (!active) {
            EXPECT_FALSE(player->lane(Lane::floor).drawingFrames());
        }
    }
    EXPECT_GT(events, 50);
    EXPECT_GT(framesWithInk, 20);
}

TEST_F(PlayerFixture, ACanceledRunFinishesOnTheStageAndANewOneBegins) {
    window->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return player->windowVisible(); }, testing::HANG_MS));
    SkitStage& stage = player->stage();
    QUuid first = stage.playbackRuns().at(Lane::floor);
    // A theme change restarts the floor's playback; its event is dropped.
    advance(stage.nextStart().at(Lane::floor) + 0.5);
    // The clock is now half a second past the floor's first start, so there is an event to drop.
    player->setTheme(TheatreTheme::mineral);
    EXPECT_NE(stage.playbackRuns().at(Lane::floor), first);
    EXPECT_FALSE(stage.activeEvent(Lane::floor));
    // A change of the visible bottom that keeps the ground in view does not restart it.
    QUuid second = stage.playbackRuns().at(Lane::floor);
    // Under mineral the ground is in view from 980 up, so 1010 changes nothing, while 900 below
    // loses it and begins a new run.
    player->setVisibleBottom(1010);
    EXPECT_EQ(stage.playbackRuns().at(Lane::floor), second);
    player->setVisibleBottom(900);
    EXPECT_NE(stage.playbackRuns().at(Lane::floor), second);
}

TEST_F(PlayerFixture, TheSlingshotHitsTheFiguresOnlyWhereTheyWereAimedAt) {
    window->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return player->windowVisible(); }, testing::HANG_MS));
    player->setPlateFrame(QRectF(0, 0, 1024, 672));
    SkitStage& stage = player->stage();
    QRectF figures(600, 40, 60, 50);
    int hits = 0, misses = 0;
    for (int step = 0; step < 200 * 3600 && (hits < 1 || misses < 1); ++step) {
        // Set again on every step, because a hit clears the frame and the director offers no
        // slingshot without a target.
        stage.setBoysFrame(figures);
        advance(1, 1);
        auto active = stage.activeEvent(Lane::floor);
        if (!active || active->kind != ProgrammeKind::slingshot)
            continue;
        // The first slingshot finds the figures where it aimed and hits; the next sees them moved
        // by 30 while it plays and misses.
        bool moveAway = hits > 0;
        if (moveAway)
            stage.setBoysFrame(figures.translated(30, 0));
        int spins = stage.spinTrigger();
        // The stone reaches the target at 18 s of the skit, which at speed 1.3 is about 13.85 s on
        // the clock; the extra half second makes sure the outcome is settled.
        advance(18 / 1.3 + 0.5, 0.25);
        auto canvas = player->lane(Lane::floor).canvas();
        ASSERT_TRUE(canvas);
        ASSERT_TRUE(canvas->slingshotTarget);
        if (moveAway) {
            EXPECT_EQ(stage.spinTrigger(), spins);
            EXPECT_TRUE(canvas->missedShot);
            ++misses;
        } else {
            EXPECT_EQ(stage.spinTrigger(), spins + 1);
            EXPECT_FALSE(canvas->missedShot);
            EXPECT_EQ(stage.boysFrame(), std::nullopt);
            ++hits;
        }
        // Moves on past the slingshot just judged, or the next step would find it still active and
        // count it twice.
        advance(44 / 1.3, 1);
    }
    EXPECT_EQ(hits, 1);
    EXPECT_EQ(misses, 1);
}

}  // namespace
}  // namespace tarnbell
