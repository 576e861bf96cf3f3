#pragma once

#include <map>
#include <optional>
#include <string>

#include "shell/skits/programme.h"

namespace tarnbell {

// Decides what plays next on a lane: keeps a lane's events apart, rests each family of skits,
// alternates a few passers-by with one encounter, draws the variant and the patriotic flag.
// Reproducible from its seed and call sequence.
struct ProgrammeDirector {
    ProgrammeConfiguration configuration;
    SkitRandom random;
    SkitRandom patrioticRandom;
    std::map<std::string, double> lastEnd;
    std::map<ProgrammeLane, double> laneEnd;
    int ordinary = 0;

    static constexpr uint64_t PATRIOTIC_SALT = 0x5553415F4541474CULL;

    ProgrammeDirector(uint64_t seed, ProgrammeConfiguration configuration);

    // The next event at stage time t, on the given lane or any lane.
    std::optional<ProgrammeEvent> next(double t, bool encountersEnabled, bool slingshotReady,
                                       bool patrioticAllowed, std::optional<ProgrammeLane> lane);
    // Moves the recorded lane and family ends of the event's kind by `amount`; absent entries
    // stay absent.
    void shiftEnds(const ProgrammeEvent& event, double amount);
};

}  // namespace tarnbell
