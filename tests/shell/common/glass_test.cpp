/*
 * Checks the glass look both as numbers and as pixels: rim and shadow values are compared
 * directly, while surfaces and buttons are painted into in-memory images and sampled at chosen
 * points. Button animation runs on a clock the fixture moves by hand, so no test sleeps. The
 * desktop's glass preferences are shared by the whole process, and the test that sets them must
 * put them back before it ends. The widget tests need a live QApplication.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QTest>

#include "shell/common/glass_button.h"
#include "shell/common/glass_surface.h"

namespace tarnbell {
namespace {

TEST(GlassSurface, RimAndShadowFollowSchemeContrastAndMaterial) {
    struct Case {
        GlassAppearance appearance;
        double a, b;
    };
    // Increased contrast wins over the scheme: both contrast rows expect 0.65 and 0.45, while
    // without it dark lowers the leading value from 0.7 to 0.26.
    const Case rims[] = {
        {{false, false, false}, 0.7, 0.08},
        {{true, false, false}, 0.26, 0.08},
        {{false, true, false}, 0.65, 0.45},
        {{true, true, false}, 0.65, 0.45},
    };
    for (const Case& c : rims) {
        EXPECT_EQ(glassRim(c.appearance).topLeading, c.a);
        EXPECT_EQ(glassRim(c.appearance).bottomTrailing, c.b);
    }
    const GlassShadow clearDark = glassShadow(AppGlassMaterial::clear, {true, false, false});
    EXPECT_EQ(clearDark.opacity, 0.18);
    EXPECT_EQ(clearDark.radius, 8);
    EXPECT_EQ(clearDark.offsetY, 2);
    const GlassShadow regularLight = glassShadow(AppGlassMaterial::regular, {false, false, false});
    EXPECT_EQ(regularLight.opacity, 0.1);
    EXPECT_EQ(regularLight.radius, 14);
    EXPECT_EQ(regularLight.offsetY, 7);
}

// Paints one surface over a flat background and returns its middle pixel. The rectangle starts at
// (20, 10) and measures 80 by 36, so its centre is (60, 28), well away from the rim and the
// rounded corners.
QColor surfaceCentre(AppGlassMaterial material, std::optional<QColor> tint,
                     GlassAppearance appearance, QColor behind) {
    QImage image(120, 60, QImage::Format_ARGB32_Premultiplied);
    image.fill(behind);
    QPainter painter(&image);
    paintGlassSurface(painter, QRectF(20, 10, 80, 36), AppGlassShape::rounded(10), material, tint,
                      appearance);
    painter.end();
    return image.pixelColor(60, 28);
}

TEST(GlassSurface, ReduceTransparencyIsOpaqueAndATintKeepsItsOwnOpacity) {
    const GlassAppearance opaque{false, false, true};
    // Whatever lies behind, an opaque surface looks the same.
    for (auto material : {AppGlassMaterial::regular, AppGlassMaterial::clear}) {
        EXPECT_EQ(surfaceCentre(material, std::nullopt, opaque, Qt::black),
                  surfaceCentre(material, std::nullopt, opaque, Qt::red));
    }
    // The clear glass lets the background through; the regular light glass hardly does.
    const GlassAppearance light{false, false, false};
    const QColor clearOverRed =
        surfaceCentre(AppGlassMaterial::clear, std::nullopt, light, Qt::red);
    // Over pure red, the gap between red and green tells how much background comes through a
    // neutral glass. A gap of 60 is about 24% of 255, and the limit of 30 for the regular glass is
    // about 12%.
    EXPECT_GT(clearOverRed.red() - clearOverRed.green(), 60);
    const QColor regular = surfaceCentre(AppGlassMaterial::regular, std::nullopt, light, Qt::red);
    EXPECT_LT(regular.red() - regular.green(), 30);

    // The armed chip's tint at half strength shows, but so does the glass under it.
    const QColor tinted =
        surfaceCentre(AppGlassMaterial::regular, QColor(0xE0, 0x8D, 0x5A, 128), light, Qt::black);
    const QColor plain = surfaceCentre(AppGlassMaterial::regular, std::nullopt, light, Qt::black);
    // An alpha of 128 is about half, so each channel should land midway between the tint and the
    // untinted glass. The tolerance of 3 absorbs rounding.
    EXPECT_NEAR(tinted.red(), (0xE0 + plain.red()) / 2, 3);
    EXPECT_NEAR(tinted.blue(), (0x5A + plain.blue()) / 2, 3);
}

TEST(GlassSurface, TheDesktopsHighContrastMakesEveryGlassPlainAndOpaque) {
    // The clear glass lets the landscape through until the desktop asks for contrast; then a
    // surface made with no appearance of its own (the sky's panels, a panel, a popover), or
    // from the palette, is a plain opaque panel.
    const auto overRed = [](const GlassAppearance& appearance) {
        return surfaceCentre(AppGlassMaterial::clear, std::nullopt, appearance, Qt::red);
    };
    GlassAppearance dark;
    dark.dark = true;
    const QColor seeThrough = overRed(dark);
    EXPECT_GT(seeThrough.red() - seeThrough.green(), 60);
    // An appearance takes up these preferences when it is constructed, so this call has to come
    // before the next GlassAppearance is made. The test uses EXPECT from here on, so a failed
    // check still reaches the reset below.
    setDesktopGlassPreferences({true, true});
    GlassAppearance asked;
    asked.dark = true;
    EXPECT_TRUE(asked.increasedContrast);
    EXPECT_EQ(overRed(asked),
              surfaceCentre(AppGlassMaterial::clear, std::nullopt, asked, Qt::black));
    QPalette darkPalette;
    // The dark flag is worked out from the palette's window colour, so a nearly black one is
    // enough to set it.
    darkPalette.setColor(QPalette::Window, QColor(30, 30, 32));
    const GlassAppearance fromPalette = GlassAppearance::fromPalette(darkPalette);
    EXPECT_TRUE(fromPalette.dark);
    EXPECT_TRUE(fromPalette.reduceTransparency);
    EXPECT_EQ(overRed(fromPalette), overRed(asked));
    setDesktopGlassPreferences({});
    GlassAppearance after;
    after.dark = true;
    EXPECT_EQ(overRed(after), seeThrough) << "and back once the desktop lets go";
}

TEST(GlassSurface, APanelLeavesClicksToItsChildren) {
    AppGlassPanel panel(AppGlassMaterial::clear, AppGlassShape::rounded(18));
    panel.resize(200, 100);
    // The button is a child of the panel but also a local. Declared after the panel, it is
    // destroyed first and detaches itself, so the panel does not delete it a second time.
    AppGlassButton button("Go", false, AppGlassButtonShape::capsule, &panel);
    button.setGeometry(50, 30, 100, 40);
    panel.show();
    int clicks = 0;
    QObject::connect(&button, &QAbstractButton::clicked, [&] { ++clicks; });
    // This point is the button's own (50, 20) seen from the panel, since the button sits at (50,
    // 30). Sent to the panel itself, the click must not be passed on; only the second one counts.
    QTest::mouseClick(&panel, Qt::LeftButton, {}, QPoint(100, 50));
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(50, 20));
    EXPECT_EQ(clicks, 1);
}

// Supplies buttons with a clock that reads now_ on each call. A test moves an animation forward by
// adding to now_, which makes the eased values exact and repeatable.
class GlassButtonFixture : public ::testing::Test {
  protected:
    QImage render(AppGlassButton& button) {
        QImage image(button.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        button.render(&image);
        return image;
    }
    double now_ = 10;
    SceneClock clock_ = [this] { return now_; };
};

TEST_F(GlassButtonFixture, PaddingDependsOnTheShape) {
    AppGlassButton capsule("Start Watching", true, AppGlassButtonShape::capsule, nullptr, clock_);
    AppGlassButton circle("+", false, AppGlassButtonShape::circle, nullptr, clock_);
    const QFontMetrics metrics(capsule.font());
    // The focus ring's margin lies on both sides of the shape, so it enters each dimension twice.
    const int margin = 2 * AppGlassButton::RING_MARGIN;
    EXPECT_EQ(capsule.sizeHint().width(),
              metrics.horizontalAdvance("Start Watching") + 24 + margin);
    EXPECT_EQ(capsule.sizeHint().height(), metrics.height() + 8 + margin);
    EXPECT_EQ(circle.sizeHint().width(), circle.sizeHint().height()) << "a circle is round";
}

TEST_F(GlassButtonFixture, ADisabledProminentButtonLosesItsAccentAndDimsItsLabel) {
    AppGlassButton button("Sign In", true, AppGlassButtonShape::capsule, nullptr, clock_);
    QPalette palette = button.palette();
    palette.setColor(QPalette::Highlight, QColor(0, 200, 0));
    button.setPalette(palette);
    button.resize(140, 40);
    const QColor enabled = render(button).pixelColor(12, 20);
    EXPECT_GT(enabled.green(), 150) << "the accent fills the glass";
    button.setEnabled(false);
    const QColor disabled = render(button).pixelColor(12, 20);
    // A grey has no gap between green and red, so a small gap shows that the green accent is gone
    // without fixing the exact grey.
    EXPECT_LT(disabled.green() - disabled.red(), 20) << "no accent once disabled";
    EXPECT_EQ(button.labelOpacity(), 0.35);
}

TEST_F(GlassButtonFixture, HoverWashesOnlyEnabledButtonsAndPressEasesIn) {
    AppGlassButton button("Cart", false, AppGlassButtonShape::capsule, nullptr, clock_);
    button.resize(120, 36);
    button.show();
    QTest::mouseMove(&button, QPoint(60, 18));
    // The enter event is sent by hand so that hovering does not depend on the platform delivering
    // one after the simulated move.
    QEnterEvent enter(QPointF(60, 18), QPointF(60, 18), QPointF(60, 18));
    QApplication::sendEvent(&button, &enter);
    EXPECT_EQ(button.hoverWash(), 0.08);
    button.setEnabled(false);
    EXPECT_EQ(button.hoverWash(), 0);
    button.setEnabled(true);

    QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(60, 18));
    EXPECT_EQ(button.pressWash(), 0);
    // The press takes 0.12 in all. At 0.06 the quadratic ease-out gives 1 - 0.5 * 0.5 = 0.75 of
    // the full 0.15, which is 0.1125.
    now_ += 0.06;
    EXPECT_NEAR(button.pressWash(), 0.15 * 0.75, 1e-9) << "ease-out: three quarters at half time";
    now_ += 0.06;
    EXPECT_NEAR(button.pressWash(), 0.15, 1e-9);
    QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(60, 18));
    now_ += 0.2;
    EXPECT_NEAR(button.pressWash(), 0, 1e-9);

    button.setReduceMotion(true);
    // The clock does not move between this press and the reading, so the full wash can only come
    // from skipping the animation.
    QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(60, 18));
    EXPECT_EQ(button.pressWash(), 0.15) << "at once under Reduce Motion";
    QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(60, 18));
}

TEST_F(GlassButtonFixture, ItsShadowFadesInsideItsMarginInsteadOfEndingAtTheWidgetsEdge) {
    // A shadow wider than the margin is cut at the widget's edge and shows as a faint box.
    for (const bool dark : {false, true}) {
        AppGlassButton button("Add", false, AppGlassButtonShape::capsule, nullptr, clock_);
        GlassAppearance appearance;
        appearance.dark = dark;
        button.setAppearance(appearance);
        button.resize(120, 36);
        QImage image(button.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        // DrawChildren alone leaves out the window background, which would otherwise fill the
        // transparent image and hide whether the shadow reaches the edge.
        button.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        for (int x = 0; x < image.width(); ++x) {
            EXPECT_EQ(image.pixelColor(x, 0).alpha(), 0) << "top edge at " << x << " dark " << dark;
            EXPECT_EQ(image.pixelColor(x, image.height() - 1).alpha(), 0)
                << "bottom edge at " << x << " dark " << dark;
        }
        for (int y = 0; y < image.height(); ++y)
            EXPECT_EQ(image.pixelColor(0, y).alpha(), 0)
                << "left edge at " << y << " dark " << dark;
    }
}

TEST_F(GlassButtonFixture, AFocusedButtonIsRingedOutsideItsShapeAndClicksFollowTheShape) {
    AppGlassButton button("+", false, AppGlassButtonShape::circle, nullptr, clock_);
    QPalette palette = button.palette();
    palette.setColor(QPalette::Highlight, QColor(255, 0, 255));
    button.setPalette(palette);
    button.resize(40, 40);
    button.show();
    const QColor before = render(button).pixelColor(20, 1);
    button.setFocus();
    QApplication::processEvents();
    // Focus depends on the window being active. Stopping here keeps a platform that refuses
    // activation from showing up as a misleading colour failure.
    ASSERT_TRUE(button.hasFocus());
    const QColor ringed = render(button).pixelColor(20, 1);
    // The magenta accent: red and blue stay, green goes.
    EXPECT_LT(ringed.green(), before.green() - 100);
    EXPECT_GT(ringed.red() + ringed.blue(), 400);

    int clicks = 0;
    QObject::connect(&button, &QAbstractButton::clicked, [&] { ++clicks; });
    // From the centre (20, 20) this point is about 22.6 away, more than the 20 that even a circle
    // filling the whole widget would reach.
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(4, 4));  // the corner, outside the circle
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(clicks, 1);
}

}  // namespace
}  // namespace tarnbell
