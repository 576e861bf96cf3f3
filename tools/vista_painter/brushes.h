#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QPointF>

class QPainter;

namespace vista {

// Smooth value noise in [0, 1], seeded; fbm sums octaves of it.
double noise1(double x, std::uint32_t seed);
double noise2(double x, double y, std::uint32_t seed);
double fbm1(double x, std::uint32_t seed, int octaves = 5);
double fbm2(double x, double y, std::uint32_t seed, int octaves = 5);

// A deterministic stream of numbers for scattering strokes.
class Scatter {
  public:
    explicit Scatter(std::uint64_t seed) : state_(seed) {}
    double unit();
    double range(double lo, double hi) { return lo + (hi - lo) * unit(); }

  private:
    std::uint64_t state_;
};

// A profile y(x) sampled every `step` canvas units from x0 to x1.
struct Profile {
    double x0 = 0;
    double step = 4;
    std::vector<double> y;
    double at(double x) const;
};
Profile makeProfile(double x0, double x1, double step, const std::function<double(double)>& y);

// The area under a profile down to `bottom`.
QPainterPath areaBelow(const Profile& profile, double bottom);

QColor mix(const QColor& a, const QColor& b, double t);

// Three passes of a box blur of the given radius (close to a Gaussian).
void blur(QImage& image, int radius);

// Shades every painted pixel of `image` by a fractal texture: brightness times 1 +- strength.
void grain(QImage& image, double scaleX, double scaleY, double strength, std::uint32_t seed);

// One conifer with its tip at `tip`, `height` tall, in `dark` with a lit side in `light`.
void conifer(QPainter& painter, QPointF tip, double height, const QColor& dark, const QColor& light,
             Scatter& scatter);

// A band of conifers whose tips follow `edge` between x0 and x1; the ground under them is filled
// down to `bottom` with `fill`.
void forestBand(QPainter& painter, const Profile& edge, double x0, double x1, double bottom,
                double treeHeight, const QColor& fill, const QColor& dark, const QColor& light,
                std::uint64_t seed, double density = 1);

// Rock strata: many short soft strokes inside `area`, lighter and darker than its base.
void granite(QPainter& painter, const QPainterPath& area, const QColor& light, const QColor& dark,
             double verticality, int strokes, std::uint64_t seed);

}  // namespace vista
