#pragma once

#include <functional>

#include <QImage>
#include <QTimer>
#include <QWidget>

#include "shell/common/scene_clock.h"
#include "shell/scenery/native_vista_view.h"
#include "shell/scenery/vista_crossfade_model.h"
#include "shell/skits/skit_player.h"

namespace tarnbell {

// The main window's full-window landscape: the day picture while no watch runs, the night
// picture while one does, turning through fireworks on the orange plate and a plain dissolve
// otherwise, with the alert sound once 0.42 s after a watch starts on the orange plate.
class VistaCrossfade : public QWidget {
    Q_OBJECT

  public:
    VistaCrossfade(VistaAppearance day, bool watching, std::function<bool()> isMuted,
                   std::function<void()> hawkCall, bool reduceMotion = false,
                   QWidget* parent = nullptr, SceneClocks clocks = {});

    const VistaCrossfadeModel& model() const { return model_; }
    void setDay(VistaAppearance day);
    // A change made while the backdrop is on screen plays (fireworks, cue); one made off screen
    // settles at once and silently.
    void setWatching(bool watching);
    void setReduceMotion(bool reduceMotion);
    void setResourceDirectory(std::optional<QString> directory);
    // The window's skit stage, whose programme plays over the day picture; none plays the
    // player's own.
    void setSkitStage(SkitStage* stage);
    const SkitPlayer& skits() const { return *skits_; }
    SkitPlayer& skits() { return *skits_; }

    // Draws the backdrop as it looks at the clocks' current moment. A `live` frame (on screen)
    // never decodes or composes pictures: a new size shows the last one stretched meanwhile.
    void paintBackdrop(QPainter& painter, const QSizeF& size, bool live = false);
    // Has both pictures composed for `size` on the task runner, ahead of their first frame.
    void preparePictures(const QSize& size);
    // Whether the pictures of both scenes for `size` are composed.
    bool picturesPrepared(const QSize& size) const;
    // Plays the sound cue if it is due now; the cue's timer calls this.
    void runDueSoundCue();
    // What the next frame repaints: everything while the pictures change over, otherwise only
    // where the light overlays move. The frame timer calls this.
    QRegion frameRegion();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void syncScenes();
    void syncSkits();
    void scheduleTimers();
    void requestFrame();
    // Has the pictures on show composed for the current size at once.
    void prepareShownPictures();

    SceneClocks clocks_;
    VistaCrossfadeModel model_;
    std::function<bool()> isMuted_;
    std::function<void()> hawkCall_;
    NativeVistaView dayScene_;
    NativeVistaView nightScene_;
    QImage fadeBuffer_;
    // The skits stand over the day picture and play only while it moves.
    SkitPlayer* skits_ = nullptr;
    QTimer frameTimer_;
    QTimer cueTimer_;
    // Composes both pictures once a resize has settled.
    QTimer settledTimer_;
    // The last frame showed the change between the pictures under way.
    bool changeShown_ = false;
};

}  // namespace tarnbell
