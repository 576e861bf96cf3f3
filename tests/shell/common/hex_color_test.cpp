#include "shell/common/hex_color.h"

#include <gtest/gtest.h>

namespace tarnbell {
namespace {

TEST(HexColor, ReadsTheLowThreeBytesAfterDroppingTheFirstCharacter) {
    struct Case {
        const char* text;
        int r, g, b;
    };
    const Case cases[] = {
        {"#E08D5A", 224, 141, 90},
        {"#FFF", 0, 15, 255},        // three digits are not expanded
        {"#80FF8000", 255, 128, 0},  // a fourth byte is not opacity
        {"E08D5A", 0, 141, 90},      // the first digit is dropped
        {"", 0, 0, 0},
        {"#", 0, 0, 0},
        {"#XYZ123", 0, 0, 0},
        {"#0x1F2E47", 0x1F, 0x2E, 0x47},
        {"# 1f2e47", 0x1F, 0x2E, 0x47},         // leading white space is skipped
        {"#1F2E47zz", 0x1F, 0x2E, 0x47},        // reading stops at a non-digit
        {"#10000000000000000", 255, 255, 255},  // beyond 64 bits saturates
    };
    for (const Case& c : cases) {
        const QColor color = colorFromHex(QString::fromLatin1(c.text));
        EXPECT_EQ(color.red(), c.r) << c.text;
        EXPECT_EQ(color.green(), c.g) << c.text;
        EXPECT_EQ(color.blue(), c.b) << c.text;
        EXPECT_EQ(color.alpha(), 255) << c.text;
    }
}

}  // namespace
}  // namespace tarnbell
