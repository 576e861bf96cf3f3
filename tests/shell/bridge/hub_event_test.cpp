// The one reading of the hub's page messages into their typed form: every type the native side
// acts on, the fields a reader may find missing, and the messages it leaves alone.

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "shell/bridge/hub_event.h"

namespace tarnbell::testing {
namespace {

using namespace HubEvents;

// Turns page messages into typed hub events with readHubEvent and compares the result with an
// expected value, or with none where the message must be left alone. Most messages come from the
// PageMessage builders, so the builders and the reader are held to the same field names; others
// are written out by hand to leave out or mistype a field. Both tests walk a table of these cases,
// and the label names the row in a failure. The cases share no state, so their order does not
// matter.
struct Case {
    const char* label;
    PageMessage::Wire message;
    std::optional<HubEvent> expected;
};

TEST(HubEventReading, EachMessageTypeBecomesItsTypedValue) {
    // The rows built by hand show what a gap turns into. A flag that is missing or is text such as
    // "yes" is left unset, a missing tone reads as "idle" and a missing sign-in state as
    // "unknown". The hold in a watch_carted message is all or nothing: with seconds as text,
    // endless seconds or no site, the event still arrives but holds nothing. For watch_check the
    // result alone is enough, and the campground and month stay empty.
    const std::vector<Case> cases = {
        {"running", PageMessage::running(true).wire, Running{true}},
        {"running without a flag", {{"type", "running"}}, Running{}},
        {"running with a text flag", {{"type", "running"}, {"value", "yes"}}, Running{}},
        {"status", PageMessage::status("Checked 4", StatusTone::ok, 12.0).wire,
         Status{"ok", "Checked 4"}},
        {"status without fields", {{"type", "status"}}, Status{"idle", std::nullopt}},
        {"booking state", PageMessage::bookingState({"a", "b"}, true, "It failed").wire,
         BookingState{{"a", "b"}, true, "It failed"}},
        {"booking state, no error", PageMessage::bookingState({}, false).wire,
         BookingState{{}, false, std::nullopt}},
        {"armed", PageMessage::armed(true).wire, Armed{true}},
        {"armed without a flag", {{"type", "armed"}}, Armed{}},
        {"silent", PageMessage::silent(false).wire, Silent{false}},
        {"crazy", PageMessage::autoCheckout(true).wire, AutoCheckout{true}},
        {"auth", PageMessage::auth(AuthState::signedIn).wire,
         Auth{std::string(rawValue(AuthState::signedIn))}},
        {"auth without a state", {{"type", "auth"}}, Auth{"unknown"}},
        {"update", PageMessage::update("2.1", "https://example.com/get").wire,
         Update{"2.1", "https://example.com/get"}},
        {"watch check",
         PageMessage::watchCheck("Upper Pines", "2027-01", WatchCheckResult::failed, 0).wire,
         WatchCheck{WatchCheckResult::failed, "Upper Pines", "2027-01"}},
        {"watch check, result alone",
         {{"type", "watch_check"}, {"result", "quick"}},
         WatchCheck{WatchCheckResult::quick, std::nullopt, std::nullopt}},
        {"watch carted", PageMessage::watchCarted("Upper Pines · Loop A", "042", 2.5).wire,
         WatchCarted{WatchCarted::Hold{"Upper Pines · Loop A", "042", 2.5}}},
        {"watch carted, seconds as text",
         {{"type", "watch_carted"},
          {"campground", "Upper Pines"},
          {"site", "042"},
          {"seconds", "2.5"}},
         WatchCarted{}},
        {"watch carted, endless seconds",
         PageMessage::watchCarted("Upper Pines", "042", std::numeric_limits<double>::infinity())
             .wire,
         WatchCarted{}},
        {"watch carted, no site",
         {{"type", "watch_carted"}, {"campground", "Upper Pines"}},
         WatchCarted{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Both sides are optionals, so a message that was wrongly ignored fails here as a plain
        // mismatch, without an empty value being read.
        EXPECT_EQ(readHubEvent(c.message), c.expected);
    }
}

TEST(HubEventReading, PrivateUnknownAndMalformedMessagesAreLeftAlone) {
    // Two groups give no event. Some types are well formed but not meant for this reader, such as
    // logs, search lines and cards. Others are of a handled type but lack something with no usable
    // default: booking_state needs a list of keys and an active flag, update needs its address,
    // and watch_check needs a result it knows, so "sideways" is dropped. A type that is missing or
    // is not text is ignored in the same way.
    const std::vector<Case> cases = {
        {"empty", {}, std::nullopt},
        {"no type", {{"text", "no type"}}, std::nullopt},
        {"number type", {{"type", 7}}, std::nullopt},
        {"unknown type", {{"type", "nonsense"}}, std::nullopt},
        {"log", PageMessage::log("a line", LogKind::warning, "now").wire, std::nullopt},
        {"logs", PageMessage::logs({}).wire, std::nullopt},
        {"cachedial", PageMessage::cachedial({}).wire, std::nullopt},
        {"spont", PageMessage::spont({}, "now", "window", 1, 2).wire, std::nullopt},
        {"checked", PageMessage::checked("now").wire, std::nullopt},
        {"search lines", PageMessage::searchLines("[]").wire, std::nullopt},
        // The interface has the cards whole, never from a message.
        {"cards", PageMessage::cards({JSONValue("a"), JSONValue("b")}, "now").wire, std::nullopt},
        {"booking state, keys not a list",
         {{"type", "booking_state"}, {"keys", "a"}, {"active", true}},
         std::nullopt},
        {"booking state, no active",
         {{"type", "booking_state"}, {"keys", JSONValue::Array{}}},
         std::nullopt},
        {"update without a url", {{"type", "update"}, {"version", "2.1"}}, std::nullopt},
        {"watch check, unknown result",
         PageMessage::watchCheck("Upper Pines", "2027-01", "sideways", 0).wire, std::nullopt},
        {"watch check, no result",
         {{"type", "watch_check"}, {"campground", "Upper Pines"}},
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The expected value is empty in each of these rows, so a message that starts to produce
        // an event fails under its label.
        EXPECT_EQ(readHubEvent(c.message), c.expected);
    }
}

}  // namespace
}  // namespace tarnbell::testing
