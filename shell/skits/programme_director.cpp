/*
 * Picks the next event in one pass: it drops the kinds that cannot start now, settles between the
 * ordinary list and the encounter list, then draws a kind, a variant and the patriotic flag. The
 * end of the chosen event is recorded for its lane and its family, and later calls filter against
 * those times. A running count of ordinary events steers the choice of list and falls back to zero
 * with an encounter. shiftEnds moves the recorded ends, so an event that runs longer than first
 * computed still holds back its successors.
 */
#include "shell/skits/programme_director.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "shell/skits/story_catalogue.h"

namespace tarnbell {

ProgrammeDirector::ProgrammeDirector(uint64_t seed, ProgrammeConfiguration configuration)
    : configuration(configuration), random{seed}, patrioticRandom{seed ^ PATRIOTIC_SALT} {}

std::optional<ProgrammeEvent> ProgrammeDirector::next(double t, bool encountersEnabled,
                                                      bool slingshotReady, bool patrioticAllowed,
                                                      std::optional<ProgrammeLane> lane) {
    using K = ProgrammeKind;
    const ProgrammeConfiguration& c = configuration;
    if (!c.isUsable() || !std::isfinite(t))
        return std::nullopt;

    std::vector<K> ordinaryKinds;
    std::vector<K> encounters;
    for (K kind : StoryVariant::candidateKinds(c.allowsAnimalHarm)) {
        ProgrammeLane kindLane = laneOf(kind);
        if (lane && *lane != kindLane)
            continue;
        // The comparison is strict, so an event may start at the very moment the previous one on
        // its lane ends.
        if (auto end = laneEnd.find(kindLane); end != laneEnd.end() && end->second > t)
            continue;
        if (!isPositiveFinite(isOrdinary(kind) ? c.normalFrequency : c.absurdFrequency))
            continue;
        if (!encountersEnabled && !isClimb(kind))
            continue;
        if (!slingshotReady && kind == K::slingshot)
            continue;
        if (auto family = familyKeyOf(kind)) {
            auto last = lastEnd.find(*family);
            if (last != lastEnd.end() && last->second + c.familyCooldown > t)
                continue;
        }
        (isOrdinary(kind) ? ordinaryKinds : encounters).push_back(kind);
    }

    const int n = ordinary;
    bool ordinaryRoute;
    bool normalUsable = isPositiveFinite(c.normalFrequency);
    if (normalUsable && isPositiveFinite(c.absurdFrequency)) {
        // With three ordinary events between encounters, normalFrequency 2 and absurdFrequency 1,
        // the threshold is 6: counts 0 to 5 choose the ordinary list and count 6 an encounter, if
        // one is eligible.
        double threshold =
            std::max(c.ordinaryBetweenEncounters, 0) * c.normalFrequency / c.absurdFrequency;
        ordinaryRoute = threshold > n && !ordinaryKinds.empty();
    } else if (normalUsable) {
        ordinaryRoute = !ordinaryKinds.empty();
    } else {
        ordinaryRoute = n < 0 && !ordinaryKinds.empty();
    }

    K kind{};
    int counter;
    if (!ordinaryRoute && !encounters.empty()) {
        kind = encounters[random.bounded(encounters.size())];
        counter = 0;
    } else {
        if (ordinaryKinds.empty())
            return std::nullopt;
        if (!encountersEnabled || lane == ProgrammeLane::cliff ||
            (ordinaryKinds.size() == 1 && ordinaryKinds.front() == K::quietClimb)) {
            kind = K::quietClimb;
        } else {
            double u = random.unit();
            bool hasQuietClimb = std::find(ordinaryKinds.begin(), ordinaryKinds.end(),
                                           K::quietClimb) != ordinaryKinds.end();
            // The shares are 74% car, 11% pickup, 8% passenger, 5% bear and 2% quiet climb. When
            // the quiet climb is not eligible, its 2% falls through to the bear.
            if (u >= 0.98 && hasQuietClimb) {
                kind = K::quietClimb;
            } else if (u < 0.74) {
                kind = K::car;
            } else if (u < 0.85) {
                kind = K::pickup;
            } else if (u < 0.93) {
                kind = K::passenger;
            } else {
                kind = K::bear;
            }
        }
        counter = n + 1;
    }
    ordinary = counter;

    std::vector<int> allowed = StoryVariant::allowedVariants(kind, c.allowsAnimalHarm);
    if (allowed.empty())
        return std::nullopt;
    int variant = allowed[random.modulo(allowed.size())];

    bool patriotic = false;
    if (patrioticAllowed && mayBePatriotic(kind) && std::isfinite(c.patrioticShare)) {
        // The flag has its own generator, so allowing or forbidding patriotic events leaves the
        // sequence of kinds and variants unchanged.
        double u = patrioticRandom.unit();
        patriotic = u < std::clamp(c.patrioticShare, 0.0, 1.0);
    }

    ProgrammeEvent event{t, kind, variant, patriotic, c.playbackSpeed};
    double end = event.end();
    laneEnd[laneOf(kind)] = end;
    if (auto family = familyKeyOf(kind))
        lastEnd[*family] = end;
    return event;
}

void ProgrammeDirector::shiftEnds(const ProgrammeEvent& event, double amount) {
    if (auto it = laneEnd.find(laneOf(event.kind)); it != laneEnd.end())
        it->second += amount;
    if (auto family = familyKeyOf(event.kind)) {
        if (auto it = lastEnd.find(*family); it != lastEnd.end())
            it->second += amount;
    }
}

}  // namespace tarnbell
