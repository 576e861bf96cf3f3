// The shared colours, the row looks, and the activity line value.

#include <gtest/gtest.h>

#include "shell/common/hex_color.h"
#include "shell/common/palette.h"
#include "shell/common/planet_looks.h"
#include "shell/window/activity_line.h"

namespace tarnbell {
namespace {

TEST(PaletteTest, SharedColoursAreTheFixedValues) {
    EXPECT_EQ(Palette::ink(), colorFromHex("#1F2E47"));
    // The same colour in decimal, so that an error in colorFromHex cannot hide by affecting both
    // sides: 1F is 31, 2E is 46 and 47 is 71.
    EXPECT_EQ(Palette::ink(), QColor(31, 46, 71));
    EXPECT_EQ(Palette::ember(), QColor(201, 104, 46));
    EXPECT_EQ(Palette::mist(), QColor(235, 235, 245));
    EXPECT_EQ(Palette::paper(), QColor(245, 245, 247));
    // Comparing addresses shows that ink() returns a reference to one lasting object, not a new
    // colour for each call.
    EXPECT_EQ(&Palette::ink(), &Palette::ink());  // made once
    EXPECT_EQ(composeInk(true), QColor(0xE7, 0xE5, 0xDD));
    EXPECT_EQ(composeInk(false), Palette::ink());
    EXPECT_EQ(composeAccent(true), QColor(0xDC, 0xA6, 0x7E));
    EXPECT_EQ(composeAccent(false), Palette::ember());
}

TEST(PlanetLooksTest, LooksRepeatEverySixRows) {
    EXPECT_EQ(accentColorForRow(0),
              (PlanetAppearance{PlanetKind::neptune, 13, colorFromHex("#6E82A8")}));
    // The row number wraps at six, so row 6 looks like row 0 and row 11 like row 5.
    EXPECT_EQ(accentColorForRow(6), accentColorForRow(0));
    // Row hues are a separate set from the looks' own colours: row 6 shares the look of row 0,
    // whose colour is #6E82A8, yet its hue is #D4AF6A.
    EXPECT_EQ(rowHue(6), colorFromHex("#D4AF6A"));
    EXPECT_EQ(accentColorForRow(1).kind, PlanetKind::jupiter);
    EXPECT_EQ(accentColorForRow(1).diameter, 16);
    EXPECT_EQ(accentColorForRow(2).kind, PlanetKind::saturn);
    EXPECT_EQ(accentColorForRow(3).diameter, 11);
    EXPECT_EQ(accentColorForRow(11).kind, PlanetKind::uranus);
    EXPECT_EQ(rowHue(5), colorFromHex("#5F8FE6"));
}

TEST(ActivityLineTest, EqualityAndRows) {
    ActivityLine a{"Checked Wawona", std::nullopt, LogKind::activity, "",
                   "Wawona",         10,           "2026-07",         {}};
    ActivityLine b = a;
    b.arrived = 11;
    // Arrival takes part in equality, so two lines with the same text stay distinct.
    EXPECT_NE(a, b);
    EXPECT_EQ(a.displayRows().size(), 1u);
    // A detail that is set but empty still takes up a row of its own.
    a.detail = "";
    EXPECT_EQ(a.displayRows(), (std::vector<std::string>{"Checked Wawona", ""}));
}

}  // namespace
}  // namespace tarnbell
