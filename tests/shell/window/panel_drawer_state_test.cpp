// The planet panels' reveal over time, the other-dates drawer's toggle, its title and its
// grouping of other-date openings.

#include <QSignalSpy>

#include <gtest/gtest.h>

#include "shell/window/window_model.h"
#include "tests/shell/window/window_model_fixture.h"

namespace tarnbell {
namespace {

using PanelDrawerStateTest = testing::WindowModelFixture;

// Opening takes 0.35 s along 1 − (1 − t)², fast first; closing takes 0.25 s along 1 − t². The
// moment is an argument, so the test can ask about times in any order.
TEST_F(PanelDrawerStateTest, PanelsOpenAndCloseAlongTheirCurves) {
    EXPECT_EQ(model.panelReveal(0, 100, false), 0);  // never toggled
    model.openPanel(2, 100);
    model.openPanel(2, 105);  // already open: the opening is not restarted
    EXPECT_EQ(model.panelToggledAt().at(2), 100);
    struct Case {
        double at;
        double reveal;
    };
    // At 100.1, t = 0.1 / 0.35 ≈ 0.286, so the reveal is 1 − 0.714² ≈ 0.49.
    for (const Case& c : std::vector<Case>{{99, 0},  // a toggle still to come has not started
                                           {100, 0},
                                           {100.1, 1 - (1 - 0.1 / 0.35) * (1 - 0.1 / 0.35)},
                                           {100.35, 1},
                                           {200, 1}}) {
        EXPECT_NEAR(model.panelReveal(2, c.at, false), c.reveal, 1e-12) << c.at;
    }
    // The toggle time is passed over too: the panel is full at 99, a second before its opening.
    EXPECT_EQ(model.panelReveal(2, 99, true), 1);  // Reduce Motion: at once

    model.closePanel(2, 200);
    model.closePanel(2, 201);  // already closed: nothing recorded
    // One time is kept per panel for both directions, so the close has replaced the 100 of the
    // opening.
    EXPECT_EQ(model.panelToggledAt().at(2), 200);
    // At 200.1 the close is t = 0.1 / 0.25 = 0.4 along, which leaves 1 − 0.16 = 0.84.
    for (const Case& c : std::vector<Case>{{199, 1}, {200.1, 0.84}, {200.25, 0}, {200.3, 0}}) {
        EXPECT_NEAR(model.panelReveal(2, c.at, false), c.reveal, 1e-12) << c.at;
    }
    EXPECT_EQ(model.panelReveal(2, 200, true), 0);
}

// Being listed differs from being revealed: an open panel is listed even at a moment before its
// opening, as panel 1 is at 5. The list runs by number, not by order of opening.
TEST_F(PanelDrawerStateTest, AClosingPanelStaysListedUntilItIsRolledUp) {
    model.openPanel(3, 10);
    model.openPanel(1, 10);
    model.closePanel(3, 20);
    EXPECT_EQ(model.visiblePanels(20.1, false), (std::vector<int>{1, 3}));
    EXPECT_EQ(model.visiblePanels(20.3, false), (std::vector<int>{1}));
    EXPECT_EQ(model.visiblePanels(20.1, true), (std::vector<int>{1}));
    // Before its close, a closing panel still reads as fully shown.
    EXPECT_EQ(model.visiblePanels(5, false), (std::vector<int>{1, 3}));

    // A start forgets every panel: nothing is drawn until a planet is tapped.
    model.setRunning(true);
    // Panel 1 was still open, so it is the start that emptied the list.
    EXPECT_TRUE(model.visiblePanels(21, false).empty());
    EXPECT_EQ(model.panelReveal(1, 21, false), 0);
}

TEST_F(PanelDrawerStateTest, TheDrawerToggleFlipsEveryTimeAndSurvivesAStart) {
    model.toggleNearbyDrawer(50);
    EXPECT_TRUE(model.nearbyDrawerOpen());
    forgetNotifications();
    // The same moment as the first toggle: the flip goes by the open state, not by the time.
    model.toggleNearbyDrawer(50);
    EXPECT_FALSE(model.nearbyDrawerOpen());
    EXPECT_EQ(notifications(&WindowModel::nearbyDrawerChanged), 1) << "once for the whole toggle";
    EXPECT_EQ(model.nearbyDrawerToggledAt(), 50);

    // Unlike the panels, the drawer keeps its state and its toggle time across a start and a stop.
    model.toggleNearbyDrawer(60);
    model.setRunning(true);
    model.setRunning(false);
    EXPECT_TRUE(model.nearbyDrawerOpen());
    EXPECT_EQ(model.nearbyDrawerToggledAt(), 60);

    forgetNotifications();
    model.setNearbyDrawerOpen(true);  // the drawer's own binding skips equal writes
    model.setNearbyDrawerOpen(false);
    EXPECT_EQ(notifications(&WindowModel::nearbyDrawerChanged), 1);
    // Writing the state directly leaves the time of the last toggle alone.
    EXPECT_EQ(model.nearbyDrawerToggledAt(), 60);
}

TEST_F(PanelDrawerStateTest, PendingPokesAreTakenWhole) {
    model.setPendingPokes({{1, QPointF(1, 0)}, {4, QPointF(0, -1)}});
    std::vector<WindowModel::Poke> pokes = model.takePendingPokes();
    ASSERT_EQ(pokes.size(), 2u);
    EXPECT_EQ(pokes[1].index, 4);
    EXPECT_TRUE(model.pendingPokes().empty());
}

TEST_F(PanelDrawerStateTest, MonthNamesAndTheDrawerTitle) {
    // The text is split at hyphens and needs three pieces with a valid month in the middle.
    EXPECT_EQ(WindowModel::monthName("2026-07-03"), "July");
    EXPECT_EQ(WindowModel::monthName("2026--12--01"), "December");  // empty pieces dropped
    EXPECT_EQ(WindowModel::monthName("2026-13-01"), std::nullopt);
    EXPECT_EQ(WindowModel::monthName("2026-0x-01"), std::nullopt);
    EXPECT_EQ(WindowModel::monthName("2026-07"), std::nullopt);

    struct Case {
        std::string window;
        std::string title;
    };
    // Ends in the same year and month give "in", others "through" the month of the end. The year
    // counts: December 2026 to December 2027 is "through December". An unknown month, or one or
    // three dates, leaves the bare title.
    for (const Case& c : std::vector<Case>{
             {"2026-07-03..2026-07-28", "Other Dates in July"},
             {"2026-07-20..2026-08-09", "Other Dates through August"},
             {"2026-12-20..2027-12-30", "Other Dates through December"},
             {"2026-13-20..2026-13-30", "Other Dates"},
             {"2026-07-03", "Other Dates"},
             {"2026-07-03..2026-07-04..2026-07-05", "Other Dates"},
         }) {
        model.updateNearby({}, c.window);
        EXPECT_EQ(model.nearbyTitle(), c.title) << c.window;
    }
}

Card nearbyCard(const std::string& campground, const std::string& site, const std::string& start) {
    Card card;
    card.campground = campground;
    card.site = site;
    card.startISO = start;
    card.keys = {"1|" + site + "|" + start};
    return card;
}

// Names match without regard to case or a closing "Campground", so three cards share one Upper
// Pines group. The second Wawona row adds no group.
TEST_F(PanelDrawerStateTest, OtherDateOpeningsGroupByCampgroundInWatchOrder) {
    EXPECT_TRUE(model.nearbyGroups().empty());
    model.setWatchRows({WatchRow("2026-07-03", "2026-07-05", 1, "Wawona", false, std::nullopt),
                        WatchRow("2026-07-03", "2026-07-05", 1, "Upper Pines", false, std::nullopt),
                        WatchRow("2026-08-03", "2026-08-05", 1, "Wawona", false, std::nullopt)});
    model.updateNearby(
        {nearbyCard("Upper Pines Campground", "B", "2026-07-10"),
         nearbyCard("Tuolumne Meadows", "9", "2026-07-01"),
         nearbyCard("Upper Pines", "A", "2026-07-10"), nearbyCard("Camp 4", "3", "2026-07-12"),
         nearbyCard("UPPER PINES campground", "C", "2026-07-02"),
         nearbyCard("Wawona", "12", "2026-07-09")},
        "");
    std::vector<WindowModel::NearbyGroup> groups = model.nearbyGroups();
    ASSERT_EQ(groups.size(), 4u);
    EXPECT_EQ(groups[0].title, "Wawona");
    // The last card of a group names it.
    EXPECT_EQ(groups[1].title, "UPPER PINES");
    std::vector<std::string> sites;
    for (const Card& card : groups[1].cards) {
        sites.push_back(card.site);
    }
    // Cards run by start, then by site: C is on the 2nd, A and B both on the 10th. C was given
    // last, which is why it named the group.
    EXPECT_EQ(sites, (std::vector<std::string>{"C", "A", "B"}));
    // Campgrounds no search names come last, by name.
    EXPECT_EQ(groups[2].title, "Camp 4");
    // Tuolumne Meadows was given before Camp 4 and starts earlier, but neither matters here.
    EXPECT_EQ(groups[3].title, "Tuolumne Meadows");
}

}  // namespace
}  // namespace tarnbell
