#pragma once

// One whole grab in a real browser engine: the grab driver on its own thread, the booking page a
// QtWebEngine page on the main thread, the imitation booking site behind it. Shared by the browser
// tests and the time-to-hold benchmark.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/grab/grab_driver.h"
#include "core/grab/grab_scripts.h"
#include "core/model/log_line.h"
#include "tests/browser/browser_page.h"
#include "tests/browser/qt_page_driver.h"
#include "tests/support/hang_limit.h"
#include "tests/support/imitation_booking_site.h"
#include "tests/support/recording_grab_host.h"

namespace tarnbell {

inline constexpr const char* GRAB_CAMPSITE = "70412";
inline constexpr const char* GRAB_LABEL = "Lower Pines \u00B7 Site 042";

// The recording host with a real booking window: the stay is seeded into the site's search
// session by the seeding script, and opening the window loads the page before it answers.
class BrowserGrabHost : public testing::RecordingGrabHost {
  public:
    explicit BrowserGrabHost(std::shared_ptr<QtPageDriver> page) : page_(std::move(page)) {}

    bool seedSearchDates(const std::optional<std::string>& checkin,
                         const std::optional<std::string>& checkout) override {
        RecordingGrabHost::seedSearchDates(checkin, checkout);
        const auto pair = GrabDriver::seedPair(checkin, checkout);
        if (!pair) {
            return false;
        }
        return page_->probe(GrabScripts::seedSearchDates(pair->first, pair->second)) == "seeded";
    }

    void openBooking(const std::optional<std::string>& url, bool reveal) override {
        RecordingGrabHost::openBooking(url, reveal);
        page_->waitLoaded(testing::HANG_SECONDS);
    }

    void bookLog(const std::string& text, LogKind kind) override {
        {
            std::lock_guard lock(timesLock_);
            if (text.find("grab: \u2192 'added'") != std::string::npos && !addedAt_) {
                addedAt_ = nowSeconds();
            }
        }
        RecordingGrabHost::bookLog(text, kind);
    }

    void noteCarted(const std::string& site, const std::string& campground,
                    double seconds) override {
        {
            std::lock_guard lock(timesLock_);
            cartedAt_ = nowSeconds();
        }
        RecordingGrabHost::noteCarted(site, campground, seconds);
    }

    std::optional<double> addedAt() const {
        std::lock_guard lock(timesLock_);
        return addedAt_;
    }
    std::optional<double> cartedAt() const {
        std::lock_guard lock(timesLock_);
        return cartedAt_;
    }

  private:
    std::shared_ptr<QtPageDriver> page_;
    mutable std::mutex timesLock_;
    std::optional<double> addedAt_;
    std::optional<double> cartedAt_;
};

struct GrabRun {
    std::shared_ptr<BrowserGrabHost> host;
    std::shared_ptr<testing::RecordingHoldTimers> timers;
    double startedAt = 0;
    bool finished = false;
    // CPU seconds the whole process tree (the engine's processes too) spent from the grab's
    // start to its end.
    double cpuSeconds = 0;
    int sounds = 0;
};

// One grab from a booking window already on the site (as the hub's is), driven to its end
// while the main thread serves the page.
GrabRun runGrab(ImitationBookingSite& site, BrowserPage& page,
                const std::string& campsite = GRAB_CAMPSITE);

}  // namespace tarnbell
