// Time per frame of the whole main window at 1024 x 672, backdrop, landscape, sky, column and
// figures included, in each phase: a few hundred frames 1/30 s apart, each timed on its own, with
// the median and the 99th percentile in milliseconds. Run it on one core:
//
//   QT_QPA_PLATFORM=offscreen taskset -c 0 build/bench/bench/window_frame_bench [frames]

#include <QApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/bench_stats.h"
#include "bench/window/window_scenes.h"

using namespace tarnbell;
using namespace tarnbell::bench;

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 300;
    std::printf("%-18s %10s %10s\n", "phase", "median ms", "p99 ms");
    for (const WindowScene& scene : windowScenes()) {
        WindowSceneRig rig(scene);
        QImage image(1024, 672, QImage::Format_ARGB32_Premultiplied);
        double t = 800000000;
        // The first frames compose the still pictures and lay out the sky, once.
        for (int i = 0; i < 10; ++i)
            rig.render(image, t += 1.0 / 30);
        std::vector<double> samples;
        samples.reserve(frames);
        for (int i = 0; i < frames; ++i) {
            t += 1.0 / 30;
            const auto start = std::chrono::steady_clock::now();
            rig.render(image, t);
            samples.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count());
            // Timers that move the sky and the skits between frames run as they would on screen.
            QApplication::processEvents();
        }
        std::printf("%-18s %10.2f %10.2f\n", scene.name, median(samples), percentile99(samples));
    }
    return 0;
}
