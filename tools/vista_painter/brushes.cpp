/*
 * Builds the procedural parts of a painted landscape: seeded noise, sampled edge profiles, image
 * filters, and trees and rock drawn with QPainter. Hashed lattice values are blended into noise,
 * summed into octaves and used by grain to texture pixels. Profiles carry edge lines into the
 * forest painter, which fills the ground and then draws conifers row by row. Scatter supplies the
 * random choices for trees and strokes; each draw advances its state, so adding or removing one
 * changes everything drawn after it from the same stream.
 */
#include "brushes.h"

#include <algorithm>
#include <cmath>

#include <QPainter>

namespace vista {

namespace {

std::uint32_t hash(std::int64_t x, std::int64_t y, std::uint32_t seed) {
    // Negative coordinates wrap to unsigned, which is well defined. Different multipliers for x
    // and y keep (x, y) and (y, x) from hashing alike.
    std::uint64_t h = static_cast<std::uint64_t>(x) * 0x9E3779B97F4A7C15ULL ^
                      static_cast<std::uint64_t>(y) * 0xC2B2AE3D27D4EB4FULL ^
                      (static_cast<std::uint64_t>(seed) << 17);
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ULL;
    h ^= h >> 29;
    // Multiplication carries influence upwards, so the high half is the better mixed one.
    return static_cast<std::uint32_t>(h >> 32);
}

double lattice(std::int64_t x, std::int64_t y, std::uint32_t seed) {
    // The divisor is 2^32 - 1, so both 0 and 1 can occur.
    return hash(x, y, seed) / 4294967295.0;
}

// The slope is zero at t = 0 and t = 1, so neighbouring noise cells join without a crease. For
// example, 0.25 becomes 0.15625.
double smooth(double t) {
    return t * t * (3 - 2 * t);
}

}  // namespace

double noise1(double x, std::uint32_t seed) {
    // At y = 0.5 the blend weight is exactly one half, so the result averages two lattice rows.
    return noise2(x, 0.5, seed);
}

double noise2(double x, double y, std::uint32_t seed) {
    // Floor, not truncation, keeps the fraction in range for negative input: -0.3 lies in cell -1
    // at 0.7, not in cell 0 at -0.3.
    const double fx = std::floor(x);
    const double fy = std::floor(y);
    const auto ix = static_cast<std::int64_t>(fx);
    const auto iy = static_cast<std::int64_t>(fy);
    const double tx = smooth(x - fx);
    const double ty = smooth(y - fy);
    const double a = lattice(ix, iy, seed);
    const double b = lattice(ix + 1, iy, seed);
    const double c = lattice(ix, iy + 1, seed);
    const double d = lattice(ix + 1, iy + 1, seed);
    return (a + (b - a) * tx) * (1 - ty) + (c + (d - c) * tx) * ty;
}

double fbm1(double x, std::uint32_t seed, int octaves) {
    // fbm2 scales y along with x, so only the first octave reads the row at 0.5; the second reads
    // 1.015.
    return fbm2(x, 0.5, seed, octaves);
}

// Octaves must be at least 1, since the sum is divided by the total amplitude. Four octaves weigh
// 0.5 + 0.25 + 0.125 + 0.0625 = 0.9375, and dividing by that brings the result back to the full 0
// to 1 range.
double fbm2(double x, double y, std::uint32_t seed, int octaves) {
    double sum = 0;
    double amplitude = 0.5;
    double total = 0;
    for (int i = 0; i < octaves; ++i) {
        // A separate seed per octave and a factor slightly off 2 keep the octaves' lattices from
        // lining up into a visible grid.
        sum += amplitude * noise2(x, y, seed + static_cast<std::uint32_t>(i) * 101);
        total += amplitude;
        x *= 2.03;
        y *= 2.03;
        amplitude *= 0.5;
    }
    return sum / total;
}

double Scatter::unit() {
    state_ += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    // Keeping the top 53 bits and dividing by 2^53 gives an exact double that can be 0 but never
    // 1.
    return static_cast<double>(z >> 11) / 9007199254740992.0;
}

double Profile::at(double x) const {
    if (y.empty())
        return 0;
    // Positions beyond either end take the end sample. With x0 = 0 and step = 4, x = 6 gives u =
    // 1.5, the mean of samples 1 and 2. At the last sample i and j coincide, so no read goes past
    // the end.
    const double u = std::clamp((x - x0) / step, 0.0, static_cast<double>(y.size() - 1));
    const auto i = static_cast<size_t>(std::floor(u));
    const size_t j = std::min(i + 1, y.size() - 1);
    const double f = u - static_cast<double>(i);
    return y[i] * (1 - f) + y[j] * f;
}

Profile makeProfile(double x0, double x1, double step, const std::function<double(double)>& fn) {
    Profile p;
    p.x0 = x0;
    p.step = step;
    // The tolerance keeps the last sample when repeated addition lands just above x1. Step must be
    // positive or the loop cannot end. A range of 0 to 10 in steps of 4 is sampled at 0, 4 and 8
    // only.
    for (double x = x0; x <= x1 + 1e-9; x += step)
        p.y.push_back(fn(x));
    return p;
}

QPainterPath areaBelow(const Profile& profile, double bottom) {
    QPainterPath path;
    const double x1 = profile.x0 + profile.step * static_cast<double>(profile.y.size() - 1);
    path.moveTo(profile.x0, bottom);
    for (size_t i = 0; i < profile.y.size(); ++i) {
        path.lineTo(profile.x0 + profile.step * static_cast<double>(i), profile.y[i]);
    }
    path.lineTo(x1, bottom);
    path.closeSubpath();
    return path;
}

QColor mix(const QColor& a, const QColor& b, double t) {
    t = std::clamp(t, 0.0, 1.0);
    return QColor::fromRgbF(static_cast<float>(a.redF() + (b.redF() - a.redF()) * t),
                            static_cast<float>(a.greenF() + (b.greenF() - a.greenF()) * t),
                            static_cast<float>(a.blueF() + (b.blueF() - a.blueF()) * t),
                            static_cast<float>(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}

void blur(QImage& image, int radius) {
    if (radius <= 0)
        return;
    // Premultiplied channels weigh colour by alpha, so transparent pixels do not tint their
    // neighbours. The fixed 32-bit format also permits the direct QRgb writes below.
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int w = image.width();
    const int h = image.height();
    std::vector<int> sum(4);
    std::vector<QRgb> line(static_cast<size_t>(std::max(w, h)));
    auto pass = [&](bool horizontal) {
        const int n = horizontal ? w : h;
        const int count = horizontal ? h : w;
        for (int k = 0; k < count; ++k) {
            for (int i = 0; i < n; ++i) {
                // Results overwrite the image in place, so the window has to read from a copy of
                // the untouched line.
                line[static_cast<size_t>(i)] = horizontal ? image.pixel(i, k) : image.pixel(k, i);
            }
            long r = 0, g = 0, b = 0, a = 0;
            auto take = [&](int i, int sign) {
                // Clamping repeats the border pixel, so the window holds 2 * radius + 1 entries
                // even at the edges and the divisor stays constant.
                const QRgb p = line[static_cast<size_t>(std::clamp(i, 0, n - 1))];
                r += sign * qRed(p);
                g += sign * qGreen(p);
                b += sign * qBlue(p);
                a += sign * qAlpha(p);
            };
            for (int i = -radius; i <= radius; ++i)
                take(i, 1);
            const int span = 2 * radius + 1;
            for (int i = 0; i < n; ++i) {
                const QRgb out = qRgba(static_cast<int>(r / span), static_cast<int>(g / span),
                                       static_cast<int>(b / span), static_cast<int>(a / span));
                if (horizontal) {
                    reinterpret_cast<QRgb*>(image.scanLine(k))[i] = out;
                } else {
                    reinterpret_cast<QRgb*>(image.scanLine(i))[k] = out;
                }
                // Slides the window instead of summing it again, so the cost per pixel does not
                // grow with the radius. At i = 0 with radius 2, entry 3 comes in and entry -2 goes
                // out.
                take(i + radius + 1, 1);
                take(i - radius, -1);
            }
        }
    };
    for (int round = 0; round < 3; ++round) {
        pass(true);
        pass(false);
    }
}

void grain(QImage& image, double scaleX, double scaleY, double strength, std::uint32_t seed) {
    for (int y = 0; y < image.height(); ++y) {
        // Pixels are accessed as QRgb, so the image must already be in a 32-bit format; unlike
        // blur, nothing is converted here.
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = row[x];
            if (qAlpha(p) == 0)
                continue;
            const double n = fbm2(x / scaleX, y / scaleY, seed, 4) * 2 - 1;
            const double f = 1 + strength * n;
            // Alpha is the upper limit because a premultiplied channel may not exceed it. With
            // strength 0.2 and n = -0.5 the factor is 0.9, so a channel of 200 becomes 180.
            auto ch = [&](int c) { return std::clamp(static_cast<int>(c * f), 0, qAlpha(p)); };
            row[x] = qRgba(ch(qRed(p)), ch(qGreen(p)), ch(qBlue(p)), qAlpha(p));
        }
    }
}

void conifer(QPainter& painter, QPointF tip, double height, const QColor& dark, const QColor& light,
             Scatter& scatter) {
    const double halfWidth = height * scatter.range(0.16, 0.24);
    const int tiers = height > 26 ? 4 : 3;
    QPainterPath shadow;
    QPainterPath lit;
    for (int t = 0; t < tiers; ++t) {
        // Tiers overlap down the tree: the first covers 0 to 0.38 of the height, the second 0.2 to
        // 0.59. Lower tiers are wider, with three of them reaching about 0.67, 0.83 and 1 of
        // halfWidth before the random factor.
        const double top = tip.y() + height * (t * 0.2);
        const double bottom = tip.y() + height * (0.38 + t * 0.21);
        const double w = halfWidth * (0.5 + 0.5 * (t + 1) / tiers) * scatter.range(0.85, 1.15);
        const double sag = height * 0.04;
        QPainterPath tier;
        tier.moveTo(tip.x(), top);
        tier.quadTo(tip.x() + w * 0.5, bottom - sag * 3, tip.x() + w, bottom);
        tier.quadTo(tip.x(), bottom - sag, tip.x() - w, bottom);
        tier.quadTo(tip.x() - w * 0.5, bottom - sag * 3, tip.x(), top);
        shadow.addPath(tier);
        QPainterPath side;
        side.moveTo(tip.x(), top);
        // Follows the tier's own left edge, then returns just left of the trunk line, so the light
        // falls on the left side only.
        side.quadTo(tip.x() - w * 0.5, bottom - sag * 3, tip.x() - w, bottom);
        side.quadTo(tip.x() - w * 0.4, bottom - sag, tip.x() - w * 0.1, bottom - sag * 0.5);
        side.closeSubpath();
        lit.addPath(side);
    }
    // The default odd-even rule would leave holes where two tiers overlap.
    shadow.setFillRule(Qt::WindingFill);
    painter.fillPath(shadow, dark);
    painter.fillPath(lit, light);
    painter.fillRect(
        QRectF(tip.x() - height * 0.02, tip.y() + height * 0.95, height * 0.04, height * 0.12),
        dark.darker(130));
}

void forestBand(QPainter& painter, const Profile& edge, double x0, double x1, double bottom,
                double treeHeight, const QColor& fill, const QColor& dark, const QColor& light,
                std::uint64_t seed, double density) {
    Scatter scatter(seed);
    // The mass under the crowns, a little below the tips so that the crowns stand out.
    const Profile under =
        makeProfile(x0, x1, 4, [&](double x) { return edge.at(x) + treeHeight * 0.55; });
    painter.fillPath(areaBelow(under, bottom), fill);
    // Rows from the edge down to the bottom, back first so that nearer trees overlap; the front
    // rows stand in the shade of the ones behind.
    const double rowStep = treeHeight * 0.3;
    // Each row starts 0.3 tree heights lower, and the loop ends at the first row with no tip above
    // bottom. This relies on a positive treeHeight.
    for (int row = 0;; ++row) {
        const double drop0 = row * rowStep;
        bool any = false;
        double x = x0 + scatter.range(0, treeHeight * 0.3);
        while (x < x1) {
            const double top = edge.at(x) + drop0 + scatter.range(-0.12, 0.12) * treeHeight;
            if (top < bottom) {
                any = true;
                const double h = treeHeight * scatter.range(0.7, 1.25) * (row == 0 ? 0.95 : 1.0);
                // Rows further down blend more towards the fill colour: the fixed part grows by
                // 0.04 a row and stops at 0.55, from row 14 on.
                const double shade = std::min(0.55, 0.04 * row) + scatter.range(0, 0.3);
                const QColor d = mix(dark, fill, shade);
                const QColor l =
                    mix(light, dark, scatter.range(0.1, 0.5) + std::min(0.35, 0.02 * row));
                conifer(painter, QPointF(x, top), h, d, l, scatter);
            }
            // Advances even when the tree was skipped, so the row always gets to x1. Density must
            // be positive; 2 halves the gaps, turning 6.6 to 12 units into 3.3 to 6 for a height
            // of 30.
            x += treeHeight * scatter.range(0.22, 0.4) / density;
        }
        if (!any)
            break;
    }
}

void granite(QPainter& painter, const QPainterPath& area, const QColor& light, const QColor& dark,
             double verticality, int strokes, std::uint64_t seed) {
    Scatter scatter(seed);
    const QRectF box = area.boundingRect();
    painter.save();
    // Intersecting respects a clip the caller has set, and the save and restore pair brings that
    // clip and the pen back afterwards.
    painter.setClipPath(area, Qt::IntersectClip);
    for (int i = 0; i < strokes; ++i) {
        // Starting points cover the bounding box, not the shape, so strokes falling outside the
        // area are clipped away and fewer than the requested number may show.
        const QPointF start(scatter.range(box.left(), box.right()),
                            scatter.range(box.top(), box.bottom()));
        const double length = scatter.range(8, 60);
        // Verticality 0 gives roughly level strokes and 1 upright ones, each tilted by up to 0.35
        // radians. At 1 the sideways run is also cut to 0.3 of its length.
        const double angle = (M_PI / 2) * verticality + scatter.range(-0.35, 0.35);
        const QPointF end = start + QPointF(std::cos(angle) * length * (1 - verticality * 0.7) +
                                                scatter.range(-4, 4),
                                            std::sin(angle) * length);
        QColor c = scatter.unit() < 0.5 ? light : dark;
        c.setAlphaF(static_cast<float>(scatter.range(0.05, 0.22)));
        QPen pen(c, scatter.range(1.2, 4.5), Qt::SolidLine, Qt::RoundCap);
        painter.setPen(pen);
        QPainterPath stroke(start);
        // Shifting the control point up to 5 units sideways from the midpoint bends the stroke
        // slightly.
        stroke.quadTo((start + end) / 2 + QPointF(scatter.range(-5, 5), 0), end);
        painter.drawPath(stroke);
    }
    painter.restore();
}

}  // namespace vista
