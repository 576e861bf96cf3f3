// The main road as one figure: from the moment the imitation service publishes an opening (its
// edge cache publishing a new generation every 15 s) to a verified hold in the booking window,
// through the real watch, the hub's booking decision, the grab driver and the booking page in
// QtWebEngine against the imitation booking site with its usual timing. Each run is a fresh
// application folder, browser profile and watch; the watch sees the month a few times before the
// opening is published, as a watch that has been running does. Also the two parts: the watch's
// lag (publication to the first request that gets the new generation) and the rest (to the hold).
// Every run also splits its time into the site's fixed share (the imitation site's delays on the
// road to the hold, and the one-second verification of the cart the grab's rules fix) and the
// project's own share, the rest: the watch's lag, the booking's work, the page engine's.
// Goal: a median under 2.2 s; the project's share under 0.35 s.
//
//   main_road_bench [runs] [generations before publishing]     (defaults: 9 and 2)
//
// Each run's line lists where the watch's looks at the month fell against the publication; with
// MAIN_ROAD_TIMELINE set in the environment it is followed by every request the booking made,
// the booking window's show and every time the main thread (the page engine's too) was held
// 15 ms or longer, each timed from the watch's first look at the opening.

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_stats.h"
#include "core/grab/grab_driver.h"
#include "tests/shell_support/main_road.h"
#include "tests/support/headless_engine.h"

namespace {

using namespace tarnbell;

using tarnbell::bench::median;
using tarnbell::bench::percentile90;

// What the imitation site and the grab's rules fix on the road to a verified hold: the page's
// application script, one month of availability, the answer to the add, the notice before the
// order page, the cart, and the one-second verification of the cart.
double fixedShare(const ImitationBookingSite::Script& script) {
    return (script.appScriptDelayMs + script.availabilityDelayMs + script.addDelayMs +
            script.afterAddNavigateMs + script.cartDelayMs) /
               1000.0 +
           GRAB_VERIFY_SECONDS;
}

using SteadyTime = std::chrono::steady_clock::time_point;

// When the booking window was shown, and every stretch of 15 ms or more in which the main
// thread served nothing: a timer there ticks every 2 ms, and a late tick is a hold.
class MainThreadWatch : public QObject {
  public:
    explicit MainThreadWatch(QWidget* window) : window_(window), last_(now()) {
        window_->installEventFilter(this);
        QObject::connect(&tick_, &QTimer::timeout, this, [this] {
            const SteadyTime at = now();
            if (at - last_ >= std::chrono::milliseconds(15)) {
                holds.emplace_back(last_, at);
            }
            last_ = at;
        });
        tick_.start(2);
    }
    ~MainThreadWatch() override { window_->removeEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && event->type() == QEvent::Show) {
            shows.push_back(now());
        }
        return false;
    }

    std::vector<SteadyTime> shows;
    std::vector<std::pair<SteadyTime, SteadyTime>> holds;

  private:
    static SteadyTime now() { return std::chrono::steady_clock::now(); }
    QWidget* window_;
    QTimer tick_;
    SteadyTime last_;
};

struct Run {
    double total = 0;  // publication to verified hold
    double fixed = 0;  // the site's fixed share of it
    double lag = 0;    // publication to the watch's first look at it
    double page = 0;   // that look to the campsite page's request
    double add = 0;    // that look to the add-to-cart request
    // The watch's requests for the month from a generation before publication to the first look
    // at it, in seconds from publication: where its looks fell against the edge's schedule.
    std::vector<double> looks;
    // The booking's requests at the front, each with its seconds since that first look.
    std::string timeline;
};

std::optional<Run> oneRun(int settle, bool timeline) {
    tarnbell::testing::MainRoad road;
    std::optional<Run> run;
    std::optional<MainThreadWatch> watch;
    if (timeline) {
        watch.emplace(road.f.window->window());
    }
    road.run([&] {
        if (!road.signIn() || road.startWatching(true).value("ok") != QVariant(true) ||
            !road.waitForFirstLook()) {
            return;
        }
        const double publishedAt = road.publish({"880101"}, settle);
        if (!tarnbell::testing::pumpUntil([&] { return road.phase() == CartStatusPhase::inCart; },
                                          static_cast<int>((settle + 2) * 15 * 1000 + 60000))) {
            return;
        }
        const double heldAt = tarnbell::testing::wallSeconds();
        run = Run{heldAt - publishedAt,
                  fixedShare(road.f.site.script()),
                  road.seenAt().value_or(heldAt) - publishedAt,
                  road.sinceSeen("/camping/campsites/", "GET").value_or(0),
                  road.sinceSeen("/api/cart/items", "POST").value_or(0),
                  {},
                  {}};
        for (const auto& request : road.service.requests()) {
            const double at = request.receivedAt - publishedAt;
            if (request.path.find("/month") != std::string::npos && at > -16 &&
                at <= run->lag + 0.001) {
                run->looks.push_back(at);
            }
        }
        const double until = run->total - run->lag + 0.5;
        std::vector<std::pair<double, std::string>> lines;
        for (const auto& [arrival, since] : road.arrivalsSinceSeen()) {
            if (since <= until) {
                lines.emplace_back(since, arrival.method + " " + arrival.path.substr(0, 60));
            }
        }
        const std::optional<SteadyTime> seen = road.seenAtSteady();
        if (watch && seen) {
            auto since = [&](SteadyTime at) {
                return std::chrono::duration<double>(at - *seen).count();
            };
            for (const SteadyTime shown : watch->shows) {
                if (since(shown) >= 0 && since(shown) <= until) {
                    lines.emplace_back(since(shown), "the booking window shown");
                }
            }
            for (const auto& [from, to] : watch->holds) {
                if (since(to) >= 0 && since(from) <= until) {
                    char text[80];
                    std::snprintf(text, sizeof text, "main thread held %.3f s (to %+.3f)",
                                  since(to) - since(from), since(to));
                    lines.emplace_back(since(from), text);
                }
            }
        }
        std::stable_sort(lines.begin(), lines.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [at, text] : lines) {
            char part[160];
            std::snprintf(part, sizeof part, "  %+.3f %s\n", at, text.c_str());
            run->timeline += part;
        }
        // The grab thread arms the hold's timers after the hold; let it finish with the page.
        tarnbell::testing::pumpUntil([&] { return road.timers->pending() == 3; }, 5000);
    });
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    const int settle = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2;
    tarnbell::testing::prepareHeadlessEngine();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);

    std::vector<double> totals, lags, rests, pages, adds, fixeds, shares;
    int failures = 0;
    const bool timeline = std::getenv("MAIN_ROAD_TIMELINE") != nullptr;
    for (int i = 0; i < runs; ++i) {
        if (auto run = oneRun(settle, timeline)) {
            totals.push_back(run->total);
            lags.push_back(run->lag);
            rests.push_back(run->total - run->lag);
            pages.push_back(run->page);
            adds.push_back(run->add);
            fixeds.push_back(run->fixed);
            shares.push_back(run->total - run->fixed);
            std::printf(
                "run %d: %.3f s = site's fixed share %.3f s + project's share %.3f s (watch lag "
                "%.3f s, booking %.3f s; looks at",
                i + 1, run->total, run->fixed, run->total - run->fixed, run->lag,
                run->total - run->fixed - run->lag);
            for (const double at : run->looks) {
                std::printf(" %+.3f", at);
            }
            std::printf(" s)\n");
            if (timeline) {
                std::printf("%s", run->timeline.c_str());
            }
        } else {
            ++failures;
            std::printf("run %d: no verified hold\n", i + 1);
        }
        std::fflush(stdout);
    }
    std::printf(
        "publication to verified hold: median %.3f s, p90 %.3f s (%zu runs, goal: "
        "median under 2.2 s, p90 under 2.3 s)\n",
        median(totals), percentile90(totals), totals.size());
    std::printf("  site's fixed share:                     %.3f s\n",
                fixeds.empty() ? 0.0 : fixeds.front());
    std::printf(
        "  project's share:                        median %.3f s, p90 %.3f s (goal: median "
        "under 0.35 s)\n",
        median(shares), percentile90(shares));
    std::printf("  watch lag (publication to first look): median %.3f s, p90 %.3f s\n",
                median(lags), percentile90(lags));
    std::printf("  decision, grab and verification:       median %.3f s, p90 %.3f s\n",
                median(rests), percentile90(rests));
    std::printf("    first look to the campsite page's request: median %.3f s\n", median(pages));
    std::printf("    first look to the add-to-cart request:     median %.3f s\n", median(adds));
    return failures == 0 ? 0 : 1;
}
