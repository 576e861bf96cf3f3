// The application as the desktop shows it: one name in the window list, the tray and the menus,
// and a keyboard focus on the window's own title-strip buttons that can be seen on the sky behind
// them, by day and by night.

#include <gtest/gtest.h>

#include <QMenuBar>
#include <QPainter>
#include <QTest>

#include <cmath>

#include "shell/app/app_delegate.h"
#include "shell/app/native_app_window.h"
#include "shell/window/views/main_window_view.h"
#include "shell/window/views/window_title_area.h"
#include "tests/shell/bridge/hub_fixture.h"
#include "tests/shell/window/fixed_measure.h"
#include "tests/support/hang_limit.h"

namespace tarnbell::testing {
namespace {

class ApplicationWindow : public HubTest {
  protected:
    ApplicationWindow() {
        models = inside([&] {
            face.attachTo(*hub);
            return attachNativeWindow(hub, face, std::make_shared<FixedMeasure>(1));
        });
    }

    HubFace face;
    NativeWindowModels models;
};

QStringList titles(const QMenu& menu) {
    QStringList out;
    for (const QAction* action : menu.actions()) {
        if (!action->isSeparator())
            out << action->text();
    }
    return out;
}

TEST_F(ApplicationWindow, OneNameInTheWindowListTheTrayAndTheMenus) {
    inside([&] {
        NativeAppWindow window;
        window.setTrayShown([] { return true; });
        window.setReduceMotion(true);
        AppDelegate delegate(hub, face);
        delegate.installMainMenu();
        delegate.installStatusItem();
        window.show(models, false);
        ASSERT_TRUE(window.window());

        const QString name = window.window()->windowTitle();
        EXPECT_EQ(name, "TarnbellUSA");
        EXPECT_TRUE(titles(*delegate.statusItem()->menu()).contains("Open " + name));
        const QList<QAction*> menus = delegate.mainMenu()->actions();
        ASSERT_FALSE(menus.isEmpty());
        EXPECT_EQ(menus.first()->text(), name);
        ASSERT_TRUE(menus.first()->menu());
        EXPECT_EQ(titles(*menus.first()->menu()), (QStringList{"Hide " + name, "Quit " + name}));
        delegate.statusItem()->setUpdateVersion(QStringLiteral("2.139"));
        EXPECT_EQ(delegate.statusItem()->updateItem()->text(), "Update to " + name + " 2.139…");
    });
}

// WCAG's contrast ratio of two colours, from 1 (the same) to 21 (black on white).
double contrast(const QColor& a, const QColor& b) {
    auto luminance = [](const QColor& c) {
        auto channel = [](double v) {
            return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) +
               0.0722 * channel(c.blueF());
    };
    const double x = luminance(a);
    const double y = luminance(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

TEST_F(ApplicationWindow, TheTitleStripButtonsShowTheirKeyboardFocusOnTheSky) {
    inside([&] {
        NativeAppWindow window;
        window.setTrayShown([] { return true; });
        window.setReduceMotion(true);
        window.show(models, true);
        NativeMainWindow* built = window.window();
        ASSERT_TRUE(built);
        ASSERT_TRUE(QTest::qWaitForWindowActive(built, testing::HANG_MS));

        struct Case {
            const char* sky;
            QString plate;
            bool watching;
        };
        const Case cases[] = {
            {"the day landscape's sky", QStringLiteral("orange"), false},
            {"the night landscape's sky", QStringLiteral("mineral"), false},
            {"the watch sky", QStringLiteral("orange"), true},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.sky);
            built->view().setComposePlate(c.plate);
            models.window->setRunning(c.watching);
            QApplication::processEvents();
            // The sky as it stands behind the strip, without the strip.
            built->titleArea().hide();
            const QImage sky = built->grab().toImage().convertToFormat(QImage::Format_RGB32);
            built->titleArea().show();
            for (TitleButton* button :
                 {built->titleArea().minimizeButton(), built->titleArea().zoomButton(),
                  built->titleArea().closeButton()}) {
                SCOPED_TRACE(button->accessibleName().toStdString());
                // The button drawn over that same sky, without and with the keyboard on it.
                auto drawn = [&] {
                    QImage image = sky;
                    QPainter painter(&image);
                    button->render(&painter, button->mapTo(built, QPoint()), QRegion(),
                                   QWidget::DrawChildren);
                    painter.end();
                    return image;
                };
                built->view().setFocus(Qt::OtherFocusReason);
                ASSERT_FALSE(button->hasFocus());
                const QImage plain = drawn();
                button->setFocus(Qt::TabFocusReason);
                ASSERT_TRUE(button->hasFocus());
                const QImage focused = drawn();
                if (qEnvironmentVariableIsSet("TARNBELL_SNAPSHOTS")) {
                    const QRect around(button->mapTo(built, QPoint()) - QPoint(40, 10),
                                       button->size() + QSize(80, 20));
                    focused.copy(around)
                        .scaled(around.size() * 8)
                        .save(qEnvironmentVariable("TARNBELL_SNAPSHOTS") + "/title-focus-" +
                              button->accessibleName() + "-" + QString::number(&c - cases) +
                              ".png");
                }
                // The ring around the mark: the pixels where focus changed the picture, and by
                // how much against what was there before.
                const QRect area(button->mapTo(built, QPoint()), button->size());
                int changed = 0;
                int clear = 0;
                for (int y = area.top(); y <= area.bottom(); ++y) {
                    for (int x = area.left(); x <= area.right(); ++x) {
                        const QColor before = plain.pixelColor(x, y);
                        const QColor after = focused.pixelColor(x, y);
                        if (before == after)
                            continue;
                        ++changed;
                        if (contrast(before, after) >= 3.0)
                            ++clear;
                    }
                }
                // A ring of at least the mark's circumference stands out at 3:1 or better,
                // the least contrast a focus indicator needs to be seen.
                const int circumference =
                    static_cast<int>(std::lround(3.14159 * TitleButton::DIAMETER));
                EXPECT_GE(clear, circumference) << changed << " pixels changed";
            }
        }
    });
}

}  // namespace
}  // namespace tarnbell::testing
