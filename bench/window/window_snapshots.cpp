// Writes PNG snapshots of the main window in each phase, offscreen, at chosen moments, so that
// anyone can look at what the window draws:
//
//   QT_QPA_PLATFORM=offscreen build/bench/bench/window_snapshots <folder>

#include <QApplication>
#include <QDir>

#include <cstdio>

#include <utility>

#include "bench/window/window_scenes.h"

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
    return 0;
}
