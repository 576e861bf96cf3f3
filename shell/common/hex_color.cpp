/*
 * Turns a written hex colour into a QColor by hand, digit by digit, so malformed text still yields
 * a colour instead of an error.
 */
#include "shell/common/hex_color.h"

#include <cstdint>
#include <limits>

namespace tarnbell {

namespace {

int hexDigit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

}  // namespace

QColor colorFromHex(const QString& text) {
    const QString rest = text.isEmpty() ? text : text.mid(1);
    qsizetype i = 0;
    while (i < rest.size() && rest.at(i).isSpace())
        ++i;
    // The prefix is skipped just when a hex digit follows; otherwise "0x" reads as 0 and stops at
    // the x.
    if (i + 2 < rest.size() && rest.at(i) == u'0' &&
        (rest.at(i + 1) == u'x' || rest.at(i + 1) == u'X') && hexDigit(rest.at(i + 2)) >= 0) {
        i += 2;
    }
    std::uint64_t value = 0;
    bool saturated = false;
    for (; i < rest.size(); ++i) {
        const int digit = hexDigit(rest.at(i));
        if (digit < 0)
            break;
        // Another shift would now push set bits out of the 64, so the overflow is remembered and
        // the result becomes all ones, which reads as white.
        if (value > (std::numeric_limits<std::uint64_t>::max() >> 4))
            saturated = true;
        value = (value << 4) | static_cast<std::uint64_t>(digit);
    }
    if (saturated)
        value = std::numeric_limits<std::uint64_t>::max();
    // Short forms are not expanded: "#FFF" is 0x000FFF, giving 0, 15, 255.
    return QColor::fromRgb(static_cast<int>((value >> 16) & 0xFF),
                           static_cast<int>((value >> 8) & 0xFF), static_cast<int>(value & 0xFF));
}

}  // namespace tarnbell
