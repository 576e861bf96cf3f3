#pragma once

#include <memory>
#include <optional>

#include <QPointer>
#include <QRectF>
#include <QTimer>
#include <QWidget>

#include "shell/common/scene_clock.h"
#include "shell/compose/compose_plate.h"
#include "shell/scenery/hanging_figures_presence.h"
#include "shell/scenery/hanging_figures_style.h"

namespace tarnbell {

// The two small figures hanging from the top band of the main window. A first tap flexes them,
// a second spins them, a third sends them up out of the window until their presence lets them
// drop back in at a new place. They spin whenever the window's or the skit stage's counter
// moves, and while they stand idle they report their frame so that the slingshot skit can aim
// at them. Every pose is a function of the continuous clock.
class HangingFigures : public QWidget {
    Q_OBJECT

  public:
    // The figures' offset while away: clear of the band they hang in.
    static constexpr double AWAY_OFFSET = -(52 + 100);
    static constexpr double LEAVE_SECONDS = 0.42;
    static constexpr double ARRIVE_SECONDS = 1.8;
    static constexpr double FLEX_SECONDS = 1.25;
    static constexpr double SPIN_SECONDS = 1.15;

    // `presence` is the window stage's; without one the figures keep a presence of their own,
    // seeded from the system's randomness.
    HangingFigures(ComposePlate plate, HangingFiguresPresence* presence = nullptr,
                   QWidget* parent = nullptr, SceneClock clock = continuousSeconds);

    HangingFiguresPresence& presence() const;
    void setPlate(ComposePlate plate);
    void setSpinTrigger(int trigger);
    void setSkitSpinTrigger(int trigger);
    void setMotionAllowed(bool allowed);
    bool motionAllowed() const { return motionAllowed_; }
    void setSkitTargetEnabled(bool enabled);
    void setPresented(bool presented);
    // Whether the window can be seen (a hidden or minimised window keeps the figures away); the
    // figures' own visibility probe keeps it up to date.
    void setWindowVisible(bool visible);
    bool windowVisible() const { return windowVisible_; }

    int completedTaps() const { return completedTaps_; }
    // The frame offered to the skits, in the window's coordinates, or none.
    std::optional<QRectF> reportedFrame() const { return reportedFrame_; }

    void handleTap();
    // Runs whatever is due at the clock's now: the end of a busy window, a return.
    void runDueWork();

    HangingFiguresFlexPose flexPose(double now) const;
    HangingFiguresSpinPose spinPose(double now) const;
    // The vertical offset of the drawing at `now`: 0 at home, `AWAY_OFFSET` away.
    double offset(double now) const;

    QSize sizeHint() const override;

  Q_SIGNALS:
    void reportedFrameChanged(std::optional<QRectF> frame);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void connectPresence();
    void spinTriggersChanged();
    void updateReport();
    void scheduleWork();
    void restartReturn();

    ComposePlate plate_;
    SceneClock clock_;
    std::unique_ptr<HangingFiguresPresence> fallback_;
    QPointer<HangingFiguresPresence> shared_;
    int spinTrigger_ = 0;
    int skitSpinTrigger_ = 0;
    int tapSpinTrigger_ = 0;
    bool motionAllowed_ = true;
    bool skitTargetEnabled_ = true;
    bool presented_ = true;
    bool windowVisible_ = false;
    int completedTaps_ = 0;

    std::optional<double> flexStart_;
    std::optional<double> spinStart_;
    // The figures' last vertical move: from where to where, when, for how long, and how eased.
    struct Move {
        double from = 0;
        double to = 0;
        double start = 0;
        double duration = 0;
        bool easeIn = false;
    } move_;

    // The return under way: the deadline it was started for, and when it lands.
    std::optional<double> returnArrival_;
    std::optional<QRectF> reportedFrame_;
    QTimer work_;
    QTimer frames_;
};

}  // namespace tarnbell
