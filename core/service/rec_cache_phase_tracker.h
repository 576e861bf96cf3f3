#pragma once

// Learns, per campground-month, when the reservation service's caching edge publishes a fresh
// copy of the month, how long the edge keeps one, how far that estimate can be trusted and when
// the next look is worth making. It reads no clock: every time comes from the observations.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/service/rec_cache_observation.h"

namespace tarnbell {

class RecCachePhaseTracker {
  public:
    // Tuning fixed when the tracker is made; the constructor clamps every argument into a usable
    // range so that a bad value cannot make the learning rules divide by zero or never converge.
    struct Configuration {
        double initialTTL;
        double minimumTTL;
        double maximumTTL;
        double generationTolerance;
        double indirectGenerationTolerance;
        double reliableSupport;
        double guardSeconds;
        double maximumOneWaySeconds = 0.15;
        std::vector<double> rungDelaysSeconds{0.15, 1.05};
        double maximumUsefulRTT;
        double directTransitionMaximumGap;
        double freshGenerationMaximumAge;
        int maximumSamples;
        std::optional<double> knownTTL;

        Configuration(double initialTTL, double minimumTTL, double maximumTTL,
                      double generationTolerance, double indirectGenerationTolerance,
                      double reliableSupport, double guardSeconds, double maximumUsefulRTT,
                      double directTransitionMaximumGap, double freshGenerationMaximumAge,
                      int maximumSamples, std::optional<double> knownTTL);
    };

    // One piece of evidence about the period.
    struct TTLSample {
        double value;
        double strength;
    };

    // How many first-byte times of edge hits are kept for the one-way delay estimate.
    static constexpr std::size_t HIT_TIME_SAMPLE_LIMIT = 15;
    // A copy born up to this long after its predecessor expired is a late birth (the origin slow
    // to answer while the edge serves the old copy), not a sign of a longer period.
    static constexpr double LATE_BIRTH_SECONDS = 2.5;
    // The late aim moves up this much after a look that found the expired copy still served,
    // and back this much after one that found the new copy: it settles where about one aimed
    // look in twenty-six comes too early. The budget pays a probe after about one copy in
    // seven, and an early look it cannot pay for waits a whole period, so early looks must
    // stay well below that.
    static constexpr double LATE_AIM_STEP_UP = 0.5;
    static constexpr double LATE_AIM_STEP_DOWN = 0.02;
    // After this many raises the aim has climbed to the edge's lateness and moves by this share
    // of both steps: the same balance of early looks, a sawtooth 0.2 s high instead of 0.5 s.
    static constexpr int LATE_AIM_COARSE_RAISES = 6;
    static constexpr double LATE_AIM_FINE_SHARE = 0.4;
    // On the origin's schedule the aim starts at the latest birth the first copy allowed and
    // comes down this much after each look that finds the new copy, until one finds the old.
    static constexpr double LATE_AIM_SEEK_DOWN = 0.1;
    // On the origin's schedule the aim learns where births fall from both sides: an aimed look
    // that finds the old copy moves it up this much, twice that after two such looks in a row
    // and so on up to the largest step (a search for births a second or two late), one that
    // finds the new copy down this much. Aimed looks then come early about once in twenty-six
    // copies, about what the budget can follow with a probe (it earns 4.2 looks a minute where
    // a 15 s period's aimed looks spend 4), and the steps stay small next to births spread over a
    // few tenths of a second.
    static constexpr double SCHEDULE_AIM_STEP_UP = 0.15;
    static constexpr double SCHEDULE_AIM_LARGEST_STEP = 0.8;
    static constexpr double SCHEDULE_AIM_STEP_DOWN = 0.006;
    // Early aimed looks in a row while the search climbs, before the period is taken for longer.
    static constexpr int SCHEDULE_STALE_AIMED_LOOKS_LIMIT = 5;
    // How long a month is watched before its copies are taken for the origin's schedule.
    static constexpr double SCHEDULE_AFTER_SECONDS = 120;
    // This many aimed looks in a row that find the expired copy still served are more than late
    // births explain: the period is longer than believed.
    static constexpr int STALE_AIMED_LOOKS_LIMIT = 3;
    // After this many narrow birth windows in a row that began on their Date's second, the
    // next look aims at that second itself.
    static constexpr int ON_THE_SECOND_EVIDENCE = 5;
    // How many responses' Ages bound the period from below.
    static constexpr std::size_t RECENT_AGE_LIMIT = 12;
    // This many of the latest Date gaps of one period each, agreeing, anchor the period as a
    // direct look would: a month whose budget never allows two looks seconds apart still locks.
    static constexpr std::size_t AGREEING_SPACINGS = 2;
    // How many of the latest gaps between hits are kept to find them among.
    static constexpr std::size_t SPACING_LIMIT = 4;

    // How long before the aimed look a birth check must leave: a response shortly before a
    // newer copy would make the look that finds it a direct transition.
    static double birthCheckLead(const Configuration& configuration) {
        return std::min(configuration.minimumTTL, configuration.directTransitionMaximumGap);
    }

    explicit RecCachePhaseTracker(Configuration configuration);

    const Configuration& configuration() const { return configuration_; }

    RecCacheDecision observe(const RecCacheObservation& observation);
    std::optional<RecCachePhaseSnapshot> snapshot(const RecCacheUnit& unit) const;
    bool reset(const RecCacheUnit& unit);
    void resetAll();
    std::size_t trackedUnitCount() const { return units_.size(); }

  private:
    struct UnitState {
        std::optional<std::string> pop;
        std::optional<double> lastHeaderDate;
        std::optional<double> copyDateBeforeLast;  // the Date of the copy before the current one
        std::optional<double> lastAge;
        std::optional<double> lastReceivedAt;
        std::optional<std::string> lastPayloadHash;
        std::uint64_t generationOrdinal = 0;
        double ttl = 0;
        std::vector<TTLSample> samples;
        double support = 0;
        std::optional<double> enforceableTTLAnchor;
        bool anchorConflicted = false;
        bool knownTTLRefuted = false;
        int observationCount = 0;
        int sameGenerationStreak = 0;
        // Where the current copy's birth lies, from every response that carried it.
        std::optional<RecCacheBirthBounds> birth;
        std::optional<RecCacheDecision> lastDecision;
        // How far after a copy's expiry the next look aims: births that come late (the edge
        // serving the expired copy a little longer) push it later, looks that find the new copy
        // draw it back, so it settles where a late birth is rare.
        double lateAim = 0;
        int staleAimedLooks = 0;  // aimed looks in a row that found the expired copy
        int lateAimRaises = 0;    // how often the late aim has moved up
        // The Ages of the latest responses: no period is shorter than a copy was seen to live
        // (less the lateness a birth may have).
        std::deque<double> recentAges;
        // The latest Date gaps between copies served to others (hits both).
        std::deque<double> hitSpacings;
        // A second host out of step: the copies of the chain not being served now, so that a
        // switch between the two is recognised instead of resetting the period each time.
        std::optional<double> otherChainDate;
        std::optional<RecCacheBirthBounds> otherChainBirth;
        // Copies in a row whose narrow birth window began on their Date second, each counted
        // once: an edge that publishes on the whole second, whose Date is the birth itself.
        int bornOnTheSecond = 0;
        std::optional<double> bornOnTheSecondDate;  // of the copy last counted there
        // This edge was seen to give birth off a schedule of whole seconds: a miss (a copy
        // fetched for a request), a birth bounded past its Date's second, copies whose Dates
        // are not whole periods apart. Until then a narrow birth window carries over to the
        // next copy a whole number of periods later.
        bool bornOffTheSecond = false;
        // This edge answered a miss, or its births ran later than any schedule: its copies are
        // born when requests find the old one expired, so each copy is born a period after the
        // one before. Until then the copies are taken
        // for others' refreshes on the origin's own schedule: births whole periods after the
        // first, each a moment late, with the old copy served meanwhile.
        bool birthsFollowRequests = false;
        // On the origin's schedule: the birth the aim reckons from, moved on by whole periods, so
        // that the late aim learns where births fall on the schedule rather than where the last
        // look happened to find one.
        std::optional<double> scheduleBirth;
        std::optional<double> firstReceivedAt;  // of the month's first response
    };

    // One observation on its way through the steps of observe().
    struct Pass;

    Pass begin(const RecCacheObservation& observation);
    void noteHitTimeToFirstByte(const Pass& pass);
    void noteEdgeLocation(Pass& pass) const;
    void classify(Pass& pass) const;
    void classifySameDate(Pass& pass) const;
    void classifyNewerDate(Pass& pass, double diff) const;
    void record(Pass& pass) const;
    void applyKnownPeriod(Pass& pass) const;
    void narrowBirth(Pass& pass) const;
    void judgeConfidence(Pass& pass) const;
    void predict(const Pass& pass, RecCacheDecision& decision) const;
    RecCacheDecision finish(Pass& pass, RecCacheDecision decision);

    void periodReset(UnitState& state) const;
    bool switchHostChain(Pass& pass) const;
    void learnLateness(Pass& pass) const;
    static double lateAimStepShare(const UnitState& state);
    bool onOriginSchedule(const UnitState& state) const;
    void followSchedule(Pass& pass) const;
    std::optional<double> largestRecentAge(const UnitState& state) const;
    std::optional<double> agreedSpacing(const UnitState& state, std::optional<double> age) const;
    void addSample(UnitState& state, double value, double strength) const;
    std::optional<RecCacheResetReason> learnPeriod(UnitState& state, double diff, double gap,
                                                   std::optional<double> age,
                                                   double strength) const;
    bool isFresh(std::optional<double> age) const;
    bool isDirectGap(double gap) const;
    std::optional<double> oneWayEstimate() const;

    Configuration configuration_;
    std::unordered_map<RecCacheUnit, UnitState> units_;
    std::deque<double> hitTimesToFirstByte_;
};

}  // namespace tarnbell
