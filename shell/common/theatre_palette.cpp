/*
 * Supplies the colours and cliff geometry of the two landscape themes, with linear lookups over
 * point lists. Colour requests collapse to chalk in the mineral theme, while the plain getters
 * ignore the theme. The cliff outlines are built once and returned by reference, and their face
 * points have the falling order that the inverse lookup needs.
 */
#include "shell/common/theatre_palette.h"

#include <cmath>

namespace tarnbell {

std::string_view rawValue(TheatreTheme theme) {
    return theme == TheatreTheme::mineral ? "mineral" : "color";
}

// The match is exact and case-sensitive; other text gives no theme, leaving the fallback to the
// caller. The names must stay equal to those rawValue returns, or a theme would not survive the
// round trip.
std::optional<TheatreTheme> theatreThemeFromRaw(std::string_view raw) {
    if (raw == "mineral")
        return TheatreTheme::mineral;
    if (raw == "color")
        return TheatreTheme::color;
    return std::nullopt;
}

namespace theatre {

namespace {

QColor rgb255(int red, int green, int blue) {
    return QColor::fromRgbF(red / 255.0f, green / 255.0f, blue / 255.0f, 1.0f);
}

}  // namespace

// Channels run from 0 to 1 here, unlike the 0 to 255 of rgb255.
QColor color(TheatreTheme theme, double red, double green, double blue) {
    if (theme == TheatreTheme::mineral)
        return chalk();
    return QColor::fromRgbF(float(red), float(green), float(blue), 1.0f);
}

QColor sand(TheatreTheme theme) {
    return theme == TheatreTheme::mineral ? chalk() : plainSand();
}

QColor ink(TheatreTheme theme) {
    return theme == TheatreTheme::mineral ? chalk() : plainInk();
}

const QColor& plainInk() {
    static const QColor value = rgb255(16, 38, 53);
    return value;
}

const QColor& plainSand() {
    static const QColor value = rgb255(244, 223, 182);
    return value;
}

const QColor& chalk() {
    static const QColor value = rgb255(222, 223, 217);
    return value;
}

const QColor& slate() {
    static const QColor value = rgb255(36, 58, 73);
    return value;
}

// In both outlines the last ledge point equals the last face point, (319, 386) and (260, 551), so
// the two lines meet at the top; move them together. The climb's start must stay within the face's
// y range.
const CliffOutline& cliffOutline(TheatreTheme theme) {
    static const CliffOutline colour = [] {
        static const int face[][2] = {
            {351, 586}, {349, 578}, {341, 570}, {339, 562}, {329, 554}, {326, 546}, {326, 538},
            {325, 530}, {325, 522}, {324, 514}, {324, 506}, {324, 498}, {323, 490}, {323, 482},
            {322, 474}, {322, 466}, {322, 458}, {321, 450}, {321, 442}, {320, 434}, {320, 426},
            {320, 418}, {319, 410}, {319, 402}, {318, 394}, {319, 386}};
        static const int ledge[][2] = {{0, 307},   {8, 310},   {16, 319},  {40, 322},  {64, 327},
                                       {88, 332},  {112, 336}, {144, 337}, {168, 337}, {192, 341},
                                       {208, 346}, {224, 353}, {248, 356}, {272, 359}, {288, 362},
                                       {296, 368}, {304, 375}, {312, 383}, {319, 386}};
        CliffOutline outline;
        for (const auto& p : face)
            outline.face.emplace_back(p[0], p[1]);
        for (const auto& p : ledge)
            outline.ledge.emplace_back(p[0], p[1]);
        outline.climbStartY = 555;
        return outline;
    }();
    static const CliffOutline mineral{
        {{456, 851}, {401, 831}, {331, 771}, {294, 721}, {280, 664}, {270, 608}, {260, 551}},
        {{0, 515}, {260, 551}},
        720};
    return theme == TheatreTheme::mineral ? mineral : colour;
}

}  // namespace theatre

// Keys must strictly rise, since two equal neighbours would divide by zero. With (0, 307) and (8,
// 310), x = 4 is halfway and gives 308.5.
double keyframeValue(std::span<const QPointF> points, double x) {
    if (points.empty())
        return 0;
    for (size_t i = 0; i + 1 < points.size(); ++i) {
        const QPointF& a = points[i];
        const QPointF& b = points[i + 1];
        if (a.x() <= x && x <= b.x()) {
            return a.y() + (x - a.x()) / (b.x() - a.x()) * (b.y() - a.y());
        }
    }
    // Reached for x outside the keys, or when there is a single point, whose value then holds
    // everywhere.
    return x < points.front().x() ? points.front().y() : points.back().y();
}

// The same interpolation with the roles swapped, so the bounds test expects the later point to
// have the smaller value. On the colour cliff's face, v = 555 falls between (339, 562) and (329,
// 554): seven eighths of the way, giving 330.25.
double keyframeTime(std::span<const QPointF> points, double v) {
    if (points.empty())
        return 0;
    for (size_t i = 0; i + 1 < points.size(); ++i) {
        const QPointF& a = points[i];
        const QPointF& b = points[i + 1];
        if (b.y() <= v && v <= a.y()) {
            return a.x() + (v - a.y()) / (b.y() - a.y()) * (b.x() - a.x());
        }
    }
    // Because values fall, a v below the range belongs to the last key and one above it to the
    // first.
    return v < points.back().y() ? points.back().x() : points.front().x();
}

}  // namespace tarnbell
