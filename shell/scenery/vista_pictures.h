#pragma once

#include <memory>
#include <optional>

#include <QImage>
#include <QString>

class QPainter;

namespace tarnbell {

// The vista canvas every picture, overlay and skit draws in: x to the right, y downwards.
inline constexpr double VISTA_CANVAS_WIDTH = 1536;
inline constexpr double VISTA_CANVAS_HEIGHT = 1024;

// The picture file of a layer: `<directory>/<name>.png` when a directory is given (taken even
// if no such file exists), otherwise "vista-layers/<name>.png" among the application's
// resources, or none when it is not there.
std::optional<QString> vistaPicturePath(const QString& name,
                                        const std::optional<QString>& resourceDirectory);

// The picture at `path`, decoded once per process and kept; the same object on every later call.
// A file named exactly "81-welcome-two-tone-mineral.png" is tinted on load. A failed load keeps
// nothing, so the next call tries again. Main thread.
std::shared_ptr<const QImage> loadVistaImage(const QString& path);

// Maps each colour channel of the two-tone welcome picture by its own straight line: the dark
// tone (36, 58, 73) becomes (56, 73, 84) and the light tone (222, 223, 217) becomes
// (18, 30, 40). Alpha is untouched; results clamp to 0...255.
QImage tintWelcomePicture(const QImage& image);

// Draws the layer's picture stretched over the whole canvas (0, 0, 1536, 1024) in the painter's
// current coordinates; draws nothing when the picture is missing or unreadable.
void drawVistaRasterLayer(QPainter& painter, const QString& name,
                          const std::optional<QString>& resourceDirectory = std::nullopt);

}  // namespace tarnbell
