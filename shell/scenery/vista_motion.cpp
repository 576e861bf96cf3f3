/*
 * Draws the moving overlays of the day and night landscapes in fixed canvas coordinates, and looks
 * up the height of the skyline. Every moving value is a pure function of the time t, so no state
 * is carried between frames and a given t gives the same picture. The two draw methods pass t to
 * the phase, opacity and path functions and hand the results to the drawing helpers. The caller
 * must already have scaled the painter to canvas coordinates.
 */
#include "shell/scenery/vista_motion.h"

#include "shell/scenery/day_vista_stories.h"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QPainterPath>
#include <QPen>

namespace tarnbell {

namespace {

// Canvas y of the skyline, one sample for each 8 units of width, taken at the middle of its
// column: entry i belongs to x = 8i + 4, so the 192 entries span 1536 units. vistaSkylineY relies
// on this spacing and on the count.
constexpr double SKYLINE[192] = {
    513.6, 514.8, 515.6, 517.6, 518.8, 519.6, 521.6, 522.8, 523.6, 525.6, 526.8, 527.6, 528.8,
    529.6, 530.8, 532.4, 533.6, 534.8, 535.6, 536.8, 537.6, 538.8, 540.4, 541.6, 542.8, 543.6,
    544.4, 544.8, 545.6, 546.8, 547.6, 548.8, 549.6, 567.6, 611.6, 654.4, 696.4, 721.6, 732.4,
    743.6, 755.6, 766.4, 775.6, 782.4, 788.8, 795.6, 802.4, 809.6, 816.4, 823.6, 830.4, 832.8,
    835.6, 838.8, 841.6, 844.8, 847.6, 851.6, 868.4, 885.6, 889.6, 889.6, 889.6, 889.6, 889.6,
    889.6, 889.6, 889.6, 889.6, 937.6, 960.4, 959.6, 948.8, 943.6, 944.4, 958.8, 960.8, 965.6,
    965.6, 957.6, 951.6, 952.4, 954.8, 955.2, 961.6, 954.8, 957.6, 956.8, 967.2, 962.4, 961.6,
    959.2, 955.6, 960.8, 960.8, 900.4, 890.4, 871.6, 845.6, 821.6, 797.6, 774.8, 773.6, 771.6,
    770.8, 770.8, 771.6, 772.8, 774.4, 775.6, 779.6, 784.4, 789.6, 794.4, 800.4, 809.6, 819.6,
    829.6, 839.6, 850.4, 851.6, 852.8, 851.6, 849.6, 847.6, 845.6, 843.6, 841.6, 838.8, 836.8,
    833.6, 831.6, 829.6, 826.8, 824.8, 823.6, 823.6, 823.6, 823.6, 822.4, 802.4, 781.6, 761.6,
    754.8, 750.8, 746.8, 745.6, 746.4, 747.6, 748.8, 734.4, 717.6, 700.4, 687.6, 675.6, 663.6,
    645.6, 633.6, 631.6, 628.8, 625.6, 625.6, 630.4, 636.4, 643.6, 649.6, 649.6, 649.6, 630.4,
    607.6, 606.8, 605.6, 605.6, 608.4, 615.6, 621.6, 628.4, 633.6, 637.6, 642.4, 646.4, 650.8,
    654.8, 658.4, 662.4, 665.6, 669.6, 672.4, 665.6, 659.6, 652.4, 645.6,
};

// Points run from the foot upwards, y falling as the smoke rises. The first is the anchor that
// smokePlumePath scales about, so the order matters.
constexpr double PLUME_A[7][2] = {{519, 969}, {510, 957}, {526, 946}, {517, 934},
                                  {510, 925}, {523, 916}, {518, 905}};
constexpr double PLUME_B[7][2] = {{521, 970}, {531, 958}, {516, 947}, {525, 934},
                                  {532, 924}, {521, 914}, {527, 903}};

QColor rgb8(int r, int g, int b, double opacity = 1) {
    QColor c(r, g, b);
    c.setAlphaF(static_cast<float>(opacity));
    return c;
}

QColor rgbF(double r, double g, double b, double opacity = 1) {
    return QColor::fromRgbF(static_cast<float>(r), static_cast<float>(g), static_cast<float>(b),
                            static_cast<float>(opacity));
}

QPen roundPen(const QColor& color, double width) {
    QPen pen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    return pen;
}

void drawWaterfallStreaks(QPainter& painter, double t) {
    QPainterPath cool(QPointF(1314, 681));
    cool.cubicTo(QPointF(1312, 746), QPointF(1305, 821), QPointF(1299, 905));
    QPen coolPen = roundPen(rgb8(127, 170, 190, 0.24), 2);
    setCanvasDash(coolPen, 18, 58, coolStreakDashPhase(t));
    painter.strokePath(cool, coolPen);

    QPainterPath warm(QPointF(1310, 687));
    warm.cubicTo(QPointF(1308, 753), QPointF(1303, 827), QPointF(1297, 899));
    QPen warmPen = roundPen(rgb8(255, 243, 210, 0.38), 1.25);
    setCanvasDash(warmPen, 11, 71, warmStreakDashPhase(t));
    painter.strokePath(warm, warmPen);
}

void drawNightFall(QPainter& painter, double t) {
    QPainterPath path(QPointF(1304, 810));
    path.cubicTo(QPointF(1300, 813), QPointF(1292, 817), QPointF(1286, 820));
    path.cubicTo(QPointF(1284, 826), QPointF(1281, 833), QPointF(1279, 840));
    path.cubicTo(QPointF(1278, 849), QPointF(1276, 857), QPointF(1274, 866));
    path.cubicTo(QPointF(1272, 876), QPointF(1270, 885), QPointF(1270, 894));
    path.cubicTo(QPointF(1270, 903), QPointF(1273, 909), QPointF(1273, 914));
    QPen pen = roundPen(rgb8(216, 221, 229, nightFallOpacity(t)), 0.82);
    setCanvasDash(pen, 7, 33, nightFallDashPhase(t));
    painter.strokePath(path, pen);
}

void drawCampfire(QPainter& painter, double t) {
    const CampfireMotion m = campfireMotion(t);
    painter.save();
    // Multiplies the opacity already set, so a fade applied by the caller carries over to the
    // glow.
    painter.setOpacity(painter.opacity() * m.flicker * 0.12);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 149, 0));  // the desktop's orange accent
    painter.drawEllipse(QRectF(501, 970, 36, 20));
    painter.restore();

    painter.save();
    painter.setOpacity(painter.opacity() * 0.7);
    // Scales about the foot of the flame at (519, 980): points with y = 980 stay on the ground
    // while the tip stretches. With a lift of 1.068 the outer tip at 969.8 moves to about 969.1.
    // The sway sits inside the scaling and shifts the whole flame sideways.
    painter.translate(519, 980);
    painter.scale(m.flicker, m.lift);
    painter.translate(m.sway - 519, -980);
    QPainterPath outer(QPointF(516.1, 980));
    outer.cubicTo(QPointF(514.7, 975.9), QPointF(518, 973.8), QPointF(518.1, 969.8));
    outer.cubicTo(QPointF(522.2, 973), QPointF(523.4, 976.2), QPointF(521.2, 980));
    outer.closeSubpath();
    painter.fillPath(outer, rgbF(0.95, 0.43, 0.18));
    QPainterPath inner(QPointF(518.2, 980));
    inner.cubicTo(QPointF(517.4, 977.2), QPointF(519.4, 975.8), QPointF(519.5, 973.8));
    inner.cubicTo(QPointF(521.4, 976), QPointF(521.4, 978.2), QPointF(520.2, 980));
    inner.closeSubpath();
    painter.fillPath(inner, rgbF(1, 0.8, 0.4));
    painter.restore();
}

void drawSmokePlume(QPainter& painter, double t, const double (*points)[2], int count,
                    double period, double phase) {
    const double u = smokeCycle(t, period, phase);
    const QPen pen = roundPen(rgbF(0.72, 0.76, 0.8, smokeOpacity(u)), 1.26);
    painter.strokePath(smokePlumePath(points, count, u), pen);
}

}  // namespace

// Uses floor rather than truncation, so negative input also lands in 0 to 1: -0.25 gives 0.75.
double fract(double x) {
    return x - std::floor(x);
}

double coolStreakDashPhase(double t) {
    // 152 is twice the cool dash period of 18 + 58, so the pattern looks the same when the cycle
    // wraps every 5.5 s.
    return -152 * fract(t / 5.5);
}
double warmStreakDashPhase(double t) {
    // Same 5.5 s cycle as the cool streak but 0.44 of a turn ahead, so the two do not move in
    // step.
    return -152 * fract(fract(t / 5.5) + 0.44);
}

double nightFallOpacity(double t) {
    // Swings between about 0.235 and 0.353, so the fall never disappears.
    return (0.7 + 0.14 * std::sin(2 * M_PI * t / 5.6)) * 0.42;
}
double nightFallDashPhase(double t) {
    // 120 is three dash periods of 7 + 33, which hides the wrap.
    return -120 * fract(t / 4.3);
}

CampfireMotion campfireMotion(double t) {
    // The three sines have different periods, between about 0.69 and 1.08 s, so width, height and
    // sway do not pulse together.
    const double a = 2 * M_PI * t;
    return {0.92 + 0.096 * std::sin(a / 0.8333333333333333),
            0.42 * std::sin(a / 1.0833333333333333),
            0.96 + 0.108 * std::sin(a / 0.6916666666666667)};
}

double smokeCycle(double t, double period, double phase) {
    return fract(phase + t / period);
}
double smokeOpacity(double u) {
    // Zero at both ends of the cycle and 0.11 halfway. The plume is therefore invisible at the
    // moment u wraps from 1 to 0 and its path drops back to the start.
    return 0.11 * std::sin(M_PI * u);
}

QPainterPath smokePlumePath(const double (*points)[2], int count, double u) {
    QPainterPath path;
    if (count <= 0)
        return path;
    const double x0 = points[0][0];
    const double y0 = points[0][1];
    std::vector<QPointF> moved;
    moved.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const double x = points[i][0];
        const double y = points[i][1];
        // Enlarges the plume by 1.2 about its first point, adds a sideways wave that travels with
        // u, and lifts it by 14.4 over a cycle. For the PLUME_A point (517, 934) at u = 0.5, y is
        // 969 - 42 - 7.2 = 919.8.
        moved.emplace_back(x0 + 1.2 * (x - x0) + 2.64 * std::sin(2 * M_PI * (u + y / 90)),
                           y0 + 1.2 * (y - y0) - 14.4 * u);
    }
    path.moveTo(moved[0]);
    // Pairs of (control, end) from the front of the list while three or more points remain.
    size_t i = 0;
    // Seven points give three curves, ending at points 1, 3 and 5. The first has its control on
    // its own start, so it is a straight piece. One or two points give no curve. Since i advances
    // only while three remain, the unsigned subtraction cannot wrap.
    while (moved.size() - i >= 3) {
        path.quadTo(moved[i], moved[i + 1]);
        i += 2;
    }
    return path;
}

double vistaSkylineY(double canvasX) {
    double u = canvasX * 0.125 - 0.5;
    // NaN and out-of-range values must go before the cast to int, which is undefined for them.
    // Positions beyond either end take the end sample, and NaN takes the last.
    u = std::isnan(u) ? 191 : std::clamp(u, 0.0, 191.0);
    const int i = static_cast<int>(std::floor(u));
    // At u = 191 both indices are the last entry, which keeps the read inside the table. For
    // canvasX = 8, u is 0.5 and the result is midway between 513.6 and 514.8, that is 514.2.
    const int j = std::min(i + 1, 191);
    const double f = u - i;
    return SKYLINE[i] * (1 - f) + SKYLINE[j] * f;
}

void DayVistaMotion::draw(QPainter& painter) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    drawWaterfallStreaks(painter, t);
    // Tests whether a progress is present, not its value, so a story at progress 0 is still drawn.
    if (trafficProgress)
        drawTrafficStory(painter, *trafficProgress);
    if (climberProgress)
        drawClimberStory(painter, *climberProgress);
    painter.restore();
}

void NightVistaMotion::draw(QPainter& painter) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    drawNightFall(painter, t);
    drawCampfire(painter, t);
    // The count must match the array, as smokePlumePath cannot check it. Periods of 5 and 6 s and
    // the 0.37 offset keep the plumes from fading together; the pair repeats every 30 s.
    drawSmokePlume(painter, t, PLUME_A, 7, 5, 0);
    drawSmokePlume(painter, t, PLUME_B, 7, 6, 0.37);
    painter.restore();
}

}  // namespace tarnbell
