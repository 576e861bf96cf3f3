// What the whole application costs as a user runs it: the real tarnbell process under a virtual
// X display, on a private session bus with a stand-in tray host, against the imitation service
// and booking site on 127.0.0.1. Every figure comes from the kernel's own counters in /proc for
// the process and everything it started (QtWebEngine's processes included): CPU as user plus
// system time; memory as the sum of the processes' resident sets (RSS, an upper bound: libraries
// the processes share count once per process) and of their anonymous pages (heaps and stacks,
// where a leak grows). Neither the proportional nor the unique set is used: both move whenever
// other programs on the machine map or unmap the same libraries.
//
//   app_cost_bench [--startup-runs=3] [--warmup-seconds=30] [--hidden-seconds=180]
//                  [--shown-seconds=120] [--memory-seconds=900] [--sample-seconds=15]
//                  [--parts=startup,hidden,shown,compose]
//
// The main road (an opening published to a verified hold) is measured by main_road_bench and not
// repeated here.

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/scenario_support/application_run.h"
#include "tests/scenario_support/standin_tray_host.h"
#include "tests/support/child_process.h"
#include "tests/support/process_tree.h"
#include "tests/support/temp_app_folder.h"

using namespace tarnbell;
using namespace tarnbell::testing;
using Steady = std::chrono::steady_clock;

namespace {

struct Options {
    int startupRuns = 3;
    double warmupSeconds = 30;
    double hiddenSeconds = 180;
    double shownSeconds = 120;
    double memorySeconds = 900;
    double sampleSeconds = 15;
    std::string parts = "startup,hidden,shown,compose";  // which runs to make
};

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const std::size_t equals = argument.find('=');
        const std::string name = argument.substr(0, equals);
        const double value =
            equals == std::string::npos ? 0 : std::atof(argument.c_str() + equals + 1);
        if (name == "--startup-runs") {
            options.startupRuns = static_cast<int>(value);
        } else if (name == "--warmup-seconds") {
            options.warmupSeconds = value;
        } else if (name == "--hidden-seconds") {
            options.hiddenSeconds = value;
        } else if (name == "--shown-seconds") {
            options.shownSeconds = value;
        } else if (name == "--memory-seconds") {
            options.memorySeconds = value;
        } else if (name == "--parts") {
            options.parts = argument.substr(equals + 1);
        } else if (name == "--sample-seconds") {
            options.sampleSeconds = value;
        } else {
            std::fprintf(stderr, "unknown option %s\n", argument.c_str());
            std::exit(2);
        }
    }
    return options;
}

double seconds(Steady::duration d) {
    return std::chrono::duration<double>(d).count();
}

void sleepSeconds(double s) {
    std::this_thread::sleep_for(std::chrono::duration<double>(s));
}

// Polls `ready` every 50 ms for up to `limit` seconds; the moment it first held.
template <typename F>
std::optional<Steady::time_point> awaitMoment(F ready, double limit) {
    const auto deadline = Steady::now() + std::chrono::duration_cast<Steady::duration>(
                                              std::chrono::duration<double>(limit));
    while (Steady::now() < deadline) {
        if (auto moment = ready()) {
            return moment;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
}

// The moment the process first has a window on the display.
std::optional<Steady::time_point> awaitWindowShown(const ApplicationProcess& app, double limit) {
    return awaitMoment(
        [&]() -> std::optional<Steady::time_point> {
            if (!app.visibleWindows().empty()) {
                return Steady::now();
            }
            return std::nullopt;
        },
        limit);
}

std::string figure(std::optional<double> value, const char* unit, int decimals = 2) {
    if (!value) {
        return "—";
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.*f%s", decimals, *value, unit);
    return text;
}

std::optional<double> median(std::vector<double> values) {
    if (values.empty()) {
        return std::nullopt;
    }
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::optional<double> largest(const std::vector<double>& values) {
    if (values.empty()) {
        return std::nullopt;
    }
    return *std::max_element(values.begin(), values.end());
}

// Least-squares slope of y over x.
double slope(const std::vector<double>& x, const std::vector<double>& y) {
    const double n = static_cast<double>(x.size());
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        sx += x[i];
        sy += y[i];
        sxx += x[i] * x[i];
        sxy += x[i] * y[i];
    }
    const double d = n * sxx - sx * sx;
    return d == 0 ? 0 : (n * sxy - sx * sy) / d;
}

struct Startup {
    std::vector<double> toBookingPage;    // first page request of the booking browser
    std::vector<double> toBookingScript;  // that page's application script (the page parsed)
    std::vector<double> toWindow;         // the main window mapped on the display
    std::vector<double> cpu;              // CPU seconds of the tree until the page was parsed
};

struct Watching {
    std::optional<double> cpuPercent;
    double seconds = 0;
    std::size_t looks = 0;  // availability requests in the measured span
    std::string note;
};

struct Memory {
    std::vector<double> at;  // seconds since the first sample
    std::vector<double> anonMiB;
    std::vector<double> rssMiB;
    int processes = 0;
};

const std::string SEARCH_START = summerNight(10);
const std::string SEARCH_END = summerNight(12);

void prepareFolder(TempAppFolder& folder) {
    saveSearch(folder, SEARCH_START, SEARCH_END, "Upper Pines");
}

// Start-up: plain launches (the main window shown at launch), each in a fresh data folder.
Startup measureStartup(ImitationOrigin& origin, int runs) {
    Startup result;
    for (int run = 0; run < runs; ++run) {
        TempAppFolder folder;
        prepareFolder(folder);
        ApplicationProcess app(TARNBELL_EXECUTABLE, folder, origin.front.origin(), {});
        const Steady::time_point start = app.startedAt();
        const auto page = awaitMoment(
            [&]() -> std::optional<Steady::time_point> {
                if (auto arrival = origin.firstPage(start)) {
                    return arrival->at;
                }
                return std::nullopt;
            },
            60);
        const auto script = awaitMoment(
            [&]() -> std::optional<Steady::time_point> {
                for (const auto& arrival : origin.front.arrivals()) {
                    if (arrival.at >= start && arrival.path == "/assets/app.js") {
                        return arrival.at;
                    }
                }
                return std::nullopt;
            },
            60);
        // What the start-up cost until the booking page was parsed (the window may not exist).
        result.cpu.push_back(sampleTree(app.pid()).cpuSecondsSince(TreeSample{}));
        const auto window = awaitWindowShown(app, 20);
        if (page) {
            result.toBookingPage.push_back(seconds(*page - start));
        }
        if (script) {
            result.toBookingScript.push_back(seconds(*script - start));
        }
        if (window) {
            result.toWindow.push_back(seconds(*window - start));
        }
        std::fprintf(
            stderr, "start-up run %d: page %s, script %s, window %s\n", run + 1,
            figure(page ? std::optional(seconds(*page - start)) : std::nullopt, " s").c_str(),
            figure(script ? std::optional(seconds(*script - start)) : std::nullopt, " s").c_str(),
            figure(window ? std::optional(seconds(*window - start)) : std::nullopt, " s").c_str());
    }
    return result;
}

// Watching with the window hidden (--autostart: the tray only), then on with memory samples.
std::pair<Watching, Memory> measureHidden(ImitationOrigin& origin, const Options& options) {
    Watching watching;
    Memory memory;
    TempAppFolder folder;
    prepareFolder(folder);
    ApplicationProcess app(TARNBELL_EXECUTABLE, folder, origin.front.origin(), {"--autostart"});
    if (!awaitMoment(
            [&]() -> std::optional<Steady::time_point> {
                if (origin.months.requests() > 0) {
                    return Steady::now();
                }
                return std::nullopt;
            },
            60)) {
        watching.note = "the watch never asked the service";
        return {watching, memory};
    }
    sleepSeconds(options.warmupSeconds);
    if (!app.visibleWindows().empty()) {
        watching.note = "a window was shown under --autostart";
    }
    const TreeSample first = sampleTree(app.pid());
    const std::size_t looksBefore = origin.months.requests();
    TreeSample last = first;
    bool cpuTaken = false;
    for (;;) {
        const TreeSample sample = sampleTree(app.pid());
        const double elapsed = sample.at - first.at;
        memory.at.push_back(elapsed);
        memory.anonMiB.push_back(static_cast<double>(sample.anonKiB()) / 1024.0);
        memory.rssMiB.push_back(static_cast<double>(sample.rssKiB()) / 1024.0);
        memory.processes = static_cast<int>(sample.processes.size());
        if (!cpuTaken && elapsed >= options.hiddenSeconds) {
            watching.seconds = elapsed;
            watching.cpuPercent = 100.0 * sample.cpuSecondsSince(first) / elapsed;
            watching.looks = origin.months.requests() - looksBefore;
            cpuTaken = true;
        }
        last = sample;
        if (elapsed >= std::max(options.memorySeconds, options.hiddenSeconds)) {
            break;
        }
        sleepSeconds(std::min(options.sampleSeconds,
                              std::max(options.memorySeconds, options.hiddenSeconds) - elapsed));
    }
    return {watching, memory};
}

// CPU and looks over the shown span, once the window has settled.
void measureShownSpan(Watching& out, const ApplicationProcess& app, ImitationOrigin& origin,
                      const Options& options) {
    sleepSeconds(std::min(options.warmupSeconds, 10.0));
    const TreeSample first = sampleTree(app.pid());
    const std::size_t looksBefore = origin.months.requests();
    sleepSeconds(options.shownSeconds);
    const TreeSample last = sampleTree(app.pid());
    out.seconds = last.at - first.at;
    out.cpuPercent = 100.0 * last.cpuSecondsSince(first) / out.seconds;
    out.looks = origin.months.requests() - looksBefore;
}

// Watching with the main window shown: launched with --autostart, then opened from the tray as
// the user would.
Watching measureShown(ImitationOrigin& origin, StandinTrayHost& tray, const Options& options) {
    Watching watching;
    TempAppFolder folder;
    prepareFolder(folder);
    // Items of earlier runs stay registered with the host; this run's is the next one.
    const std::size_t earlierItems = tray.watcher.items().size();
    ApplicationProcess app(TARNBELL_EXECUTABLE, folder, origin.front.origin(), {"--autostart"});
    const std::optional<TrayItem> item = TrayItem::await(tray, 60000, earlierItems);
    if (!item) {
        watching.note = "no tray item registered";
        return watching;
    }
    awaitMoment(
        [&]() -> std::optional<Steady::time_point> {
            if (origin.months.requests() > 0) {
                return Steady::now();
            }
            return std::nullopt;
        },
        60);
    item->press("Open TarnbellUSA");
    if (!awaitWindowShown(app, 20)) {
        watching.note = "no main window to show yet";
        return watching;
    }
    measureShownSpan(watching, app, origin, options);
    return watching;
}

// The window shown on its compose plate, the watch not started: the landscape and the skits
// play only here (while watching, the sky takes the window), so this is their cost.
Watching measureComposing(ImitationOrigin& origin, const Options& options) {
    Watching composing;
    TempAppFolder folder;
    prepareFolder(folder);
    ApplicationProcess app(TARNBELL_EXECUTABLE, folder, origin.front.origin(), {});
    if (!awaitWindowShown(app, 60)) {
        composing.note = "no main window shown";
        return composing;
    }
    measureShownSpan(composing, app, origin, options);
    if (composing.looks > 0) {
        composing.note = "the service was asked while composing";
    }
    return composing;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    // The display and the bus first, so that this process's own bus connection (the tray host)
    // and every command it runs (xdotool, gdbus) meet the application's.
    XvfbDisplay display;
    PrivateBus bus;
    ::setenv("DISPLAY", display.name().c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    QCoreApplication qt(argc, argv);
    StandinTrayHost tray;
    ImitationOrigin origin;

    auto wanted = [&](const char* part) { return options.parts.find(part) != std::string::npos; };
    const Startup startup =
        wanted("startup") ? measureStartup(origin, options.startupRuns) : Startup{};
    const auto [hidden, memory] =
        wanted("hidden") ? measureHidden(origin, options) : std::pair<Watching, Memory>{};
    const Watching shown = wanted("shown") ? measureShown(origin, tray, options) : Watching{};
    const Watching composing = wanted("compose") ? measureComposing(origin, options) : Watching{};

    // Memory: the trend over the samples after the first quarter of the run (start-up's own
    // allocations settle there), as a least-squares slope times an hour: a rate, not a forecast.
    auto trendPerHour = [&](const std::vector<double>& values) {
        std::vector<double> x, y;
        for (std::size_t i = memory.at.size() / 4; i < memory.at.size(); ++i) {
            x.push_back(memory.at[i]);
            y.push_back(values[i]);
        }
        return x.size() >= 3 ? slope(x, y) * 3600.0 : 0.0;
    };
    const double perHour = trendPerHour(memory.anonMiB);
    const double runMinutes = memory.at.empty() ? 0 : memory.at.back() / 60.0;

    std::printf("| measure | figure | target |\n|---|---|---|\n");
    std::printf(
        "| start-up: process start to the booking browser's first page request | median "
        "%s, max %s (%zu runs) | |\n",
        figure(median(startup.toBookingPage), " s").c_str(),
        figure(largest(startup.toBookingPage), " s").c_str(), startup.toBookingPage.size());
    std::printf(
        "| start-up: to that page's application script (page parsed) | median %s, max %s | "
        "|\n",
        figure(median(startup.toBookingScript), " s").c_str(),
        figure(largest(startup.toBookingScript), " s").c_str());
    std::printf("| start-up: to the main window shown | %s | |\n",
                startup.toWindow.empty() ? "no main window yet"
                                         : ("median " + figure(median(startup.toWindow), " s") +
                                            ", max " + figure(largest(startup.toWindow), " s"))
                                               .c_str());
    std::printf("| start-up: CPU of the tree until the booking page was parsed | median %s | |\n",
                figure(median(startup.cpu), " s").c_str());
    std::printf(
        "| watching, window hidden (tray only): CPU of one core | %s over %.0f s, %zu "
        "looks%s%s | < 1%% |\n",
        figure(hidden.cpuPercent, "%", 2).c_str(), hidden.seconds, hidden.looks,
        hidden.note.empty() ? "" : "; ", hidden.note.c_str());
    std::printf("| watching, window shown: CPU of one core | %s%s%s | < 15%% |\n",
                shown.cpuPercent ? (figure(shown.cpuPercent, "%", 1) + " over " +
                                    figure(shown.seconds, " s", 0) + ", " +
                                    std::to_string(shown.looks) + " looks")
                                       .c_str()
                                 : "",
                shown.note.empty() || !shown.cpuPercent ? "" : "; ", shown.note.c_str());
    std::printf(
        "| window shown on the compose plate, landscape and skits playing: CPU of one core | "
        "%s%s%s | < 15%% |\n",
        composing.cpuPercent
            ? (figure(composing.cpuPercent, "%", 1) + " over " + figure(composing.seconds, " s", 0))
                  .c_str()
            : "",
        composing.note.empty() || !composing.cpuPercent ? "" : "; ", composing.note.c_str());
    if (!memory.anonMiB.empty()) {
        std::printf(
            "| memory of the tree (anonymous pages), hidden watch over %.1f min | first %.0f MiB, "
            "last %.0f MiB, min %.0f, max %.0f; trend %+.1f MiB per hour | no growth |\n",
            runMinutes, memory.anonMiB.front(), memory.anonMiB.back(),
            *std::min_element(memory.anonMiB.begin(), memory.anonMiB.end()),
            *std::max_element(memory.anonMiB.begin(), memory.anonMiB.end()), perHour);
        std::printf(
            "| memory of the tree (sum of RSS), same run | first %.0f MiB, last %.0f MiB "
            "(%d processes); trend %+.1f MiB per hour | no growth |\n",
            memory.rssMiB.front(), memory.rssMiB.back(), memory.processes,
            trendPerHour(memory.rssMiB));
    }
    std::printf("\nMemory samples (s, anonymous MiB, RSS MiB):\n");
    for (std::size_t i = 0; i < memory.at.size(); ++i) {
        std::printf("  %6.0f  %7.1f  %7.1f\n", memory.at[i], memory.anonMiB[i], memory.rssMiB[i]);
    }
    return 0;
}
