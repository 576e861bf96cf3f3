#pragma once

#include <QColor>
#include <QPainterPath>
#include <QPointF>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/common/theatre_palette.h"

class QPainter;

namespace tarnbell {

// What a cast figure does: a gait driven by distance, a movement driven by a progress value, or
// one of twelve still poses.
struct FigureKind {
    enum class Motion {
        walk,
        run,
        wave,
        thrust,
        cower,
        recoil,
        draw,
        walkCarrying,
        runArmBack,
        stoop,
        toss,
        still,
    };
    enum class Still {
        stand,
        photograph,
        handsToFace,
        armsUp,
        handOnHead,
        holdAtWaist,
        sprawl,
        holdUp,
        armsOut,
        reachForward,
        kneel,
        sit,
    };

    Motion motion = Motion::still;
    double value = 0;
    Still pose = Still::stand;

    static FigureKind walk(double distance) { return {Motion::walk, distance}; }
    static FigureKind run(double distance) { return {Motion::run, distance}; }
    static FigureKind wave(double time) { return {Motion::wave, time}; }
    static FigureKind thrust(double progress) { return {Motion::thrust, progress}; }
    static FigureKind cower(double progress) { return {Motion::cower, progress}; }
    static FigureKind recoil(double progress) { return {Motion::recoil, progress}; }
    static FigureKind draw(double amount) { return {Motion::draw, amount}; }
    static FigureKind walkCarrying(double distance) { return {Motion::walkCarrying, distance}; }
    static FigureKind runArmBack(double distance) { return {Motion::runArmBack, distance}; }
    static FigureKind stoop(double progress) { return {Motion::stoop, progress}; }
    static FigureKind toss(double progress) { return {Motion::toss, progress}; }
    static FigureKind still(Still pose) { return {Motion::still, 0, pose}; }
};

// The cast's line art: outline paths, theme strokes, and the figure, vehicle and animal
// drawers. Every drawer works on a saved painter state and restores it.
namespace SkitCast {

// --- Outline paths ---
// The tokens of an outline path text: command letters M L Q C Z and numbers.
std::vector<std::string> pathTokens(std::string_view text);
// Parses an outline path; nothing on malformed text (unknown command, missing operands, a number
// that does not convert).
std::optional<QPainterPath> parsePath(std::string_view text);
// The built-in outlines, parsed once.
const QPainterPath& carBody();
const QPainterPath& carWindows();
const QPainterPath& carTrim();
const QPainterPath& pickupBody();
const QPainterPath& pickupWindows();
const QPainterPath& pickupTrim();
const QPainterPath& skunkTail();
const QPainterPath& skunkTailStripe();
// Their texts, for whoever checks them.
std::span<const std::string_view> builtInPathTexts();

// --- Strokes ---
double haloWidth(double width);
// The theme outline: mineral draws a slate halo under a chalk line, colour an ink line.
void strokeOutline(QPainter& painter, const QPainterPath& path, TheatreTheme theme, double width,
                   double opacity = 1);
void strokeLine(QPainter& painter, std::span<const QPointF> points, TheatreTheme theme,
                double width, double opacity = 1);
inline void strokeLine(QPainter& painter, std::initializer_list<QPointF> points, TheatreTheme theme,
                       double width, double opacity = 1) {
    strokeLine(painter, std::span<const QPointF>(points.begin(), points.size()), theme, width,
               opacity);
}
// The two-tone puff of exhaust, smoke and steam.
void strokePuff(QPainter& painter, const QPainterPath& path, TheatreTheme theme, double width,
                double opacity = 1);
// The burnt orange of pickups, tents, flames and props (colour theme).
const QColor& burntOrange();
// Burnt orange in the colour theme, slate in the mineral theme.
QColor propFill(TheatreTheme theme);
// Bear brown in the colour theme, slate in the mineral theme.
QColor bearFur(TheatreTheme theme);
// A fill with the non-zero rule.
void fill(QPainter& painter, const QPainterPath& path, const QColor& color);
// Ink in the colour theme, slate in the mineral theme: dark fills.
QColor darkFill(TheatreTheme theme);
// Sand in the colour theme, chalk in the mineral theme: light fills.
QColor lightFill(TheatreTheme theme);

// --- Flags ---
const QColor& flagRed();
const QColor& flagBlue();
const QColor& flagCream();
QPainterPath flagBand(double top, double bottom, double length, double phase);
// The waving flag in unit size (x 0 at the pole to 1, y 0 to 0.526).
void drawWavingFlag(QPainter& painter, double time);

// --- Bear outlines ---
const QPainterPath& bearBody();
const QPainterPath& bearBack();
const QPainterPath& bearHead();
const QPainterPath& bearMuzzle();

// --- Drawers ---
void drawFigure(QPainter& painter, TheatreTheme theme, FigureKind kind,
                std::optional<QColor> color, double x, double y, double facing, double scale,
                double rotation = 0);
void drawCar(QPainter& painter, TheatreTheme theme, bool patriotic, bool pickup, bool passenger,
             double x, double y, double roll, double time, double exhaust, double tilt);
void drawRV(QPainter& painter, TheatreTheme theme, bool patriotic, double x, double y, double roll,
            double time, double facing, double awning, double step, double exhaust);
void drawBear(QPainter& painter, TheatreTheme theme, bool patriotic, double x, double y,
              double distance, double headDrop, double rotation, double facing);
void drawSkunk(QPainter& painter, TheatreTheme theme, double x, double y, double distance,
               double facing, double tailRaise);

}  // namespace SkitCast

}  // namespace tarnbell
