/*
 * Turns a single progress value into a frame of fireworks, keeping no animation state, so the same
 * progress and size give the same picture. A fixed table says when, where and in which colour each
 * burst starts. burstAge converts the overall progress into a burst's own age, and drawFireworks
 * skips the bursts whose age lies outside their life and derives position, length, size and fading
 * of the rest from it. dayOpacity and showsFireworks answer from the progress alone and draw
 * nothing.
 */
#include "shell/scenery/fireworks_vista_stage.h"

#include <algorithm>
#include <cmath>

#include <QColor>
#include <QPainter>
#include <QPen>

namespace tarnbell::FireworksVistaStage {

namespace {

enum class BurstColour { red, blue, gold, white };

struct Burst {
    double start;
    double x;
    double y;
    BurstColour colour;
};

constexpr Burst BURSTS[] = {
    {0.015, 0.18, 0.46, BurstColour::red},  {0.06, 0.80, 0.44, BurstColour::blue},
    {0.12, 0.48, 0.52, BurstColour::gold},  {0.20, 0.12, 0.30, BurstColour::white},
    {0.27, 0.88, 0.28, BurstColour::red},   {0.38, 0.33, 0.34, BurstColour::gold},
    {0.49, 0.69, 0.28, BurstColour::white}, {0.59, 0.17, 0.26, BurstColour::blue},
    {0.67, 0.83, 0.20, BurstColour::gold},
};

constexpr double BURST_LENGTH = 0.32;
constexpr int SPARKS = 32;

const QColor& fireworkRed() {
    static const QColor red = QColor::fromRgbF(0.76f, 0.025f, 0.1f);
    return red;
}

const QColor& fireworkGold() {
    static const QColor gold = QColor::fromRgbF(1.0f, 0.76f, 0.2f);
    return gold;
}

QColor colourOf(BurstColour c) {
    switch (c) {
        case BurstColour::red:
            return fireworkRed();
        case BurstColour::gold:
            return fireworkGold();
        case BurstColour::blue:
            return QColor::fromRgbF(0.2f, 0.55f, 1.0f);
        case BurstColour::white:
            return Qt::white;
    }
    return Qt::white;
}

}  // namespace

double dayOpacity(double progress) {
    const double p = std::clamp(progress, 0.0, 1.0);
    // Halfway through the fade, at p = 0.24, u is 0.5 and the opacity 1 - 0.25 * 2 = 0.5.
    const double u = std::clamp((p - 0.18) / 0.12, 0.0, 1.0);
    return 1 - u * u * (3 - 2 * u);
}

bool showsFireworks(bool celebrating, double progress) {
    const double p = std::clamp(progress, 0.0, 1.0);
    return celebrating && p > 0 && p < 1;
}

// The result is not clamped: negative means not yet lit, above 1 burnt out. Burst 1 at progress
// 0.22 gives (0.22 - 0.06) / 0.32 = 0.5. The index is not checked and must lie within the table.
double burstAge(int burst, double progress) {
    return (progress - BURSTS[burst].start) / BURST_LENGTH;
}

void fireworkStar(QPainterPath& path, double radius, double x, double y) {
    for (int k = 0; k < 10; ++k) {
        // Even corners are the points, odd ones the notches between them at 0.42 of the radius.
        const double r = k % 2 == 0 ? radius : 0.42 * radius;
        // Clockwise from straight up, in steps of 36 degrees (y grows downwards).
        const double a = -M_PI / 2 + k * M_PI / 5;
        const QPointF point(x + r * std::cos(a), y + r * std::sin(a));
        if (k == 0) {
            path.moveTo(point);
        } else {
            path.lineTo(point);
        }
    }
    path.closeSubpath();
}

void drawFireworks(QPainter& painter, const QSizeF& size, double progress) {
    const double W = size.width();
    const double H = size.height();
    const double lw = std::max(W / 550, 1.0);
    const double k = 0.004 * W;
    const double m = std::min(W, H);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    // Kept because setOpacity replaces the painter's opacity; multiplying by it lets a caller fade
    // the whole show.
    const double baseOpacity = painter.opacity();
    for (int i = 0; i < 9; ++i) {
        const Burst& b = BURSTS[i];
        const int f = 7 * i;
        const double h = burstAge(i, progress);
        if (!(h > 0 && h < 1))
            continue;
        const double R = m * (0.24 + 0.025 * (i % 3));
        const QColor colour = colourOf(b.colour);
        // Sparks shoot out fast and slow down: at h = 0.5 the head has covered 1 - 0.125 = 0.875
        // of its way. The tail follows 0.13 behind and waits at the centre until the head is that
        // far out.
        const double g = 1 - std::pow(1 - h, 3);
        const double tail = std::max(g - 0.13, 0.0);
        const double cx = W * b.x;
        const double cy = H * b.y;

        QList<QLineF> white;
        QList<QLineF> tinted;
        QPainterPath stars;
        stars.setFillRule(Qt::WindingFill);
        for (int j = 0; j < SPARKS; ++j) {
            const double a = 0.63 * i + 2 * M_PI * j / SPARKS;
            // Varies the spark lengths from 0.78 to 1.00 of R without a random source, which would
            // make them flicker from frame to frame.
            const double L = R * (0.78 + ((f + 17 * j) % 23) / 100.0);
            // The term in h * h lets the sparks sink as they age, the heads slightly more than the
            // tails.
            const QPointF head(cx + g * L * std::cos(a),
                               cy + g * L * std::sin(a) + 0.1 * H * h * h);
            const QPointF end(cx + tail * L * std::cos(a),
                              cy + tail * L * std::sin(a) + 0.085 * H * h * h);
            (j % 3 == 0 ? white : tinted).append(QLineF(end, head));
            if (j % 4 == 0)
                fireworkStar(stars, k * (1 - h), head.x(), head.y());
        }

        painter.setOpacity(baseOpacity * std::pow(1 - h, 0.8));
        // The glow: every mark once more, wider and faint in the burst's colour, beneath it. A
        // blurred shadow per burst costs more than a frame at 30 a second can spare; the faint
        // wide pass also softens the edges of the lines, which are drawn without antialiasing
        // for the same reason.
        QColor glow = colour;
        glow.setAlphaF(0.8f * 0.3f);
        painter.setPen(QPen(glow, lw * 2.2, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin));
        painter.drawLines(white);
        painter.drawLines(tinted);

        QPen pen(Qt::white, lw, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
        pen.setMiterLimit(10);
        painter.setPen(pen);
        painter.drawLines(white);
        pen.setColor(colour);
        painter.setPen(pen);
        painter.drawLines(tinted);
        // Only the stars are smoothed; the hint goes off again so that the next burst's lines stay
        // cheap.
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.fillPath(stars, fireworkGold());
        painter.setRenderHint(QPainter::Antialiasing, false);
    }
    painter.restore();
}

}  // namespace tarnbell::FireworksVistaStage
