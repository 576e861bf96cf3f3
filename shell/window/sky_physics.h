#pragma once

#include <QPointF>
#include <QRectF>

#include <functional>
#include <optional>
#include <vector>

namespace tarnbell {

// Moves the planets of the watch sky. Each planet has a fixed home; its body carries an offset
// from that home and a velocity. One step per frame lets planets push and wake each other,
// bounces them off the side and top margins and the ground line, and shoves them out from under
// the window's chrome and the open drawer; a sky at rest is left untouched. On top of the body
// every planet drifts in a fixed wobble, and at a start the planets fly in from where their
// searches were composed.
//
// Times are seconds on a monotonic clock, so a change of the wall clock never moves a planet;
// the time step is clamped to 0 ... 0.05 s whatever the clock does.
class SkyPhysics {
  public:
    struct Body {
        QPointF offset;
        QPointF velocity;
        friend bool operator==(const Body&, const Body&) = default;
    };
    using GroundLine = std::function<double(double x)>;

    // Margins, in points, that no planet, label box or panel passes.
    static constexpr double SIDE_MARGIN = 56;
    static constexpr double TOP_MARGIN = 12;
    static constexpr double FIRST_STEP = 1.0 / 60;
    static constexpr double LONGEST_STEP = 0.05;
    // A launch holds the planets at their origins this long before they move.
    static constexpr double LAUNCH_HOLD = 0.18;

    const double drag = 0.6;
    const double pokeSpeed = 150;
    const double contactDistance = 40;
    const double bounceRestitution = 0.65;
    const double wakeStrength = 2.4;
    const double restitution = 0.28;
    const double restSpeed = 0.8;
    const double repelStrength = 4;
    const double shoveSpeed = 70;
    const double shoveFraction = 0.35;
    const double bodyMargin = 12;

    explicit SkyPhysics(double epoch) : epoch_(epoch) {}

    // One step at `now`. Answers whether the bodies changed: false while the sky sleeps.
    bool step(double now, const std::vector<QPointF>& homes, const std::vector<bool>& booked,
              const std::vector<double>& panelHeights, const GroundLine& groundLine,
              const std::vector<QRectF>& drawerRects, const std::vector<QRectF>& chromeRects,
              double width);
    // Adds direction × 150 points a second to a planet's velocity.
    void poke(int index, const QPointF& direction);
    // Starts the planets' flight from `origins`; a missing or unusable flight time is 1 s.
    void launch(const std::vector<QPointF>& origins, double at,
                const std::vector<double>& flightTimes);

    QPointF wobble(int index, double at) const;
    // The body's offset and the wobble; the wobble alone for a planet without a body.
    QPointF offset(int index, double at) const;
    // How much of a planet's flight is still to go, 1 at the origin to 0 on arrival; with
    // `longest` the slowest planet's flight.
    double launchRemaining(int index, bool longest, double at) const;
    // Where the planet is drawn: on its flight, or at home plus its offset.
    QPointF position(int index, double at, const QPointF& home) const;

    // A planet's label box around its centre, and its open panel of visible height h above it.
    static QRectF labelBox(const QPointF& centre);
    static QRectF panelRect(const QPointF& centre, double height);

    const std::vector<Body>& bodies() const { return bodies_; }
    const std::optional<double>& lastTick() const { return lastTick_; }
    const std::vector<QPointF>& launchOrigins() const { return launchOrigins_; }
    const std::optional<double>& launchedAt() const { return launchedAt_; }
    const std::vector<double>& launchFlightTimes() const { return launchFlightTimes_; }
    double epoch() const { return epoch_; }
    // Counts the writes of the bodies, so a view can tell a resting sky.
    unsigned revision() const { return revision_; }

  private:
    void pairPass(std::vector<Body>& work, const std::vector<QPointF>& positions,
                  const std::vector<bool>& booked, const std::vector<double>& heights,
                  const GroundLine& groundLine, double width) const;
    bool needsIntegration(const std::vector<Body>& work, double now,
                          const std::vector<QPointF>& homes, const std::vector<bool>& booked,
                          const std::vector<double>& heights, const GroundLine& groundLine,
                          const std::vector<QRectF>& drawerRects,
                          const std::vector<QRectF>& chromeRects, double width) const;
    void integrate(int index, Body& body, double dt, double now, const QPointF& home, double height,
                   const GroundLine& groundLine, const std::vector<QRectF>& drawerRects,
                   const std::vector<QRectF>& chromeRects, double width) const;

    std::vector<Body> bodies_;
    std::optional<double> lastTick_;
    std::vector<QPointF> launchOrigins_;
    std::optional<double> launchedAt_;
    std::vector<double> launchFlightTimes_;
    double epoch_;
    unsigned revision_ = 0;
};

}  // namespace tarnbell
