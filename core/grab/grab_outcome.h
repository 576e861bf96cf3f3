#pragma once

#include <optional>
#include <string>
#include <utility>

namespace tarnbell {

// Who started a grab: the user's booking command, or the watch's found opening.
enum class GrabOrigin { manual, automatic };

// How one drive of the booking page ended.
struct GrabOutcome {
    enum class Kind {
        decided,  // the state handling answered final at `state`
        gone,     // the page or the attempt token was lost
        timeout,  // the drive's deadline passed
        frozen,   // the page's snapshot stopped changing
    };

    Kind kind = Kind::gone;
    std::optional<std::string> state;  // only for decided

    static GrabOutcome decided(std::optional<std::string> state) {
        return GrabOutcome{Kind::decided, std::move(state)};
    }
    static GrabOutcome gone() { return GrabOutcome{Kind::gone, std::nullopt}; }
    static GrabOutcome timeout() { return GrabOutcome{Kind::timeout, std::nullopt}; }
    static GrabOutcome frozen() { return GrabOutcome{Kind::frozen, std::nullopt}; }

    // Cases must match; a decided outcome also compares its state (two missing states match).
    friend bool operator==(const GrabOutcome& a, const GrabOutcome& b) {
        return a.kind == b.kind && (a.kind != Kind::decided || a.state == b.state);
    }
};

}  // namespace tarnbell
