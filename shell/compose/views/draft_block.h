#pragma once

#include <QPointF>
#include <QWidget>

#include "shell/compose/compose_model.h"

namespace tarnbell {

class ComposePlainButton;

// One composed search as a block of the draft list: its planet, its stay, its campground and its
// nights and filter, with a remove button at the top-right that shows while the pointer is over
// the block (or the button has the keyboard).
class DraftBlock : public QWidget {
    Q_OBJECT

  public:
    static constexpr int WIDTH = 184;
    static constexpr int GLYPH = 18;

    DraftBlock(const DraftSearch& draft, int position, bool dark, QWidget* parent = nullptr);

    int draftID() const { return draft_.id; }
    int position() const { return position_; }
    ComposePlainButton* removeButton() const { return remove_; }
    // The stay, the short campground name and the nights caption when there is one.
    static QString description(const DraftSearch& draft);
    // The nights and filter captions, when either is present.
    static std::optional<QString> detail(const DraftSearch& draft);
    // The centre of the planet, in the block's coordinates.
    QPointF glyphCentre() const;
    bool hovered() const { return hovered_; }

    QSize sizeHint() const override;

  Q_SIGNALS:
    void removeRequested(int id);
    // The block moved or changed size, so its planet stands elsewhere.
    void moved();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    DraftSearch draft_;
    int position_;
    bool dark_;
    bool hovered_ = false;
    ComposePlainButton* remove_;
};

}  // namespace tarnbell
