// Planet drawing, captions and hit testing of the planet field.

#include <cmath>

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include "shell/window/views/planet_field.h"

namespace tarnbell {
namespace {

// Checks a planet field from three sides: which planet a point hits and what push a tap reports,
// the texts and rectangle given to accessibility, and the pixels drawn for bodies, glints and
// captions. Taps are observed through the callback handed to the field. Drawing goes onto an
// opaque black canvas, where counting non-black pixels in a rectangle, or comparing two images,
// shows whether something was painted there.
PlanetField::Planet planet(QPointF center, int look = 0) {
    PlanetField::Planet p;
    p.row = WatchRow("2026-07-03", "2026-07-05", 1, "Upper Pines", false, std::nullopt);
    p.hue = rowHue(look);
    p.appearance = accentColorForRow(look);
    p.center = center;
    return p;
}

// The fill is needed because a new QImage holds uninitialised pixels, and lit() counts everything
// that isn't opaque black.
QImage canvas(int w = 200, int h = 120) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    return image;
}

// How many pixels of a rectangle differ from black.
int lit(const QImage& image, const QRect& rect) {
    int count = 0;
    // QRect's bottom() and right() are the last row and column inside the rectangle, so the loops
    // must include them: QRect(18, 16, 5, 8) covers x 18 to 22 and y 16 to 23.
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            count += image.pixel(x, y) != qRgb(0, 0, 0);
        }
    }
    return count;
}

// The limit of 16 is inclusive. Among planets in reach the smaller distance decides: a click at x
// = 106 is 6 from the first and 4 from the second, so index 1 wins, while at 105 both are 5 away
// and the lower index is kept.
TEST(PlanetFieldTest, HitTestingTakesTheNearestPlanetWithin16Points) {
    struct Case {
        const char* what;
        std::vector<QPointF> centers;
        QPointF click;
        std::optional<int> hit;
    };
    for (const Case& c : std::vector<Case>{
             {"on the centre", {{100, 100}}, {100, 100}, 0},
             {"16 points away", {{100, 100}}, {116, 100}, 0},
             {"16.01 points away", {{100, 100}}, {116.01, 100}, std::nullopt},
             {"nearer the second", {{100, 100}, {110, 100}}, {106, 100}, 1},
             {"halfway: the earlier wins", {{100, 100}, {110, 100}}, {105, 100}, 0},
         }) {
        std::vector<PlanetField::Planet> planets;
        for (const QPointF& center : c.centers) {
            planets.push_back(planet(center));
        }
        PlanetField field(planets, QSizeF(200, 200), 1, {});
        EXPECT_EQ(field.hitPlanet(c.click), c.hit) << c.what;
    }
}

// The reported direction is the unit vector from the click to the planet's centre. A click at
// (150, 110) on a centre at (150, 100) gives (0, -10), which becomes (0, -1). Within a point of
// the centre, and for activate(), which has no click position, the push is (1, -0.4). A miss must
// not call back, hence four taps from five calls.
TEST(PlanetFieldTest, AClickPushesThePlanetAwayFromIt) {
    std::vector<std::pair<int, QPointF>> taps;
    PlanetField field({planet({100, 100}), planet({150, 100})}, QSizeF(200, 200), 1,
                      [&](int index, const QPointF& direction) {
                          taps.push_back({index, direction});
                      });
    field.handleTap({100, 100});    // the very centre
    field.handleTap({150, 110});    // below the second
    field.handleTap({100.5, 100});  // under a point away: the default push
    field.handleTap({20, 20});      // nothing there
    field.activate(1);
    ASSERT_EQ(taps.size(), 4u);
    EXPECT_EQ(taps[0], std::make_pair(0, QPointF(1, -0.4)));
    EXPECT_EQ(taps[1], std::make_pair(1, QPointF(0, -1)));
    EXPECT_EQ(taps[2], std::make_pair(0, QPointF(1, -0.4)));
    EXPECT_EQ(taps[3], std::make_pair(1, QPointF(1, -0.4)));
}

TEST(PlanetFieldTest, AccessibleTextsFollowThePanel) {
    PlanetField::Planet p = planet({60, 40});
    p.row.label = "Upper Pines, July 3 to 5";
    EXPECT_EQ(PlanetField::accessibleName(p), "Upper Pines, July 3 to 5");
    EXPECT_EQ(PlanetField::accessibleValue(p), "Activity hidden");
    p.open = true;
    EXPECT_EQ(PlanetField::accessibleValue(p), "Showing its activity");
    // 16 points to each side of the centre (60, 40), the same reach as hit testing.
    EXPECT_EQ(PlanetField::accessibleRect(p), QRectF(44, 24, 32, 32));
}

TEST(PlanetFieldTest, SaturnsRingReachesBeyondItsBody) {
    QImage image = canvas(60, 40);
    {
        // The inner scope ends the painter before the image's pixels are read.
        QPainter painter(&image);
        drawPlanet(painter, accentColorForRow(2), QPointF(30, 20), 0, false);
    }
    // The body is 12 wide (24 … 36); the ring reaches to 18 and 42.
    EXPECT_GT(lit(image, QRect(18, 16, 5, 8)), 0);
    // Columns 37 to 41 lie right of the body's edge at 36, so light here can only come from the
    // ring.
    EXPECT_GT(lit(image, QRect(37, 16, 5, 8)), 0);
    EXPECT_EQ(lit(image, QRect(0, 0, 15, 40)), 0);
    // Neptune alone has no ring.
    QImage plain = canvas(60, 40);
    {
        QPainter painter(&plain);
        drawPlanet(painter, accentColorForRow(0), QPointF(30, 20), 0, false);
    }
    EXPECT_EQ(lit(plain, QRect(18, 16, 4, 8)), 0);
}

TEST(PlanetFieldTest, TheGlintFollowsTheShimmerUnlessDimmed) {
    // The glint's plus stands up and left of the centre, partly outside the body.
    auto glintPixels = [](double shimmer, bool dimmed) {
        // Both images get the same dimmed flag and differ only in shimmer, so any difference is
        // the glint itself. 0.02 is the smallest shimmer tested that draws one; 0.019 leaves the
        // picture unchanged.
        QImage with = canvas(60, 40);
        QImage without = canvas(60, 40);
        {
            QPainter painter(&with);
            drawPlanet(painter, accentColorForRow(0), QPointF(30, 20), shimmer, dimmed);
        }
        {
            QPainter painter(&without);
            drawPlanet(painter, accentColorForRow(0), QPointF(30, 20), 0, dimmed);
        }
        return with != without;
    };
    EXPECT_TRUE(glintPixels(1, false));
    EXPECT_TRUE(glintPixels(0.02, false));
    EXPECT_FALSE(glintPixels(0.019, false));
    EXPECT_FALSE(glintPixels(1, true));
}

TEST(PlanetFieldTest, CaptionsFadeWithTheLabelAlphaAndNameTheState) {
    auto render = [](PlanetField::Planet p, double alpha) {
        QImage image = canvas(240, 120);
        QPainter painter(&image);
        PlanetField({std::move(p)}, QSizeF(240, 120), alpha, {}).paint(painter);
        return image;
    };
    PlanetField::Planet p = planet({120, 40});
    p.row.dates = "July 3–5";
    const QRect captions(40, 56, 160, 30);
    // Nothing lit at alpha 0 also proves that the planet's body stays out of this rectangle, so
    // the light counted below belongs to the captions.
    EXPECT_EQ(lit(render(p, 0), captions), 0);
    const QImage full = render(p, 1);
    const QImage half = render(p, 0.5);
    EXPECT_GT(lit(full, captions), 0);
    // Half the opacity: no caption pixel is brighter than at full opacity.
    int brighter = 0;
    for (int y = captions.top(); y <= captions.bottom(); ++y) {
        for (int x = captions.left(); x <= captions.right(); ++x) {
            // Over black, lower opacity can only darken a pixel, so gray levels can be compared
            // one by one.
            brighter += qGray(half.pixel(x, y)) > qGray(full.pixel(x, y));
        }
    }
    EXPECT_EQ(brighter, 0);
    // Booked, unwell and plain second lines differ; a row without place or nights has none.
    PlanetField::Planet booked = p;
    booked.row.booked = true;
    PlanetField::Planet unwell = p;
    unwell.unwell = true;
    // The lower 14 rows of the caption area, y 72 to 85. Comparing only this strip keeps the first
    // line out of the result.
    const QRect second(40, 72, 160, 14);
    EXPECT_NE(render(booked, 1).copy(second), render(p, 1).copy(second));
    EXPECT_NE(render(unwell, 1).copy(second), render(p, 1).copy(second));
    PlanetField::Planet bare = p;
    bare.row.places.clear();
    bare.row.nights.reset();
    EXPECT_EQ(lit(render(bare, 1), second), 0);
    // Nights alone are enough to bring the second line back, with the place still empty.
    bare.row.nights = "2 nights";
    EXPECT_GT(lit(render(bare, 1), second), 0);
}

}  // namespace
}  // namespace tarnbell
