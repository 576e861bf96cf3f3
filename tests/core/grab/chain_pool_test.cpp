#include "core/grab/chain_pool.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/model/card.h"

namespace tarnbell {
namespace {

// A card told apart by its `when`, which takes no part in pool order or identity.
Card card(const std::string& name, int nights, const std::string& startISO,
          const std::string& campground = "Upper Pines", const std::string& site = "001",
          std::vector<std::string> keys = {}) {
    Card c;
    c.when = name;
    c.nights = nights;
    c.startISO = startISO;
    c.endISO = startISO;
    c.campground = campground;
    c.campgroundID = "232447";
    c.site = site;
    c.keys = std::move(keys);
    return c;
}

std::vector<std::string> names(const std::vector<Card>& cards) {
    std::vector<std::string> out;
    for (const Card& c : cards) {
        out.push_back(c.when);
    }
    return out;
}

using Names = std::vector<std::string>;

TEST(ChainPool, ACardIsHandedOutUpToFortyFiveSecondsAfterItEntered) {
    struct Case {
        double drainAt;
        Names drained;
    };
    const Case cases[] = {{1000, {"a"}}, {1045, {"a"}}, {1045.01, {}}, {5000, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.drainAt);
        ChainPool pool;
        pool.fill({card("a", 2, "2025-07-04")}, 1000);
        EXPECT_EQ(names(pool.drain(c.drainAt)), c.drained);
        // A drain empties the pool, stale or not.
        EXPECT_TRUE(pool.drain(1000).empty());
    }
}

TEST(ChainPool, AMergeDropsEntriesOlderThanFortyFiveSecondsButAnEmptyOneChangesNothing) {
    ChainPool pool;
    pool.fill({card("old", 2, "2025-07-04")}, 1000);
    pool.merge({}, 2000);
    EXPECT_EQ(names(pool.drain(1040)), (Names{"old"}));

    pool.fill({card("old", 2, "2025-07-04")}, 1000);
    pool.merge({card("new", 2, "2025-07-05")}, 1045);  // exactly 45 s old: stays
    EXPECT_EQ(names(pool.drain(1045)), (Names{"old", "new"}));

    pool.fill({card("old", 2, "2025-07-04")}, 1000);
    pool.merge({card("new", 2, "2025-07-05")}, 1045.01);
    // Drained at a time the old entry would still be fresh: it left at the merge.
    EXPECT_EQ(names(pool.drain(1045.01)), (Names{"new"}));

    // Entries merged later carry their own time.
    pool.fill({card("first", 2, "2025-07-04")}, 1000);
    pool.merge({card("second", 2, "2025-07-05")}, 1030);
    EXPECT_EQ(names(pool.drain(1060)), (Names{"second"}));
}

TEST(ChainPool, DrainsInPoolOrder) {
    ChainPool pool;
    pool.fill(
        {
            card("2n-aug", 2, "2025-08-01"),
            card("3n-sep", 3, "2025-09-01"),
            card("2n-jul-north-002", 2, "2025-07-04", "North Pines", "002"),
            card("1n-jan", 1, "2025-01-01"),
            card("2n-jul-north-001", 2, "2025-07-04", "North Pines", "001"),
            card("2n-jul-lower", 2, "2025-07-04", "Lower Pines", "999"),
            card("3n-sep-twin", 3, "2025-09-01"),
        },
        1000);
    // More nights first, then the earlier first night, campground and site; cards equal in
    // all four keep the order they came in.
    EXPECT_EQ(names(pool.drain(1000)),
              (Names{"3n-sep", "3n-sep-twin", "2n-jul-lower", "2n-jul-north-001",
                     "2n-jul-north-002", "2n-aug", "1n-jan"}));

    pool.fill({card("2n-aug", 2, "2025-08-01")}, 1000);
    pool.merge({card("1n-jan", 1, "2025-01-01"), card("3n-dec", 3, "2025-12-01"),
                card("2n-jul", 2, "2025-07-01")},
               1001);
    EXPECT_EQ(names(pool.drain(1001)), (Names{"3n-dec", "2n-jul", "2n-aug", "1n-jan"}));
}

TEST(ChainPool, AMergeSkipsCardsAlreadyPooledOrRepeatedInTheBatch) {
    const std::vector<std::string> keys = {"232447|001|2025-07-04", "232447|001|2025-07-05"};
    const std::vector<std::string> reversed = {keys[1], keys[0]};

    ChainPool pool;
    pool.fill({card("pooled", 2, "2025-07-04", "Upper Pines", "001", keys)}, 1000);
    pool.merge(
        {
            // The same nights in another order, and in another card's dress: one opening.
            card("same keys reversed", 2, "2025-07-04", "Upper Pines", "001", reversed),
            card("same keys, other labels", 9, "2030-01-01", "Elsewhere", "777", keys),
            // Without keys: campground id, site, first and last night.
            card("keyless", 1, "2025-07-10"),
            card("keyless again", 1, "2025-07-10", "Another name", "001"),
            card("keyless, other site", 1, "2025-07-10", "Upper Pines", "002"),
        },
        1001);
    EXPECT_EQ(names(pool.drain(1001)), (Names{"pooled", "keyless", "keyless, other site"}));

    Card lastNight = card("other last night", 1, "2025-07-10");
    lastNight.endISO = "2025-07-11";
    pool.merge({card("keyless", 1, "2025-07-10"), lastNight}, 1002);
    EXPECT_EQ(names(pool.drain(1002)), (Names{"keyless", "other last night"}));

    // A stale entry no longer blocks the same card coming back.
    pool.fill({card("stale", 1, "2025-07-10")}, 1000);
    pool.merge({card("back", 1, "2025-07-10")}, 1100);
    EXPECT_EQ(names(pool.drain(1100)), (Names{"back"}));
}

TEST(ChainPool, AFillReplacesThePoolWithoutDroppingAnything) {
    ChainPool pool;
    pool.fill({card("earlier batch", 3, "2025-07-04")}, 1000);
    pool.fill({card("twin", 1, "2025-07-10"), card("twin again", 1, "2025-07-10")}, 1010);
    EXPECT_EQ(names(pool.drain(1010)), (Names{"twin", "twin again"}));
}

TEST(ChainPool, ClearAndDrainLeaveItEmpty) {
    ChainPool pool;
    EXPECT_TRUE(pool.drain(1000).empty());

    pool.fill({card("a", 2, "2025-07-04"), card("b", 2, "2025-07-05")}, 1000);
    pool.clear();
    EXPECT_TRUE(pool.drain(1000).empty());

    // A merge after a clear starts from nothing.
    pool.merge({card("c", 2, "2025-07-06")}, 1001);
    EXPECT_EQ(names(pool.drain(1001)), (Names{"c"}));
}

TEST(ChainPool, MergesFromSeveralThreadsLoseNothing) {
    ChainPool pool;
    constexpr int THREADS = 4;
    constexpr int PER_THREAD = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&pool, t] {
            for (int i = 0; i < PER_THREAD; ++i) {
                const std::string site = std::to_string(t * 1000 + i);
                // Every thread also offers one card that all of them share.
                pool.merge({card(site, 1, "2025-07-04", "Upper Pines", site),
                            card("shared", 1, "2025-07-04", "Upper Pines", "shared")},
                           1000);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(pool.drain(1000).size(), static_cast<size_t>(THREADS * PER_THREAD + 1));
}

}  // namespace
}  // namespace tarnbell
