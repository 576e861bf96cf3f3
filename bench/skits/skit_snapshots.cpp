// Writes PNG snapshots of skit scenes so that anyone can look at what the code draws:
//
//   skit_snapshots [--picture] <folder> [kind] [variant] [x y width height]
//
// One image per kind and variant (or the one asked for) at twelve moments, in both themes, over
// a plain backdrop (or, with --picture, over the theme's own day picture, to see the skits
// against the road and the cliff): the whole vista canvas at half size, or the given region of
// it enlarged.

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "shell/scenery/native_vista_view.h"
#include "shell/scenery/vista_pictures.h"
#include "shell/skits/programme_canvas.h"
#include "shell/skits/story_catalogue.h"

using namespace tarnbell;

// Turns the positional arguments into a folder, an optional filter and a region, then walks every
// kind, variant and theme that passes the filter. Each combination gets its own sheet of four
// columns by three rows, and a single painter fills the cells from the earliest moment to the
// latest before the sheet is saved. Nested painter saves keep one cell's offset, clip and scale
// from leaking into the next.
int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const bool picture = argc > 1 && std::string(argv[1]) == "--picture";
    // Dropping the flag shifts the rest down, so argv[1] is the folder and the later indexes hold
    // with or without --picture.
    if (picture) {
        --argc;
        ++argv;
    }
    if (argc < 2) {
        std::fprintf(
            stderr,
            "usage: skit_snapshots [--picture] <folder> [kind] [variant] [x y width height]\n");
        return 2;
    }
    QDir folder(QString::fromLocal8Bit(argv[1]));
    folder.mkpath(".");
    std::optional<ProgrammeKind> only;
    if (argc > 2) {
        only = programmeKindFromRaw(argv[2]);
        if (!only) {
            std::fprintf(stderr, "unknown kind %s\n", argv[2]);
            return 2;
        }
    }
    // -1 stands for all variants. atoi turns text that is not a number into 0, which selects the
    // first variant.
    const int onlyVariant = argc > 3 ? std::atoi(argv[3]) : -1;
    const int columns = 4, rows = 3;
    QRectF region(0, 0, 1536, 1024);
    // argc is 8 only when the folder, kind, variant and all four region numbers are given; with
    // fewer, the whole canvas is drawn.
    if (argc > 7)
        region =
            QRectF(std::atof(argv[4]), std::atof(argv[5]), std::atof(argv[6]), std::atof(argv[7]));
    // A scale factor, not a size: a region 210 wide gets 2, making its cell 420 pixels wide. The
    // default 0.5 gives cells of 768 x 512 and a sheet of 3072 x 1536.
    const double cell = argc > 7 ? 420 / region.width() : 0.5;
    for (ProgrammeKind kind : allProgrammeKinds()) {
        if (only && kind != *only)
            continue;
        int variants = int(StoryVariant::variants(kind).size());
        for (int v = 0; v < variants; ++v) {
            if (onlyVariant >= 0 && v != onlyVariant)
                continue;
            for (TheatreTheme theme : ALL_THEATRE_THEMES) {
                QImage sheet(int(region.width() * cell * columns),
                             int(region.height() * cell * rows),
                             QImage::Format_ARGB32_Premultiplied);
                sheet.fill(theme == TheatreTheme::color ? QColor(178, 196, 186)
                                                        : QColor(120, 132, 138));
                QPainter painter(&sheet);
                painter.setRenderHint(QPainter::Antialiasing);
                for (int i = 0; i < columns * rows; ++i) {
                    // Samples the middle of twelve equal slices, so a 12 second scene is drawn at
                    // 0.5, 1.5 and so on to 11.5, never at its exact start or end.
                    double t = durationOf(kind) * (i + 0.5) / (columns * rows);
                    painter.save();
                    painter.translate((i % columns) * region.width() * cell,
                                      (i / columns) * region.height() * cell);
                    // Set in sheet pixels, before the scaling, so that drawing beyond the region
                    // cannot spill into neighbouring cells.
                    painter.setClipRect(
                        QRectF(0, 0, region.width() * cell, region.height() * cell));
                    // This inner save lets the border and time label be drawn later in unscaled
                    // pixels, still inside the cell's offset and clip.
                    painter.save();
                    painter.scale(cell, cell);
                    painter.translate(-region.topLeft());
                    if (picture) {
                        drawVistaRasterLayer(
                            painter,
                            dayVistaLayer(theme == TheatreTheme::color ? VistaAppearance::day
                                                                       : VistaAppearance::welcome));
                    } else {
                        painter.setPen(QPen(QColor(90, 90, 90), 1));
                        painter.drawLine(QPointF(0, 1006), QPointF(1536, 1006));
                    }
                    ProgrammeCanvas canvas;
                    canvas.event = {0, kind, v, true, 1.3};
                    canvas.time = t;
                    canvas.theme = theme;
                    canvas.groundOffset = 0;
                    canvas.slingshotTarget = QPointF(900, 120);
                    canvas.draw(painter);
                    painter.restore();
                    painter.setPen(QPen(Qt::black, 1));
                    painter.drawRect(QRectF(0, 0, region.width() * cell, region.height() * cell));
                    painter.drawText(QPointF(8, 16), QString("t = %1").arg(t, 0, 'f', 1));
                    painter.restore();
                }
                painter.end();
                // The name carries neither the region nor --picture, so another run into the same
                // folder replaces the sheets of the same kind, variant and theme.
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
