#pragma once

#include <QImage>

namespace vista {

// The picture reduced to at most 256 colours (transparency included) by median cut, as an
// indexed image: a quarter of the bytes of the full-colour picture and far fewer once deflated.
QImage toIndexed(const QImage& image);

}  // namespace vista
