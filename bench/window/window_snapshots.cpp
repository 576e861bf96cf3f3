// Writes PNG snapshots of the main window in each phase, offscreen, at chosen moments, so that
// anyone can look at what the window draws:
//
//   QT_QPA_PLATFORM=offscreen build/bench/bench/window_snapshots <folder>

#include <QApplication>
#include <QDir>

#include <cmath>
#include <cstdio>

#include <utility>

#include "bench/window/window_scenes.h"
#include "shell/scenery/vista_crossfade.h"

using namespace tarnbell;
using namespace tarnbell::bench;

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: window_snapshots <folder>\n");
        return 2;
    }
    QDir folder(QString::fromLocal8Bit(argv[1]));
    folder.mkpath(".");
    for (const WindowScene& scene : windowScenes()) {
        WindowSceneRig rig(scene);
        WindowSceneRig::run(300);
        for (double after : {0.0, 12.0}) {
            QImage image(1024, 672, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::black);
            rig.render(image, 800000000 + after);
            const QString name =
                QStringLiteral("%1-%2s.png").arg(QString::fromLatin1(scene.name)).arg(after);
            if (!image.save(folder.filePath(name))) {
                std::fprintf(stderr, "could not write %s\n", qPrintable(folder.filePath(name)));
                return 1;
            }
            std::printf("%s\n", qPrintable(folder.filePath(name)));
        }
    }
    // Each popover of the header, open over the compose plate and over the openings list.
    const std::pair<WindowPopoverKind, const char*> popovers[] = {
        {WindowPopoverKind::emailPreview, "email-preview"},
        {WindowPopoverKind::cartStatus, "cart-status"},
        {WindowPopoverKind::account, "account"}};
    for (const WindowScene* scene : {&windowScenes()[0], &windowScenes()[3]}) {
        for (const auto& [kind, label] : popovers) {
            WindowSceneRig rig(*scene);
            rig.view().setPopoverShown(kind, true);
            WindowSceneRig::run(100);
            QImage image(1024, 672, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::black);
            rig.render(image, 800000012);
            const QString name =
                QStringLiteral("%1-popover-%2.png")
                    .arg(QString::fromLatin1(scene->name), QString::fromLatin1(label));
            if (!image.save(folder.filePath(name)))
                return 1;
            std::printf("%s\n", qPrintable(folder.filePath(name)));
            rig.view().setPopoverShown(kind, false);
        }
    }
    // The compose window with the skit programme playing over its landscape: the stage runs on
    // the scene's clock, stepped until each lane has played into its first events.
    {
        WindowSceneRig rig(windowScenes()[0]);
        WindowSceneRig::run(300);  // the window is seen, so the lanes start
        SkitPlayer& skits = rig.view().vista()->skits();
        const double start = 800000000;
        int shots = 0;
        for (double t = start; t < start + 400 && shots < 6; t += 0.25) {
            rig.setTime(t);
            skits.runDueWork();
            // A picture every 20 s while a lane plays something.
            const bool playing = skits.stage().activeEvent(ProgrammeLane::floor) ||
                                 skits.stage().activeEvent(ProgrammeLane::cliff);
            if (!playing || std::fmod(t - start, 20) != 0)
                continue;
            QImage image(1024, 672, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::black);
            rig.render(image, t);
            const QString name = QStringLiteral("compose-skits-%1s.png").arg(int(t - start));
            if (!image.save(folder.filePath(name)))
                return 1;
            std::printf("%s\n", qPrintable(folder.filePath(name)));
            ++shots;
        }
    }
    return 0;
}
