#pragma once

#include <string>
#include <vector>

#include "core/base/locks.h"
#include "core/model/card.h"

namespace tarnbell {

// The backup openings: cards that arrived while a grab was going on, so that when the grabbed
// campsite turns out to be taken the next one can be tried at once instead of after the next
// sweep. A card more than 45 s in the pool is stale and never handed out.
//
// The pool is kept in pool order: more nights first, then the earlier first night, then
// campground, then site (texts in ascending order); equal cards keep their order. Every
// operation takes the pool's lock for its whole work and never calls out while holding it;
// callers read the clock before they call.
class ChainPool {
  public:
    struct Entry {
        double at = 0;  // when the card entered the pool, on the run context's clock
        Card card;
    };

    static constexpr double FRESH_SECONDS = 45;

    ChainPool() = default;
    ChainPool(const ChainPool&) = delete;
    ChainPool& operator=(const ChainPool&) = delete;

    // A new batch: the cards, stamped `at`, replace the whole pool (nothing is dropped).
    void fill(const std::vector<Card>& cards, double at);
    // Adds the cards not already pooled, stamped `at`, after dropping stale entries; an empty
    // list changes nothing.
    void merge(const std::vector<Card>& cards, double at);
    // Empties the pool and answers its fresh cards in pool order.
    std::vector<Card> drain(double now);
    void clear();

    // What a card is for duplicates: its night keys sorted, or without keys its campground id,
    // site and first and last night; joined by the unit separator.
    static std::string identity(const Card& card);

  private:
    Locked<std::vector<Entry>> store_;
};

}  // namespace tarnbell
