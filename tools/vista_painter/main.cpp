// Paints the landscape pictures into a folder (normally resources/vista-layers).

#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>

#include "palette_quantizer.h"
#include "valley.h"

// Paints each entry of a fixed layer table and writes it as a PNG of at most 256 colours into the
// folder named by the single argument. One Valley is built first and lent to the painters that
// need its shapes, so their layers line up. Each picture is painted, halved if asked, reduced to a
// palette and written before the next one starts. The first failed write ends the run with code 1
// and leaves the files already written in place; a wrong argument count gives 2.
int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: vista_painter <output folder>\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    // mkpath also makes missing parent folders, so a nested path works on the first run.
    if (!out.exists() && !QDir().mkpath(out.path())) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    const vista::Valley valley;
    // Soft layers carry no detail worth full resolution; the application stretches every layer
    // over the whole canvas anyway.
    struct Layer {
        const char* name;
        std::function<QImage()> paint;
        bool half = false;
        bool dither = false;
    };
    // The lambdas hold valley by reference, so it must outlive this list. An entry that leaves out
    // the flags gets full size and no dithering.
    const std::vector<Layer> layers = {
        {"00-sky-stars-milky-way", [] { return vista::paintNightSky(true); }, false, true},
        {"00-sky-stars-milky-way-glasslight", [] { return vista::paintNightSky(false); }, false,
         true},
        {"10-valley-atmosphere-haze", [&] { return vista::paintValleyHaze(valley); }, true},
        {"20-half-dome", [&] { return vista::paintNightHalfDome(valley); }},
        // Broad dim gradients: without dithering the palette turns them into flat bands.
        {"25-distant-right-ridge", [&] { return vista::paintNightRidge(valley); }, false, true},
        {"30-el-capitan", [&] { return vista::paintNightElCapitan(valley); }, false, true},
        {"40-cathedral-rocks", [&] { return vista::paintNightCathedral(valley); }},
        {"41-el-cap-rim-repair", [&] { return vista::paintElCapRim(valley); }},
        {"42-depth-mist", [&] { return vista::paintDepthMist(valley); }, true},
        {"45-bridalveil-static", [&] { return vista::paintNightFall(valley); }},
        {"50-back-treeline", [&] { return vista::paintBackTreeline(valley); }},
        {"60-front-forest", [&] { return vista::paintFrontForest(valley); }},
        {"70-campfire-anchor", [] { return vista::paintCampfireAnchor(); }},
        {"71-el-cap-surface-cleanup", [&] { return vista::paintElCapSurface(valley); }},
        {"80-daytime-approved", [&] { return vista::paintDay(valley); }, false, true},
        {"81-welcome-two-tone-mineral", [] { return vista::paintWelcome(); }},
    };
    for (const Layer& layer : layers) {
        QImage image = layer.paint();
        if (layer.half) {
            // Halving comes before the palette, because smooth scaling blends neighbouring pixels
            // into new colours that the palette then has to cover.
            image = image.scaled(image.size() / 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        }
        const QImage indexed = vista::toIndexed(image, layer.dither);
        const QString path = out.filePath(QString::fromLatin1(layer.name) + ".png");
        QImageWriter writer(path, "png");
        writer.setQuality(0);  // the PNG writer reads quality 0 as its strongest deflate
        if (!writer.write(indexed)) {
            std::fprintf(stderr, "cannot write %s: %s\n", qPrintable(path),
                         qPrintable(writer.errorString()));
            return 1;
        }
        std::printf("%s\n", qPrintable(path));
    }
    return 0;
}
