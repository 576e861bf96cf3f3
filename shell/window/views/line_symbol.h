#pragma once

#include <QColor>
#include <QIcon>
#include <QRectF>
#include <QSizeF>

class QPainter;

namespace tarnbell {

// The small line symbols of the window's controls, drawn with the painter: the desktop has no
// symbol font of the kind the controls were drawn with, so these are our own outlines.
enum class LineSymbol {
    envelope,
    cart,
    cartFill,
    speakerSlash,
    speakerWave2,
    xmark,
    chevronRight,
    checkmark,
};

// How wide and high a symbol is at a font size (in pixels): a symbol stands as tall as a capital.
QSizeF lineSymbolSize(LineSymbol symbol, double fontSize);

// Draws the symbol centred in `box` at `fontSize`; `bold` thickens the strokes.
void paintLineSymbol(QPainter& painter, LineSymbol symbol, const QRectF& box, double fontSize,
                     const QColor& colour, bool bold = false);

// The symbol as an icon for a button, drawn at twice the pixel density.
QIcon lineSymbolIcon(LineSymbol symbol, double fontSize, const QColor& colour, bool bold = false);

}  // namespace tarnbell
