// The watch sky on the offscreen platform: clicks on planets and panels, the launch flight, the
// sky over simulated frames (clock jumps included), the drawer and its pill, accessibility, the
// frame timer, and frames rendered at chosen moments.

#include <cmath>

#include <QAbstractButton>
#include <QAccessible>
#include <QDir>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "shell/window/sky_physics.h"
#include "shell/window/views/watch_view.h"
#include "tests/shell/window/fixed_measure.h"
#include "tests/support/hang_limit.h"

namespace tarnbell {
namespace {

WatchRow row(const std::string& place, const std::string& start = "2026-07-03",
             bool booked = false) {
    return WatchRow(start, "2026-07-08", 1, place, booked, std::nullopt);
}

Card nearbyCard(const std::string& campground, const std::string& site) {
    Card card;
    card.campground = campground;
    card.site = site;
    card.startISO = "2026-07-10";
    card.endISO = "2026-07-11";
    card.keys = {"1|" + site + "|2026-07-10"};
    return card;
}

class WatchViewTest : public ::testing::Test {
  protected:
    double now = 1800000000;
    double mono = 5000;
    WindowModel model{[this] { return now; }, QTimeZone("America/Los_Angeles"),
                      std::make_shared<testing::FixedMeasure>(6)};
    QWidget window;
    WatchView* view = nullptr;

    void SetUp() override {
        window.resize(1024, 672);
        view = new WatchView(model, QColor(0xE0, 0x8D, 0x5A), &window, [this] { return mono; });
        view->setGeometry(0, 0, 1024, 672);
        model.setPlanetLaunch(PlanetLaunch{{0, 1, 2, 3, 4, 5}, {1, 1, 1, 1, 1, 1}});
        model.setWatchRows(
            {row("Upper Pines"), row("Wawona", "2026-07-04"), row("Camp 4", "2026-07-05", true)});
        model.setRunning(true);
    }

    void showWindow() {
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, testing::HANG_MS));
    }

    // Runs frames of 1/30 s on both clocks.
    void runFrames(int count, double step = 1.0 / 30) {
        for (int i = 0; i < count; ++i) {
            now += step;
            mono += step;
            view->advanceSky(now, mono);
        }
    }

    QPointF center(int index) {
        return view->frameAt(now, mono).planets.at(static_cast<size_t>(index)).center;
    }

    // Writes the frame over the night backdrop, for a person to look at.
    void save(const QImage& image, const QString& name) {
        const QString dir = QDir::current().filePath(QStringLiteral("snapshots"));
        QDir().mkpath(dir);
        QImage backed(image.size(), QImage::Format_ARGB32_Premultiplied);
        backed.fill(QColor(0x18, 0x14, 0x1A));
        QPainter(&backed).drawImage(0, 0, image);
        backed.save(dir + "/" + name + ".png");
    }
};

TEST_F(WatchViewTest, ClickingAPlanetPushesItAndOpensItsPanelAndThePanelClosesOnItsClick) {
    showWindow();
    runFrames(2);
    const QPointF planet = center(0);
    QTest::mouseClick(view, Qt::LeftButton, {}, (planet + QPointF(-4, 3)).toPoint());
    EXPECT_EQ(model.openPlanets(), std::set<int>{0});
    EXPECT_GT(view->physics().bodies().at(0).velocity.x(), 100);  // pushed away from the click

    // The panel unrolls above the planet; a click on it closes the panel. Panels run on the
    // monotonic clock.
    mono += 0.5;
    WatchView::Frame frame = view->frameAt(now, mono);
    ASSERT_EQ(frame.panels.size(), 1u);
    const QRectF panel = frame.panels[0].visible;
    EXPECT_EQ(panel.height(), 100);
    EXPECT_NEAR(panel.bottom(), std::max(106.0, frame.planets[0].center.y() - 14), 1e-9);
    QTest::mouseClick(view, Qt::LeftButton, {}, panel.center().toPoint());
    EXPECT_TRUE(model.openPlanets().empty());
    // Still drawn while it rolls up, gone 0.25 s later.
    mono += 0.1;
    EXPECT_EQ(view->frameAt(now, mono).panels.size(), 1u);
    mono += 0.2;
    EXPECT_TRUE(view->frameAt(now, mono).panels.empty());

    // A booked search's planet opens its panel but is not pushed.
    const QPointF booked = center(2);
    QTest::mouseClick(view, Qt::LeftButton, {}, booked.toPoint());
    EXPECT_EQ(model.openPlanets(), std::set<int>{2});
    EXPECT_EQ(view->physics().bodies().at(2).velocity, QPointF());
    // A click on empty sky does nothing.
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(1000, 640));
    EXPECT_EQ(model.openPlanets(), std::set<int>{2});
}

TEST_F(WatchViewTest, AWallClockSetBackNeverHoldsAPanelOrTheDrawerHalfOpen) {
    QWidget* drawer = new QWidget;
    view->setDrawerPanel(drawer);
    showWindow();
    model.updateNearby({nearbyCard("Upper Pines", "1")}, "2026-07-01..2026-07-20");
    QTest::mouseClick(view, Qt::LeftButton, {}, center(0).toPoint());
    ASSERT_EQ(model.openPlanets(), std::set<int>{0});
    view->toggleDrawer();
    ASSERT_TRUE(model.nearbyDrawerOpen());
    // The machine's clock is set back an hour just after; the monotonic clock runs on.
    now -= 3600;
    mono += 5;
    view->advanceSky(now, mono);
    const WatchView::Frame frame = view->frameAt(now, mono);
    ASSERT_EQ(frame.panels.size(), 1u);
    EXPECT_EQ(frame.panels[0].visible.height(), 100) << "fully open";
    EXPECT_EQ(drawer->geometry(), view->skyGeometry().drawerRect.toAlignedRect())
        << "the drawer slid all the way in";
}

TEST_F(WatchViewTest, PanelsStayInsideTheView) {
    struct Case {
        QPointF center;
        double left;    // expected visible frame's left
        double bottom;  // expected bottom
    };
    const double w = 1024;
    for (const Case& c : std::vector<Case>{{{20, 300}, 158 - 146, 286},
                                           {{1000, 300}, w - 158 - 146, 286},
                                           {{500, 40}, 500 - 146, 106}}) {
        // A launch origin pins a planet where the test wants it until the view launches.
        model.setLaunchOrigins({c.center});
        model.openPanel(0, mono - 1);
        WatchView::Frame frame = view->frameAt(now, mono);
        ASSERT_EQ(frame.panels.size(), 1u);
        EXPECT_NEAR(frame.panels[0].visible.left(), c.left, 1e-9);
        EXPECT_NEAR(frame.panels[0].visible.bottom(), c.bottom, 1e-9);
        EXPECT_GE(frame.panels[0].visible.top(), 6);
    }
}

TEST_F(WatchViewTest, PlanetsFlyInFromWhereTheirSearchesWereComposed) {
    const std::vector<QPointF> origins{{300, 500}, {320, 520}, {340, 540}};
    model.setLaunchOrigins(origins);
    // Before the view is on screen the planets wait at their origins.
    EXPECT_EQ(center(1), QPointF(320, 520));
    showWindow();
    EXPECT_TRUE(model.launchOrigins().empty());
    ASSERT_TRUE(view->physics().launchedAt());
    const double launched = *view->physics().launchedAt();
    EXPECT_EQ(view->frameAt(now, launched + 0.1).planets[1].center, QPointF(320, 520));
    EXPECT_EQ(view->frameAt(now, launched + 0.1).labelAlpha, 0);
    const SkyGeometry g = view->skyGeometry();
    const QPointF home = g.homes[1].home;
    const double landed = launched + 0.18 + 1;
    EXPECT_EQ(view->frameAt(now, landed).planets[1].center,
              view->physics().position(1, landed, home));
    EXPECT_EQ(view->frameAt(now, landed).labelAlpha, 1);
    const QPointF midway = view->frameAt(now, launched + 0.68).planets[1].center;
    EXPECT_GT(std::hypot(midway.x() - 320, midway.y() - 520), 1);
}

TEST_F(WatchViewTest, UnderReduceMotionPlanetsAppearAtTheirPlaces) {
    view->setReduceMotion(true);
    model.setLaunchOrigins({{300, 500}, {320, 520}, {340, 540}});
    const SkyGeometry g = view->skyGeometry();
    EXPECT_EQ(center(0), view->physics().position(0, mono, g.homes[0].home));
    showWindow();
    EXPECT_TRUE(model.launchOrigins().empty());
    EXPECT_FALSE(view->physics().launchedAt());
}

TEST_F(WatchViewTest, TheSkyStaysInsideItsLimitsOverClockJumps) {
    std::map<std::string, QRectF> chrome{{"wordmark", QRectF(20, 10, 120, 32)},
                                         {"sound", QRectF(900, 10, 40, 32)}};
    view->setChromeFrames(chrome);
    std::vector<WatchRow> rows;
    for (int i = 0; i < 6; ++i) {
        rows.push_back(row("Camp " + std::to_string(i)));
    }
    model.setWatchRows(rows);
    model.setLaunchOrigins(
        {{500, 600}, {500, 600}, {500, 600}, {500, 600}, {500, 600}, {500, 600}});
    showWindow();
    for (int i = 0; i < 6; ++i) {
        view->tapPlanet(i, QPointF(i % 2 ? 1 : -1, -1));
    }
    auto checkInside = [&](const char* when) {
        const SkyGeometry g = view->skyGeometry();
        const WatchView::Frame frame = view->frameAt(now, mono);
        for (size_t i = 0; i < frame.planets.size(); ++i) {
            const QPointF c = frame.planets[i].center;
            ASSERT_TRUE(std::isfinite(c.x()) && std::isfinite(c.y())) << when;
            // Body offsets are kept inside; the wobble (at most about 13 points) rides on top.
            const QPointF body = g.homes[i].home + view->physics().bodies()[i].offset +
                                 view->physics().wobble(static_cast<int>(i), mono);
            EXPECT_GE(body.x(), 56 - 1e-6) << when << " planet " << i;
            EXPECT_LE(body.x(), 1024 - 56 + 1e-6) << when << " planet " << i;
            EXPECT_LE(body.y(), g.groundLine(body.x()) + 1e-6) << when << " planet " << i;
        }
    };
    runFrames(90);
    checkInside("after three seconds");
    // The wall clock and the monotonic clock both jump: a day ahead, then an hour back.
    for (double jump : {86400.0, -3600.0, 1e12}) {
        const auto before = view->physics().bodies();
        now += jump;
        mono += jump;
        view->advanceSky(now, mono);
        for (size_t i = 0; i < before.size(); ++i) {
            const QPointF moved = view->physics().bodies()[i].offset - before[i].offset;
            // One step moves a planet at most 0.05 s of its speed, plus margin corrections.
            EXPECT_LT(std::hypot(moved.x(), moved.y()),
                      0.05 * std::hypot(before[i].velocity.x(), before[i].velocity.y()) + 40)
                << jump;
        }
        runFrames(30);
        checkInside("after a jump");
    }
    // Planets settle clear of the chrome: their label boxes do not reach under it.
    runFrames(600);
    const WatchView::Frame frame = view->frameAt(now, mono);
    for (const auto& [name, rect] : chrome) {
        for (size_t i = 0; i < frame.planets.size(); ++i) {
            const QPointF body = view->skyGeometry().homes[i].home +
                                 view->physics().bodies()[i].offset +
                                 view->physics().wobble(static_cast<int>(i), mono);
            EXPECT_FALSE(SkyPhysics::labelBox(body).intersects(rect)) << name << " " << i;
        }
    }
}

TEST_F(WatchViewTest, ThePillOpensTheDrawerWhichPlanetsKeepClearOfAndEscapeClosesIt) {
    QWidget* drawer = new QWidget;
    view->setDrawerPanel(drawer);
    QSignalSpy pill(view, &WatchView::pillFrameChanged);
    showWindow();
    EXPECT_FALSE(view->frameAt(now, mono).pill);  // no other-date openings
    model.updateNearby({nearbyCard("Upper Pines", "1"), nearbyCard("Upper Pines", "2"),
                        nearbyCard("Upper Pines", "3")},
                       "2026-07-01..2026-07-20");
    const std::optional<QRectF> pillRect = view->frameAt(now, mono).pill;
    ASSERT_TRUE(pillRect);
    EXPECT_EQ(pillRect->topLeft(), QPointF(20, 14));
    ASSERT_FALSE(pill.isEmpty());
    EXPECT_TRUE(pill.last().at(0).value<std::optional<QRectF>>().has_value());
    // The drawer: 320 wide, 66 × 3 + 64 high, below the chrome.
    EXPECT_EQ(view->skyGeometry().drawerRect, QRectF(20, 20, 320, 262));

    // The pill is a button of its own where the frame draws it.
    ASSERT_TRUE(view->pill()->isVisible());
    EXPECT_EQ(QRectF(view->pill()->geometry()), *pillRect);
    EXPECT_EQ(view->pill()->accessibleName(), "Other Dates");
    QTest::mouseClick(view->pill(), Qt::LeftButton);
    EXPECT_TRUE(model.nearbyDrawerOpen());
    EXPECT_FALSE(view->pill()->isVisible());
    EXPECT_FALSE(view->frameAt(now, mono).pill);
    EXPECT_TRUE(drawer->isVisible());
    // Halfway through its slide it is on its way in and partly faded.
    mono += 0.15;
    view->advanceSky(now, mono);
    EXPECT_LT(drawer->geometry().left(), 0);
    auto* fade = qobject_cast<QGraphicsOpacityEffect*>(drawer->graphicsEffect());
    ASSERT_NE(fade, nullptr);
    EXPECT_TRUE(fade->isEnabled());
    EXPECT_GT(fade->opacity(), 0.1);
    EXPECT_LT(fade->opacity(), 0.9);
    // Planets move out of the drawer's way.
    runFrames(300);
    const QRectF drawerRect = view->skyGeometry().drawerRect;
    for (size_t i = 0; i < view->physics().bodies().size(); ++i) {
        const QPointF body = view->skyGeometry().homes[i].home +
                             view->physics().bodies()[i].offset +
                             view->physics().wobble(static_cast<int>(i), mono);
        EXPECT_FALSE(SkyPhysics::labelBox(body).intersects(drawerRect)) << i;
    }
    EXPECT_EQ(drawer->geometry(), drawerRect.toAlignedRect());
    EXPECT_FALSE(fade->isEnabled());

    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_FALSE(model.nearbyDrawerOpen());
    QTest::keyClick(&window, Qt::Key_Escape);  // closed: nothing more happens
    EXPECT_FALSE(model.nearbyDrawerOpen());
    mono += 1;
    view->advanceSky(now, mono);
    EXPECT_FALSE(drawer->isVisible());
}

TEST_F(WatchViewTest, TheDrawerObstacleSlidesOnACubicEase) {
    struct Case {
        bool open;
        double elapsed;
        double offset;
    };
    for (const Case& c : std::vector<Case>{{true, 0, 364},
                                           {true, 0.35, 182},
                                           {true, 0.7, 0},
                                           {false, 0.175, 364 * 4 * 0.25 * 0.25 * 0.25},
                                           {false, -1, 0},
                                           {false, NAN, 0},
                                           {false, 5, 364}}) {
        EXPECT_NEAR(WatchView::drawerSlideOffset(c.open, c.elapsed, 364), c.offset, 1e-9)
            << c.open << " " << c.elapsed;
    }
}

TEST_F(WatchViewTest, FramesRunOnlyWhileTheWindowCanBeSeen) {
    EXPECT_FALSE(view->frameTimerRunning());
    showWindow();
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->frameTimerRunning(); }, testing::HANG_MS));
    window.hide();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view->frameTimerRunning(); }, testing::HANG_MS));
    window.show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->frameTimerRunning(); }, testing::HANG_MS));
    // Hiding the window keeps the sky; leaving the watching phase (the view itself hidden) ends
    // it, so the next watch starts a new one.
    runFrames(3);
    view->tapPlanet(0, QPointF(1, 0));
    window.hide();
    EXPECT_EQ(view->physics().bodies().size(), 3u);
    window.show();
    view->hide();
    EXPECT_FALSE(view->frameTimerRunning());
    EXPECT_TRUE(view->physics().bodies().empty());
    EXPECT_EQ(view->physics().epoch(), mono);
}

TEST_F(WatchViewTest, PlanetsAndPanelsAreAccessibleElements) {
    showWindow();
    runFrames(2);
    QAccessibleInterface* sky = QAccessible::queryAccessibleInterface(view);
    ASSERT_NE(sky, nullptr);
    ASSERT_GE(sky->childCount(), 3);
    QAccessibleInterface* planet = sky->child(1);
    ASSERT_NE(planet, nullptr);
    EXPECT_EQ(planet->text(QAccessible::Name).toStdString(), model.watchRows()[1].label);
    EXPECT_EQ(planet->text(QAccessible::Value), "Activity hidden");
    EXPECT_EQ(planet->role(), QAccessible::Button);
    EXPECT_EQ(sky->indexOfChild(planet), 1);
    planet->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(model.openPlanets(), std::set<int>{1});
    EXPECT_EQ(planet->text(QAccessible::Value), "Showing its activity");
    // The open panel is one more element, whose action closes it.
    now += 1;
    // Planets first, then the open panels, then the view's own widgets (the pill).
    ASSERT_GE(sky->childCount(), 4);
    QAccessibleInterface* panel = sky->child(3);
    EXPECT_EQ(panel->role(), QAccessible::StaticText);
    EXPECT_TRUE(panel->text(QAccessible::Name).startsWith("Started watching"));
    EXPECT_EQ(panel->actionInterface()->actionNames(), QStringList{"Close"});
    panel->actionInterface()->doAction("Close");
    EXPECT_TRUE(model.openPlanets().empty());
}

TEST_F(WatchViewTest, FramesRenderedAtChosenMomentsShowTheSkyAndTheUnrollingPanel) {
    showWindow();
    model.setStatus("ok", "Watching.");
    model.recordCheck(WatchCheckResult::checked, "Upper Pines", "2026-07");
    model.updateNearby({nearbyCard("Wawona", "9")}, "2026-07-01..2026-07-20");
    runFrames(60);
    now += 5;  // every line has arrived
    model.openPanel(0, mono);
    const QRectF panel = view->frameAt(now, mono + 1).panels.at(0).visible;
    const QImage closed = view->renderFrame(now, mono - 1);
    const QImage half = view->renderFrame(now, mono + 0.1);
    const QImage open = view->renderFrame(now, mono + 1);
    save(open, "watch_view_panel_open");
    save(half, "watch_view_panel_unrolling");
    // The same moment renders the same picture.
    EXPECT_EQ(view->renderFrame(now, mono + 1), open);
    auto litIn = [](const QImage& image, const QRect& rect) {
        int count = 0;
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            for (int x = rect.left(); x <= rect.right(); ++x) {
                count += qAlpha(image.pixel(x, y)) > 40;
            }
        }
        return count;
    };
    const QRect top = panel.toAlignedRect().adjusted(4, 4, -4, -60);
    const QRect bottom = panel.toAlignedRect().adjusted(4, 70, -4, -4);
    EXPECT_LT(litIn(closed, top), 20);  // a star or two at most
    EXPECT_GT(litIn(open, top), top.width() * top.height() / 2);
    // Half unrolled (0.1 s: about 49 %): the lower part shows, the upper part not yet.
    EXPECT_GT(litIn(half, bottom), bottom.width() * bottom.height() / 2);
    EXPECT_LT(litIn(half, top), litIn(open, top) / 4);
    // The pill stands at the top left.
    const QRect pill = view->frameAt(now, mono).pill->toAlignedRect();
    EXPECT_GT(litIn(open, pill), pill.width() * pill.height() / 2);
}

}  // namespace
}  // namespace tarnbell
