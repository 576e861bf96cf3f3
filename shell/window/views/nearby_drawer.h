#pragma once

#include <QAbstractButton>
#include <QDialog>
#include <QWidget>

#include <string>
#include <vector>

#include "shell/window/window_model.h"

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace tarnbell {

class ElidedLabel;

class PlainButton;

// The weekdays of a stay, from its first night to its check-out day: "Fri–Sun". Empty when either
// day text does not read.
std::string weekdayRangeText(const std::string& startISO, const std::string& endISO);
// A card's date line: the weekdays and the caption of the stay ("Fri–Sun · July 3–5"), or the
// card's own `when` when its days do not read.
std::string nearbyDateCaption(const std::string& when, const std::string& startISO,
                              const std::string& endISO);

// One other-date opening as a button that books it; "In the cart flow" while its booking runs.
class NearbyCardButton : public QAbstractButton {
    Q_OBJECT

  public:
    NearbyCardButton(const Card& card, bool locked, QWidget* parent = nullptr);
    const Card& card() const { return card_; }
    bool locked() const { return locked_; }
    // "In the cart flow" and disabled while the card's booking runs.
    void setLocked(bool locked);
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    Card card_;
    bool locked_;
};

// The other-date openings grouped by campground (a heading per group when there are two or
// more), each a button that books it through the window model; or "Nothing else open right now".
class NearbyCards : public QWidget {
    Q_OBJECT

  public:
    explicit NearbyCards(WindowModel& model, QWidget* parent = nullptr);
    std::vector<NearbyCardButton*> buttons() const;

  private:
    void rebuild();
    void refreshLocks();

    WindowModel& model_;
    QScrollArea* scroll_;
    QLabel* empty_;
    QWidget* list_ = nullptr;
};

// The sheet the openings list presents from its "Other Dates" button: 460 x 420, dark, with the
// title, a line on what it lists, "Done" and the cards.
class NearbyDrawer : public QDialog {
    Q_OBJECT

  public:
    NearbyDrawer(WindowModel& model, QColor accent, QWidget* parent = nullptr);
    NearbyCards* cards() const { return cards_; }
    PlainButton* doneButton() const { return done_; }
    ElidedLabel* subtitle() const { return subtitle_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    WindowModel& model_;
    QLabel* title_;
    ElidedLabel* subtitle_;
    PlainButton* done_;
    NearbyCards* cards_;
};

// The watch sky's drawer: a clear glass panel with the title, a close button and the cards. The
// sky slides it in and places it.
class NearbyDrawerPanel : public QWidget {
    Q_OBJECT

  public:
    NearbyDrawerPanel(WindowModel& model, std::function<void()> close, QWidget* parent = nullptr);
    NearbyCards* cards() const { return cards_; }
    QAbstractButton* closeButton() const { return close_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    WindowModel& model_;
    QLabel* title_;
    QAbstractButton* close_;
    NearbyCards* cards_;
};

}  // namespace tarnbell
