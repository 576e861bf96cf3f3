/*
 * Checks the fixed numbers behind the scenery: how the 1536 x 1024 canvas is laid over a view,
 * which layers make up the night, and where the moving overlays stand at a given time. The motion
 * functions depend on the time passed in, so most tests compare single values with no clock or
 * window. The last tests draw the overlays into transparent images and count the inked pixels,
 * first against known places and then against the region the view says it will repaint.
 */
#include "shell/scenery/vista_motion.h"

#include <cmath>

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include "shell/scenery/native_vista_view.h"

namespace tarnbell {
namespace {

TEST(VistaGeometry, TheCanvasCoversAndCentresAtSeveralSizes) {
    struct Case {
        double w, h, scale, visibleBottom;
        QPointF topLeftShown;  // the canvas point at the view's top-left corner
    };
    // The scale is the larger of w / 1536 and h / 1024, so the canvas covers the view and the
    // excess is cut equally on both sides. For 1024 x 672 that is 2/3 rather than 0.656; 672 /
    // (2/3) = 1008 canvas rows are shown, which leaves out 8 at the top and 8 at the bottom.
    const Case cases[] = {
        {1536, 1024, 1, 1024, {0, 0}},
        {3072, 1024, 2, 768, {0, 256}},
        {1536, 2048, 2, 1024, {384, 0}},
        {1024, 672, 2.0 / 3, 1016, {0, 8}},
    };
    for (const Case& c : cases) {
        const VistaGeometry g = vistaGeometry(QSizeF(c.w, c.h));
        EXPECT_DOUBLE_EQ(g.scale, c.scale) << c.w << "x" << c.h;
        EXPECT_NEAR(g.visibleBottom, c.visibleBottom, 1e-9) << c.w << "x" << c.h;
        const QPointF shown = g.canvasToView.inverted().map(QPointF(0, 0));
        EXPECT_NEAR(shown.x(), c.topLeftShown.x(), 1e-9) << c.w << "x" << c.h;
        EXPECT_NEAR(shown.y(), c.topLeftShown.y(), 1e-9) << c.w << "x" << c.h;
        // The canvas centre is always the view centre.
        const QPointF centre = g.canvasToView.map(QPointF(768, 512));
        EXPECT_NEAR(centre.x(), c.w / 2, 1e-9);
        EXPECT_NEAR(centre.y(), c.h / 2, 1e-9);
    }
}

TEST(VistaGeometry, TheSkyVariableChoosesTheFirstNightLayer) {
    const struct {
        const char* value;
        const char* first;
    } cases[] = {{"approved", "00-sky-stars-milky-way"},
                 {"Approved", "00-sky-stars-milky-way-glasslight"},
                 {"", "00-sky-stars-milky-way-glasslight"},
                 {nullptr, "00-sky-stars-milky-way-glasslight"}};
    const QByteArray saved = qgetenv("TARNBELL_SKY");
    // Kept apart from the value, because qgetenv() gives an empty array both for an unset and for
    // an empty variable.
    const bool had = qEnvironmentVariableIsSet("TARNBELL_SKY");
    for (const auto& c : cases) {
        if (c.value) {
            qputenv("TARNBELL_SKY", c.value);
        } else {
            qunsetenv("TARNBELL_SKY");
        }
        // Called anew for each case: the variable is read on every call, not once per process.
        // Only the exact lower-case value changes the sky.
        const QStringList layers = nightVistaLayers();
        EXPECT_EQ(layers.size(), 13);
        EXPECT_EQ(layers.first(), c.first) << (c.value ? c.value : "(unset)");
        EXPECT_EQ(layers.last(), "71-el-cap-surface-cleanup");
    }
    if (had) {
        qputenv("TARNBELL_SKY", saved);
    } else {
        qunsetenv("TARNBELL_SKY");
    }
}

TEST(DayVistaMotion, StreakPhasesRepeatEveryFiveAndAHalfSeconds) {
    EXPECT_DOUBLE_EQ(coolStreakDashPhase(0), 0);
    EXPECT_NEAR(warmStreakDashPhase(0), -66.88, 1e-9);
    EXPECT_NEAR(coolStreakDashPhase(5.5), coolStreakDashPhase(0), 1e-9);
    EXPECT_NEAR(warmStreakDashPhase(5.5), warmStreakDashPhase(0), 1e-9);
    // Half way through the period. The checks above would also hold for a phase that stood still;
    // this one shows that it moves.
    EXPECT_NEAR(coolStreakDashPhase(2.75), -76, 1e-9);
}

TEST(DayVistaMotion, SkylineInterpolatesAndHoldsItsEnds) {
    // Left of x 4 and right of x 1532 the height of that end is held, as -100 and 2000 show. A NaN
    // takes the height of the right end.
    const struct {
        double x, y;
    } cases[] = {{8, 514.2},    {500, 889.6},  {-100, 513.6},       {4, 513.6},
                 {2000, 645.6}, {1532, 645.6}, {8 * 33 + 4, 567.6}, {std::nan(""), 645.6}};
    for (const auto& c : cases)
        EXPECT_NEAR(vistaSkylineY(c.x), c.y, 1e-9) << c.x;
}

TEST(NightVistaMotion, ItsMotionsStartWhereExpected) {
    EXPECT_NEAR(nightFallOpacity(0), 0.294, 1e-12);
    EXPECT_DOUBLE_EQ(nightFallDashPhase(0), 0);
    const CampfireMotion m = campfireMotion(0);
    EXPECT_DOUBLE_EQ(m.flicker, 0.92);
    EXPECT_DOUBLE_EQ(m.sway, 0);
    EXPECT_DOUBLE_EQ(m.lift, 0.96);
    EXPECT_DOUBLE_EQ(smokeOpacity(smokeCycle(0, 5, 0)), 0);
    EXPECT_NEAR(smokeOpacity(smokeCycle(0, 6, 0.37)), 0.1010, 1e-4);
    // The last argument is the part of the cycle already gone at time 0, and whole turns are
    // dropped: 5/5 + 0 = 1 becomes 0, and below 6/6 + 0.37 = 1.37 becomes 0.37.
    EXPECT_NEAR(smokeCycle(5, 5, 0), 0, 1e-12) << "plume A starts a new cycle after 5 s";
    EXPECT_NEAR(smokeCycle(6, 6, 0.37), 0.37, 1e-12);
}

TEST(NightVistaMotion, APlumeTakesItsPointsAsControlAndEndPairs) {
    const double seven[7][2] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}};
    const QPainterPath path = smokePlumePath(seven, 7, 0.25);
    // A move and three quadratics (Qt stores each as a cubic: three elements).
    EXPECT_EQ(path.elementCount(), 1 + 3 * 3);
    // The second point would be a control point with no end point to go with it, so it adds no
    // curve.
    const double two[2][2] = {{519, 969}, {510, 957}};
    const QPainterPath dot = smokePlumePath(two, 2, 0.25);
    EXPECT_EQ(dot.elementCount(), 1) << "two points make only the move";
}

TEST(VistaMotion, OverlaysDrawOnTheirPlaces) {
    // The day streaks run down the waterfall near x 1300; the night fire burns near (519, 975).
    QImage day(1536, 1024, QImage::Format_ARGB32_Premultiplied);
    day.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixels are read.
        QPainter painter(&day);
        DayVistaMotion{1000, std::nullopt, std::nullopt}.draw(painter);
    }
    QImage night(1536, 1024, QImage::Format_ARGB32_Premultiplied);
    night.fill(Qt::transparent);
    {
        QPainter painter(&night);
        NightVistaMotion{1000}.draw(painter);
    }
    // Counts the pixels with any ink at all, however faint. QRect's bottom() and right() are the
    // last row and column inside it, hence the <= in both loops.
    auto inked = [](const QImage& image, QRect area) {
        int count = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                count += qAlpha(image.pixel(x, y)) > 0;
        return count;
    };
    EXPECT_GT(inked(day, QRect(1290, 675, 30, 235)), 20);
    EXPECT_EQ(inked(day, QRect(0, 0, 1536, 670)), 0);
    EXPECT_GT(inked(night, QRect(505, 965, 30, 20)), 20);
    EXPECT_GT(inked(night, QRect(1265, 805, 45, 115)), 5);
    EXPECT_EQ(inked(night, QRect(0, 0, 1536, 800)), 0);
}

// A settled landscape repaints only where its overlay moves, so that region must hold every
// pixel the overlay inks at any moment; the pictures come from an empty folder, so all that is
// drawn is overlay. Three window shapes, day and night, a spread of moments.
TEST(NativeVistaView, TheMotionRegionHoldsEveryStrokeOfTheOverlay) {
    for (VistaAppearance appearance : {VistaAppearance::day, VistaAppearance::night}) {
        NativeVistaView view(appearance);
        view.setResourceDirectory(QStringLiteral("/nonexistent-vista-folder"));
        view.setMotionEnabled(true);
        // The narrow shape is the special one. At 600 x 900 the scale is about 0.88 and only
        // canvas x 427 to 1109 is in view, so the waterfall near x 1300 is cut off while the fire
        // near x 519 stays.
        for (const QSize size : {QSize(1024, 672), QSize(1536, 1024), QSize(600, 900)}) {
            const QRegion region = view.motionRegion(QSizeF(size));
            int area = 0;
            for (const QRect& rect : region)
                area += rect.width() * rect.height();
            // Without this limit a region covering the whole window would pass the test below.
            EXPECT_LT(area, size.width() * size.height() / 10) << "a small part of the window";
            QImage image(size, QImage::Format_ARGB32_Premultiplied);
            int inked = 0;
            int outside = 0;
            for (int i = 0; i < 40; ++i) {
                // Forty moments over 14.4 s, more than two rounds of the 5.5 s streaks and of the
                // 5 s and 6 s smoke. The step does not divide those periods evenly, so each round
                // is met at other phases.
                const double t = 1000 + i * 0.37;
                image.fill(Qt::transparent);
                QPainter painter(&image);
                view.paint(painter, QSizeF(size), t, t);
                painter.end();
                for (int y = 0; y < image.height(); ++y) {
                    // The format has 32 bits a pixel, so a row can be read as QRgb values; only
                    // the alpha is used.
                    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
                    for (int x = 0; x < image.width(); ++x) {
                        if (qAlpha(line[x]) == 0)
                            continue;
                        ++inked;
                        outside += !region.contains(QPoint(x, y));
                    }
                }
            }
            // A narrow window may not show the waterfall at all; then nothing needs repainting.
            EXPECT_EQ(inked == 0, region.isEmpty());
            EXPECT_EQ(outside, 0) << int(appearance) << " at " << size.width() << "x"
                                  << size.height();
        }
    }
}

TEST(NativeVistaView, AStillSceneHasNoMotionRegion) {
    const QSizeF size(1024, 672);
    NativeVistaView day(VistaAppearance::day);
    EXPECT_TRUE(day.motionRegion(size).isEmpty()) << "motion off";
    day.setMotionEnabled(true);
    // Motion stays enabled here, so it is Reduce Motion alone that empties the region.
    day.setReduceMotion(true);
    EXPECT_TRUE(day.motionRegion(size).isEmpty()) << "Reduce Motion";
    NativeVistaView welcome(VistaAppearance::welcome);
    welcome.setMotionEnabled(true);
    EXPECT_TRUE(welcome.motionRegion(size).isEmpty()) << "the welcome plate has no overlay";
}

}  // namespace
}  // namespace tarnbell
