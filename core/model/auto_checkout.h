#pragma once

#include <string>
#include <vector>

#include "core/model/log_line.h"
#include "core/model/page_driver.h"
#include "core/model/settings.h"

namespace tarnbell {

// The target of an automatic checkout; empty texts when there was no grab.
struct AutoCheckoutTarget {
    std::string site;
    std::string checkin;
    std::string checkout;

    friend bool operator==(const AutoCheckoutTarget&, const AutoCheckoutTarget&) = default;
};

// What an automatic-checkout runner may ask of its host (the bridge hub).
class AutoCheckoutHost {
  public:
    struct RetiredSearches {
        std::vector<std::string> retired;
        std::vector<std::string> remaining;
    };

    virtual ~AutoCheckoutHost() = default;

    // Whether `page` is the host's booking page.
    virtual bool isCurrentPage(const PageDriver& page) = 0;
    // The running watch's settings, else the stored ones.
    virtual Settings liveSettings() = 0;
    virtual AutoCheckoutTarget autoCheckoutTarget() = 0;
    // A "log" page message.
    virtual void bookLog(const std::string& text, LogKind kind) = 0;
    virtual void dumpBookingToFile(const std::string& label, bool quiet) = 0;
    // Keeps the watch paused for 4 more seconds.
    virtual void grabHeartbeat() = 0;
    // Shows the booking window, bringing it forward when asked.
    virtual bool openBooking(bool reveal) = 0;
    // Forgets the placed hold, cancels the hold timers and clears the booking attempt.
    virtual void stopHoldingSite() = 0;
    // Switches automatic add-to-cart and automatic checkout off.
    virtual void disarmBothSwitches() = 0;
    // Stops the watch and releases the keep-awake assertion.
    virtual void stopScanning() = 0;
    // Retires the saved searches that the last grab satisfied.
    virtual RetiredSearches retireSatisfiedSearches(const std::string& confirmation) = 0;

    // bookLog with the kind activity.
    void bookLog(const std::string& text) { bookLog(text, LogKind::activity); }
    // dumpBookingToFile, not quiet.
    void dumpBookingToFile(const std::string& label) { dumpBookingToFile(label, false); }
};

// An automatic-checkout runner. Nothing in this build provides one.
class AutoCheckoutRunner {
  public:
    virtual ~AutoCheckoutRunner() = default;
    virtual void run(AutoCheckoutHost& host, PageDriver& page, bool rehearseOnly) = 0;
};

}  // namespace tarnbell
