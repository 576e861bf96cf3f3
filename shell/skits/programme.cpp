/*
 * Holds the facts about each skit kind and the arithmetic that scheduling relies on: seeded random
 * draws, lanes, durations, cool-down families and delays. Most questions about a kind are answered
 * from one table indexed by the enum value, with a bit mask and short switches for the rest. The
 * generator's whole state is one integer that each draw advances, so the order and number of draws
 * are part of what a seed reproduces.
 */
#include "shell/skits/programme.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cmath>
#include <vector>

#include "shell/skits/story_catalogue.h"

namespace tarnbell {

uint64_t SkitRandom::next() {
    state += 0x9E3779B97F4A7C15ULL;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

double SkitRandom::unit() {
    // Dropping 11 bits leaves 53, which a double holds exactly, so the result cannot round up to
    // 1.
    return double(next() >> 11) * 0x1.0p-53;
}

uint64_t SkitRandom::modulo(uint64_t n) {
    // Small remainders come up very slightly more often unless n is a power of two; bounded()
    // avoids that.
    return next() % n;
}

uint64_t SkitRandom::bounded(uint64_t n) {
    using u128 = unsigned __int128;
    u128 product = u128(next()) * n;
    auto low = uint64_t(product);
    // Only a low half below n can need rejecting, so the costly remainder is usually skipped. t is
    // 2^64 mod n: for n = 10 it is 6, and low halves 0 to 5 are redrawn. A redraw uses up an extra
    // next(), which shifts later draws.
    if (low < n) {
        uint64_t t = (0 - n) % n;
        while (low < t) {
            product = u128(next()) * n;
            low = uint64_t(product);
        }
    }
    return uint64_t(product >> 64);
}

std::string_view rawValue(ProgrammeLane lane) {
    return lane == ProgrammeLane::floor ? "floor" : "cliff";
}

namespace {

struct KindFacts {
    ProgrammeKind kind;
    std::string_view raw;
    double duration;
    const char* family;  // null: none; "" : the small story's own key
};

// Rows must stand in enum order, because facts() indexes by the enum value and nothing checks the
// kind column.
constexpr KindFacts KINDS[PROGRAMME_KIND_COUNT] = {
    {ProgrammeKind::car, "car", 16.0 / 3.0, nullptr},
    {ProgrammeKind::pickup, "pickup", 16.0 / 3.0, nullptr},
    {ProgrammeKind::passenger, "passenger", 16.0 / 3.0, nullptr},
    {ProgrammeKind::bear, "bear", 65, nullptr},
    {ProgrammeKind::skunk, "skunk", 64, "wildlife-boundary"},
    {ProgrammeKind::photoStop, "photoStop", 58, "road-rage-catapult"},
    {ProgrammeKind::rightOfWay, "rightOfWay", 60, "false-retreat-bear-hit"},
    {ProgrammeKind::climb, "climb", 234.5, "cliff-journey"},
    {ProgrammeKind::slingshot, "slingshot", 44, "slingshot"},
    {ProgrammeKind::queue, "queue", 55, "photographer-queue"},
    {ProgrammeKind::selfTimer, "selfTimer", 73, ""},
    {ProgrammeKind::hitchhiker, "hitchhiker", 82.4, ""},
    {ProgrammeKind::coolerHeist, "coolerHeist", 56, ""},
    {ProgrammeKind::hatChase, "hatChase", 69.2, ""},
    {ProgrammeKind::afterYou, "afterYou", 80.5, ""},
    {ProgrammeKind::perfectParking, "perfectParking", 53, ""},
    {ProgrammeKind::litterRebound, "litterRebound", 74.2, ""},
    {ProgrammeKind::tailgate, "tailgate", 44, ""},
    {ProgrammeKind::quietClimb, "quietClimb", 234.5, "cliff-journey"},
    {ProgrammeKind::campsite, "campsite", 98, "oblivious-rv"},
};

const KindFacts& facts(ProgrammeKind kind) {
    return KINDS[int(kind)];
}

// Bit i stands for the kind with enum value i. Bit 5 is set, so photoStop qualifies; bit 4 is
// clear, so skunk does not. Reordering the enum means rebuilding this mask.
constexpr uint32_t PATRIOTIC_MASK = 0xBAA67;

}  // namespace

std::span<const ProgrammeKind> allProgrammeKinds() {
    static const std::array<ProgrammeKind, PROGRAMME_KIND_COUNT> all = [] {
        std::array<ProgrammeKind, PROGRAMME_KIND_COUNT> kinds{};
        for (int i = 0; i < PROGRAMME_KIND_COUNT; ++i)
            kinds[i] = KINDS[i].kind;
        return kinds;
    }();
    // The span points into a function-local static, so it stays valid after the return.
    return all;
}

std::string_view rawValue(ProgrammeKind kind) {
    return facts(kind).raw;
}

std::optional<ProgrammeKind> programmeKindFromRaw(std::string_view raw) {
    for (const KindFacts& f : KINDS) {
        if (f.raw == raw)
            return f.kind;
    }
    return std::nullopt;
}

bool isClimb(ProgrammeKind kind) {
    return kind == ProgrammeKind::climb || kind == ProgrammeKind::quietClimb;
}

ProgrammeLane laneOf(ProgrammeKind kind) {
    return isClimb(kind) ? ProgrammeLane::cliff : ProgrammeLane::floor;
}

bool isOrdinary(ProgrammeKind kind) {
    switch (kind) {
        case ProgrammeKind::car:
        case ProgrammeKind::pickup:
        case ProgrammeKind::passenger:
        case ProgrammeKind::bear:
        case ProgrammeKind::quietClimb:
            return true;
        default:
            return false;
    }
}

bool mayBePatriotic(ProgrammeKind kind) {
    return (PATRIOTIC_MASK >> int(kind)) & 1u;
}

double durationOf(ProgrammeKind kind) {
    return facts(kind).duration;
}

std::optional<std::string> familyKeyOf(ProgrammeKind kind) {
    const char* family = facts(kind).family;
    if (!family)
        return std::nullopt;
    if (*family)
        return std::string(family);
    // The empty marker builds a key from the raw name, so selfTimer gives "small-story-selfTimer".
    // Renaming a raw value therefore changes its key too.
    return "small-story-" + std::string(facts(kind).raw);
}

std::span<const ProgrammeKind> schedulableKinds() {
    static const std::vector<ProgrammeKind> kinds = [] {
        std::vector<ProgrammeKind> list;
        for (ProgrammeKind kind : allProgrammeKinds()) {
            if (kind != ProgrammeKind::hitchhiker && kind != ProgrammeKind::afterYou &&
                kind != ProgrammeKind::perfectParking && kind != ProgrammeKind::litterRebound) {
                list.push_back(kind);
            }
        }
        return list;
    }();
    return kinds;
}

int ProgrammeEvent::climbScene() const {
    if (kind == ProgrammeKind::quietClimb)
        return 6;
    // The variant is first reduced into the kind's range, so out-of-range numbers still pick a
    // scene.
    switch (variantIndex(kind, variant)) {
        case 0:
            return 0;
        case 1:
            return 7;
        case 2:
            return 3;
        case 3:
            return 4;
        case 4:
            return 5;
        default:
            return 0;
    }
}

bool isPositiveFinite(double value) {
    return std::isfinite(value) && value > 0;
}

bool ProgrammeConfiguration::isUsable() const {
    // One of the two group frequencies may be zero, which switches that group off without making
    // the whole programme unusable.
    return isPositiveFinite(frequency) && isPositiveFinite(playbackSpeed) &&
           (isPositiveFinite(normalFrequency) || isPositiveFinite(absurdFrequency));
}

std::optional<double> ProgrammeConfiguration::delay(bool first, double unit) const {
    if (!isUsable())
        return std::nullopt;
    const ProgrammeRange& range = first ? firstDelay : quietGap;
    // NaN needs its own test because clamp would pass it through.
    double u = std::isnan(unit) ? 0 : std::clamp(unit, 0.0, 1.0);
    // A higher frequency shortens the wait: a quiet gap of 5 to 60 at unit 0.5 gives 32.5 s, or
    // 16.25 s at frequency 2. isUsable() has already ruled out dividing by zero.
    return (range.lower + u * (range.upper - range.lower)) / frequency;
}

uint64_t freshSkitSeed() {
    return QRandomGenerator::system()->generate64();
}

}  // namespace tarnbell
