/*
 * Checks how the scene changes between its day or welcome picture and the night, with the
 * fireworks, the sound cue, the skits and the repainted regions that go with it. Most tests hold
 * the view on a clock moved by hand: they start or stop a watch, set the time, then ask the model
 * for its progress or paint the backdrop and read one pixel. The sound goes to a fake output that
 * counts plays, and the cue is run by hand at chosen times. The tests of the cue timer, of
 * resizing and of partial frames also let real time pass in the event loop.
 */
#include "shell/scenery/vista_crossfade.h"

#include <memory>

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include "core/openings/alert_sound.h"
#include "tests/support/fake_alert_services.h"
#include "tests/support/hang_limit.h"

namespace tarnbell {
namespace {

// Pictures of one flat colour each: the day picture red, the welcome picture in its light tone
// (which the tint turns to (18, 30, 40)), the night sky blue. Other night layers are missing.
class CrossfadeFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        writeFlat("80-daytime-approved", QColor(255, 0, 0));
        writeFlat("81-welcome-two-tone-mineral", QColor(222, 223, 217));
        writeFlat("00-sky-stars-milky-way-glasslight", QColor(0, 0, 255));
        sound_ = std::make_shared<testing::FakeSoundOutput>();
        // Each sound name gets the same path, so the tests need no sound file: the fake output
        // only has to count.
        Sounds::install(sound_, [](std::string_view) { return std::string("/fixtures/hawk.wav"); });
    }
    // The installed output would otherwise stay in place for the tests that run after this one.
    void TearDown() override { Sounds::install(nullptr); }

    void writeFlat(const char* name, QColor colour) {
        QImage image(4, 4, QImage::Format_RGB32);
        image.fill(colour);
        ASSERT_TRUE(image.save(dir_.filePath(QString::fromLatin1(name) + ".png")));
    }

    std::unique_ptr<VistaCrossfade> make(VistaAppearance day, bool watching,
                                         bool reduceMotion = false) {
        // Both clocks read now_, so the times of the change and of the moving scenery cannot drift
        // apart. They also hold the fixture's address, so a view must not outlive its test.
        SceneClocks clocks{[this] { return now_; }, [this] { return now_; }};
        auto view = std::make_unique<VistaCrossfade>(
            day, watching, [this] { return muted_; }, [] { playSound(); }, reduceMotion, nullptr,
            clocks);
        // Set before the view gets its size and is shown, so that it composes the flat test
        // pictures and not the shipped ones.
        view->setResourceDirectory(dir_.path());
        view->resize(96, 64);
        // Changes play only on screen.
        view->show();
        return view;
    }

    // Moves the clock and leaves it there, so a setWatching() after this call starts at the time
    // given here. The pixel lies at half the width but near the bottom. At 96 x 64 the canvas is
    // drawn at 1/16, so the pixel shows about canvas point (776, 968), away from the waterfall
    // near x 1300 and the fire near x 519, whose strokes would change the flat colour.
    QColor centreAt(VistaCrossfade& view, double time) {
        now_ = time;
        QImage image(96, 64, QImage::Format_ARGB32_Premultiplied);
        // A backdrop that painted nothing here would read as black, which is none of the expected
        // colours.
        image.fill(Qt::black);
        QPainter painter(&image);
        view.paintBackdrop(painter, QSizeF(96, 64));
        painter.end();
        return image.pixelColor(48, 60);
    }

    QTemporaryDir dir_;
    std::shared_ptr<testing::FakeSoundOutput> sound_;
    double now_ = 100;
    bool muted_ = false;
};

TEST_F(CrossfadeFixture, FirstShownWhileWatchingIsNightAtOnceAndSilent) {
    auto view = make(VistaAppearance::day, true);
    // The same moment as the first showing: a crossfade that had only begun would still read red.
    EXPECT_EQ(centreAt(*view, 100), QColor(0, 0, 255));
    EXPECT_FALSE(view->model().soundCueDue());
    now_ = 101;
    view->runDueSoundCue();
    EXPECT_EQ(sound_->plays(), 0);
}

TEST_F(CrossfadeFixture, FireworksCrossfadeOnTheOrangePlateEndsInTheNightPicture) {
    auto view = make(VistaAppearance::day, false);
    EXPECT_EQ(centreAt(*view, 100), QColor(255, 0, 0));
    view->setWatching(true);
    EXPECT_TRUE(view->model().usesFireworks());
    EXPECT_EQ(centreAt(*view, 100.5), QColor(255, 0, 0)) << "progress 0.156: day still whole";
    // The change takes 3.2 s and the fade is half done at progress 0.24, which is 0.768 s in. An
    // even mix of red and blue gives about 127.5 in each channel.
    const QColor fading = centreAt(*view, 100 + 0.24 * 3.2);
    EXPECT_NEAR(fading.red(), 128, 3) << "half way through the fade";
    EXPECT_NEAR(fading.blue(), 127, 3);
    EXPECT_TRUE(view->model().showsFireworks(100 + 0.24 * 3.2));
    EXPECT_EQ(centreAt(*view, 103.2), QColor(0, 0, 255));
    EXPECT_FALSE(view->model().showsFireworks(103.2));
    EXPECT_FALSE(view->model().isAnimating(103.2));

    // Back to day over 0.28 s, without fireworks.
    now_ = 110;
    view->setWatching(false);
    EXPECT_FALSE(view->model().showsFireworks(110.1));
    // The way back has its own, shorter length: 0.14 s of 0.28 s is half.
    EXPECT_NEAR(view->model().progress(110.14), 0.5, 1e-9);
    EXPECT_EQ(centreAt(*view, 110.28), QColor(255, 0, 0));
}

TEST_F(CrossfadeFixture, TheWelcomePlateDissolvesLinearlyAndStaysSilent) {
    auto view = make(VistaAppearance::welcome, false);
    EXPECT_EQ(centreAt(*view, 100), QColor(18, 30, 40));
    view->setWatching(true);
    EXPECT_FALSE(view->model().usesFireworks());
    EXPECT_FALSE(view->model().soundCueDue());
    // A quarter of the 0.28 s dissolve has passed, 0.07 s, and with a straight line that leaves
    // 0.75 of the day.
    EXPECT_NEAR(view->model().dayOpacity(100.07), 0.75, 1e-9);
    EXPECT_EQ(centreAt(*view, 100.28), QColor(0, 0, 255));
}

TEST_F(CrossfadeFixture, ReduceMotionSwitchesAtOnceAndTheOrangeCueStillSounds) {
    auto view = make(VistaAppearance::day, false, true);
    view->setWatching(true);
    EXPECT_FALSE(view->model().usesFireworks());
    EXPECT_EQ(centreAt(*view, 100), QColor(0, 0, 255));
    // The cue keeps its delay of 0.42 s although the picture has already changed.
    now_ = 100.42;
    view->runDueSoundCue();
    EXPECT_EQ(sound_->plays(), 1);
}

TEST_F(CrossfadeFixture, ChangingThePlateWhileWatchingStartsTheNewStageAtNight) {
    auto view = make(VistaAppearance::day, false);
    view->setWatching(true);
    now_ = 100.2;
    // 0.2 s in, the fireworks are still running and the cue is not yet due. The new plate takes
    // over neither: its progress is 1 at once and the cue is dropped.
    view->setDay(VistaAppearance::welcome);
    EXPECT_DOUBLE_EQ(view->model().progress(100.2), 1);
    EXPECT_EQ(centreAt(*view, 100.2), QColor(0, 0, 255));
    now_ = 101;
    view->runDueSoundCue();
    EXPECT_EQ(sound_->plays(), 0);
}

struct CueCase {
    const char* what;
    // Things done at 0.2 s after the start (the cue is due at 0.42 s).
    std::function<void(VistaCrossfade&, bool& muted)> meanwhile;
    // Plays added by this case alone; the fake output's count runs on through the whole table.
    int plays;
};

TEST_F(CrossfadeFixture, TheCueSoundsOnceAfterFortyTwoHundredthsUnlessCalledOff) {
    const CueCase cases[] = {
        {"left alone", [](VistaCrossfade&, bool&) {}, 1},
        {"stopped", [](VistaCrossfade& v, bool&) { v.setWatching(false); }, 0},
        {"plate changed", [](VistaCrossfade& v, bool&) { v.setDay(VistaAppearance::welcome); }, 0},
        {"muted", [](VistaCrossfade&, bool& muted) { muted = true; }, 0},
        {"muted then unmuted",
         [](VistaCrossfade&, bool& muted) {
             // Passes through muted and back before the cue is due, so a mute that has been lifted
             // by then does not cost the sound.
             muted = true;
             muted = false;
         },
         1},
        {"hidden", [](VistaCrossfade& v, bool&) { v.hide(); }, 0},
    };
    for (const CueCase& c : cases) {
        const int before = sound_->plays();
        muted_ = false;
        now_ = 100;
        auto view = make(VistaAppearance::day, false);
        view->show();
        view->setWatching(true);
        now_ = 100.2;
        c.meanwhile(*view, muted_);
        now_ = 100.41;
        view->runDueSoundCue();
        EXPECT_EQ(sound_->plays(), before) << c.what << ": too early";
        now_ = 100.42;
        view->runDueSoundCue();
        // A second run long after the cue, to show that it does not sound again.
        now_ = 105;
        view->runDueSoundCue();
        EXPECT_EQ(sound_->plays() - before, c.plays) << c.what;
    }
}

TEST_F(CrossfadeFixture, AWatchChangedOffScreenComesBackSettledAndSilent) {
    // Started while hidden (a watch begun at launch, the window opened much later), then seen.
    auto hidden = make(VistaAppearance::day, false);
    hidden->hide();
    hidden->setWatching(true);
    EXPECT_FALSE(hidden->model().soundCueDue()) << "no cue armed off screen";
    // Far past both the cue and the change, so a cue or a start time kept from the hidden start
    // would show up now.
    now_ = 5000;
    hidden->show();
    hidden->runDueSoundCue();
    EXPECT_EQ(sound_->plays(), 0);
    EXPECT_FALSE(hidden->model().showsFireworks(5000));
    EXPECT_EQ(centreAt(*hidden, 5000), QColor(0, 0, 255)) << "night at once";

    // Seen night, put away while stopped and started again (the list of openings in front),
    // then shown: night at once, no second fireworks.
    now_ = 100;
    auto away = make(VistaAppearance::day, true);
    away->hide();
    away->setWatching(false);
    away->setWatching(true);
    away->show();
    // The clock has not moved since the watch was started again, so a change that was animating
    // would still have progress 0.
    EXPECT_DOUBLE_EQ(away->model().progress(100), 1);
    EXPECT_FALSE(away->model().showsFireworks(100));
    now_ = 101;
    away->runDueSoundCue();
    EXPECT_EQ(sound_->plays(), 0);
}

// A step of a resize at night composes only the night picture; the day picture, hidden behind
// it, is composed ahead once the resize has settled, so it is ready when the watch ends.
TEST_F(CrossfadeFixture, AResizeComposesThePictureNotOnShowOnceItSettles) {
    auto view = make(VistaAppearance::day, true);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return view->picturesPrepared(QSize(96, 64)); }, testing::HANG_MS));
    for (const QSize size : {QSize(160, 100), QSize(120, 90)}) {
        view->resize(size);
        // Asked straight after the resize, before the event loop has run, so the settling cannot
        // have happened yet.
        EXPECT_FALSE(view->picturesPrepared(size)) << "the day picture waits for the settling";
        EXPECT_TRUE(QTest::qWaitFor([&] { return view->picturesPrepared(size); }, testing::HANG_MS))
            << size.width() << " x " << size.height();
    }
}

TEST_F(CrossfadeFixture, TheCueTimerPlaysTheAlertSoundOncePerStart) {
    // Built without the fixture's clocks, and nothing here runs the cue by hand: only the view's
    // own timer can play it.
    VistaCrossfade view(
        VistaAppearance::day, false, [] { return false; }, [] { playSound(); });
    view.setResourceDirectory(dir_.path());
    view.resize(96, 64);
    view.show();
    for (int start = 1; start <= 2; ++start) {
        view.setWatching(true);
        EXPECT_TRUE(QTest::qWaitFor([&] { return sound_->plays() >= start; }, testing::HANG_MS));
        // Time for a wrongly repeated cue to arrive before the count is checked.
        QTest::qWait(100);
        EXPECT_EQ(sound_->plays(), start);
        view.setWatching(false);
    }
}

}  // namespace
}  // namespace tarnbell

namespace tarnbell {
namespace {

TEST_F(CrossfadeFixture, TheSkitsPlayOverTheDayPictureOnlyWhileItMoves) {
    auto view = make(VistaAppearance::day, false);
    view->show();
    QApplication::processEvents();
    EXPECT_EQ(view->skits().geometry(), view->rect());
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->skits().lanesEnabled(); }, testing::HANG_MS));
    view->setWatching(true);
    // Checked with no event loop run in between, so the lanes must stop inside setWatching()
    // itself; the same goes for their return below.
    EXPECT_FALSE(view->skits().lanesEnabled()) << "a watch stops them at once";
    view->setWatching(false);
    EXPECT_TRUE(view->skits().lanesEnabled());
    view->resize(300, 120);
    EXPECT_EQ(view->skits().geometry(), view->rect());
}

TEST_F(CrossfadeFixture, FramesRepaintTheWholeBackdropOnlyWhileThePicturesChange) {
    auto view = make(VistaAppearance::day, false);
    view->resize(1024, 672);
    const QRegion whole(view->rect());
    const auto small = [&](const QRegion& region) {
        int area = 0;
        for (const QRect& rect : region)
            area += rect.width() * rect.height();
        // The rectangles of a region do not overlap, so their areas add up. An empty region is
        // refused too, since it would pass as small although nothing was repainted.
        return !region.isEmpty() && area < 1024 * 672 / 10;
    };
    now_ = 100;
    const QRegion day = view->frameRegion();
    EXPECT_TRUE(small(day)) << "the waterfall's streaks";

    view->setWatching(true);
    now_ = 101;
    EXPECT_EQ(view->frameRegion(), whole) << "fireworks and the fade";
    // The change ended at 103.2, yet this first frame after it must still cover everything, or
    // parts of the last mixed picture would stay. Only the next call gives the small night region,
    // so the order of these calls matters.
    now_ = 103.3;
    EXPECT_EQ(view->frameRegion(), whole) << "the frame that shows the change finished";
    now_ = 103.4;
    const QRegion night = view->frameRegion();
    EXPECT_TRUE(small(night)) << "the fall, the fire and the smoke";
    EXPECT_NE(night, day);

    view->setReduceMotion(true);
    now_ = 104;
    // The result is dropped on purpose: the switch to stillness may need one more frame, and the
    // region is empty from the second call on.
    view->frameRegion();
    EXPECT_TRUE(view->frameRegion().isEmpty()) << "nothing moves under Reduce Motion";
}

// The backdrop repaints only where the overlays and the skits move; what the window then holds
// must be what a whole frame draws at the same moment, or moving skits leave smears. The offscreen
// platform's grab reads the window's kept pixels, so it shows what the partial frames left.
TEST_F(CrossfadeFixture, PartialFramesLeaveTheWindowAsAWholeFrameDrawsIt) {
    QWidget window;
    window.resize(512, 336);
    auto view = make(VistaAppearance::day, false);
    // The view now has two owners. It is declared after the window and so is deleted first, which
    // takes it off the window's list of children.
    view->setParent(&window);
    view->setGeometry(window.rect());
    SkitStage stage(2024, ProgrammeConfiguration::standard(), nullptr, [this] { return now_; });
    view->setSkitStage(&stage);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, testing::HANG_MS));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->skits().lanesEnabled(); }, testing::HANG_MS));
    const auto advance = [&](double seconds) {
        // Small steps with the due work run at each one, so that no start or end of a skit is
        // jumped over.
        for (double done = 0; done < seconds; done += 0.25) {
            now_ += 0.25;
            view->skits().runDueWork();
        }
    };
    // At most 400 steps, 100 s on the scene clock; if no skit has started by then, the assertion
    // fails instead of the loop running for ever.
    for (int i = 0; i < 400 && !stage.activeEvent(ProgrammeLane::floor); ++i)
        advance(0.25);
    ASSERT_TRUE(stage.activeEvent(ProgrammeLane::floor));
    // Frames come from the real frame timers while the scene clock steps on.
    for (int i = 0; i < 8; ++i) {
        advance(0.25);
        QTest::qWait(80);
    }
    // Without a skit on show the comparison below would pass without testing anything.
    ASSERT_FALSE(view->skits().laneBounds(ProgrammeLane::floor).isEmpty());

    // Counts the pixels in which the window's kept picture differs from one drawn afresh. The
    // clock stands still between the two, so both show the same moment.
    const auto differingPixels = [&] {
        const QImage kept = window.screen()
                                ->grabWindow(window.winId())
                                .toImage()
                                .convertToFormat(QImage::Format_RGB32);
        QImage whole(window.size(), QImage::Format_RGB32);
        whole.fill(Qt::black);
        window.render(&whole);
        EXPECT_EQ(kept.size(), whole.size());
        int differing = 0;
        // A wrong size is only reported above and does not stop the function, so the loops keep to
        // the part both images have.
        for (int y = 0; y < std::min(kept.height(), whole.height()); ++y) {
            for (int x = 0; x < std::min(kept.width(), whole.width()); ++x) {
                const QRgb a = kept.pixel(x, y);
                const QRgb b = whole.pixel(x, y);
                // The comparison binds last: the three channel differences are summed, and the
                // pixel counts once if they exceed 6. Differences of 2, 2 and 2 pass; 3, 2 and 2
                // count.
                differing += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
                                 std::abs(qBlue(a) - qBlue(b)) >
                             6;
            }
        }
        return differing;
    };
    EXPECT_EQ(differingPixels(), 0) << "while the skit moves";
    // Past the skit's end its last frame is cleared away.
    for (int i = 0; i < 8 && stage.activeEvent(ProgrammeLane::floor); ++i) {
        advance(1);
        QTest::qWait(80);
    }
    ASSERT_FALSE(stage.activeEvent(ProgrammeLane::floor));
    // The skit may have ended in the last step, so the frame that clears it gets time to be
    // painted.
    QTest::qWait(80);
    EXPECT_EQ(differingPixels(), 0) << "after it ended";
}

}  // namespace
}  // namespace tarnbell
