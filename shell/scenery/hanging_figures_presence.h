#pragma once

#include <cstdint>
#include <optional>

#include <QObject>

#include "shell/skits/programme.h"

namespace tarnbell {

// Where the two figures at the top of the main window stand, whether they have gone away and
// when they may come back, and until when they are busy with an animation. Every draw comes from
// a skit-programme generator of its own, so a whole run of positions and absences follows from one
// seed. Instants are seconds on the continuous clock; the caller passes the current one.
// Main thread only. Writes that change nothing notify nobody.
class HangingFiguresPresence : public QObject {
    Q_OBJECT

  public:
    explicit HangingFiguresPresence(std::uint64_t seed, QObject* parent = nullptr);

    double position() const { return position_; }
    bool isAway() const { return isAway_; }
    std::optional<double> returnDeadline() const { return returnDeadline_; }
    std::optional<double> busyUntil() const { return busyUntil_; }
    bool isBusy() const { return busyUntil_.has_value(); }
    std::uint64_t randomState() const { return random_.state; }

    void setIsAway(bool away);
    void setReturnDeadline(std::optional<double> deadline);
    void setBusyUntil(std::optional<double> until);

    // One step of the generator, kept to its top 53 bits: 0 <= u < 1.
    double unitDraw();
    // Moves on by 0.12 to 0.88 of the band, wrapping past its end.
    void nextPosition();
    // Away for 10 to 180 s, plus the departure's 0.42 s when it is animated.
    void goAway(double now, bool animated);
    bool shouldReturn(double now, bool presented) const;
    // Extends the busy window to now + seconds; never shortens it.
    void markBusy(double now, double seconds);
    void clearBusyIfExpired(double now);

  Q_SIGNALS:
    void positionChanged();
    void isAwayChanged();
    void returnDeadlineChanged();
    void busyUntilChanged();

  private:
    void setPosition(double position);

    SkitRandom random_;
    double position_ = 0;
    bool isAway_ = false;
    std::optional<double> returnDeadline_;
    std::optional<double> busyUntil_;
};

}  // namespace tarnbell
