#pragma once

#include <QColor>
#include <QString>

namespace tarnbell {

// The interface's one parser for colours written "#RRGGBB". It never fails: the first character
// is dropped whatever it is, the rest is read as a hexadecimal number up to the first non-digit
// (white space and a "0x" prefix allowed, too many digits saturate), and the low 24 bits give an
// opaque sRGB colour. Nothing readable gives black.
QColor colorFromHex(const QString& text);

}  // namespace tarnbell
