#pragma once

#include <QLabel>
#include <QLineEdit>

namespace tarnbell {

// A one-line label that ends in "…" when its text does not fit, instead of cutting it off. It
// asks only for the room of the ellipsis at least; the whole text stays its accessible text.
class ElidedLabel : public QLabel {
    Q_OBJECT

  public:
    explicit ElidedLabel(const QString& text, QWidget* parent = nullptr);
    // What is drawn at the current width.
    QString shownText() const;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
};

// A text field that, while it does not have the keyboard, shows a text too long for it ending
// in "…"; editing shows (and scrolls) the whole text as usual.
class ElidingLineEdit : public QLineEdit {
    Q_OBJECT

  public:
    explicit ElidingLineEdit(QWidget* parent = nullptr);
    // What is drawn while the field does not have the keyboard.
    QString shownText() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QRect textArea() const;
};

}  // namespace tarnbell
