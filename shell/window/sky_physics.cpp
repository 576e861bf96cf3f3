/*
 * Simulates the planets' bodies frame by frame and computes where each one is drawn. A step works
 * on a copy of the bodies: pairPass changes velocities between planets, needsIntegration decides
 * whether anything is worth moving, and only then does integrate move each planet and the copy
 * replace the original. The wobble and the launch flight are computed from the time alone and
 * never stored in a body. No force pulls a body back to its home, so an offset lasts until
 * something pushes the planet again or its body is reset.
 */
#include "shell/window/sky_physics.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tarnbell {

namespace {

// Reach of the planet-to-planet forces.
constexpr double FORCE_RANGE = 96;
// Keeps the division by distance finite when two planets share a point; their direction is then
// zero instead of not a number.
constexpr double SMALLEST_DISTANCE = 0.001;
// Overlaps of this much or less neither push boxes apart nor shove in bigger steps.
constexpr double SMALL_OVERLAP = 4;
constexpr double BOX_PUSH = 1.5;

double length(const QPointF& v) {
    return std::hypot(v.x(), v.y());
}

double dot(const QPointF& a, const QPointF& b) {
    return a.x() * b.x() + a.y() * b.y();
}

// When width is under 112 the two limits cross and the right one wins, a case std::clamp does not
// allow.
double clampX(double x, double width) {
    return std::min(std::max(x, SkyPhysics::SIDE_MARGIN), width - SkyPhysics::SIDE_MARGIN);
}

QRectF grown(const QRectF& rect, double by) {
    return rect.adjusted(-by, -by, by, by);
}

// Whether two rectangles share any area or edge, as the sky's obstacles count it.
bool meets(const QRectF& a, const QRectF& b) {
    // Touching edges count here, unlike in QRectF::intersects, which pairPass uses.
    return a.left() <= b.right() && b.left() <= a.right() && a.top() <= b.bottom() &&
           b.top() <= a.bottom();
}

// A planet without an entry counts as having its panel closed.
double heightAt(const std::vector<double>& heights, size_t index) {
    return index < heights.size() ? heights[index] : 0;
}

}  // namespace

QRectF SkyPhysics::labelBox(const QPointF& centre) {
    return {centre.x() - 50, centre.y() - 16, 100, 60};
}

// The bottom edge stays 14 above the centre and the panel grows upwards, as y runs down: centre
// (300, 200) and height 80 give x 154 to 446 and y 106 to 186.
QRectF SkyPhysics::panelRect(const QPointF& centre, double height) {
    return {centre.x() - 146, centre.y() - 14 - height, 292, height};
}

// Adds two sines of different period on each axis, with the index shifting phase, period and size
// so that neighbours do not move in step. Planet 0 has periods of 37 and 61 s across and 47 and 79
// s down; its sideways reach stays within 8.5 × 1.42, about 12 points.
QPointF SkyPhysics::wobble(int index, double at) const {
    const double t = at - epoch_;
    const double i = index;
    constexpr double tau = 2 * std::numbers::pi;
    const double a = 8.5 + 1.25 * (index % 3);
    const double b = 6 + 1.25 * ((index + 1) % 3);
    return {a * (std::sin(1.7 * i + tau * t / (2.9 * i + 37)) +
                 0.42 * std::sin(0.6 * i + tau * t / (2.3 * i + 61))),
            b * (std::sin(2.9 * i + tau * t / (2.7 * i + 47)) +
                 0.38 * std::sin(1.1 * i + tau * t / (1.9 * i + 79)))};
}

QPointF SkyPhysics::offset(int index, double at) const {
    QPointF body;
    if (index >= 0 && static_cast<size_t>(index) < bodies_.size()) {
        body = bodies_[static_cast<size_t>(index)].offset;
    }
    return body + wobble(index, at);
}

void SkyPhysics::poke(int index, const QPointF& direction) {
    if (index < 0 || static_cast<size_t>(index) >= bodies_.size()) {
        return;
    }
    // The push adds to the velocity the planet already has; the position changes only in a later
    // step.
    bodies_[static_cast<size_t>(index)].velocity += direction * pokeSpeed;
    ++revision_;
}

void SkyPhysics::launch(const std::vector<QPointF>& origins, double at,
                        const std::vector<double>& flightTimes) {
    // Empty origins cancel a launch. Bodies and revision_ stay as they are, so a flight does not
    // show in what step returns.
    launchOrigins_ = origins;
    if (origins.empty()) {
        launchFlightTimes_.clear();
        launchedAt_.reset();
        return;
    }
    std::vector<double> times;
    for (size_t i = 0; i < origins.size(); ++i) {
        const double time = i < flightTimes.size() ? flightTimes[i] : 1;
        // Each stored time must be finite and above zero, because launchRemaining divides by it.
        times.push_back(std::isfinite(time) && time > 0 ? time : 1);
    }
    launchFlightTimes_ = std::move(times);
    launchedAt_ = at;
}

double SkyPhysics::launchRemaining(int index, bool longest, double at) const {
    if (!launchedAt_) {
        return 0;
    }
    double flight = 1;
    // An index without a flight time of its own falls back to the slowest flight, as longest does.
    if (longest || index < 0 || static_cast<size_t>(index) >= launchFlightTimes_.size()) {
        if (!launchFlightTimes_.empty()) {
            flight = *std::max_element(launchFlightTimes_.begin(), launchFlightTimes_.end());
        }
    } else {
        flight = launchFlightTimes_[static_cast<size_t>(index)];
    }
    // The cube makes the flight start fast and settle gently. With a flight of 0.72 s, 0.54 s
    // after launch u is 0.36 / 0.72 = 0.5 and 0.125 of the way is left.
    const double u = (at - *launchedAt_ - LAUNCH_HOLD) / flight;
    // During the hold, or when the time is not a number, the planet stays at its origin.
    if (std::isnan(u) || u < 0) {
        return 1;
    }
    const double left = 1 - std::min(u, 1.0);
    return left * left * left;
}

QPointF SkyPhysics::position(int index, double at, const QPointF& home) const {
    const QPointF target = home + offset(index, at);
    const double remaining = launchRemaining(index, false, at);
    if (remaining > 0 && index >= 0 && static_cast<size_t>(index) < launchOrigins_.size()) {
        const QPointF origin = launchOrigins_[static_cast<size_t>(index)];
        // The target is the live position with offset and wobble, so the planet arrives exactly
        // where it is drawn afterwards, without a jump.
        return origin + (1 - remaining) * (target - origin);
    }
    return target;
}

bool SkyPhysics::step(double now, const std::vector<QPointF>& homes,
                      const std::vector<bool>& booked, const std::vector<double>& panelHeights,
                      const GroundLine& groundLine, const std::vector<QRectF>& drawerRects,
                      const std::vector<QRectF>& chromeRects, double width) {
    bool changed = false;
    // Bodies are matched to homes by index alone, so a change in their number resets every offset
    // and velocity.
    if (bodies_.size() != homes.size()) {
        bodies_.assign(homes.size(), Body{});
        ++revision_;
        changed = true;
    }
    // A clock that stepped back, stood still or was not read gives no step; a long pause (a
    // sleep, a hidden window) gives one ordinary step, not a leap.
    double dt = FIRST_STEP;
    if (lastTick_) {
        const double elapsed = now - *lastTick_;
        dt = std::isfinite(elapsed) ? std::clamp(elapsed, 0.0, LONGEST_STEP) : 0.0;
    }
    // Set before the early returns, so that a sky waking from rest measures its step from the last
    // frame and not from when it fell asleep.
    lastTick_ = now;
    if (bodies_.empty()) {
        return changed;
    }
    auto isBooked = [&](size_t k) { return k < booked.size() && booked[k]; };
    std::vector<bool> still(homes.size());
    for (size_t k = 0; k < homes.size(); ++k) {
        still[k] = isBooked(k);
    }

    std::vector<QPointF> positions;
    for (size_t k = 0; k < homes.size(); ++k) {
        positions.push_back(homes[k] + bodies_[k].offset);
    }
    // While the sky sleeps this copy is dropped, so faint pushes between distant planets do not
    // add up frame after frame.
    std::vector<Body> work = bodies_;
    pairPass(work, positions, still, panelHeights, groundLine, width);
    if (!needsIntegration(work, now, homes, still, panelHeights, groundLine, drawerRects,
                          chromeRects, width)) {
        return changed;
    }
    for (size_t k = 0; k < work.size(); ++k) {
        if (still[k]) {
            // A booked planet loses its offset and velocity in any step that is applied, leaving
            // only the wobble to move it. It still pushes the others in pairPass.
            work[k] = Body{};
            continue;
        }
        integrate(static_cast<int>(k), work[k], dt, now, homes[k], heightAt(panelHeights, k),
                  groundLine, drawerRects, chromeRects, width);
    }
    bodies_ = std::move(work);
    ++revision_;
    return true;
}

void SkyPhysics::pairPass(std::vector<Body>& work, const std::vector<QPointF>& positions,
                          const std::vector<bool>& still, const std::vector<double>& heights,
                          const GroundLine& groundLine, double width) const {
    const size_t n = work.size();
    auto box = [&](size_t k) {
        QRectF b = labelBox(positions[k]);
        if (heightAt(heights, k) > 0) {
            b = b.united(panelRect(positions[k], heightAt(heights, k)));
        }
        return b;
    };
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = i + 1; j < n; ++j) {
            // Both velocities are read before this pair changes them, so the two sides react to
            // the same state; changes from earlier pairs are already included.
            const QPointF vi = work[i].velocity;
            const QPointF vj = work[j].velocity;
            if (heightAt(heights, i) <= 0 && heightAt(heights, j) <= 0) {
                const QPointF d = positions[j] - positions[i];
                double dist = length(d);
                // Written as a negation so that a distance that is not a number also skips the
                // pair.
                if (!(dist < FORCE_RANGE)) {
                    continue;
                }
                dist = std::max(dist, SMALLEST_DISTANCE);
                const QPointF u = d / dist;
                const double f = 1 - dist / FORCE_RANGE;
                // A moving planet drags its neighbours along.
                if (!still[j]) {
                    // Only the mover's speed counts, not its heading, and the push points away
                    // from it. At 48 points a speed of 150 adds 0.5 × 2.4 = 1.2 to the neighbour's
                    // velocity in each step.
                    work[j].velocity += u * (f * wakeStrength * length(vi) / pokeSpeed);
                }
                if (!still[i]) {
                    work[i].velocity -= u * (f * wakeStrength * length(vj) / pokeSpeed);
                }
                const double closing = dot(u, vi - vj);
                const int free = !still[i] + !still[j];
                if (dist < contactDistance && closing > 0 && free > 0) {
                    // A planet that cannot move leaves the whole bounce to the other. Closing at
                    // 100, two free planets each change by 82.5 and a single free one by 165;
                    // either way this part makes them separate at 65.
                    const double impulse = (1 + bounceRestitution) * closing / free;
                    if (!still[i]) {
                        work[i].velocity -= u * impulse;
                    }
                    if (!still[j]) {
                        work[j].velocity += u * impulse;
                    }
                }
                // From rest, one neighbour's push reaches restSpeed only within about 77 points (4
                // × 19.2 / 96 = 0.8), so planets further apart can sleep inside the force range.
                const double repel = repelStrength * (FORCE_RANGE - dist) / FORCE_RANGE;
                if (!still[i]) {
                    work[i].velocity -= u * repel;
                }
                if (!still[j]) {
                    work[j].velocity += u * repel;
                }
                continue;
            }
            // Only one of the two boxes is grown, so the gap kept between them is bodyMargin once,
            // not twice.
            const QRectF r = grown(box(i), bodyMargin);
            const QRectF b = box(j);
            if (!r.intersects(b)) {
                continue;
            }
            const double ox = std::min(r.right() - b.left(), b.right() - r.left());
            const double oy = std::min(r.bottom() - b.top(), b.bottom() - r.top());
            const double depth = std::min(ox, oy);
            // The signs point from i to j. Equal centres count as positive, so boxes lying exactly
            // on each other still get a direction.
            const double sx = r.center().x() <= b.center().x() ? 1 : -1;
            const double sy = r.center().y() <= b.center().y() ? 1 : -1;
            // How far a planet can give way before its margin or the ground; a booked planet, or
            // one already past the limit, has none.
            auto room = [](bool isStill, double value) {
                return isStill ? 0 : std::max(value, 0.0);
            };
            const double roomIX =
                room(still[i], sx > 0 ? r.left() - SIDE_MARGIN : (width - SIDE_MARGIN) - r.right());
            const double roomJX =
                room(still[j], sx > 0 ? (width - SIDE_MARGIN) - b.right() : b.left() - SIDE_MARGIN);
            const bool iBelow = r.center().y() > b.center().y();
            const double roomIY =
                room(still[i], iBelow ? groundLine(positions[i].x()) - positions[i].y()
                                      : r.top() - TOP_MARGIN);
            const double roomJY =
                room(still[j], !iBelow ? groundLine(positions[j].x()) - positions[j].y()
                                       : b.top() - TOP_MARGIN);
            // An axis is usable only if the two planets together have room to clear the whole
            // overlap along it.
            const bool horizontal = ox <= roomIX + roomJX;
            const bool vertical = oy <= roomIY + roomJY;
            if (depth <= SMALL_OVERLAP || (!horizontal && !vertical)) {
                continue;
            }
            // The push grows with the overlap up to 40 points: a depth of 20 gives 4 × 1.5 × 0.5 =
            // 3, and the most is 6 per step.
            const double s = repelStrength * BOX_PUSH * std::min(depth / contactDistance, 1.0);
            // The axis with the smaller overlap is taken if it has room, otherwise the other one.
            const QPointF push =
                horizontal && (ox < oy || !vertical) ? QPointF(s * sx, 0) : QPointF(0, s * sy);
            if (!still[i]) {
                work[i].velocity -= push;
            }
            if (!still[j]) {
                work[j].velocity += push;
            }
        }
    }
}

// Tests the limits that integrate enforces. A limit added there needs its test here too, or a
// resting planet that drifts across it by wobble alone would not be corrected.
bool SkyPhysics::needsIntegration(const std::vector<Body>& work, double now,
                                  const std::vector<QPointF>& homes, const std::vector<bool>& still,
                                  const std::vector<double>& heights, const GroundLine& groundLine,
                                  const std::vector<QRectF>& drawerRects,
                                  const std::vector<QRectF>& chromeRects, double width) const {
    for (size_t k = 0; k < work.size(); ++k) {
        if (still[k]) {
            continue;
        }
        if (length(work[k].velocity) >= restSpeed) {
            return true;
        }
        const QPointF q = homes[k] + work[k].offset + wobble(static_cast<int>(k), now);
        // The side tests come first, so groundLine is asked here only for an x within the margins.
        if (q.x() < SIDE_MARGIN || q.x() > width - SIDE_MARGIN || q.y() < TOP_MARGIN ||
            groundLine(q.x()) < q.y()) {
            return true;
        }
        const double h = heightAt(heights, k);
        QRectF box = labelBox(q);
        const QRectF label = grown(box, bodyMargin);
        if (h > 0) {
            const QRectF panel = panelRect(q, h);
            if (panel.left() < SIDE_MARGIN || panel.right() > width - SIDE_MARGIN ||
                panel.top() < TOP_MARGIN) {
                return true;
            }
            box = box.united(panel);
        }
        box = grown(box, bodyMargin);
        for (const QRectF& drawer : drawerRects) {
            if (meets(box, drawer)) {
                return true;
            }
        }
        // Chrome is tested against the label box alone, matching the shove in integrate, which
        // ignores the panel there.
        for (const QRectF& chrome : chromeRects) {
            if (meets(label, chrome)) {
                return true;
            }
        }
    }
    return false;
}

void SkyPhysics::integrate(int index, Body& body, double dt, double now, const QPointF& home,
                           double height, const GroundLine& groundLine,
                           const std::vector<QRectF>& drawerRects,
                           const std::vector<QRectF>& chromeRects, double width) const {
    // Drag takes 0.6 × dt of the speed, 3% in the longest step. Speeds under restSpeed then become
    // zero, which lets the sky fall asleep.
    QPointF v = body.velocity * std::max(0.0, 1 - drag * dt);
    if (length(v) < restSpeed) {
        v = QPointF();
    }
    QPointF offset = body.offset + dt * v;

    const QPointF q = home + offset + wobble(index, now);
    const bool hasPanel = height > 0;
    const QRectF panel = hasPanel ? panelRect(q, height) : QRectF();
    const double minX = hasPanel ? std::min(panel.left(), q.x()) : q.x();
    const double maxX = hasPanel ? std::max(panel.right(), q.x()) : q.x();
    // The correction goes into the offset, since the wobble is fixed by time. The velocity is set
    // to point inwards whatever its sign was: -100 at the left margin becomes +28.
    if (minX < SIDE_MARGIN) {
        offset.rx() += SIDE_MARGIN - minX;
        v.rx() = restitution * std::abs(v.x());
    } else if (maxX > width - SIDE_MARGIN) {
        offset.rx() -= maxX - (width - SIDE_MARGIN);
        v.rx() = -restitution * std::abs(v.x());
    }
    // q may still lie outside the margins here, so x is clamped before the ground is looked up.
    const double ground = groundLine(clampX(q.x(), width));
    const double top =
        hasPanel ? std::max(TOP_MARGIN - q.y(), TOP_MARGIN - panel.top()) : TOP_MARGIN - q.y();
    // The top is checked first, so it wins when a tall panel leaves too little height above the
    // ground.
    if (top > 0) {
        offset.ry() += top;
        v.ry() = restitution * std::abs(v.y());
    } else if (q.y() > ground) {
        offset.ry() -= q.y() - ground;
        v.ry() = -restitution * std::abs(v.y());
    }

    auto shoveOut = [&](const QRectF& obstacle, bool withPanel) {
        // Computed afresh for each obstacle, because the margins and earlier shoves have already
        // moved the offset.
        const QPointF at = home + offset + wobble(index, now);
        QRectF box = labelBox(at);
        if (withPanel && hasPanel) {
            box = box.united(panelRect(at, height));
        }
        box = grown(box, bodyMargin);
        if (!meets(box, obstacle)) {
            return;
        }
        enum Way { right, left, down, up };
        const double ways[4] = {obstacle.right() - box.left(), box.right() - obstacle.left(),
                                obstacle.bottom() - box.top(), box.bottom() - obstacle.top()};
        // A way out is open only if it does not carry the box past a side or the top, or the
        // planet's centre below the ground.
        const bool allowed[4] = {
            box.right() + ways[right] <= width - SIDE_MARGIN,
            box.left() - ways[left] >= SIDE_MARGIN,
            groundLine(clampX(at.x(), width)) >= at.y() + ways[down],
            box.top() - ways[up] >= TOP_MARGIN,
        };
        int best = -1;
        for (int w = 0; w < 4; ++w) {
            if (allowed[w] && (best < 0 || ways[w] < ways[best])) {
                best = w;
            }
        }
        // With no way open the planet stays put, and the contact keeps the sky awake to try again
        // next step.
        if (best < 0) {
            return;
        }
        const double m = ways[best];
        // Deep overlaps are cleared over several steps: 40 points move 14 at once, 10 points move
        // the minimum of 4, and 4 or less go in full.
        const double move = m <= SMALL_OVERLAP ? m : std::max(SMALL_OVERLAP, shoveFraction * m);
        const bool alongX = best == right || best == left;
        // At least shoveSpeed, so a planet that merely touches the obstacle, with a move of 0,
        // still leaves it.
        const double speed = std::max(restitution * std::abs(alongX ? v.x() : v.y()), shoveSpeed);
        switch (best) {
            case right:
                offset.rx() += move;
                v.rx() = speed;
                break;
            case left:
                offset.rx() -= move;
                v.rx() = -speed;
                break;
            case down:
                offset.ry() += move;
                v.ry() = speed;
                break;
            default:
                offset.ry() -= move;
                v.ry() = -speed;
                break;
        }
    };
    for (const QRectF& drawer : drawerRects) {
        shoveOut(drawer, true);
    }
    // Chrome comes after the drawers, so its shove has the last word within a step.
    for (const QRectF& chrome : chromeRects) {
        shoveOut(chrome, false);
    }
    body.offset = offset;
    body.velocity = v;
}

}  // namespace tarnbell
