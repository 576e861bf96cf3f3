#pragma once

#include <QColor>
#include <QRectF>
#include <QString>

#include <functional>
#include <vector>

#include "shell/common/glass_surface.h"
#include "shell/window/log_layout.h"

class QPainter;

namespace tarnbell {

// A planet's activity card: four rows of the newest lines on clear glass, 292 × 100 points,
// that unrolls upwards from its bottom edge as its reveal goes from 0 to 1.
class LogPanel {
  public:
    static constexpr double WIDTH = 292;
    static constexpr double HEIGHT = 100;
    static constexpr double PADDING = 12;
    static constexpr double ROW_HEIGHT = 19;
    static constexpr double TEXT_WIDTH = 268;

    LogPanel(std::vector<LogRow> rows, QColor hue, double reveal, std::function<void()> onTap);

    // How much of the panel shows: 100 × reveal, at least half a point, at most the whole.
    static double visibleHeight(double reveal);
    // Under increased contrast every row is opaque; other-dates lines are a little fainter.
    static double rowOpacity(LogKind kind, double opacity, bool increasedContrast);

    // Draws the panel into `visible`, a 292-point-wide frame of visibleHeight(reveal) whose
    // bottom is the panel's bottom.
    void paint(QPainter& painter, const QRectF& visible, const GlassAppearance& appearance) const;
    // The one accessible text: the rows' texts joined.
    QString accessibleText() const;
    void tap() const;

    const std::vector<LogRow>& rows() const { return rows_; }
    double reveal() const { return reveal_; }

  private:
    std::vector<LogRow> rows_;
    QColor hue_;
    double reveal_;
    std::function<void()> onTap_;
};

}  // namespace tarnbell
