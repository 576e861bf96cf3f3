#pragma once

#include <QColor>
#include <QDate>
#include <QMenu>
#include <QPointer>
#include <QWidget>

#include <string>
#include <vector>

namespace tarnbell {

class ComposeModel;
class ComposePlainButton;

// The month calendar on which the pending search's nights are picked: a tap sets the check-in
// day, a tap on a later day the check-out day, and the menu under the grid the minimum nights.
// It marks the stacked searches' days with their colours and fills the pending range with the
// colour the pending search will take. Past days (before `today`) are dimmed and take no taps.
// It opens on the month of the picked check-in, else on today's, and keeps one size for every
// month.
class CalendarCard : public QWidget {
    Q_OBJECT

  public:
    static constexpr int WIDTH = 304;
    static constexpr int CELL_HEIGHT = 34;
    static constexpr int GAP = 4;

    CalendarCard(ComposeModel& model, QColor accent, bool dark, QDate today = QDate::currentDate(),
                 QWidget* parent = nullptr);

    int year() const { return year_; }
    int month() const { return month_; }
    // -1 shows the month before, +1 the month after, across years and without a limit.
    void stepMonth(int delta);
    // "2026-07-04" for day 4 of the month on show.
    std::string iso(int day) const;
    // The day cell of a day text on show, or none.
    ComposePlainButton* dayCell(const std::string& iso) const;
    // The minimum-nights menu button (hidden unless the range has two nights or more).
    ComposePlainButton* nightsMenuButton() const { return nightsButton_; }
    QMenu* nightsMenu() const { return nightsMenu_; }
    ComposePlainButton* previousButton() const { return previous_; }
    ComposePlainButton* nextButton() const { return next_; }
    // How many week rows the grid shows.
    int weekRows() const;

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    struct Cell {
        int day = 0;  // 0 for a blank
        ComposePlainButton* button = nullptr;
    };
    void rebuildGrid();
    void refresh();
    void layoutChildren();
    void openNightsMenu();
    QColor ink() const;
    double columnWidth() const;

    ComposeModel& model_;
    QColor accent_;
    bool dark_;
    QString today_;
    int year_;
    int month_;
    std::vector<Cell> cells_;
    ComposePlainButton* previous_;
    ComposePlainButton* next_;
    ComposePlainButton* nightsButton_;
    QMenu* nightsMenu_;
    QString nightsLabel_;
};

}  // namespace tarnbell
