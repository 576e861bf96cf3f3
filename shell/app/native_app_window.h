#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "shell/account/account_popover_model.h"
#include "shell/bridge/bridge_call.h"
#include "shell/bridge/bridge_hub.h"
#include "shell/bridge/hub_face.h"
#include "shell/compose/compose_model.h"
#include "shell/window/scanning_panel_model.h"
#include "shell/window/window_model.h"

namespace tarnbell {

// The main window's models, made once when the window is attached to the hub and owned by
// whoever holds this (the composition root); the window and its views only borrow them, so they
// must go first. The links between the models are QPointers.
struct NativeWindowModels {
    std::unique_ptr<ScanningPanelModel> scanning;
    std::unique_ptr<WindowModel> window;
    std::unique_ptr<ComposeModel> compose;
    // The account popover's model, seeded with the saved account.
    std::unique_ptr<AccountSheetModel> account;
    // The models' way to the hub (holds it weakly).
    BridgeCall call;
};

// Builds the models, links them to the hub's face (already attached to the hub), gives them
// their actions over the hub (held weakly) and seeds them from the settings in force. Main
// thread. `measure` measures the activity lines (the panel's font when none is given).
NativeWindowModels attachNativeWindow(const std::shared_ptr<BridgeAPI>& hub, const HubFace& face,
                                      std::shared_ptr<const TextMeasure> measure = nullptr);

class MainWindowView;

// What the header's three popovers show: the e-mail examples, the cart status and the account.
// The models must outlive the view.
void installWindowPopovers(MainWindowView& view, WindowModel& model, AccountSheetModel& account);

class WindowTitleArea;

// The main window: the root view at 1024 x 672, also its least size, with no frame of the
// desktop's: the landscape runs on beneath the window's own clear title strip, which holds its
// buttons and moves it, and its edges resize it. Closing it only hides it, so it comes back as
// it was. Without a tray to bring it back from, closing it minimises it instead; a tray that
// comes or goes later is followed.
class NativeMainWindow : public QWidget {
    Q_OBJECT

  public:
    // Whether the desktop shows the application's tray item now.
    using TrayShown = std::function<bool()>;

    NativeMainWindow(MainWindowView* view, QWidget* parent = nullptr);
    void setTrayShown(TrayShown trayShown) { trayShown_ = std::move(trayShown); }
    // The tray came or went: a window hidden with nothing left to bring it back is minimised
    // instead, and one minimised only for want of a tray goes to the tray that came.
    void followTray();
    // Minimised where hiding would have left it out of reach.
    void minimiseForReach();
    MainWindowView& view() const { return *view_; }
    WindowTitleArea& titleArea() const { return *titleArea_; }

  protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    bool trayShownNow() const { return trayShown_ && trayShown_(); }

    MainWindowView* view_;
    WindowTitleArea* titleArea_;
    TrayShown trayShown_;
    bool minimisedForReach_ = false;
};

// Opens the main window over the models attached at launch: built once, on the first show, and
// then only brought to the front. Main thread.
class NativeAppWindow {
  public:
    // Plays the alert sound when the landscape asks for it.
    using HawkCall = std::function<void()>;

    explicit NativeAppWindow(HawkCall hawkCall = {});
    ~NativeAppWindow();

    // The first call builds the window and brings it forward when asked to; later calls only
    // bring it forward when asked to. The models are those attached at launch. A window not
    // brought forward stays hidden while the tray can bring it back, and starts minimised when
    // there is no tray.
    void show(const NativeWindowModels& models, bool activate);
    // Answers whether the desktop shows the tray item now (in a system tray or with a
    // StatusNotifier host); until it is given, no tray is known to bring a hidden window back.
    void setTrayShown(NativeMainWindow::TrayShown trayShown);
    // The answer above has changed.
    void trayChanged();
    // Brings the window forward, when it exists.
    void front();
    // Opens the account popover once the window exists (at once when it does).
    void openAccount();
    // The desktop's Reduce Motion, for the window now and for the window built later.
    void setReduceMotion(bool reduceMotion);

    NativeMainWindow* window() const { return window_.data(); }

  private:
    void whenWindowExists(std::function<void(NativeMainWindow&)> action);

    HawkCall hawkCall_;
    NativeMainWindow::TrayShown trayShown_;
    bool reduceMotion_ = false;
    QPointer<NativeMainWindow> window_;
    std::vector<std::function<void(NativeMainWindow&)>> waiting_;
};

}  // namespace tarnbell
