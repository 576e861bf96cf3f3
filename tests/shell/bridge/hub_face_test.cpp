// The hub's face: one message in, one typed signal out on the main thread; the cards whole; the
// cart status; and a channel that outlives its face.

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/bridge/hub_face.h"
#include "tests/shell/bridge/hub_fixture.h"

namespace tarnbell::testing {
namespace {

using namespace HubEvents;

// Every signal the face emits, in order, as its name and, for the page messages, its value.
class FaceRecord {
  public:
    // Makes a slot for a signal that carries one value. The value is wrapped in a HubEvent, so a
    // test compares the signal's name and its payload in one step. The lambda captures this, so
    // the record has to stay at its address while the face lives.
    template <typename Value>
    auto note(const char* name) {
        return [this, name](const Value& value) { events_.push_back({name, HubEvent(value)}); };
    }

    // The lambdas are connected without a receiver object, so Qt runs them directly in the thread
    // that emits. That is why events_ needs no lock as long as the face emits on the main thread,
    // and why a signal shows up in the record before emit returns.
    explicit FaceRecord(const HubFace& face) {
        QObject::connect(&face, &HubFace::runningChanged, note<Running>("running"));
        QObject::connect(&face, &HubFace::statusChanged, note<Status>("status"));
        QObject::connect(&face, &HubFace::bookingStateChanged,
                         note<HubEvents::BookingState>("booking state"));
        QObject::connect(&face, &HubFace::armedChanged, note<Armed>("armed"));
        QObject::connect(&face, &HubFace::silentChanged, note<Silent>("silent"));
        QObject::connect(&face, &HubFace::autoCheckoutChanged, note<AutoCheckout>("crazy"));
        QObject::connect(&face, &HubFace::authChanged, note<Auth>("auth"));
        QObject::connect(&face, &HubFace::updateOffered, note<Update>("update"));
        QObject::connect(&face, &HubFace::watchChecked, note<WatchCheck>("watch check"));
        QObject::connect(&face, &HubFace::watchCarted, note<WatchCarted>("watch carted"));
        // List signals are recorded by name with no value, and their contents go to separate
        // fields. A test checks the order in events_ and the contents in cards_ and checkedAt_.
        QObject::connect(&face, &HubFace::cardsChanged,
                         [this](const std::vector<Card>& cards, const std::string& checkedAt) {
                             events_.push_back({"cards", std::nullopt});
                             cards_ = cards;
                             checkedAt_ = checkedAt;
                         });
        // Writes the same cards_ as cardsChanged does, so cards_ holds whichever list came last.
        // The first string is left unnamed and is not kept.
        QObject::connect(
            &face, &HubFace::nearbyChanged,
            [this](const std::vector<Card>& cards, const std::string&, const std::string& window) {
                events_.push_back({"nearby", std::nullopt});
                cards_ = cards;
                nearbyWindow_ = window;
            });
        QObject::connect(&face, &HubFace::searchLinesChanged,
                         [this](const std::vector<JSONValue>& searches) {
                             events_.push_back({"search lines", std::nullopt});
                             searches_ = searches;
                         });
        QObject::connect(&face, &HubFace::cartStatusChanged,
                         [this](const CartStatusSnapshot& snapshot) {
                             events_.push_back({"cart status", std::nullopt});
                             cartStatus_ = snapshot;
                         });
    }

    // Equality covers the name and the optional value. An event without a value therefore differs
    // from one that holds a default value: {"running", nullopt} is not {"running", Running{}}.
    struct Event {
        std::string signal;
        std::optional<HubEvent> value;
        bool operator==(const Event&) const = default;
    };

    std::vector<Event> events_;
    std::vector<Card> cards_;
    std::string checkedAt_;
    std::string nearbyWindow_;
    std::vector<JSONValue> searches_;
    CartStatusSnapshot cartStatus_;
};

// GoogleTest finds this by argument-dependent lookup when a comparison fails. It tells whether a
// value was there but does not print it; the trace label names the case.
void PrintTo(const FaceRecord::Event& event, std::ostream* out) {
    *out << event.signal << (event.value ? " (with a value)" : "");
}

class HubFaceTest : public HubTest {
  protected:
    // The base class has made the hub by now, and the members below are already built, so the
    // record is connected before the face is attached and would see a signal sent during
    // attaching.
    HubFaceTest() {
        inside([&] { face->attachTo(*hub); });
    }

    // Declared before record, whose initializer dereferences it; members are built in the order of
    // declaration. A unique_ptr lets a test destroy the face early while the record stays
    // readable.
    std::unique_ptr<HubFace> face = std::make_unique<HubFace>();
    FaceRecord record{*face};
};

TEST_F(HubFaceTest, EachMessageBecomesOneTypedSignal) {
    struct Case {
        const char* label;
        PageMessage::Wire message;
        // None: the face stays quiet.
        std::optional<FaceRecord::Event> expected;
    };
    // Most messages come from the PageMessage builders; the hand-written maps cover what the
    // builders would not make. A missing field is not treated alike everywhere: "running" without
    // its flag still gives a signal with a default Running, while "update" without its address
    // gives none. Cards sent as a plain message give no signal either, since they reach the face
    // through setCards.
    const std::vector<Case> cases = {
        {"running", PageMessage::running(true).wire, {{"running", Running{true}}}},
        {"running without a flag", {{"type", "running"}}, {{"running", Running{}}}},
        {"status",
         PageMessage::status("Checked 4", StatusTone::ok).wire,
         {{"status", Status{"ok", "Checked 4"}}}},
        {"booking state",
         PageMessage::bookingState({"a"}, true, "It failed").wire,
         {{"booking state", HubEvents::BookingState{{"a"}, true, "It failed"}}}},
        {"armed", PageMessage::armed(true).wire, {{"armed", Armed{true}}}},
        {"silent", PageMessage::silent(false).wire, {{"silent", Silent{false}}}},
        {"crazy", PageMessage::autoCheckout(true).wire, {{"crazy", AutoCheckout{true}}}},
        {"auth",
         PageMessage::auth(AuthState::signedIn).wire,
         {{"auth", Auth{std::string(rawValue(AuthState::signedIn))}}}},
        {"update",
         PageMessage::update("2.1", "https://example.com/get").wire,
         {{"update", Update{"2.1", "https://example.com/get"}}}},
        {"watch check",
         PageMessage::watchCheck("Upper Pines", "2027-01", WatchCheckResult::failed, 0).wire,
         {{"watch check", WatchCheck{WatchCheckResult::failed, "Upper Pines", "2027-01"}}}},
        {"watch carted",
         PageMessage::watchCarted("Upper Pines", "042", 2.5).wire,
         {{"watch carted", WatchCarted{WatchCarted::Hold{"Upper Pines", "042", 2.5}}}}},
        {"private", PageMessage::log("a line", LogKind::warning, "now").wire, std::nullopt},
        {"unknown", {{"type", "nonsense"}}, std::nullopt},
        {"malformed", {{"type", "update"}, {"version", "2.1"}}, std::nullopt},
        {"cards as a message", PageMessage::cards({JSONValue("a")}, "now").wire, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // One record serves all the cases, so what the previous case left must go first.
        record.events_.clear();
        // Straight into the face's channel, and through the hub's relay as the watch sends.
        EXPECT_TRUE(face->channel()->push(c.message));
        inside([&] { hub->channel().push(c.message); });
        // The message was sent twice, so a case that expects a signal expects it twice. For
        // "armed" that is {armed, armed}, both with Armed{true}; a quiet case expects an empty
        // list, though its direct push still returned true.
        const std::vector<FaceRecord::Event> expected =
            c.expected ? std::vector<FaceRecord::Event>{*c.expected, *c.expected}
                       : std::vector<FaceRecord::Event>{};
        EXPECT_EQ(record.events_, expected);
    }
}

// What other threads hand over waits for its signal on the main thread; posts come later, in
// order.
TEST_F(HubFaceTest, OtherThreadsReachTheMainThread) {
    Card upper;
    upper.campground = "Upper Pines";
    upper.site = "012";
    Card lower;
    lower.campground = "Lower Pines";
    lower.site = "077";
    // Runs work on a second thread while this one turns the event loop. Joining at once would
    // hang, because the work waits for the main thread to emit. The spin check is an EXPECT, not
    // an ASSERT, since leaving before join would destroy a joinable thread and end the process.
    const auto fromAnotherThread = [&](auto work) {
        std::atomic<bool> done{false};
        std::thread sender([&] {
            inside(work);
            done = true;
        });
        EXPECT_TRUE(spinUntil([&] { return done.load(); }));
        sender.join();
    };
    fromAnotherThread([&] { EXPECT_TRUE(hub->channel().setCards({upper, lower}, "3:07 PM")); });
    ASSERT_EQ(record.events_.size(), 1u);
    EXPECT_EQ(record.events_[0].signal, "cards");
    // An ASSERT, because the next lines index into the list.
    ASSERT_EQ(record.cards_.size(), 2u);
    EXPECT_EQ(record.cards_[0].campground, "Upper Pines");
    EXPECT_EQ(record.cards_[1].site, "077");
    EXPECT_EQ(record.checkedAt_, "3:07 PM");

    fromAnotherThread([&] { hub->channel().setNearby({lower}, "now", "June 14–16", 1, 2); });
    EXPECT_EQ(record.events_.back().signal, "nearby");
    EXPECT_EQ(record.nearbyWindow_, "June 14–16");
    // The nearby list has replaced the two cards from before, so one is left.
    ASSERT_EQ(record.cards_.size(), 1u);

    const JSONValue search(JSONValue::Object{{"start", "2027-01-10"}, {"end", "2027-01-12"}});
    fromAnotherThread([&] { hub->channel().setSearchLines({search}); });
    EXPECT_EQ(record.events_.back().signal, "search lines");
    EXPECT_EQ(record.searches_, std::vector<JSONValue>{search});

    record.events_.clear();
    // A plain join is enough here, because post returns without waiting for the main thread. The
    // loop has not turned by the time of the next check, so an event recorded already would have
    // been emitted on the wrong thread.
    std::thread([&] {
        inside([&] {
            hub->channel().post(PageMessage::armed(true));
            hub->channel().post(PageMessage::running(false));
        });
    }).join();
    EXPECT_TRUE(record.events_.empty()) << "posted, not emitted off the main thread";
    // Turning the loop delivers the two posts. The size is asserted first because both entries are
    // then read by index, and their order must be the order of posting.
    ASSERT_TRUE(spinUntil([&] { return record.events_.size() == 2; }));
    EXPECT_EQ(record.events_[0], (FaceRecord::Event{"armed", Armed{true}}));
    EXPECT_EQ(record.events_[1], (FaceRecord::Event{"running", Running{false}}));
}

TEST_F(HubFaceTest, TheCartStatusComesThroughTheFace) {
    CartStatusSnapshot snapshot;
    snapshot.revision = 4;
    snapshot.attempt = CartAttemptStatus{};
    snapshot.attempt->campground = "Lower Pines";
    // The observer is fetched from the hub and called by hand on the main thread, so no cart
    // attempt is needed. The signal must arrive before the call returns, as the loop is not turned
    // before the record is read.
    const BridgeAPI::CartStatusObserver observer = hub->onCartStatusChange();
    ASSERT_TRUE(observer);
    observer(snapshot);
    ASSERT_EQ(record.events_.size(), 1u);
    EXPECT_EQ(record.events_[0].signal, "cart status");
    EXPECT_EQ(record.cartStatus_, snapshot);
}

// The hub keeps the channel; the face may go first, even with a post on its way.
TEST_F(HubFaceTest, TheChannelOutlivesItsFaceHarmlessly) {
    // The thread is joined before the loop turns, so this post is still queued when the face is
    // destroyed below.
    std::thread([&] { inside([&] { hub->channel().post(PageMessage::running(true)); }); }).join();
    // A second owner keeps the channel alive after the face has gone.
    const std::shared_ptr<UIChannel> channel = face->channel();
    face.reset();
    // Delivers the queued post now that there is no face to emit it.
    QCoreApplication::processEvents();
    // Success from push and setCards means the channel took the message, not that a signal
    // followed. The empty record at the end shows that none did.
    EXPECT_TRUE(channel->push(PageMessage::armed(true)));
    EXPECT_TRUE(channel->setCards({Card{}}, "now"));
    EXPECT_TRUE(hub->channel().push(PageMessage::running(false)));
    hub->onCartStatusChange()(CartStatusSnapshot{});
    QCoreApplication::processEvents();
    EXPECT_TRUE(record.events_.empty());
}

}  // namespace
}  // namespace tarnbell::testing
