// The activity panel's unrolling, its row colours and its tap.

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include "shell/window/views/log_panel.h"

namespace tarnbell {
namespace {

// Checks the panel's arithmetic through its static functions first, then paints a half-open panel
// into a transparent image and reads the pixels back. The painted rectangle takes its height from
// the same function the first test pins down, so an error there shows in both.
TEST(LogPanelTest, ThePanelUnrollsFromItsBottomEdge) {
    struct Case {
        double reveal;
        double height;
    };
    // Between the limits the height is 100 times the reveal, so 0.5 gives 50. Above 1 it stays at
    // 100. Below, it never drops under 0.5: 0.001 would give 0.1 and is raised, and NaN, which
    // fails ordinary comparisons, must land there too.
    for (const Case& c : std::vector<Case>{
             {0, 0.5}, {0.5, 50}, {1, 100}, {1.2, 100}, {-1, 0.5}, {NAN, 0.5}, {0.001, 0.5}}) {
        EXPECT_EQ(LogPanel::visibleHeight(c.reveal), c.height) << c.reveal;
    }
}

TEST(LogPanelTest, RowOpacityByKindAndContrast) {
    EXPECT_DOUBLE_EQ(LogPanel::rowOpacity(LogKind::nearby, 1.0, false), 0.72);
    EXPECT_DOUBLE_EQ(LogPanel::rowOpacity(LogKind::activity, 0.64, false), 0.64);
    EXPECT_DOUBLE_EQ(LogPanel::rowOpacity(LogKind::nearby, 0.64, true), 1);
}

TEST(LogPanelTest, HalfUnrolledShowsTheLowerHalfAndTheTapCloses) {
    int taps = 0;
    LogPanel panel({{"Checked Upper Pines", LogKind::activity, 3, 1},
                    {"Site 42 opened for your dates", LogKind::yours, 2, 0.88}},
                   QColor(0xD4, 0xAF, 0x6A), 0.5, [&] { ++taps; });
    QImage image(320, 140, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The painter lives only in this block, so painting has ended before the pixels are read.
        QPainter painter(&image);
        // Half open is 50 high, so the glass covers y 80 to 130 of the 140 rows.
        panel.paint(painter, QRectF(10, 80, 292, LogPanel::visibleHeight(0.5)),
                    GlassAppearance{true, false, false});
    }
    // Nothing above the visible half; glass and text within it.
    for (int x = 0; x < 320; ++x) {
        for (int y = 0; y < 80; ++y) {
            ASSERT_EQ(qAlpha(image.pixel(x, y)), 0) << x << "," << y;
        }
    }
    EXPECT_GT(qAlpha(image.pixel(150, 100)), 0);
    // The yours row is drawn in the hue: some pixel of its row is clearly warm.
    bool warm = false;
    for (int x = 22; x < 280 && !warm; ++x) {
        // The rows searched are y 85 to 103. The hue has red 212 and blue 106, a gap of 106, well
        // over the 60 asked for, which leaves room for blending with the glass.
        for (int y = 92 - 19 + 12; y < 92 + 12; ++y) {
            const QColor c = image.pixelColor(x, y);
            warm = warm || (c.red() > c.blue() + 60 && c.alpha() > 150);
        }
    }
    EXPECT_TRUE(warm);
    EXPECT_EQ(panel.accessibleText(), "Checked Upper Pines\nSite 42 opened for your dates");
    panel.tap();
    EXPECT_EQ(taps, 1);
}

}  // namespace
}  // namespace tarnbell
