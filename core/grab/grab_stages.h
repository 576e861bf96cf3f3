#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tarnbell {

// The stage clock of one grab drive: when the page first reached each stage of the booking
// flow, in seconds since the drive started.
struct GrabStages {
    enum class Stage { nav = 0, calendar = 1, checkin = 2, checkout = 3, add = 4, answer = 5 };
    static constexpr int STAGE_COUNT = 6;

    // "nav", "calendar", "checkin", "checkout", "add", "answer".
    static std::string_view label(Stage stage);
    // The stage of each state the fill script answers (25 states); states outside it have none.
    static const std::map<std::string, Stage, std::less<>>& marks();

    // One mark per stage in stage order: the moment the page first reached it or a later one.
    std::array<std::optional<double>, STAGE_COUNT> at{};
    std::optional<double> lastPoll;
    std::optional<std::string> lastState;

    GrabStages() = default;

    // A poll at `t`: marks nav, and the state's stage when it has one.
    void note(const std::optional<std::string>& state, double t);
    // The drive ended at `t`.
    void stop(double t);
    // "grab timing [what]: nav 0.3s · calendar 0.2s · ... · total 2.1s"; none before any poll.
    std::optional<std::string> line(std::string_view what) const;

    friend bool operator==(const GrabStages&, const GrabStages&) = default;

  private:
    // Fills every unmarked stage from nav up to `stage` with t; marks never change.
    void mark(Stage stage, double t);
};

}  // namespace tarnbell
