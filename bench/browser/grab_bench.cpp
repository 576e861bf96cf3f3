// Time from the grab driver's start to the stay verified in the cart, in a real browser engine
// against the imitation booking site: once with the imitation's usual timing (late application,
// availability and answers), once with a site that answers at once. Also the CPU the whole
// process tree (the browser engine's processes included) spends on each grab, from the driver's
// start to the grab's end, as the kernel counts it.
//
//   grab_bench [runs]     (default 9 runs per timing)

#include <QGuiApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_stats.h"
#include "tests/browser/browser_page.h"
#include "tests/browser/grab_run.h"
#include "tests/support/headless_engine.h"

namespace {

using tarnbell::bench::median;
using tarnbell::bench::percentile90;

}  // namespace

int main(int argc, char** argv) {
    using namespace tarnbell;
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    testing::prepareHeadlessEngine();
    QGuiApplication app(argc, argv);

    struct Timing {
        const char* name;
        bool instant;
    };
    int failures = 0;
    for (const Timing timing : {Timing{"imitation timing", false}, Timing{"instant site", true}}) {
        std::vector<double> toAdded, toVerified, cpu;
        for (int i = 0; i < runs; ++i) {
            ImitationBookingSite site;
            if (timing.instant) {
                site.edit([](ImitationBookingSite::Script& s) {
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
            if (!run.finished || !run.host->addedAt() || !run.host->cartedAt()) {
                std::fprintf(stderr, "%s: run %d did not reach a verified hold\n", timing.name, i);
                ++failures;
                continue;
            }
            toAdded.push_back(*run.host->addedAt() - run.startedAt);
            toVerified.push_back(*run.host->cartedAt() - run.startedAt);
            cpu.push_back(run.cpuSeconds);
        }
        std::printf(
            "%-17s driver start to 'added': median %.3f s, p90 %.3f s; to verified hold: median "
            "%.3f s, p90 %.3f s; CPU of the grab: median %.3f s, p90 %.3f s (%zu runs)\n",
            timing.name, median(toAdded), percentile90(toAdded), median(toVerified),
            percentile90(toVerified), median(cpu), percentile90(cpu), toVerified.size());
    }
    std::printf("goal: median under 1.5 s to 'added'\n");
    return failures == 0 ? 0 : 1;
}
