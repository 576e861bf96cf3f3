#pragma once

#include <QFont>
#include <QFontMetricsF>
#include <QString>

namespace tarnbell {

// How wide a one-line text is in the font the view draws it with. The activity wording fits its
// sentences through this seam, so tests can measure exactly.
class TextMeasure {
  public:
    virtual ~TextMeasure() = default;
    virtual double width(const QString& text) const = 0;
};

// The activity panel's measuring font: the system font, 12 pixels, semibold.
class FontTextMeasure : public TextMeasure {
  public:
    FontTextMeasure();
    double width(const QString& text) const override;

  private:
    QFontMetricsF metrics_;
};

}  // namespace tarnbell
