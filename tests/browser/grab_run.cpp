#include "tests/browser/grab_run.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "core/base/run_context.h"
#include "core/grab/grab_driver.h"
#include "tests/support/process_tree.h"
#include "tests/support/service_origin_override.h"
#include "tests/support/temp_app_folder.h"

namespace tarnbell {

GrabRun runGrab(ImitationBookingSite& site, BrowserPage& page, const std::string& campsite) {
    GrabRun run;
    if (!page.load(site.origin() + "/")) {
        return run;  // never finished: the site's front page did not load
    }
    testing::ServiceOriginOverride origin(site.origin().c_str());
    testing::TempAppFolder folder;
    RunContext::Values values;
    values.appDir = folder.appDir();
    values.appDirLegacy = folder.legacyDir();
    auto context = RunContext::make(values);

    auto pageDriver = QtPageDriver::make(page);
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
    request.label = GRAB_LABEL;
    request.site = "042";
    request.campgroundID = "232447";
    request.origin = GrabOrigin::automatic;

    const testing::TreeSample before = testing::sampleTree(getpid());
    run.startedAt = nowSeconds();
    // The grab starts off the main thread (the watch's thread for an automatic grab): it blocks
    // while the page loads, which needs the main thread's event loop.
    std::thread starter([&] { context->withValue([&] { driver->grabHold(request); }); });
    while (nowSeconds() - run.startedAt < testing::HANG_SECONDS && run.host->count("finish") == 0) {
        pumpEvents(10);
    }
    starter.join();
    run.finished = run.host->count("finish") > 0;
    run.cpuSeconds = testing::sampleTree(getpid()).cpuSecondsSince(before);
    pumpEvents(50);  // the grab thread returns after its last call to the host
    run.sounds = sounds->load();
    return run;
}

}  // namespace tarnbell
