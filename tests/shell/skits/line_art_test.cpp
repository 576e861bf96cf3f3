#include <gtest/gtest.h>

#include <QPainter>

#include "shell/skits/skit_cast.h"
#include "tests/shell/skits/skit_drawing.h"

namespace tarnbell {
namespace {

namespace C = SkitCast;

TEST(LineArt, TokensFollowTheOutlineGrammar) {
    using Tokens = std::vector<std::string>;
    struct Case {
        const char* text;
        Tokens tokens;
    };
    const Case cases[] = {
        {"M-78 -26 L-66 -31", {"M", "-78", "-26", "L", "-66", "-31"}},
        {"12-3", {"12", "-3"}},
        {"1,2", {"1", "2"}},
        {".5 -.5", {".5", "-.5"}},
        {"3.", {"3"}},
        {"1e5", {"1", "5"}},
        {"+4 m 5 h", {"+4", "5"}},
        {"1.2.3", {"1.2", ".3"}},
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(C::pathTokens(c.text), c.tokens) << c.text;
}

TEST(LineArt, EveryBuiltInOutlineParsesToItsShape) {
    for (std::string_view text : C::builtInPathTexts()) {
        auto path = C::parsePath(text);
        ASSERT_TRUE(path) << text;
        EXPECT_FALSE(path->isEmpty()) << text;
    }
    // Closed body, two open trim strokes, an open stripe.
    EXPECT_EQ(C::carBody().elementAt(0).type, QPainterPath::MoveToElement);
    QPointF first = C::carBody().elementAt(0);
    QPointF last = C::carBody().currentPosition();
    EXPECT_EQ(first, QPointF(-78, -26));
    EXPECT_EQ(last, first);
    int moves = 0;
    for (int i = 0; i < C::carTrim().elementCount(); ++i) {
        moves += C::carTrim().elementAt(i).type == QPainterPath::MoveToElement;
    }
    EXPECT_EQ(moves, 2);
    EXPECT_NE(C::skunkTailStripe().currentPosition(), QPointF(C::skunkTailStripe().elementAt(0)));
    EXPECT_EQ(C::carBody().boundingRect(), QRectF(-78, -70, 156, 56));
    EXPECT_TRUE(C::parsePath("")->isEmpty());
}

TEST(LineArt, MalformedOutlinesAreRefusedWithoutACrash) {
    const char* malformed[] = {
        "m 1 2",        // lower-case commands are separators: a number where a command is due
        "M 1",          // operands run past the end
        "C 1 2 3 4 5",  // one operand short
        "Q 1 2 3 4 L",  // a command without operands
        "M 1 2 H 4",    // H is a separator, so 4 stands where a command is due
        "5 M 1 2",      // leading number
    };
    for (const char* text : malformed)
        EXPECT_FALSE(C::parsePath(text)) << text;
}

TEST(LineArt, ThemeStrokesDrawTheirPassesAndKeepThePainter) {
    EXPECT_DOUBLE_EQ(C::haloWidth(4), 8.4);
    EXPECT_DOUBLE_EQ(C::haloWidth(1.3), 2.73);
    EXPECT_DOUBLE_EQ(C::haloWidth(6), 11);
    auto line = [](TheatreTheme theme, double opacity) {
        return testing::drawOnCanvas(
            [&](QPainter& p) {
                C::strokeLine(p, {{100, 100}, {300, 100}}, theme, 4, opacity);
            },
            1);
    };
    auto colour = line(TheatreTheme::color, 1);
    auto mineral = line(TheatreTheme::mineral, 1);
    EXPECT_TRUE(colour.painterUnchanged);
    EXPECT_TRUE(mineral.painterUnchanged);
    // The mineral halo is wider than the line; its core is chalk over slate.
    EXPECT_GT(mineral.inkedPixels, colour.inkedPixels);
    QRgb core = qUnpremultiply(mineral.image.pixel(200, 100));
    QRgb rim = qUnpremultiply(mineral.image.pixel(200, 104));
    EXPECT_GT(qRed(core), 200);  // chalk, slightly over slate at the caller's opacity
    EXPECT_LT(qRed(rim), 60);    // slate
    // Opacity multiplies the caller's (0.9 in the helper): 0.5 of it.
    QRgb half = line(TheatreTheme::color, 0.5).image.pixel(200, 100);
    EXPECT_NEAR(qAlpha(half), 255 * 0.45, 2);
    EXPECT_EQ(testing::drawOnCanvas([](QPainter& p) {
                  C::strokeLine(p, std::span<const QPointF>(), TheatreTheme::mineral, 4);
              }).inkedPixels,
              0);
}

TEST(LineArt, FlagBandRipplesFromThePole) {
    QPainterPath band = C::flagBand(0, 0.5, 1, 0);
    EXPECT_EQ(band.elementAt(0), QPointF(0, 0));
    // Thirteen points along the top, thirteen back along the bottom, closed.
    EXPECT_EQ(band.elementCount(), 27);
    EXPECT_NEAR(band.elementAt(12).y, 0.035 * std::sin(-5.0), 1e-12);
}

}  // namespace
}  // namespace tarnbell
