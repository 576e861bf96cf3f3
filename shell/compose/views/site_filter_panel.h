#pragma once

#include <QLabel>
#include <QSettings>
#include <QWidget>

#include "shell/common/scene_clock.h"

namespace tarnbell {

class AppGlassButton;
class ComposeModel;
class GlassSegments;

// The site-filter popover's panel: what the user camps with (tent, RV with its length, group) and
// how accessible sites are treated, written straight into the pending search's filter. The RV
// length is the user default "rvFeet" (24 when unset), shared by every search and kept the moment
// it changes; it steps by one foot between 10 and 45.
class SiteFilterPanel : public QWidget {
    Q_OBJECT

  public:
    static constexpr int WIDTH = 300;
    static constexpr int MIN_FEET = 10;
    static constexpr int MAX_FEET = 45;
    static constexpr int DEFAULT_FEET = 24;

    enum EquipmentChoice { tent, rv, group };

    // The segments' fades read time from `clock`.
    SiteFilterPanel(ComposeModel& model, QSettings& settings, bool dark, QWidget* parent = nullptr,
                    SceneClock clock = continuousSeconds);

    static int storedFeet(QSettings& settings);

    GlassSegments* equipment() const { return equipment_; }
    GlassSegments* accessibility() const { return accessibility_; }
    AppGlassButton* minusButton() const { return minus_; }
    AppGlassButton* plusButton() const { return plus_; }
    QWidget* lengthRow() const { return lengthRow_; }
    QLabel* lengthLabel() const { return length_; }
    QLabel* errorLabel() const { return error_; }

  Q_SIGNALS:
    // The panel's height changed (the length row or the refusal came or went).
    void resized();

  private:
    void refresh();
    void stepFeet(int delta);
    QLabel* title(const QString& text);

    ComposeModel& model_;
    QSettings& settings_;
    bool dark_;
    GlassSegments* equipment_;
    GlassSegments* accessibility_;
    QWidget* lengthRow_;
    QLabel* length_;
    AppGlassButton* minus_;
    AppGlassButton* plus_;
    QLabel* error_;
};

}  // namespace tarnbell
