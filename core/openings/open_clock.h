#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tarnbell {

// One campground-month as a sweep records it: the campground's name and the month key
// ("yyyy-MM").
struct FetchUnit {
    std::string campground;
    std::string month;

    FetchUnit() = default;
    FetchUnit(std::string campground, std::string month)
        : campground(std::move(campground)), month(std::move(month)) {}

    friend bool operator==(const FetchUnit&, const FetchUnit&) = default;
};

}  // namespace tarnbell

template <>
struct std::hash<tarnbell::FetchUnit> {
    std::size_t operator()(const tarnbell::FetchUnit& u) const noexcept {
        std::hash<std::string> h;
        return h(u.campground) * 1000003u ^ h(u.month);
    }
};

namespace tarnbell {

// The largest difference between the two ends of a duration that is still shown as one value.
inline constexpr double OPEN_SPAN_SLOP = 60.0;

// Since when an opening's nights have been open: a start time, and whether it is exact (the
// nights were seen opening) or only a bound (they were already open when first read).
struct OpenStart {
    std::optional<double> at;
    bool exact = false;

    friend bool operator==(const OpenStart&, const OpenStart&) = default;
};

// For one inventory stream of a watch: when each open night was first and last seen open, and
// when each campground-month first answered. Times are seconds on the watch clock. Used only on
// the watch's worker thread; no lock.
class OpenClock {
  public:
    OpenClock() = default;

    // The campground-month of a night key: the campground given and the first seven characters
    // after the key's last "|" (all of them when fewer follow; empty without "|").
    static FetchUnit unit(const std::string& campground, std::string_view key);

    // Records a sweep: `nights` maps each open night key to its campground's name, `answered`
    // holds the campground-months that answered. Keys of months that did not answer are left as
    // they were. Nothing is removed here (see drop).
    void observe(const std::unordered_map<std::string, std::string>& nights,
                 const std::unordered_set<FetchUnit>& answered, double now);

    // Forgets the given keys (the ones the stream saw close).
    template <typename Keys>
    void drop(const Keys& keys) {
        for (const auto& key : keys) {
            dropKey(std::string(key));
        }
    }

    // Since when a card's nights have all been open.
    OpenStart started(const std::vector<std::string>& keys, const std::string& campground) const;

    // " · lasted 2m" (or "2m–10m", or "5m+") for a card's nights; empty when there is nothing
    // sure to say.
    std::string note(const std::vector<std::string>& keys, const std::string& campground,
                     double now) const;

    // When each key was first seen open; a present entry without a time means it was already
    // open when its month first answered.
    const std::unordered_map<std::string, std::optional<double>>& since() const { return since_; }
    // When each key was last seen open.
    const std::unordered_map<std::string, double>& seen() const { return seen_; }
    // When each campground-month first answered. Never shrinks.
    const std::unordered_map<FetchUnit, double>& cgAt() const { return cgAt_; }

  private:
    void dropKey(const std::string& key);

    std::unordered_map<std::string, std::optional<double>> since_;
    std::unordered_map<std::string, double> seen_;
    std::unordered_map<FetchUnit, double> cgAt_;
};

}  // namespace tarnbell
