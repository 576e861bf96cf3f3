#pragma once

// The per-grab context shared by the grab thread and the page-state handling. Internal to the
// grab driver's sources.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/grab/grab_driver.h"

namespace tarnbell {

struct GrabDriver::Grab {
    AttemptToken token;
    std::shared_ptr<PageDriver> page;
    std::string url;      // never empty
    std::string checkin;  // never empty
    std::optional<std::string> checkout;
    std::optional<std::vector<std::string>> keys;
    std::optional<std::string> label;
    std::optional<std::string> site;
    std::optional<std::string> campgroundID;
    std::optional<std::string> campground;
    bool reveal = false;
    std::string what;  // the label, or the check-in text without one: every message names it
    std::string fillScript;
    std::string cartVerifyScript;
    std::string diagScript;
    // Set once any polled state may follow a press of the add-to-cart control.
    std::shared_ptr<std::atomic<bool>> addClicked = std::make_shared<std::atomic<bool>>(false);
    // Set once a sign-in repair started a retry for the same attempt: the retry's thread ends
    // the attempt, not this one.
    std::shared_ptr<std::atomic<bool>> handedOn = std::make_shared<std::atomic<bool>>(false);
    // Set once the load profile has been read.
    std::shared_ptr<std::atomic<bool>> profileTaken = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace tarnbell
