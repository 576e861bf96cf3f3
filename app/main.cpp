// The tarnbell executable: the composition root. It checks the command line before anything else
// runs, installs the desktop's services behind the core's seams, builds the hub and its delegate,
// and runs Qt's event loop until the user quits.

#include <QApplication>
#include <QSettings>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/base/main_queue.h"
#include "core/base/paths.h"
#include "core/base/run_context.h"
#include "core/base/task_runner.h"
#include "core/grab/keychain.h"
#include "core/grab/site_contracts.h"
#include "core/model/diagnostic_build.h"
#include "core/model/settings_store.h"
#include "core/openings/alert_seams.h"
#include "core/openings/alert_sound.h"
#include "core/openings/keep_awake.h"
#include "core/openings/real_money_latch.h"
#include "core/service/rec_gov_session.h"
#include "platform/desktop_keep_awake.h"
#include "platform/desktop_notifications.h"
#include "platform/high_contrast_setting.h"
#include "platform/qt_sound_output.h"
#include "platform/reduce_motion_setting.h"
#include "platform/running_instance.h"
#include "platform/secret_service_store.h"
#include "shell/app/app_delegate.h"
#include "shell/app/native_app_window.h"
#include "shell/bridge/booking_ownership.h"
#include "shell/bridge/bridge_hub.h"
#include "shell/bridge/hub_face.h"
#include "shell/bridge/qt_main_queue.h"
#include "shell/bridge/session_host.h"
#include "shell/bridge/watch_commands.h"
#include "shell/bridge/watch_session.h"
#include "shell/browser/booking_profile.h"
#include "shell/browser/web_window.h"
#include "shell/common/glass_surface.h"

using namespace tarnbell;

namespace {

// Qt's own settings (the composer's plate, the RV length) were once kept under Qt's stand-in
// for a missing organisation name; the first run under the real name takes them over.
void adoptEarlierQtSettings() {
    QSettings settings;
    if (!settings.allKeys().isEmpty())
        return;
    QSettings earlier(QStringLiteral("Unknown Organization"), QCoreApplication::applicationName());
    for (const QString& key : earlier.allKeys())
        settings.setValue(key, earlier.value(key));
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv, argv + argc);
    // Before anything else touches a file, a window or the bus.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == "--help" || arguments[i] == "-h") {
            std::printf(
                "Usage: tarnbell [--autostart]\n"
                "  --autostart  start watching the saved searches with the window "
                "hidden\n");
            std::fflush(stdout);
            return 0;
        }
    }
    if (DiagnosticBuild::rejects(arguments)) {
        std::printf("%s\n", std::string(DiagnosticBuild::REJECTED_ARGUMENTS_MESSAGE).c_str());
        std::fflush(stdout);
        return 2;
    }
    bool autostart = false;
    for (std::size_t i = 1; i < arguments.size(); ++i)
        autostart |= arguments[i] == "--autostart";

    QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("TarnbellUSA"));
    QApplication::setApplicationName(QStringLiteral("TarnbellUSA"));
    QApplication::setDesktopFileName(QStringLiteral("tarnbell"));
    // Closing the last window hides it; the tray keeps the application running.
    QApplication::setQuitOnLastWindowClosed(false);

    // One process per data folder: a later launch brings the running one's window back (under
    // --autostart it leaves the running one as it is) and ends here.
    RunningInstance instance(
        QDBusConnection::sessionBus(),
        QString::fromStdString(RunContext::current()->value(&RunContext::Values::appDir)));
    if (!instance.claim()) {
        if (!autostart)
            instance.askToReopen();
        return 0;
    }

    adoptEarlierQtSettings();
    MainQueue::install(std::make_shared<QtMainQueue>());
    SiteContracts::logSink().set([](const LogLine&) {});
    // Owned here, on the main thread; the core holds only its seam, which drops banners once it
    // has gone.
    DesktopNotifications notifications;
    NativeBanner::install(notifications.seam());
    NativeBanner::requestAuthorization();
    applyRealMoneyLockoutForThisProcess();
    setSoundIsSilenced(shouldSilenceSound(arguments));
    Sounds::install(std::make_shared<QtSoundOutput>());
    auto keepAwake = std::make_shared<DesktopKeepAwake>();
    KeepAwake::install(keepAwake);
    Keychain::installStore(std::make_shared<SecretServiceStore>());
    RunContext::current()->update(
        [](RunContext::Values& values) { values.userAgent = std::string(USER_AGENT); });

    const std::shared_ptr<BridgeAPI> hub = BridgeAPI::make();
    // The hub's one face: the tray and the window follow its signals. The hub holds only its
    // channel, which drops what comes after the face has gone.
    HubFace face;
    face.attachTo(*hub);
    AppDelegate delegate(hub, face);
    hub->setMakeWatch(defaultWatchFactory());
    // The window's models, attached before launch finishes so that they read the settings as they
    // are on disk and every relayed page message reaches them; owned here for the life of the
    // process, and destroyed after the window that shows them.
    const NativeWindowModels windowModels = attachNativeWindow(hub, face);
    // The main window, built at the end of launch; the tray's "Open TarnbellUSA" and "Account…"
    // bring it forward.
    NativeAppWindow nativeWindow([] { playSound(); });
    delegate.nativeMainWindowOpener = [&nativeWindow] { nativeWindow.front(); };
    // A click on one of our banners brings the window forward: without a tray it is the way back.
    notifications.onActivated = [&nativeWindow] { nativeWindow.front(); };
    // Closing the window hides it only while the tray can bring it back; the tray may come and
    // go at any time (a panel started after the application, a panel restarted).
    nativeWindow.setTrayShown([&delegate] { return delegate.trayShown(); });
    QObject::connect(&delegate, &AppDelegate::trayShownChanged, &delegate,
                     [&nativeWindow] { nativeWindow.trayChanged(); });
    instance.onReopen = [&delegate] { delegate.reopen(); };
    QObject::connect(&delegate, &AppDelegate::openAccountRequested, &delegate,
                     [&nativeWindow] { nativeWindow.openAccount(); });
    // The desktop's Reduce Motion (its animation setting), followed while the window lives.
    ReduceMotionSetting reduceMotion;
    QObject::connect(&reduceMotion, &ReduceMotionSetting::reduceMotionChanged, &delegate,
                     [&nativeWindow](bool reduce) { nativeWindow.setReduceMotion(reduce); });
    // The desktop's high contrast: every glass surface turns plain and opaque.
    HighContrastSetting highContrast;
    QObject::connect(&highContrast, &HighContrastSetting::highContrastChanged, &delegate,
                     [](bool high) {
                         setDesktopGlassPreferences({high, high});
                     });

    // Every booking window is a child of this one, which the launch owns: the booking side and
    // the pages only watch them. The last goes when main returns, before the profile they share.
    QObject bookingWindows;
    // The launch step, once the event loop runs; then the autostart, then the main window.
    QTimer::singleShot(
        0, &delegate, [&delegate, &nativeWindow, &windowModels, &bookingWindows, autostart] {
            Paths::ensureDirs();
            SettingsStore::shared()->prepareForLaunch();
            delegate.installMainMenu();
            // The booking browser: one persistent profile in the data folder for every booking
            // window, the first window built hidden on the site's home page, and a fresh one
            // whenever the user closes it.
            const std::string appDir = RunContext::current()->value(&RunContext::Values::appDir);
            QWebEngineProfile* profile = makeBookingProfile(appDir, qApp);
            auto booking = BookingOwnership::make(delegate.hub());
            booking->setWindowFactory([profile, &bookingWindows] {
                // A window the user closed is torn down already; it goes once its close has
                // returned.
                for (WebWindow* closed :
                     bookingWindows.findChildren<WebWindow*>(Qt::FindDirectChildrenOnly)) {
                    if (closed->isDestroyed()) {
                        closed->deleteLater();
                    }
                }
                return WebWindow::makeBookingWindow(profile, &bookingWindows);
            });
            delegate.api().attachBookingSide(booking);
            booking->adopt(WebWindow::makeBookingWindow(profile, &bookingWindows));
            // The sign-in session watcher, held by the hub, for the life of the process.
            const std::shared_ptr<SessionWatcher> watcher =
                installSessionWatcher(delegate.hub(), booking).watcher;
            // Its waits end at once; the core's runner joins its threads with the rest at quit.
            delegate.stopSessionWatcher = [watcher] { watcher->stop(); };
            watcher->start();
            delegate.startUpdateChecker();
            delegate.installStatusItem();
            if (autostart)
                delegate.api().watchCommands().startFromSavedSettings();
            // Under --autostart the window is built but stays hidden until the user opens it.
            nativeWindow.show(windowModels, !autostart);
        });
    // At quit the watch, a grab or a send in progress ends first, with the main queue still
    // answering, then every thread of the core's runner is joined. Work that has not ended
    // within the delegate's bound is left to the process's end.
    delegate.backgroundWork = &RunContext::current()->tasks();
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate, [&delegate, keepAwake] {
        delegate.applicationWillTerminate();
        // The watcher's threads end before the objects they report to.
        if (delegate.stopSessionWatcher)
            delegate.stopSessionWatcher();
        keepAwake->endAll();
    });
    return QApplication::exec();
}
