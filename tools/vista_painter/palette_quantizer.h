#pragma once

#include <QImage>

namespace vista {

// The picture reduced to at most 256 colours (transparency included) by median cut, as an
// indexed image: a quarter of the bytes of the full-colour picture and far fewer once deflated.
// With `dither`, a 4 x 4 ordered pattern breaks the steps of smooth gradients (skies, haze).
QImage toIndexed(const QImage& image, bool dither = false);

}  // namespace vista
