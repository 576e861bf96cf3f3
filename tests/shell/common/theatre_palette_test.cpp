/*
 * Checks the two theatre themes: their colours, the raw values that name them, and the cliff
 * outlines with the lookups that read them. The outline rules come before the lookups for a
 * reason: finding a point by y on the face or by x on the ledge works only while those coordinates
 * run strictly one way. Both kinds of lookup interpolate between neighbouring points and hold the
 * end values outside them.
 */
#include "shell/common/theatre_palette.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tarnbell {
namespace {

TEST(TheatrePalette, MineralTurnsEveryColourIntoChalkAndColourKeepsItExactly) {
    // The three components are ignored under the mineral theme, so the ink and sand below come out
    // as the same chalk.
    QColor chalk = theatre::color(TheatreTheme::mineral, 0.9, 0.1, 0.3);
    EXPECT_EQ(chalk, QColor(222, 223, 217));
    EXPECT_EQ(theatre::ink(TheatreTheme::mineral), chalk);
    EXPECT_EQ(theatre::sand(TheatreTheme::mineral), chalk);

    QColor asked = theatre::color(TheatreTheme::color, 0.25, 0.5, 0.75);
    // QColor keeps 16 bits a channel.
    EXPECT_NEAR(asked.redF(), 0.25, 1e-4);
    EXPECT_NEAR(asked.greenF(), 0.5, 1e-4);
    EXPECT_NEAR(asked.blueF(), 0.75, 1e-4);
    EXPECT_EQ(asked.alphaF(), 1.0f);
    EXPECT_EQ(theatre::ink(TheatreTheme::color), QColor(16, 38, 53));
    EXPECT_EQ(theatre::sand(TheatreTheme::color), QColor(244, 223, 182));
    EXPECT_EQ(theatre::slate(), QColor(36, 58, 73));
}

TEST(TheatrePalette, RawValuesRoundTripAndOthersGiveNoTheme) {
    for (TheatreTheme theme : ALL_THEATRE_THEMES) {
        EXPECT_EQ(theatreThemeFromRaw(rawValue(theme)), theme);
    }
    // Raw values must match exactly; a near spelling gives no theme instead of a default one.
    EXPECT_EQ(theatreThemeFromRaw("colour"), std::nullopt);
    EXPECT_EQ(theatreThemeFromRaw(""), std::nullopt);
}

TEST(TheatrePalette, OutlinesKeepTheirInvariants) {
    for (TheatreTheme theme : ALL_THEATRE_THEMES) {
        const CliffOutline& outline = theatre::cliffOutline(theme);
        // These stop the test before front() and back() are called on an empty outline, which
        // would be undefined.
        ASSERT_GE(outline.face.size(), 2u);
        ASSERT_GE(outline.ledge.size(), 2u);
        // The face and the ledge share their last point, so the two lines meet without a gap.
        EXPECT_EQ(outline.face.back(), outline.ledge.back());
        EXPECT_EQ(outline.ledge.front().x(), 0);
        for (size_t i = 1; i < outline.face.size(); ++i) {
            // With y growing downwards, the face runs from the foot up. Equal neighbours are ruled
            // out too, as they would leave an interpolation step with no height to divide by.
            EXPECT_LT(outline.face[i].y(), outline.face[i - 1].y());
        }
        for (size_t i = 1; i < outline.ledge.size(); ++i) {
            EXPECT_GT(outline.ledge[i].x(), outline.ledge[i - 1].x());
        }
    }
    EXPECT_EQ(theatre::cliffOutline(TheatreTheme::color).face.size(), 26u);
    EXPECT_EQ(theatre::cliffOutline(TheatreTheme::color).climbStartY, 555);
    EXPECT_EQ(theatre::cliffOutline(TheatreTheme::mineral).climbStartY, 720);
}

TEST(TheatrePalette, LookupsReadTheOutlinesAndHoldTheirEnds) {
    const CliffOutline& colour = theatre::cliffOutline(TheatreTheme::color);
    const CliffOutline& mineral = theatre::cliffOutline(TheatreTheme::mineral);
    struct Case {
        const char* what;
        double got;
        double want;
    };
    // keyframeValue goes from x to y and keyframeTime from y to x. The mineral case lies 21/57 of
    // the way along a segment that loses 14 in x from 294, giving about 288.84. NaN falls to
    // opposite ends: the ledge answers with its last point, the face with its first.
    const Case cases[] = {
        {"ledge at 100", keyframeValue(colour.ledge, 100), 334},
        {"ledge left of the canvas", keyframeValue(colour.ledge, -5), 307},
        {"ledge at a breakpoint", keyframeValue(colour.ledge, 8), 310},
        {"ledge past the top", keyframeValue(colour.ledge, 400), 386},
        {"ledge at NaN", keyframeValue(colour.ledge, std::nan("")), 386},
        {"face below the foot", keyframeTime(colour.face, 590), 351},
        {"face at the foot", keyframeTime(colour.face, 586), 351},
        {"face at 578", keyframeTime(colour.face, 578), 349},
        {"face above the top", keyframeTime(colour.face, 382), 319},
        {"face at 390", keyframeTime(colour.face, 390), 318.5},
        {"face at NaN", keyframeTime(colour.face, std::nan("")), 351},
        {"mineral face at 700", keyframeTime(mineral.face, 700), 294 - 21.0 / 57 * 14},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(c.got, c.want, 1e-9) << c.what;

    // One point has no segment to interpolate, so its value holds on both sides.
    const QPointF single[] = {{3, 7}};
    EXPECT_EQ(keyframeValue(single, -100), 7);
    EXPECT_EQ(keyframeValue(single, 100), 7);
}

}  // namespace
}  // namespace tarnbell
