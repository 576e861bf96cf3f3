#pragma once

#include <functional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/base/day.h"
#include "core/model/card.h"
#include "core/model/opening.h"
#include "core/model/span.h"

namespace tarnbell {

// The longest absence after which an opening that comes back still gets a note: 22 minutes.
inline constexpr double FREED_HORIZON = 1320.0;

// The watched spans of a campground id, in the order of the user's searches; empty for an id
// that is not watched.
using SpansFor = std::function<std::vector<Span>(const std::string& campgroundID)>;
using SpansByCampground = std::unordered_map<std::string, std::vector<Span>>;
SpansFor spansLookup(const SpansByCampground& spans);

using NightKeySet = std::unordered_set<std::string>;

// The cards a sweep's openings deserve now: built from all `openings` (new = not in `opened`),
// fitted to the searches, marked fresh when a key is not in `handled`, and kept only when they
// hold a key that is neither handled nor `dispatched` earlier in the sweep. Builds nothing when
// no such key exists.
std::vector<Card> cardsForNewOpenings(const std::vector<Opening>& openings,
                                      const NightKeySet& handled, const NightKeySet& opened,
                                      const NightKeySet& dispatched, const SpansFor& spansFor);

// Each card cut to its best overlap with a watched span of its campground (the longest that
// meets the span's minimum and filter; the earlier span on a tie), or dropped when none fits.
// Never splits a card; the order is kept.
std::vector<Card> fitToSearchLines(const std::vector<Card>& cards, const SpansFor& spansFor);

// The card cut to the nights from `firstNight` to `lastNight`; `isNew` and the other fields that
// do not depend on the dates are kept.
Card trimmedCard(const Card& card, const Day& firstNight, const Day& lastNight);

// The first days of the months that the searches a card lies inside (without filling them) ask
// to fetch.
std::set<Day> monthsCovering(const Card& card, const std::vector<Span>& spans);

// The run's card re-dated to the run's own nights, label, count and keys.
Card cardForRun(const Run& run);

// Earlier cards kept on show for campgrounds whose check failed this sweep: one per stay, none
// whose key is already shown, each marked not fresh. In the map's order; callers sort.
std::vector<Card> carriedCards(const std::unordered_map<std::string, Card>& earlier,
                               const NightKeySet& shown,
                               const std::unordered_set<std::string>& unknownCampgrounds);

// " · back after 12m" (and " · a cart hold lapsed" for 14 to 17 minutes) for an opening whose
// signature closed within FREED_HORIZON; empty otherwise. Always removes the signature's entry.
// Reads Clock::now().
std::string freedNote(std::unordered_map<std::string, double>& closedAt, const std::string& sig);

}  // namespace tarnbell
