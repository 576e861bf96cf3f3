#pragma once

#include <QPointer>
#include <QRectF>
#include <QRegion>
#include <QTimer>
#include <QTransform>
#include <QUuid>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>

#include "shell/common/theatre_palette.h"
#include "shell/skits/programme.h"
#include "shell/skits/programme_canvas.h"
#include "shell/skits/skit_stage.h"
#include "shell/skits/window_visibility.h"

namespace tarnbell {

class SkitPlayer;

// Plays one lane of a stage: waits until the lane is due, asks for its next event, waits while
// it plays and reports its end, and asks for frames while it has an event.
class SkitLanePlayer : public QObject {
    Q_OBJECT

  public:
    SkitLanePlayer(SkitPlayer& player, ProgrammeLane lane);
    ~SkitLanePlayer() override;

    struct Identity {
        bool enabled = false;
        TheatreTheme theme = TheatreTheme::color;
        bool groundVisible = false;
        QRectF plateFrame;
        friend bool operator==(const Identity&, const Identity&) = default;
    };

    // Restarts the lane's playback when what it depends on changed.
    void update(SkitStage& stage, bool enabled, TheatreTheme theme, double visibleBottom,
                const QRectF& plateFrame);
    // Ends the playback (the stage is told) and waits for nothing.
    void stop();
    // Runs the lane's pending step when its moment has come on the stage clock.
    void runDue();

    bool playing() const { return playback_.has_value(); }
    bool drawingFrames() const { return frameTimer_.isActive(); }
    std::optional<double> dueAt() const { return dueAt_; }
    // The canvas of the lane's active event at the stage's current time, if it shows one.
    std::optional<ProgrammeCanvas> canvas() const;

  private:
    void start();
    void loop();
    void ask();
    void judgeShot();
    void pollClimb();
    void complete();
    void waitUntil(double stageTime, void (SkitLanePlayer::*step)());
    void refreshFrames();

    SkitPlayer& player_;
    ProgrammeLane lane_;
    QPointer<SkitStage> stage_;
    std::optional<Identity> identity_;
    double visibleBottom_ = 1024;
    std::optional<QUuid> playback_;
    std::optional<ProgrammeEvent> event_;
    std::optional<QPointF> target_;
    std::optional<QRectF> aimedFrame_;
    bool missedShot_ = false;
    std::optional<double> dueAt_;
    void (SkitLanePlayer::*pending_)() = nullptr;
    QTimer wakeTimer_;
    QTimer frameTimer_;
    QMetaObject::Connection stageConnection_;
};

// The skit programme over the day landscape: one lane player per lane on the window's stage
// (or a fallback stage of its own), drawing each lane's event in vista canvas units at up to 30
// frames a second, only while motion is on and the window can be seen. A transparent overlay
// that passes every click through.
class SkitPlayer : public QWidget {
    Q_OBJECT

  public:
    explicit SkitPlayer(QWidget* parent = nullptr,
                            std::unique_ptr<SkitStage> fallback = nullptr);
    ~SkitPlayer() override;

    void setMotionEnabled(bool enabled);
    void setTheme(TheatreTheme theme);
    // Lowest canvas row the window shows (1024 when nothing is cut off).
    void setVisibleBottom(double visibleBottom);
    // The vista's frame in the window's coordinates, where the figures' frame is measured too.
    void setPlateFrame(const QRectF& plateFrame);
    // The window's stage; none falls back to the player's own.
    void setStage(SkitStage* stage);

    SkitStage& stage() const;
    bool lanesEnabled() const;
    bool windowVisible() const { return windowVisible_; }
    const SkitLanePlayer& lane(ProgrammeLane lane) const { return *lanes_[int(lane)]; }
    // Runs every lane's step that is due by now on the stage clock.
    void runDueWork();

    // How far the floor lane moves up to stay in view; none while the ground is out of view.
    static std::optional<double> groundOffset(TheatreTheme theme, double visibleBottom);
    // Draws both lanes at the stage's current time, in vista canvas units.
    void paintFrame(QPainter& painter) const;
    // Canvas units to the player's own coordinates: the canvas covers the player, centred.
    QTransform canvasTransform() const;
    // Where a frame of `canvas` puts its strokes once drawn through `toView` (a little more, never
    // less); empty when it draws nothing.
    static QRect drawnBounds(const ProgrammeCanvas& canvas, const QTransform& toView);
    // Where the lane's event draws at the stage's current time, in the player's coordinates;
    // empty while the lane shows nothing.
    QRect laneBounds(ProgrammeLane lane) const;
    // Repaints where the lane was painted last and where it draws now, nothing else.
    void requestLaneFrame(ProgrammeLane lane);

  Q_SIGNALS:
    // A lane asks for a new frame (the player repaints itself too).
    void frameRequested();

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    friend class SkitLanePlayer;
    void refresh();

    bool motionEnabled_ = true;
    TheatreTheme theme_ = TheatreTheme::color;
    double visibleBottom_ = 1024;
    QRectF plateFrame_;
    QPointer<SkitStage> sharedStage_;
    std::unique_ptr<SkitStage> fallbackStage_;
    bool windowVisible_ = false;
    std::array<std::unique_ptr<SkitLanePlayer>, 2> lanes_;
    WindowVisibility* visibility_ = nullptr;
    // Where each lane's strokes may still be on screen, so that its next frame clears them.
    std::array<QRegion, 2> shownRegions_;
};

}  // namespace tarnbell
