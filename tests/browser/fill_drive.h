#pragma once

// The grab's poll loop in miniature, for running the filled page scripts in a real page: the fill
// script every 0.03 s with a page snapshot after each poll until a final state or a limit, then
// the cart check polled for one second the way the driver verifies an add.

#include <optional>
#include <string>
#include <vector>

#include "tests/browser/browser_page.h"

namespace tarnbell {

struct FillDrive {
    std::vector<std::string> states;     // every change of state, "None" for no answer
    std::optional<std::string> final;    // the final state, none when the limit came first
    std::vector<std::string> snapshots;  // every distinct snapshot, in order
    std::vector<std::string> errors;     // scripts that threw, with their messages
    double seconds = 0;                  // from the first poll to the final state
    int polls = 0;

    bool saw(const std::string& state) const;
    // Whether `wanted` occur among the states in this order (others may stand between).
    bool sawInOrder(const std::vector<std::string>& wanted) const;
    std::string trail() const;  // the states joined by " → ", for failure messages
};

// The states on which the driver stops polling.
bool isFinalState(const std::string& state);

FillDrive driveFill(BrowserPage& page, const std::string& fillScript, const std::string& diagScript,
                    double limitSeconds = testing::HANG_SECONDS);

struct CartCheck {
    bool held = false;  // every poll of the second answered "held" with a usable countdown
    int polls = 0;
    int leastRemaining = 0;
    std::string lastStatus;
};

// The cart check polled every 0.03 s for one second.
CartCheck verifyCart(BrowserPage& page, const std::string& cartScript, double seconds = 1.0);

}  // namespace tarnbell
