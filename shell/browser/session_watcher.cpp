#include "shell/browser/session_watcher.h"

#include <chrono>

#include "core/base/day.h"
#include "core/base/main_queue.h"
#include "core/base/run_context.h"
#include "core/base/service_origin.h"
#include "core/base/task_runner.h"
#include "core/model/page_message.h"
#include "core/model/settings_store.h"
#include "core/openings/alert_seams.h"
#include "shell/browser/shell_constants.h"
#include "shell/browser/sign_in_scripts.h"

namespace tarnbell {

namespace {

constexpr const char* BANNER_TITLE = "Sign in to Recreation.gov";

}  // namespace

std::shared_ptr<SessionWatcher> SessionWatcher::make(std::weak_ptr<SessionWatcherHost> host,
                                                     double loginRetryDelay,
                                                     PasswordReader readPassword) {
    return std::make_shared<SessionWatcher>(Passkey{}, std::move(host), loginRetryDelay,
                                            std::move(readPassword));
}

SessionWatcher::SessionWatcher(Passkey, std::weak_ptr<SessionWatcherHost> host,
                               double loginRetryDelay, PasswordReader readPassword)
    : host_(std::move(host)),
      loginRetryDelay_(loginRetryDelay),
      readPassword_(std::move(readPassword)) {}

SessionWatcher::~SessionWatcher() {
    stopEvent_.set();
    wake_.set();
}

// ---- threads ----

void SessionWatcher::spawn(const std::string& name, std::function<void()> work) {
    std::shared_ptr<Running> running = running_;
    running->begin();
    // The run context's runner binds the context, names the thread and joins it when it stops.
    const bool started =
        RunContext::current()->tasks().startThread(name, [running, work = std::move(work)] {
            work();
            running->end();
        });
    if (!started) {
        running->end();
    }
}

void SessionWatcher::Running::begin() {
    std::lock_guard<std::mutex> guard(lock);
    ++count;
}

void SessionWatcher::Running::end() {
    std::lock_guard<std::mutex> guard(lock);
    if (--count == 0) {
        ended.notify_all();
    }
}

void SessionWatcher::start() {
    const bool first = started_.with([](bool& started) {
        const bool was = started;
        started = true;
        return !was;
    });
    if (!first) {
        return;
    }
    spawn("session-watcher", [self = shared_from_this()] { self->run(); });
}

void SessionWatcher::run() {
    if (Clock::wait(wake_, AUTH_FIRST_LOOK_CEILING_SECONDS) && stopEvent_.isSet()) {
        return;
    }
    while (!stopEvent_.isSet()) {
        wake_.clear();
        const AuthState result = checkAndFix(false);
        double wait = AUTH_CHECK_IDLE_SECONDS;
        if (result == AuthState::unknown) {
            wait = AUTH_RETRY_UNKNOWN_SECONDS;
        } else if (auto host = host_.lock(); host && host->watchIsRunning()) {
            wait = AUTH_CHECK_WATCHING_SECONDS;
        }
        Clock::wait(wake_, wait);
    }
}

void SessionWatcher::stop() {
    stopEvent_.set();
    wake_.set();
}

bool SessionWatcher::join(double seconds) {
    std::unique_lock<std::mutex> guard(running_->lock);
    if (isMainThread()) {
        // A thread may be waiting for this one to announce a state or answer a script: waiting
        // here could only run out the time.
        return running_->count == 0;
    }
    return running_->ended.wait_for(guard, std::chrono::duration<double>(seconds),
                                    [this] { return running_->count == 0; });
}

void SessionWatcher::checkSoon(const std::string& threadName, bool force,
                               std::function<void()> first) {
    if (stopEvent_.isSet()) {
        return;
    }
    std::weak_ptr<SessionWatcher> weak = weak_from_this();
    spawn(threadName, [weak, force, first = std::move(first)] {
        if (first) {
            first();
        }
        if (auto self = weak.lock()) {
            self->checkAndFix(force);
        }
    });
}

// ---- state ----

AuthState SessionWatcher::state() {
    return stateBox_.get();
}

void SessionWatcher::nudge() {
    wake_.set();
}

bool SessionWatcher::epochIsCurrent(int64_t epoch) const {
    return !sessionChanging_.get() && !sleeping_.get() && sessionEpoch_.get() == epoch &&
           !stopEvent_.isSet();
}

void SessionWatcher::clearTold() {
    loginFailTold_.set(false);
    signedOutTold_.set(false);
}

void SessionWatcher::prepareForSleep() {
    sleeping_.set(true);
    sessionEpoch_.with([](int64_t& epoch) { return ++epoch; });
    update(AuthState::unknown, 0, true);
}

void SessionWatcher::resumeAfterWake() {
    sleeping_.set(false);
    nudge();
}

void SessionWatcher::beginAccountChange() {
    sessionChanging_.set(true);
    sessionEpoch_.with([](int64_t& epoch) { return ++epoch; });
    update(AuthState::unknown, 0, true);
}

void SessionWatcher::endAccountChange(AuthState state) {
    sessionChanging_.set(false);
    update(state, 0, true);
    nudge();
}

void SessionWatcher::credentialsChanged() {
    autoSignInHalted_.set(false);
}

// ---- announcing ----

void SessionWatcher::update(AuthState state, int64_t epoch, bool force) {
    runOnMainAndWait(RunContext::current()->bindMain([&] { announce(state, epoch, force); }));
}

void SessionWatcher::announce(AuthState state, int64_t epoch, bool force) {
    if (!force && !epochIsCurrent(epoch)) {
        return;
    }
    const AuthState previous = stateBox_.get();
    if (state == previous) {
        return;
    }
    std::shared_ptr<SessionWatcherHost> host = host_.lock();
    if (!host) {
        return;
    }
    // Only a confirmed signed-out reading (read twice) disarms: a page that cannot be read for
    // a moment, a sleep or an account change in progress says nothing about the session.
    if (state == AuthState::signedOut) {
        host->sessionBecameUnavailable();
    }
    switch (state) {
        case AuthState::signedIn:
            host->bookLog("Signed in. Ready to grab.", LogKind::activity);
            break;
        case AuthState::signedOut:
            host->bookLog("SIGNED OUT. Grabs will fail until this clears.", LogKind::warning);
            break;
        case AuthState::unknown:
            // After a signed-out reading an unreadable page says nothing new.
            if (previous != AuthState::signedOut) {
                host->bookLog("Sign-in state unreadable. Checking again shortly.",
                              LogKind::activity);
            }
            break;
    }
    // A refused push leaves the old state, so a later reading announces the change again.
    if (host->channel().push(PageMessage::auth(state))) {
        stateBox_.set(state);
    }
}

// ---- reading ----

AuthState SessionWatcher::readState() {
    std::shared_ptr<SessionWatcherHost> host = host_.lock();
    if (sessionChanging_.get() || !host) {
        return AuthState::unknown;
    }
    std::shared_ptr<PageDriver> page = host->page();
    host.reset();
    if (!page) {
        return AuthState::unknown;
    }
    const int64_t generation = page->navigationGeneration();
    const std::optional<std::string> answer = [&]() -> std::optional<std::string> {
        std::optional<JSONValue> value =
            page->evaluate(SignInScripts::signedInCheck(), generation, PageReadiness::loaded);
        if (value && value->stringValue()) {
            return *value->stringValue();
        }
        return std::nullopt;
    }();
    host = host_.lock();
    if (!host || host->page() != page || page->navigationGeneration() != generation ||
        sessionChanging_.get() || !answer) {
        return AuthState::unknown;
    }
    if (*answer == "in") {
        return AuthState::signedIn;
    }
    if (*answer == "out") {
        return AuthState::signedOut;
    }
    return AuthState::unknown;
}

// ---- the check ----

AuthState SessionWatcher::checkAndFix(bool force) {
    if (force) {
        pendingForcedCheck_.set(true);
    }
    // Its page evaluations would wait for the thread that answers them.
    if (isMainThread()) {
        return stateBox_.get();
    }
    std::unique_lock<std::timed_mutex> gate(checkGate_, std::try_to_lock);
    if (!gate.owns_lock()) {
        // A forced request stays pending and runs once the running check ends.
        return stateBox_.get();
    }
    const bool forced = pendingForcedCheck_.with([](bool& pending) {
        const bool was = pending;
        pending = false;
        return was;
    });
    const AuthState result = checkAndFixGated(forced);
    gate.unlock();
    runPendingForcedCheck();
    return result;
}

void SessionWatcher::runPendingForcedCheck() {
    if (!pendingForcedCheck_.get() || stopEvent_.isSet()) {
        return;
    }
    std::weak_ptr<SessionWatcher> weak = weak_from_this();
    spawn("queued-session-repair", [weak] {
        if (auto self = weak.lock()) {
            self->checkAndFix(false);
        }
    });
}

AuthState SessionWatcher::checkAndFixGated(bool forced) {
    if (forced) {
        // Someone asked for a sign-in: the stored password may be offered again.
        autoSignInHalted_.set(false);
    }
    const int64_t epoch = sessionEpoch_.get();
    {
        std::shared_ptr<SessionWatcherHost> host = host_.lock();
        if (!epochIsCurrent(epoch) || !host) {
            return stateBox_.get();
        }
        // No check while a booking attempt is current or a grab drives the page.
        if (host->currentToken() || host->bookingBusy()) {
            return stateBox_.get();
        }
        host->recoverSessionPage();
    }

    AuthState reading = readState();
    if (reading == AuthState::unknown && epochIsCurrent(epoch)) {
        // A header drawn by script a moment after the load: unknown waits and reads again.
        if (Clock::wait(stopEvent_, UNKNOWN_RECHECK_SECONDS)) {
            return stateBox_.get();
        }
        reading = readState();
    }
    if (reading == AuthState::signedOut) {
        // A page in the middle of signing in may show the form for a moment.
        if (Clock::wait(stopEvent_, SIGNED_OUT_RECHECK_SECONDS)) {
            return stateBox_.get();
        }
        reading = readState();
    }
    if (!epochIsCurrent(epoch)) {
        return stateBox_.get();
    }
    update(reading, epoch, false);
    if (reading == AuthState::signedIn || (reading == AuthState::unknown && !forced)) {
        clearTold();
        if (reading == AuthState::signedIn) {
            autoSignInHalted_.set(false);
        }
        return reading;
    }

    // Signed out, or unreadable when a sign-in was asked for.
    std::shared_ptr<SessionWatcherHost> host = host_.lock();
    if (!host) {
        return stateBox_.get();
    }
    const Settings settings = SettingsStore::shared()->load();
    const bool allowed =
        (settings.autoSignIn || forced) && !settings.accountEmail.empty() &&
        (forced || Clock::now() - host->bookingLastUsed() >= Shell::AUTH_HANDS_OFF_SECONDS) &&
        (forced || !autoSignInHalted_.get());
    host.reset();
    std::optional<std::string> password;
    if (allowed && readPassword_) {
        password = readPassword_(settings.accountEmail);
    }
    if (!password || password->empty()) {
        tellSignedOut();
        return reading;
    }
    signIn(settings.accountEmail, *password, loginRetryDelay_, LOGIN_FILL_ATTEMPTS);
    password.reset();

    if (Clock::wait(stopEvent_, AFTER_SIGN_IN_SECONDS) || !epochIsCurrent(epoch)) {
        return stateBox_.get();
    }
    const AuthState second = readState();
    if (!epochIsCurrent(epoch)) {
        return stateBox_.get();
    }
    update(second, epoch, false);
    if (second == AuthState::signedIn) {
        clearTold();
        autoSignInHalted_.set(false);
        if (auto h = host_.lock()) {
            h->channel().push(PageMessage::log("Signed back in automatically.", LogKind::activity,
                                               clockStamp(Clock::now())));
        }
    } else {
        const int64_t now = sessionEpoch_.get();
        std::weak_ptr<SessionWatcher> weak = weak_from_this();
        spawn("session-confirm", [weak, now] {
            if (auto self = weak.lock()) {
                self->confirm(now);
            }
        });
    }
    return second;
}

AuthState SessionWatcher::signInForAttempt() {
    if (isMainThread()) {
        return stateBox_.get();
    }
    // A check that is running ends at its own test for a current attempt; one in the middle of
    // a sign-in is waited for, and then the page is read as it left it.
    std::unique_lock<std::timed_mutex> gate(checkGate_, std::defer_lock);
    if (!gate.try_lock_for(std::chrono::seconds(60))) {
        return stateBox_.get();
    }
    const int64_t epoch = sessionEpoch_.get();
    if (!epochIsCurrent(epoch)) {
        return stateBox_.get();
    }
    const Settings settings = SettingsStore::shared()->load();
    std::optional<std::string> password;
    // A password the site refused is not offered again until the user acts.
    if (!settings.accountEmail.empty() && readPassword_ && !autoSignInHalted_.get()) {
        password = readPassword_(settings.accountEmail);
    }
    if (!password || password->empty()) {
        tellSignedOut();
        return stateBox_.get();
    }
    signIn(settings.accountEmail, *password, ATTEMPT_STEP_SECONDS, ATTEMPT_FILL_ATTEMPTS);
    password.reset();

    const AuthState reading = readUntilSignedIn(epoch, AFTER_SIGN_IN_SECONDS);
    if (!epochIsCurrent(epoch)) {
        return stateBox_.get();
    }
    if (reading == AuthState::signedIn) {
        update(reading, epoch, false);
        clearTold();
        if (auto host = host_.lock()) {
            host->channel().push(PageMessage::log("Signed back in automatically.",
                                                  LogKind::activity, clockStamp(Clock::now())));
        }
    }
    // Anything else is the attempt's to report; the watcher's next check reads it again.
    return reading;
}

AuthState SessionWatcher::readNow() {
    if (isMainThread()) {
        return stateBox_.get();
    }
    // A running check is waited for: it reads the page and announces what it read, and one in
    // the middle of a sign-in leaves the page to be read as it left it.
    AuthState reading = AuthState::unknown;
    {
        std::unique_lock<std::timed_mutex> gate(checkGate_, std::defer_lock);
        if (!gate.try_lock_for(std::chrono::seconds(60))) {
            return stateBox_.get();
        }
        // Signed in, or a confirmed sign-out: nothing to read.
        if (const AuthState known = stateBox_.get(); known != AuthState::unknown) {
            return known;
        }
        const int64_t epoch = sessionEpoch_.get();
        if (!epochIsCurrent(epoch)) {
            return stateBox_.get();
        }
        reading = readUntilSignedIn(epoch, OPENING_READ_SECONDS);
        if (!epochIsCurrent(epoch)) {
            return stateBox_.get();
        }
        // A single signed-out reading is not announced: only a check's second reading confirms
        // a sign-out, and the caller has the watcher check soon.
        if (reading == AuthState::signedIn) {
            update(reading, epoch, false);
            clearTold();
            autoSignInHalted_.set(false);
        }
    }
    runPendingForcedCheck();
    return reading;
}

AuthState SessionWatcher::readUntilSignedIn(int64_t epoch, double seconds) {
    AuthState reading = AuthState::unknown;
    // Counted from the first answer: the first reading waits for the page to finish loading.
    std::optional<double> until;
    while (epochIsCurrent(epoch)) {
        reading = readState();
        if (!until) {
            until = Clock::now() + seconds;
        }
        if (reading == AuthState::signedIn || Clock::now() >= *until ||
            Clock::wait(stopEvent_, ATTEMPT_STEP_SECONDS)) {
            break;
        }
    }
    return reading;
}

void SessionWatcher::signIn(const std::string& email, const std::string& password, double pause,
                            int attempts) {
    const int64_t epoch = sessionEpoch_.get();
    std::shared_ptr<SessionWatcherHost> host = host_.lock();
    if (!epochIsCurrent(epoch) || !host) {
        return;
    }
    const std::string login = Shell::recGovLogin();
    std::shared_ptr<PageDriver> page = host->page();
    if (!page) {
        host->openBooking(login, false);
        page = host->page();
        if (!page) {
            return;
        }
    }
    host.reset();
    if (!epochIsCurrent(epoch)) {
        return;
    }
    const int64_t generation = page->navigateForAttempt(login);
    // Holds the password: evaluated below and dropped with this call.
    const std::string script = SignInScripts::loginFill(email, password, serviceOrigin());
    auto stillOurs = [&] {
        if (!epochIsCurrent(epoch)) {
            return false;
        }
        std::shared_ptr<SessionWatcherHost> current = host_.lock();
        return current && current->page() == page && page->navigationGeneration() == generation;
    };
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (Clock::wait(stopEvent_, pause) || !stillOurs()) {
            return;
        }
        const std::optional<JSONValue> value =
            page->evaluate(script, generation, PageReadiness::loaded);
        if (!stillOurs()) {
            return;
        }
        const std::string* answer = value ? value->stringValue() : nullptr;
        if (answer && (*answer == "submitted" || *answer == "wrong-origin")) {
            return;
        }
    }
}

void SessionWatcher::confirm(int64_t epoch) {
    if (Clock::wait(stopEvent_, CONFIRM_SECONDS) || !epochIsCurrent(epoch)) {
        return;
    }
    const AuthState reading = readState();
    if (!epochIsCurrent(epoch)) {
        return;
    }
    if (reading == AuthState::signedOut) {
        // The site refused what is stored: offering it again every few minutes would only lock
        // the account. The banner below also tells the user that the browser is signed out.
        autoSignInHalted_.set(true);
        signedOutTold_.set(true);
        const bool first = loginFailTold_.with([](bool& told) {
            const bool was = told;
            told = true;
            return !was;
        });
        // The line first: a user whom the banner sends to the log finds it there.
        if (first) {
            if (auto host = host_.lock()) {
                host->bookLog(
                    "Automatic sign-in did not complete. Recreation.gov is asking for something "
                    "this app cannot answer. Sign in in the booking window. Grabs will fail until "
                    "you do.",
                    LogKind::warning);
            }
        }
        banner(BANNER_TITLE,
               "Automatic sign-in did not finish. Open the booking window and sign in there.");
    } else if (reading == AuthState::signedIn) {
        update(AuthState::signedIn, epoch, false);
        clearTold();
        autoSignInHalted_.set(false);
    }
}

void SessionWatcher::tellSignedOut() {
    const bool first = signedOutTold_.with([](bool& told) {
        const bool was = told;
        told = true;
        return !was;
    });
    if (!first) {
        return;
    }
    // The line before the banner, as above.
    if (auto host = host_.lock()) {
        host->bookLog(
            "Signed out of Recreation.gov. Booking will fail until you sign in. Use the Sign in "
            "button.",
            LogKind::warning);
    }
    banner(BANNER_TITLE, "You are signed out. Use the Sign in button in the app.");
}

}  // namespace tarnbell
