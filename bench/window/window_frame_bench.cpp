// Time per frame of the whole main window at 1024 x 672, backdrop, landscape, sky, column and
// figures included, in each phase: a few hundred frames 1/30 s apart, each timed on its own, with
// the median, the 99th percentile and the worst frame in milliseconds. Then the two moments that
// used to freeze the window: the first night (a watch started on the compose plate, its pictures
// never drawn before in the process) and a resize at night through sizes up to 2560 x 1440. For
// those the worst frame is what counts; beside it, what composing the pictures inside the frame
// costs (the way frames were drawn before the pictures were composed ahead), and the resize of
// the list of openings. Run it on two cores (the landscape is composed on another thread):
//
//   QT_QPA_PLATFORM=offscreen taskset -c 6,7 build/bench/bench/window_frame_bench [frames]
//   QT_QPA_PLATFORM=offscreen taskset -c 6,7 build/bench/bench/window_frame_bench inframe
//   QT_QPA_PLATFORM=offscreen taskset -c 6,7 build/bench/bench/window_frame_bench resize

#include <QApplication>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "bench/bench_stats.h"
#include "bench/window/window_scenes.h"
#include "shell/scenery/native_vista_view.h"
#include "shell/scenery/vista_crossfade.h"

using namespace tarnbell;
using namespace tarnbell::bench;

namespace {

using FrameClock = std::chrono::steady_clock;

double millisecondsSince(FrameClock::time_point start) {
    return std::chrono::duration<double, std::milli>(FrameClock::now() - start).count();
}

void report(const char* name, const std::vector<double>& samples) {
    std::printf("%-22s %10.2f %10.2f %10.2f\n", name, median(samples), percentile99(samples),
                samples.empty() ? 0 : *std::max_element(samples.begin(), samples.end()));
}

const QSize RESIZE_SIZES[] = {{1024, 672},  {1100, 700},  {1280, 800}, {1440, 900},
                              {1680, 1050}, {1920, 1080}, {2560, 1440}};

// The pictures composed inside the frame, as every frame did before: the first night frame
// (decoding the thirteen pictures, cold) and a night frame at each new size.
void composedInTheFrame() {
    std::vector<double> first;
    {
        NativeVistaView night(VistaAppearance::night);
        QImage image(1024, 672, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&image);
        const auto start = FrameClock::now();
        night.paint(painter, QSizeF(1024, 672), 0, 0, false);
        first.push_back(millisecondsSince(start));
    }
    report("first-night-inframe", first);
    std::vector<double> resize;
    NativeVistaView night(VistaAppearance::night);
    for (int round = 0; round < 2; ++round) {
        for (const QSize& size : RESIZE_SIZES) {
            QImage image(size, QImage::Format_ARGB32_Premultiplied);
            QPainter painter(&image);
            const auto start = FrameClock::now();
            night.paint(painter, QSizeF(size), 0, 0, false);
            resize.push_back(millisecondsSince(start));
        }
    }
    report("night-resize-inframe", resize);
}

// A watch started a moment after the window came up, its fireworks and the night after them
// drawn frame by frame as the window would, the event loop running between frames.
void firstNight() {
    WindowSceneRig rig(windowScenes()[0]);
    QImage image(1024, 672, QImage::Format_ARGB32_Premultiplied);
    double t = 800000000;
    rig.render(image, t);
    // The user picks dates and presses Start: a second and a half.
    WindowSceneRig::run(1500);
    rig.setTime(t += 1);
    rig.model().setRunning(true);
    std::vector<double> samples;
    for (int i = 0; i < 150; ++i) {
        t += 1.0 / 30;
        const auto start = FrameClock::now();
        rig.render(image, t);
        samples.push_back(millisecondsSince(start));
        QApplication::processEvents();
    }
    report("first-night", samples);
}

// The window dragged through larger and smaller sizes, a frame at each; beside the whole
// run, the first frame at each size (never drawn before) and the frames after it at that size.
//
// What a frame draws into stands for the window's backing store, which Qt owns. With
// `newStore` each frame gets an image allocated for it, as the window's store is made anew for a
// new size on Wayland (every size) and on X11 (whenever the window outgrows it): the frame then
// pays the kernel's first touch of that memory. Without it, every size is drawn into one store
// whose memory is already there (as X11 keeps its store while the window's size stays within
// it and above half of it), so the frame counts only the application's own drawing.
void resizeThrough(const WindowScene& scene, const char* name, bool newStore) {
    WindowSceneRig rig(scene);
    double t = 800000000;
    WindowSceneRig::run(1500);
    QImage store;
    if (!newStore) {
        store =
            QImage(RESIZE_SIZES[std::size(RESIZE_SIZES) - 1], QImage::Format_ARGB32_Premultiplied);
        store.fill(Qt::black);
    }
    std::vector<double> samples;
    std::vector<double> first(std::size(RESIZE_SIZES), 0);
    std::vector<std::vector<double>> again(std::size(RESIZE_SIZES));
    std::vector<bool> seen(std::size(RESIZE_SIZES), false);
    for (int round = 0; round < 2; ++round) {
        for (int step = 0; step < 30; ++step) {
            const size_t index = (step / 2) % std::size(RESIZE_SIZES);
            const QSize size = RESIZE_SIZES[index];
            QImage image = newStore ? QImage(size, QImage::Format_ARGB32_Premultiplied)
                                    : QImage(store.bits(), size.width(), size.height(),
                                             size.width() * 4, store.format());
            rig.window().resize(size);
            t += 1.0 / 30;
            const auto start = FrameClock::now();
            rig.render(image, t);
            const double ms = millisecondsSince(start);
            samples.push_back(ms);
            if (seen[index])
                again[index].push_back(ms);
            else
                first[index] = ms;
            seen[index] = true;
            QApplication::processEvents();
        }
    }
    report(name, samples);
    for (size_t i = 0; i < std::size(RESIZE_SIZES); ++i) {
        std::printf("  %4d x %-4d first %7.2f ms, again median %6.2f worst %6.2f\n",
                    RESIZE_SIZES[i].width(), RESIZE_SIZES[i].height(), first[i], median(again[i]),
                    again[i].empty() ? 0 : *std::max_element(again[i].begin(), again[i].end()));
    }
}

// At night (the landscape in front) and over the list of openings (the backdrop behind it).
void resizeAll() {
    resizeThrough(windowScenes()[1], "night-resize-new-store", true);
    resizeThrough(windowScenes()[1], "night-resize", false);
    resizeThrough(windowScenes()[3], "openings-resize", false);
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::printf("%-22s %10s %10s %10s\n", "phase", "median ms", "p99 ms", "worst ms");
    // Each first night runs while no picture has been decoded in the process: the frames drawn
    // as before, with the pictures composed inside them, are a run of their own.
    if (argc > 1 && std::string_view(argv[1]) == "inframe") {
        composedInTheFrame();
        return 0;
    }
    // The resizes alone, for a profiler.
    if (argc > 1 && std::string_view(argv[1]) == "resize") {
        resizeAll();
        return 0;
    }
    const int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 300;
    firstNight();
    resizeAll();
    for (const WindowScene& scene : windowScenes()) {
        WindowSceneRig rig(scene);
        QImage image(1024, 672, QImage::Format_ARGB32_Premultiplied);
        double t = 800000000;
        // The first frames lay out the sky, once.
        for (int i = 0; i < 10; ++i)
            rig.render(image, t += 1.0 / 30);
        std::vector<double> samples;
        samples.reserve(frames);
        for (int i = 0; i < frames; ++i) {
            t += 1.0 / 30;
            const auto start = FrameClock::now();
            rig.render(image, t);
            samples.push_back(millisecondsSince(start));
            // Timers that move the sky and the skits between frames run as they would on screen.
            QApplication::processEvents();
        }
        report(scene.name, samples);
    }
    return 0;
}
