// The main road, end to end: the imitation service publishes an opening for a watched search at
// its edge's next generation, the real watch finds it, the hub decides, and the grab driver puts
// it into the cart of the signed-in booking window in QtWebEngine. Also the taken site whose
// backup is carted instead, and the unarmed watch that only warms the booking page.

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>

#include "core/model/page_message.h"
#include "tests/shell_support/main_road.h"

// Replies print as JSON in failure messages.
inline void PrintTo(const QVariantMap& map, std::ostream* out) {
    *out << QJsonDocument(QJsonObject::fromVariantMap(map))
                .toJson(QJsonDocument::Compact)
                .toStdString();
}

namespace tarnbell {
namespace {

using testing::MainRoad;
using testing::pumpUntil;

std::string text(const PageMessage::Wire& message, const char* key) {
    const JSONValue* value = message.find(key);
    return value && value->stringValue() ? *value->stringValue() : std::string();
}

std::vector<std::string> nightKeys(const std::string& campsite) {
    return {std::string(MainRoad::CAMPGROUND_ID) + "|" + campsite + "|" + MainRoad::iso(10),
            std::string(MainRoad::CAMPGROUND_ID) + "|" + campsite + "|" + MainRoad::iso(11)};
}

// Up to the verified hold: the cart, the cart status, the timers, the channel and the alerts.
void expectHeld(MainRoad& road, const std::string& campsite) {
    const std::string site = MainRoad::siteOf(campsite);
    const auto cart = road.f.site.cart();
    ASSERT_EQ(cart.size(), 1u);
    EXPECT_EQ(cart[0].campsiteID, campsite);
    EXPECT_EQ(cart[0].start, MainRoad::iso(10));
    EXPECT_EQ(cart[0].end, MainRoad::iso(12));

    // The cart status of the automatic attempt, verified and offered to the user.
    const CartStatusSnapshot snapshot = road.side->cartStatusSnapshot();
    ASSERT_TRUE(snapshot.attempt);
    EXPECT_EQ(snapshot.attempt->site, site);
    EXPECT_EQ(snapshot.attempt->campground, MainRoad::CAMPGROUND);
    EXPECT_EQ(snapshot.attempt->campgroundID, MainRoad::CAMPGROUND_ID);
    EXPECT_EQ(snapshot.attempt->keys, nightKeys(campsite));
    EXPECT_TRUE(snapshot.attempt->canOpenCart);
    ASSERT_TRUE(snapshot.attempt->holdExpiresAt && snapshot.attempt->observedAt);
    EXPECT_NEAR(*snapshot.attempt->holdExpiresAt - *snapshot.attempt->observedAt, 900, 30);
    EXPECT_TRUE(road.side->holdPlaced());
    // The same snapshot reached the window's observer on the main thread.
    ASSERT_TRUE(pumpUntil([&] {
        auto seen = road.cartSnapshots();
        return !seen.empty() && seen.back() == snapshot;
    }));

    // The hold timers are armed for this hold, once the window is shown: the extension probe,
    // the expiry warning and the re-add, each some 9 to 15 minutes out.
    ASSERT_TRUE(pumpUntil([&] { return road.timers->pending() == 3; }))
        << road.timers->pending() << " timers armed";
    EXPECT_TRUE(road.f.window->isVisible()) << "an automatic grab shows the booking window";
    const std::vector<double> delays = road.timers->pendingDelays();
    for (double delay : delays) {
        EXPECT_GT(delay, 500);
        EXPECT_LE(delay, 925);
    }

    // The interface heard of the attempt and of the carted site; the alert sounded.
    const auto states = road.channel->ofType("booking_state");
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.front().find("active")->boolValue(), std::optional<bool>(true));
    const auto carted = road.channel->ofType("watch_carted");
    ASSERT_EQ(carted.size(), 1u);
    EXPECT_EQ(text(carted[0], "site"), site);
    EXPECT_EQ(text(carted[0], "campground"), MainRoad::CAMPGROUND);
    EXPECT_GE(road.sound->plays(), 1);
}

// What the hub told the window, one line a message: why a wait failed, when it did.
std::string toldWindow(MainRoad& road) {
    std::string out;
    for (const auto& message : road.channel->messages()) {
        const std::string said = text(message, "text") + text(message, "error");
        if (!said.empty()) {
            out += "\n" + text(message, "type") + ": " + said;
        }
    }
    return out;
}

bool bannerFor(MainRoad& road, const std::string& site) {
    for (const auto& banner : road.banners->banners()) {
        if (banner.title == "Campsite opening" &&
            banner.body.find("site " + site) != std::string::npos) {
            return true;
        }
    }
    return false;
}

TEST(MainRoad, APublishedOpeningIsFoundDecidedAndHeldInTheSignedInBrowsersCart) {
    MainRoad road;
    road.run([&] {
        ASSERT_TRUE(road.signIn());
        const QVariantMap started = road.startWatching(true);
        ASSERT_EQ(started.value("ok"), QVariant(true)) << ::testing::PrintToString(started);
        ASSERT_TRUE(road.waitForFirstLook());
        EXPECT_TRUE(road.f.site.addRequests().empty());

        road.publish({"880101"});
        ASSERT_TRUE(road.waitForHold()) << "no verified hold" << toldWindow(road);
        expectHeld(road, "880101");
        const auto adds = road.f.site.addRequests();
        ASSERT_EQ(adds.size(), 1u);
        EXPECT_EQ(adds[0].fromPage, "/camping/campsites/880101");
        EXPECT_TRUE(bannerFor(road, "101"));
        // The start announces the armed watch; nothing after it disarmed the grab.
        for (const auto& armed : road.channel->ofType("armed")) {
            EXPECT_EQ(armed.get("value").value_or(JSONValue()).asBool(), std::optional(true))
                << "nothing disarmed the grab";
        }
    });
}

TEST(MainRoad, ASiteTakenAtTheCartHandsTheGrabToTheNextBackup) {
    ImitationBookingSite::Script script;
    script.takenCampsites = {"880101"};
    MainRoad road(script);
    road.run([&] {
        ASSERT_TRUE(road.signIn());
        const QVariantMap started = road.startWatching(true);
        ASSERT_EQ(started.value("ok"), QVariant(true)) << ::testing::PrintToString(started);
        ASSERT_TRUE(road.waitForFirstLook());

        road.publish({"880101", "880102"});
        ASSERT_TRUE(road.waitForHold()) << "the backup was never held" << toldWindow(road);
        expectHeld(road, "880102");
        // The first site was tried and refused; the backup came next, from its own page.
        const auto adds = road.f.site.addRequests();
        ASSERT_EQ(adds.size(), 2u);
        EXPECT_EQ(adds[0].campsiteID, "880101");
        EXPECT_EQ(adds[1].campsiteID, "880102");
        EXPECT_EQ(adds[1].fromPage, "/camping/campsites/880102");
        // Why the first one was missed reached the window, not only the log.
        int told = 0;
        for (const auto& state : road.channel->ofType("booking_state")) {
            told += text(state, "error").find("someone else reserved it") != std::string::npos;
        }
        EXPECT_EQ(told, 1);
        // Both openings were new to the watch, so the banner names them.
        EXPECT_TRUE(bannerFor(road, "101"));
    });
}

TEST(MainRoad, UnarmedTheOpeningOnlyWarmsTheHiddenBookingPage) {
    MainRoad road;
    road.run([&] {
        ASSERT_TRUE(road.signIn());
        const QVariantMap started = road.startWatching(false);
        ASSERT_EQ(started.value("ok"), QVariant(true)) << ::testing::PrintToString(started);
        ASSERT_TRUE(road.waitForFirstLook());

        road.publish({"880101"});
        ASSERT_TRUE(pumpUntil(
            [&] {
                return road.f.window->currentURL().value_or("").find("/camping/campsites/880101") !=
                       std::string::npos;
            },
            60000))
            << "the campsite page was never warmed";
        ASSERT_TRUE(pumpUntil([&] { return bannerFor(road, "101"); }));
        ASSERT_TRUE(road.f.waitReady());
        testing::pumpFor(1500);  // time enough for a grab to press "Add", were one running
        EXPECT_TRUE(road.f.site.addRequests().empty());
        EXPECT_TRUE(road.f.site.cart().empty());
        EXPECT_FALSE(road.side->currentToken());
        EXPECT_FALSE(road.phase());
        EXPECT_FALSE(road.f.window->isVisible()) << "warming keeps the booking window hidden";
        EXPECT_EQ(road.timers->pending(), 0);
    });
}

}  // namespace
}  // namespace tarnbell
