// The look scheduler against an imitation busy edge whose copies do not behave as the watch's
// configured 15 s belief says: copies that live 10 s or 30 s, or that are born up to 2 s late.
// A client looks whenever the scheduler says a look is due, in virtual time, and the run is
// judged on what the watch promises: its clock locks on the edge's true lifetime within two
// minutes, and no minute after the first holds more looks than the budget and its savings allow.

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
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

const RecCacheUnit UNIT{"232447", "2030-07"};

// The watch's own tuning: a look every 15 s at most on average, a maximum silence of 20 s.
constexpr int LOOKS_PER_MINUTE = 4;
constexpr double MAXIMUM_SILENCE = 20;
constexpr double CONFIGURED_LIFETIME = 15;

struct EdgeLook {
    double sentAt = 0;
    double receivedAt = 0;
    double copyBirth = 0;
    testing::EdgeHeaders headers;
    RecCacheDecision decision;
};

struct EdgeRun {
    std::vector<EdgeLook> looks;
    std::optional<double> lockedAfter;  // seconds from the start
};

// Watches one month of a busy edge for `seconds`, looking whenever the scheduler says so.
EdgeRun watchEdge(double lifetime, double lateBirth, unsigned seed, double seconds) {
    std::mt19937 rng(seed);
    testing::RecordedEdgeMonth::Options options;
    options.lifetime = lifetime;
    options.othersEverySeconds = 0.3;
    options.lateBirthSeconds = lateBirth;
    testing::RecordedEdgeMonth edge(rng, T0, T0 + seconds + 60, options);
    RecScanScheduler scheduler(watchConfiguration(CONFIGURED_LIFETIME), MAXIMUM_SILENCE,
                               LOOKS_PER_MINUTE);
    std::uniform_real_distribution<double> roundTrip(0.06, 0.16);
    EdgeRun run;
    double now = T0;
    while (now < T0 + seconds) {
        now = std::max(now, scheduler.dueAt(UNIT, now));
        const double rtt = roundTrip(rng);
        const testing::RecordedEdgeMonth::Answer answer = edge.answer(now + rtt / 2);
        EdgeLook look{now, now + rtt, answer.copyBirth, answer.headers, {}};
        const auto observation = RecCacheObservation::fromHeaders(
            UNIT, look.sentAt, answer.headers.dateHeader, look.receivedAt, answer.headers.ageHeader,
            answer.headers.xCache, answer.headers.pop, answer.headers.digest, now + rtt * 0.9);
        look.decision = scheduler.observe(observation, [] { return RecScanPayload{}; }).cache;
        const auto phase = scheduler.cachePhase(UNIT);
        if (!run.lockedAfter && phase && phase->confidence == RecCacheConfidence::reliable &&
            std::fabs(phase->ttlSeconds - lifetime) <= 1.25) {
            run.lockedAfter = look.receivedAt - T0;
        }
        run.looks.push_back(look);
        now = look.receivedAt;
    }
    return run;
}

// The most looks within any 60 s that starts after the first minute.
int busiestMinute(const std::vector<EdgeLook>& looks) {
    int busiest = 0;
    for (std::size_t i = 0; i < looks.size(); ++i) {
        if (looks[i].sentAt < T0 + 60)
            continue;
        int count = 0;
        for (std::size_t j = i; j < looks.size() && looks[j].sentAt < looks[i].sentAt + 60; ++j)
            ++count;
        busiest = std::max(busiest, count);
    }
    return busiest;
}

std::string fixed(double value) {
    char buffer[32];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
    return std::string(buffer, result.ptr);
}

// The first looks of a run, for a failure message.
std::string describe(const EdgeRun& run, double until) {
    std::string text;
    for (const EdgeLook& look : run.looks) {
        if (look.sentAt > T0 + until)
            break;
        const RecCacheDecision& d = look.decision;
        text +=
            "\n  sent " + fixed(look.sentAt - T0) + ", copy born " + fixed(look.copyBirth - T0) +
            " age " + look.headers.ageHeader.value_or("-") + ": ttl " + fixed(d.ttlSeconds) + " " +
            (d.confidence == RecCacheConfidence::reliable   ? "reliable"
             : d.confidence == RecCacheConfidence::learning ? "learning"
                                                            : "hint") +
            ", next " + (d.predictedNextUsefulAt ? fixed(*d.predictedNextUsefulAt - T0) : "none");
    }
    return text;
}

struct LifetimeCase {
    const char* name;
    double lifetime;
};

// However long the edge keeps its copies, the watch learns it from the responses (the Ages it
// sees, the spacing of the Dates) within two minutes, on its budget, and then stays locked.
TEST(RecScanSchedulerEdgeTest, LocksOnTheEdgesOwnLifetimeWithinTwoMinutesOnItsBudget) {
    const LifetimeCase cases[] = {
        {"copies live 10 s", 10},
        {"copies live 15 s, as configured", 15},
        {"copies live 30 s", 30},
    };
    for (const LifetimeCase& edgeCase : cases) {
        // New copies the locked watch first saw long after their birth, of all it saw.
        int lateCopies = 0;
        int newCopies = 0;
        for (unsigned seed = 1; seed <= 12; ++seed) {
            SCOPED_TRACE(std::string(edgeCase.name) + ", seed " + std::to_string(seed));
            const EdgeRun run = watchEdge(edgeCase.lifetime, 0, seed, 600);
            if (!run.lockedAfter) {
                ADD_FAILURE() << "never locked" << describe(run, 120);
                continue;
            }
            EXPECT_LE(*run.lockedAfter, 120) << describe(run, 120);
            // Locked, it stays on the true lifetime.
            for (std::size_t i = 1; i < run.looks.size(); ++i) {
                const EdgeLook& look = run.looks[i];
                if (look.receivedAt - T0 <= *run.lockedAfter)
                    continue;
                if (look.copyBirth != run.looks[i - 1].copyBirth) {
                    ++newCopies;
                    lateCopies += look.sentAt - look.copyBirth > 2 ? 1 : 0;
                }
                if (look.decision.confidence == RecCacheConfidence::reliable) {
                    EXPECT_NEAR(look.decision.ttlSeconds, edgeCase.lifetime, 1.25)
                        << "look sent " << fixed(look.sentAt - T0);
                }
            }
            EXPECT_LE(busiestMinute(run.looks), 6) << describe(run, 600);
            EXPECT_LE(run.looks.size(), static_cast<std::size_t>(4.2 * 10 + 2 + 1));
        }
        // Its looks land just after a birth, even those the budget holds back whole periods
        // while the births drift; only a look the maximum silence forces may find a copy born
        // a while ago.
        SCOPED_TRACE(edgeCase.name);
        EXPECT_LE(lateCopies * 4, newCopies) << lateCopies << " of " << newCopies;
    }
}

// Copies that live longer than the maximum silence: the look after the one that locks the clock
// often comes from the silence rule just before the copy's expiry, with nothing saved for the
// aimed look after it. The copies born in the watch's first two minutes are still seen soon:
// not one in fifty more than 10 s after its birth.
TEST(RecScanSchedulerEdgeTest, SeesTheFirstCopiesSoonWhereTheyOutliveTheMaximumSilence) {
    constexpr double LIFETIME = 30;
    int firstCopies = 0;
    int seenLate = 0;
    std::string late;
    for (unsigned seed = 1; seed <= 48; ++seed) {
        const EdgeRun run = watchEdge(LIFETIME, 0, seed, 240);
        for (std::size_t i = 1; i < run.looks.size(); ++i) {
            const EdgeLook& look = run.looks[i];
            if (look.copyBirth == run.looks[i - 1].copyBirth || look.copyBirth < T0 ||
                look.copyBirth >= T0 + 120) {
                continue;
            }
            ++firstCopies;
            if (look.receivedAt - look.copyBirth > 10) {
                ++seenLate;
                late += "\nseed " + std::to_string(seed) + ":" + describe(run, 150);
            }
        }
    }
    EXPECT_GE(firstCopies, 48 * 3);
    EXPECT_LE(seenLate * 50, firstCopies) << seenLate << " of " << firstCopies << late;
}

}  // namespace
}  // namespace tarnbell
