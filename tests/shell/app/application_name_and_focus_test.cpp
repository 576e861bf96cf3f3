// The application as the desktop shows it: one name in the window list, the tray and the menus.

#include <gtest/gtest.h>

#include <QMenuBar>
#include <QTest>

#include "shell/app/app_delegate.h"
#include "shell/app/native_app_window.h"
#include "tests/shell/bridge/hub_fixture.h"
#include "tests/shell/window/fixed_measure.h"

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

}  // namespace
}  // namespace tarnbell::testing
