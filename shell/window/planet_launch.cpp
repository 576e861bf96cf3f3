/*
 * Draws the star order and flight times of a new watch from a source of random 64-bit numbers. The
 * order is reshuffled until it shares no position with the previous one, and a rotation ends the
 * search if that fails. The caller can pass its own source, which makes a launch repeatable.
 */
#include "shell/window/planet_launch.h"

#include <memory>
#include <mutex>
#include <random>
#include <utility>

namespace tarnbell {

namespace {

// A uniform integer in [0, bound) without modulo bias.
uint64_t below(uint64_t bound, const PlanetLaunch::Random& random) {
    // The largest multiple of bound that fits; values from here up are drawn again, since they
    // would favour the low remainders. For bound 6 that rejects the top four values. A bound of 0
    // would divide by zero.
    uint64_t limit = UINT64_MAX - UINT64_MAX % bound;
    uint64_t value;
    do {
        value = random();
    } while (value >= limit);
    return value % bound;
}

std::vector<int> shuffled(const PlanetLaunch::Random& random) {
    std::vector<int> slots{0, 1, 2, 3, 4, 5};
    for (size_t i = slots.size() - 1; i > 0; --i) {
        std::swap(slots[i], slots[below(i + 1, random)]);
    }
    return slots;
}

bool repeatsAPosition(const std::vector<int>& order, const std::vector<int>& previous) {
    for (size_t i = 0; i < order.size(); ++i) {
        if (order[i] == previous[i]) {
            return true;
        }
    }
    return false;
}

}  // namespace

PlanetLaunch::Random PlanetLaunch::systemRandom() {
    return [] {
        // One engine serves every function returned here, so the lock must cover each draw.
        static std::mutex lock;
        static std::mt19937_64 engine{std::random_device{}()};
        std::lock_guard<std::mutex> guard(lock);
        return engine();
    };
}

PlanetLaunch PlanetLaunch::next(const std::optional<PlanetLaunch>& previous, const Random& random) {
    PlanetLaunch launch;
    launch.starOrder = shuffled(random);
    if (previous && previous->starOrder.size() == SLOTS) {
        const std::vector<int>& before = previous->starOrder;
        for (int attempt = 0; attempt < 16 && repeatsAPosition(launch.starOrder, before);
             ++attempt) {
            launch.starOrder = shuffled(random);
        }
        if (repeatsAPosition(launch.starOrder, before)) {
            // Turning six distinct slots by 1 to 5 places leaves none where it was: with k = 2,
            // position 0 takes what position 2 held.
            size_t k = 1 + below(5, random);
            for (size_t i = 0; i < SLOTS; ++i) {
                launch.starOrder[i] = before[(i + k) % SLOTS];
            }
        }
    }
    for (int i = 0; i < SLOTS; ++i) {
        // 53 random bits give a fraction in [0, 1]; both ends of the range can be drawn.
        double unit = static_cast<double>(random() >> 11) / static_cast<double>((1ull << 53) - 1);
        launch.flightTimes.push_back(MIN_FLIGHT_SECONDS +
                                     unit * (MAX_FLIGHT_SECONDS - MIN_FLIGHT_SECONDS));
    }
    return launch;
}

}  // namespace tarnbell
