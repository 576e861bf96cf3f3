#pragma once

class QPen;

namespace tarnbell {

// A pen whose dash pattern and phase are given in canvas units (Qt counts dashes in pen widths).
void setCanvasDash(QPen& pen, double on, double off, double phase);

}  // namespace tarnbell
