/*
 * Runs one embedded browser page on the main thread and lets other threads evaluate scripts in it
 * and wait for the answer. A generation number ties scripts to the page: a new navigation, the
 * user's input, sleep and a failure move it, and scripts asked for before the move are answered
 * with an error. A load opens a navigation, reports of its commit and its end mark the generation,
 * and scripts queued for it then run or are refused. eval() and post() both go through submit(),
 * which refuses, queues or runs a script. After teardown() everything waiting has been answered
 * and new scripts are refused.
 */
#include "shell/browser/web_window.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QMetaObject>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineCookieStore>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

#include <cassert>
#include <chrono>
#include <cmath>
#include <semaphore>

#include "core/base/main_queue.h"
#include "core/base/run_context.h"
#include "core/base/service_origin.h"
#include "core/grab/grab_driver.h"
#include "core/grab/site_contracts.h"
#include "platform/sleep_wake_source.h"
#include "shell/browser/app_origin.h"
#include "shell/browser/booking_activity_handler.h"
#include "shell/browser/booking_interaction_window.h"
#include "shell/browser/booking_web_page.h"
#include "shell/browser/script_answer.h"
#include "shell/browser/visible_windows.h"

namespace tarnbell {

namespace {

// Shortest time in seconds between two automatic reloads by retryFailedAppNavigation(), so that a
// page that keeps failing is not reloaded in a tight loop.
constexpr double RECOVERY_SPACING_SECONDS = 25;
constexpr const char* PLACEHOLDER = "<!doctype html><title>Changing account</title>";

// Without an application object there is no main thread to compare with, so the answer is false.
bool onMainThread() {
    return QCoreApplication::instance() != nullptr &&
           QThread::currentThread() == QCoreApplication::instance()->thread();
}

void requireMainThread() {
    // The window belongs to the main thread; a call from elsewhere is a programming error.
    assert(onMainThread());
}

// Chromium's code for a navigation that another one replaced; not a failure of the page.
constexpr int ERR_ABORTED = -3;

// Why a page did not load, never empty: the engine leaves the text blank for some failures,
// an answer's HTTP status among them.
std::string loadFailureText(const QWebEngineLoadingInfo& info) {
    const QString text = info.errorString().trimmed();
    if (!text.isEmpty()) {
        return text.toStdString();
    }
    // In this domain the error code is the HTTP status: a blank text with code 503 gives "the
    // server answered 503", while a blank text in another domain gives "error" and its number.
    if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain) {
        return "the server answered " + std::to_string(info.errorCode());
    }
    return "error " + std::to_string(info.errorCode());
}

// The fragment and a trailing slash do not count, but the query does: "/camp/5/#map" equals
// "/camp/5", and "/camp/5?page=2" does not.
bool sameDocumentAddress(const QUrl& a, const QUrl& b) {
    const auto form = QUrl::StripTrailingSlash | QUrl::RemoveFragment;
    return a.adjusted(form) == b.adjusted(form);
}

// Storage a page can reach from script, cleared for one origin from inside a document of it.
constexpr const char* CLEAR_STORAGE_JS = R"JS(
(function(){
  try { localStorage.clear(); } catch (e) {}
  try { sessionStorage.clear(); } catch (e) {}
  try {
    if (indexedDB && indexedDB.databases) {
      indexedDB.databases().then(function(list){
        list.forEach(function(db){ if (db && db.name) indexedDB.deleteDatabase(db.name); });
      });
    }
  } catch (e) {}
  try {
    if (window.caches) {
      caches.keys().then(function(keys){ keys.forEach(function(k){ caches.delete(k); }); });
    }
  } catch (e) {}
  try {
    if (navigator.serviceWorker) {
      navigator.serviceWorker.getRegistrations().then(function(rs){
        rs.forEach(function(r){ r.unregister(); });
      });
    }
  } catch (e) {}
  return 'cleared';
})()
)JS";

}  // namespace

// Told on the main thread when the engine is about to send a main frame's request.
class MainFrameRequestWatch : public QWebEngineUrlRequestInterceptor {
  public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    std::function<void()> onRequest;

    // Only observes: the request goes out unchanged, and requests of frames, images or scripts are
    // passed over.
    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        if (info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame && onRequest) {
            onRequest();
        }
    }
};

// Connects page, view, channel and sleep source, but makes no top-level window and loads nothing;
// makeWindow() and load() do that. The sleep source may be null, and the window then gets no sleep
// or wake signals.
WebWindow::WebWindow(QWebEngineProfile* profile, SleepWakeSource* sleep, QObject* parent)
    : QObject(parent), profile_(profile), sleepSource_(sleep) {
    requireMainThread();
    page_ = new BookingWebPage(profile_, this);
    view_ = new QWebEngineView();
    view_->setPage(page_);
    handler_ = new BookingActivityHandler(this);
    channel_ = new QWebChannel(this);
    // The activity script looks the handler up in the channel's objects under this same name, so
    // the two must agree.
    channel_->registerObject(QString::fromLatin1(ACTIVITY_HANDLER_NAME), handler_);
    // The channel's transport exists only in the script world given here, so the activity script
    // has to be injected into the same world.
    page_->setWebChannel(channel_, ACTIVITY_WORLD);
    installActivityScript();
    requestWatch_ = new MainFrameRequestWatch(this);
    requestWatch_->onRequest = [this] {
        if (showWaitsForRequest_) {
            // Later, not here: the engine sends the request once this call returns.
            QMetaObject::invokeMethod(this, &WebWindow::showIfWaiting, Qt::QueuedConnection);
        }
    };

    connect(page_, &QWebEnginePage::loadingChanged, this, &WebWindow::loadingChanged);
    connect(page_, &QWebEnginePage::newWindowRequested, this, &WebWindow::newWindowRequested);
    connect(page_, &QWebEnginePage::renderProcessTerminated, this, [this] {
        if (!destroyed_) {
            // The failure is recorded after the generation moved and before waiting scripts are
            // answered. A callback that submits again at once is therefore refused with this
            // reason instead of being queued for a page that cannot answer, unless recovery has
            // already begun a new load.
            invalidatePendingAutomation([this] { markFailed("browser process ended"); });
        }
    });
    if (sleepSource_) {
        connect(sleepSource_, &SleepWakeSource::willSleep, this, &WebWindow::willSleep);
        connect(sleepSource_, &SleepWakeSource::didWake, this, &WebWindow::didWake);
    }
    // A default that can be replaced; while the function is empty, links that leave the app open
    // nowhere.
    openExternal = [](const QUrl& url) { QDesktopServices::openUrl(url); };
}

// The window starts hidden and loads the home page meanwhile. load() ignores an address the app
// does not allow, so the service's origin has to be among the allowed ones.
WebWindow* WebWindow::makeBookingWindow(QWebEngineProfile* profile, QObject* parent) {
    auto* window = new WebWindow(profile, SleepWakeSource::desktop(), parent);
    window->makeWindow(QStringLiteral("Recreation.gov"), QSize(1200, 850), false);
    window->window_->setMinimumSize(900, 620);
    window->load(QUrl(QString::fromStdString(serviceOrigin() + "/")));
    return window;
}

WebWindow::~WebWindow() {
    // Waiting scripts are answered here while the page and the handler still exist; a teardown()
    // made earlier is not repeated.
    if (!destroyed_) {
        teardown();
    }
    stopCountingAsVisible(countedAsVisible_);
    // The view and the page must go before the profile, which outlives every window. The page
    // goes first, hidden: the engine's compositor thread hands finished frames to the view's
    // render item until the page's renderer is gone, and a render item destroyed while a page on
    // screen still draws into it is called during its own destruction.
    page_->clearOwner();
    if (window_ != nullptr) {
        // The callbacks hold a QPointer to this object, which stays set until the QObject base is
        // destroyed and so would not stop a call made now. They are emptied before hiding and
        // deleting the window can trigger one.
        window_->onUserActivity = nullptr;
        window_->onClose = nullptr;
        window_->hide();
    }
    delete page_;
    if (window_ != nullptr) {
        delete window_;  // takes the view with it
    } else {
        delete view_;
    }
    delete handler_;
}

// Joins Qt's channel library and the reporting script into one source, with the allowed origins,
// the handler's name and the spacing written in as text. Reports made before the channel has
// connected wait in `pending` and are sent in order once it has.
void WebWindow::installActivityScript() {
    QFile channelScript(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    channelScript.open(QIODevice::ReadOnly);
    QString origins;
    for (const QString& origin : AppOrigins::current().originTexts()) {
        // Each origin is written as a quoted JavaScript literal followed by a comma; the comma
        // after the last one adds no element to the array.
        origins += QString::fromStdString(SiteContracts::JSLiteral::string(origin.toStdString())) +
                   QStringLiteral(",");
    }
    // Changes of the document are reported at most once per grab pause: a page that changes all
    // the time is then looked at no faster than a quiet one, and the fill script's waits, counted
    // in looks, keep their length.
    const QString spacingMs = QString::number(static_cast<int>(GRAB_POLL_SECONDS * 1000));
    // Reports, from the main frame of an app origin only, that a new document exists (the
    // navigation committed), every trusted click, input, key press or pointer press, and that
    // the document's elements changed.
    const QString source = QString::fromUtf8(channelScript.readAll()) + QStringLiteral(R"JS(
;(function(){
  if (window.top !== window) return;
  var origins = [)JS") + origins +
                           QStringLiteral(R"JS(];
  if (origins.indexOf(window.location.origin) < 0) return;
  var handler = null, pending = [];
  function send(f) { if (handler) { f(handler); } else { pending.push(f); } }
  new QWebChannel(qt.webChannelTransport, function(channel) {
    handler = channel.objects.)JS") +
                           QString::fromLatin1(ACTIVITY_HANDLER_NAME) +
                           QStringLiteral(R"JS( || null;
    if (!handler) return;
    pending.splice(0).forEach(function(f) { f(handler); });
  });
  var href = window.location.href;
  send(function(h) { h.documentStarted(window.top === window, window.location.origin, href); });
  var report = function(event) {
    if (!event.isTrusted) return;
    send(function(h) { h.userActivity(window.top === window, window.location.origin); });
  };
  ['click', 'input', 'keydown', 'pointerdown'].forEach(function(type) {
    document.addEventListener(type, report, true);
  });
  var spacing = )JS") + spacingMs +
                           QStringLiteral(R"JS(, lastSent = -1e9, later = null, waiting = false;
  function changed() {
    var wait = lastSent + spacing - performance.now();
    if (wait > 0) {
      if (!later) later = setTimeout(function() { later = null; changed(); }, wait);
      return;
    }
    lastSent = performance.now();
    if (handler) {
      handler.pageChanged(window.top === window, window.location.origin);
    } else if (!waiting) {
      waiting = true;
      send(function(h) { waiting = false; h.pageChanged(window.top === window, window.location.origin); });
    }
  }
  new MutationObserver(changed).observe(document,
    { subtree: true, childList: true, characterData: true, attributes: true });
})();
)JS");
    QWebEngineScript script;
    script.setName(QStringLiteral("TarnbellUserActivity"));
    script.setSourceCode(source);
    // Injected at creation, the script reports the document's start long before the load ends,
    // which is what lets scripts that need only a committed page run early.
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(ACTIVITY_WORLD);
    script.setRunsOnSubFrames(false);
    page_->scripts().insert(script);
}

// --- the window ---

void WebWindow::makeWindow(const QString& title, QSize size, bool visible) {
    requireMainThread();
    // A second call changes nothing, neither title and size nor visibility.
    if (window_ != nullptr) {
        return;
    }
    window_ = new BookingInteractionWindow();
    window_->setWindowTitle(title);
    auto* layout = new QVBoxLayout(window_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    window_->setContent(view_);
    window_->resize(size);
    QPointer<WebWindow> weak(this);
    window_->onUserActivity = [weak] {
        if (weak) {
            weak->userUsedWindow();
        }
    };
    window_->onClose = [weak] {
        if (!weak) {
            return;
        }
        stopCountingAsVisible(weak->countedAsVisible_);
        if (weak->onClose) {
            // Called through a copy, because the callback may replace onClose or destroy this
            // object and would otherwise destroy the function that is running. onNavigate, onSleep
            // and onWake are called the same way.
            auto close = weak->onClose;
            close();
        }
    };
    if (visible) {
        countAsVisible(countedAsVisible_);
        window_->show();
        window_->raise();
        window_->activateWindow();
    }
}

void WebWindow::show() {
    requireMainThread();
    // Ends a wait begun by loadAndShow(), so that its request or timer, coming later, does not
    // raise the window a second time.
    stopWaitingForRequest();
    if (window_ == nullptr) {
        return;
    }
    countAsVisible(countedAsVisible_);
    window_->show();
    window_->raise();
    window_->activateWindow();
}

// Loads while the window is hidden and shows it at the first of three events: the main frame's
// request is about to go out, the navigation ends without one, or SHOW_AT_THE_LATEST_MS have
// passed.
void WebWindow::loadAndShow(const QUrl& url) {
    requireMainThread();
    // Waiting is for a hidden window whose load will really start. A refused address would send no
    // request to wait for, and a visible window has nothing to delay.
    if (destroyed_ || window_ == nullptr || window_->isVisible() || !allows(url)) {
        load(url);
        show();
        return;
    }
    // Watched only while waiting, so that no other request passes through us.
    showWaitsForRequest_ = true;
    // Set before load(), or the request could pass unseen and the window would appear only when
    // the load ends or the timer fires.
    page_->setUrlRequestInterceptor(requestWatch_);
    load(url);
    QTimer::singleShot(SHOW_AT_THE_LATEST_MS, this, &WebWindow::showIfWaiting);
}

// The request, the end of the navigation and the timer all arrive here. The first one shows the
// window, which clears the flag, and the others then do nothing; after hide() none of them shows
// it.
void WebWindow::showIfWaiting() {
    if (showWaitsForRequest_ && !destroyed_) {
        show();
    }
}

void WebWindow::stopWaitingForRequest() {
    if (showWaitsForRequest_) {
        showWaitsForRequest_ = false;
        page_->setUrlRequestInterceptor(nullptr);
    }
}

void WebWindow::hide() {
    requireMainThread();
    // Hiding also cancels a show that is still waiting, which would otherwise bring the window
    // back.
    stopWaitingForRequest();
    if (window_ != nullptr) {
        window_->hide();
    }
    stopCountingAsVisible(countedAsVisible_);
}

bool WebWindow::isVisible() const {
    return window_ != nullptr && window_->isVisible();
}

void WebWindow::resize(int width, int height) {
    requireMainThread();
    if (window_ != nullptr) {
        // QWidget::resize keeps the top-left corner where it is.
        window_->resize(width, height);
    }
}

void WebWindow::setTitle(const QString& title) {
    if (window_ != nullptr) {
        window_->setWindowTitle(title);
    }
}

QWebEnginePage* WebWindow::webPage() const {
    return page_;
}

QWidget* WebWindow::window() const {
    return window_;
}

std::optional<std::string> WebWindow::currentURL() const {
    const QUrl url = page_->url();
    if (url.isEmpty()) {
        return std::nullopt;
    }
    return url.toString().toStdString();
}

// Stays true when the user clicks or types, because invalidatePendingAutomation() moves both
// numbers together. It does not look at sleep or an account reset, which pageIsReady() also rules
// out.
bool WebWindow::documentIsCurrent() const {
    return !destroyed_ && readyGeneration_ == generation_;
}

bool WebWindow::pageIsReady() const {
    return !destroyed_ && !resetting_ && !sleeping_ && failedGeneration_ != generation_ &&
           readyGeneration_ == generation_;
}

// Needs a window but no loaded page, so it also holds while a page is loading, has failed or the
// computer sleeps.
bool WebWindow::isAvailableForReview() const {
    return !destroyed_ && !resetting_ && window_ != nullptr;
}

// --- navigation ---

void WebWindow::openNavigation(const QUrl& url, bool ownLoad) {
    // Moving the number makes everything older stale at once: when 4 becomes 5, a page that was
    // ready at 4 no longer counts as ready, and scripts stamped 4 are refused at the end of this
    // method.
    ++generation_;
    // -1 stands for no failed generation, so an earlier failure does not refuse scripts meant for
    // the new page.
    failedGeneration_ = -1;
    const int64_t handle = nextHandle_++;
    if (currentNav_) {
        navigations_.erase(*currentNav_);  // replaced: the engine drops it
    }
    navigations_[handle] = Navigation{generation_, url};
    currentNav_ = handle;
    // Tells decideNavigation() that the engine's next question about a typed navigation concerns
    // this load. A navigation the page began itself clears the mark.
    pendingOwnLoad_ = ownLoad ? std::optional<int64_t>(handle) : std::nullopt;
    // Comes last because it runs callbacks, which may submit again and must then find the new
    // generation and navigation in place.
    failSupersededScripts();
}

bool WebWindow::allows(const QUrl& url) const {
    return isAllowedInApp(url, profile_);
}

void WebWindow::load(const QUrl& url) {
    requireMainThread();
    if (destroyed_ || !isAllowedInApp(url, profile_)) {
        return;
    }
    // Keeps the address for retryFailedAppNavigation(). The permission lasts until the user uses
    // the window or loadHtml() replaces the page.
    mayRetryAppNavigation_ = true;
    retryURL_ = url;
    refreshAfterWake_ = false;
    // Must precede the engine's load, since decideNavigation() recognises the app's own load by
    // the mark set here.
    openNavigation(url, true);
    page_->load(url);
}

void WebWindow::loadHtml(const QString& html, const QUrl& baseURL) {
    requireMainThread();
    if (destroyed_) {
        return;
    }
    // Text handed in has no address to fetch again, so automatic reloading is off and the address
    // of the previous page is forgotten.
    mayRetryAppNavigation_ = false;
    retryURL_.reset();
    refreshAfterWake_ = false;
    openNavigation(baseURL, true);
    page_->setHtml(html, baseURL);
}

// Answers whether the engine may go on with a navigation, and opens a new generation for those the
// page starts. The app's own loads and redirects belong to a navigation that is already open and
// must not move the number again.
bool WebWindow::decideNavigation(const QUrl& url, int type, bool isMainFrame) {
    if (!isMainFrame) {
        return true;  // frames inside a page are the page's business
    }
    if (destroyed_) {
        return false;
    }
    const auto kind = static_cast<QWebEnginePage::NavigationType>(type);
    if (kind == QWebEnginePage::NavigationTypeTyped && pendingOwnLoad_) {
        // The load() or loadHtml() that opened the current navigation; already checked.
        pendingOwnLoad_.reset();
        return true;
    }
    const bool allowed = url.isEmpty() || isAllowedInApp(url, profile_);
    if (!allowed) {
        const QString scheme = url.scheme().toLower();
        // The engine reports a script's a.click() as a link click too: only one that follows
        // the user's own input, as a new window must, leaves for the desktop's browser.
        const bool userGesture =
            lastUserInput_.isValid() && lastUserInput_.elapsed() < USER_ACTIVATION_MS;
        // A refused address is not loaded here in any case; only a clicked link with one of these
        // three schemes is handed on. A refused form, script navigation or other scheme simply
        // ends.
        if (kind == QWebEnginePage::NavigationTypeLinkClicked && userGesture &&
            (scheme == QLatin1String("https") || scheme == QLatin1String("http") ||
             scheme == QLatin1String("mailto")) &&
            openExternal) {
            openExternal(url);
        }
        return false;
    }
    // The generation stays, so scripts waiting for the page survive a redirect. Without the new
    // address, a load of "/a" sent on to "/b" would have the start of the document at "/b" ignored
    // as belonging to another navigation.
    if (kind == QWebEnginePage::NavigationTypeRedirect) {
        if (currentNav_) {
            navigations_[*currentNav_].url = url;  // the same navigation, somewhere else
        }
        return true;
    }
    // A navigation the page started by itself: a link, a form, a script, a reload.
    openNavigation(url, false);
    return true;
}

void WebWindow::newWindowRequested(QWebEngineNewWindowRequest& request) {
    // No second view ever opens: the site's own pages load here, links elsewhere go out.
    const QUrl url = request.requestedUrl();
    if (url.isEmpty() || destroyed_) {
        return;
    }
    if (isAllowedInApp(url, profile_)) {
        // Going through load() makes this address the one that a later automatic retry loads.
        load(url);
        return;
    }
    const QString scheme = url.scheme().toLower();
    if (request.isUserInitiated() &&
        (scheme == QLatin1String("https") || scheme == QLatin1String("http") ||
         scheme == QLatin1String("mailto")) &&
        openExternal) {
        openExternal(url);
    }
}

// False without a handle, so reports that arrive when no navigation is open are dropped. A
// navigation in flight still counts after user input, because its stored generation is moved
// along.
bool WebWindow::isCurrentNavigation(const std::optional<int64_t>& handle) const {
    if (!handle) {
        return false;
    }
    const auto found = navigations_.find(*handle);
    return found != navigations_.end() && found->second.generation == generation_;
}

// Marks the page as committed while it is still loading and releases the scripts that need no more
// than that. An expected address that is empty, as loadHtml() without a base leaves it, accepts
// any document.
void WebWindow::documentStarted(const QString& href) {
    if (destroyed_ || !isCurrentNavigation(currentNav_)) {
        return;
    }
    const QUrl& expected = navigations_[*currentNav_].url;
    if (!expected.isEmpty() && !sameDocumentAddress(QUrl(href), expected)) {
        return;  // a document of an earlier navigation, reporting late
    }
    committedGeneration_ = generation_;
    runCommittedScripts();
}

void WebWindow::loadingChanged(const QWebEngineLoadingInfo& info) {
    if (destroyed_) {
        return;
    }
    if (showWaitsForRequest_ && info.status() != QWebEngineLoadingInfo::LoadStartedStatus) {
        // The navigation ended before the engine sent anything; shown after the engine's call.
        QMetaObject::invokeMethod(this, &WebWindow::showIfWaiting, Qt::QueuedConnection);
    }
    switch (info.status()) {
        // A start adds nothing, since openNavigation() ran before it, and a stop leaves the open
        // navigation as it is.
        case QWebEngineLoadingInfo::LoadStartedStatus:
        case QWebEngineLoadingInfo::LoadStoppedStatus:
            return;
        case QWebEngineLoadingInfo::LoadSucceededStatus: {
            if (!isCurrentNavigation(currentNav_)) {
                return;
            }
            // A finished page is also a committed one. The mark is set here as well because a
            // document outside the app's origins does not report its start.
            committedGeneration_ = generation_;
            readyGeneration_ = generation_;
            navigations_.erase(*currentNav_);
            currentNav_.reset();
            pendingOwnLoad_.reset();
            // The listener learns of the new page before any queued script runs on it.
            if (onNavigate) {
                auto navigate = onNavigate;
                navigate(currentURL());
            }
            // No failure text means that the waiting scripts run instead of being refused.
            flushQueue(std::nullopt);
            return;
        }
        case QWebEngineLoadingInfo::LoadFailedStatus: {
            // A load that another navigation cut short (the engine reports it aborted, or with no
            // error at all) did not fail: the page that replaced it reports for itself.
            if (!isCurrentNavigation(currentNav_) || info.errorCode() == ERR_ABORTED ||
                info.errorDomain() == QWebEngineLoadingInfo::NoErrorDomain) {
                return;
            }
            const QUrl& expected = navigations_[*currentNav_].url;
            if (!expected.isEmpty() && !sameDocumentAddress(info.url(), expected)) {
                return;  // the end of a navigation that another one replaced
            }
            // Read before the invalidation, which moves the committed mark along and then has
            // markFailed() clear it.
            const bool committed = committedGeneration_ == generation_;
            // loadFailure() recognises a failed load by these two openings, so a change of wording
            // has to be made in both places.
            const std::string reason = std::string(committed ? "navigation failed after commit: "
                                                             : "navigation failed: ") +
                                       loadFailureText(info);
            invalidatePendingAutomation([this, reason] { markFailed(reason); });
            return;
        }
    }
}

// Answers only for failed loads, with the opening removed: "navigation failed: the server answered
// 503" gives "the server answered 503". A page whose browser process ended has neither opening and
// gives none.
std::optional<std::string> WebWindow::loadFailure() const {
    if (destroyed_ || failedGeneration_ != generation_) {
        return std::nullopt;
    }
    for (const std::string_view prefix :
         {"navigation failed after commit: ", "navigation failed: "}) {
        if (failedReason_.starts_with(prefix)) {
            return failedReason_.substr(prefix.size());
        }
    }
    return std::nullopt;
}

void WebWindow::markFailed(const std::string& reason) {
    // The invalidation this runs in has just carried both marks over to the new generation. They
    // are taken back here, because a failed page must count as neither ready nor committed.
    readyGeneration_ = -1;
    committedGeneration_ = -1;
    failedGeneration_ = generation_;
    failedReason_ = reason;
    if (currentNav_) {
        navigations_.erase(*currentNav_);
    }
    currentNav_.reset();
    pendingOwnLoad_.reset();
    // Comes last, because recovery may call retryFailedAppNavigation(), which acts on the failure
    // recorded above.
    if (onRecoveryNeeded) {
        auto recover = onRecoveryNeeded;
        recover();
    }
}

// Cuts off the scripts asked for so far but keeps the document usable. With generation and ready
// mark both at 7, both become 8: a script submitted next runs at once, while one that started at 7
// is answered as superseded.
void WebWindow::invalidatePendingAutomation(const std::function<void()>& beforeReleasing) {
    requireMainThread();
    const int64_t old = generation_;
    generation_ = old + 1;
    // Only a mark that was up to date moves along. A page still loading, say with ready mark 6 at
    // generation 7, does not become ready through this.
    if (readyGeneration_ == old) {
        readyGeneration_ = generation_;
    }
    if (committedGeneration_ == old) {
        committedGeneration_ = generation_;
    }
    if (failedGeneration_ == old) {
        failedGeneration_ = generation_;
    }
    if (currentNav_) {
        const auto found = navigations_.find(*currentNav_);
        if (found != navigations_.end()) {
            found->second.generation = generation_;  // a navigation in flight stays current
        }
    }
    // Runs before the scripts are answered, so that threads blocked in eval() wake up only after
    // the listener has changed its own state.
    if (beforeReleasing) {
        beforeReleasing();
    }
    failSupersededScripts();
}

void WebWindow::userUsedWindow() {
    if (destroyed_) {
        return;
    }
    // decideNavigation() measures from this moment whether a clicked link follows real input.
    lastUserInput_.start();
    // From now until the next load() the page is not reloaded automatically, which would throw
    // away what the user is doing in it.
    mayRetryAppNavigation_ = false;
    invalidatePendingAutomation([this] {
        if (onUserActivity) {
            auto used = onUserActivity;
            used();
        }
    });
}

// Wakes whoever waits on changes_ and leaves the generation alone, so running scripts keep their
// answers when the page alters itself.
void WebWindow::pageChanged() {
    if (!destroyed_) {
        changes_->set();
    }
}

void WebWindow::willSleep() {
    if (destroyed_) {
        return;
    }
    // Set before the invalidation, so that a callback that submits again is refused as asleep
    // instead of being queued.
    sleeping_ = true;
    invalidatePendingAutomation([this] {
        if (onSleep) {
            auto sleep = onSleep;
            sleep();
        }
    });
}

void WebWindow::didWake() {
    if (destroyed_) {
        return;
    }
    sleeping_ = false;
    // A page the app loaded and the user has not used since may be reloaded once after waking,
    // even though it did not fail; load() clears the flag. It is set before onWake, whose listener
    // may ask for that reload.
    refreshAfterWake_ = mayRetryAppNavigation_;
    if (onWake) {
        auto wake = onWake;
        wake();
    }
}

// Answers whether a reload was started, not whether it succeeded; how it ended arrives through
// loadingChanged().
bool WebWindow::retryFailedAppNavigation() {
    requireMainThread();
    if (destroyed_ || sleeping_ || resetting_ || !mayRetryAppNavigation_ || !retryURL_) {
        return false;
    }
    if (failedGeneration_ != generation_ && !refreshAfterWake_) {
        return false;
    }
    const double now = Clock::now();
    // After a reload at second 100, a call at 110 is turned down because 10 is less than 25, and
    // one at 125 goes through. Calls turned down do not restart the interval.
    if (lastRecoveryAt_ && now - *lastRecoveryAt_ < RECOVERY_SPACING_SECONDS) {
        return false;
    }
    lastRecoveryAt_ = now;
    load(*retryURL_);
    return true;
}

// --- account session reset ---

void WebWindow::resetAccountSession(std::function<void()> completion) {
    requireMainThread();
    // A call made during a reset or after teardown returns without calling its completion.
    if (resetting_ || destroyed_) {
        return;
    }
    // From here submit() refuses new scripts and scriptCompleted() withholds answers, until the
    // wipe has ended.
    resetting_ = true;
    page_->triggerAction(QWebEnginePage::Stop);
    // Takes the site's document out of this window before its data is deleted, so that its scripts
    // do not write it again. It also forgets the retry address, so the previous account's page is
    // not reloaded.
    loadHtml(QString::fromLatin1(PLACEHOLDER));
    // Qt 6.4 has no single "remove every kind of website data": cookies, the HTTP cache and the
    // visited links go through the profile, and what pages keep in script-visible storage (local
    // and session storage, IndexedDB, cache storage, service workers) is cleared for each app
    // origin from a blank document of that origin, which is the only place it can be reached.
    profile_->cookieStore()->deleteAllCookies();
    profile_->clearHttpCache();
    profile_->clearAllVisitedLinks();
    QPointer<WebWindow> weak(this);
    auto done = std::make_shared<std::function<void()>>([weak, completion] {
        // The completion is called even when the window has gone, because the account change waits
        // for it. The work in afterSessionReset is then left out.
        if (!weak || weak->destroyed_) {
            if (completion) {
                completion();
            }
            return;
        }
        // Cleared before the completion, which may already need to run scripts in the window.
        weak->resetting_ = false;
        if (completion) {
            completion();
        }
        std::vector<std::function<void()>> after;
        // Taken out before running, so work that adds to the list while it runs neither disturbs
        // this loop nor runs in it.
        after.swap(weak->afterSessionReset);
        for (auto& work : after) {
            work();
        }
    });
    clearSiteStorage(done);
}

// Clears one origin after another: `next` loads a blank document of the origin, the end of that
// load runs the clearing script, and its answer calls `next` again. With two origins the third
// call finds the list empty, drops the page and calls `done`.
void WebWindow::clearSiteStorage(std::shared_ptr<std::function<void()>> done) {
    struct Clearing {
        QWebEnginePage* page = nullptr;
        QStringList origins;
    };
    auto clearing = std::make_shared<Clearing>();
    clearing->origins = AppOrigins::current().originTexts();
    // The page belongs to the profile, not to this window: closing the window in the middle of
    // a wipe must not take the wipe, and with it the end of the account change, along.
    clearing->page = new QWebEnginePage(profile_, profile_);
    QWebEnginePage* page = clearing->page;
    auto next = std::make_shared<std::function<void()>>([clearing, done]() {
        if (clearing->origins.isEmpty()) {
            // Disconnected first, so that no late end of a load starts another round on a page
            // about to be deleted.
            clearing->page->disconnect();
            clearing->page->deleteLater();
            (*done)();
            return;
        }
        const QString origin = clearing->origins.takeFirst();
        clearing->page->setHtml(QStringLiteral("<!doctype html><title></title>"),
                                QUrl(origin + QStringLiteral("/")));
    });
    // The result of the load is ignored and so is the script's. One origin that fails must not
    // break the chain, or `done` would not run and the window would keep refusing scripts.
    connect(page, &QWebEnginePage::loadFinished, page, [page, next](bool) {
        page->runJavaScript(QString::fromLatin1(CLEAR_STORAGE_JS), PAGE_SCRIPT_WORLD,
                            [next](const QVariant&) { (*next)(); });
    });
    (*next)();
}

// --- teardown ---

void WebWindow::teardown() {
    requireMainThread();
    if (destroyed_) {
        return;
    }
    // Set before anything is answered, so that a callback that submits again is refused as gone
    // and cannot refill the queue.
    destroyed_ = true;
    stopWaitingForRequest();
    if (sleepSource_) {
        disconnect(sleepSource_, nullptr, this, nullptr);
    }
    handler_->clearOwner();
    channel_->deregisterObject(handler_);
    // Scripts waiting for the current page are told that the window closed, and running ones that
    // they were superseded. Each needs an answer, or its caller in eval() would sit out the whole
    // timeout. The generation does not move here, so the running ones are asked for with `all`.
    flushQueue(std::string(CLOSED));
    answerRunning(true);
}

// --- scripts ---

void WebWindow::post(const std::string& js, PageReadiness readiness,
                     std::optional<int64_t> expectedGeneration, ScriptCallback cb) {
    // Takes the same path as eval() without blocking. When the script is refused, the callback
    // runs before this returns.
    requireMainThread();
    submit(QueuedScript{generation_, readiness, js,
                        std::make_shared<ScriptTicket>(expectedGeneration), std::move(cb)});
}

// Decides between three outcomes: refused with a reason, run at once, or queued until the page has
// got far enough.
void WebWindow::submit(QueuedScript script) {
    // eval() has given up on this script and answered its caller already, so it is dropped without
    // a callback.
    if (script.ticket->cancelled.get()) {
        return;
    }
    std::optional<std::string> refusal;
    if (destroyed_) {
        refusal = GONE;
    } else if (resetting_) {
        refusal = CHANGING;
    } else if (sleeping_) {
        refusal = ASLEEP;
    } else if (script.ticket->expectedGeneration &&
               *script.ticket->expectedGeneration != generation_) {
        // A caller that planned for generation 7 is refused at 8, even if the page is ready,
        // because the user or a navigation has come in between.
        refusal = SUPERSEDED;
    } else if (generation_ == failedGeneration_) {
        refusal = failedReason_;
    }
    if (refusal) {
        if (script.cb) {
            script.cb(std::nullopt, refusal);
        }
        return;
    }
    // A fully loaded page serves both kinds of script, a page that has only committed just those
    // that ask for no more.
    const bool ready =
        (script.needs == PageReadiness::committed && committedGeneration_ == generation_) ||
        readyGeneration_ == generation_;
    if (ready) {
        runScript(std::move(script));
        return;
    }
    // Stamped with the present number, so that the next move of the generation finds the script
    // and refuses it.
    script.gen = generation_;
    queue_.push_back(std::move(script));
}

void WebWindow::runScript(QueuedScript script) {
    if (script.ticket->cancelled.get()) {
        return;
    }
    // Checked again because the script may have waited in the queue, or a callback answered just
    // before it may have moved the generation.
    if (script.ticket->expectedGeneration && *script.ticket->expectedGeneration != generation_) {
        if (script.cb) {
            script.cb(std::nullopt, std::string(SUPERSEDED));
        }
        return;
    }
    const int64_t run = nextRun_++;
    const std::string js = script.js;
    script.gen = generation_;
    // Entered before the engine is called, so that the answer finds its entry. The engine's
    // callback carries only the number, since the entry may be gone by then.
    running_.emplace(run, std::move(script));
    QPointer<WebWindow> weak(this);
    page_->runJavaScript(QString::fromStdString(wrapForEvaluation(js)), PAGE_SCRIPT_WORLD,
                         [weak, run](const QVariant& result) {
                             if (weak) {
                                 weak->scriptCompleted(run, result);
                             }
                         });
}

void WebWindow::scriptCompleted(int64_t run, const QVariant& result) {
    const auto found = running_.find(run);
    if (found == running_.end()) {
        return;  // already answered when its generation ended
    }
    // Taken out of the table before its callback runs, because the callback may start or end other
    // scripts.
    QueuedScript script = std::move(found->second);
    running_.erase(found);
    if (script.ticket->cancelled.get() || !script.cb) {
        return;
    }
    // The script has run and may have changed the page; only its answer is withheld, since it
    // describes a state that no longer holds.
    if (destroyed_ || resetting_ || generation_ != script.gen) {
        script.cb(std::nullopt, std::string(SUPERSEDED));
        return;
    }
    const ScriptAnswer answer = unwrapEvaluation(result);
    if (answer.threw) {
        script.cb(std::nullopt, describe(answer.error));
        return;
    }
    script.cb(jsonFromVariant(answer.value), std::nullopt);
}

// Collects first and answers afterwards, as callbacks may change running_ during the walk. At
// generation 8, a script started at 7 is taken out and one started at 8 stays, unless `all` is
// set.
void WebWindow::answerRunning(bool all) {
    std::vector<std::pair<QueuedScript, std::optional<std::string>>> out;
    for (auto it = running_.begin(); it != running_.end();) {
        if (all || it->second.gen < generation_) {
            out.emplace_back(std::move(it->second), std::string(SUPERSEDED));
            it = running_.erase(it);
        } else {
            ++it;
        }
    }
    answer(std::move(out));
}

// The text beside each script decides: with one, the callback gets it as the error; without one,
// the script runs now.
void WebWindow::answer(std::vector<std::pair<QueuedScript, std::optional<std::string>>> answers) {
    // The queue is consistent before any callback runs, so a callback may submit again.
    for (auto& [script, failure] : answers) {
        // A thread in eval() may have timed out since the script was collected.
        if (script.ticket->cancelled.get()) {
            continue;
        }
        if (failure) {
            if (script.cb) {
                script.cb(std::nullopt, failure);
            }
        } else {
            runScript(std::move(script));
        }
    }
}

void WebWindow::failSupersededScripts() {
    std::vector<std::pair<QueuedScript, std::optional<std::string>>> out;
    std::vector<QueuedScript> kept;
    for (auto& script : queue_) {
        if (script.gen < generation_) {
            out.emplace_back(std::move(script), std::string(SUPERSEDED));
        } else {
            kept.push_back(std::move(script));
        }
    }
    // The queue is put back before anything is answered; scripts that callbacks submit then join
    // it instead of being lost in the exchange.
    queue_.swap(kept);
    answer(std::move(out));
    answerRunning(false);
}

// Lets only the scripts that need a committed page go. Those that need a loaded one stay until
// flushQueue() runs at the end of the load.
void WebWindow::runCommittedScripts() {
    std::vector<std::pair<QueuedScript, std::optional<std::string>>> out;
    std::vector<QueuedScript> kept;
    for (auto& script : queue_) {
        if (script.gen == generation_ && script.needs == PageReadiness::committed) {
            out.emplace_back(std::move(script), std::nullopt);
        } else {
            kept.push_back(std::move(script));
        }
    }
    queue_.swap(kept);
    answer(std::move(out));
}

// Empties the queue. Scripts of an older generation are refused whatever `failure` says, and the
// current ones are refused with it or, when it is empty, run.
void WebWindow::flushQueue(const std::optional<std::string>& failure) {
    std::vector<std::pair<QueuedScript, std::optional<std::string>>> older, current;
    for (auto& script : queue_) {
        if (script.gen < generation_) {
            older.emplace_back(std::move(script), std::string(SUPERSEDED));
        } else {
            current.emplace_back(std::move(script), failure);
        }
    }
    queue_.clear();
    answer(std::move(older));
    answer(std::move(current));
}

// Drops the script wherever it is, waiting or running, without calling it back, because eval() has
// already settled the result itself.
void WebWindow::removeTicket(const std::shared_ptr<ScriptTicket>& ticket) {
    std::erase_if(queue_, [&](const QueuedScript& s) { return s.ticket == ticket; });
    std::erase_if(running_, [&](const auto& entry) { return entry.second.ticket == ticket; });
}

// Hands the script to the main thread and blocks until an answer or the timeout. Both sides race
// to set `finished` under the lock: the first one fixes the result and the other changes nothing.
WebWindow::Evaluation WebWindow::eval(const QPointer<WebWindow>& window, const std::string& js,
                                      double timeout, PageReadiness readiness,
                                      std::optional<int64_t> expectedGeneration) {
    // Waiting here on the main thread would wait for the thread that has to answer.
    assert(!onMainThread());
    struct State {
        bool finished = false;
        Evaluation result;
    };
    auto ticket = std::make_shared<ScriptTicket>(expectedGeneration);
    auto state = std::make_shared<Locked<State>>();
    auto answered = std::make_shared<std::binary_semaphore>(0);
    ScriptCallback cb = [state, answered](std::optional<JSONValue> value,
                                          std::optional<std::string> error) {
        const bool first = state->with([&](State& s) {
            if (s.finished) {
                return false;
            }
            s.finished = true;
            s.result = Evaluation{std::move(value), std::move(error)};
            return true;
        });
        if (first) {
            answered->release();
        }
    };
    // The window may be destroyed before the main thread gets to this work, so the pointer is
    // tested there and not on the calling thread.
    const QPointer<WebWindow> weak = window;
    const bool posted =
        postToMain(RunContext::current()->bindMain([weak, js, readiness, ticket, cb] {
            if (!weak) {
                cb(std::nullopt, std::string(GONE));
                return;
            }
            weak->submit(QueuedScript{weak->generation_, readiness, js, ticket, cb});
        }));
    if (!posted) {
        cb(std::nullopt, std::string(GONE));  // the application is going: so is the window
    }

    // An infinite or undefined timeout counts as zero: the answer is looked for once, without
    // waiting.
    const auto wait = std::chrono::duration<double>(std::isfinite(timeout) ? timeout : 0);
    if (answered->try_acquire_for(wait)) {
        return state->get().result;
    }
    // The fraction is cut off, not rounded: 2.9 gives "timed out after 2s".
    const std::string timedOut =
        "timed out after " + std::to_string(static_cast<int64_t>(std::trunc(timeout))) + "s";
    // An answer may arrive between the end of the wait and this point. It then wins, and the
    // caller gets it instead of the timeout.
    const bool won = state->with([&](State& s) {
        if (s.finished) {
            return false;
        }
        s.finished = true;
        s.result = Evaluation{std::nullopt, timedOut};
        return true;
    });
    if (won) {
        // Set before waiting for the main thread, so that work already posted there sees it and
        // does not start the script.
        ticket->cancelled.set(true);
        // Waits, so that on return the script is in neither the queue nor the table of running
        // ones. A script the engine has already begun is not stopped; its answer finds no entry
        // and is dropped.
        runOnMainAndWait([weak, ticket] {
            if (weak) {
                weak->removeTicket(ticket);
            }
        });
    }
    return state->get().result;
}

}  // namespace tarnbell
