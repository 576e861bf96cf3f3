// The whole grab in a real browser engine: the grab driver on its own thread, the booking page a
// QtWebEngine page on the main thread, the imitation booking site behind it. Measures the time
// from the driver's start to a verified hold (reported, never asserted).

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/grab/grab_driver.h"
#include "core/grab/grab_scripts.h"
#include "core/model/run_context.h"
#include "tests/browser/browser_page.h"
#include "tests/browser/qt_page_driver.h"
#include "tests/support/imitation_booking_site.h"
#include "tests/support/recording_grab_host.h"
#include "tests/support/temp_app_folder.h"

namespace tarnbell {
namespace {

using Site = ImitationBookingSite;

constexpr const char* kCampsite = "70412";
constexpr const char* kLabel = "Lower Pines \u00B7 Site 042";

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
        page_->waitLoaded(15);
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

    void noteCarted(const std::string& site, const std::string& label, double seconds) override {
        {
            std::lock_guard lock(timesLock_);
            cartedAt_ = nowSeconds();
        }
        RecordingGrabHost::noteCarted(site, label, seconds);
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
    int sounds = 0;
};

// One grab from a booking window already on the site (as the hub's is), driven to its end
// while the main thread serves the page.
GrabRun runGrab(Site& site, BrowserPage& page, const std::string& campsite = kCampsite) {
    setenv("TARNBELL_SERVICE_ORIGIN", site.origin().c_str(), 1);
    EXPECT_TRUE(page.load(site.origin() + "/"));
    testing::TempAppFolder folder;
    RunContext::Values values;
    values.appDir = folder.appDir();
    values.appDirLegacy = folder.legacyDir();
    auto context = RunContext::make(values);

    auto pageDriver = QtPageDriver::make(page);
    GrabRun run;
    run.host = std::make_shared<BrowserGrabHost>(pageDriver);
    run.timers = std::make_shared<testing::RecordingHoldTimers>();
    AttemptToken token = std::make_shared<int>(1);
    run.host->setCurrentToken(token);
    run.host->setPage(pageDriver);
    auto driver = GrabDriver::make(run.host, run.timers);
    auto sounds = std::make_shared<std::atomic<int>>(0);
    driver->setAlertSound([sounds] { sounds->fetch_add(1); });

    GrabRequest request;
    request.url = site.origin() + "/camping/campsites/" + campsite;
    request.checkin = "June 14, 2030";
    request.checkout = "June 16, 2030";
    request.reveal = true;
    request.keys = std::vector<std::string>{"232447|" + campsite + "|2030-06-14",
                                            "232447|" + campsite + "|2030-06-15"};
    request.label = kLabel;
    request.site = "042";
    request.cgID = "232447";
    request.origin = GrabOrigin::automatic;

    run.startedAt = nowSeconds();
    // The grab starts off the main thread (the watch's thread for an automatic grab): it blocks
    // while the page loads, which needs the main thread's event loop.
    std::thread starter([&] { context->withValue([&] { driver->grabHold(request); }); });
    while (nowSeconds() - run.startedAt < 60 && run.host->count("finish") == 0) {
        pumpEvents(10);
    }
    starter.join();
    run.finished = run.host->count("finish") > 0;
    pumpEvents(50);  // the grab thread returns after its last call to the host
    run.sounds = sounds->load();
    unsetenv("TARNBELL_SERVICE_ORIGIN");
    return run;
}

bool anyLineStartsWith(const std::vector<std::string>& lines, const std::string& start) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.rfind(start, 0) == 0; });
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) {
        out += l + "\n";
    }
    return out;
}

TEST(GrabDriverInBrowser, AGrabPutsTheStayInTheCartVerifiesItAndArmsTheTimers) {
    Site site;
    BrowserPage page;
    const GrabRun run = runGrab(site, page);
    ASSERT_TRUE(run.finished);
    const auto activity = run.host->activity();
    EXPECT_TRUE(anyLineStartsWith(activity, std::string("Grabbing ") + kLabel)) << joined(activity);
    EXPECT_TRUE(anyLineStartsWith(activity, std::string("In cart \u00B7 ") + kLabel))
        << joined(activity) << joined(run.host->traces());
    EXPECT_EQ(run.host->count("recordHold"), 1);
    EXPECT_EQ(run.host->count("handoff"), 0);
    ASSERT_TRUE(run.host->recordedObservation());
    EXPECT_GT(run.host->recordedObservation()->remainingSeconds, 880);
    EXPECT_EQ(run.sounds, 1);

    // The seeding script wrote the stay, so the fill script found it on the page.
    const auto traces = joined(run.host->traces());
    EXPECT_NE(traces.find("'seed-ready'"), std::string::npos) << traces;

    const auto calls = run.timers->calls();
    EXPECT_TRUE(anyLineStartsWith(calls, "regrab")) << joined(calls);
    EXPECT_TRUE(anyLineStartsWith(calls, "extension")) << joined(calls);
    EXPECT_TRUE(anyLineStartsWith(calls, "expiry")) << joined(calls);

    ASSERT_EQ(site.addRequests().size(), 1u);
    ASSERT_EQ(site.cart().size(), 1u);
    EXPECT_EQ(site.cart()[0].start, "2030-06-14");
    EXPECT_EQ(site.cart()[0].end, "2030-06-16");
}

// The site's refusals through the whole driver: each ends with its line and its ending.
TEST(GrabDriverInBrowser, RefusalsEndTheGrabWithTheirLine) {
    struct Case {
        Site::AddAnswer answer;
        std::string line;
        std::string event;  // the ending's mark among the host's events
    };
    const std::vector<Case> cases = {
        {Site::AddAnswer::taken, std::string("Missed \u00B7 ") + kLabel, "tryNext 042"},
        {Site::AddAnswer::dateError, std::string("Dates rejected \u00B7 ") + kLabel, "reveal"},
        {Site::AddAnswer::signIn, std::string("Signed out \u00B7 ") + kLabel, "reveal"},
        {Site::AddAnswer::securityCheck, std::string("Security check on ") + kLabel, "reveal"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Site site;
        site.edit([&](Site::Script& s) { s.addAnswer = c.answer; });
        BrowserPage page;
        const GrabRun run = runGrab(site, page);
        ASSERT_TRUE(run.finished);
        EXPECT_TRUE(anyLineStartsWith(run.host->activity(), c.line))
            << joined(run.host->activity()) << joined(run.host->traces());
        EXPECT_GE(run.host->count(c.event), 1) << joined(run.host->events());
        EXPECT_EQ(run.host->count("recordHold"), 0);
        EXPECT_EQ(site.addRequests().size(), 1u);
    }
}

// Seconds with two decimals, independent of the locale Qt sets.
std::string secs(double seconds) {
    char buf[32];
    const auto [end, ec] =
        std::to_chars(buf, buf + sizeof buf, seconds, std::chars_format::fixed, 2);
    return ec == std::errc() ? std::string(buf, end) : std::string("?");
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Time from the driver's start to the verified hold, with the imitation's usual timing (late
// application, availability and answers) and with a site that answers at once. Reported only.
TEST(GrabDriverInBrowser, TimeToAVerifiedHold) {
    struct Timing {
        const char* name;
        bool instant;
    };
    for (const Timing timing : {Timing{"imitation timing", false}, Timing{"instant site", true}}) {
        std::vector<double> toAdded, toVerified;
        for (int i = 0; i < 5; ++i) {
            Site site;
            if (timing.instant) {
                site.edit([](Site::Script& s) {
                    s.appScriptDelayMs = 0;
                    s.availabilityDelayMs = 0;
                    s.selectBusyMs = 0;
                    s.addDelayMs = 0;
                    s.afterAddNavigateMs = 0;
                    s.cartDelayMs = 0;
                });
            }
            BrowserPage page;
            const GrabRun run = runGrab(site, page);
            ASSERT_TRUE(run.finished);
            ASSERT_TRUE(run.host->addedAt() && run.host->cartedAt())
                << joined(run.host->activity()) << joined(run.host->traces());
            toAdded.push_back(*run.host->addedAt() - run.startedAt);
            toVerified.push_back(*run.host->cartedAt() - run.startedAt);
        }
        const auto [addedLo, addedHi] = std::minmax_element(toAdded.begin(), toAdded.end());
        const auto [heldLo, heldHi] = std::minmax_element(toVerified.begin(), toVerified.end());
        const std::string line = std::string("[ timing   ] ") + timing.name +
                                 ": driver start to 'added' median " + secs(median(toAdded)) +
                                 " s (min " + secs(*addedLo) + ", max " + secs(*addedHi) +
                                 "); to verified hold median " + secs(median(toVerified)) +
                                 " s (min " + secs(*heldLo) + ", max " + secs(*heldHi) + ")\n";
        std::fputs(line.c_str(), stdout);
        ::testing::Test::RecordProperty(
            std::string(timing.instant ? "instant" : "imitation") + "_median_seconds_to_verified",
            secs(median(toVerified)));
    }
}

}  // namespace
}  // namespace tarnbell
