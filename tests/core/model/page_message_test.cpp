/*
 * Builds the messages sent to the page and checks the JSON object each carries in its wire member.
 * One table pins the exact key set and type name for the message kinds, and later tests look at
 * single values, such as the words that enums turn into. The rest covers the pieces nested inside
 * messages: log items, dial rows and card objects, where optional values are left out when unset
 * and one card that cannot be encoded empties the list.
 */
#include "core/model/page_message.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <string>

namespace tarnbell {
namespace {

using Keys = std::set<std::string>;

// Going through a set drops the order, so the tests compare which keys are present and say nothing
// about their sequence.
Keys keysOf(const PageMessage::Wire& wire) {
    const std::vector<std::string> keys = wire.keys();
    return Keys(keys.begin(), keys.end());
}

// A card that encodes without trouble, used as it is and as the base for one that does not.
Card oneCard() {
    Card c;
    c.campground = "Upper Pines";
    c.campgroundID = "232447";
    c.nights = 1;
    return c;
}

TEST(PageMessage, ExactKeySetsOfEveryType) {
    // Optional arguments add their key only when they are given. Status shows all four
    // combinations: neither epoch, next_epoch alone, sweep_epoch alone and both. An exact
    // comparison also catches a key written with a placeholder value when it should be missing.
    struct Case {
        const char* what;
        PageMessage message;
        const char* type;
        Keys keys;
    };
    // The type on the wire need not follow the name of the function: autoCheckout sends "crazy".
    // The page tells messages apart by these strings, so renaming a function must leave them as
    // they are.
    const Case cases[] = {
        {"cards", PageMessage::cards({}, "3:07:09 PM"), "cards", {"type", "cards", "checked_at"}},
        {"spont",
         PageMessage::spont({}, "3:07 PM", "Jul 4 \u2192 Jul 6", 2, 1),
         "spont",
         {"type", "cards", "at", "window", "opened", "closed"}},
        {"cachedial", PageMessage::cachedial({}), "cachedial", {"type", "units"}},
        {"log",
         PageMessage::log("Checked.", LogKind::activity, "3:07:09 PM"),
         "log",
         {"type", "text", "kind", "at"}},
        {"log with campground",
         PageMessage::log("Open!", LogKind::yours, "3:07:09 PM", "Upper Pines"),
         "log",
         {"type", "text", "kind", "at", "campground"}},
        {"logs", PageMessage::logs({}), "logs", {"type", "items"}},
        {"status",
         PageMessage::status("Watching", StatusTone::ok),
         "status",
         {"type", "text", "tone"}},
        {"status next",
         PageMessage::status("Waiting", StatusTone::idle, 1.7e9),
         "status",
         {"type", "text", "tone", "next_epoch"}},
        {"status sweep",
         PageMessage::status("Looking", StatusTone::busy, std::nullopt, 1.7e9),
         "status",
         {"type", "text", "tone", "sweep_epoch"}},
        {"status both",
         PageMessage::status("x", StatusTone::err, 1.0, 2.0),
         "status",
         {"type", "text", "tone", "next_epoch", "sweep_epoch"}},
        {"running", PageMessage::running(true), "running", {"type", "value"}},
        {"checked", PageMessage::checked("3:07:09 PM"), "checked", {"type", "at"}},
        {"watch_check",
         PageMessage::watchCheck("Upper Pines", "2025-07", "quick", 240),
         "watch_check",
         {"type", "campground", "month", "result", "sites"}},
        {"watch_carted",
         PageMessage::watchCarted("Upper Pines", "012", 840.0),
         "watch_carted",
         {"type", "campground", "site", "seconds"}},
        {"booking_state",
         PageMessage::bookingState({"k"}, true),
         "booking_state",
         {"type", "keys", "active"}},
        {"booking_state error",
         PageMessage::bookingState({}, false, "Sold out"),
         "booking_state",
         {"type", "keys", "active", "error"}},
        {"armed", PageMessage::armed(false), "armed", {"type", "value"}},
        {"crazy", PageMessage::autoCheckout(true), "crazy", {"type", "value"}},
        {"silent", PageMessage::silent(true), "silent", {"type", "value"}},
        {"auth", PageMessage::auth(AuthState::unknown), "auth", {"type", "state"}},
        {"update",
         PageMessage::update("2.139.0", "https://example.invalid/r"),
         "update",
         {"type", "version", "url"}},
        {"search_lines", PageMessage::searchLines("[]"), "search_lines", {"type", "json"}},
    };
    // The key set proves that a type member exists but not what it holds, so type() is compared
    // separately.
    for (const Case& c : cases) {
        EXPECT_EQ(keysOf(c.message.wire), c.keys) << c.what;
        EXPECT_EQ(c.message.type(), c.type) << c.what;
    }
}

// Enums travel as words and epochs as plain numbers. A changed word would still pass the key set
// test above, so the values are pinned here.
TEST(PageMessage, ValuesCarryTheirKinds) {
    PageMessage log = PageMessage::log("Open!", LogKind::nearby, "3:07:09 PM", "Wawona");
    EXPECT_EQ(*log.wire.find("kind"), JSONValue("nearby"));
    EXPECT_EQ(*log.wire.find("campground"), JSONValue("Wawona"));

    PageMessage status = PageMessage::status("Waiting", StatusTone::idle, 1700000000.0);
    EXPECT_EQ(*status.wire.find("tone"), JSONValue("idle"));
    EXPECT_EQ(*status.wire.find("next_epoch"), JSONValue(1700000000.0));

    // A check that failed still carries its result and a site count, here the number 0, instead of
    // dropping the key.
    PageMessage check = PageMessage::watchCheck("Wawona", "2025-07", WatchCheckResult::failed, 0);
    EXPECT_EQ(*check.wire.find("result"), JSONValue("failed"));
    EXPECT_EQ(*check.wire.find("sites"), JSONValue(0));

    // The whole number 840 is passed in and is expected on the wire as the double 840.0.
    PageMessage carted = PageMessage::watchCarted("Wawona", "012", 840);
    EXPECT_EQ(*carted.wire.find("seconds"), JSONValue(840.0));

    PageMessage booking = PageMessage::bookingState({"a|1|2025-07-04", "a|1|2025-07-05"}, true);
    EXPECT_EQ(*booking.wire.find("keys"),
              JSONValue(JSONValue::Array{"a|1|2025-07-04", "a|1|2025-07-05"}));
    EXPECT_EQ(*booking.wire.find("active"), JSONValue(true));

    // The signed-in and signed-out states are shortened to "in" and "out", so the wire words
    // differ from the enum names.
    EXPECT_EQ(*PageMessage::auth(AuthState::signedIn).wire.find("state"), JSONValue("in"));
    EXPECT_EQ(*PageMessage::auth(AuthState::signedOut).wire.find("state"), JSONValue("out"));
    EXPECT_EQ(*PageMessage::auth(AuthState::unknown).wire.find("state"), JSONValue("unknown"));
    EXPECT_EQ(*PageMessage::running(false).wire.find("value"), JSONValue(false));
}

// An item has the keys of a log message except type, which belongs to the enclosing logs message.
// As there, campground appears only when it is given.
TEST(PageMessage, LogItemsAreLogMessagesWithoutType) {
    EXPECT_EQ(keysOf(PageMessage::logItem("a", LogKind::warning, "1:00:00 AM")),
              (Keys{"text", "kind", "at"}));
    EXPECT_EQ(keysOf(PageMessage::logItem("a", LogKind::warning, "1:00:00 AM", "Wawona")),
              (Keys{"text", "kind", "at", "campground"}));
    PageMessage logs = PageMessage::logs({PageMessage::logItem("a", LogKind::ready, "x")});
    ASSERT_EQ(logs.wire.find("items")->arrayValue()->size(), 1u);
}

TEST(PageMessage, DialRows) {
    // None of the timing values or the progress are set here, so the row must leave their keys out
    // altogether instead of sending zero or null.
    CacheDialUnit bare;
    bare.campground = "Upper Pines";
    bare.month = "2025-07";
    bare.health = "good";
    bare.firstStreak = 2;
    bare.bestFirstStreak = 5;
    bare.state = "steady";
    bare.pop = "";
    PageMessage::Wire row = PageMessage::dialRow(bare);
    EXPECT_EQ(keysOf(row),
              (Keys{"cg", "month", "paused", "health", "firstStreak", "bestFirstStreak", "state"}));
    EXPECT_EQ(*row.find("paused"), JSONValue(false));
    EXPECT_EQ(*row.find("cg"), JSONValue("Upper Pines"));
    EXPECT_EQ(*row.find("firstStreak"), JSONValue(2));

    // Starts as a copy of the bare unit, so the seven further keys expected below come from the
    // seven assignments that follow.
    CacheDialUnit full = bare;
    full.pop = "SFO53-P1";
    full.progress = 40;
    full.aimSeconds = 1.5;
    // Zero is a value here and must not be mistaken for unset: the row still has to carry
    // pausedBackIn as 0.0.
    full.pausedBackIn = 0.0;
    full.behindSeconds = 2.0;
    full.nextLookIn = 3.0;
    full.everySeconds = 60.0;
    row = PageMessage::dialRow(full);
    EXPECT_EQ(keysOf(row), (Keys{"cg", "month", "paused", "health", "firstStreak",
                                 "bestFirstStreak", "state", "pop", "progress", "aimSeconds",
                                 "pausedBackIn", "behindSeconds", "nextLookIn", "everySeconds"}));
    // The test sets no paused flag on the unit. The row works it out, giving false for the bare
    // unit and true for this one, whose pausedBackIn is set.
    EXPECT_EQ(*row.find("paused"), JSONValue(true));
    EXPECT_EQ(*row.find("pausedBackIn"), JSONValue(0.0));
    EXPECT_EQ(*row.find("progress"), JSONValue(40));
}

// Encoding is all or nothing. A list with one good and one bad card yields no objects at all, so
// an empty result does not prove that there were no cards.
TEST(PageMessage, CardObjectsAreEmptyWhenTheCardsCannotBeEncoded) {
    std::vector<JSONValue> objects = PageMessage::cardObjects({oneCard()});
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(*objects[0].find("campground_id"), JSONValue("232447"));

    Card broken = oneCard();
    // JSON has no way to write NaN, so this one field makes the card impossible to encode.
    broken.openSince = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(PageMessage::cardObjects({oneCard(), broken}).empty());
}

}  // namespace
}  // namespace tarnbell
