#include "shell/common/canvas_dash.h"

#include <cmath>

#include <QPen>

namespace tarnbell {

void setCanvasDash(QPen& pen, double on, double off, double phase) {
    const double w = pen.widthF() > 0 ? pen.widthF() : 1;
    pen.setDashPattern({on / w, off / w});
    // A negative phase moves the dashes forward along the path; Qt wants the same offset
    // as a positive position inside the pattern.
    const double period = on + off;
    double offset = std::fmod(phase, period);
    if (offset < 0)
        offset += period;
    pen.setDashOffset(offset / w);
}

}  // namespace tarnbell
