#pragma once

#include <QMenuBar>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

#include "core/base/task_runner.h"
#include "core/model/page_message.h"
#include "core/model/service_silence.h"
#include "platform/tray_host_watch.h"
#include "shell/app/status_item.h"
#include "shell/app/update_checker.h"
#include "shell/bridge/bridge_hub.h"
#include "shell/bridge/hub_face.h"

namespace tarnbell {

// The application's delegate: owns the hub, builds the main menu, keeps the tray item in step
// with what the hub's face says, remembers the latest update offer and runs the quit sequence.
// Main thread, but for the update callback.
class AppDelegate : public QObject {
    Q_OBJECT

  public:
    static constexpr double QUIT_WAIT_SECONDS = 10;

    // The quit alert's answer: true when the user chose "Quit".
    using QuitQuestion = std::function<bool()>;
    // The default question: the "Stop watching and quit?" alert, modal; true only when the user
    // pressed "Quit".
    static bool askBeforeQuitting();
    // Ends the process; the default ends it at once with the status given.
    using ProcessExit = std::function<void(int)>;
    // Opens an address in the desktop's browser.
    using ExternalOpener = std::function<void(const QString&)>;

    // `face` is the hub's face; the tray follows it once installed. The face must outlive the
    // delegate or go first (the tray then stops following).
    AppDelegate(std::shared_ptr<BridgeAPI> api, const HubFace& face, QObject* parent = nullptr);
    ~AppDelegate() override;

    BridgeAPI& api() { return *api_; }
    const std::shared_ptr<BridgeAPI>& hub() const { return api_; }
    StatusItem* statusItem() const { return statusItem_.get(); }
    QMenuBar* mainMenu() const { return mainMenu_.get(); }
    UpdateChecker* updateChecker() const { return updateChecker_.get(); }
    std::optional<UpdateNotice::Latest> availableUpdate() const { return availableUpdate_; }

    // Launch steps (main thread).
    void installMainMenu();
    // Makes the tray item and puts it in the desktop's tray once there is one: at once, or when
    // a StatusNotifier host appears later.
    void installStatusItem();
    // Whether the desktop shows the tray item now, so that the tray can bring a hidden window
    // back; trayShownChanged tells when that changes.
    bool trayShown() const;
    void startUpdateChecker(WebsiteClient::Configuration configuration = {});

    // The update checker's report, from its thread.
    void announceUpdate(const std::string& version, const std::string& url);
    // The watch switch, the mute switch and the tray's title from the watch's state.
    void toggleWatch();
    void toggleMute();
    void refreshStatusItem(std::optional<bool> running);

    // The quit command: asks first while a watch runs.
    void confirmQuit();
    // Stops everything, waits for the background work to end (at most quitWaitSeconds, the
    // event loop turning meanwhile with user input held back), then clears the saved dates and
    // ends the process. Once: a second quit during the wait does nothing.
    void reallyQuit();
    // A quit the desktop asked for (logging out): only lets go of keep-awake.
    void applicationWillTerminate();
    // The application was launched again while it runs: with none of its windows shown, the
    // main window comes back.
    void reopen();

    std::function<void()> nativeMainWindowOpener;
    std::function<void()> scanMonitorOpener;
    // Stops the sign-in session watcher at quit; set when one runs.
    std::function<void()> stopSessionWatcher;
    // The runner of the core's background work, ended at quit before the process ends; set by
    // the application (its run context owns it). None: the quit waits for nothing.
    TaskRunner* backgroundWork = nullptr;
    // How long the quit waits for that work, on `now`; work still running then is left to the
    // process's end.
    double quitWaitSeconds = QUIT_WAIT_SECONDS;
    QuitQuestion askToQuit;
    ProcessExit exitProcess;
    ExternalOpener openExternal;
    // The wall clock, in seconds since the epoch (tests set their own).
    std::function<double()> now;

  Q_SIGNALS:
    // The account popover should open (the tray's "Account…").
    void openAccountRequested();
    void trayShownChanged(bool shown);

  private:
    void openMainWindow();
    bool watchRuns() const;
    // The tray's word on a service that has stopped answering the watch's checks.
    void showServiceSilence();
    // The quit's end, once the background work has ended or the wait's bound passed.
    void finishQuit();
    // The tray's side of the face's signals.
    void followFace();
    void showRunning(std::optional<bool> running);
    void noteCheck(WatchCheckResult result);
    void showCardCount(std::size_t count);
    // The tray as the desktop has it now: the item enters it, and the window hears of a change.
    void followTray();

    std::shared_ptr<BridgeAPI> api_;
    QPointer<const HubFace> face_;
    std::unique_ptr<StatusItem> statusItem_;
    std::unique_ptr<TrayHostWatch> trayHosts_;
    // The item went to a StatusNotifier host (else to the X display's own tray); the toolkit
    // keeps that choice for the process.
    bool viaStatusNotifier_ = false;
    bool trayShown_ = false;
    std::unique_ptr<QMenuBar> mainMenu_;
    std::unique_ptr<UpdateChecker> updateChecker_;
    std::optional<UpdateNotice::Latest> availableUpdate_;
    ServiceSilence silence_;
    bool quitting_ = false;
    // Holds user input back while the quit waits.
    std::unique_ptr<QObject> inputHold_;
    // Lets callbacks from other threads find out whether the delegate is still there.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tarnbell
