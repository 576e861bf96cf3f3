/*
 * Checks how a response to a cache request becomes a normalised observation, and how its timing is
 * derived. Header text is first classified and parsed, make and fromHeaders then drop or
 * canonicalise unusable values, and timing() computes from what remains. Absent or rejected input
 * ends up as an empty optional instead of a substitute number, so later results that depend on it
 * are empty too. The tests use small round times in seconds so that the sums can be checked by
 * hand.
 */
#include "core/service/rec_cache_observation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <unordered_set>
#include <vector>

namespace tarnbell {
namespace {

const RecCacheUnit UNIT{"232447", "2023-09"};
// Non-finite inputs for the time fields. The results are compared with an empty optional, because
// a NaN result could never compare equal.
constexpr double NA_N = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

TEST(RecCacheUnit, ComparesAndHashesByBothFields) {
    // The second unit differs from the first only in the month and the third only in the id, so a
    // size of 3 shows that equality uses both fields. The lookup with a freshly built unit also
    // needs equal units to hash alike.
    std::unordered_set<RecCacheUnit> units{UNIT, {"232447", "2023-10"}, {"232448", "2023-09"}};
    EXPECT_EQ(units.size(), 3u);
    EXPECT_TRUE(units.contains(RecCacheUnit("232447", "2023-09")));
    EXPECT_NE(UNIT, RecCacheUnit("232447", "2023-10"));
    // The id is compared first: "1" sorts before "2" even though its month is the later one.
    EXPECT_LT(RecCacheUnit("1", "2023-12"), RecCacheUnit("2", "2023-01"));
}

TEST(RecXCache, ClassifiesTheHeaderText) {
    struct Case {
        std::optional<std::string> header;
        RecXCache verdict;
    };
    // "RefreshHit" also contains "hit", so the refresh form has to be recognised before a plain
    // hit. Matching ignores case, and other text, blank text or a missing header gives unknown.
    const std::vector<Case> cases = {
        {"Hit from cloudfront", RecXCache::hit},
        {"Miss from cloudfront", RecXCache::miss},
        {"MISS", RecXCache::miss},
        {"RefreshHit from cloudfront", RecXCache::refreshHit},
        {"refresh hit", RecXCache::refreshHit},
        {"Error from cloudfront", RecXCache::error},
        {"LambdaGeneratedResponse from cloudfront", RecXCache::unknown},
        {"  \n", RecXCache::unknown},
        {std::nullopt, RecXCache::unknown},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(recXCacheFromHeader(c.header), c.verdict) << c.header.value_or("<none>");
    }
}

TEST(RecXCache, RawValuesRoundTripExactly) {
    for (const RecXCache v : {RecXCache::hit, RecXCache::miss, RecXCache::refreshHit,
                              RecXCache::error, RecXCache::unknown}) {
        EXPECT_EQ(recXCacheFromRaw(rawValue(v)), v);
    }
    EXPECT_EQ(rawValue(RecXCache::refreshHit), "refreshHit");
    // Raw values are matched exactly, unlike header text: wrong case gives an empty optional, not
    // unknown, so a bad stored value can be told apart from a stored unknown.
    EXPECT_EQ(recXCacheFromRaw("Hit"), std::nullopt);
    EXPECT_EQ(recXCacheFromRaw("refreshhit"), std::nullopt);
}

TEST(RecCachePayload, Sha256IsLowerCaseHex) {
    // The digest is 64 lower-case hex digits. The make function also lower-cases payload hashes,
    // so a digest passes through it unchanged.
    EXPECT_EQ(RecCachePayload::sha256(""),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(RecCachePayload::sha256("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(RecCacheObservation, EffectiveAgeFollowsHeaderThenVerdictThenDate) {
    struct Case {
        const char* name;
        std::optional<std::string> date;
        std::optional<std::string> age;
        std::optional<std::string> xCache;
        double receivedAt;
        std::optional<double> effective;
    };
    const std::string date = "Sat, 22 Apr 2023 17:57:54 GMT";  // 1682186274
    // The same instant as the Date text. A row's receipt offset from t is therefore the age that
    // the Date alone would give.
    const double t = 1682186274;
    // The rows follow the order of precedence. An Age of 9 wins over the 30 seconds implied by the
    // Date, and a miss means 0 even when the Date says 30. Otherwise the age is receipt minus
    // Date, accepted from the past up to and including 120 seconds. An Age of 90000 is out of
    // range and is treated as absent, so the Date gives 3.
    const std::vector<Case> cases = {
        {"age header", date, "9", "Hit from cloudfront", t + 30, 9.0},
        {"miss without age", date, std::nullopt, "Miss from cloudfront", t + 30, 0.0},
        {"miss in any case", std::nullopt, std::nullopt, "mIsS", t, 0.0},
        {"hit from the date", date, std::nullopt, "Hit from cloudfront", t + 4.5, 4.5},
        {"date exactly 120 s old", date, std::nullopt, std::nullopt, t + 120, 120.0},
        {"date too old", date, std::nullopt, std::nullopt, t + 120.5, std::nullopt},
        {"date in the future", date, std::nullopt, std::nullopt, t - 1, std::nullopt},
        {"age out of range falls back", date, "90000", "Hit", t + 3, 3.0},
        {"no date, no age, hit", std::nullopt, std::nullopt, "Hit", t, std::nullopt},
        {"receipt not finite", date, std::nullopt, "Hit", NA_N, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto o = RecCacheObservation::fromHeaders(UNIT, t - 1, c.date, c.receivedAt, c.age,
                                                        c.xCache, std::nullopt, std::nullopt);
        EXPECT_EQ(o.ageSeconds, c.effective) << c.name;
    }
}

TEST(RecCacheObservation, MakeNormalisesWhatItIsGiven) {
    // The infinite Date and the negative age are dropped, while the text fields are trimmed and
    // put in one case: upper for the POP, lower for the hash. The header time 11 is kept because
    // it lies between the send at 10 and the receipt at 12.
    auto o = RecCacheObservation::make(UNIT, 10, INF, 12, -3.0, RecXCache::hit, " \tden52-p2\n",
                                       "  ABCDEF  ", 11.0);
    EXPECT_EQ(o.headerDateAt, std::nullopt);
    EXPECT_EQ(o.ageSeconds, std::nullopt);  // negative age, no date, not a miss
    EXPECT_EQ(o.cloudFrontPOP, "DEN52-P2");
    EXPECT_EQ(o.payloadHash, "abcdef");
    EXPECT_EQ(o.headersAt, 11.0);
    EXPECT_EQ(o.xCache, RecXCache::hit);

    // Text that is empty after trimming counts as absent, so a blank POP or hash can't look like a
    // real value that changed.
    o = RecCacheObservation::make(UNIT, 10, 5.0, 12, 2.0, RecXCache::hit, "   ", "\n", 12.5);
    EXPECT_EQ(o.cloudFrontPOP, std::nullopt);
    EXPECT_EQ(o.payloadHash, std::nullopt);
    EXPECT_EQ(o.headersAt, std::nullopt);  // after the receipt
    EXPECT_EQ(
        RecCacheObservation::make(UNIT, 10, 5.0, 12, 2.0, RecXCache::hit, {}, {}, 9.0).headersAt,
        std::nullopt);  // before the send
    EXPECT_EQ(
        RecCacheObservation::make(UNIT, 10, 5.0, 12, 2.0, RecXCache::hit, {}, {}, NA_N).headersAt,
        std::nullopt);
}

TEST(RecCacheObservation, EqualWhenEveryFieldIs) {
    const auto a = RecCacheObservation::make(UNIT, 1, 2.0, 3, 4.0, RecXCache::miss, "x", "y");
    // Equality is tested after normalisation: "x" and "X" are both stored as "X", and "y" and "Y"
    // as "y".
    EXPECT_EQ(a, RecCacheObservation::make(UNIT, 1, 2.0, 3, 4.0, RecXCache::miss, "X", "Y"));
    EXPECT_NE(a, RecCacheObservation::make(UNIT, 1, 2.0, 3, 4.0, RecXCache::hit, "x", "y"));
}

TEST(RecCacheTiming, DerivesFromTheObservation) {
    const auto o =
        RecCacheObservation::make(UNIT, 100, 90.0, 101, 6.0, RecXCache::hit, "P", "h", 100.25);
    // With send 100, headers 100.25 and receipt 101, the round trip is 1.0 and the first byte
    // takes 0.25. The header clock reads Date plus age, 90 + 6 = 96, and the latest local origin
    // time is receipt minus age, 101 - 6 = 95.
    const auto t = o.timing();
    EXPECT_EQ(t.sentAt, 100);
    EXPECT_EQ(t.headerDateAt, 90.0);
    EXPECT_EQ(t.headerNowAt, 96.0);
    EXPECT_EQ(t.receivedAt, 101);
    EXPECT_EQ(t.roundTrip, 1.0);
    EXPECT_EQ(t.timeToFirstByte, 0.25);
    EXPECT_EQ(t.latestOriginLocalAt, 95.0);
    EXPECT_EQ(t.uncertainty, 1.5);

    // Without an age the Date alone is the header's now; no origin estimate.
    const auto noAge =
        RecCacheObservation::make(UNIT, 100, 200.0, 101, std::nullopt, RecXCache::hit, {}, {});
    EXPECT_EQ(noAge.timing().headerNowAt, 200.0);
    EXPECT_EQ(noAge.timing().latestOriginLocalAt, std::nullopt);
    EXPECT_EQ(noAge.timing().uncertainty, std::nullopt);

    // A receipt before the send has no round trip, so no origin estimate either.
    const auto backwards =
        RecCacheObservation::make(UNIT, 100, std::nullopt, 99, 3.0, RecXCache::hit, {}, {});
    EXPECT_EQ(backwards.timing().roundTrip, std::nullopt);
    EXPECT_EQ(backwards.timing().latestOriginLocalAt, std::nullopt);
    // The age of 3 is known, but without a Date there is nothing to add it to, so the header's now
    // stays empty.
    EXPECT_EQ(backwards.timing().headerNowAt, std::nullopt);
}

TEST(RecCacheConfidence, OrdersByRawValue) {
    EXPECT_LT(RecCacheConfidence::none, RecCacheConfidence::hint);
    EXPECT_LT(RecCacheConfidence::learning, RecCacheConfidence::reliable);
    // Pins the number as well as the order, so adding a level below reliable without fixing its
    // value fails here.
    EXPECT_EQ(static_cast<int>(RecCacheConfidence::reliable), 3);
}

}  // namespace
}  // namespace tarnbell
