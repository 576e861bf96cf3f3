// Time per frame of the skit programme canvas at the main window's size (1024 x 672), over a
// seeded programme: every kind and variant the catalogue holds, in both themes, at frames spread
// over each scene. Reports the median and the 99th percentile.
//
//   skit_frame_bench [frames]

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "shell/skits/programme_canvas.h"
#include "shell/skits/programme_director.h"
#include "shell/skits/story_catalogue.h"

using namespace tarnbell;

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int frames = argc > 1 ? std::max(100, std::atoi(argv[1])) : 4000;

    // A seeded programme as the director plays it, with encounters and patriotic events, plus
    // every variant of the catalogue so that no scene is left out.
    std::vector<ProgrammeEvent> events;
    ProgrammeDirector director(0x5EED, ProgrammeConfiguration::standard());
    for (double t = 0; events.size() < 200; t += 5) {
        for (ProgrammeLane lane : PROGRAMME_LANES) {
            if (auto e = director.next(t, true, true, true, lane))
                events.push_back(*e);
        }
    }
    for (ProgrammeKind kind : allProgrammeKinds()) {
        int n = int(StoryVariant::variants(kind).size());
        for (int v = 0; v < n; ++v)
            events.push_back({0, kind, v, v % 2 == 0, 1.3});
    }

    QImage image(1024, 672, QImage::Format_ARGB32_Premultiplied);
    const double scale = std::max(1024 / 1536.0, 672 / 1024.0);
    std::vector<double> micros;
    micros.reserve(frames);
    for (int i = 0; i < frames; ++i) {
        const ProgrammeEvent& event = events[i % events.size()];
        ProgrammeCanvas canvas;
        canvas.event = event;
        // Spread the frames over each scene with a stride that visits every part of it.
        double phase = std::fmod(i * 0.6180339887, 1.0);
        canvas.time = phase * durationOf(event.kind);
        canvas.theme = (i / int(events.size())) % 2 ? TheatreTheme::mineral : TheatreTheme::color;
        canvas.groundOffset = 0;
        canvas.slingshotTarget = QPointF(900, 120);
        canvas.missedShot = i % 3 == 0;
        canvas.cliffAttention = phase > 0.3 && phase < 0.35 ? 1 : 0;

        image.fill(Qt::transparent);
        auto start = std::chrono::steady_clock::now();
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(512, 336);
        painter.scale(scale, scale);
        painter.translate(-768, -512);
        canvas.draw(painter);
        painter.end();
        auto end = std::chrono::steady_clock::now();
        micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    std::sort(micros.begin(), micros.end());
    auto at = [&](double q) {
        return micros[std::min(micros.size() - 1, size_t(q * micros.size()))];
    };
    std::printf("skit programme canvas, 1024 x 672, %d frames over %zu events\n", frames,
                events.size());
    std::printf("median %.3f ms  p90 %.3f ms  p99 %.3f ms  max %.3f ms\n", at(0.5) / 1000,
                at(0.9) / 1000, at(0.99) / 1000, micros.back() / 1000);
    return 0;
}
