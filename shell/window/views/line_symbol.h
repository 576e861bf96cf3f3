#pragma once

#include <QColor>
#include <QFont>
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

// A button's whole label as one icon: the symbol, a gap of 5 and the title in `font`. The glass
// buttons draw an icon or a text, so a label of both travels as an icon; `size` receives its size.
QIcon lineSymbolLabelIcon(LineSymbol symbol, double fontSize, const QString& title,
                          const QFont& font, const QColor& colour, QSize* size);

}  // namespace tarnbell
