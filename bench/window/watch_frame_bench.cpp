// Time per frame of the watch sky at the main window's size (1024 x 672): the physics step and
// the whole drawing (stars, six planets with captions, two activity panels, the pill), over
// frames spread across a minute of drift. Reports the median and the 99th percentile, and writes
// PNG snapshots of chosen moments (launch, flight, panels unrolling and open, the planets up
// close) into the folder given.
//
//   watch_frame_bench [frames] [snapshot folder]

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "shell/window/views/watch_view.h"
#include "shell/window/window_model.h"

using namespace tarnbell;

namespace {

Card card(const std::string& campground, const std::string& site, const std::string& day) {
    Card c;
    c.campground = campground;
    c.site = site;
    c.startISO = day;
    c.endISO = day;
    c.keys = {"1|" + site + "|" + day};
    return c;
}

QImage backed(const QImage& frame, double zoom = 1, QRectF crop = {}) {
    if (crop.isEmpty()) {
        crop = QRectF(QPointF(0, 0), frame.size());
    }
    QImage image((crop.size() * zoom).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(0x18, 0x14, 0x1A));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(QPointF(0, 0), crop.size() * zoom), frame, crop);
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int frames = argc > 1 ? std::max(100, std::atoi(argv[1])) : 2000;
    const QString folder = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();

    double now = 1800000000;
    double mono = 1000;
    WindowModel model([&] { return now; }, QTimeZone("America/Los_Angeles"));
    model.setPlanetLaunch(PlanetLaunch{{3, 0, 5, 1, 4, 2}, {0.9, 1.1, 1.3, 0.8, 1.0, 1.2}});
    const char* places[] = {"Upper Pines", "Lower Pines", "North Pines",
                            "Wawona",      "Camp 4",      "Tuolumne Meadows"};
    std::vector<WatchRow> rows;
    for (int i = 0; i < 6; ++i) {
        rows.push_back(WatchRow("2026-07-0" + std::to_string(3 + i % 3), "2026-07-12", 2, places[i],
                                i == 4, std::nullopt));
    }
    model.setWatchRows(rows);
    model.setRunning(true);
    for (int i = 0; i < 6; ++i) {
        model.recordCheck(WatchCheckResult::checked, places[i], "2026-07");
    }
    model.recordCheck(WatchCheckResult::delayed, "Wawona", "");
    model.updateCards({});
    model.updateNearby({}, "2026-07-01..2026-07-20");
    model.updateNearby({card("Upper Pines", "12", "2026-07-14"),
                        card("Upper Pines", "40", "2026-07-15"), card("Wawona", "7", "2026-07-16")},
                       "2026-07-01..2026-07-20");
    model.setLaunchOrigins(
        {{420, 560}, {450, 570}, {480, 580}, {510, 590}, {540, 600}, {570, 610}});

    WatchView view(model, QColor(0xE0, 0x8D, 0x5A), nullptr, [&] { return mono; });
    view.resize(1024, 672);
    view.launchPlanets(mono);
    const double launched = mono;

    std::vector<QImage> shots;
    std::vector<QString> names;
    auto shoot = [&](const QString& name, QImage image) {
        names.push_back(name);
        shots.push_back(std::move(image));
    };
    // The flight: planets held at their origins, then on their way.
    shoot("watch_launch_start", backed(view.renderFrame(now, launched + 0.1)));
    for (int i = 0; i < 10; ++i) {
        now += 1.0 / 30;
        mono += 1.0 / 30;
        view.advanceSky(now, mono);
    }
    shoot("watch_launch_flight", backed(view.renderFrame(now, mono)));
    for (int i = 0; i < 90; ++i) {
        now += 1.0 / 30;
        mono += 1.0 / 30;
        view.advanceSky(now, mono);
    }
    now += 3;  // the staggered lines have all arrived
    model.openPanel(0, now);
    model.openPanel(3, now);
    shoot("watch_panels_unrolling", backed(view.renderFrame(now + 0.12, mono)));
    now += 1;
    for (int i = 0; i < 60; ++i) {
        now += 1.0 / 30;
        mono += 1.0 / 30;
        view.advanceSky(now, mono);
    }
    shoot("watch_panels_open", backed(view.renderFrame(now, mono)));
    const WatchView::Frame frame = view.frameAt(now, mono);
    for (size_t i = 0; i < frame.planets.size(); ++i) {
        const QPointF c = frame.planets[i].center;
        shoot(QString("watch_planet_%1").arg(i),
              backed(view.renderFrame(now, mono), 6, QRectF(c.x() - 40, c.y() - 20, 80, 66)));
    }

    QImage image(1024, 672, QImage::Format_ARGB32_Premultiplied);
    // Wall time per frame, and the processor time of the whole process (Qt's raster engine
    // hands tall fills to helper threads, which wall time on a busy machine overstates).
    auto cpuMicros = [] {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
    };
    std::vector<double> micros;
    std::vector<double> cpu;
    micros.reserve(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        now += 1.0 / 30;
        mono += 1.0 / 30;
        if (i % 240 == 0) {
            // A push now and then keeps the physics busy, as clicks do.
            view.tapPlanet(i / 240 % 6, QPointF(0.6, -0.8));
        }
        image.fill(Qt::transparent);
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = cpuMicros();
        view.advanceSky(now, mono);
        {
            QPainter painter(&image);
            view.paintFrame(painter, view.frameAt(now, mono));
        }
        const auto end = std::chrono::steady_clock::now();
        cpu.push_back(cpuMicros() - cpuStart);
        micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    auto report = [](const char* what, std::vector<double> v) {
        std::sort(v.begin(), v.end());
        auto at = [&](double q) {
            return v[std::min(v.size() - 1, static_cast<size_t>(q * v.size()))];
        };
        std::printf("%s: median %.3f ms  p99 %.3f ms  max %.3f ms\n", what, at(0.5) / 1000,
                    at(0.99) / 1000, v.back() / 1000);
    };
    std::printf("watch sky, 1024 x 672, six planets, two open panels, %d frames\n", frames);
    report("wall", micros);
    report("processor", cpu);

    if (!folder.isEmpty()) {
        QDir().mkpath(folder);
        for (size_t i = 0; i < shots.size(); ++i) {
            shots[i].save(QDir(folder).filePath(names[i] + ".png"));
        }
        std::printf("snapshots in %s\n", folder.toLocal8Bit().constData());
    }
    return 0;
}
