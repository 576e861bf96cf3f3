#include "shell/window/text_measure.h"

#include <QFontDatabase>

namespace tarnbell {

namespace {

QFont measuringFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // A point of the panel's layout is one device-independent pixel, as on the desktop the
    // wording was measured for.
    font.setPixelSize(12);
    font.setWeight(QFont::DemiBold);
    return font;
}

}  // namespace

FontTextMeasure::FontTextMeasure() : metrics_(measuringFont()) {}

double FontTextMeasure::width(const QString& text) const {
    return metrics_.size(Qt::TextSingleLine, text).width();
}

}  // namespace tarnbell
