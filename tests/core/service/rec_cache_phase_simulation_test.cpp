// The phase tracker against an imitation caching edge: copies of a month that the edge keeps
// for a fixed lifetime from a random phase, responses that show only what a real edge shows
// (Date in whole seconds as the origin stamped it, Age in whole seconds, X-Cache, the edge
// location), several edge hosts whose copies run a few seconds out of step, and a client that
// looks when the tracker tells it to. Everything is driven by a seeded generator, so each run is
// the same.

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/service/rec_cache_observation.h"
#include "core/service/rec_cache_phase_tracker.h"
#include "tests/core/service/rec_cache_test_looks.h"
#include "tests/support/edge_cache_simulation.h"

namespace tarnbell {
namespace {

using testing_looks::T0;
using testing_looks::watchConfiguration;

const RecCacheUnit UNIT{"232447", "2025-07"};

// One answer with what the judging needs to know about the copy behind it.
struct EdgeAnswer : testing::EdgeHeaders {
    double arrival = 0;               // when the request reached the edge
    double birth = 0;                 // true birth of the copy served
    double nextBirth = 0;             // true birth of the copy that replaces it on the same host
    double previousLifetime = 0;      // how long the copy before it lived
    std::vector<double> laterBirths;  // the host's next few births, for judging

    // The first refresh on the serving host after `t`.
    double nextBirthAfter(double t) const {
        for (const double b : laterBirths) {
            if (b > t)
                return b;
        }
        return laterBirths.empty() ? nextBirth : laterBirths.back();
    }
};

// An edge location with a few hosts. The origin's lifetime is `lifetime` until `changeAt`, then
// `lifetimeAfter`; each host's copies start from the shared phase plus its own offset.
class ImitationEdge {
  public:
    ImitationEdge(std::mt19937& rng, int hostCount, double maxHostOffset, double lifetime,
                  double changeAt, double lifetimeAfter, double until) {
        std::uniform_real_distribution<double> phase(0, lifetime);
        std::uniform_real_distribution<double> offset(-maxHostOffset, maxHostOffset);
        const double start = T0 - 60 + phase(rng);
        for (int h = 0; h < hostCount; ++h) {
            testing::EdgeCopies host;
            double birth = start + (h == 0 ? 0 : offset(rng));
            while (birth < until + 60) {
                host.births.push_back(birth);
                birth += birth < changeAt ? lifetime : lifetimeAfter;
            }
            hosts_.push_back(std::move(host));
        }
        inventory_ = testing::EdgeInventory(rng, T0, until);
    }

    std::size_t hostCount() const { return hosts_.size(); }

    EdgeAnswer answer(std::size_t host, double arrival) const {
        const testing::EdgeCopies& h = hosts_[host];
        const std::size_t index = *h.copyAt(arrival);
        const double birth = h.births[index];
        EdgeAnswer a;
        static_cast<testing::EdgeHeaders&>(a) = h.answer(index, arrival, inventory_);
        a.arrival = arrival;
        a.birth = birth;
        a.nextBirth = h.births[index + 1];
        a.previousLifetime = index > 0 ? birth - h.births[index - 1] : a.nextBirth - birth;
        for (std::size_t k = index + 1; k < h.births.size() && k <= index + 4; ++k) {
            a.laterBirths.push_back(h.births[k]);
        }
        return a;
    }

  private:
    std::vector<testing::EdgeCopies> hosts_;
    testing::EdgeInventory inventory_;
};

struct SimulatedLook {
    double sentAt = 0;
    double receivedAt = 0;
    std::size_t host = 0;
    EdgeAnswer answer;
    RecCacheDecision decision;
};

// A client that looks every `learningCadence` seconds until the tracker's prediction may be
// enforced, then at the predicted moment; never silent longer than `maximumSilence`. Now and
// then its connection lands on another edge host.
std::vector<SimulatedLook> runClient(RecCachePhaseTracker& tracker, const ImitationEdge& edge,
                                     std::mt19937& rng, double until, double switchChance,
                                     double learningCadence = 4, double maximumSilence = 20) {
    std::uniform_real_distribution<double> rtt(0.06, 0.16);
    std::uniform_real_distribution<double> unit(0, 1);
    std::uniform_int_distribution<std::size_t> pickHost(0, edge.hostCount() - 1);
    std::vector<SimulatedLook> looks;
    std::size_t host = 0;
    double now = T0;
    while (now < until) {
        if (unit(rng) < switchChance)
            host = pickHost(rng);
        const double roundTrip = rtt(rng);
        SimulatedLook look;
        look.sentAt = now;
        look.receivedAt = now + roundTrip;
        look.host = host;
        look.answer = edge.answer(host, now + roundTrip / 2);
        const auto observation = RecCacheObservation::fromHeaders(
            UNIT, look.sentAt, look.answer.dateHeader, look.receivedAt, look.answer.ageHeader,
            look.answer.xCache, look.answer.pop, look.answer.digest, now + roundTrip * 0.8);
        look.decision = tracker.observe(observation);
        looks.push_back(look);

        double next = look.receivedAt + learningCadence;
        if (look.decision.mayEnforcePrediction)
            next = look.decision.safeNotBefore;
        next = std::min(next, look.receivedAt + maximumSilence);
        now = std::max(next, look.receivedAt + 0.01);
    }
    return looks;
}

// What a run showed, judged against the edge's true copies.
struct Verdict {
    int judged = 0;            // looks the tracker could be expected to get right
    int enforced = 0;          // of those, decisions whose prediction may be enforced
    int wrong = 0;             // enforced edge predictions more than 1 s off the true refresh
    double worstError = 0;     // largest |predicted refresh - true refresh| among them
    double worstLateLook = 0;  // latest enforced look behind the refresh it aimed at
    std::optional<double> firstEnforcedAfter;  // seconds from the start
    std::vector<double> catchDelays;  // for settled copies: birth to first look that saw them
    std::string firstWrong;
};

// Seconds with two decimals, for failure messages; instants are shown as seconds since T0.
std::string seconds(double value) {
    char buffer[32];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
    return std::string(buffer, result.ptr);
}

std::string at(double instant) {
    return seconds(instant - T0);
}

std::string describe(const SimulatedLook& look) {
    const auto& d = look.decision;
    return "look received at " + at(look.receivedAt) + " from host " + std::to_string(look.host) +
           ", copy born " + at(look.answer.birth) + " replaced " + at(look.answer.nextBirth) +
           ": ttl " + seconds(d.ttlSeconds) + ", edge " +
           (d.predictedEdgeAt ? at(*d.predictedEdgeAt) : "none") + ", next look " +
           (d.predictedNextUsefulAt ? at(*d.predictedNextUsefulAt) : "none");
}

// A decision is judged once the client has been on the same host for `settle` seconds and the
// copy it saw lives as long as the one before it (nobody can foresee a lifetime change before a
// copy shows it). Enforced predictions made by rung probes (no guard applied) are short re-looks
// and are judged only by where they send the next look.
Verdict judge(const std::vector<SimulatedLook>& looks, double settle) {
    Verdict v;
    double onHostSince = T0;
    std::optional<double> previousBirth;
    for (std::size_t i = 0; i < looks.size(); ++i) {
        const auto& look = looks[i];
        if (i > 0 && look.host != looks[i - 1].host)
            onHostSince = look.sentAt;
        const auto& d = look.decision;
        if (d.mayEnforcePrediction && !v.firstEnforcedAfter) {
            v.firstEnforcedAfter = look.receivedAt - T0;
        }
        const bool settled = look.sentAt - onHostSince >= settle;
        const bool newCopy = !previousBirth || look.answer.birth != *previousBirth;
        if (settled && newCopy && i > 0) {
            v.catchDelays.push_back(look.answer.arrival - look.answer.birth);
        }
        previousBirth = look.answer.birth;
        const double lifetime = look.answer.nextBirth - look.answer.birth;
        if (!settled || std::fabs(lifetime - look.answer.previousLifetime) > 0.001)
            continue;
        ++v.judged;
        if (!d.mayEnforcePrediction)
            continue;
        ++v.enforced;
        if (d.appliedGuardSeconds) {
            const double error = *d.predictedEdgeAt - look.answer.nextBirth;
            v.worstError = std::max(v.worstError, std::fabs(error));
            if (std::fabs(error) > 1.0) {
                if (v.wrong++ == 0)
                    v.firstWrong = describe(look);
            }
        }
        // The enforced moment must not hold the client past the refresh it waits for.
        const double refresh = look.answer.nextBirthAfter(look.receivedAt);
        v.worstLateLook = std::max(v.worstLateLook, *d.predictedNextUsefulAt - refresh);
    }
    return v;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * (values.size() - 1))];
}

struct Scenario {
    const char* name;
    int hosts;
    double hostOffset;     // each extra host's copies run up to this far out of step
    double switchChance;   // chance per look that the connection lands on another host
    double lifetimeAfter;  // the edge's lifetime from CHANGE_AT on (15 before)
    std::optional<double> knownTTL;
};

constexpr double LIFETIME = 15;
constexpr double CHANGE_AT = T0 + 300;
constexpr double RUN_UNTIL = T0 + 900;
constexpr unsigned SEEDS = 20;

struct SimulationRun {
    std::vector<SimulatedLook> looks;
    Verdict verdict;
};

SimulationRun simulate(const Scenario& scenario, unsigned seed) {
    std::mt19937 rng(seed);
    ImitationEdge edge(rng, scenario.hosts, scenario.hostOffset, LIFETIME, CHANGE_AT,
                       scenario.lifetimeAfter, RUN_UNTIL);
    RecCachePhaseTracker tracker(watchConfiguration(scenario.knownTTL));
    SimulationRun run;
    run.looks = runClient(tracker, edge, rng, RUN_UNTIL, scenario.switchChance);
    run.verdict = judge(run.looks, 2 * LIFETIME);
    return run;
}

// Every enforced prediction names the true refresh to within a second, the enforced waits never
// hold a look much past the refresh, and settled copies are seen about a second after birth.
void expectPredictionsRight(const Scenario& scenario, unsigned seed, const Verdict& v) {
    SCOPED_TRACE(std::string(scenario.name) + ", seed " + std::to_string(seed));
    EXPECT_EQ(v.wrong, 0) << v.firstWrong;
    EXPECT_LT(v.worstError, 1.0);
    // The second rung probe waits 1.05 s after a look that may have just missed the refresh.
    EXPECT_LE(v.worstLateLook, 1.1);
    EXPECT_LE(percentile(v.catchDelays, 0.9), 1.25);
}

TEST(RecCachePhaseSimulationTest, PredictsTheNextCopyOfOneEdgeHostWithinASecond) {
    const Scenario scenarios[] = {
        {"learning the period", 1, 0, 0, LIFETIME, std::nullopt},
        {"known period", 1, 0, 0, LIFETIME, LIFETIME},
    };
    for (const auto& scenario : scenarios) {
        for (unsigned seed = 1; seed <= SEEDS; ++seed) {
            const SimulationRun run = simulate(scenario, seed);
            const Verdict& v = run.verdict;
            expectPredictionsRight(scenario, seed, v);
            // A few cycles to lock on (at once with the known period), then locked throughout.
            ASSERT_TRUE(v.firstEnforcedAfter.has_value()) << scenario.name << " " << seed;
            EXPECT_LE(*v.firstEnforcedAfter, scenario.knownTTL ? 1 : 4 * LIFETIME)
                << scenario.name << " " << seed;
            EXPECT_GE(v.enforced, v.judged * 9 / 10) << scenario.name << " " << seed;
        }
    }
}

TEST(RecCachePhaseSimulationTest, HitsFromEdgeHostsOutOfStepDoNotMisleadIt) {
    const Scenario scenarios[] = {
        {"learning the period", 3, 3, 0.05, LIFETIME, std::nullopt},
        {"known period", 3, 3, 0.05, LIFETIME, LIFETIME},
    };
    for (const auto& scenario : scenarios) {
        int switches = 0;
        for (unsigned seed = 1; seed <= SEEDS; ++seed) {
            const SimulationRun run = simulate(scenario, seed);
            const Verdict& v = run.verdict;
            for (std::size_t i = 1; i < run.looks.size(); ++i) {
                if (run.looks[i].host != run.looks[i - 1].host)
                    ++switches;
            }
            expectPredictionsRight(scenario, seed, v);
            ASSERT_TRUE(v.firstEnforcedAfter.has_value()) << scenario.name << " " << seed;
            EXPECT_LE(*v.firstEnforcedAfter, 6 * LIFETIME) << scenario.name << " " << seed;
            EXPECT_GE(v.enforced, v.judged * 8 / 10) << scenario.name << " " << seed;
        }
        EXPECT_GE(switches, 50) << "the runs must actually mix hosts";
    }
}

TEST(RecCachePhaseSimulationTest, DoesNotClaimTheOldLifetimeOnceItChanges) {
    const Scenario scenarios[] = {
        {"learning, 15 s to 20 s", 1, 0, 0, 20, std::nullopt},
        {"learning, 15 s to 10 s", 1, 0, 0, 10, std::nullopt},
        {"learning, 15 s to 20 s, hosts out of step", 3, 3, 0.05, 20, std::nullopt},
        {"known 15 s, 15 s to 20 s", 1, 0, 0, 20, LIFETIME},
        {"known 15 s, 15 s to 10 s", 1, 0, 0, 10, LIFETIME},
    };
    for (const auto& scenario : scenarios) {
        for (unsigned seed = 1; seed <= SEEDS / 2; ++seed) {
            const SimulationRun run = simulate(scenario, seed);
            SCOPED_TRACE(std::string(scenario.name) + ", seed " + std::to_string(seed));
            EXPECT_EQ(run.verdict.wrong, 0) << run.verdict.firstWrong;

            // Whatever the tracker enforces about a copy that already shows the new lifetime is
            // the new lifetime.
            std::optional<double> relockedAfter;
            for (const auto& look : run.looks) {
                const auto& d = look.decision;
                if (look.answer.birth < CHANGE_AT || !d.mayEnforcePrediction)
                    continue;
                if (std::fabs(look.answer.previousLifetime - scenario.lifetimeAfter) > 0.001) {
                    continue;
                }
                EXPECT_NEAR(d.ttlSeconds, scenario.lifetimeAfter, 1.0) << describe(look);
                if (!relockedAfter)
                    relockedAfter = look.receivedAt - CHANGE_AT;
            }
            // Learning relocks on the new lifetime within a few of its cycles; a configured
            // period that the edge refutes is simply no longer enforced. Looks aimed past the
            // latest possible refresh seldom see a refresh directly; the probes after an early
            // look do, and hosts out of step make those rarer, so relocking takes longer there.
            if (!scenario.knownTTL) {
                ASSERT_TRUE(relockedAfter.has_value());
                const double cycles = scenario.hosts > 1 ? 16 : 8;
                EXPECT_LE(*relockedAfter, cycles * scenario.lifetimeAfter);
            }
        }
    }
}

}  // namespace
}  // namespace tarnbell
