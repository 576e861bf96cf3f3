// Writes PNG snapshots of skit scenes so that anyone can look at what the code draws:
//
//   skit_snapshots <folder> [kind] [variant]
//
// One image per kind and variant (or the one asked for) at several moments, in both themes,
// over a plain backdrop at half the vista canvas's size.

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>
#include <string>

#include "shell/skits/navy_programme_canvas.h"
#include "shell/skits/navy_story_catalogue.h"

using namespace tarnbell;

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: skit_snapshots <folder> [kind] [variant]\n");
        return 2;
    }
    QDir folder(QString::fromLocal8Bit(argv[1]));
    folder.mkpath(".");
    std::optional<NavyProgrammeKind> only;
    if (argc > 2) {
        only = navyProgrammeKindFromRaw(argv[2]);
        if (!only) {
            std::fprintf(stderr, "unknown kind %s\n", argv[2]);
            return 2;
        }
    }
    const int onlyVariant = argc > 3 ? std::atoi(argv[3]) : -1;
    const int columns = 4, rows = 3;
    for (NavyProgrammeKind kind : allNavyProgrammeKinds()) {
        if (only && kind != *only)
            continue;
        int variants = int(NavyStoryVariant::variants(kind).size());
        for (int v = 0; v < variants; ++v) {
            if (onlyVariant >= 0 && v != onlyVariant)
                continue;
            for (TheatreTheme theme : kAllTheatreThemes) {
                const double cell = 0.5;
                QImage sheet(int(1536 * cell * columns), int(1024 * cell * rows),
                             QImage::Format_ARGB32_Premultiplied);
                sheet.fill(theme == TheatreTheme::color ? QColor(178, 196, 186)
                                                        : QColor(120, 132, 138));
                QPainter painter(&sheet);
                painter.setRenderHint(QPainter::Antialiasing);
                for (int i = 0; i < columns * rows; ++i) {
                    double t = durationOf(kind) * (i + 0.5) / (columns * rows);
                    painter.save();
                    painter.translate((i % columns) * 1536 * cell, (i / columns) * 1024 * cell);
                    painter.scale(cell, cell);
                    painter.setPen(QPen(Qt::black, 2));
                    painter.drawRect(QRectF(0, 0, 1536, 1024));
                    painter.drawLine(QPointF(0, 960), QPointF(1536, 960));
                    painter.drawText(QPointF(20, 40), QString("t = %1").arg(t, 0, 'f', 1));
                    NavyProgrammeCanvas canvas;
                    canvas.event = {0, kind, v, true, 1.3};
                    canvas.time = t;
                    canvas.theme = theme;
                    canvas.groundOffset = 0;
                    canvas.slingshotTarget = QPointF(900, 120);
                    canvas.draw(painter);
                    painter.restore();
                }
                painter.end();
                QString name =
                    QString("%1-%2-%3.png")
                        .arg(QString::fromUtf8(rawValue(kind).data(), int(rawValue(kind).size())))
                        .arg(v)
                        .arg(
                            QString::fromUtf8(rawValue(theme).data(), int(rawValue(theme).size())));
                sheet.save(folder.filePath(name));
            }
        }
    }
    return 0;
}
