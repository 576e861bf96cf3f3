#pragma once

// Keeps the booking browser signed in to the user's account. On a thread of its own it reads the
// booking page's sign-in state with a page script, announces every change (the "auth" page
// message and a note), has automatic add-to-cart disarmed when the browser is no longer signed
// in, and, when the site signed the browser out and the user allows it, signs in again with the
// stored e-mail and password, reads the state again and confirms it 20 s later. When it cannot
// sign in it tells the user with a banner, once per signed-out spell.
//
// Everything is tied to a session epoch that moves when the computer sleeps and when the account
// changes: work begun in one epoch stops at its next step once the epoch moved, the computer
// sleeps, the account is changing or the watcher stops.
//
// Threads: "session-watcher" from start() to stop(), and short ones ("session-confirm",
// "queued-session-repair", "session-repair") on the task runner of the run context current when
// each was started, which binds that context and joins them when it stops; join() waits for
// them. checkAndFix() blocks its caller for seconds and is never
// called on the main thread; announcements run on the main thread while the checking thread
// waits.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/locks.h"
#include "core/grab/grab_host.h"
#include "core/model/log_line.h"
#include "core/model/page_driver.h"
#include "core/model/session_watching.h"
#include "core/model/ui_channel.h"

namespace tarnbell {

// What the watcher needs of the hub. Any thread unless stated.
class SessionWatcherHost {
  public:
    virtual ~SessionWatcherHost() = default;

    // The booking page, or none without a booking window.
    virtual std::shared_ptr<PageDriver> page() = 0;
    // When the user last used the booking window (clock seconds; 0 when never).
    virtual double bookingLastUsed() = 0;
    // The current booking attempt's token; none while no attempt is current.
    virtual AttemptToken currentToken() = 0;
    // A grab drives the page.
    virtual bool bookingBusy() = 0;
    virtual bool watchIsRunning() = 0;
    // Loads the address in the booking window, revealing it when asked; whether it did.
    virtual bool openBooking(const std::string& url, bool reveal) = 0;
    virtual void bookLog(const std::string& text, LogKind kind) = 0;
    // The interface channel.
    virtual UIChannel& channel() = 0;
    // The announced state left signed-in (main thread).
    virtual void sessionBecameUnavailable() {}
    // Reloads a booking page that failed to load, when nothing else uses the window; whether it
    // did.
    virtual bool recoverSessionPage() { return false; }
};

class SessionWatcher : public SessionWatching, public std::enable_shared_from_this<SessionWatcher> {
  public:
    // The stored password of the account with that e-mail, or none.
    using PasswordReader = std::function<std::optional<std::string>(const std::string& email)>;

    // Seconds between the two readings of a signed-out page.
    static constexpr double SIGNED_OUT_RECHECK_SECONDS = 3;
    // Seconds from a sign-in to the reading after it.
    static constexpr double AFTER_SIGN_IN_SECONDS = 8;
    // Seconds from that reading to the confirmation.
    static constexpr double CONFIRM_SECONDS = 20;
    // Form fills of one sign-in at most.
    static constexpr int LOGIN_FILL_ATTEMPTS = 6;
    // Seconds before an unreadable page is read once more: a header the site draws by script
    // reads unknown for a moment after each load.
    static constexpr double UNKNOWN_RECHECK_SECONDS = 2;
    // The grab's own sign-in: the pause between form fills and between readings afterwards, and
    // how long it waits for the site to show the account signed in. The opening is being lost
    // meanwhile, so it looks often.
    static constexpr double ATTEMPT_STEP_SECONDS = 0.25;
    static constexpr int ATTEMPT_FILL_ATTEMPTS = 40;
    // An opening found while the state is unreadable: how long, once the page first answered,
    // the page is read again for a header the site draws by script after each load.
    static constexpr double OPENING_READ_SECONDS = 8;

    static std::shared_ptr<SessionWatcher> make(std::weak_ptr<SessionWatcherHost> host,
                                                double loginRetryDelay,
                                                PasswordReader readPassword);
    ~SessionWatcher() override;
    SessionWatcher(const SessionWatcher&) = delete;
    SessionWatcher& operator=(const SessionWatcher&) = delete;

    // Starts "session-watcher": the first check within 20 s, then one 25 s after an unreadable
    // state, 90 s apart while a watch runs and 600 s apart otherwise. Once.
    void start();
    // Ends every wait at once; the threads end at their next step.
    void stop();
    // After stop(): waits at most `seconds` for the watcher's threads to end; whether all did.
    // Off the main thread only: the threads may be waiting for the main thread to announce a
    // state or answer a script, so there it answers at once whether all have ended.
    bool join(double seconds);

    // SessionWatching.
    AuthState state() override;
    void nudge() override;

    // One check with repair; answers the state it leaves announced or read.
    AuthState checkAndFix(bool force);
    // The current booking attempt met the site's sign-in wall: signs in at once with the stored
    // e-mail and password (on the service's log-in page only) and waits until the site shows
    // the account signed in, or at most AFTER_SIGN_IN_SECONDS. Unlike a check it runs while an
    // attempt is current, because the attempt is the one asking. Never on the main thread.
    AuthState signInForAttempt();
    // An opening arrived while the state is unreadable: reads the page at once (a running check
    // is waited for), every ATTEMPT_STEP_SECONDS until it shows the account signed in or
    // OPENING_READ_SECONDS pass, and announces a signed-in reading. A confirmed signed-out state
    // is answered as it stands. Never on the main thread.
    AuthState readNow() override;
    // Runs `first` (when given), then checkAndFix(force), on a short thread of the watcher's own.
    void checkSoon(const std::string& threadName, bool force, std::function<void()> first = {});

    // The computer goes to sleep: the epoch moves and the state is unknown until a check after
    // the wake. Main thread.
    void prepareForSleep();
    void resumeAfterWake();

    // An account change begins: no checks or sign-ins until it ends, the epoch moves and the
    // state is unknown. Main thread.
    void beginAccountChange();
    // It ends with the state announced as given; a check follows at once. Main thread.
    void endAccountChange(AuthState state);
    // A new password was stored: automatic sign-in may use it, even after the site refused the
    // previous one.
    void credentialsChanged();

    bool sessionChanging() override { return sessionChanging_.get(); }
    int64_t sessionEpoch() const { return sessionEpoch_.get(); }
    bool sleeping() const { return sleeping_.get(); }

    // Announces a state for an epoch (algorithm of the interface's "auth"): on the main thread,
    // the caller waiting.
    void update(AuthState state, int64_t epoch, bool force);

    struct Passkey {};
    SessionWatcher(Passkey, std::weak_ptr<SessionWatcherHost> host, double loginRetryDelay,
                   PasswordReader readPassword);

  private:
    bool epochIsCurrent(int64_t epoch) const;
    AuthState readState();
    // Reads the page until it shows the account signed in, `seconds` after its first answer, or
    // the epoch moves; the last reading.
    AuthState readUntilSignedIn(int64_t epoch, double seconds);
    AuthState checkAndFixGated(bool forced);
    // A forced check asked for while another held the gate runs now, on a thread of its own.
    void runPendingForcedCheck();
    void signIn(const std::string& email, const std::string& password, double pause, int attempts);
    void confirm(int64_t epoch);
    void tellSignedOut();
    void announce(AuthState state, int64_t epoch, bool force);
    void clearTold();
    // Starts a thread of the watcher's own on the caller's run context's task runner.
    void spawn(const std::string& name, std::function<void()> work);
    void run();

    const std::weak_ptr<SessionWatcherHost> host_;
    const double loginRetryDelay_;
    const PasswordReader readPassword_;

    Signal stopEvent_;
    Signal wake_;
    std::timed_mutex checkGate_;
    Locked<bool> pendingForcedCheck_{false};
    Locked<int64_t> sessionEpoch_{0};
    Locked<bool> sleeping_{false};
    Locked<bool> sessionChanging_{false};
    Locked<AuthState> stateBox_{AuthState::unknown};
    Locked<bool> loginFailTold_{false};
    Locked<bool> signedOutTold_{false};
    // The site refused the stored password: periodic checks do not offer it again until the user
    // asks for a sign-in, a new password is stored or the browser is seen signed in.
    Locked<bool> autoSignInHalted_{false};
    Locked<bool> started_{false};

    // The watcher's threads still running, shared with each thread so that it can report its
    // end after the watcher is gone.
    struct Running {
        std::mutex lock;
        std::condition_variable ended;
        int count = 0;

        void begin();
        void end();
    };
    std::shared_ptr<Running> running_ = std::make_shared<Running>();
};

}  // namespace tarnbell
