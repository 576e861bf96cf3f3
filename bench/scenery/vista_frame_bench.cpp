// Time per frame of the main window's backdrop at 1024 x 672: the day landscape (with whatever
// the day scene hosts), the night landscape and the fireworks crossfade. The still pictures are
// composed once per size and reused, as in the window, so a frame is the cached copy plus the
// moving overlays. With "--snapshots <folder>" it also writes what it draws as PNG files.
//
//   QT_QPA_PLATFORM=offscreen build/bench/bench/vista_frame_bench

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>

#include "shell/scenery/native_vista_view.h"
#include "shell/scenery/vista_crossfade.h"
#include "shell/scenery/vista_motion.h"
#include "shell/skits/skit_player.h"

namespace {

using namespace tarnbell;

const QSize frameSize(1024, 672);

// Times each frame on its own and reports the median in milliseconds as "frame_median_ms": the
// crossfade's frames differ (fireworks come and go), so the mean alone would hide the typical one.
class FrameTimes {
  public:
    template <typename Draw>
    void time(Draw&& draw) {
        const auto start = std::chrono::steady_clock::now();
        draw();
        samples_.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    void report(benchmark::State& state) {
        if (samples_.empty())
            return;
        std::nth_element(samples_.begin(), samples_.begin() + samples_.size() / 2, samples_.end());
        state.counters["frame_median_ms"] = samples_[samples_.size() / 2];
    }

  private:
    std::vector<double> samples_;
};

QImage& target() {
    static QImage image(frameSize, QImage::Format_ARGB32_Premultiplied);
    return image;
}

void drawScene(NativeVistaView& view, double t) {
    QPainter painter(&target());
    view.paint(painter, QSizeF(frameSize), t, t);
}

void BM_DayLandscape(benchmark::State& state) {
    NativeVistaView view(VistaAppearance::day);
    view.setMotionEnabled(true);
    // The skit programme drawn into the same canvas, as a host that draws it itself does.
    SkitPlayer skits;
    view.setSkitLayer(
        [&skits](QPainter& painter, const SkitHostContext&, double) { skits.paintFrame(painter); });
    double t = 1000;
    drawScene(view, t);  // composes the still picture once, as the first frame on screen does
    FrameTimes frames;
    for (auto _ : state) {
        t += 1.0 / 30;
        frames.time([&] { drawScene(view, t); });
    }
    frames.report(state);
}
BENCHMARK(BM_DayLandscape)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

void BM_NightLandscape(benchmark::State& state) {
    NativeVistaView view(VistaAppearance::night);
    view.setMotionEnabled(true);
    double t = 1000;
    drawScene(view, t);
    FrameTimes frames;
    for (auto _ : state) {
        t += 1.0 / 30;
        frames.time([&] { drawScene(view, t); });
    }
    frames.report(state);
}
BENCHMARK(BM_NightLandscape)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

// The 3.2 s fireworks change, frame after frame at 30 a second, over and over.
void BM_FireworksCrossfade(benchmark::State& state) {
    double now = 0;
    SceneClocks clocks{[&now] { return now; }, [&now] { return now; }};
    VistaCrossfade view(
        VistaAppearance::day, false, [] { return true; }, [] {}, false, nullptr, clocks);
    view.resize(frameSize);
    int frame = 0;
    FrameTimes frames;
    for (auto _ : state) {
        if (frame % 96 == 0) {
            view.setWatching(false);
            now += 1;
            view.setWatching(true);
        }
        now += 1.0 / 30;
        ++frame;
        frames.time([&] {
            QPainter painter(&target());
            view.paintBackdrop(painter, QSizeF(frameSize));
        });
    }
    frames.report(state);
}
BENCHMARK(BM_FireworksCrossfade)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

void writeSnapshots(const QString& folder) {
    QDir().mkpath(folder);
    auto save = [&](const char* name, auto&& draw) {
        QImage image(frameSize, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        QPainter painter(&image);
        draw(painter);
        painter.end();
        image.save(QDir(folder).filePath(QString::fromLatin1(name) + ".png"));
    };
    for (auto [name, appearance] :
         {std::pair{"day", VistaAppearance::day}, std::pair{"welcome", VistaAppearance::welcome},
          std::pair{"night", VistaAppearance::night}}) {
        save(name, [appearance](QPainter& painter) {
            NativeVistaView view(appearance);
            view.setMotionEnabled(true);
            view.paint(painter, QSizeF(frameSize), 1000, 1000);
        });
    }
    // The two scripted day stories, which the running window never supplies progress for.
    save("day-stories", [](QPainter& painter) {
        NativeVistaView view(VistaAppearance::day);
        view.paint(painter, QSizeF(frameSize), 1000, 1000);
        painter.setTransform(vistaGeometry(QSizeF(frameSize)).canvasToView);
        DayVistaMotion{1000, 0.64, 0.58}.draw(painter);
    });
    for (double at : {0.2, 0.5, 0.8, 1.5, 2.6}) {
        const std::string name = "crossfade-" + std::to_string(static_cast<int>(at * 10));
        save(name.c_str(), [at](QPainter& painter) {
            double now = 0;
            SceneClocks clocks{[&now] { return now; }, [&now] { return now + 1000; }};
            VistaCrossfade view(
                VistaAppearance::day, false, [] { return true; }, [] {}, false, nullptr, clocks);
            view.resize(frameSize);
            view.setWatching(true);
            now = at;
            view.paintBackdrop(painter, QSizeF(frameSize));
        });
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--snapshots") == 0) {
            writeSnapshots(QString::fromLocal8Bit(argv[i + 1]));
            return 0;
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
