#pragma once

#include <QColor>
#include <QLayout>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <utility>
#include <vector>

#include "shell/common/scene_clock.h"
#include "shell/compose/views/compose_look.h"

namespace tarnbell {

// A row of equal segments on a glass capsule, one of them selected. The selection belongs to the
// owner: a click (or Space on the focused segment) reports the segment's value through
// `chosen`, also for the selected one, and the owner sets the selection it keeps. A change of
// selection eases in and out over 0.18 s: the old segment's fill fades as the new one's comes (each
// segment has its own capsule; nothing slides), drawn as a function of the clock's time.
class GlassSegments : public QWidget {
    Q_OBJECT

  public:
    using Option = std::pair<int, QString>;

    static constexpr double SELECTION_SECONDS = 0.18;

    GlassSegments(std::vector<Option> options, QColor ink, bool dark, QWidget* parent = nullptr,
                  SceneClock clock = continuousSeconds);

    void setSelection(int value);
    // The selected value; -1 before the owner chose one.
    int selection() const { return fade_.selected().value_or(-1); }
    void setInk(QColor ink, bool dark);
    void setReduceMotion(bool reduce) { reduceMotion_ = reduce; }
    // How strongly a value's segment is drawn as selected now, 0 to 1.
    double selectedness(int value) const;
    const std::vector<ComposePlainButton*>& segments() const { return segments_; }

    // The selected title's colour: the window's ink in the dark scheme, paper in the light one.
    static QColor selectedTitleColour(bool dark);

    QSize sizeHint() const override;

  Q_SIGNALS:
    void chosen(int value);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    std::vector<Option> options_;
    std::vector<ComposePlainButton*> segments_;
    QColor ink_;
    bool dark_;
    SceneClock clock_;
    bool reduceMotion_ = false;
    SelectionFade fade_{SELECTION_SECONDS};
    QTimer animation_;
};

// A layout that places its items left to right and wraps to a new row when the next one would
// pass the width; rows left-aligned or centred. Each item stands at its ideal size.
class FlowLayout : public QLayout {
  public:
    FlowLayout(double spacing, bool centered, QWidget* parent = nullptr);
    ~FlowLayout() override;

    // Where each item goes for a width (infinite leaves it open), and the size the items need.
    struct Arrangement {
        std::vector<QPointF> positions;
        std::vector<int> rowOf;
        std::vector<double> rowWidths;
        QSizeF size;
    };
    static Arrangement arrange(const std::vector<QSizeF>& sizes, double width, double spacing,
                               bool centered);

    void addItem(QLayoutItem* item) override;
    int count() const override { return static_cast<int>(items_.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    // Rows wrap, so the layout needs only its widest item's width; its height follows the
    // width it gets (heightForWidth), never the one-row length.
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;
    Qt::Orientations expandingDirections() const override { return {}; }

  private:
    std::vector<QSizeF> itemSizes() const;

    std::vector<QLayoutItem*> items_;
    double spacing_;
    bool centered_;
};

}  // namespace tarnbell
