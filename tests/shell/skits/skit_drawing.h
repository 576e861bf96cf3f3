#pragma once

#include <QImage>
#include <QPainter>

#include <functional>

namespace tarnbell::testing {

// What a drawer must leave as it found it.
struct PainterState {
    QTransform transform;
    double opacity;
    QPen pen;
    QBrush brush;
    bool clipping;
    QPainter::RenderHints hints;

    explicit PainterState(const QPainter& p)
        : transform(p.transform()),
          opacity(p.opacity()),
          pen(p.pen()),
          brush(p.brush()),
          clipping(p.hasClipping()),
          hints(p.renderHints()) {}

    bool operator==(const PainterState& o) const {
        return transform == o.transform && opacity == o.opacity && pen == o.pen &&
               brush == o.brush && clipping == o.clipping && hints == o.hints;
    }
};

struct Drawn {
    int inkedPixels = 0;
    bool painterUnchanged = false;
    QImage image;
};

// Draws into a transparent image of a region of the vista canvas (the whole canvas unless told),
// scaled by `scale`, with a painter state of the caller's own that the drawer must keep.
inline Drawn drawOnCanvas(const std::function<void(QPainter&)>& draw, double scale = 0.5,
                          QRectF region = QRectF(0, 0, 1536, 1024)) {
    QImage image(int(region.width() * scale), int(region.height() * scale),
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.scale(scale, scale);
    painter.translate(-region.topLeft());
    painter.setOpacity(0.9);
    painter.setPen(QPen(Qt::red, 3));
    painter.setBrush(Qt::green);
    PainterState before(painter);
    draw(painter);
    Drawn drawn;
    drawn.painterUnchanged = PainterState(painter) == before;
    painter.end();
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            drawn.inkedPixels += qAlpha(line[x]) > 0;
    }
    drawn.image = image;
    return drawn;
}

}  // namespace tarnbell::testing
