/*
 * Checks the figures' look and placement: plate colours and sizes, outline points, the pose
 * transform, the painted pixels and the anchor point among window chrome. Outlines and transforms
 * work in a 56 by 52 box whose top middle, (28, 0), is the pivot. The anchor tests work in window
 * coordinates, where a position from 0 to 1 is spread over the free stretches of a band.
 */
#include "shell/scenery/hanging_figures_style.h"

#include <cmath>

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

namespace tarnbell {
namespace {

// Compares both coordinates separately. A failure is reported at these lines, not at the caller's.
void expectNear(QPointF actual, QPointF expected, double tolerance = 1e-9) {
    EXPECT_NEAR(actual.x(), expected.x(), tolerance);
    EXPECT_NEAR(actual.y(), expected.y(), tolerance);
}

TEST(HangingFiguresStyle, EachPlateHasItsColoursOnTheRoundSilhouette) {
    const HangingFiguresStyle orange(ComposePlate::orange);
    const HangingFiguresStyle mineral(ComposePlate::mineral);
    EXPECT_EQ(orange.bodyHex, "#17344B");
    EXPECT_EQ(orange.detailHex, "#B95632");
    EXPECT_EQ(mineral.bodyHex, "#A3AFB5");
    EXPECT_EQ(mineral.detailHex, "#D0CDC3");
    // The plates differ in their two colours only; shape, opacity and size are shared.
    for (const auto& style : {orange, mineral}) {
        EXPECT_EQ(style.silhouette, HangingFiguresSilhouette::round);
        EXPECT_EQ(style.bodyOpacity, 0.24);
        EXPECT_EQ(style.detailOpacity, 0.46);
        EXPECT_EQ(style.width, 56);
        EXPECT_EQ(style.height, 52);
        EXPECT_EQ(style.leadingInset, 136);
        EXPECT_EQ(style.restingTilt, -1.2);
    }
}

TEST(HangingFiguresStyle, OutlinesLandOnTheirUnitPoints) {
    const QRectF rect(0, 0, 56, 52);
    const QPainterPath body = hangingFiguresBodyPath(HangingFiguresSilhouette::round, rect);
    // The unit point (0.4, 0) scaled by 56 by 52. The end of the fifth cubic below is (0.69,
    // 0.82), scaled the same way.
    expectNear(body.elementAt(0), QPointF(22.4, 0));
    // Element 0 is the move; each cubic takes three elements, its end last.
    expectNear(body.elementAt(5 * 3), QPointF(38.64, 42.64));

    const QPainterPath stubble = hangingFiguresStubblePath(HangingFiguresSilhouette::round, rect);
    // Qt keeps a quadratic as a cubic whose first control lies 2/3 of the way to the quadratic's.
    const QPointF start = stubble.elementAt(0);
    expectNear(start, QPointF(11.76, 23.92));
    // Multiplying by 1.5 undoes the 2/3 and gives back the quadratic's own control point.
    expectNear(start + (QPointF(stubble.elementAt(1)) - start) * 1.5, QPointF(10.92, 22.256));
    expectNear(stubble.elementAt(3), QPointF(8.4, 21.84));
    EXPECT_EQ(stubble.elementCount(), 5 * 4) << "five open strokes, each a move and a curve";
    EXPECT_TRUE(stubble.elementAt(4).isMoveTo());

    const QPainterPath cut = hangingFiguresBodyPath(HangingFiguresSilhouette::cutPaper, rect);
    expectNear(cut.elementAt(0), QPointF(0.37 * 56, 0));
    expectNear(cut.elementAt(1), QPointF(0.33 * 56, 0.19 * 52));
}

TEST(HangingFiguresStyle, PosesTurnAboutTheTopMiddleAndRestIsTheTiltedStill) {
    const HangingFiguresStyle style(ComposePlate::orange);
    const QTransform still = hangingFiguresTransform(style);
    // The top middle stays put under the resting tilt; the bottom middle swings a little left.
    expectNear(still.map(QPointF(28, 0)), QPointF(28, 0));
    const double a = -1.2 * M_PI / 180;
    // The sine of -1.2 degrees is about -0.021, which puts the point near (29.09, 51.99).
    expectNear(still.map(QPointF(28, 52)), QPointF(28 - 52 * std::sin(a), 52 * std::cos(a)));

    // A pose's turn is added to the resting tilt, so a whole turn must land exactly on the still.
    const QTransform fullTurn = hangingFiguresTransform(style, {}, {360, 0, 1});
    for (QPointF p : {QPointF(0, 0), QPointF(56, 52), QPointF(10, 40)}) {
        expectNear(fullTurn.map(p), still.map(p), 1e-9);
    }

    // A squash widens about the top middle and the drop moves everything down.
    const QTransform squash = hangingFiguresTransform(style, {1.08, 0.9, 1.5, 0}, {});
    const QPointF top = squash.map(QPointF(28, 0));
    // The drop is neither squashed nor tilted: scaling would make it 1.35, and the tilt would move
    // x off 28.
    expectNear(top, QPointF(28, 1.5));

    // A lift moves up before the stretch, both about the same anchor.
    const QTransform lifted = hangingFiguresTransform(style, {}, {0, -2.4, 1.045});
    // Unlike the drop, the lift is scaled by the stretch: -2.4 * 1.045 = -2.508.
    expectNear(lifted.map(QPointF(28, 0)), QPointF(28, -2.4 * 1.045));
}

TEST(HangingFiguresStyle, DrawsTheBodyInThePlateColourAtItsOpacity) {
    QImage image(56, 52, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the pixels are read.
        QPainter painter(&image);
        paintHangingFigures(painter, HangingFiguresStyle(ComposePlate::orange));
    }
    // Inside the left lobe, clear of the stubble.
    const QColor inside = image.pixelColor(16, 32);
    // Alpha has 8 bits, so 0.24 is stored as about 61 / 255. The colour checks get a wider
    // tolerance because rounding weighs more at low opacity.
    EXPECT_NEAR(inside.alphaF(), 0.24, 0.01);
    EXPECT_NEAR(inside.redF(), 0x17 / 255.0, 0.02);
    EXPECT_NEAR(inside.greenF(), 0x34 / 255.0, 0.02);
    EXPECT_NEAR(inside.blueF(), 0x4B / 255.0, 0.02);
    EXPECT_EQ(image.pixelColor(2, 2).alpha(), 0) << "outside the pair nothing is drawn";
}

// One placement: the window width, the chrome frames and the position go in, and x is the expected
// result.
struct AnchorCase {
    const char* what;
    double width;
    std::vector<QRectF> chrome;
    double position;
    double x;
};

TEST(HangingFiguresStyle, AnchorPointStaysClearOfChromeInTheBand) {
    // Widened by 40 on both sides, this frame cuts 260 to 440 out of the band.
    const QRectF stop(300, 10, 100, 30);  // x 300 to 400, y 10 to 40
    // At width 1000 the band runs from 130 to 850, so 0.5 without chrome gives 130 + 360 = 490.
    // The cut leaves 130 + 410 = 540 points: 0.25 is 135 along, 5 past the cut's end, so 445,
    // while 0.24 is 129.6 along and stops at 259.6. Not a number counts as 0.5, and values outside
    // 0 to 1 are clamped. With no room left, x is the window's middle.
    const AnchorCase cases[] = {
        {"no chrome, middle", 1000, {}, 0.5, 490},
        {"narrow window collapses to a point", 200, {}, 0.9, 100},
        {"after the cut", 1000, {stop}, 0.25, 445},
        {"just before the cut", 1000, {stop}, 0.24, 259.6},
        {"chrome below the band", 1000, {QRectF(300, 50, 100, 20)}, 0.5, 490},
        {"chrome above the band", 1000, {QRectF(300, -30, 100, 28)}, 0.5, 490},
        {"band all covered", 1000, {QRectF(0, 0, 1000, 30)}, 0.3, 500},
        {"not a number", 1000, {stop}, std::nan(""), 130 + 270 + 180},
        {"negative", 1000, {stop}, -3, 130},
        {"one", 1000, {stop}, 1, 850},
    };
    for (const AnchorCase& c : cases) {
        const QPointF p =
            hangingFiguresAnchorPoint(ComposePlate::orange, c.position, false, c.chrome, c.width);
        EXPECT_NEAR(p.x(), c.x, 1e-9) << c.what;
        EXPECT_EQ(p.y(), 24) << c.what;
    }
}

TEST(HangingFiguresStyle, AnchorPointNeverOverlapsAChromeFrameOverASeededRun) {
    // Several frames in the band; every placement keeps 40 points beyond each.
    const std::vector<QRectF> chrome = {QRectF(20, 8, 120, 30), QRectF(380, 6, 60, 34),
                                        QRectF(700, 10, 90, 28), QRectF(900, 4, 40, 40)};
    // The four widened frames leave 420 free points of the band, so 200 steps move 2.1 points each
    // and land even in the narrowest gap, 830 to 860.
    for (int i = 0; i <= 200; ++i) {
        const double x =
            hangingFiguresAnchorPoint(ComposePlate::mineral, i / 200.0, false, chrome, 1180).x();
        for (const QRectF& r : chrome) {
            ASSERT_TRUE(x <= r.left() - 40 + 1e-9 || x >= r.right() + 40 - 1e-9) << i;
        }
        ASSERT_GE(x, 130);
        ASSERT_LE(x, 1180 - 150);
    }
}

TEST(HangingFiguresStyle, RestingPlacementUsesTheLeadingInset) {
    // A resting placement ignores the position: 0.7 would otherwise give 130 + 504 = 634.
    EXPECT_EQ(hangingFiguresAnchorPoint(ComposePlate::orange, 0.7, true, {}, 1000).x(), 176);
    // 176 would lie outside a window 100 wide, so the inset gives way.
    EXPECT_EQ(hangingFiguresAnchorPoint(ComposePlate::orange, 0.7, true, {}, 100).x(), 68);
}

}  // namespace
}  // namespace tarnbell
