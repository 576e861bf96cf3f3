// The watch sky inside the main window: shown in the watching phase behind the column, fed the
// window's chrome and landscape frames, reached by clicks, and its pill published as chrome.

#include <QAbstractButton>
#include <QDir>

#include "shell/window/views/watch_view.h"
#include "shell/window/views/window_environment.h"
#include "tests/shell/window/views/window_fixture.h"

namespace tarnbell {
namespace {

using WindowSky = testing::WindowFixture;

TEST_F(WindowSky, TheSkyShowsWhileWatchingBehindTheColumnAndKeepsClearOfTheHeader) {
    WatchView* sky = view->watchView();
    ASSERT_NE(sky, nullptr);
    EXPECT_FALSE(sky->isVisible());
    model.setWatchRows({WatchRow("2026-07-03", "2026-07-05", 1, "Upper Pines", false, std::nullopt),
                        WatchRow("2026-07-10", "2026-07-12", 1, "Wawona", false, std::nullopt)});
    model.setRunning(true);
    settle();
    ASSERT_TRUE(sky->isVisible());
    EXPECT_EQ(sky->geometry(), view->rect());

    // The header's controls reach the sky as chrome; homes stand below them.
    const SkyGeometry& g = sky->skyGeometry();
    EXPECT_GT(g.chromeBottom, 0);
    EXPECT_GT(g.vista.width(), 0);
    for (const PlanetHome& home : g.homes) {
        EXPECT_GE(home.home.y(), g.chromeBottom + 24);
    }
    // The window's own buttons sit at the title strip's trailing end: that corner is kept clear.
    ASSERT_FALSE(g.chromeRects.empty());
    EXPECT_TRUE(g.chromeRects.back().contains(QPointF(view->width() - 20, 12)));
    EXPECT_GT(g.chromeRects.back().left(), view->width() / 2);

    // A click where a planet stands reaches the sky through the column and opens its panel.
    sky->advanceSky(now, now);
    const QPointF planet = sky->frameAt(now, now).planets.at(1).center;
    QWidget* target = view->childAt(planet.toPoint());
    ASSERT_EQ(target, sky);
    QTest::mouseClick(target, Qt::LeftButton, {}, planet.toPoint());
    EXPECT_EQ(model.openPlanets(), std::set<int>{1});

    // Other-date openings bring the pill, which the window knows as chrome.
    model.updateNearby({testing::openingCard("Upper Pines", "9", "2026-07-20", "2026-07-21", 2)},
                       "2026-07-01..2026-07-31");
    settle();
    ASSERT_TRUE(sky->pill()->isVisible());
    ASSERT_TRUE(view->environment().chromeFrames().count("pill"));
    EXPECT_EQ(view->environment().chromeFrames().at("pill"), QRectF(sky->pill()->geometry()));

    // The first current opening moves to the openings phase: the sky goes.
    model.updateCards({testing::openingCard("Upper Pines", "12", "2026-07-03", "2026-07-04", 2)});
    settle();
    EXPECT_FALSE(sky->isVisible());
}

TEST_F(WindowSky, TheOpenDrawerSlidesInAndThePlanetsMakeWay) {
    WatchView* sky = view->watchView();
    std::vector<WatchRow> rows;
    for (int i = 0; i < 4; ++i) {
        rows.push_back(WatchRow("2026-07-0" + std::to_string(3 + i), "2026-07-09", 1,
                                i % 2 ? "Wawona" : "Upper Pines", false, std::nullopt));
    }
    model.setWatchRows(rows);
    model.setRunning(true);
    model.updateNearby({testing::openingCard("Upper Pines", "9", "2026-07-20", "2026-07-21", 2),
                        testing::openingCard("Wawona", "31", "2026-07-22", "2026-07-23", 2)},
                       "2026-07-01..2026-07-31");
    settle();
    ASSERT_TRUE(sky->pill()->isVisible());
    QTest::mouseClick(sky->pill(), Qt::LeftButton);
    ASSERT_TRUE(model.nearbyDrawerOpen());
    QWidget* drawer = sky->drawerPanel();
    ASSERT_NE(drawer, nullptr);
    // Ten seconds of frames on the test's clock: the drawer settles in place and the planets
    // stand clear of it.
    for (int frame = 0; frame < 300; ++frame) {
        now += 1.0 / 30;
        sky->advanceSky(now, now);
    }
    settle();
    const QRectF drawerRect = sky->skyGeometry().drawerRect;
    EXPECT_TRUE(drawer->isVisible());
    EXPECT_EQ(QRectF(drawer->geometry()), drawerRect);
    for (size_t i = 0; i < rows.size(); ++i) {
        const QPointF body = sky->skyGeometry().homes[i].home + sky->physics().bodies()[i].offset +
                             sky->physics().wobble(static_cast<int>(i), now);
        EXPECT_FALSE(SkyPhysics::labelBox(body).intersects(drawerRect)) << i;
    }
    const QString folder = QDir::current().filePath(QStringLiteral("snapshots"));
    QDir().mkpath(folder);
    view->grab().save(folder + QStringLiteral("/window_sky_drawer_open.png"));
}

}  // namespace
}  // namespace tarnbell
