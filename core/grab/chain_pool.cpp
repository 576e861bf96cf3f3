/*
 * Keeps backup cards in one locked vector, from the moment a batch is filled or merged in until a
 * drain takes them out. Cards wait there as entries with a time stamp, and both ways in leave the
 * vector sorted. Ages are differences between caller-supplied times, so fill, merge and drain need
 * readings of the same clock.
 */
#include "core/grab/chain_pool.h"

#include <algorithm>
#include <set>

namespace tarnbell {

namespace {

constexpr char UNIT_SEPARATOR = '\x1F';

void sortIntoPoolOrder(std::vector<ChainPool::Entry>& entries) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const ChainPool::Entry& a, const ChainPool::Entry& b) {
                         if (a.card.nights != b.card.nights) {
                             return a.card.nights > b.card.nights;
                         }
                         if (a.card.startISO != b.card.startISO) {
                             return a.card.startISO < b.card.startISO;
                         }
                         if (a.card.campground != b.card.campground) {
                             return a.card.campground < b.card.campground;
                         }
                         return a.card.site < b.card.site;
                     });
}

// Older than 45 s at `now`; an entry exactly 45 s old is still fresh.
bool isStale(const ChainPool::Entry& entry, double now) {
    return now - entry.at > ChainPool::FRESH_SECONDS;
}

}  // namespace

std::string ChainPool::identity(const Card& card) {
    std::vector<std::string> parts;
    if (!card.keys.empty()) {
        parts = card.keys;
        // Sorting a copy makes key order irrelevant: keys {b, a} and {a, b} give the same
        // identity.
        std::sort(parts.begin(), parts.end());
    } else {
        parts = {card.campgroundID, card.site, card.startISO, card.endISO};
    }
    std::string joined;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            joined += UNIT_SEPARATOR;
        }
        joined += parts[i];
    }
    return joined;
}

void ChainPool::fill(const std::vector<Card>& cards, double at) {
    std::vector<Entry> entries;
    entries.reserve(cards.size());
    for (const Card& card : cards) {
        entries.push_back(Entry{at, card});
    }
    sortIntoPoolOrder(entries);
    // The swap leaves the old entries in the local vector, which frees them after the lock is
    // released.
    store_.with([&](std::vector<Entry>& pool) { pool.swap(entries); });
}

void ChainPool::merge(const std::vector<Card>& cards, double at) {
    if (cards.empty()) {
        return;
    }
    store_.with([&](std::vector<Entry>& pool) {
        // Stale entries go before `seen` is built, so a card whose pooled copy has expired can
        // enter again with a new stamp.
        std::erase_if(pool, [&](const Entry& entry) { return isStale(entry, at); });
        std::set<std::string> seen;
        for (const Entry& entry : pool) {
            seen.insert(identity(entry.card));
        }
        for (const Card& card : cards) {
            // A repeat is skipped, even within one batch, and the entry already pooled keeps its
            // older stamp.
            if (seen.insert(identity(card)).second) {
                pool.push_back(Entry{at, card});
            }
        }
        sortIntoPoolOrder(pool);
    });
}

std::vector<Card> ChainPool::drain(double now) {
    std::vector<Entry> taken;
    // Filtering and sorting run on the taken copy; stale entries leave the pool too.
    store_.with([&](std::vector<Entry>& pool) { taken.swap(pool); });
    std::erase_if(taken, [&](const Entry& entry) { return isStale(entry, now); });
    sortIntoPoolOrder(taken);
    std::vector<Card> cards;
    cards.reserve(taken.size());
    for (Entry& entry : taken) {
        cards.push_back(std::move(entry.card));
    }
    return cards;
}

void ChainPool::clear() {
    std::vector<Entry> dropped;
    store_.with([&](std::vector<Entry>& pool) { dropped.swap(pool); });
}

}  // namespace tarnbell
