#pragma once

// An imitation caching edge for simulations in virtual time: the copies of a campground-month
// that an edge host holds one after another (each born as the one before expires), answered as a
// real edge answers them. Header-only so that the benchmarks can use it without the rest of the
// test support (they are built with or without the tests).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/base/day.h"
#include "core/service/rec_cache_observation.h"

namespace tarnbell::testing {

// The edge location every imitation answer names.
inline const std::string EDGE_LOCATION = "SFO53-P1";

// The calendar day, in GMT, of a moment after 1970.
inline Day gmtDay(double instant) {
    const CivilDate date = civilFromDays(static_cast<std::int64_t>(std::floor(instant / 86400)));
    return Day(static_cast<int>(date.year), date.month, date.day);
}

// "Sun, 06 Nov 1994 08:49:37 GMT" for the whole second at or before a moment after 1970.
inline std::string httpDate(double instant) {
    static const char* const DAYS[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
    static const char* const MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const auto seconds = static_cast<std::int64_t>(std::floor(instant));
    const std::int64_t rest = seconds % 86400;
    const Day day = gmtDay(instant);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s, %02d %s %04d %02d:%02d:%02d GMT",
                  DAYS[seconds / 86400 % 7], day.day, MONTHS[day.month - 1], day.year,
                  static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                  static_cast<int>(rest % 60));
    return buffer;
}

// What the edge shows of one answer: the headers the watch reads and the body's digest.
struct EdgeHeaders {
    std::optional<std::string> dateHeader;
    std::optional<std::string> ageHeader;
    std::string xCache;
    std::string pop = EDGE_LOCATION;
    std::string digest;
};

// What an edge answered a request, and when the copy it served was born.
struct EdgeAnswer {
    EdgeHeaders headers;
    double copyBirth = 0;
};

// A month's inventory, which changes now and then (every 40 s on average) from two minutes
// before `from` to a minute after `until`. A copy shows the inventory of its birth, so two copies
// have the same body exactly when no change fell between their births.
class EdgeInventory {
  public:
    EdgeInventory() = default;
    EdgeInventory(std::mt19937& rng, double from, double until) {
        std::exponential_distribution<double> change(1.0 / 40);
        for (double t = from - 120; t < until + 60; t += change(rng)) {
            changes_.push_back(t);
        }
    }

    // The moments the inventory changed, ascending.
    const std::vector<double>& changes() const { return changes_; }

    std::string digestOfCopyBorn(double birth) const {
        const auto version =
            std::upper_bound(changes_.begin(), changes_.end(), birth) - changes_.begin();
        return RecCachePayload::sha256("inventory " + std::to_string(version));
    }

  private:
    std::vector<double> changes_;
};

// One edge host's copies of a month, each born when the one before expires.
struct EdgeCopies {
    std::vector<double> births;  // ascending
    std::vector<double> stamps;  // the origin's Date for each copy; empty: stamped at its birth

    // The copy current at `t`, or none before the first.
    std::optional<std::size_t> copyAt(double t) const {
        const auto after = std::upper_bound(births.begin(), births.end(), t);
        if (after == births.begin()) {
            return std::nullopt;
        }
        return static_cast<std::size_t>(after - births.begin() - 1);
    }

    // The answer to a request that reaches the edge at `arrival` and is served copy `index`:
    // Date in whole seconds as the origin stamped the copy; a miss without Age for the request
    // that found the old copy expired and brought this one in; otherwise a hit with Age in whole
    // seconds since the edge took the copy.
    EdgeHeaders answer(std::size_t index, double arrival, const EdgeInventory& inventory) const {
        const double birth = births[index];
        EdgeHeaders answer;
        answer.dateHeader = httpDate(stamps.empty() ? birth : stamps[index]);
        const double age = arrival - birth;
        if (age < 0.3) {
            answer.xCache = "Miss from cloudfront";
        } else {
            answer.xCache = "Hit from cloudfront";
            answer.ageHeader = std::to_string(static_cast<long long>(std::floor(age)));
        }
        answer.digest = inventory.digestOfCopyBorn(birth);
        return answer;
    }
};

// One campground-month at an edge host that behaves as the recorded one: a copy lives
// `lifetime` seconds from the moment the edge fetched it; the first request after it expired
// fetches the next one and is answered as a miss with Date = that moment and no Age; every other
// request is a hit with the fetch's Date and the Age since, both in whole seconds. On a busy edge
// other clients' requests (a Poisson stream) refresh each copy a fraction of a second after it
// expires; on a quiet edge only the requests asked of it here do.
//
// Options make it less tidy: births late by up to `lateBirthSeconds` after expiry (the origin
// slow to answer: until the new copy is ready the edge keeps serving the expired one, its Age
// past the lifetime), a chosen first birth (a second host out of step), and an inventory shared
// with another host of the same origin.
class RecordedEdgeMonth {
  public:
    using Answer = EdgeAnswer;

    struct Options {
        double lifetime = 15;
        std::optional<double> othersEverySeconds;        // none: a quiet edge
        double lateBirthSeconds = 0;                     // births up to this late after expiry
        std::optional<double> firstBirth;                // busy edge; a random phase when absent
        std::shared_ptr<const EdgeInventory> inventory;  // shared with another host
    };

    // `othersEverySeconds`: the mean gap between other clients' requests; none for a quiet edge.
    RecordedEdgeMonth(std::mt19937& rng, double from, double until, double lifetime,
                      std::optional<double> othersEverySeconds)
        : RecordedEdgeMonth(rng, from, until, Options{lifetime, othersEverySeconds, 0, {}, {}}) {}

    RecordedEdgeMonth(std::mt19937& rng, double from, double until, Options options)
        : lifetime_(options.lifetime),
          lateBirthSeconds_(std::max(options.lateBirthSeconds, 0.0)),
          inventory_(options.inventory ? options.inventory
                                       : std::make_shared<const EdgeInventory>(rng, from, until)),
          rng_(rng()) {
        if (options.othersEverySeconds) {
            others_ = std::exponential_distribution<double>(1.0 / *options.othersEverySeconds);
            const double first =
                options.firstBirth
                    ? *options.firstBirth
                    : from - lifetime_ + std::uniform_real_distribution<double>(0, lifetime_)(rng);
            births_.push_back(first);
            availableFrom_.push_back(first);
            othersDelay_ = (*others_)(rng_);
        }
        late_ = drawLate();
    }

    // The answer to a request that reaches the edge at `arrival`; arrivals come in order.
    Answer answer(double arrival) {
        if (others_) {
            while (!births_.empty() && nextReadyAt() + othersDelay_ <= arrival) {
                bear(nextReadyAt() + othersDelay_);
                othersDelay_ = (*others_)(rng_);
            }
        }
        Answer answer;
        if (births_.empty() || arrival >= nextReadyAt()) {
            bear(arrival);
            if (others_) {
                othersDelay_ = (*others_)(rng_);
            }
            answer.headers.xCache = "Miss from cloudfront";
        } else {
            answer.headers.xCache = "Hit from cloudfront";
            answer.headers.ageHeader =
                std::to_string(static_cast<long long>(std::floor(arrival - births_.back())));
        }
        answer.copyBirth = births_.back();
        answer.headers.dateHeader = httpDate(answer.copyBirth);
        answer.headers.digest = inventory_->digestOfCopyBorn(answer.copyBirth);
        return answer;
    }

    const std::vector<double>& births() const { return births_; }
    // For each copy, the first moment a request could have been given it (the previous copy's
    // expiry, or later when the birth came late); the first copy's is its birth.
    const std::vector<double>& availableFrom() const { return availableFrom_; }
    const EdgeInventory& inventory() const { return *inventory_; }
    std::shared_ptr<const EdgeInventory> sharedInventory() const { return inventory_; }
    double lifetime() const { return lifetime_; }

  private:
    double drawLate() {
        return lateBirthSeconds_ > 0
                   ? std::uniform_real_distribution<double>(0, lateBirthSeconds_)(rng_)
                   : 0;
    }
    double nextReadyAt() const { return births_.back() + lifetime_ + late_; }
    void bear(double at) {
        availableFrom_.push_back(births_.empty() ? at : nextReadyAt());
        births_.push_back(at);
        late_ = drawLate();
    }

    double lifetime_;
    double lateBirthSeconds_;
    std::shared_ptr<const EdgeInventory> inventory_;
    std::mt19937 rng_;
    std::optional<std::exponential_distribution<double>> others_;
    double othersDelay_ = 0;
    double late_ = 0;
    std::vector<double> births_;
    std::vector<double> availableFrom_;
};

// One campground-month at an edge that other clients keep fresh on the origin's own schedule, as
// the recorded service behaves when it is busy: the month's content changes at the origin on a
// strict grid of the lifetime, at the month's own phase; other clients refresh the edge a moment
// after each change (`birthDelayLow` to `birthDelayHigh` seconds) and the copy is born then, its
// Date that moment's whole second and its Age counting from the birth; until the new copy is born
// the edge keeps serving the previous one (a hit, the old Date, an Age past the lifetime). A
// request asked here never makes a copy: every answer is a hit.
class GridEdgeMonth {
  public:
    using Answer = EdgeAnswer;

    struct Options {
        double lifetime = 15;
        double birthDelayLow = 0.02;
        double birthDelayHigh = 0.3;
    };

    GridEdgeMonth(std::mt19937& rng, double from, double until, Options options)
        : lifetime_(options.lifetime),
          inventory_(std::make_shared<const EdgeInventory>(rng, from, until)) {
        const double low = std::max(options.birthDelayLow, 0.0);
        const double high = std::clamp(options.birthDelayHigh, low, lifetime_ * 0.9);
        std::uniform_real_distribution<double> delay(low, high);
        // The grid's phase: any moment within a lifetime.
        const double epoch = from - std::uniform_real_distribution<double>(0, lifetime_)(rng);
        for (double change = epoch - 2 * lifetime_; change < until + 180; change += lifetime_) {
            changes_.push_back(change);
            births_.push_back(change + (high > low ? delay(rng) : low));
        }
    }

    // The answer to a request that reaches the edge at `arrival`.
    Answer answer(double arrival) const {
        const auto after = std::upper_bound(births_.begin(), births_.end(), arrival);
        const std::size_t index =
            after == births_.begin() ? 0 : static_cast<std::size_t>(after - births_.begin() - 1);
        Answer answer;
        answer.copyBirth = births_[index];
        answer.headers.xCache = "Hit from cloudfront";
        answer.headers.dateHeader = httpDate(answer.copyBirth);
        answer.headers.ageHeader = std::to_string(
            static_cast<long long>(std::floor(std::max(arrival - answer.copyBirth, 0.0))));
        answer.headers.digest = inventory_->digestOfCopyBorn(answer.copyBirth);
        return answer;
    }

    // Ascending; each copy could be had from its birth.
    const std::vector<double>& births() const { return births_; }
    // The origin's changes on the grid, one before each birth.
    const std::vector<double>& originChanges() const { return changes_; }
    const EdgeInventory& inventory() const { return *inventory_; }
    double lifetime() const { return lifetime_; }

  private:
    double lifetime_;
    std::shared_ptr<const EdgeInventory> inventory_;
    std::vector<double> changes_;
    std::vector<double> births_;
};

}  // namespace tarnbell::testing
