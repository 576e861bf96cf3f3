#pragma once

#include <QColor>
#include <QLabel>
#include <QWidget>

namespace tarnbell {

// "Recreation.gov hasn't answered since 10:42 AM. Still trying." under the header while the
// watch's checks go unanswered, in the signed-out banner's warning colour: an outage is seen
// without opening the activity feed.
class ServiceQuietBanner : public QWidget {
    Q_OBJECT

  public:
    explicit ServiceQuietBanner(QWidget* parent = nullptr);
    void setDark(bool dark);
    // The time of the first unanswered check, as the window writes times ("10:42 AM").
    void setSince(const QString& since);
    QString text() const { return text_->text(); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    bool dark_ = false;
    QColor warning_;
    QLabel* text_;
};

}  // namespace tarnbell
