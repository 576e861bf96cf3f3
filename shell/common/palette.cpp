/*
 * Holds shared colours as function-local statics, built on first call, so the returned references
 * stay valid and no colour depends on initialisation order between source files. The
 * scheme-dependent getters pick between them.
 */
#include "shell/common/palette.h"

#include <algorithm>

#include "shell/common/hex_color.h"

namespace tarnbell {

namespace Palette {

const QColor& ink() {
    static const QColor colour = colorFromHex(QStringLiteral("#1F2E47"));
    return colour;
}

const QColor& ember() {
    static const QColor colour = colorFromHex(QStringLiteral("#C9682E"));
    return colour;
}

const QColor& mist() {
    static const QColor colour = QColor(235, 235, 245);
    return colour;
}

const QColor& paper() {
    static const QColor colour = QColor(245, 245, 247);
    return colour;
}

}  // namespace Palette

const QColor& composeLightInk() {
    static const QColor colour = colorFromHex(QStringLiteral("#E7E5DD"));
    return colour;
}

const QColor& composeSand() {
    static const QColor colour = colorFromHex(QStringLiteral("#DCA67E"));
    return colour;
}

const QColor& composeInk(bool dark) {
    return dark ? composeLightInk() : Palette::ink();
}

const QColor& composeAccent(bool dark) {
    return dark ? composeSand() : Palette::ember();
}

// Works on a copy, so the shared constants stay unchanged. Opacity is clamped before multiplying:
// a colour of alpha 0.5 at 0.5 gives 0.25, and at 1.3 it stays 0.5.
QColor withOpacity(const QColor& colour, double opacity) {
    QColor result = colour;
    result.setAlphaF(static_cast<float>(colour.alphaF() * std::clamp(opacity, 0.0, 1.0)));
    return result;
}

}  // namespace tarnbell
