#pragma once

#include <functional>
#include <optional>

#include "shell/scenery/native_vista_view.h"

namespace tarnbell {

// The rules of the main window's backdrop, apart from drawing: which stage shows the change
// between the day and the night picture, how far that change has gone at any moment, and the
// sound cue of a watch started on the orange plate. Times are continuous-clock seconds.
class VistaCrossfadeModel {
  public:
    static constexpr double FIREWORKS_DURATION = 3.2;
    static constexpr double DISSOLVE_DURATION = 0.28;
    static constexpr double SOUND_CUE_DELAY = 0.42;

    // First display: the picture of `watching` at once, no sound.
    VistaCrossfadeModel(VistaAppearance day, bool watching, bool reduceMotion);

    VistaAppearance day() const { return day_; }
    bool watching() const { return watching_; }
    bool reduceMotion() const { return reduceMotion_; }

    void setWatching(bool watching, double now);
    // The watch changed while the backdrop was off screen: it comes back as on first display,
    // settled on the picture of `watching`, with no change to watch and no cue to sound.
    void showAnew(bool watching);
    void setDay(VistaAppearance day, double now);
    void setReduceMotion(bool reduceMotion, double now);

    // The fireworks stage on the orange plate with motion allowed; a plain dissolve otherwise.
    bool usesFireworks() const;
    // 0 shows the day picture, 1 the night picture.
    double progress(double now) const;
    bool isAnimating(double now) const;
    // The moving parts follow the watch at once, not the progress.
    bool dayMotionEnabled() const { return !watching_; }
    bool nightMotionEnabled() const { return watching_; }
    bool celebrating() const { return watching_; }
    // The day picture's opacity at `now` on the stage in use.
    double dayOpacity(double now) const;
    bool showsFireworks(double now) const;

    // When the pending cue is due, if one is pending and has not fired.
    std::optional<double> soundCueDue() const;
    // Plays the cue once when it is due and sound is not muted at that moment.
    void runSoundCue(double now, const std::function<bool()>& isMuted,
                     const std::function<void()>& hawkCall);
    // The view left the window: a pending cue never sounds.
    void cancelSoundCue();

  private:
    struct Animation {
        double from = 0;
        double to = 0;
        double start = 0;
        double duration = 0;
    };
    void settle();
    void animateTo(double target, double duration, double now);

    VistaAppearance day_;
    bool watching_;
    bool reduceMotion_;
    Animation animation_;
    std::optional<double> cueDue_;
};

}  // namespace tarnbell
