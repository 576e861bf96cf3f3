/*
 * Works out where things stand on the watch sky: the scattered background stars, the ground limit
 * as a function of x, and a home point for each watched row. planetHomes turns star coordinates
 * into view points, spreads them with relaxSpacing and then limits them again, since spreading can
 * push a point past a margin or below the ground.
 */
#include "shell/window/views/planet_field_layout.h"

#include <algorithm>
#include <cmath>

#include "shell/common/planet_looks.h"
#include "shell/scenery/vista_motion.h"

namespace tarnbell {

namespace {

constexpr double SIDE_MARGIN = 56;
constexpr double BOTTOM_RESERVE = 114;
constexpr double ABOVE_SKYLINE = 58;
constexpr double HOME_SPACING = 96;
constexpr double CANVAS_WIDTH = 1536;
constexpr double CANVAS_HEIGHT = 1024;

double radicalInverse(int n, int base) {
    double result = 0;
    double scale = 1.0 / base;
    while (n > 0) {
        result += (n % base) * scale;
        n /= base;
        scale /= base;
    }
    return result;
}

}  // namespace

const std::array<ChartStar, 6> STAR_CHART{{
    {"Vega", 18.62, 38.78},
    {"Deneb", 20.69, 45.28},
    {"Altair", 19.85, 8.87},
    {"Antares", 16.49, -26.43},
    {"Arcturus", 14.26, 19.18},
    {"Kaus Australis", 18.4, -34.38},
}};

const std::vector<SkyStar>& skyStars() {
    static const std::vector<SkyStar> stars = [] {
        std::vector<SkyStar> made;
        // Counts from 1 because n = 0 gives 0 in every base, a star in the corner. Star 1 stands
        // at (0.5, 0.333) with radius 0.6 + 1.1 × 0.2 = 0.82. The sky is the same in every run.
        for (int n = 1; n <= 46; ++n) {
            made.push_back({radicalInverse(n, 2), radicalInverse(n, 3),
                            0.6 + 1.1 * radicalInverse(n, 5), 0.12 + 0.22 * radicalInverse(n, 7)});
        }
        return made;
    }();
    return stars;
}

GroundLine makeGroundLine(const QRectF& viewFrame, const QRectF& vistaFrame, const QSizeF& size) {
    const double lowest = size.height() - BOTTOM_RESERVE;
    if (!(vistaFrame.width() > 0 && vistaFrame.height() > 0)) {
        return [lowest](double) { return lowest; };
    }
    // The landscape is a 1536 × 1024 canvas scaled to fill its frame.
    const double scale =
        std::max(vistaFrame.width() / CANVAS_WIDTH, vistaFrame.height() / CANVAS_HEIGHT);
    // The larger scale fills the frame, and the overflow is split evenly. A 1536 × 2048 frame
    // gives scale 2, so the canvas is 3072 wide and starts 768 left of the frame.
    const double ox = vistaFrame.left() + (vistaFrame.width() - CANVAS_WIDTH * scale) / 2;
    const double oy = vistaFrame.top() + (vistaFrame.height() - CANVAS_HEIGHT * scale) / 2;
    const double fx = viewFrame.left();
    const double fy = viewFrame.top();
    return [=](double x) {
        // Takes x from the view to the window and then to the canvas; the next line brings the
        // skyline's y back the same way.
        const double skyline = vistaSkylineY((x + fx - ox) / scale);
        return std::min(oy + scale * skyline - fy - ABOVE_SKYLINE, lowest);
    };
}

std::vector<QPointF> relaxSpacing(std::vector<QPointF> points, double minimumDistance, double width,
                                  double height) {
    if (points.size() < 2) {
        return points;
    }
    for (int pass = 0; pass < 24; ++pass) {
        bool moved = false;
        for (size_t i = 0; i < points.size(); ++i) {
            for (size_t k = i + 1; k < points.size(); ++k) {
                const QPointF d = points[k] - points[i];
                const double dist = std::hypot(d.x(), d.y());
                if (dist >= minimumDistance) {
                    continue;
                }
                moved = true;
                // Points in the same place have no direction between them, so they part along x.
                const QPointF u = dist > 0.001 ? d / dist : QPointF(1, 0);
                // Each point takes half of what is missing: 60 apart with a minimum of 96 moves
                // each by 18.
                const double push = (minimumDistance - dist) / 2;
                points[i] -= push * u;
                points[k] += push * u;
            }
        }
        if (!moved) {
            break;
        }
    }
    for (QPointF& p : points) {
        p.setX(std::clamp(p.x(), 0.0, width));
        p.setY(std::clamp(p.y(), 0.0, height));
    }
    return points;
}

std::vector<PlanetHome> planetHomes(const std::vector<WatchRow>& rows, const PlanetLaunch& launch,
                                    const QSizeF& size, double chromeBottom,
                                    const GroundLine& groundLine) {
    if (rows.empty()) {
        return {};
    }
    const double w = size.width();
    const double h = size.height();
    const double top = std::max(chromeBottom + 24, 28.0);
    const double span = h - top - 56;
    std::vector<QPointF> points;
    for (size_t i = 0; i < rows.size(); ++i) {
        int slot = static_cast<int>(i % 6);
        if (!launch.starOrder.empty()) {
            // More rows than slots wrap round, so two rows may start on the same star and are
            // parted by relaxSpacing.
            slot = launch.starOrder[i % launch.starOrder.size()];
        }
        const ChartStar& star = STAR_CHART[static_cast<size_t>(std::clamp(slot, 0, 5))];
        // Maps right ascension 13 to 22 hours onto 0 to 1 across; Vega at 18.62 gives about 0.62.
        const double fx = (star.rightAscension - 17.5) / 4.5 * 0.5 + 0.5;
        // The negative divisor puts north at the top: declination 52.5 gives 0 and -42.5 gives 1.
        const double fy = (star.declination - 5) / -47.5 * 0.5 + 0.5;
        const double x = (w - 2 * SIDE_MARGIN) * fx + SIDE_MARGIN;
        const double y = std::max(top, std::min(groundLine(x) - 4, top + span * fy));
        points.push_back({x, y});
    }
    points = relaxSpacing(std::move(points), HOME_SPACING, w, h);
    std::vector<PlanetHome> homes;
    for (size_t i = 0; i < rows.size(); ++i) {
        const double x = std::min(w - SIDE_MARGIN, std::max(points[i].x(), SIDE_MARGIN));
        // The outer max lets the top limit win where the ground lies above it.
        const double y = std::max(top, std::min(groundLine(x) - 4, std::max(points[i].y(), top)));
        homes.push_back({rows[i], rowHue(static_cast<int>(i)), {x, y}});
    }
    return homes;
}

}  // namespace tarnbell
