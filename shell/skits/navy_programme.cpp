/*
 * Keeps the fixed facts of the programme kinds in one table and answers questions about a kind
 * from it: lane, length, family and whether it may be scheduled. NavyRandom supplies draws that
 * repeat for the same starting state, while freshNavySeed gives a new seed from the system. The
 * configuration turns a draw between 0 and 1 into a waiting time.
 */
#include "shell/skits/navy_programme.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cmath>
#include <vector>

#include "shell/skits/navy_story_catalogue.h"

namespace tarnbell {

// A SplitMix64 step. Unsigned wrap-around is part of the method. A call advances state, so adding
// or reordering draws changes the results that follow.
uint64_t NavyRandom::next() {
    state += 0x9E3779B97F4A7C15ULL;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

double NavyRandom::unit() {
    // Keeps the top 53 bits, as many as a double holds exactly, so the result is at least 0 and
    // below 1.
    return double(next() >> 11) * 0x1.0p-53;
}

// Takes exactly one draw, unlike bounded, which may take more. n must not be 0.
uint64_t NavyRandom::modulo(uint64_t n) {
    return next() % n;
}

// The high half of draw * n is the result, and the low half tells whether to draw again so that
// results stay even. For n = 3, t is 1, so a low half of 0 is rejected. With n = 0 the test fails
// before the division and the result is 0.
uint64_t NavyRandom::bounded(uint64_t n) {
    using u128 = unsigned __int128;
    u128 product = u128(next()) * n;
    auto low = uint64_t(product);
    if (low < n) {
        uint64_t t = (0 - n) % n;
        while (low < t) {
            product = u128(next()) * n;
            low = uint64_t(product);
        }
    }
    return uint64_t(product >> 64);
}

std::string_view rawValue(NavyProgrammeLane lane) {
    return lane == NavyProgrammeLane::floor ? "floor" : "cliff";
}

namespace {

struct KindFacts {
    NavyProgrammeKind kind;
    std::string_view raw;
    double duration;
    const char* family;  // null: none; "" : the small story's own key
};

// Rows must stand in the order of the enum values, because facts() uses the kind as an index.
constexpr KindFacts kKinds[kNavyProgrammeKindCount] = {
    {NavyProgrammeKind::car, "car", 16.0 / 3.0, nullptr},
    {NavyProgrammeKind::pickup, "pickup", 16.0 / 3.0, nullptr},
    {NavyProgrammeKind::passenger, "passenger", 16.0 / 3.0, nullptr},
    {NavyProgrammeKind::bear, "bear", 65, nullptr},
    {NavyProgrammeKind::skunk, "skunk", 64, "wildlife-boundary"},
    {NavyProgrammeKind::photoStop, "photoStop", 58, "road-rage-catapult"},
    {NavyProgrammeKind::rightOfWay, "rightOfWay", 60, "false-retreat-bear-hit"},
    {NavyProgrammeKind::climb, "climb", 234.5, "cliff-journey"},
    {NavyProgrammeKind::slingshot, "slingshot", 44, "slingshot"},
    {NavyProgrammeKind::queue, "queue", 55, "photographer-queue"},
    {NavyProgrammeKind::selfTimer, "selfTimer", 73, ""},
    {NavyProgrammeKind::hitchhiker, "hitchhiker", 82.4, ""},
    {NavyProgrammeKind::coolerHeist, "coolerHeist", 56, ""},
    {NavyProgrammeKind::hatChase, "hatChase", 69.2, ""},
    {NavyProgrammeKind::afterYou, "afterYou", 80.5, ""},
    {NavyProgrammeKind::perfectParking, "perfectParking", 53, ""},
    {NavyProgrammeKind::litterRebound, "litterRebound", 74.2, ""},
    {NavyProgrammeKind::tailgate, "tailgate", 44, ""},
    {NavyProgrammeKind::quietClimb, "quietClimb", 234.5, "cliff-journey"},
    {NavyProgrammeKind::campsite, "campsite", 98, "oblivious-rv"},
};

const KindFacts& facts(NavyProgrammeKind kind) {
    return kKinds[int(kind)];
}

// Bit n belongs to the kind with enum value n, so reordering the kinds means rebuilding the mask.
constexpr uint32_t kPatrioticMask = 0xBAA67;

}  // namespace

std::span<const NavyProgrammeKind> allNavyProgrammeKinds() {
    static const std::array<NavyProgrammeKind, kNavyProgrammeKindCount> all = [] {
        std::array<NavyProgrammeKind, kNavyProgrammeKindCount> kinds{};
        for (int i = 0; i < kNavyProgrammeKindCount; ++i)
            kinds[i] = kKinds[i].kind;
        return kinds;
    }();
    return all;
}

std::string_view rawValue(NavyProgrammeKind kind) {
    return facts(kind).raw;
}

std::optional<NavyProgrammeKind> navyProgrammeKindFromRaw(std::string_view raw) {
    for (const KindFacts& f : kKinds) {
        if (f.raw == raw)
            return f.kind;
    }
    return std::nullopt;
}

bool isClimb(NavyProgrammeKind kind) {
    return kind == NavyProgrammeKind::climb || kind == NavyProgrammeKind::quietClimb;
}

NavyProgrammeLane laneOf(NavyProgrammeKind kind) {
    return isClimb(kind) ? NavyProgrammeLane::cliff : NavyProgrammeLane::floor;
}

// quietClimb counts as ordinary although it runs in the cliff lane. A new kind is not ordinary
// until it is listed here.
bool isOrdinary(NavyProgrammeKind kind) {
    switch (kind) {
        case NavyProgrammeKind::car:
        case NavyProgrammeKind::pickup:
        case NavyProgrammeKind::passenger:
        case NavyProgrammeKind::bear:
        case NavyProgrammeKind::quietClimb:
            return true;
        default:
            return false;
    }
}

bool mayBePatriotic(NavyProgrammeKind kind) {
    return (kPatrioticMask >> int(kind)) & 1u;
}

double durationOf(NavyProgrammeKind kind) {
    return facts(kind).duration;
}

// climb and quietClimb share "cliff-journey", so they count as one family. An empty entry builds a
// key from the raw name: hatChase gives "small-story-hatChase".
std::optional<std::string> familyKeyOf(NavyProgrammeKind kind) {
    const char* family = facts(kind).family;
    if (!family)
        return std::nullopt;
    if (*family)
        return std::string(family);
    return "small-story-" + std::string(facts(kind).raw);
}

// The four kinds left out here keep their table rows, so lookup by raw name and duration still
// work for them.
std::span<const NavyProgrammeKind> schedulableKinds() {
    static const std::vector<NavyProgrammeKind> kinds = [] {
        std::vector<NavyProgrammeKind> list;
        for (NavyProgrammeKind kind : allNavyProgrammeKinds()) {
            if (kind != NavyProgrammeKind::hitchhiker && kind != NavyProgrammeKind::afterYou &&
                kind != NavyProgrammeKind::perfectParking &&
                kind != NavyProgrammeKind::litterRebound) {
                list.push_back(kind);
            }
        }
        return list;
    }();
    return kinds;
}

// Scene numbers do not follow the variant index: 1 gives 7, while 2, 3 and 4 give 3, 4 and 5. A
// quietClimb ignores its variant.
int NavyProgrammeEvent::climbScene() const {
    if (kind == NavyProgrammeKind::quietClimb)
        return 6;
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

// One of normalFrequency and absurdFrequency may be zero or invalid, but not both.
bool NavyProgrammeConfiguration::isUsable() const {
    return isPositiveFinite(frequency) && isPositiveFinite(playbackSpeed) &&
           (isPositiveFinite(normalFrequency) || isPositiveFinite(absurdFrequency));
}

std::optional<double> NavyProgrammeConfiguration::delay(bool first, double unit) const {
    if (!isUsable())
        return std::nullopt;
    const NavyRange& range = first ? firstDelay : quietGap;
    // std::clamp would let NaN through, so it is turned into 0 first.
    double u = std::isnan(unit) ? 0 : std::clamp(unit, 0.0, 1.0);
    // A higher frequency shortens the wait: a range of 10 to 20 with u = 0.5 and frequency 2 gives
    // 7.5.
    return (range.lower + u * (range.upper - range.lower)) / frequency;
}

uint64_t freshNavySeed() {
    return QRandomGenerator::system()->generate64();
}

}  // namespace tarnbell
