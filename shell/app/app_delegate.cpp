#include "shell/app/app_delegate.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <QWindow>

#include <unistd.h>

#include "core/base/run_context.h"
#include "core/base/version.h"
#include "core/model/settings_store.h"
#include "core/openings/alert_seams.h"
#include "shell/bridge/watch_commands.h"
#include "shell/browser/shell_constants.h"

namespace tarnbell {

namespace {

// Asks the focused widget to do an editing command, as a menu's command reaches the control
// that has the keyboard; nothing when it cannot.
void sendToFocus(const char* slot) {
    if (QWidget* focus = QApplication::focusWidget()) {
        if (focus->metaObject()->indexOfMethod(
                QMetaObject::normalizedSignature((QByteArray(slot) + "()").constData())) >= 0) {
            QMetaObject::invokeMethod(focus, slot);
        }
    }
}

// How often the quit looks whether the background work has ended.
constexpr int QUIT_POLL_MILLISECONDS = 20;

// Swallows the user's input for the whole application.
class InputHold : public QObject {
  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
            case QEvent::KeyPress:
            case QEvent::KeyRelease:
            case QEvent::ShortcutOverride:
            case QEvent::Shortcut:
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick:
            case QEvent::MouseMove:
            case QEvent::Wheel:
            case QEvent::ContextMenu:
            case QEvent::TouchBegin:
            case QEvent::TouchUpdate:
            case QEvent::TouchEnd:
            case QEvent::TouchCancel:
            case QEvent::TabletPress:
            case QEvent::TabletMove:
            case QEvent::TabletRelease:
            case QEvent::NativeGesture:
                return true;
            default:
                return false;
        }
    }
};

}  // namespace

bool AppDelegate::askBeforeQuitting() {
    QMessageBox alert;
    alert.setIcon(QMessageBox::Warning);
    alert.setText(QStringLiteral("Stop watching and quit?"));
    alert.setInformativeText(QStringLiteral(
        "TarnbellUSA is watching for openings right now. Quitting stops the watch and clears "
        "your dates."));
    QPushButton* keep = alert.addButton(QStringLiteral("Keep Watching"), QMessageBox::RejectRole);
    QPushButton* quit = alert.addButton(QStringLiteral("Quit"), QMessageBox::AcceptRole);
    alert.setDefaultButton(keep);
    alert.setEscapeButton(keep);
    // Return belongs to "Keep Watching" wherever the focus is: quitting clears the user's dates,
    // so only an explicit press of Quit (a click, or Space on it) may do it.
    quit->setAutoDefault(false);
    keep->setFocus();
    QApplication::setActiveWindow(&alert);
    alert.exec();
    return alert.clickedButton() == quit;
}

AppDelegate::AppDelegate(std::shared_ptr<BridgeAPI> api, const HubFace& face, QObject* parent)
    : QObject(parent), api_(std::move(api)), face_(&face) {
    askToQuit = &AppDelegate::askBeforeQuitting;
    now = [] { return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0; };
    // At once, without the toolkit's own shutdown: everything worth keeping is on disk by then.
    exitProcess = [](int status) { ::_exit(status); };
    openExternal = [](const QString& url) { QDesktopServices::openUrl(QUrl(url)); };
}

AppDelegate::~AppDelegate() {
    *alive_ = false;
    if (updateChecker_)
        updateChecker_->stop();
}

bool AppDelegate::watchRuns() const {
    return api_->watchIsRunning();
}

void AppDelegate::openMainWindow() {
    if (nativeMainWindowOpener)
        nativeMainWindowOpener();
}

void AppDelegate::installMainMenu() {
    mainMenu_ = std::make_unique<QMenuBar>();
    QPointer<AppDelegate> self(this);
    const auto add = [](QMenu* menu, const QString& title, QKeySequence keys, auto action) {
        QAction* item = menu->addAction(title);
        item->setShortcut(keys);
        item->setShortcutContext(Qt::ApplicationShortcut);
        QObject::connect(item, &QAction::triggered, menu, action);
        return item;
    };

    QMenu* application = mainMenu_->addMenu(QStringLiteral("TarnbellUSA"));
    add(application, QStringLiteral("Hide TarnbellUSA"), QKeySequence(Qt::CTRL | Qt::Key_H), [] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->isVisible() && window->isWindow())
                window->hide();
        }
    });
    application->addSeparator();
    add(application, QStringLiteral("Quit TarnbellUSA"), QKeySequence(Qt::CTRL | Qt::Key_Q),
        [self] {
            if (self)
                self->confirmQuit();
        });

    QMenu* edit = mainMenu_->addMenu(QStringLiteral("Edit"));
    add(edit, QStringLiteral("Undo"), QKeySequence(Qt::CTRL | Qt::Key_Z),
        [] { sendToFocus("undo"); });
    add(edit, QStringLiteral("Redo"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z),
        [] { sendToFocus("redo"); });
    edit->addSeparator();
    add(edit, QStringLiteral("Cut"), QKeySequence(Qt::CTRL | Qt::Key_X),
        [] { sendToFocus("cut"); });
    add(edit, QStringLiteral("Copy"), QKeySequence(Qt::CTRL | Qt::Key_C),
        [] { sendToFocus("copy"); });
    add(edit, QStringLiteral("Paste"), QKeySequence(Qt::CTRL | Qt::Key_V),
        [] { sendToFocus("paste"); });
    add(edit, QStringLiteral("Select All"), QKeySequence(Qt::CTRL | Qt::Key_A),
        [] { sendToFocus("selectAll"); });

    QMenu* window = mainMenu_->addMenu(QStringLiteral("Window"));
    add(window, QStringLiteral("Close"), QKeySequence(Qt::CTRL | Qt::Key_W), [] {
        if (QWidget* active = QApplication::activeWindow())
            active->close();
    });

    // This desktop draws no menu bar for the application, and the toolkit only hears the keys
    // of a menu shown somewhere; so every window the user turns to carries the menu's items,
    // whose keys then work there. Modal alerts stay out, so a key cannot ask twice, and so do
    // pop-ups (menus, lists, tips): a menu shows every item it carries, and the application's
    // commands have no place among a pop-up's choices.
    QList<QAction*> items;
    for (QAction* menu : mainMenu_->actions()) {
        if (menu->menu() != nullptr)
            items += menu->menu()->actions();
    }
    QObject::connect(qApp, &QGuiApplication::focusWindowChanged, mainMenu_.get(),
                     [items](QWindow* focused) {
                         if (focused == nullptr)
                             return;
                         for (QWidget* window : QApplication::topLevelWidgets()) {
                             const Qt::WindowType type = window->windowType();
                             if (window->windowHandle() != focused || window->isModal() ||
                                 type == Qt::Popup || type == Qt::ToolTip)
                                 continue;
                             for (QAction* item : items) {
                                 if (!item->isSeparator() && !window->actions().contains(item))
                                     window->addAction(item);
                             }
                         }
                     });
}

void AppDelegate::reopen() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        // Menus and tips that happen to be open are not windows the user can get back to.
        const Qt::WindowType type = window->windowType();
        if (window->isVisible() && type != Qt::Popup && type != Qt::ToolTip)
            return;
    }
    openMainWindow();
}

void AppDelegate::installStatusItem() {
    statusItem_ = std::make_unique<StatusItem>(false, api_->activityEnabled());
    statusItem_->setStatusText(watchRuns() ? QStringLiteral("Watching")
                                           : QStringLiteral("Not watching"));
    const Settings settings = SettingsStore::shared()->load();
    statusItem_->setMuted(settings.silent);
    statusItem_->setArmed(settings.autoOpen);
    // The toolkit settles on its first tray icon whether it uses a StatusNotifier host or the X
    // display's tray, for the whole process: made before a panel has started, the icon would
    // never reach it. So the item enters the tray only once there is one.
    trayHosts_ = std::make_unique<TrayHostWatch>();
    connect(trayHosts_.get(), &TrayHostWatch::hostPresentChanged, this, &AppDelegate::followTray);
    // Queued: the announcement comes from inside the toolkit's event handling.
    connect(trayHosts_.get(), &TrayHostWatch::x11TrayStarted, this, &AppDelegate::followTray,
            Qt::QueuedConnection);
    followTray();

    QPointer<AppDelegate> self(this);
    const auto guarded = [self](void (AppDelegate::*step)()) {
        return [self, step] {
            if (self)
                (self.data()->*step)();
        };
    };
    statusItem_->onOpen = guarded(&AppDelegate::openMainWindow);
    statusItem_->onAccount = [self] {
        if (!self)
            return;
        self->openMainWindow();
        Q_EMIT self->openAccountRequested();
    };
    statusItem_->onCheckNow = [self] {
        if (self)
            self->api_->watchCommands().checkNow();
    };
    statusItem_->onToggleWatch = guarded(&AppDelegate::toggleWatch);
    statusItem_->onToggleMute = guarded(&AppDelegate::toggleMute);
    statusItem_->onScanMonitor = [self] {
        if (self && self->scanMonitorOpener)
            self->scanMonitorOpener();
    };
    statusItem_->onQuit = guarded(&AppDelegate::confirmQuit);
    statusItem_->onUpdate = [self] {
        if (!self || !self->availableUpdate_)
            return;
        const std::string& url = self->availableUpdate_->url;
        if (WebsiteClient::isAllowedAddress(url) && self->openExternal) {
            self->openExternal(QString::fromStdString(url));
        }
    };
    followFace();
}

void AppDelegate::followFace() {
    if (!face_)
        return;
    const HubFace* face = face_.data();
    QObject::connect(face, &HubFace::runningChanged, this,
                     [this](const HubEvents::Running& e) { showRunning(e.value); });
    QObject::connect(face, &HubFace::watchChecked, this,
                     [this](const HubEvents::WatchCheck& e) { noteCheck(e.result); });
    QObject::connect(face, &HubFace::statusChanged, this, [this](const HubEvents::Status& e) {
        if (e.text && statusItem_)
            statusItem_->setStatusText(QString::fromStdString(*e.text));
    });
    QObject::connect(face, &HubFace::silentChanged, this, [this](const HubEvents::Silent& e) {
        if (statusItem_)
            statusItem_->setMuted(e.value.value_or(false));
    });
    QObject::connect(face, &HubFace::armedChanged, this, [this](const HubEvents::Armed& e) {
        if (statusItem_)
            statusItem_->setArmed(e.value.value_or(false));
    });
    QObject::connect(face, &HubFace::cardsChanged, this,
                     [this](const std::vector<Card>& cards, const std::string&) {
                         showCardCount(cards.size());
                     });
    // Posted only once a hold was verified and recorded: the red dot shows now, not a watch pass
    // later.
    QObject::connect(face, &HubFace::watchCarted, this, [this](const HubEvents::WatchCarted&) {
        if (statusItem_)
            statusItem_->setState(StatusItem::State::holding());
    });
}

void AppDelegate::showRunning(std::optional<bool> running) {
    refreshStatusItem(running);
    if (!running.value_or(true) && silence_.reset())
        showServiceSilence();
}

void AppDelegate::noteCheck(WatchCheckResult result) {
    if (silence_.record(result, now ? now() : 0))
        showServiceSilence();
}

void AppDelegate::showCardCount(std::size_t count) {
    if (!statusItem_)
        return;
    const std::shared_ptr<BookingSide> side = api_->bookingSide();
    if (side && side->holdPlaced()) {
        statusItem_->setState(StatusItem::State::holding());
    } else if (count > 0) {
        statusItem_->setState(StatusItem::State::found(static_cast<int>(count)));
    } else {
        statusItem_->setState(watchRuns() ? StatusItem::State::watching()
                                          : StatusItem::State::idle());
    }
}

void AppDelegate::startUpdateChecker(WebsiteClient::Configuration configuration) {
    QPointer<AppDelegate> self(this);
    std::weak_ptr<bool> alive = alive_;
    updateChecker_ = std::make_unique<UpdateChecker>(
        std::move(configuration), std::string(APP_VERSION),
        [self, alive](const std::string& version, const std::string& url) {
            if (!alive.lock())
                return;
            // Read on the checker's thread only through the guard; the work itself hops over.
            if (self)
                self->announceUpdate(version, url);
        });
    updateChecker_->start();
}

void AppDelegate::announceUpdate(const std::string& version, const std::string& url) {
    api_->postToPage(PageMessage::update(version, url));
    QPointer<AppDelegate> self(this);
    api_->runOnMain([self, latest = UpdateNotice::Latest{version, url}] {
        if (!self)
            return;
        self->availableUpdate_ = latest;
        if (self->statusItem_)
            self->statusItem_->setUpdateVersion(QString::fromStdString(latest.version));
    });
}

void AppDelegate::showServiceSilence() {
    if (!statusItem_)
        return;
    const std::optional<double> since = silence_.since();
    if (!since) {
        statusItem_->setServiceQuiet(std::nullopt);
        return;
    }
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(*since * 1000));
    statusItem_->setServiceQuiet(QStringLiteral("Recreation.gov hasn’t answered since %1")
                                     .arg(QLocale::c().toString(at, QStringLiteral("h:mm AP"))));
}

bool AppDelegate::trayShown() const {
    if (!statusItem_ || !statusItem_->inTray())
        return false;
    return viaStatusNotifier_ ? trayHosts_->hostPresent() : TrayHostWatch::x11TrayPresent();
}

void AppDelegate::followTray() {
    if (!statusItem_->inTray()) {
        viaStatusNotifier_ = trayHosts_->hostPresent();
        if (viaStatusNotifier_ || TrayHostWatch::x11TrayPresent())
            statusItem_->enterTray();
    }
    const bool shown = trayShown();
    if (shown == trayShown_)
        return;
    trayShown_ = shown;
    Q_EMIT trayShownChanged(shown);
}

void AppDelegate::refreshStatusItem(std::optional<bool> running) {
    const bool runs = running.value_or(watchRuns());
    if (!statusItem_)
        return;
    statusItem_->setWatching(runs);
    statusItem_->setState(runs ? StatusItem::State::watching() : StatusItem::State::idle());
    statusItem_->setStatusText(watchRuns() ? QStringLiteral("Watching")
                                           : QStringLiteral("Not watching"));
}

void AppDelegate::toggleWatch() {
    if (watchRuns()) {
        api_->watchCommands().stopWatching();
        api_->postToPage(PageMessage::running(false));
        api_->postToPage(PageMessage::status("Stopped", StatusTone::idle));
    } else {
        const QVariantMap reply = api_->watchCommands().startFromSavedSettings();
        const QVariantList errors = reply.value(QStringLiteral("errors")).toList();
        if (!errors.isEmpty() && errors.first().typeId() == QMetaType::QString) {
            banner("Nothing to watch yet", errors.first().toString().toStdString());
            openMainWindow();
        }
    }
    refreshStatusItem(std::nullopt);
}

void AppDelegate::toggleMute() {
    const bool silent = !SettingsStore::shared()->load().silent;
    JSONValue::Object::Map patch;
    patch.emplace("silent", JSONValue(silent));
    api_->watchCommands().savePreferences(patch);
    api_->postToPage(PageMessage::silent(silent));
    if (statusItem_)
        statusItem_->setMuted(silent);
}

void AppDelegate::confirmQuit() {
    if (watchRuns() && askToQuit && !askToQuit())
        return;
    reallyQuit();
}

void AppDelegate::reallyQuit() {
    if (quitting_)
        return;
    quitting_ = true;
    api_->bookingState().markQuitting();
    api_->watchCommands().stopWatching();
    if (stopSessionWatcher)
        stopSessionWatcher();
    if (updateChecker_)
        updateChecker_->stop();
    api_->awake().release();
    // The background work ends first: a sweep already past its stop check would otherwise save
    // the seen openings again after they were cleared. The watch, a grab or a send in progress
    // may need the main thread to end, so the wait is a timer on the event loop, not a block.
    if (backgroundWork == nullptr) {
        finishQuit();
        return;
    }
    backgroundWork->requestStop();
    if (backgroundWork->waitIdle(0)) {
        backgroundWork->stop();
        finishQuit();
        return;
    }
    // The user's clicks and keys would reach a window whose work is being torn down.
    inputHold_ = std::make_unique<InputHold>();
    qApp->installEventFilter(inputHold_.get());
    const double deadline = (now ? now() : 0) + quitWaitSeconds;
    auto* poll = new QTimer(this);
    // The end clears the folders of the run context the quit began in.
    QObject::connect(poll, &QTimer::timeout, this,
                     [this, poll, deadline, context = RunContext::current()] {
                         if (backgroundWork->waitIdle(0)) {
                             backgroundWork->stop();
                         } else if ((now ? now() : 0) < deadline) {
                             return;
                         }
                         // Work that has not ended within the bound is left to the process's end.
                         poll->stop();
                         poll->deleteLater();
                         context->withValue([this] { finishQuit(); });
                     });
    poll->start(QUIT_POLL_MILLISECONDS);
}

void AppDelegate::finishQuit() {
    inputHold_.reset();
    resetForNextLaunch();
    if (exitProcess)
        exitProcess(0);
}

void AppDelegate::applicationWillTerminate() {
    api_->awake().release();
}

}  // namespace tarnbell
