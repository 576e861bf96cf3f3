#pragma once

// A grab driver wired to a scripted booking page, a recording host and recording hold timers,
// all on a manual clock: the shared set-up of the driver and page-state tests.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/base/json_value.h"
#include "core/base/run_context.h"
#include "core/grab/grab_driver.h"
#include "tests/support/fake_page_driver.h"
#include "tests/support/manual_clock.h"
#include "tests/support/recording_grab_host.h"
#include "tests/support/temp_app_folder.h"

namespace tarnbell::testing {

// The cart-verify script's answer for a hold with so many seconds left.
inline JSONValue heldAnswer(JSONValue remainingSeconds) {
    return JSONValue(JSONValue::Object{{"status", JSONValue("held")},
                                       {"remainingSeconds", std::move(remainingSeconds)}});
}

// Answers the stand-in scripts: the fill script by poll number (from 1) and seconds since its
// first poll, the diagnostic snapshot by poll number (a new text each poll unless told
// otherwise), the cart check by poll number (a 14-minute hold unless told otherwise). Other
// scripts are kept and answered with nothing.
class ScriptedSite {
  public:
    using Fill = std::function<std::optional<std::string>(int poll, double elapsed)>;
    using Snapshot = std::function<std::string(int poll)>;
    using Cart = std::function<std::optional<JSONValue>(int poll)>;

    void setFill(Fill fill) {
        std::lock_guard<std::mutex> guard(lock_);
        fill_ = std::move(fill);
    }
    void setSnapshot(Snapshot snapshot) {
        std::lock_guard<std::mutex> guard(lock_);
        snapshot_ = std::move(snapshot);
    }
    void setCart(Cart cart) {
        std::lock_guard<std::mutex> guard(lock_);
        cart_ = std::move(cart);
    }

    // A fill script that answers `before` until poll `at`, then `state` from there on.
    void answerFrom(int at, std::optional<std::string> state,
                    std::optional<std::string> before = "checkin-loading") {
        setFill([=](int poll, double) { return poll < at ? before : state; });
    }

    std::optional<JSONValue> answer(const std::string& script);

    int fillPolls() const {
        std::lock_guard<std::mutex> guard(lock_);
        return fillPolls_;
    }
    int diagPolls() const {
        std::lock_guard<std::mutex> guard(lock_);
        return diagPolls_;
    }
    int cartPolls() const {
        std::lock_guard<std::mutex> guard(lock_);
        return cartPolls_;
    }
    std::vector<std::string> fillScripts() const {
        std::lock_guard<std::mutex> guard(lock_);
        return fillScripts_;
    }
    std::vector<std::string> others() const {
        std::lock_guard<std::mutex> guard(lock_);
        return others_;
    }
    // How many times a script other than the three stand-ins was evaluated.
    int count(const std::string& script) const;

  private:
    std::optional<JSONValue> answerLocked(const std::string& script);

    mutable std::mutex lock_;
    Fill fill_ = [](int, double) { return std::nullopt; };
    Snapshot snapshot_ = [](int poll) { return "snapshot " + std::to_string(poll); };
    Cart cart_ = [](int) { return heldAnswer(840); };
    int fillPolls_ = 0;
    int diagPolls_ = 0;
    int cartPolls_ = 0;
    std::optional<double> firstFill_;
    std::vector<std::string> fillScripts_;
    std::vector<std::string> others_;
};

struct GrabRig {
    GrabRig();

    // The default grab: a labelled campsite with both dates, revealed, with its night keys.
    GrabRequest request() const;
    // grabHold on the calling thread inside the rig's run context.
    void grab(const GrabRequest& request);
    // grab(), then waits (real time, bounded) for `finishes` grab threads to end.
    bool grabAndWait(const GrabRequest& request, int finishes = 1);
    // Runs `work` inside the rig's run context.
    template <typename F>
    decltype(auto) run(F&& work) {
        return context->withValue(std::forward<F>(work));
    }

    // The host's events from the first after the page was opened, up to and without "finish".
    std::vector<std::string> reactionEvents() const;

    static constexpr const char* URL = "https://www.recreation.gov/camping/campsites/77";
    static constexpr const char* LABEL = "Upper Pines \u00B7 Site 12";
    static constexpr const char* CHECKIN = "July 4, 2025";
    static constexpr const char* CHECKOUT = "July 6, 2025";

    std::shared_ptr<ManualClock> clock = ManualClock::make();
    TempAppFolder folder;
    std::shared_ptr<RunContext> context;
    std::shared_ptr<ScriptedSite> site = std::make_shared<ScriptedSite>();
    std::shared_ptr<FakePageDriver> page;
    std::shared_ptr<RecordingGrabHost> host = std::make_shared<RecordingGrabHost>();
    std::shared_ptr<RecordingHoldTimers> timers = std::make_shared<RecordingHoldTimers>();
    std::shared_ptr<GrabDriver> driver;
    AttemptToken token = std::make_shared<int>(1);
    std::shared_ptr<std::atomic<int>> sounds = std::make_shared<std::atomic<int>>(0);
};

}  // namespace tarnbell::testing
