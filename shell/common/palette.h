#pragma once

#include <QColor>

namespace tarnbell {

// The fixed colours the main window's views share, each made once and opaque sRGB.
namespace Palette {
const QColor& ink();    // "#1F2E47"
const QColor& ember();  // "#C9682E"
const QColor& mist();   // 235, 235, 245
const QColor& paper();  // 245, 245, 247
}  // namespace Palette

// The composer's own two colours.
const QColor& composeLightInk();  // "#E7E5DD"
const QColor& composeSand();      // "#DCA67E"
// The composer's ink and accent in the dark or the light colour scheme.
const QColor& composeInk(bool dark);
const QColor& composeAccent(bool dark);

// `colour` at an opacity (0 to 1), multiplied into its own alpha.
QColor withOpacity(const QColor& colour, double opacity);

}  // namespace tarnbell
