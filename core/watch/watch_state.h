#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace tarnbell {

// Start and stop bookkeeping of a watch; shared between the owner's thread and the worker, so it
// lives in a Locked box.
struct RunControlState {
    bool didClaimStart = false;     // a start was accepted
    bool stopWasRequested = false;  // a stop was asked for
    bool workerAlive = false;       // the worker is claimed or running: what isRunning() answers
};

// Loop bookkeeping; worker thread only.
struct LoopState {
    bool pausedNote = false;    // the booking pause has been announced
    bool cooldownNote = false;  // a service-wide block has been announced
    bool forcedLook = false;    // a check-now came: the next sweep looks at every unit once
    // When the last randomised pause between sweeps was drawn; starts at the creation time so
    // that the first pause comes no sooner than a full period after it.
    double lastCooldown = 0;
    double lastSweepSeconds = 0;     // duration of the last sweep
    double lastBookingPauseEnd = 0;  // when the last booking pause ended
};

// The loop's health bookkeeping; worker thread only.
struct HealthState {
    std::vector<std::string> watchingNames;  // the watched campgrounds, ascending
    double heartbeatAt = 0;                  // when the last heartbeat was sent
    int64_t blockCount = 0;                  // service-wide blocks announced, refused looks
    int64_t grabCount = 0;
    double lastDataAt = 0;      // when availability data last arrived; starts at the creation time
    bool blindAlerted = false;  // the blind-watch warning is out
};

// The sweep's health bookkeeping; worker thread only.
struct SweepHealth {
    double lastSweepAt = 0;
    std::vector<double> sweepGaps;
    std::vector<double> recentSendAt;
    double lastScanLineAt = 0;
    int64_t lastScanLineCards = -1;
    int64_t badSweepCount = 0;
    int64_t openingCount = 0;
};

// The nights handed to the owner while add-to-cart was armed; worker thread only.
struct DispatchState {
    std::set<std::string> dispatchedKeys;
    bool wasArmed = false;
};

}  // namespace tarnbell
