// Time from the booking decision to a verified hold through the application's own booking
// window (WebWindow, BookingPage and the hub's booking side), against the same grab driven
// through the test harness's page driver, both in QtWebEngine against the imitation booking site
// with its usual timing. The browser layer should add almost nothing: the goal is a median within
// 10% of the harness's. Beside each time, the CPU the whole process tree (the engine's processes
// too) spent on the grab.
//
//   booking_page_bench [runs]     (default 9 runs each)

#include <QApplication>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/bench_stats.h"
#include "shell/bridge/booking_ownership.h"
#include "shell/bridge/bridge_hub.h"
#include "shell/bridge/qt_main_queue.h"
#include "tests/browser/grab_run.h"
#include "tests/shell_support/browser_fixture.h"
#include "tests/support/headless_engine.h"
#include "tests/support/process_tree.h"
#include "tests/support/scoped_main_queue.h"

namespace {

using namespace tarnbell;

using tarnbell::bench::median;
using tarnbell::bench::percentile90;

struct Grabbed {
    double seconds = 0;     // to the verified hold
    double cpuSeconds = 0;  // of the process tree meanwhile
};

// One manual booking with dates through the hub's booking side.
std::optional<Grabbed> throughBookingPage() {
    tarnbell::testing::BrowserFixture f;
    std::optional<Grabbed> seconds;
    f.folder.run([&] {
        if (!f.open("/")) {
            return;
        }
        tarnbell::testing::ScopedMainQueue queue(std::make_shared<QtMainQueue>());
        auto hub = BridgeAPI::make();
        auto side = BookingOwnership::make(hub);
        hub->attachBookingSide(side);
        side->adopt(f.window.get());
        BookArguments booking;
        booking.url = f.site.campsiteURL(GRAB_CAMPSITE);
        booking.checkin = "June 14, 2030";
        booking.checkout = "June 16, 2030";
        booking.keys = {std::string("232447|") + GRAB_CAMPSITE + "|2030-06-14",
                        std::string("232447|") + GRAB_CAMPSITE + "|2030-06-15"};
        booking.label = GRAB_LABEL;
        booking.site = "042";
        booking.campgroundID = "232447";
        const tarnbell::testing::TreeSample before = tarnbell::testing::sampleTree(getpid());
        const double start = nowSeconds();
        side->handleBook(booking);
        const bool held = tarnbell::testing::pumpUntil(
            [&] {
                auto snapshot = side->cartStatusSnapshot();
                return snapshot.attempt && snapshot.attempt->phase == CartStatusPhase::inCart;
            },
            60000);
        if (held) {
            seconds = Grabbed{nowSeconds() - start,
                              tarnbell::testing::sampleTree(getpid()).cpuSecondsSince(before)};
        }
        // The grab thread still holds the page until it has armed the hold's timers; the window
        // must be gone before its profile.
        tarnbell::testing::pumpFor(1500);
        side->adopt(nullptr);
        hub->attachBookingSide(nullptr);
    });
    return seconds;
}

// The same grab through the harness's page driver.
std::optional<Grabbed> throughHarness() {
    ImitationBookingSite site;
    BrowserPage page;
    const GrabRun run = runGrab(site, page);
    if (!run.finished || !run.host->cartedAt()) {
        return std::nullopt;
    }
    return Grabbed{*run.host->cartedAt() - run.startedAt, run.cpuSeconds};
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    tarnbell::testing::prepareHeadlessEngine();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);

    std::vector<double> window, harness, windowCPU, harnessCPU;
    int failures = 0;
    for (int i = 0; i < runs; ++i) {
        // Alternating, so that both see the same machine load.
        if (auto s = throughBookingPage()) {
            window.push_back(s->seconds);
            windowCPU.push_back(s->cpuSeconds);
        } else {
            ++failures;
        }
        if (auto s = throughHarness()) {
            harness.push_back(s->seconds);
            harnessCPU.push_back(s->cpuSeconds);
        } else {
            ++failures;
        }
    }
    std::printf(
        "booking window (BookingPage): median %.3f s, p90 %.3f s; CPU median %.3f s (%zu runs)\n",
        median(window), percentile90(window), median(windowCPU), window.size());
    std::printf(
        "grab harness (page driver):   median %.3f s, p90 %.3f s; CPU median %.3f s (%zu runs)\n",
        median(harness), percentile90(harness), median(harnessCPU), harness.size());
    if (!harness.empty() && median(harness) > 0) {
        std::printf("booking window over harness: %+.1f%% (goal: within 10%%)\n",
                    (median(window) / median(harness) - 1) * 100);
    }
    return failures == 0 ? 0 : 1;
}
