/*
 * Checks what the page, delegate, channel and host base classes do on behalf of their
 * implementers, and which cart results become a hold. Each fake overrides the basic operations and
 * records its calls in public vectors; a test then calls an inherited form and reads those vectors
 * to see what reached the basic one. Return values are set to differ from likely constants, so a
 * test can tell a passed-on answer from a fixed one. The hold tests need no fake: they build a
 * JSON result, convert it with an observation time and check the derived times.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/model/auto_checkout.h"
#include "core/model/cart_hold_observation.h"
#include "core/model/monitor_delegate.h"
#include "core/model/page_driver.h"
#include "core/model/ui_channel.h"

namespace tarnbell {
namespace {

// A page that implements only what it must; the rest comes from the defaults. Scripts answer
// their own text, and a script may navigate the page while it "runs".
class FakePage : public PageDriver {
  public:
    using PageDriver::evaluate;

    std::optional<JSONValue> evaluate(const std::string& script) override {
        // Recorded before any branch, so scriptsRun shows that a script ran even when its answer
        // is empty or later dropped.
        scriptsRun.push_back(script);
        if (script == "navigate-meanwhile") {
            // The count moves inside the evaluation, so a generation check made before the script
            // passes and one made after it fails.
            ++generation;
        }
        if (script == "nothing") {
            return std::nullopt;
        }
        // Gives probe a value that is present but not text.
        if (script == "number") {
            return JSONValue(42);
        }
        return JSONValue(script);
    }
    void navigate(const std::string& url) override {
        navigated.push_back(url);
        // Only the field moves here. FakePage does not report it through navigationGeneration(),
        // which is what separates it from CountingPage.
        ++generation;
    }
    void reveal() override {}
    std::optional<std::string> currentURL() override { return std::nullopt; }

    int64_t generation = 0;
    std::vector<std::string> scriptsRun;
    std::vector<std::string> navigated;
};

// The same page with a real navigation count.
class CountingPage : public FakePage {
  public:
    int64_t navigationGeneration() override { return generation; }
};

TEST(PageDriverDefaults, ReadinessIsIgnoredAndGenerationIsZero) {
    FakePage page;
    // The two-argument form ends in the one-argument override, which never sees the readiness. The
    // using-declaration in FakePage keeps this overload visible; without it the override would
    // hide it.
    EXPECT_EQ(page.evaluate("a", PageReadiness::committed), JSONValue("a"));
    EXPECT_EQ(page.navigationGeneration(), 0);
    // navigate() has raised the fake's own field to 1, yet the answer is 0, because it comes from
    // the default navigationGeneration().
    EXPECT_EQ(page.navigateForAttempt("https://x/1"), 0);
    EXPECT_EQ(page.navigated, std::vector<std::string>{"https://x/1"});
}

TEST(PageDriverDefaults, NavigateForAttemptAnswersTheNewGeneration) {
    CountingPage page;
    // The count is read after navigating: it starts at 0, navigate() makes it 1, and 1 is the
    // answer. Reading it first would give 0.
    EXPECT_EQ(page.navigateForAttempt("https://x/1"), 1);
    EXPECT_EQ(page.navigateForAttempt("https://x/2"), 2);
}

TEST(PageDriverDefaults, EvaluationAtAGenerationAnswersOnlyForThatPage) {
    CountingPage page;
    page.generation = 3;

    EXPECT_EQ(page.evaluate("a", 3, PageReadiness::loaded), JSONValue("a"));

    // Already moved on: nothing runs.
    EXPECT_EQ(page.evaluate("b", 2, PageReadiness::loaded), std::nullopt);
    // "b" is absent, so the mismatch of 2 against 3 was found before the script reached the page.
    EXPECT_EQ(page.scriptsRun, std::vector<std::string>{"a"});

    // Moves while the script runs: it ran, but its answer is dropped.
    EXPECT_EQ(page.evaluate("navigate-meanwhile", 3, PageReadiness::committed), std::nullopt);
    EXPECT_EQ(page.scriptsRun.back(), "navigate-meanwhile");
    // The script moved the page from 3 to 4, which no longer matches the 3 that was asked for, so
    // its answer was discarded.
    EXPECT_EQ(page.generation, 4);
}

// A script that answers 42 and one that answers nothing look the same to the caller: both give
// nullopt. Numbers are not turned into text.
TEST(PageDriverDefaults, ProbeAnswersTextOnly) {
    FakePage page;
    EXPECT_EQ(page.probe("hello"), "hello");
    EXPECT_EQ(page.probe("number"), std::nullopt);
    EXPECT_EQ(page.probe("nothing"), std::nullopt);
    EXPECT_EQ(page.probe("hello", PageReadiness::committed), "hello");
}

// A delegate with only the required operations: every publication goes through push.
class PushOnlyDelegate : public MonitorDelegate {
  public:
    void monitorFoundOpenings(const std::vector<Card>&) override {}
    void monitorWantsPrewarm(const std::string&) override {}
    bool monitorShouldPause() override { return false; }
    void monitorWantsAuthCheck() override {}
    bool monitorPush(const PageMessage::Wire& message) override {
        pushed.push_back(message);
        // The message is stored whatever the answer is, so a refused push still counts in pushed.
        return answer;
    }

    bool answer = true;
    std::vector<PageMessage::Wire> pushed;
};

// Gives an empty string when "type" is missing or is not text, so a malformed message fails the
// comparison in the test instead of dereferencing a null pointer.
std::string typeOf(const PageMessage::Wire& wire) {
    const JSONValue* type = wire.find("type");
    return type && type->stringValue() ? *type->stringValue() : std::string();
}

TEST(MonitorDelegateDefaults, PostGoesThroughPush) {
    PushOnlyDelegate delegate;
    delegate.monitorPost(PageMessage::running(true).wire);
    ASSERT_EQ(delegate.pushed.size(), 1u);
    EXPECT_EQ(delegate.pushed[0], PageMessage::running(true).wire);
}

TEST(MonitorDelegateDefaults, PublicationsBecomePageMessages) {
    PushOnlyDelegate delegate;
    Card card;
    card.campgroundID = "232447";
    card.nights = 2;

    EXPECT_TRUE(delegate.monitorSetCards({card}, "3:07:09 PM"));
    // Switching the answer to false shows that the publication returns what monitorPush said
    // rather than a constant true.
    delegate.answer = false;
    EXPECT_FALSE(delegate.monitorSetNearby({card, card}, "3:07 PM", "window", 2, 1));
    delegate.answer = true;
    CacheDialUnit unit;
    unit.campground = "Upper Pines";
    EXPECT_TRUE(delegate.monitorSetCacheDial({unit, unit, unit}));

    ASSERT_EQ(delegate.pushed.size(), 3u);
    // The whole message is compared with one built by hand from the same card and time text, so
    // any extra or missing key fails here.
    EXPECT_EQ(delegate.pushed[0],
              PageMessage::cards(PageMessage::cardObjects({card}), "3:07:09 PM").wire);
    EXPECT_EQ(typeOf(delegate.pushed[1]), "spont");
    EXPECT_EQ(delegate.pushed[1].find("cards")->arrayValue()->size(), 2u);
    // The call passed 2 and then 1, so this also catches the two counts being swapped.
    EXPECT_EQ(*delegate.pushed[1].find("opened"), JSONValue(2));
    EXPECT_EQ(typeOf(delegate.pushed[2]), "cachedial");
    const JSONValue::Array& units = *delegate.pushed[2].find("units")->arrayValue();
    // Stops the test before units[0] is read if the list came out short.
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(*units[0].find("cg"), JSONValue("Upper Pines"));
}

// JSON has no form for infinity, so the card cannot be written. The list arrives empty, but the
// message is still pushed and the answer is still that of monitorPush.
TEST(MonitorDelegateDefaults, UnencodableCardsStillSendAMessage) {
    PushOnlyDelegate delegate;
    Card card;
    card.openSince = std::numeric_limits<double>::infinity();
    EXPECT_TRUE(delegate.monitorSetCards({card}, "now"));
    ASSERT_EQ(delegate.pushed.size(), 1u);
    EXPECT_TRUE(delegate.pushed[0].find("cards")->arrayValue()->empty());
}

// These defaults have no page message: the closure query answers with an empty result, and the
// watched spans are accepted without a push.
TEST(MonitorDelegateDefaults, QuietOperations) {
    PushOnlyDelegate delegate;
    EXPECT_TRUE(delegate.monitorConsumeOwnCartClosure(Card{}).empty());
    delegate.monitorWatchSpans({{"232447", {Span{Day(2025, 7, 4), Day(2025, 7, 6), 1}}}});
    EXPECT_TRUE(delegate.pushed.empty());
}

// Keeps pushes and posts in separate lists, so a message sent the wrong way is noticed. The
// using-declarations keep the overloads taking a PageMessage callable beside the overrides that
// take a bare wire.
class RecordingChannel : public UIChannel {
  public:
    using UIChannel::post;
    using UIChannel::push;

    bool push(const PageMessage::Wire& message) override {
        pushed.push_back(message);
        // False rather than true, so the test can see the PageMessage overload hand this result
        // back.
        return false;
    }
    void post(const PageMessage::Wire& message) override { posted.push_back(message); }
    bool setCards(const std::vector<Card>&, const std::string&) override { return true; }
    bool setNearby(const std::vector<Card>&, const std::string&, const std::string&, int64_t,
                   int64_t) override {
        return true;
    }
    bool setCacheDial(const std::vector<CacheDialUnit>&) override { return true; }
    bool setSearchLines(const std::vector<JSONValue>&) override { return true; }

    std::vector<PageMessage::Wire> pushed;
    std::vector<PageMessage::Wire> posted;
};

TEST(UIChannel, PageMessagesPassTheirDictionaryUnchanged) {
    RecordingChannel channel;
    PageMessage message = PageMessage::log("x", LogKind::ready, "1:00:00 AM", "Wawona");
    EXPECT_FALSE(channel.push(message));
    channel.post(PageMessage::silent(true));
    ASSERT_EQ(channel.pushed.size(), 1u);
    EXPECT_EQ(channel.pushed[0], message.wire);
    ASSERT_EQ(channel.posted.size(), 1u);
    EXPECT_EQ(channel.posted[0], PageMessage::silent(true).wire);
}

// Builds a cart result. A nullopt remaining leaves the key out altogether, which is not the same
// as a null value, and status is a JSONValue so that a case can pass one that is not text.
JSONValue cartResult(JSONValue status, std::optional<JSONValue> remaining) {
    JSONValue::Object object;
    object.set("status", std::move(status));
    if (remaining) {
        object.set("remainingSeconds", std::move(*remaining));
    }
    return object;
}

TEST(CartHoldObservation, AcceptedHold) {
    auto seen = CartHoldObservation::fromResult(cartResult("held", JSONValue(600)), 1000);
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->remainingSeconds, 600);
    EXPECT_EQ(seen->observedAt, 1000);
    EXPECT_EQ(seen->expiresAt(), 1600);
    // The clock start lies 900 before the expiry: 1000 + 600 = 1600, and 1600 - 900 = 700. It can
    // therefore fall before the observation itself.
    EXPECT_EQ(seen->holdClockStart(), 700);

    // 1 and 5999 are the outermost accepted values, as 0 and 6000 are refused below. 600.0 passes
    // because a double is accepted when it is whole.
    for (const JSONValue& remaining : {JSONValue(1), JSONValue(5999), JSONValue(600.0)}) {
        EXPECT_TRUE(CartHoldObservation::fromResult(cartResult("held", remaining), 1).has_value())
            << *remaining.asString();
    }
}

// Except for the last two rows, which replace the whole result, each row spoils one input of an
// otherwise accepted hold, so a failure points at a single rule. True is refused although 1 is
// accepted, and the status must match "held" in case too.
TEST(CartHoldObservation, RefusedInputs) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        JSONValue result;
        double observedAt;
    };
    const Case cases[] = {
        {"zero seconds", cartResult("held", JSONValue(0)), 1000},
        {"6000 seconds", cartResult("held", JSONValue(6000)), 1000},
        {"negative seconds", cartResult("held", JSONValue(-5)), 1000},
        {"fraction", cartResult("held", JSONValue(599.5)), 1000},
        {"infinite seconds", cartResult("held", JSONValue(inf)), 1000},
        {"NaN seconds", cartResult("held", JSONValue(nan)), 1000},
        {"truth value", cartResult("held", JSONValue(true)), 1000},
        {"text seconds", cartResult("held", JSONValue("600")), 1000},
        {"missing seconds", cartResult("held", std::nullopt), 1000},
        {"capital status", cartResult("Held", JSONValue(600)), 1000},
        {"other status", cartResult("empty", JSONValue(600)), 1000},
        {"status not text", cartResult(JSONValue(1), JSONValue(600)), 1000},
        {"observed at 0", cartResult("held", JSONValue(600)), 0},
        {"observed before 1970", cartResult("held", JSONValue(600)), -1},
        {"observed at NaN", cartResult("held", JSONValue(600)), nan},
        {"observed at infinity", cartResult("held", JSONValue(600)), inf},
        {"not a dictionary", JSONValue(JSONValue::Array{"held", 600}), 1000},
        {"null", JSONValue(), 1000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CartHoldObservation::fromResult(c.result, c.observedAt), std::nullopt) << c.what;
    }
}

// The active time is half-open: with 600 seconds seen at 1000 it includes 1000 and stops just
// short of 1600. A clock reading before the observation, or one that is not finite, counts as
// inactive.
TEST(CartHoldObservation, ActiveFromObservationUntilExpiry) {
    CartHoldObservation hold{600, 1000};
    EXPECT_TRUE(hold.isActive(1000));
    EXPECT_TRUE(hold.isActive(1599.999));
    EXPECT_FALSE(hold.isActive(1600));
    EXPECT_FALSE(hold.isActive(999.999));
    EXPECT_FALSE(hold.isActive(std::numeric_limits<double>::infinity()));
    EXPECT_FALSE(hold.isActive(std::numeric_limits<double>::quiet_NaN()));
}

// Overrides the full forms of bookLog and dumpBookingToFile and stores their arguments. The
// using-declarations keep the shorter inherited forms callable, which is what the test below
// relies on.
class RecordingHost : public AutoCheckoutHost {
  public:
    using AutoCheckoutHost::bookLog;
    using AutoCheckoutHost::dumpBookingToFile;

    bool isCurrentPage(const PageDriver&) override { return false; }
    Settings liveSettings() override { return Settings(); }
    AutoCheckoutTarget autoCheckoutTarget() override { return {}; }
    void bookLog(const std::string& text, LogKind kind) override {
        logged.emplace_back(text, kind);
    }
    void dumpBookingToFile(const std::string& label, bool quiet) override {
        dumps.emplace_back(label, quiet);
    }
    void grabHeartbeat() override {}
    bool openBooking(bool) override { return false; }
    void stopHoldingSite() override {}
    void disarmBothSwitches() override {}
    void stopScanning() override {}
    RetiredSearches retireSatisfiedSearches(const std::string&) override { return {}; }

    std::vector<LogLine> logged;
    std::vector<std::pair<std::string, bool>> dumps;
};

// The short forms reach the full overrides with the kind set to activity and quiet set to false.
TEST(AutoCheckoutHost, ShortFormsFillInTheirDefaults) {
    RecordingHost host;
    host.bookLog("Checking out.");
    host.dumpBookingToFile("cart");
    ASSERT_EQ(host.logged.size(), 1u);
    EXPECT_EQ(host.logged[0], LogLine("Checking out.", LogKind::activity));
    ASSERT_EQ(host.dumps.size(), 1u);
    EXPECT_EQ(host.dumps[0], (std::pair<std::string, bool>{"cart", false}));
}

}  // namespace
}  // namespace tarnbell
