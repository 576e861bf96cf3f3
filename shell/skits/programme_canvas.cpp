/*
 * Turns one programme event and a moment within it into a picture on the vista canvas. draw()
 * rejects times outside the scene, then sends climbs and the slingshot to their own drawers, since
 * these do not use the shared ground shift. Other events are drawn inside a saved painter moved by
 * the ground offset: passers-by and the first queue variant directly, the rest through
 * drawFloorScene().
 */
#include "shell/skits/programme_canvas.h"

#include <QPainter>

#include <cmath>

#include "shell/skits/skit_cast.h"
#include "shell/skits/skit_scenes.h"
#include "shell/skits/story_catalogue.h"

namespace tarnbell {

// All three must hold, so an event drawn as patriotic loses the flag outside the color theme.
bool ProgrammeCanvas::patriotic() const {
    return event.patriotic && theme == TheatreTheme::color && mayBePatriotic(event.kind);
}

namespace {

using K = ProgrammeKind;
namespace S = SkitScenes;

// The floor scenes that have a scene function of their own, variant by variant.
void drawFloorScene(QPainter& painter, const ProgrammeCanvas& c, int index) {
    const TheatreTheme theme = c.theme;
    const bool patriotic = c.patriotic();
    const double t = c.time;
    auto story = smallStoryOf(c.event.kind);
    // Small stories run on their own clock, so their scenes get st. The other kinds have no such
    // clock and use event time t.
    const double st = story ? storyTime(*story, t) : t;
    // Any index above 0 selects the second scene; only the queue tells a third one apart.
    const bool second = index >= 1;
    switch (c.event.kind) {
        case K::skunk:
            second ? S::allWeatherSkunk(painter, theme, t) : S::skunk(painter, theme, t);
            break;
        case K::photoStop:
            S::photoStop(painter, theme, patriotic, t);
            break;
        case K::rightOfWay:
            S::rightOfWay(painter, theme, patriotic, t);
            break;
        case K::queue:
            if (index == 0) {
                S::queue(painter, theme, patriotic, c.event.variant, t);
            } else if (index == 1) {
                S::pickupBowling(painter, theme, patriotic, t);
            } else {
                S::bearTakesTheWheel(painter, theme, patriotic, t);
            }
            break;
        case K::campsite:
            second ? S::scenicDrive(painter, theme, patriotic, t)
                   : S::campsite(painter, theme, patriotic, t);
            break;
        case K::selfTimer:
            second ? S::selfTimerLunch(painter, theme, st) : S::selfTimer(painter, theme, st);
            break;
        case K::hitchhiker:
            second ? S::hitchhikerTwo(painter, theme, patriotic, st)
                   : S::hitchhiker(painter, theme, patriotic, st);
            break;
        case K::coolerHeist:
            S::coolerHeist(painter, theme, st);
            break;
        case K::hatChase:
            second ? S::hatChaseMyHat(painter, theme, patriotic, st)
                   : S::hatChase(painter, theme, patriotic, false, st);
            break;
        case K::afterYou:
            second ? S::afterYouHighRoad(painter, theme, st) : S::afterYou(painter, theme, st);
            break;
        case K::perfectParking:
            S::perfectParking(painter, theme, patriotic, st);
            break;
        case K::litterRebound:
            second ? S::litterInspector(painter, theme, st)
                   : S::litterRebound(painter, theme, patriotic, st);
            break;
        case K::tailgate:
            S::tailgate(painter, theme, patriotic, st);
            break;
        default:
            break;
    }
}

}  // namespace

void ProgrammeCanvas::draw(QPainter& painter) const {
    const double t = time;
    // Scene time is half-open: 0 is drawn and the exact duration is not. The negated test also
    // drops NaN.
    if (!(t >= 0) || t >= durationOf(event.kind))
        return;
    const int index = variantIndex(event.kind, event.variant);
    // Climbs come before the ground check because they are drawn even when the floor is out of
    // view.
    if (isClimb(event.kind)) {
        S::climb(painter, theme, event.climbScene(), 420, t, cliffAttention);
        return;
    }
    if (!groundOffset)
        return;
    if (event.kind == K::slingshot) {
        // The offset goes in as an argument here, so the painter must not be shifted as well.
        S::slingshot(painter, theme, slingshotTarget, missedShot, t, *groundOffset);
        return;
    }
    painter.save();
    painter.translate(0, *groundOffset);
    const bool plainPasserBy = !familyKeyOf(event.kind).has_value();
    // What falls through is a kind without a family key, or the queue at index 0.
    if (event.kind == K::campsite || (index >= 1 && !plainPasserBy) ||
        (!plainPasserBy && event.kind != K::queue)) {
        drawFloorScene(painter, *this, index);
        painter.restore();
        return;
    }
    if (plainPasserBy && index == 1) {
        // Mirrors the canvas, so x becomes 1536 - x and the second variant of a passer-by crosses
        // from right to left.
        painter.translate(1536, 0);
        painter.scale(-1, 1);
    }
    switch (event.kind) {
        case K::car:
        case K::pickup:
        case K::passenger: {
            // The vehicle runs from -180 to 1716, starting and ending 180 beyond the canvas edges.
            // Halfway, at 8/3 s, it is at 768, the middle. Passing x + 180 as the distance makes
            // it start at zero.
            double x = t / (16.0 / 3.0) * 1896 - 180;
            bool pickup = event.kind != K::car;
            SkitCast::drawCar(painter, theme, patriotic(), pickup, event.kind == K::passenger,
                                  x, 960, x + 180, t, pickup ? 0.6 : 0.25, 0);
            break;
        }
        case K::bear: {
            // The variant shifts the resting place, so equal events look the same. With r = 7 the
            // bear walks from -100 to 657 by second 24, stays there with its head moving until 35,
            // then reaches 1650 at 65. The legs meet at 650 + r, so changing one formula alone
            // would make it jump.
            double r = std::fmod(double(event.variant), 130.0);
            double x, headDrop = 0;
            if (t < 24) {
                x = t / 24 * (r + 750) - 100;
            } else if (t < 35) {
                x = 650 + r;
                headDrop = 0.5 + 0.5 * std::sin((t - 24) * 1.4);
            } else {
                double p = std::clamp((t - 35) / 30, 0.0, 1.0);
                x = p * (1650 - (650 + r)) + 650 + r;
            }
            SkitCast::drawBear(painter, theme, false, x, 962, x + 100, headDrop, 0, 1);
            break;
        }
        case K::queue:
            S::queue(painter, theme, patriotic(), event.variant, t);
            break;
        default:
            break;
    }
    painter.restore();
}

}  // namespace tarnbell
