/*
 * Resolves a layer name to a picture file, decodes it and paints it across the canvas. Drawing
 * runs through path lookup, cached load and paint, and ends silently when either of the first two
 * yields nothing. Decoded pictures sit in one process-wide map behind a mutex and are handed out
 * as shared const images, so colour changes must happen before a picture enters the map.
 */
#include "shell/scenery/vista_pictures.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <mutex>

#include <QDir>
#include <QFileInfo>
#include <QPainter>

#include "core/base/asset_locator.h"

namespace tarnbell {

namespace {

const QString WELCOME_PICTURE_FILE = QStringLiteral("81-welcome-two-tone-mineral.png");

struct ImageCache {
    std::mutex mutex;
    std::map<QString, std::shared_ptr<const QImage>> images;
};

ImageCache& imageCache() {
    static ImageCache cache;
    return cache;
}

// One channel's straight line through (dark, darkTo) and (light, lightTo), as an 8-bit table.
std::array<uchar, 256> toneLine(double dark, double darkTo, double light, double lightTo) {
    // The two tones must differ, or this divides by zero. Red gives (18 - 56) / (222 - 36) =
    // -19/93, so input 36 maps to 56, 222 to 18 and 0 to 63.
    const double scale = (lightTo - darkTo) / (light - dark);
    std::array<uchar, 256> table{};
    for (int v = 0; v < 256; ++v) {
        const double out = darkTo + (v - dark) * scale;
        // Clamping comes before the narrowing cast, which would otherwise wrap values outside
        // 0...255.
        table[static_cast<size_t>(v)] = static_cast<uchar>(std::clamp(std::lround(out), 0L, 255L));
    }
    return table;
}

}  // namespace

std::optional<QString> vistaPicturePath(const QString& name,
                                        const std::optional<QString>& resourceDirectory) {
    if (resourceDirectory)
        return QDir(*resourceDirectory).filePath(name + QStringLiteral(".png"));
    const std::string relative = "vista-layers/" + name.toStdString() + ".png";
    const std::optional<std::string> found = AssetLocator::find(relative);
    if (!found)
        return std::nullopt;
    return QString::fromStdString(*found);
}

QImage tintWelcomePicture(const QImage& image) {
    // The lines of -19/93, -43/165 and -11/36 through the two tones.
    static const std::array<uchar, 256> red = toneLine(36, 56, 222, 18);
    static const std::array<uchar, 256> green = toneLine(58, 73, 223, 30);
    static const std::array<uchar, 256> blue = toneLine(73, 84, 217, 40);
    // Unpremultiplied 32-bit pixels hold the true tones whatever the alpha, and let each row be
    // read as QRgb.
    QImage out = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            const QRgb p = row[x];
            row[x] = qRgba(red[qRed(p)], green[qGreen(p)], blue[qBlue(p)], qAlpha(p));
        }
    }
    return out;
}

std::shared_ptr<const QImage> loadVistaImage(const QString& path) {
    ImageCache& cache = imageCache();
    {
        std::lock_guard lock(cache.mutex);
        if (auto it = cache.images.find(path); it != cache.images.end())
            return it->second;
    }
    // Decoding runs with the lock released, so a slow file does not hold up lookups of other
    // pictures.
    QImage image(path);
    if (image.isNull())
        return nullptr;
    if (QFileInfo(path).fileName() == WELCOME_PICTURE_FILE)
        image = tintWelcomePicture(image);
    // Drawing premultiplied pixels is the fast path for every later blend.
    auto loaded =
        std::make_shared<const QImage>(image.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    // If the path was stored in the meantime, try_emplace keeps that entry and returns it, so
    // callers share one object.
    std::lock_guard lock(cache.mutex);
    return cache.images.try_emplace(path, std::move(loaded)).first->second;
}

void drawVistaRasterLayer(QPainter& painter, const QString& name,
                          const std::optional<QString>& resourceDirectory) {
    const std::optional<QString> path = vistaPicturePath(name, resourceDirectory);
    if (!path)
        return;
    const std::shared_ptr<const QImage> image = loadVistaImage(*path);
    if (!image)
        return;
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(0, 0, VISTA_CANVAS_WIDTH, VISTA_CANVAS_HEIGHT), *image);
    painter.restore();
}

}  // namespace tarnbell
