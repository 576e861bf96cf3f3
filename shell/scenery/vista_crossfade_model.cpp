/*
 * Turns a watch starting or stopping into a timed progress between 0 (day) and 1 (night), from
 * which opacity and fireworks are computed on demand. No timer runs here: the caller passes
 * continuous time to each query and must call runSoundCue once the cue is due. The plate and the
 * Reduce Motion flag together choose the stage, and a change of stage drops any running animation.
 */
#include "shell/scenery/vista_crossfade_model.h"

#include <algorithm>
#include <cmath>

#include "shell/scenery/fireworks_vista_stage.h"

namespace tarnbell {

VistaCrossfadeModel::VistaCrossfadeModel(VistaAppearance day, bool watching, bool reduceMotion)
    : day_(day), watching_(watching), reduceMotion_(reduceMotion) {
    settle();
}

bool VistaCrossfadeModel::usesFireworks() const {
    return day_ == VistaAppearance::day && !reduceMotion_;
}

void VistaCrossfadeModel::settle() {
    const double target = watching_ ? 1 : 0;
    animation_ = {target, target, 0, 0};
}

void VistaCrossfadeModel::animateTo(double target, double duration, double now) {
    // Starts from the progress reached so far, so a reversal midway does not jump: a dissolve
    // turned back at 0.5 runs from 0.5 to 0, still over the full 0.28 s.
    animation_ = {progress(now), target, now, duration};
}

void VistaCrossfadeModel::setWatching(bool watching, double now) {
    if (watching == watching_)
        return;
    watching_ = watching;
    const double target = watching ? 1 : 0;
    if (usesFireworks()) {
        animateTo(target, watching ? FIREWORKS_DURATION : DISSOLVE_DURATION, now);
    } else {
        // A duration of 0 makes progress return the target at once, and isAnimating stays false.
        animateTo(target, reduceMotion_ ? 0 : DISSOLVE_DURATION, now);
    }
    // The cue looks at the plate only: under Reduce Motion the orange plate still sounds.
    if (watching && day_ == VistaAppearance::day) {
        cueDue_ = now + SOUND_CUE_DELAY;
    } else {
        cueDue_.reset();
    }
}

void VistaCrossfadeModel::showAnew(bool watching) {
    watching_ = watching;
    settle();
    cueDue_.reset();
}

void VistaCrossfadeModel::setDay(VistaAppearance day, double now) {
    (void)now;
    if (day == day_)
        return;
    // Must be read before day_ changes, since usesFireworks depends on it. When neither plate uses
    // fireworks the stage stays the same and a running dissolve goes on.
    const bool fireworks = usesFireworks();
    day_ = day;
    // Another stage takes over and starts settled on the current picture.
    if (fireworks != usesFireworks())
        settle();
    cueDue_.reset();
}

void VistaCrossfadeModel::setReduceMotion(bool reduceMotion, double now) {
    (void)now;
    if (reduceMotion == reduceMotion_)
        return;
    const bool fireworks = usesFireworks();
    reduceMotion_ = reduceMotion;
    // A pending cue survives this switch, unlike a change of plate.
    if (fireworks != usesFireworks())
        settle();
}

double VistaCrossfadeModel::progress(double now) const {
    const Animation& a = animation_;
    // Also keeps the division below from dividing by zero.
    if (a.duration <= 0)
        return a.to;
    const double f = std::clamp((now - a.start) / a.duration, 0.0, 1.0);
    return a.from + (a.to - a.from) * f;
}

bool VistaCrossfadeModel::isAnimating(double now) const {
    return animation_.duration > 0 && now < animation_.start + animation_.duration;
}

double VistaCrossfadeModel::dayOpacity(double now) const {
    const double p = progress(now);
    if (usesFireworks())
        return FireworksVistaStage::dayOpacity(p);
    // std::clamp would pass NaN through, so it is caught first and shows the day picture in full.
    if (std::isnan(p))
        return 1;
    return 1 - std::clamp(p, 0.0, 1.0);
}

bool VistaCrossfadeModel::showsFireworks(double now) const {
    return usesFireworks() && FireworksVistaStage::showsFireworks(celebrating(), progress(now));
}

std::optional<double> VistaCrossfadeModel::soundCueDue() const {
    return cueDue_;
}

void VistaCrossfadeModel::runSoundCue(double now, const std::function<bool()>& isMuted,
                                      const std::function<void()>& hawkCall) {
    if (!cueDue_ || now < *cueDue_)
        return;
    // A cue sounds at most once; it is spent even when muted.
    cueDue_.reset();
    // The cue is already cleared at this point, so a callback that re-enters the model cannot
    // sound it twice.
    if (isMuted && isMuted())
        return;
    if (hawkCall)
        hawkCall();
}

void VistaCrossfadeModel::cancelSoundCue() {
    cueDue_.reset();
}

}  // namespace tarnbell
