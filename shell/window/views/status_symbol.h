#pragma once

#include <QColor>
#include <QPixmap>
#include <QRectF>

class QPainter;

namespace tarnbell {

// The small symbols of the cart and e-mail panels' labels, drawn with the painter: the desktop
// has no symbol font like the one these labels were drawn with, so these are our own outlines.
enum class StatusSymbol {
    cart,
    cartPlus,
    cartFill,
    sealCheck,
    personCircle,
    exclamationCircle,
    wrench,
};

// Draws the symbol to fill the square `box`.
void paintStatusSymbol(QPainter& painter, StatusSymbol symbol, const QRectF& box,
                       const QColor& colour);

// The symbol at `pixels` square, drawn at twice the density for sharp edges.
QPixmap statusSymbolPixmap(StatusSymbol symbol, double pixels, const QColor& colour);

}  // namespace tarnbell
