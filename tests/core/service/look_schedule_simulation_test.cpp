// The look scheduler and its phase tracker against imitation edges in virtual time: each look
// goes when the scheduler says the month is due, and the edge answers as a real one would. What
// must hold on every edge: the look budget after the first minute, the maximum silence, and a
// clock locked on the edge's true lifetime within two minutes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "core/service/rec_cache_observation.h"
#include "core/service/rec_scan_scheduler.h"
#include "tests/core/service/rec_cache_test_looks.h"
#include "tests/support/edge_cache_simulation.h"

namespace tarnbell {
namespace {

using testing_looks::T0;
using testing_looks::watchConfiguration;

const RecCacheUnit UNIT{"232447", "2025-07"};

struct EdgeCase {
    std::string name;
    double lifetime;
    double lateBirth;  // births up to this late after expiry
    unsigned seed;
    bool locksWithinTwoMinutes = true;
};

struct Watched {
    std::vector<double> looks;       // send times
    std::optional<double> lockedAt;  // first reliable on the true lifetime
    std::vector<double> lags;        // copy birth to the answer that carried it, after learning
    // After each look: the period the month is reliable on, none while it is not.
    std::vector<std::optional<double>> periods;
};

// One month's answers as some imitation edge gives them.
struct EdgeAnswer {
    testing::EdgeHeaders headers;
    double copyBirth = 0;
};
using AnswerAt = std::function<EdgeAnswer(double arrival)>;

// Watches one month for `seconds`, one look whenever the scheduler says it is due, the edge
// answering through `answerAt`; lags are judged for the `births` given.
Watched watchEdge(const AnswerAt& answerAt, const std::function<std::vector<double>()>& births,
                  double lifetime, unsigned seed, double seconds,
                  std::optional<double> knownTTL = 15) {
    RecScanScheduler scheduler(watchConfiguration(knownTTL), 20, 4);
    std::mt19937 network(seed + 1);

    Watched watched;
    std::vector<std::pair<double, double>> answers;  // copy birth, receipt
    double now = T0;
    while (now < T0 + seconds) {
        now = std::max(now, scheduler.dueAt(UNIT, now));
        const double roundTrip = std::uniform_real_distribution<double>(0.06, 0.16)(network);
        const double arrival = now + roundTrip / 2;
        const EdgeAnswer answer = answerAt(arrival);
        const double received = now + roundTrip;
        scheduler.observe(RecCacheObservation::fromHeaders(
                              UNIT, now, answer.headers.dateHeader, received,
                              answer.headers.ageHeader, answer.headers.xCache, answer.headers.pop,
                              answer.headers.digest, now + roundTrip * 0.9),
                          [] { return RecScanPayload{}; });
        watched.looks.push_back(now);
        answers.emplace_back(answer.copyBirth, received);
        const auto phase = scheduler.cachePhase(UNIT);
        const bool reliable = phase && phase->confidence == RecCacheConfidence::reliable;
        if (!watched.lockedAt && reliable && std::abs(phase->ttlSeconds - lifetime) <= 1.25) {
            watched.lockedAt = received - T0;
        }
        watched.periods.push_back(reliable ? std::optional<double>(phase->ttlSeconds)
                                           : std::nullopt);
        now = received;
    }
    for (const double birth : births()) {
        if (birth < T0 + 120 || birth > T0 + seconds - 30) {
            continue;
        }
        const auto first = std::find_if(answers.begin(), answers.end(),
                                        [&](const auto& a) { return a.first >= birth; });
        if (first != answers.end()) {
            watched.lags.push_back(first->second - birth);
        }
    }
    return watched;
}

// Watches one month of `edge` for `seconds`, one look whenever the scheduler says it is due.
Watched watch(const EdgeCase& c, double seconds) {
    std::mt19937 rng(c.seed);
    testing::RecordedEdgeMonth::Options options;
    options.lifetime = c.lifetime;
    options.othersEverySeconds = 0.3;
    options.lateBirthSeconds = c.lateBirth;
    testing::RecordedEdgeMonth edge(rng, T0, T0 + seconds, options);
    return watchEdge(
        [&](double arrival) {
            const testing::RecordedEdgeMonth::Answer answer = edge.answer(arrival);
            return EdgeAnswer{answer.headers, answer.copyBirth};
        },
        [&] { return edge.births(); }, c.lifetime, c.seed, seconds);
}

// Watches one month of an edge whose copies others refresh on the origin's grid.
Watched watchGrid(double lifetime, double delayLow, double delayHigh, unsigned seed, double seconds,
                  std::optional<double> knownTTL = 15) {
    std::mt19937 rng(seed);
    const testing::GridEdgeMonth edge(rng, T0, T0 + seconds, {lifetime, delayLow, delayHigh});
    return watchEdge(
        [&](double arrival) {
            const testing::GridEdgeMonth::Answer answer = edge.answer(arrival);
            return EdgeAnswer{answer.headers, answer.copyBirth};
        },
        [&] { return edge.births(); }, lifetime, seed, seconds, knownTTL);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

class LookScheduleOnEdges : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(LookScheduleOnEdges, KeepsTheBudgetAndTheSilenceAndLocksOnTheTrueLifetime) {
    const EdgeCase& c = GetParam();
    const double seconds = 900;
    const Watched watched = watch(c, seconds);

    // The budget: 4.2 looks a minute after the first minute, and no minute with more than the
    // savings on top.
    int64_t afterFirstMinute = 0;
    for (std::size_t i = 0; i < watched.looks.size(); ++i) {
        const double t = watched.looks[i];
        if (t < T0 + 60) {
            continue;
        }
        afterFirstMinute += 1;
        const auto inMinute = std::count_if(watched.looks.begin(), watched.looks.end(),
                                            [&](double u) { return u > t - 60 && u <= t; });
        EXPECT_LE(inMinute, 6) << c.name << " at " << t - T0;
    }
    // Beyond the two looks a unit may have saved, 4.2 a minute.
    EXPECT_LE((static_cast<double>(afterFirstMinute) - RecScanScheduler::LOOK_SAVINGS) /
                  ((seconds - 60) / 60),
              4.2)
        << c.name;
    // The start-up stays within it too.
    EXPECT_LE(std::count_if(watched.looks.begin(), watched.looks.end(),
                            [](double t) { return t < T0 + 60; }),
              6)
        << c.name;

    // The silence.
    for (std::size_t i = 1; i < watched.looks.size(); ++i) {
        EXPECT_LE(watched.looks[i] - watched.looks[i - 1], 20.2) << c.name << " at " << i;
    }

    // Lifetimes of 10 and 30 s behind the 15 s starting belief too: the Date gaps between hits
    // and the Ages teach them within the budget.
    if (c.locksWithinTwoMinutes) {
        ASSERT_TRUE(watched.lockedAt.has_value()) << c.name;
        EXPECT_LE(*watched.lockedAt, 120) << c.name;
    }
}

TEST(LookScheduleOnEdges, FindsJitteredCopiesSoonAfterTheirBirth) {
    // Births up to 2 s late: the aim learns to wait for the usual lateness instead of unlocking
    // on the first late copy.
    std::vector<double> lags;
    for (unsigned seed : {11u, 12u, 13u}) {
        const Watched watched = watch({"jittered", 15, 2, seed}, 1800);
        lags.insert(lags.end(), watched.lags.begin(), watched.lags.end());
    }
    ASSERT_GT(lags.size(), 200u);
    EXPECT_LE(median(lags), 1.2);
    // An early look the budget cannot follow with a probe waits a whole period: the aim keeps
    // those rare enough that nine copies in ten are seen within three seconds.
    std::sort(lags.begin(), lags.end());
    EXPECT_LE(lags[lags.size() * 9 / 10], 3.0);
}

// An edge that other clients keep fresh on the origin's grid (as the recorded service when it is
// busy): each copy born a moment after the origin's change, the old copy served until then, and
// the watch's own looks never making one. A look aimed early finds the old copy; the aim must
// still settle just after the births.
struct GridLateness {
    std::string name;
    double delayLow;
    double delayHigh;
    double medianAtMost;
    double p90AtMost;
};

class LookScheduleOnAGridEdge : public ::testing::TestWithParam<GridLateness> {};

TEST_P(LookScheduleOnAGridEdge, FindsCopiesSoonAfterTheirBirth) {
    const GridLateness& c = GetParam();
    std::vector<double> lags;
    std::vector<double> looks;
    for (unsigned seed : {41u, 42u, 43u, 44u}) {
        const Watched watched = watchGrid(15, c.delayLow, c.delayHigh, seed, 1800);
        lags.insert(lags.end(), watched.lags.begin(), watched.lags.end());
        looks.push_back(static_cast<double>(std::count_if(
            watched.looks.begin(), watched.looks.end(), [](double t) { return t >= T0 + 120; })));
    }
    ASSERT_GT(lags.size(), 400u);
    std::sort(lags.begin(), lags.end());
    EXPECT_LE(lags[lags.size() / 2], c.medianAtMost) << c.name;
    EXPECT_LE(lags[lags.size() * 9 / 10], c.p90AtMost) << c.name;
    for (const double count : looks) {
        EXPECT_LE(count / ((1800 - 120) / 60.0), 4.2) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Births, LookScheduleOnAGridEdge,
                         ::testing::Values(GridLateness{"soon", 0.02, 0.3, 0.25, 0.45},
                                           GridLateness{"late", 0, 2, 1.2, 2.0}),
                         [](const ::testing::TestParamInfo<GridLateness>& info) {
                             return info.param.name;
                         });

// Whatever the lifetime, the month ends on it and never settles on a multiple of it: a period
// twice the truth lands every look just after a birth and passes over every other copy.
struct GridLifetime {
    double lifetime;
    unsigned seed;
};

void PrintTo(const GridLifetime& c, std::ostream* out) {
    *out << c.lifetime << " s, seed " << c.seed;
}

class LookScheduleOnGridLifetimes : public ::testing::TestWithParam<GridLifetime> {};

TEST_P(LookScheduleOnGridLifetimes, SettlesOnTheLifetimeNeverOnAMultiple) {
    const GridLifetime& c = GetParam();
    const Watched watched = watchGrid(c.lifetime, 0.02, 0.3, c.seed, 1200);
    for (std::size_t i = 0; i < watched.looks.size(); ++i) {
        if (watched.looks[i] >= T0 + 300 && watched.periods[i]) {
            EXPECT_LT(*watched.periods[i], 1.5 * c.lifetime) << "look at " << watched.looks[i] - T0;
        }
    }
    ASSERT_TRUE(watched.periods.back().has_value());
    EXPECT_NEAR(*watched.periods.back(), c.lifetime, 1.25);
}

INSTANTIATE_TEST_SUITE_P(Lifetimes, LookScheduleOnGridLifetimes,
                         ::testing::Values(GridLifetime{10, 51}, GridLifetime{10, 52},
                                           GridLifetime{10, 53}, GridLifetime{10, 54},
                                           GridLifetime{12, 55}, GridLifetime{20, 56},
                                           GridLifetime{30, 57}, GridLifetime{45, 58},
                                           GridLifetime{60, 59}),
                         [](const ::testing::TestParamInfo<GridLifetime>& info) {
                             return "lifetime" +
                                    std::to_string(static_cast<int>(info.param.lifetime)) + "_" +
                                    std::to_string(info.param.seed);
                         });

TEST(LookScheduleOnGridLifetimes, RelearnsFifteenSecondsWhenGivenThirty) {
    // Told the copies live 30 s where they live 15: the copies found between the believed
    // expiries refute it, and the month locks on 15 s and stays there.
    const Watched watched = watchGrid(15, 0.02, 0.3, 61, 900, /*knownTTL=*/30);
    ASSERT_TRUE(watched.lockedAt.has_value());
    EXPECT_LE(*watched.lockedAt, 180);
    for (std::size_t i = 0; i < watched.looks.size(); ++i) {
        if (watched.looks[i] >= T0 + *watched.lockedAt + 60 && watched.periods[i]) {
            EXPECT_LT(*watched.periods[i], 22.5) << "look at " << watched.looks[i] - T0;
        }
    }
}

// An edge that publishes on a strict grid: a copy every 15 s on a whole second, its Date that
// second, every answer a hit with its Age in whole seconds. A look that finds a copy at Age 0
// bounds its birth only by its Date and its own arrival, so a watch that aims at the latest
// birth those allow lands each look a little later than the one before.
struct WholeSecondStart {
    double phase;  // seconds into a copy's life when the watch starts
};

void PrintTo(const WholeSecondStart& start, std::ostream* out) {
    *out << start.phase << " s into a copy's life";
}

class LookScheduleOnAWholeSecondEdge : public ::testing::TestWithParam<WholeSecondStart> {};

TEST_P(LookScheduleOnAWholeSecondEdge, AimsAtTheBirthFromTheThirdCopyOn) {
    const double start = T0 + GetParam().phase;  // T0 is a whole multiple of 15 s
    const auto birthAt = [](double t) { return T0 + 15 * std::floor((t - T0) / 15); };
    RecScanScheduler scheduler(watchConfiguration(15), 20, 4);
    std::mt19937 network(7);

    // Looks sent from the third copy born after the start on, for three minutes: each must
    // reach the edge within a quarter of a second after the birth of the copy it finds (a look
    // just before a birth finds the old copy near the end of its life).
    const double judgedFrom = birthAt(start) + 3 * 15;
    std::vector<double> looks;
    std::vector<double> phases;
    double now = start;
    while (now < judgedFrom + 180) {
        now = std::max(now, scheduler.dueAt(UNIT, now));
        const double roundTrip = std::uniform_real_distribution<double>(0.06, 0.16)(network);
        const double arrival = now + roundTrip / 2;
        const double birth = birthAt(arrival);
        const double received = now + roundTrip;
        scheduler.observe(RecCacheObservation::fromHeaders(
                              UNIT, now, testing::httpDate(birth), received,
                              std::to_string(static_cast<long long>(std::floor(arrival) - birth)),
                              std::string("Hit from cloudfront"), testing::EDGE_LOCATION,
                              std::to_string(static_cast<long long>(birth)), now + roundTrip * 0.9),
                          [] { return RecScanPayload{}; });
        looks.push_back(now);
        if (now >= judgedFrom) {
            phases.push_back(arrival - birth);
        }
        now = received;
    }
    ASSERT_GE(phases.size(), 12u);
    for (std::size_t i = 0; i < phases.size(); ++i) {
        EXPECT_LE(phases[i], 0.25) << "judged look " << i;
    }
    // No more looks for it than the budget allows after the first minute.
    for (const double t : looks) {
        if (t >= start + 60) {
            EXPECT_LE(std::count_if(looks.begin(), looks.end(),
                                    [&](double u) { return u > t - 60 && u <= t; }),
                      6)
                << "at " << t - start;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(StartPhases, LookScheduleOnAWholeSecondEdge,
                         ::testing::Values(WholeSecondStart{0.4}, WholeSecondStart{3.3},
                                           WholeSecondStart{7.3}, WholeSecondStart{9.9},
                                           WholeSecondStart{14.2}),
                         [](const ::testing::TestParamInfo<WholeSecondStart>& info) {
                             return "at" + std::to_string(static_cast<int>(info.param.phase * 10)) +
                                    "tenths";
                         });

INSTANTIATE_TEST_SUITE_P(
    Edges, LookScheduleOnEdges,
    ::testing::Values(EdgeCase{"busy", 15, 0, 1}, EdgeCase{"busy", 15, 0, 2},
                      EdgeCase{"jittered", 15, 2, 3}, EdgeCase{"jittered", 15, 2, 4},
                      EdgeCase{"lifetime10", 10, 0, 5}, EdgeCase{"lifetime10", 10, 0, 6},
                      EdgeCase{"lifetime30", 30, 0, 7}, EdgeCase{"lifetime30", 30, 0, 8}),
    [](const ::testing::TestParamInfo<EdgeCase>& info) {
        return info.param.name + "_" + std::to_string(info.param.seed);
    });

}  // namespace
}  // namespace tarnbell
