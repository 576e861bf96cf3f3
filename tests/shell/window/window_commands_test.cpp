// The window's commands to the hub: each becomes the arguments of its method in the hub's table,
// and each reply becomes what the window shows.

#include <QStringList>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "shell/bridge/bridge_request.h"
#include "shell/window/window_commands.h"

namespace tarnbell {
namespace {

// A hub that records every call and answers each with the reply the test sets.
struct RecordingHub {
    std::vector<std::pair<std::string, QVariantList>> calls;
    BridgeCallResult answer{QVariantMap{{"ok", true}}};

    // The returned function holds a pointer to this hub, so the hub must outlive the commands made
    // from it. It reads answer at each call, so a test can change the reply without building new
    // commands.
    BridgeCall function() {
        return [this](const std::string& method, const QVariantList& arguments) {
            calls.emplace_back(method, arguments);
            return answer;
        };
    }
};

Card lowerPines() {
    Card card;
    card.campground = "Lower Pines";
    card.campgroundID = "232450";
    card.site = "B12";
    card.when = "Jul 4 → Jul 6";
    card.nights = 2;
    card.url = "https://www.recreation.gov/camping/campsites/77";
    card.checkin = "July 4, 2027";
    card.checkout = "July 6, 2027";
    // The keys name the two nights stayed, the 4th and the 5th; the 6th is only the day of
    // checkout.
    card.keys = {"232450|B12|2027-07-04", "232450|B12|2027-07-05"};
    return card;
}

TEST(WindowCommands, BookSendsTheCardInTheShapeOfTheHubsBookMethod) {
    RecordingHub hub;
    const WindowCommands commands(hub.function());
    const BookRequest request = BookRequest::of(lowerPines());
    EXPECT_EQ(request.label, "Lower Pines · site B12 · Jul 4 → Jul 6");
    // A rejection without a value means the hub accepted the booking.
    EXPECT_FALSE(commands.book(request).rejection);

    ASSERT_EQ(hub.calls.size(), 1u);
    EXPECT_EQ(hub.calls[0].first, "book");
    // The hub takes these by position, so their order matters as much as their values: url,
    // checkin, checkout, keys, label, site, campground ID.
    const QVariantList expected = {
        "https://www.recreation.gov/camping/campsites/77",
        "July 4, 2027",
        "July 6, 2027",
        QStringList{"232450|B12|2027-07-04", "232450|B12|2027-07-05"},
        "Lower Pines · site B12 · Jul 4 → Jul 6",
        "B12",
        "232450",
    };
    EXPECT_EQ(hub.calls[0].second, expected);
    // The hub's own check of the arguments reads every field back.
    BridgeResult<BridgeRequest> parsed = BridgeRequest::parse("book", hub.calls[0].second);
    ASSERT_TRUE(parsed.ok()) << parsed.error().description();
    // std::get throws unless the parser chose the arguments of the book method, so this also
    // checks the type it picked.
    const auto& book = std::get<BookArguments>(parsed.value().arguments);
    EXPECT_EQ(book.campgroundID, request.campgroundID);
    EXPECT_EQ(book.site, request.site);
    EXPECT_EQ(book.keys, request.keys);
    EXPECT_EQ(book.checkin, request.checkin);
    EXPECT_EQ(book.checkout, request.checkout);
    EXPECT_EQ(book.url, request.url);
    EXPECT_EQ(book.label, request.label);
}

TEST(WindowCommands, BookingRepliesBecomeBannerTexts) {
    struct Case {
        BridgeCallResult reply;
        std::optional<std::string> text;
    };
    // The cases fix the order in which a reply is read. A true ok accepts, even beside an error
    // text. Otherwise a non-empty error is shown as it is, then busy gives its own text, and
    // anything else gives the general failure. The number 1 does not count as true, so ok has to
    // be a real boolean.
    const std::vector<Case> cases = {
        {{QVariantMap{{"ok", true}, {"error", "ignored"}}}, std::nullopt},
        {{QVariantMap{{"ok", false}, {"error", "Finish changing the account before booking."}}},
         "Finish changing the account before booking."},
        {{QVariantMap{{"ok", false}, {"busy", true}}}, WindowModel::BOOKING_BUSY},
        // An empty error text never makes an empty banner.
        {{QVariantMap{{"ok", false}, {"error", ""}, {"busy", true}}}, WindowModel::BOOKING_BUSY},
        {{QVariantMap{{"ok", false}, {"error", ""}}}, WindowModel::BOOKING_FAILED},
        {{QVariantMap{{"ok", 1}}}, WindowModel::BOOKING_FAILED},
        {{BridgePayloadError::unknownMethod("book")}, WindowModel::BOOKING_FAILED},
        {{}, WindowModel::BOOKING_FAILED},  // the hub is gone
    };
    RecordingHub hub;
    const WindowCommands commands(hub.function());
    for (const Case& c : cases) {
        hub.answer = c.reply;
        EXPECT_EQ(commands.book(BookRequest::of(lowerPines())).rejection, c.text)
            << (c.text ? *c.text : "accepted");
    }
    // Without a function to call, booking still returns the general failure rather than calling
    // through nothing.
    EXPECT_EQ(WindowCommands(nullptr).book(BookRequest::of(lowerPines())).rejection,
              WindowModel::BOOKING_FAILED)
        << "no way to the hub";
}

TEST(WindowCommands, StopAndTheSoundPreference) {
    RecordingHub hub;
    const WindowCommands commands(hub.function());
    commands.stopWatching();
    // No value means the preference was saved; a value, even an empty one, means it was not.
    EXPECT_FALSE(commands.saveSilent(true));
    ASSERT_EQ(hub.calls.size(), 2u);
    EXPECT_EQ(hub.calls[0], (std::pair<std::string, QVariantList>{"stop_watching", {}}));
    // The method takes one map, and only the preference being changed is in it.
    EXPECT_EQ(hub.calls[1], (std::pair<std::string, QVariantList>{
                                "save_prefs", {QVariantMap{{"silent", true}}}}));
    // Runs the recorded calls through the hub's own parser, so a method name or argument shape it
    // does not know fails here.
    EXPECT_TRUE(BridgeRequest::parse(hub.calls[0].first, hub.calls[0].second).ok());
    EXPECT_TRUE(BridgeRequest::parse(hub.calls[1].first, hub.calls[1].second).ok());

    struct Case {
        BridgeCallResult reply;
        // Each case here is a failure, so a value is expected every time. It is empty when the
        // reply has no usable text: a missing error, an error that is a number, or no reply at
        // all. The text "yes" for ok is not success either.
        std::optional<std::string> error;
    };
    for (const Case& c : std::vector<Case>{
             {{QVariantMap{{"ok", false}, {"error", "The settings file is read-only."}}},
              "The settings file is read-only."},
             {{QVariantMap{{"ok", false}}}, ""},
             {{QVariantMap{{"ok", "yes"}, {"error", 3}}}, ""},
             {{}, ""},
         }) {
        hub.answer = c.reply;
        EXPECT_EQ(commands.saveSilent(false), c.error);
    }
}

}  // namespace
}  // namespace tarnbell
