// Outline paths, theme strokes and flags shared by every cast drawer.

#include <QPainter>

#include <charconv>
#include <cmath>

#include "shell/skits/skit_cast.h"

namespace tarnbell::SkitCast {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
// Commands are upper case and their coordinates absolute. pathTokens drops a lower-case letter,
// and parsePath then rejects the numbers left behind: "M0 0 l5 5" fails at the first 5.
bool isCommand(char c) {
    return c == 'M' || c == 'L' || c == 'Q' || c == 'C' || c == 'Z';
}

std::optional<double> toNumber(const std::string& token) {
    const char* first = token.data();
    const char* last = first + token.size();
    // std::from_chars takes a minus sign but not a plus, so a leading plus is stepped over first.
    if (first != last && *first == '+')
        ++first;
    double value = 0;
    auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end != last)
        return std::nullopt;
    return value;
}

constexpr std::string_view CAR_BODY =
    "M-78 -26 L-66 -31 L-51 -63 Q-48 -70 -38 -70 L10 -70 Q20 -70 27 -62 L45 -43 L68 -38 Q77 -36 "
    "78 -27 L75 -14 L-71 -16 Q-78 -18 -78 -26 Z";
constexpr std::string_view CAR_WINDOWS =
    "M-37 -64 L-44 -45 L-12 -45 L-12 -64 Z M-6 -64 L10 -64 Q17 -64 23 -58 L35 -45 L-6 -45 Z";
constexpr std::string_view CAR_TRIM = "M-39 -66 L-47 -43 L39 -43 M-9 -68 L-9 -43";
constexpr std::string_view PICKUP_BODY =
    "M-99 -35 L-99 -69 L-26 -69 L-17 -87 Q-12 -96 2 -96 L42 -96 Q52 -96 58 -86 L72 -55 L96 -49 "
    "Q105 -46 105 -36 L101 -17 L-86 -18 Q-97 -21 -99 -35 Z";
constexpr std::string_view PICKUP_WINDOWS =
    "M5 -89 L1 -58 L27 -58 L27 -89 Z M34 -89 L42 -89 Q48 -89 52 -82 L62 -58 L34 -58 Z";
constexpr std::string_view PICKUP_TRIM =
    "M-92 -66 L-92 -47 L-26 -47 M-23 -66 L-23 -30 M3 -91 L-2 -56 L66 -56 M30 -93 L30 -56";
constexpr std::string_view SKUNK_TAIL =
    "M-44 -41 C-82 -54 -104 -84 -94 -115 C-84 -146 -51 -158 -29 -138 C-10 -120 -18 -88 -37 -68 "
    "C-47 -58 -51 -48 -44 -41 Z";
constexpr std::string_view SKUNK_TAIL_STRIPE =
    "M-44 -50 C-67 -69 -78 -92 -70 -115 C-64 -135 -46 -141 -35 -128 C-24 -113 -31 -91 -45 -76";

// The order is a contract: carBody() to skunkTailStripe() reach their outlines by position here,
// so a new text belongs at the end, with its own accessor.
constexpr std::string_view BUILT_IN[] = {CAR_BODY,    CAR_WINDOWS,      CAR_TRIM,
                                         PICKUP_BODY, PICKUP_WINDOWS,   PICKUP_TRIM,
                                         SKUNK_TAIL,  SKUNK_TAIL_STRIPE};

// Parses the whole table once, on first use, and hands out references to that one static array.
// The index is used as it stands, so it must be 0 to 7. value() throws if a text does not parse,
// so a slip in one outline keeps the rest from being built too.
const QPainterPath& builtIn(int index) {
    static const auto paths = [] {
        std::array<QPainterPath, std::size(BUILT_IN)> all;
        for (size_t i = 0; i < all.size(); ++i)
            all[i] = parsePath(BUILT_IN[i]).value();
        return all;
    }();
    return paths[index];
}

QPen roundPen(const QColor& color, double width, Qt::PenJoinStyle join = Qt::RoundJoin) {
    QPen pen(color, width, Qt::SolidLine, Qt::RoundCap, join);
    pen.setMiterLimit(10);
    return pen;
}

}  // namespace

// Splits text into command letters and numbers, dropping what is neither. A sign starts a new
// number even without a space, so "M-78-26" gives M, -78 and -26.
std::vector<std::string> pathTokens(std::string_view s) {
    std::vector<std::string> tokens;
    size_t i = 0;
    while (i < s.size()) {
        if (isCommand(s[i])) {
            tokens.emplace_back(1, s[i]);
            ++i;
            continue;
        }
        size_t j = i;
        if (s[j] == '+' || s[j] == '-')
            ++j;
        size_t k = j;
        while (k < s.size() && isDigit(s[k]))
            ++k;
        size_t end = 0;
        // A dot joins the number when a digit follows it, so ".5" stays whole while "5." yields 5.
        // Exponents are not read: "1e3" becomes 1 and 3.
        if (k + 1 < s.size() && s[k] == '.' && isDigit(s[k + 1])) {
            end = k + 1;
            while (end < s.size() && isDigit(s[end]))
                ++end;
        } else if (k > j) {
            end = k;
        }
        // end is still 0 when no digit was found. Moving on by one character then keeps the loop
        // from hanging on a stray sign or comma.
        if (end) {
            tokens.emplace_back(s.substr(i, end - i));
            i = end;
        } else {
            ++i;
        }
    }
    return tokens;
}

// Walks the tokens with index resting on a command, and returns nullopt at the first one out of
// place. Empty text gives an empty path, not a failure. A command takes one set of points: "L1 2 3
// 4" fails at 3, where a command is expected.
std::optional<QPainterPath> parsePath(std::string_view text) {
    std::vector<std::string> tokens = pathTokens(text);
    QPainterPath path;
    size_t index = 0;
    auto points = [&](size_t count, QPointF* out) {
        // With index at 3, Q needs four numbers in tokens 4 to 7, so at least 8 tokens must exist.
        // index moves on after the numbers have parsed.
        if (index + 1 + 2 * count > tokens.size())
            return false;
        for (size_t p = 0; p < count; ++p) {
            auto x = toNumber(tokens[index + 1 + 2 * p]);
            auto y = toNumber(tokens[index + 2 + 2 * p]);
            if (!x || !y)
                return false;
            out[p] = QPointF(*x, *y);
        }
        index += 1 + 2 * count;
        return true;
    };
    while (index < tokens.size()) {
        const std::string& token = tokens[index];
        QPointF p[3];
        if (token == "M") {
            if (!points(1, p))
                return std::nullopt;
            path.moveTo(p[0]);
        } else if (token == "L") {
            if (!points(1, p))
                return std::nullopt;
            path.lineTo(p[0]);
        } else if (token == "Q") {
            if (!points(2, p))
                return std::nullopt;
            path.quadTo(p[0], p[1]);
        } else if (token == "C") {
            if (!points(3, p))
                return std::nullopt;
            path.cubicTo(p[0], p[1], p[2]);
        } else if (token == "Z") {
            path.closeSubpath();
            ++index;
        } else {
            return std::nullopt;
        }
    }
    return path;
}

const QPainterPath& carBody() {
    return builtIn(0);
}
const QPainterPath& carWindows() {
    return builtIn(1);
}
const QPainterPath& carTrim() {
    return builtIn(2);
}
const QPainterPath& pickupBody() {
    return builtIn(3);
}
const QPainterPath& pickupWindows() {
    return builtIn(4);
}
const QPainterPath& pickupTrim() {
    return builtIn(5);
}
const QPainterPath& skunkTail() {
    return builtIn(6);
}
const QPainterPath& skunkTailStripe() {
    return builtIn(7);
}
std::span<const std::string_view> builtInPathTexts() {
    return BUILT_IN;
}

// The halo adds 1.1 times the width, up to 5: a width of 2 gives 4.2, and 10 gives 15 rather than
// 21.
double haloWidth(double width) {
    return width + std::min(1.1 * width, 5.0);
}

// Multiplies into the painter's opacity, so a fade set by the caller still counts. In the mineral
// theme the wider slate stroke goes down first, or it would cover the ink.
void strokeOutline(QPainter& painter, const QPainterPath& path, TheatreTheme theme, double width,
                   double opacity) {
    painter.save();
    painter.setOpacity(painter.opacity() * opacity);
    if (theme == TheatreTheme::mineral) {
        painter.strokePath(path, roundPen(theatre::slate(), haloWidth(width)));
    }
    painter.strokePath(path, roundPen(theatre::ink(theme), width));
    painter.restore();
}

void strokeLine(QPainter& painter, std::span<const QPointF> points, TheatreTheme theme,
                double width, double opacity) {
    // front() on an empty span is undefined, so no points means nothing is drawn.
    if (points.empty())
        return;
    QPainterPath path(points.front());
    for (size_t i = 1; i < points.size(); ++i)
        path.lineTo(points[i]);
    strokeOutline(painter, path, theme, width, opacity);
}

void strokePuff(QPainter& painter, const QPainterPath& path, TheatreTheme theme, double width,
                double opacity) {
    painter.save();
    painter.setOpacity(painter.opacity() * opacity);
    if (theme == TheatreTheme::color) {
        // The ink stroke is 0.7 wider than the sand one laid over it, which leaves a rim of 0.35
        // on either side.
        painter.strokePath(path, roundPen(theatre::plainInk(), width + 0.7, Qt::MiterJoin));
        painter.strokePath(path, roundPen(theatre::plainSand(), width, Qt::MiterJoin));
    } else {
        painter.strokePath(path, roundPen(theatre::slate(), haloWidth(width)));
        painter.strokePath(path, roundPen(theatre::chalk(), width));
    }
    painter.restore();
}

// Winding fill keeps overlapping parts with the same direction solid, where the odd-even default
// of QPainterPath would leave holes. The rule is set on a copy because the caller's path is const.
void fill(QPainter& painter, const QPainterPath& path, const QColor& color) {
    if (path.fillRule() == Qt::WindingFill) {
        painter.fillPath(path, color);
        return;
    }
    QPainterPath winding = path;
    winding.setFillRule(Qt::WindingFill);
    painter.fillPath(winding, color);
}

const QColor& burntOrange() {
    static const QColor value = QColor::fromRgbF(0.745f, 0.341f, 0.173f);
    return value;
}

QColor propFill(TheatreTheme theme) {
    return theme == TheatreTheme::color ? burntOrange() : theatre::slate();
}

QColor bearFur(TheatreTheme theme) {
    return theme == TheatreTheme::color ? QColor::fromRgbF(0.353f, 0.267f, 0.188f)
                                        : theatre::slate();
}

QColor darkFill(TheatreTheme theme) {
    return theme == TheatreTheme::color ? theatre::plainInk() : theatre::slate();
}

QColor lightFill(TheatreTheme theme) {
    return theme == TheatreTheme::color ? theatre::plainSand() : theatre::chalk();
}

const QColor& flagRed() {
    static const QColor value = QColor::fromRgbF(0.73f, 0.22f, 0.18f);
    return value;
}

const QColor& flagBlue() {
    static const QColor value = QColor::fromRgbF(0.12f, 0.23f, 0.34f);
    return value;
}

const QColor& flagCream() {
    static const QColor value = QColor::fromRgbF(0.98f, 0.93f, 0.82f);
    return value;
}

// Builds a strip whose ripple grows with x: it is 0 at x = 0, so that edge stays put, and at most
// 0.035 at x = 1. Top and bottom share the ripple, which keeps the height constant along the
// strip.
QPainterPath flagBand(double top, double bottom, double length, double phase) {
    auto ripple = [&](double x) { return 0.035 * x * std::sin(3 * phase - 5 * x); };
    QPainterPath path;
    for (int k = 0; k <= 12; ++k) {
        double x = length * k / 12;
        QPointF p(x, top + ripple(x));
        if (k == 0) {
            path.moveTo(p);
        } else {
            path.lineTo(p);
        }
    }
    // The lower edge runs back from right to left; going left to right again would make the
    // outline cross itself.
    for (int k = 12; k >= 0; --k) {
        double x = length * k / 12;
        path.lineTo(x, bottom + ripple(x));
    }
    path.closeSubpath();
    return path;
}

// Draws in a space 1 wide and 0.526 high, so the size comes from the caller's transform. The
// layers build up from a full cream sheet: seven red stripes at even k, then the blue corner, then
// the stars.
void drawWavingFlag(QPainter& painter, double time) {
    const double h = 0.526 / 13;
    fill(painter, flagBand(0, 0.526, 1, time), flagCream());
    for (int k = 0; k <= 12; k += 2)
        fill(painter, flagBand(k * h, (k + 1) * h, 1, time), flagRed());
    fill(painter, flagBand(0, 7 * h, 0.4, time), flagBlue());
    QPainterPath stars;
    for (int row = 0; row < 5; ++row) {
        for (int c = 0; c < 6; ++c) {
            double x = 0.038 + 0.06 * c;
            // Repeats the ripple of flagBand with time as the phase, so the stars ride the cloth;
            // the two formulas must change together.
            double y = 0.03 + 0.05 * row + 0.035 * x * std::sin(3 * time - 5 * x);
            stars.addEllipse(QRectF(x, y, 0.014, 0.014));
        }
    }
    fill(painter, stars, flagCream());
}

}  // namespace tarnbell::SkitCast
