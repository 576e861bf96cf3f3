// The composer as the application builds it: restored from the stored searches, starting a
// watch through the real hub, and the hub's refusals as the start error text.

#include <gtest/gtest.h>

#include "core/base/json_reader.h"
#include "shell/app/native_app_window.h"
#include "tests/shell/bridge/hub_fixture.h"
#include "tests/shell_support/browser_fixture.h"

namespace tarnbell::testing {
namespace {

JSONValue parse(const std::string& text) {
    auto value = JSONReader::parse(text);
    return value.value_or(JSONValue());
}

class ComposeStart : public HubTest {
  protected:
    void attach() {
        models = inside([&] {
            face.attachTo(*hub);
            return attachNativeWindow(hub, face);
        });
    }
    ComposeModel& compose() { return *models.compose; }
    void pick(const std::string& campground, const std::string& from, const std::string& to) {
        compose().setChosenCampground(campground);
        compose().tapDay(from);
        compose().tapDay(to);
        ASSERT_TRUE(compose().addPending()) << campground << " " << from;
    }

    HubFace face;
    NativeWindowModels models;
};

TEST_F(ComposeStart, RestoresTheStoredSearchesAndStartsThemAgain) {
    const char* saved = R"([
      {"start": "2027-07-04", "end": "2027-07-07", "min": 2, "campgrounds": ["Upper Pines"],
       "equipment": "tent", "accessibility": "not_included"},
      {"start": "2027-07-10", "end": "2027-07-12", "min": 1,
       "campgrounds": ["North Pines Campground"], "equipment": "rv",
       "accessibility": "not_included", "equipment_feet": 30},
      {"start": "2027-13-10", "end": "2027-07-12", "campgrounds": ["Wawona"]}
    ])";
    inside([&] {
        SettingsStore::shared()->mutate([&](Settings& s) {
            s.dateRanges = *parse(saved).arrayValue();
            s.enabledCampgrounds = {"Upper Pines", "North Pines Campground", "Wawona"};
            s.autoSignIn = false;
        });
    });
    attach();
    ASSERT_EQ(compose().stack().size(), 2u);
    EXPECT_EQ(compose().startErrors(), ComposeModel::INVALID_SAVED_SEARCHES);
    EXPECT_EQ(compose().chosenCampground(), "North Pines Campground");
    EXPECT_FALSE(compose().autoSignIn());
    EXPECT_GT(compose().catalog().size(), 1000u);  // the shipped catalog

    // The sign-in state reaches the composer through the window model.
    hub->channel().push(PageMessage::Wire{{"type", "auth"}, {"state", "in"}});
    EXPECT_EQ(compose().armAvailability(), ComposeModel::ArmAvailability::ready);

    compose().setBlockOrigins({{1, {40, 500}}, {2, {240, 500}}});
    inside([&] { compose().startWatching(); });
    EXPECT_EQ(compose().startErrors(), "");
    EXPECT_TRUE(hub->watchIsRunning());
    EXPECT_TRUE(compose().armed());
    Settings settings = stored();
    JSONValue::Array expected = *parse(saved).arrayValue();
    expected.pop_back();
    ASSERT_EQ(settings.dateRanges.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(jsonObject(settings.dateRanges[i]), jsonObject(expected[i])) << i;
    }
    EXPECT_EQ(settings.enabledCampgrounds,
              (std::vector<std::string>{"Upper Pines", "North Pines Campground"}));
    EXPECT_TRUE(settings.autoOpen);
    EXPECT_FALSE(settings.autoSignIn);

    // The window follows at once: running, the planets from the blocks, a row per search.
    EXPECT_TRUE(models.window->running());
    EXPECT_EQ(models.window->launchOrigins(), (std::vector<QPointF>{{40, 500}, {240, 500}}));
    ASSERT_EQ(models.window->watchRows().size(), 2u);
    EXPECT_EQ(models.window->watchRows()[1].label,
              "July 10–12 · North Pines Campground · 1 or more nights · RV 30 ft");

    // A composer attached while the watch runs starts from the watch's own searches.
    inside([&] { SettingsStore::shared()->mutate([](Settings& s) { s.dateRanges = {}; }); });
    NativeWindowModels again = inside([&] { return attachNativeWindow(hub, face); });
    EXPECT_EQ(again.compose->stack().size(), 2u);
}

TEST_F(ComposeStart, TheHubsRefusalsBecomeTheStartErrorText) {
    attach();
    // Nothing composed: the hub asks for a range.
    inside([&] { compose().startWatching(); });
    EXPECT_EQ(compose().startErrors(), "Pick at least one date range on the calendar.");

    // A campground the system does not know.
    pick("Nowhere Flat", "2027-07-04", "2027-07-06");
    inside([&] { compose().startWatching(); });
    EXPECT_EQ(compose().startErrors(), "Choose each campground again.");
    EXPECT_FALSE(hub->watchIsRunning());
    EXPECT_FALSE(models.window->running());
    EXPECT_TRUE(stored().dateRanges.empty());

    // Once the search is mended the same composer starts, and the error text goes.
    compose().removeDraft(compose().stack()[0].id);
    pick("Upper Pines", "2027-07-04", "2027-07-06");
    inside([&] { compose().startWatching(); });
    EXPECT_EQ(compose().startErrors(), "");
    EXPECT_TRUE(hub->watchIsRunning());
    EXPECT_FALSE(compose().armed());  // the sign-in state is not known

    // After the hub is gone, a start changes nothing, and says that it did not start.
    inside([&] {
        if (auto watch = hub->currentWatch()) {
            watch->stop();
        }
    });
    // The stopped watch's last sweep may still hold the hub for a moment: the start below must
    // meet a hub that is really gone.
    const std::weak_ptr<BridgeAPI> gone = hub;
    hub.reset();
    ASSERT_TRUE(pumpUntil([&] { return gone.expired(); }));
    compose().setStartErrors("earlier");
    compose().startWatching();
    // The refusal may come back through the event loop on a busy machine.
    EXPECT_TRUE(pumpUntil([&] { return compose().startErrors() == ComposeModel::START_FAILED; }))
        << compose().startErrors();
}

}  // namespace
}  // namespace tarnbell::testing
