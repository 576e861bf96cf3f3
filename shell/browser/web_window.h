#pragma once

// The embedded browser of the reservation site: one QWebEngineView in a window of its own.
//
// Every load, every navigation the page starts by itself, every failure, every use of the window
// by the user and every system sleep opens a new navigation generation. Scripts are tied to the
// generation current when they were submitted and never run in, or answer from, another one:
// that is how automation stops the moment the page changes under it or the user touches it.
//
// Main thread only, except eval(), which blocks a background thread for a script's answer.
// Owned on the main thread (by a QObject parent or its creator); everyone else holds a QPointer,
// which only the main thread may follow.
//
// QtWebEngine has no navigation handles: a navigation is numbered when the page asks for it
// (acceptNavigationRequest) or when load() starts it, and its end is the page's loadingChanged.
// Nor has it a "committed" event: the document-start script in the activity world reports the
// new document of an app origin through the channel, which stands for the commit; on other pages
// a script that asks for "committed" waits for the load to finish.

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/json_value.h"
#include "core/base/locks.h"
#include "core/model/page_driver.h"

class QWebChannel;
class QWebEngineLoadingInfo;
class QWebEngineNewWindowRequest;
class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineView;

namespace tarnbell {

class BookingActivityHandler;
class BookingInteractionWindow;
class BookingWebPage;
class MainFrameRequestWatch;
class SleepWakeSource;

// A script's answer: a value (none for null, undefined or an error) and an error text.
using ScriptCallback =
    std::function<void(std::optional<JSONValue> value, std::optional<std::string> error)>;

// Shared between whoever submitted a script and the window's queue.
class ScriptTicket {
  public:
    explicit ScriptTicket(std::optional<int64_t> expectedGeneration)
        : expectedGeneration(expectedGeneration) {}

    // Once true the script is neither run nor answered.
    Locked<bool> cancelled{false};
    const std::optional<int64_t> expectedGeneration;
};

struct QueuedScript {
    int64_t gen = 0;
    PageReadiness needs = PageReadiness::loaded;
    std::string js;
    std::shared_ptr<ScriptTicket> ticket;
    ScriptCallback cb;
};

// The world of the user-activity script and its channel.
inline constexpr unsigned ACTIVITY_WORLD = 11;
// The name the activity handler is published under.
inline constexpr const char* ACTIVITY_HANDLER_NAME = "tarnbellUserActivity";

class WebWindow : public QObject {
    Q_OBJECT

  public:
    // The profile is the creator's (the booking windows share one persistent profile); the sleep
    // source announces the computer's sleep and wake (the desktop's by default).
    WebWindow(QWebEngineProfile* profile, SleepWakeSource* sleep, QObject* parent = nullptr);
    // The application's booking window, a child of `parent`: hidden, 1200 x 850 (at least
    // 900 x 620), on the service's home page, told of the desktop's sleep and wake.
    static WebWindow* makeBookingWindow(QWebEngineProfile* profile, QObject* parent);
    ~WebWindow() override;
    WebWindow(const WebWindow&) = delete;
    WebWindow& operator=(const WebWindow&) = delete;

    void makeWindow(const QString& title, QSize size, bool visible);
    void show();
    void hide();
    bool isVisible() const;
    void resize(int width, int height);
    void setTitle(const QString& title);

    QWebEngineView* webView() const { return view_; }
    QWebEnginePage* webPage() const;
    QWidget* window() const;

    std::optional<std::string> currentURL() const;
    int64_t navigationGeneration() const { return generation_; }
    bool documentIsCurrent() const;
    bool pageIsReady() const;
    bool isAvailableForReview() const;
    bool isResettingSession() const { return resetting_; }
    bool isDestroyed() const { return destroyed_; }
    // The platform's description of why the current page did not load, when its navigation
    // failed (none when it loaded, or when the browser process ended under it).
    std::optional<std::string> loadFailure() const;
    bool isSleeping() const { return sleeping_; }

    // Whether load() would load the address.
    bool allows(const QUrl& url) const;
    // Loads an address allowed in the window as a new generation; others are ignored.
    void load(const QUrl& url);
    // Loads a document as a new generation that is never retried.
    void loadHtml(const QString& html, const QUrl& baseURL = QUrl());
    // load(), then show() once the engine has sent the page's request (or the navigation ended
    // without one, or SHOW_AT_THE_LATEST_MS passed). A hidden window's first show holds the main
    // thread, which is also the engine's, for tens of milliseconds; shown first, the request
    // waits for it. A visible window, or an address load() refuses, is shown at once.
    void loadAndShow(const QUrl& url);
    static constexpr int SHOW_AT_THE_LATEST_MS = 250;
    // How long the user's last input lets a link leave for the desktop's browser: the engine's
    // own lifetime of a user activation.
    static constexpr qint64 USER_ACTIVATION_MS = 5000;

    // Submits a script; the answer comes later on the main thread (none: discarded).
    void post(const std::string& js, PageReadiness readiness,
              std::optional<int64_t> expectedGeneration, ScriptCallback cb);
    // Blocks the calling thread (never the main thread) for the answer, at most `timeout` s.
    // The window is followed on the main thread only: one gone by then answers GONE.
    struct Evaluation {
        std::optional<JSONValue> value;
        std::optional<std::string> error;
    };
    static Evaluation eval(const QPointer<WebWindow>& window, const std::string& js, double timeout,
                           PageReadiness readiness, std::optional<int64_t> expectedGeneration);

    // Opens a new generation that keeps the page's readiness; `beforeReleasing` runs inside, after
    // the generation moved and before the older scripts are answered.
    void invalidatePendingAutomation(const std::function<void()>& beforeReleasing = {});
    // Reloads the last site address after a failure or a wake, at most once per 25 s.
    bool retryFailedAppNavigation();
    // Replaces the page by a placeholder and deletes the profile's website data.
    void resetAccountSession(std::function<void()> completion);
    // Makes the window unusable and answers every queued script.
    void teardown();

    // The owner's callbacks.
    std::function<void()> onClose;
    std::function<void(std::optional<std::string> url)> onNavigate;
    std::function<void()> onUserActivity;
    std::function<void()> onRecoveryNeeded;
    std::function<void()> onSleep;
    std::function<void()> onWake;
    std::function<void(const QUrl&)> openExternal;
    std::vector<std::function<void()>> afterSessionReset;

    // Entry points of the page, the channel handler and the window.
    bool decideNavigation(const QUrl& url, int type, bool isMainFrame);
    void userUsedWindow();
    void documentStarted(const QString& href);
    // The page reported a change of its elements: the change signal is set.
    void pageChanged();
    // Set (never cleared here) whenever the page reports a change of its elements; whoever polls
    // the page clears it before a look and waits on it between looks. Safe from any thread.
    const std::shared_ptr<Signal>& changes() const { return changes_; }

    // Texts every script of a given kind is answered with.
    static constexpr const char* SUPERSEDED = "navigation superseded";
    static constexpr const char* GONE = "window is gone";
    static constexpr const char* CHANGING = "account session is changing";
    static constexpr const char* ASLEEP = "Computer is asleep";
    static constexpr const char* CLOSED = "window closed";

  private:
    struct Navigation {
        int64_t generation = 0;
        QUrl url;
    };

    void openNavigation(const QUrl& url, bool ownLoad);
    void showIfWaiting();
    void stopWaitingForRequest();
    void loadingChanged(const QWebEngineLoadingInfo& info);
    void newWindowRequested(QWebEngineNewWindowRequest& request);
    void markFailed(const std::string& reason);
    void willSleep();
    void didWake();
    void installActivityScript();
    void clearSiteStorage(std::shared_ptr<std::function<void()>> done);

    void submit(QueuedScript script);
    void runScript(QueuedScript script);
    void scriptCompleted(int64_t run, const QVariant& result);
    void answerRunning(bool all);
    void answer(std::vector<std::pair<QueuedScript, std::optional<std::string>>> answers);
    void failSupersededScripts();
    void runCommittedScripts();
    void flushQueue(const std::optional<std::string>& failure);
    void removeTicket(const std::shared_ptr<ScriptTicket>& ticket);
    bool isCurrentNavigation(const std::optional<int64_t>& handle) const;

    QWebEngineProfile* profile_;
    QPointer<SleepWakeSource> sleepSource_;
    BookingWebPage* page_ = nullptr;
    QWebEngineView* view_ = nullptr;
    BookingInteractionWindow* window_ = nullptr;
    QWebChannel* channel_ = nullptr;
    BookingActivityHandler* handler_ = nullptr;
    MainFrameRequestWatch* requestWatch_ = nullptr;

    int64_t generation_ = 0;
    int64_t readyGeneration_ = -1;
    int64_t committedGeneration_ = -1;
    int64_t failedGeneration_ = -1;
    std::string failedReason_ = "navigation failed";
    std::optional<int64_t> currentNav_;
    int64_t nextHandle_ = 1;
    std::map<int64_t, Navigation> navigations_;  // handles of navigations still running
    std::optional<int64_t> pendingOwnLoad_;      // a load() the page has not yet asked about
    std::vector<QueuedScript> queue_;
    // Scripts the engine is running, by number. The engine drops the answer of a script whose
    // document goes away, so a script of an older generation is answered when its generation
    // ends rather than when (if ever) it completes.
    std::map<int64_t, QueuedScript> running_;
    int64_t nextRun_ = 1;
    bool destroyed_ = false;
    bool countedAsVisible_ = false;
    bool showWaitsForRequest_ = false;  // loadAndShow() is waiting for the page's request
    bool sleeping_ = false;
    bool mayRetryAppNavigation_ = false;
    std::optional<QUrl> retryURL_;
    bool refreshAfterWake_ = false;
    std::optional<double> lastRecoveryAt_;
    // Since the user last pressed, clicked, typed or scrolled in the window (monotonic; invalid
    // before the first input).
    QElapsedTimer lastUserInput_;
    bool resetting_ = false;
    const std::shared_ptr<Signal> changes_ = std::make_shared<Signal>();
};

}  // namespace tarnbell
