// The card side of a busy sweep: the 2,534 openings of a real month (Upper Pines, September 2023,
// every "Open" night made "Available") turned into cards fitted to a search, and the readings of
// those cards' night keys and stay dates that the watch, the ledger and the grab make afterwards.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "bench/recorded_month.h"
#include "core/grab/held_nights.h"
#include "core/grab/nights_held.h"
#include "core/openings/availability_episode_ledger.h"
#include "core/openings/card_pipeline.h"
#include "core/service/month_availability.h"
#include "core/watch/sweep_accumulator.h"

namespace {

using namespace tarnbell;

const std::vector<Opening>& busyOpenings() {
    static const std::vector<Opening> openings = [] {
        std::string t = recordedMonthDocument();
        const std::string from = R"(:"Open")";
        const std::string to = R"(:"Available")";
        for (auto at = t.find(from); at != std::string::npos; at = t.find(from, at + to.size())) {
            t.replace(at, from.size(), to);
        }
        const auto month = MonthAvailability::read(t);
        return month ? month->openings("Upper Pines", "232447") : std::vector<Opening>();
    }();
    return openings;
}

// A search of September 3 to 20, two nights at least: most runs are cut to it.
const SpansByCampground& search() {
    static const SpansByCampground spans{
        {"232447", {Span{Day(2023, 9, 3), Day(2023, 9, 20), 2, SiteFilter::any()}}}};
    return spans;
}

const std::vector<Card>& busyCards() {
    static const std::vector<Card> cards =
        cardsForNewOpenings(busyOpenings(), {}, {}, {}, spansLookup(search()));
    return cards;
}

bool haveCards(benchmark::State& state) {
    if (busyOpenings().size() != 2534 || busyCards().empty()) {
        state.SkipWithError("month document not found or unexpected openings");
        return false;
    }
    return true;
}

void BM_CardsForNewOpenings(benchmark::State& state) {
    if (!haveCards(state)) {
        return;
    }
    const SpansFor spansFor = spansLookup(search());
    for (auto _ : state) {
        auto cards = cardsForNewOpenings(busyOpenings(), {}, {}, {}, spansFor);
        benchmark::DoNotOptimize(cards);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(busyOpenings().size()));
}

// What the sweep asks of every dispatched key and every card afterwards.
void BM_ReadCardKeysAndDates(benchmark::State& state) {
    if (!haveCards(state)) {
        return;
    }
    const std::unordered_set<std::string> open;
    const std::set<RecCacheUnit> covered;
    std::size_t keys = 0;
    for (auto _ : state) {
        keys = 0;
        for (const Card& card : busyCards()) {
            for (const std::string& key : card.keys) {
                benchmark::DoNotOptimize(keepsDispatchedKey(key, open, covered));
                ++keys;
            }
            benchmark::DoNotOptimize(AvailabilityStayKey::fromCard(card));
            benchmark::DoNotOptimize(cardNightMonths(card.startISO, card.endISO));
            benchmark::DoNotOptimize(monthsCovering(card, search().at("232447")));
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * keys));
}

// The grab's questions about the same cards: held, refused, or closed by the own cart.
void BM_HeldNightsOfCards(benchmark::State& state) {
    if (!haveCards(state)) {
        return;
    }
    NightsHeld held;
    const std::vector<Card>& cards = busyCards();
    for (std::size_t i = 0; i < cards.size(); i += 3) {
        held.note(cards[i].checkin, cards[i].checkout, "held", std::nullopt);
        held.noteOwnCartClosure(cards[i].url, cards[i].checkin, cards[i].checkout);
    }
    for (auto _ : state) {
        for (const Card& card : cards) {
            benchmark::DoNotOptimize(held.covering(card.checkin, card.checkout));
            benchmark::DoNotOptimize(held.refusing(card.campgroundID, card.checkin, card.checkout));
            NoHeldNights none;
            benchmark::DoNotOptimize(ownCartClosureKeys(none, card));
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * cards.size()));
}

void settings(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMicrosecond)->Repetitions(10)->DisplayAggregatesOnly(true);
}

BENCHMARK(BM_CardsForNewOpenings)->Apply(settings);
BENCHMARK(BM_ReadCardKeysAndDates)->Apply(settings);
BENCHMARK(BM_HeldNightsOfCards)->Apply(settings);

}  // namespace

BENCHMARK_MAIN();
