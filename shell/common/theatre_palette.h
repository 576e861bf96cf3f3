#pragma once

#include <QColor>
#include <QPointF>

#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tarnbell {

// The look of the day landscape and of every skit drawn over it: `color` on the day appearance,
// `mineral` on the two-tone welcome appearance.
enum class TheatreTheme { mineral, color };

inline constexpr TheatreTheme ALL_THEATRE_THEMES[] = {TheatreTheme::mineral, TheatreTheme::color};

std::string_view rawValue(TheatreTheme theme);
std::optional<TheatreTheme> theatreThemeFromRaw(std::string_view raw);

// The cliff of one theme's day picture in the 1536 x 1024 vista canvas (y downwards).
struct CliffOutline {
    // From the foot of the face up to its top; y strictly falls.
    std::vector<QPointF> face;
    // Along the top of the cliff from x = 0 to the top of the face; x strictly rises.
    std::vector<QPointF> ledge;
    // Canvas y at which climbers begin the ascent.
    double climbStartY = 0;

    QPointF top() const { return face.back(); }
};

namespace theatre {

// Every theme-dependent skit colour goes through this rule: the colour itself in the colour
// theme, chalk whatever was asked in the mineral theme.
QColor color(TheatreTheme theme, double red, double green, double blue);
QColor sand(TheatreTheme theme);
QColor ink(TheatreTheme theme);
// The plain sRGB colours, whatever the theme.
const QColor& plainInk();
const QColor& plainSand();
// The two colours of the mineral theme.
const QColor& chalk();
const QColor& slate();

const CliffOutline& cliffOutline(TheatreTheme theme);

}  // namespace theatre

// Piecewise-linear lookups over (key, value) points held as QPointF(key, value).
// The value at x over strictly rising keys; the end values hold outside the keys.
double keyframeValue(std::span<const QPointF> points, double x);
// The key at which strictly falling values reach v; the end keys hold outside the values.
double keyframeTime(std::span<const QPointF> points, double v);

}  // namespace tarnbell
