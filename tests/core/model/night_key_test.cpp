// Night keys: "campgroundID|campsiteID|yyyy-MM-dd", read once into a value and written back.
#include "core/model/night_key.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <unordered_set>

#include "core/model/opening.h"

namespace tarnbell {
namespace {

// Reading is strict so that text and value stand for each other one to one. An unpadded month or a
// trailing space is refused, because text() would write such a night differently from what was
// read.
TEST(NightKey, ReadsAndWritesTheKeyText) {
    struct Case {
        const char* text;
        std::optional<NightKey> key;
    } cases[] = {
        {"232447|91|2025-07-04", NightKey{"232447", "91", Day(2025, 7, 4)}},
        {"232447|91|2024-02-29", NightKey{"232447", "91", Day(2024, 2, 29)}},
        {"a|b|2030-12-31", NightKey{"a", "b", Day(2030, 12, 31)}},
        {"232447|91|2025-02-29", std::nullopt},  // no such night
        {"232447|91|2025-13-01", std::nullopt},
        {"232447|91|2025-7-04", std::nullopt},
        {"232447|91|2025-07-04 ", std::nullopt},
        {"232447|91|", std::nullopt},
        {"|91|2025-07-04", std::nullopt},          // no campground
        {"232447||2025-07-04", std::nullopt},      // no campsite
        {"232447|2025-07-04", std::nullopt},       // two pieces
        {"232447|91|7|2025-07-04", std::nullopt},  // four pieces
        {"232447|91|2025-07-04|", std::nullopt},
        {"2025-07-04", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NightKey::parse(c.text), c.key) << c.text;
        // Only keys that parse can be written back, and they must come out character for
        // character.
        if (c.key) {
            EXPECT_EQ(c.key->text(), c.text);
        }
    }
}

TEST(NightKey, IsTheKeyOfAnOpeningAndOrdersByCampgroundSiteAndNight) {
    const Opening opening{"Upper Pines", "232447", "91", "A12", "Loop A", Day(2030, 6, 14)};
    EXPECT_EQ(opening.key(), "232447|91|2030-06-14");
    const std::optional<NightKey> key = NightKey::parse(opening.key());
    ASSERT_TRUE(key);
    EXPECT_EQ(key->monthKey(), "2030-06");
    EXPECT_EQ(key->text(), opening.key());

    // Each neighbouring pair differs so that an earlier field outranks a later one. Site 92 on the
    // 14th sorts after site 91 on the 15th, and campground 232448 sorts last despite its lower
    // site number and earlier night.
    const NightKey a{"232447", "91", Day(2030, 6, 15)};
    const NightKey b{"232447", "92", Day(2030, 6, 14)};
    const NightKey c{"232448", "1", Day(2030, 6, 1)};
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ((std::set<NightKey>{c, b, a, *key}), (std::set<NightKey>{*key, a, b, c}));
    EXPECT_LT(*key, a);
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    // The repeated key collapses only if hashing and equality agree on it.
    EXPECT_EQ((std::unordered_set<NightKey>{a, b, a}).size(), 2u);
}

// These helpers pull one piece out of a key without judging the others, so "232447|" still names a
// campground although NightKey::parse would refuse it. Both need at least one bar in the text.
TEST(NightKey, PartsOfAKeyOfUnknownShape) {
    EXPECT_EQ(campgroundIDOfKey("232447|91|2025-07-04"), "232447");
    EXPECT_EQ(campgroundIDOfKey("|91|2025-07-04"), std::nullopt);
    EXPECT_EQ(campgroundIDOfKey("232447"), std::nullopt);
    EXPECT_EQ(campgroundIDOfKey("232447|"), "232447");

    EXPECT_EQ(nightOfKey("232447|91|2025-07-04"), Day(2025, 7, 4));
    // The night is read from the last piece more leniently than in NightKey::parse: unpadded
    // numbers and a key of two pieces are accepted, but month 13 is not.
    EXPECT_EQ(nightOfKey("x|2025-7-4"), Day(2025, 7, 4));
    EXPECT_EQ(nightOfKey("232447|91|2025-13-01"), std::nullopt);
    EXPECT_EQ(nightOfKey("232447|91|"), std::nullopt);
    // The text is a valid date, yet with no bar it is not taken as the night of a key.
    EXPECT_EQ(nightOfKey("2025-07-04"), std::nullopt);
}

}  // namespace
}  // namespace tarnbell
