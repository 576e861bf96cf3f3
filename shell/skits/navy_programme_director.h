#pragma once

#include <map>
#include <optional>
#include <string>

#include "shell/skits/navy_programme.h"

namespace tarnbell {

// Decides what plays next on a lane: keeps a lane's events apart, rests each family of skits,
// alternates a few passers-by with one encounter, draws the variant and the patriotic flag.
// Reproducible from its seed and call sequence.
struct NavyProgrammeDirector {
    NavyProgrammeConfiguration configuration;
    NavyRandom random;
    NavyRandom patrioticRandom;
    std::map<std::string, double> lastEnd;
    std::map<NavyProgrammeLane, double> laneEnd;
    int ordinary = 0;

    static constexpr uint64_t kPatrioticSalt = 0x5553415F4541474CULL;

    NavyProgrammeDirector(uint64_t seed, NavyProgrammeConfiguration configuration);

    // The next event at stage time t, on the given lane or any lane.
    std::optional<NavyProgrammeEvent> next(double t, bool encountersEnabled, bool slingshotReady,
                                           bool patrioticAllowed,
                                           std::optional<NavyProgrammeLane> lane);
    // Moves the recorded lane and family ends of the event's kind by `amount`; absent entries
    // stay absent.
    void shiftEnds(const NavyProgrammeEvent& event, double amount);
};

}  // namespace tarnbell
