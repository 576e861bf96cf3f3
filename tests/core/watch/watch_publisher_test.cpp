/*
 * Checks what the publisher tells the monitor's owner as openings appear, stay and vanish between
 * steps. Each test drives a real monitor under a manual clock, with an owner that records messages
 * and can answer for nights its own cart took. Watched steps share one stream and cache, so what a
 * step announces depends on the steps before it: a run opens, closes or is carried while its
 * campground is unknown. Nearby publications are compared with the last accepted one, and the
 * final test covers which card's address is prewarmed.
 */
#include "core/watch/watch_publisher.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/base/run_context.h"
#include "core/grab/held_nights.h"
#include "core/openings/opening_cards.h"
#include "core/watch/cache_state.h"
#include "core/watch/inventory_stream_state.h"
#include "core/watch/monitor.h"
#include "tests/support/manual_clock.h"
#include "tests/support/recording_monitor_delegate.h"

namespace tarnbell {
namespace {

using testing::ManualClock;
using testing::RecordingMonitorDelegate;

// Own-cart closures as the hold keeper records them: nights at a campsite page.
class FakeHeldNights : public HeldNightsView {
  public:
    // Each matching night is erased as it is returned, so a closure is answered once and a second
    // call for it gets nothing. A different page address leaves the record untouched.
    std::set<Day> consumeOwnCartClosure(const std::string& url,
                                        const std::set<Day>& nights) override {
        std::set<Day> taken;
        if (url != closedURL) {
            return taken;
        }
        for (const Day& night : nights) {
            if (closed.erase(night) > 0) {
                taken.insert(night);
            }
        }
        return taken;
    }
    std::string closedURL;
    std::set<Day> closed;
};

// An owner that answers own-cart closures from its held nights.
class Owner : public RecordingMonitorDelegate {
  public:
    std::set<std::string> monitorConsumeOwnCartClosure(const Card& card) override {
        return ownCartClosureKeys(held, card);
    }
    FakeHeldNights held;
};

// A caller that changes the campground name must pass its id as well, or the opening would carry
// the id of Upper Pines.
Opening night(const std::string& site, Day day, const std::string& campground = "Upper Pines",
              const std::string& id = "232447") {
    return Opening{campground, id, "9" + site, site, "Loop A", day};
}

const Day JUL10(2031, 7, 10), JUL11(2031, 7, 11), JUL12(2031, 7, 12);

class WatchPublisherTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The time is in seconds since 1970: the day number times 86400 gives midnight UTC on July
        // 1, 2031, before the July 10 to 12 nights used below. The monitor is then built under
        // this clock.
        clock = ManualClock::make(static_cast<double>(daysFromCivil(2031, 7, 1)) * 86400.0);
        clock->run([&] { watch = Monitor::make(Settings(), owner, nullptr, [] { return 0.5; }); });
    }

    std::vector<Card> cards(const std::vector<Opening>& openings) {
        return clock->run([&] { return buildCards(openings, {}); });
    }
    // One watched step over the cards; answers the cards as published.
    std::vector<Card> watched(std::vector<Card> list, std::unordered_set<std::string> unknown = {},
                              std::unordered_set<FetchUnit> answered = {}) {
        // The list is this helper's own copy, which tracking may change, for instance by adding
        // the carried cards of a failed campground. The stream and cache keep their state from one
        // step to the next.
        clock->run([&] {
            WatchPublisher::trackWatchedOpenings(*watch, stream, cache, list, unknown, answered);
        });
        return list;
    }
    // The lines of every "logs" message so far, as (text, kind, campground).
    std::vector<std::vector<std::string>> lines() const {
        std::vector<std::vector<std::string>> all;
        for (const auto& message : owner->ofType("logs")) {
            for (const JSONValue& item : *message.find("items")->arrayValue()) {
                const JSONValue::Object& object = *item.objectPairs();
                all.push_back({RecordingMonitorDelegate::text(object, "text"),
                               RecordingMonitorDelegate::text(object, "kind"),
                               RecordingMonitorDelegate::text(object, "campground")});
            }
        }
        return all;
    }

    std::shared_ptr<ManualClock> clock;
    // GoogleTest makes a new fixture object for each test, so the owner's records, the stream and
    // the cache do not carry over.
    std::shared_ptr<Owner> owner = std::make_shared<Owner>();
    std::shared_ptr<Monitor> watch;
    InventoryStreamState stream;
    CacheState cache;
};

TEST_F(WatchPublisherTest, RunsOpenAndGetTakenWithTheirLinesAndClosingRecords) {
    const std::vector<Card> both = cards({night("12", JUL10), night("12", JUL11)});
    ASSERT_EQ(both.size(), 1u);
    const std::unordered_set<FetchUnit> july{FetchUnit("Upper Pines", "2031-07")};
    watched(both, {}, july);
    // The first step announces every open run and closes nothing.
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_EQ(lines()[0], (std::vector<std::string>{"Open · site 12 · " + both[0].when, "yours",
                                                    "Upper Pines"}));
    // Open times are kept per night, so the single card leaves two entries.
    EXPECT_EQ(stream.clock.since().size(), 2u);
    EXPECT_TRUE(stream.closedAt.empty());

    // Both nights go: one taken line, a closing record under the run's signature.
    owner->clear();
    clock->advance(30);
    watched({}, {}, july);
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_EQ(lines()[0][0], "Site 12 got taken · still looking");
    EXPECT_EQ(stream.closedAt.count(cardSig(both[0])), 1u);
    EXPECT_TRUE(stream.clock.since().empty());

    // The same run opens again: its closing record is spent.
    owner->clear();
    watched(both, {}, july);
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_EQ(lines()[0][0], "Open · site 12 · " + both[0].when);
    EXPECT_TRUE(stream.closedAt.empty());
}

TEST_F(WatchPublisherTest, NightsTheOwnCartTookAreReservedNotTaken) {
    const std::vector<Card> open = cards({night("12", JUL10), night("12", JUL11)});
    watched(open);
    owner->held.closedURL = open[0].url;
    // Only July 11 went to the own cart, so the run splits as it closes: July 11 gives the
    // reserving line and July 10 the taken line.
    owner->held.closed = {JUL11};
    owner->clear();
    watched({}, {}, {FetchUnit("Upper Pines", "2031-07")});
    const auto written = lines();
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0],
              (std::vector<std::string>{"Reserving site 12 for you", "yours", "Upper Pines"}));
    EXPECT_EQ(written[1][0], "Site 12 got taken · still looking");
    // The step used up the closure, so a later step cannot claim the same night again.
    EXPECT_TRUE(owner->held.closed.empty());
}

TEST_F(WatchPublisherTest, AFailedCampgroundKeepsItsOpeningsUntilItsMonthAnswers) {
    const std::vector<Card> open =
        cards({night("12", JUL10), night("5", JUL12, "Stone Cellar", "233232")});
    watched(open);
    owner->clear();

    // Stone Cellar failed: its card is carried, not fresh, and nothing counts as closed.
    const std::vector<Card> upperOnly = cards({night("12", JUL10)});
    // The list passed in has no Stone Cellar card, so the second card in the result can only come
    // from what the earlier step left behind.
    std::vector<Card> shown =
        watched(upperOnly, {"Stone Cellar"}, {FetchUnit("Upper Pines", "2031-07")});
    ASSERT_EQ(shown.size(), 2u);
    const auto carried =
        std::find_if(shown.begin(), shown.end(), [](const Card& card) { return card.site == "5"; });
    ASSERT_NE(carried, shown.end());
    EXPECT_EQ(carried->isFresh, std::optional<bool>(false));
    EXPECT_TRUE(lines().empty());

    // Its month answers without the night: now it closed.
    shown = watched(upperOnly, {},
                    {FetchUnit("Upper Pines", "2031-07"), FetchUnit("Stone Cellar", "2031-07")});
    EXPECT_EQ(shown.size(), 1u);
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_EQ(lines()[0][0], "Site 5 got taken · still looking");
    EXPECT_EQ(lines()[0][2], "Stone Cellar");
}

TEST_F(WatchPublisherTest, NearbyPublicationIsSentOnlyWhenSomethingChangedOrWasRefused) {
    const std::vector<Span> windows = {
        Span{Day(2031, 7, 1), Day(2031, 8, 1), 1, SiteFilter::any()}};
    // This outlives the single publish calls and holds the last accepted publication, which
    // decides whether the next one differs enough to be sent.
    std::optional<NearbyPublication> pushed;
    double publishedAt = 0;
    auto publish = [&](const std::vector<Opening>& openings) {
        return clock->run([&] {
            return WatchPublisher::publishNearby(*watch, stream, publishedAt, openings, windows, {},
                                                 {FetchUnit("Upper Pines", "2031-07")},
                                                 "1:00:00 PM", pushed);
        });
    };
    const std::vector<Opening> one = {night("12", JUL10)};
    EXPECT_FALSE(publish(one).has_value());
    auto sent = owner->ofType("spont");
    ASSERT_EQ(sent.size(), 1u);
    // The window's end, August 1, is not itself a night, so the text names July 31 as the last
    // one.
    EXPECT_EQ(RecordingMonitorDelegate::text(sent[0], "window"), "2031-07-01..2031-07-31");
    // The first publication has nothing earlier to compare with, so its open night counts neither
    // as opened nor as fresh.
    EXPECT_EQ(RecordingMonitorDelegate::number(sent[0], "opened"), 0);
    EXPECT_EQ(RecordingMonitorDelegate::number(sent[0], "closed"), 0);
    EXPECT_EQ(publishedAt, clock->now());
    ASSERT_TRUE(pushed.has_value());
    ASSERT_EQ(pushed->cards.size(), 1u);
    EXPECT_EQ(pushed->cards[0].isFresh, std::optional<bool>(false));
    EXPECT_TRUE(pushed->cards[0].openSince.has_value());

    // Unchanged: nothing is sent.
    publish(one);
    EXPECT_EQ(owner->ofType("spont").size(), 1u);

    // A refused delivery is not remembered, so the same rows go again next time.
    owner->setPushAnswer(false);
    publish({night("12", JUL10), night("7", JUL12)});
    owner->setPushAnswer(true);
    sent = owner->ofType("spont");
    // The delegate records a refused message too, which is why the count reaches two here and
    // three after the same rows are sent again.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(RecordingMonitorDelegate::number(sent[1], "opened"), 1);
    EXPECT_EQ(owner->authChecks(), 1);  // something opened: the sign-in is checked early
    publish({night("12", JUL10), night("7", JUL12)});
    EXPECT_EQ(owner->ofType("spont").size(), 3u);

    // At most 250 rows.
    std::vector<Opening> many;
    // Sites 100 to 350 are all new compared with sites 12 and 7, so 251 count as opened while 250
    // rows are sent: the count is not limited by the cut.
    for (int site = 0; site < 251; ++site) {
        many.push_back(night(std::to_string(100 + site), JUL10));
    }
    publish(many);
    sent = owner->ofType("spont");
    EXPECT_EQ(sent.back().find("cards")->arrayValue()->size(), 250u);
    EXPECT_EQ(RecordingMonitorDelegate::number(sent.back(), "opened"), 251);
}

TEST_F(WatchPublisherTest, PrewarmTakesTheFirstCardWithAnAddress) {
    Card bare;
    Card watchedCard;
    watchedCard.url = "https://example.test/camping/campsites/1";
    Card nearbyCard;
    nearbyCard.url = "https://example.test/camping/campsites/2";
    clock->run([&] {
        // The three calls offer no address, only a nearby one, and then both kinds. The first
        // prewarms nothing and the third prefers the watched card, so two addresses are recorded,
        // the nearby one first.
        WatchPublisher::prewarmFirstCard(*watch, {bare}, {});
        WatchPublisher::prewarmFirstCard(*watch, {bare}, {nearbyCard});
        WatchPublisher::prewarmFirstCard(*watch, {bare, watchedCard}, {nearbyCard});
    });
    EXPECT_EQ(owner->prewarmed(), (std::vector<std::string>{nearbyCard.url, watchedCard.url}));
    EXPECT_EQ(nearbyWindowText({}), "");
}

}  // namespace
}  // namespace tarnbell
