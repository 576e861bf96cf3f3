/*
 * Joins the hub to the main window's models, builds the window over them and keeps it within reach
 * with or without a tray. attachNativeWindow comes first and returns the models; the first
 * NativeAppWindow::show builds the view, its popovers and the frameless window from them, and
 * later calls can only bring that window forward. What the user does goes from the models through
 * stored closures to the hub, and news from the hub comes back through the linked face. Requests
 * made before the window exists wait in a queue that show empties. The tray callback decides
 * between hiding and minimising.
 */
#include "shell/app/native_app_window.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QVBoxLayout>

#include "core/model/campground_catalog.h"
#include "core/model/settings_store.h"
#include "core/openings/alert_sound.h"
#include "shell/account/views/account_popover_view.h"
#include "shell/window/email_preview_items.h"
#include "shell/window/views/cart_status_panel.h"
#include "shell/window/views/email_preview_panel.h"
#include "shell/window/views/main_window_view.h"
#include "shell/window/views/window_header.h"
#include "shell/window/views/window_title_area.h"
#include "shell/window/window_commands.h"
#include "shell/window/window_hub_link.h"

namespace tarnbell {

// The hub must not be null, as its cart snapshot is read straight away. The order of the steps
// matters: the guarded pointers are taken once their models exist, and the call is made before the
// composer and the account model that are built on it.
NativeWindowModels attachNativeWindow(const std::shared_ptr<BridgeAPI>& hub, const HubFace& face,
                                      std::shared_ptr<const TextMeasure> measure) {
    NativeWindowModels models;
    models.scanning = std::make_unique<ScanningPanelModel>();
    // Seconds since the epoch with the milliseconds as a fraction, so 1500 ms becomes 1.5. The
    // window model and the account model share this clock.
    const auto wallClock = [] {
        return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    };
    models.window =
        std::make_unique<WindowModel>(wallClock, QTimeZone::systemTimeZone(), std::move(measure));
    linkWindowToHub(face, *models.scanning, *models.window);
    models.call = bridgeCall(hub);

    // The closures below are stored in models, so they hold the hub weakly and do not keep it
    // alive.
    std::weak_ptr<BridgeAPI> weakHub = hub;
    // Every model is read through these on the main thread only.
    QPointer<WindowModel> weakModel(models.window.get());
    // The face passes on every published cart status; this is the one the hub holds already (an
    // older one never replaces a newer one).
    models.window->applyCartStatus(hub->cartStatusSnapshot());
    // What the settings store must tell the user about their settings file (a copy of it that
    // had to be kept, a file it cannot use) shows as the window's banner, once.
    SettingsStore::shared()->setNoticeSink([weakModel](const std::string& text) {
        // The store is shared and can outlive the model, so the pointer is tested inside the
        // closure that runs on the main thread, just before it is used.
        BridgeAPI::runOnMain([weakModel, text] {
            if (weakModel) {
                weakModel->setActionError(text);
            }
        });
    });
    // Once the hub is gone the lock gives null and the answer is false.
    models.window->setOpenCartAction([weakHub](const std::string& attemptID) {
        std::shared_ptr<BridgeAPI> strong = weakHub.lock();
        return strong && strong->openExistingCart(attemptID);
    });
    BridgeCall call = models.call;
    // A local, so each closure below captures its own copy and can still run after this function
    // has returned.
    const WindowCommands commands(call);
    models.window->setBookAction(
        [commands](const BookRequest& request) { return commands.book(request); });
    models.window->setStopAction([commands] { commands.stopWatching(); });
    // Saving comes first: the page is told and the sound played only when the save gave no error.
    // After a failure the page hears nothing and the window shows the error instead.
    models.window->setMuteAction([commands, weakHub, weakModel](bool silent) {
        if (!weakModel) {
            return;
        }
        WindowModel* model = weakModel.data();
        const std::optional<std::string> error = commands.saveSilent(silent);
        if (!error) {
            model->setActionError(std::nullopt);
            if (std::shared_ptr<BridgeAPI> strong = weakHub.lock()) {
                strong->channel().post(PageMessage::silent(silent));
            }
            // Turning the sound back on plays it once; muting stays quiet.
            if (!silent) {
                playSound();
            }
            return;
        }
        // An error with empty text is still a failure, so the fixed message stands in and the
        // banner is not blank.
        model->setActionError(!error->empty() ? *error : std::string(WindowModel::MUTE_FAILED));
    });

    // The composer starts from the searches of the running watch, else from the stored ones.
    models.compose = std::make_unique<ComposeModel>(call);
    models.compose->setCatalog(CampgroundCatalog::shared().entries());
    std::shared_ptr<WatchSession> watch = hub->currentWatch();
    // A watch can exist without running, and then the stored searches are used. The null test
    // stands first because the same expression reads the watch's settings.
    models.compose->restore(watch && hub->watchIsRunning() ? watch->settings()
                                                           : SettingsStore::shared()->load());
    QPointer<ComposeModel> weakCompose(models.compose.get());
    // The models' holder destroys its members in reverse order, so the composer goes before the
    // window model that keeps this closure; the guard covers that gap.
    models.window->setAuthChanged([weakCompose](const std::string& state) {
        if (weakCompose) {
            weakCompose->updateAuthState(state);
        }
    });
    // The launch value and its origins are set before running turns true, so anything that reacts
    // to that change already finds them in place.
    models.compose->setOnStarted([weakModel, weakCompose] {
        if (!weakModel) {
            return;
        }
        WindowModel* model = weakModel.data();
        model->setPlanetLaunch(PlanetLaunch::next(model->planetLaunch()));
        model->setLaunchOrigins(weakCompose ? weakCompose->orderedBlockOrigins()
                                            : std::vector<QPointF>{});
        model->setRunning(true);
        if (weakCompose) {
            model->setWatchRows(watchRows(weakCompose->stack()));
        }
    });

    Settings settings = hub->liveSettings();
    models.window->setSilent(settings.silent);
    models.window->setArmed(false);
    models.window->setRunning(hub->watchIsRunning());

    // The account popover starts from the saved account; without an answer from the hub no
    // password counts as stored.
    models.account = std::make_unique<AccountSheetModel>(call, wallClock);
    BridgeCallResult initialReply = call("get_initial", {});
    const QVariantMap* initial = initialReply.reply();
    const QVariant hasPassword = initial ? initial->value("has_password") : QVariant();
    // Only a real boolean counts. A text such as "true" would also convert to true through toBool,
    // but the type test turns it down, as it does the empty variant left when there was no reply.
    models.account->seed(settings.accountEmail,
                         hasPassword.typeId() == QMetaType::Bool && hasPassword.toBool());
    return models;
}

// The layout makes the view a child of this window, which from then on owns it.
NativeMainWindow::NativeMainWindow(MainWindowView* view, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), view_(view) {
    // Named for the desktop's window list and switcher, not shown in the window.
    setWindowTitle(QStringLiteral("TarnbellUSA"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    // Created after the view has become a child, so it is stacked above it; made earlier, it would
    // lie underneath.
    titleArea_ = new WindowTitleArea(this);
    new WindowEdgeResizer(this);
    setMinimumSize(MainWindowView::MIN_WIDTH, MainWindowView::MIN_HEIGHT);
    resize(MainWindowView::MIN_WIDTH, MainWindowView::MIN_HEIGHT);
}

void NativeMainWindow::closeEvent(QCloseEvent* event) {
    // Never closed or released: the watch goes on, and the window comes back as it was. Hidden
    // only when the tray can bring it back; without a tray the taskbar keeps it in reach.
    event->ignore();
    if (trayShownNow())
        hide();
    else
        minimiseForReach();
}

void NativeMainWindow::minimiseForReach() {
    showMinimized();
    // Marks the minimising as ours, which lets followTray hide the window when a tray appears.
    // changeEvent takes the mark back as soon as the window is no longer minimised.
    minimisedForReach_ = true;
}

// A window that is open on the screen, or that the user minimised, is left as it is in both cases.
void NativeMainWindow::followTray() {
    if (trayShownNow()) {
        if (minimisedForReach_ && isMinimized())
            hide();
    } else if (!isVisible()) {
        // Qt counts a minimised window as visible, so this branch is reached only by a hidden one.
        minimiseForReach();
    }
}

void NativeMainWindow::changeEvent(QEvent* event) {
    // Brought back by the user: minimised again later, it is theirs, not ours to hide.
    if (event->type() == QEvent::WindowStateChange && !isMinimized())
        minimisedForReach_ = false;
    QWidget::changeEvent(event);
}

// The popovers are given as factories, so the colour scheme and the sign-in state are read when a
// factory runs, not when it is installed here.
void installWindowPopovers(MainWindowView& view, WindowModel& windowModel,
                           AccountSheetModel& accountModel) {
    MainWindowView* host = &view;
    WindowModel* model = &windowModel;
    AccountSheetModel* account = &accountModel;
    // "Done" closes the popover it stands in.
    auto closable = [host](PopoverSurface* panel, WindowPopoverKind kind) {
        QObject::connect(panel, &PopoverSurface::dismissRequested, host,
                         [host, kind] { host->setPopoverShown(kind, false); });
        return panel;
    };
    view.setPopoverContent(WindowPopoverKind::emailPreview, [host, closable](QWidget* parent) {
        return closable(new EmailPreviewPanel(emailPreviewItems(), parent, host->dark()),
                        WindowPopoverKind::emailPreview);
    });
    view.setPopoverContent(WindowPopoverKind::cartStatus, [model, host, closable](QWidget* parent) {
        return closable(new CartStatusPanel(*model, parent, host->dark()),
                        WindowPopoverKind::cartStatus);
    });
    view.setPopoverContent(WindowPopoverKind::account, [model, account, host](QWidget* parent) {
        const WindowInks inks = WindowInks::forScheme(host->dark());
        auto* popover = new AccountPopoverView(*account, model->authState(), inks.ink,
                                               inks.signInAccent, parent);
        // The constructor took the state of that moment; this carries later changes. With the
        // popover as the connection's context, the link ends with it and the captured pointer is
        // not used afterwards.
        QObject::connect(model, &WindowModel::authStateChanged, popover,
                         [popover, model] { popover->setAuthState(model->authState()); });
        return popover;
    });
}

NativeAppWindow::NativeAppWindow(HawkCall hawkCall) : hawkCall_(std::move(hawkCall)) {}

// Kept here as well, because the window may not be built yet; show hands it on then.
void NativeAppWindow::setTrayShown(NativeMainWindow::TrayShown trayShown) {
    trayShown_ = std::move(trayShown);
    if (window_)
        window_->setTrayShown(trayShown_);
}

void NativeAppWindow::trayChanged() {
    if (window_)
        window_->followTray();
}

// The window has no parent and the QPointer does not own it, so it is deleted here. If it is
// already gone the pointer is null and the delete does nothing.
NativeAppWindow::~NativeAppWindow() {
    delete window_.data();
}

void NativeAppWindow::show(const NativeWindowModels& models, bool activate) {
    if (window_) {
        if (activate)
            front();
        return;
    }
    QSettings defaults;
    // Runs before the plate is read below, so the value passed to the view is the normalised one.
    normalizeComposePlateDefault(defaults);
    MainWindowView::Options options;
    options.composePlate =
        defaults.value(QStringLiteral("composePlate"), QStringLiteral("orange")).toString();
    options.hawkCall = hawkCall_;
    options.reduceMotion = reduceMotion_;
    options.compose = models.compose.get();
    options.topInset = WindowTitleArea::HEIGHT;
    auto* view = new MainWindowView(*models.window, std::move(options));
    installWindowPopovers(*view, *models.window, *models.account);
    window_ = new NativeMainWindow(view);
    // Until this is set the window takes it that there is no tray, and closing it would minimise
    // it rather than hide it.
    window_->setTrayShown(trayShown_);
    // Centred in the area the desktop's panels leave free: a 1024 x 672 window in a free area of
    // 1920 x 1080 at the origin lands at 448, 204. Without a primary screen the position is left
    // to the desktop.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = window_->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window_->move(frame.topLeft());
    }
    // When not activated with a tray shown, neither branch runs and the window stays hidden until
    // it is asked for.
    if (activate)
        front();
    else if (!trayShown_ || !trayShown_())
        window_->minimiseForReach();
    // Taken out of the member before they run, so each action runs once, in the order it was
    // queued, and the member is left empty.
    std::vector<std::function<void(NativeMainWindow&)>> waiting;
    waiting.swap(waiting_);
    for (auto& action : waiting)
        action(*window_);
}

void NativeAppWindow::front() {
    if (!window_)
        return;
    // show alone would leave a minimised window minimised. Either way it is shown before it is
    // raised and activated, since those act on a visible window.
    if (window_->isMinimized())
        window_->showNormal();
    else
        window_->show();
    window_->raise();
    window_->activateWindow();
}

void NativeAppWindow::openAccount() {
    whenWindowExists([](NativeMainWindow& window) { window.view().openAccount(); });
}

void NativeAppWindow::setReduceMotion(bool reduceMotion) {
    // Remembered for show, which passes it to a new view as an option, so this needs no place in
    // the queue.
    reduceMotion_ = reduceMotion;
    if (window_)
        window_->view().setReduceMotion(reduceMotion);
}

// A window that has been destroyed counts as missing too, because the QPointer turns null; the
// action then waits for the next one built.
void NativeAppWindow::whenWindowExists(std::function<void(NativeMainWindow&)> action) {
    if (window_)
        action(*window_);
    else
        waiting_.push_back(std::move(action));
}

}  // namespace tarnbell
