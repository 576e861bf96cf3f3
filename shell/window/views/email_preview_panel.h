#pragma once

#include <vector>

#include "shell/common/popover_surface.h"
#include "shell/window/email_preview_items.h"

class QComboBox;
class QLabel;
class QScrollArea;

namespace tarnbell {

// The e-mail popover: what the alert e-mails will look like, one worked example at a time (its
// explanation, subject and plain body), and the plain statement that delivery is not connected.
// Built afresh each time the popover opens, on the first example. Main thread.
class EmailPreviewPanel : public PopoverSurface {
    Q_OBJECT

  public:
    static constexpr int WIDTH = 500;
    static constexpr int MESSAGE_HEIGHT = 250;

    explicit EmailPreviewPanel(std::vector<EmailPreviewItem> examples, QWidget* parent = nullptr,
                               bool dark = false);

    // The example shown; an index outside the list shows no example.
    int selection() const { return selection_; }
    void select(int index);

    QComboBox* picker() const { return picker_; }
    // None while no example is shown.
    QScrollArea* messageArea() const;
    QLabel* explanation() const { return explanation_; }
    QLabel* subject() const { return subject_; }
    QLabel* body() const { return body_; }

  private:
    std::vector<EmailPreviewItem> examples_;
    int selection_ = 0;
    QComboBox* picker_ = nullptr;
    QLabel* explanation_ = nullptr;
    QScrollArea* message_ = nullptr;
    QLabel* subject_ = nullptr;
    QLabel* body_ = nullptr;
};

}  // namespace tarnbell
