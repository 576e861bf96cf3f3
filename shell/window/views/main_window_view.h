#pragma once

#include <QPointer>
#include <QSpacerItem>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>

#include "shell/common/scene_clock.h"
#include "shell/compose/compose_plate.h"
#include "shell/window/window_model.h"

namespace tarnbell {

class ComposeModel;
class ComposeView;
class SkitStage;
class OpeningsView;
class WindowBackdrop;
class HangingFigures;
class HangingFiguresPresence;
class VistaCrossfade;
class WatchView;
class WindowEnvironment;
class WindowHeader;
class WindowPopover;
class SignedOutBanner;
class ServiceQuietBanner;
class ActionErrorBanner;

// What the main window shows, from the model: the compose plate while no watch runs, the watch
// sky while one runs without a current opening, the openings list once it has one.
enum class WindowPhase { compose, watching, openings };
WindowPhase windowPhase(bool running, int cardCount);

// The header's three popovers.
enum class WindowPopoverKind { emailPreview, cartStatus, account };

// The main window's root view. From back to front: the backdrop, the landscape (compose and
// watching phases), the watch sky (watching), the column of header, banners and the phase's
// content above a clear band kept for the landscape and the skits, and the two search-page
// figures (hidden while a watch runs). It forces the window's colour scheme (dark while a watch
// runs, otherwise dark for the mineral plate and light for the orange one), owns the popover
// flags and the window's skit stage, and hands the controls' and the landscape's frames down
// through its environment. Layers appear and go at once when the phase changes.
class MainWindowView : public QWidget {
    Q_OBJECT

  public:
    static constexpr int MIN_WIDTH = 1024;
    static constexpr int MIN_HEIGHT = 672;
    // The clear band at the bottom of the column, over the landscape.
    static constexpr int BOTTOM_BAND = 161;
    // The list of openings has no landscape behind it: it runs down to this margin instead.
    static constexpr int OPENINGS_BOTTOM_MARGIN = 24;

    struct Options {
        // The stored "composePlate" choice.
        QString composePlate = QStringLiteral("orange");
        // Plays the alert sound; the landscape calls it when a watch starts, unless muted.
        std::function<void()> hawkCall;
        bool reduceMotion = false;
        SceneClocks clocks;
        // The composer's model; without one the compose phase shows no form.
        ComposeModel* compose = nullptr;
        // Where the landscape's pictures are; none looks beside the executable.
        std::optional<QString> resourceDirectory;
        // The height of the window's own title strip over the top of the view: the column
        // starts below it, while the backdrop, the landscape and the sky run on beneath it.
        int topInset = 0;
    };
    // Makes a popover's content.
    using PopoverContent = std::function<QWidget*(QWidget* parent)>;

    MainWindowView(WindowModel& model, Options options, QWidget* parent = nullptr);
    ~MainWindowView() override;

    // The desktop's wish for less motion, which may change while the window lives: the
    // landscape, the sky, the composer and the figures follow it at once.
    void setReduceMotion(bool reduceMotion);

    WindowPhase phase() const { return phase_; }
    bool dark() const { return dark_; }
    ComposePlate plate() const { return plate_; }
    void setComposePlate(const QString& stored);
    static QColor accent();

    WindowEnvironment& environment() const { return *environment_; }
    SkitStage& skitStage() const { return *stage_; }
    WindowModel& model() const { return model_; }

    bool popoverShown(WindowPopoverKind kind) const;
    void setPopoverShown(WindowPopoverKind kind, bool shown);
    void setPopoverContent(WindowPopoverKind kind, PopoverContent content);
    // The open popover's window, while one is open.
    WindowPopover* popover(WindowPopoverKind kind) const;
    // Someone asked for the account popover (the tray's "Account…").
    void openAccount() { setPopoverShown(WindowPopoverKind::account, true); }

    int boysSpinTrigger() const { return boysSpinTrigger_; }
    void setBoysSpinTrigger(int value);

    WindowHeader* header() const { return header_; }
    SignedOutBanner* signedOutBanner() const { return signedOut_; }
    ServiceQuietBanner* serviceQuietBanner() const { return serviceQuiet_; }
    ActionErrorBanner* actionErrorBanner() const { return actionError_; }
    OpeningsView* openingsView() const { return openings_; }
    VistaCrossfade* vista() const { return vista_; }
    WatchView* watchView() const { return watch_; }
    ComposeView* composeView() const { return compose_; }
    HangingFigures* figures() const { return figures_; }

    QSize minimumSizeHint() const override { return {MIN_WIDTH, MIN_HEIGHT}; }

  Q_SIGNALS:
    void phaseChanged(tarnbell::WindowPhase phase);
    void popoverShownChanged(tarnbell::WindowPopoverKind kind, bool shown);

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void applyPhase();
    void applyScheme();
    void applyBanners();
    void placeFigures();
    QWidget* popoverAnchor(WindowPopoverKind kind) const;

    WindowModel& model_;
    Options options_;
    ComposePlate plate_ = ComposePlate::orange;
    WindowPhase phase_ = WindowPhase::compose;
    bool dark_ = false;
    int boysSpinTrigger_ = 0;
    std::unique_ptr<SkitStage> stage_;
    HangingFiguresPresence* presence_;
    WindowEnvironment* environment_;

    WindowBackdrop* backdrop_;
    VistaCrossfade* vista_;
    WatchView* watch_;
    ComposeView* compose_ = nullptr;
    WindowHeader* header_;
    SignedOutBanner* signedOut_;
    ServiceQuietBanner* serviceQuiet_;
    ActionErrorBanner* actionError_;
    OpeningsView* openings_;
    HangingFigures* figures_;
    QSpacerItem* bottomBand_ = nullptr;

    std::array<bool, 3> popoverShown_{};
    std::array<PopoverContent, 3> popoverContent_;
    std::array<QPointer<WindowPopover>, 3> popovers_;
};

}  // namespace tarnbell
