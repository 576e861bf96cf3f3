/*
 * Maps a row number to a planet look and a caption hue through two six-entry tables read by the
 * same index, so a row's planet and hue keep their pairing.
 */
#include "shell/common/planet_looks.h"

#include <array>

#include "shell/common/hex_color.h"

namespace tarnbell {

namespace {

// The remainder of a negative number is negative in C++, so 6 is added and the remainder taken
// again: -1 gives 5, and 7 gives 1. Both tables must keep six entries to match.
int slot(int row) {
    return ((row % 6) + 6) % 6;
}

}  // namespace

PlanetAppearance accentColorForRow(int row) {
    struct Look {
        PlanetKind kind;
        double diameter;
        const char* hex;
    };
    static const std::array<Look, 6> looks{{
        {PlanetKind::neptune, 13, "#6E82A8"},
        {PlanetKind::jupiter, 16, "#BFA98D"},
        {PlanetKind::saturn, 12, "#C3B18A"},
        {PlanetKind::mars, 11, "#A86F5E"},
        {PlanetKind::venus, 13, "#C1AC94"},
        {PlanetKind::uranus, 13, "#82A8AA"},
    }};
    const Look& look = looks[static_cast<size_t>(slot(row))];
    return {look.kind, look.diameter, colorFromHex(QString::fromLatin1(look.hex))};
}

QColor rowHue(int row) {
    static const std::array<const char*, 6> hues{"#D4AF6A", "#58B3C0", "#9A8FD8",
                                                 "#52B788", "#D96550", "#5F8FE6"};
    return colorFromHex(QString::fromLatin1(hues[static_cast<size_t>(slot(row))]));
}

}  // namespace tarnbell
