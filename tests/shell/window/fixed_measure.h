#pragma once

#include "shell/window/text_measure.h"

namespace tarnbell::testing {

// Every character the same width, so a test knows exactly where a line stops fitting.
class FixedMeasure : public TextMeasure {
  public:
    explicit FixedMeasure(double perCharacter) : perCharacter_(perCharacter) {}
    double width(const QString& text) const override { return perCharacter_ * text.size(); }

  private:
    double perCharacter_;
};

}  // namespace tarnbell::testing
