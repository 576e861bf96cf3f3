#pragma once

#include <QColor>
#include <QDate>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSettings>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "shell/common/scene_clock.h"
#include "shell/compose/compose_model.h"
#include "shell/compose/compose_plate.h"
#include "shell/compose/views/compose_look.h"

namespace tarnbell {

class AppGlassButton;
class CalendarCard;
class ComposePlainButton;
class ComposePopover;
class DraftBlock;
class SiteFilterPanel;
class SuggestionPanel;

// The compose panel of the main window: the plate switch, the capsule bar (nights, campground,
// site filter) with the add button, the pending filter's refusal, the draft blocks, the last
// start failure, and the start panel above the landscape's horizon. It draws the compose model
// and forwards every input to it; the model sends the start request.
//
// Start Watching adds a complete pending search, raises the figures' spin counter and, after a
// 1.2 s pause for the figures to spin (none under Reduce Motion), starts the watch.
class ComposeView : public QWidget {
    Q_OBJECT

  public:
    static constexpr double HORIZON = 0.6298828125;  // 645/1024 of the landscape's height
    static constexpr int BAR_WIDTH = 584;
    static constexpr int BAR_HEIGHT = 44;
    static constexpr int START_PAUSE_MS = 1200;
    // The plate switch's change of selection eases in and out over this long.
    static constexpr double PLATE_SECONDS = 0.25;

    // `spinChanged` hears every new value of the figures' spin counter; `signIn` opens the
    // account popover. `settings` holds "composePlate" and "rvFeet" (the application's own
    // settings when none is given). The form's motion reads time from `clock`.
    ComposeView(ComposeModel& model, QColor accent, std::function<void(int)> spinChanged,
                std::function<void()> signIn, QWidget* parent = nullptr,
                std::shared_ptr<QSettings> settings = nullptr,
                SceneClock clock = continuousSeconds);
    ~ComposeView() override;

    // ---- What the window gives ----
    // The landscape's frame in the window's coordinates; the horizon follows it.
    void setVistaFrame(const QRectF& frame);
    void setReduceMotion(bool reduce);
    // The window's colour scheme; by default the plate's (dark for mineral).
    void setColorScheme(std::optional<bool> dark);
    // The window may move the counter too; a pending start is then called off.
    void setBoysSpinTrigger(int value);
    // The day the calendar takes as today: the user's own date at the moment it opens, unless a
    // day is set here.
    void setToday(QDate today) { todayOverride_ = today; }
    QDate today() const { return todayOverride_.value_or(QDate::currentDate()); }

    // ---- State ----
    int boysSpinTrigger() const { return boysSpinTrigger_; }
    bool startIsWaitingForBoys() const { return startIsWaitingForBoys_; }
    bool dark() const;
    ComposePlate plate() const;
    // How strongly the plate switch draws `plate` as selected now, 0 to 1: a new choice eases in
    // while the old one eases out, at once under Reduce Motion.
    double plateSelectedness(ComposePlate plate) const;
    // Where the start panel's centre stands, from the top of the form.
    double startPanelCentreY() const;

    // ---- Controls, for the window's focus chain and for tests ----
    ComposePlainButton* nightsButton() const { return nightsButton_; }
    QLineEdit* campgroundField() const { return field_; }
    ComposePlainButton* clearButton() const { return clear_; }
    ComposePlainButton* filterButton() const { return filterButton_; }
    AppGlassButton* addButton() const { return add_; }
    AppGlassButton* startButton() const { return start_; }
    ComposePlainButton* captionButton() const { return captionButton_; }
    QLabel* captionBefore() const { return captionBefore_; }
    QLabel* captionAfter() const { return captionAfter_; }
    QLabel* filterErrorLabel() const { return filterError_; }
    QLabel* startErrorsLabel() const { return startErrors_; }
    const std::vector<DraftBlock*>& draftBlocks() const { return blocks_; }
    std::vector<ComposePlainButton*> suggestionButtons() const { return suggestionButtons_; }
    const std::vector<ComposePlainButton*>& plateButtons() const { return plateButtons_; }
    QWidget* capsuleBar() const;
    QWidget* startPanel() const { return startPanel_; }
    // The open popovers' contents, or none.
    CalendarCard* calendarCard() const;
    SiteFilterPanel* siteFilterPanel() const;
    // The add button's hint, as its tooltip shows it.
    QString addHint() const;
    // The captions of the two bar buttons.
    QString nightsCaption() const;
    QString filterCaption() const;
    // The caption line's text and button title for the arming state.
    struct CaptionLine {
        QString caption;
        std::optional<QString> button;
    };
    CaptionLine captionLine() const;

  Q_SIGNALS:
    void boysSpinTriggerChanged(int value);
    void plateChanged(tarnbell::ComposePlate plate);

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void build();
    void modelChanged(ComposeModel::Field field);
    void refresh();
    void rebuildBlocks();
    void refreshSuggestions();
    void layoutChildren();
    void collectBlockOrigins();
    void pressStart();
    void runStartPause();
    void chooseSuggestion(size_t index);
    void toggleNights();
    void toggleSite();
    void choosePlate(ComposePlate plate);
    void restyle();
    QColor ink() const;
    std::vector<CampgroundCatalogEntry> suggestionsShown() const;

    ComposeModel& model_;
    QColor accent_;
    std::function<void(int)> spinChanged_;
    std::function<void()> signIn_;
    std::shared_ptr<QSettings> settings_;
    SceneClock clock_;
    std::optional<bool> schemeOverride_;
    bool reduceMotion_ = false;
    std::optional<QDate> todayOverride_;
    QRectF vistaFrame_;
    int placeholderDraw_;
    int boysSpinTrigger_ = 0;
    bool startIsWaitingForBoys_ = false;
    QTimer startPause_;
    SelectionFade plateFade_{PLATE_SECONDS};
    // Repaints the plate switch while its selection fades.
    QTimer plateAnimation_;

    QWidget* plateSwitch_ = nullptr;
    std::vector<ComposePlainButton*> plateButtons_;
    QWidget* bar_ = nullptr;
    ComposePlainButton* nightsButton_ = nullptr;
    QWidget* fieldBox_ = nullptr;
    ComposePlainButton* fieldIcon_ = nullptr;
    QLineEdit* field_ = nullptr;
    ComposePlainButton* clear_ = nullptr;
    ComposePlainButton* filterButton_ = nullptr;
    std::vector<QWidget*> dividers_;
    AppGlassButton* add_ = nullptr;
    QLabel* filterError_ = nullptr;
    QWidget* draftList_ = nullptr;
    std::vector<DraftBlock*> blocks_;
    QLabel* startErrors_ = nullptr;
    QWidget* startPanel_ = nullptr;
    AppGlassButton* start_ = nullptr;
    QLabel* captionBefore_ = nullptr;
    ComposePlainButton* captionButton_ = nullptr;
    QLabel* captionAfter_ = nullptr;
    SuggestionPanel* suggestions_ = nullptr;
    std::vector<ComposePlainButton*> suggestionButtons_;
    std::vector<CampgroundCatalogEntry> suggestionEntries_;
    size_t highlighted_ = 0;
    QPointer<ComposePopover> nightsPopover_;
    ComposePopover* sitePopover_ = nullptr;
};

}  // namespace tarnbell
