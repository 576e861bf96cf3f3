#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarnbell {

// The skit programme's random generator (SplitMix64). The programme and the search-page
// figures draw from it so that one seed reproduces everything they do.
struct SkitRandom {
    uint64_t state = 0;

    uint64_t next();
    // A double in [0, 1) from the top 53 bits.
    double unit();
    // next() mod n; n must be positive.
    uint64_t modulo(uint64_t n);
    // A uniform integer in [0, n) by multiply-high with rejection; n must be positive.
    uint64_t bounded(uint64_t n);
};

enum class ProgrammeLane { floor, cliff };
inline constexpr std::array<ProgrammeLane, 2> PROGRAMME_LANES = {ProgrammeLane::floor,
                                                                 ProgrammeLane::cliff};
std::string_view rawValue(ProgrammeLane lane);

// The twenty skit kinds, in the order the schedulable list and the story catalogue follow.
enum class ProgrammeKind {
    car,
    pickup,
    passenger,
    bear,
    skunk,
    photoStop,
    rightOfWay,
    climb,
    slingshot,
    queue,
    selfTimer,
    hitchhiker,
    coolerHeist,
    hatChase,
    afterYou,
    perfectParking,
    litterRebound,
    tailgate,
    quietClimb,
    campsite,
};
inline constexpr int PROGRAMME_KIND_COUNT = 20;

std::span<const ProgrammeKind> allProgrammeKinds();
std::string_view rawValue(ProgrammeKind kind);
std::optional<ProgrammeKind> programmeKindFromRaw(std::string_view raw);

bool isClimb(ProgrammeKind kind);
ProgrammeLane laneOf(ProgrammeKind kind);
// The five passers-by governed by the normal frequency; the rest are encounters.
bool isOrdinary(ProgrammeKind kind);
bool mayBePatriotic(ProgrammeKind kind);
// Scene length in event seconds.
double durationOf(ProgrammeKind kind);
// Kinds sharing a key share a cool-down; empty for the plain passers-by.
std::optional<std::string> familyKeyOf(ProgrammeKind kind);
// Every kind except the four stories the director never picks.
std::span<const ProgrammeKind> schedulableKinds();

struct ProgrammeEvent {
    // Seconds on the stage clock.
    double start = 0;
    ProgrammeKind kind = ProgrammeKind::car;
    int variant = 0;
    bool patriotic = false;
    // Event time per stage second.
    double playbackSpeed = 1;

    double end() const { return start + durationOf(kind) / playbackSpeed; }
    // The cliff drawing's scene number (meaningful for the two climbing kinds).
    int climbScene() const;

    friend bool operator==(const ProgrammeEvent&, const ProgrammeEvent&) = default;
};

struct ProgrammeRange {
    double lower = 0;
    double upper = 0;
    friend bool operator==(const ProgrammeRange&, const ProgrammeRange&) = default;
};

struct ProgrammeConfiguration {
    double frequency = 1;
    double normalFrequency = 1;
    double absurdFrequency = 1;
    double playbackSpeed = 1.3;
    bool allowsAnimalHarm = false;
    double patrioticShare = 0.2;
    ProgrammeRange firstDelay{5, 30};
    ProgrammeRange quietGap{5, 60};
    double familyCooldown = 900;
    int ordinaryBetweenEncounters = 3;

    // The configuration the application's stages use (the defaults above).
    static ProgrammeConfiguration standard() { return {}; }

    bool isUsable() const;
    // A first-start delay or a quiet gap at a unit draw; nothing when not usable.
    std::optional<double> delay(bool first, double unit) const;

    friend bool operator==(const ProgrammeConfiguration&, const ProgrammeConfiguration&) = default;
};

bool isPositiveFinite(double value);

// Eight bytes of the system's secure randomness, for a stage's seed.
uint64_t freshSkitSeed();

}  // namespace tarnbell
