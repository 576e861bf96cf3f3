#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <vector>

#include "shell/window/window_model.h"

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace tarnbell {

class FlowLayout;
class NearbyDrawer;
class PlainButton;

// A card's Book button: "Book" on a surface that follows the card (the accent's glass for a new
// card), or, while the card's booking runs, the disabled "In the cart flow".
class BookButton : public QAbstractButton {
    Q_OBJECT

  public:
    BookButton(const Card& card, bool locked, QColor accent, QWidget* parent = nullptr);
    bool locked() const { return locked_; }
    // "In the cart flow" and disabled while the card's booking runs.
    void setLocked(bool locked);
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    bool isNew_;
    bool locked_;
    QColor accent_;
    QString campground_;
    QString site_;
    QString when_;
};

// One current opening: campground and site (with "NEW" when it is new in this check), its stay
// and nights, and its Book button.
class OpeningCardRow : public QWidget {
    Q_OBJECT

  public:
    OpeningCardRow(const Card& card, bool locked, QColor accent, QWidget* parent = nullptr);
    BookButton* bookButton() const { return book_; }
    const Card& card() const { return card_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    Card card_;
    BookButton* book_;
};

// What the window shows once a watch has found openings for the watched dates: the count, the
// cards with their Book buttons, the watched searches as chips, and "Other Dates", which opens
// the nearby drawer while the watch knows of openings on other dates.
class OpeningsView : public QWidget {
    Q_OBJECT

  public:
    OpeningsView(WindowModel& model, QColor accent, QWidget* parent = nullptr);

    std::vector<OpeningCardRow*> rows() const { return rows_; }
    PlainButton* otherDatesButton() const { return otherDates_; }
    QLabel* countLabel() const { return count_; }
    std::vector<QWidget*> chips() const { return chips_; }
    // The sheet of other dates while it is presented.
    NearbyDrawer* nearbyDrawer() const { return drawer_.data(); }
    bool nearbyShown() const { return drawer_ != nullptr; }

  private:
    void rebuildCards();
    void refreshLocks();
    OpeningCardRow* anchorRow() const;
    void rebuildChips();
    void refreshHeader();
    void showNearby();

    WindowModel& model_;
    QColor accent_;
    QLabel* count_;
    PlainButton* otherDates_;
    QScrollArea* scroll_;
    QWidget* list_ = nullptr;
    std::vector<OpeningCardRow*> rows_;
    QWidget* watchingSection_;
    QLabel* watchingHeading_;
    QWidget* chipBox_;
    FlowLayout* chipFlow_;
    std::vector<QWidget*> chips_;
    QPointer<NearbyDrawer> drawer_;
};

}  // namespace tarnbell
