#pragma once

#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QUuid>

#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "shell/skits/programme.h"
#include "shell/skits/programme_director.h"

namespace tarnbell {

// The per-window skit programme: the director, the stage clock, each lane's next start, active
// event and playback run, the cliff pauses that freeze a climb while a floor encounter plays,
// and the two values the search-page figures share with the skits (their frame in the window,
// which the slingshot aims at, and a spin counter that a hit raises). Main thread only.
//
// The figures' wandering state is made by the scenery from seed(), so that one seed drives both.
class SkitStage : public QObject {
    Q_OBJECT

  public:
    // Seconds on a monotonic clock; the stage's origin is the clock's reading when it is made.
    using MonotonicClock = std::function<double()>;

    struct Pause {
        double start = 0;
        double end = 0;
        friend bool operator==(const Pause&, const Pause&) = default;
    };

    SkitStage(uint64_t seed, ProgrammeConfiguration configuration,
                  QObject* parent = nullptr, MonotonicClock clock = {});
    // A stage with a fresh seed from the system's randomness and the standard configuration, on
    // the given clock (the continuous clock when none).
    static std::unique_ptr<SkitStage> makeStandard(QObject* parent = nullptr,
                                                       MonotonicClock clock = {});

    uint64_t seed() const { return seed_; }
    // Seconds since the stage's origin.
    double now() const;

    // The search-page figures' frame in the window's coordinate space, as they report it.
    const std::optional<QRectF>& boysFrame() const { return boysFrame_; }
    void setBoysFrame(std::optional<QRectF> frame);
    int spinTrigger() const { return spinTrigger_; }
    void setSpinTrigger(int value);

    const ProgrammeDirector& director() const { return director_; }
    const std::map<ProgrammeLane, double>& nextStart() const { return nextStart_; }
    const std::map<ProgrammeLane, ProgrammeEvent>& activeEvents() const {
        return activeEvents_;
    }
    std::optional<ProgrammeEvent> activeEvent(ProgrammeLane lane) const;
    const std::map<ProgrammeLane, QUuid>& playbackRuns() const { return playbackRuns_; }
    const std::vector<Pause>& cliffPauses() const { return cliffPauses_; }

    // Starts a playback run of the lane and returns its id.
    QUuid beginPlayback(ProgrammeLane lane, double now);
    // The lane's next event when its run is current, it is idle and its start is due.
    std::optional<ProgrammeEvent> nextEvent(ProgrammeLane lane, const QUuid& playback,
                                                double now, bool encountersEnabled,
                                                bool slingshotReady, bool patrioticAllowed);
    // The run's event played to its end.
    void completeEvent(ProgrammeLane lane, const QUuid& playback);
    // The run was stopped: ends it and pushes the lane's next start past a quiet gap.
    void finish(ProgrammeLane lane, const QUuid& playback, double now);

    // Event seconds elapsed for the event at `now`; a climb leaves out the cliff pauses that
    // fell inside it.
    double eventTime(const ProgrammeEvent& event, double now) const;
    // The event's end, for a climb moved by the pauses that fell inside it.
    double projectedEnd(const ProgrammeEvent& event) const;
    // 0...1: how strongly the climbers attend to the cliff pause around `now`.
    double cliffAttention(double now) const;
    // The slingshot's shot judged against the figures' current frame; a hit takes the frame
    // and raises the spin counter.
    bool shotLands(const QRectF& aimedFrame);

    // A window point mapped into the 1536 x 1024 vista canvas that covers `plateFrame`.
    static std::optional<QPointF> canvasPoint(QPointF windowPoint, const QRectF& plateFrame);

  Q_SIGNALS:
    void boysFrameChanged();
    void spinTriggerChanged();
    // Lanes, starts, runs, pauses or the director changed.
    void programmeChanged();

  private:
    void checkCliffPause(double now);
    void endCliffPauseEarly(double now);
    void shiftCliff(double amount);
    double quietGap();
    double pausedWithin(const ProgrammeEvent& event, std::optional<double> now) const;

    uint64_t seed_;
    MonotonicClock clock_;
    double origin_ = 0;
    std::optional<QRectF> boysFrame_;
    int spinTrigger_ = 0;
    ProgrammeDirector director_;
    std::map<ProgrammeLane, double> nextStart_;
    std::map<ProgrammeLane, ProgrammeEvent> activeEvents_;
    std::map<ProgrammeLane, QUuid> playbackRuns_;
    std::vector<Pause> cliffPauses_;
};

}  // namespace tarnbell
