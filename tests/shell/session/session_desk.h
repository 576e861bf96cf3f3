#pragma once

// The hub, its booking side on a real booking window (QtWebEngine) over the imitation booking
// site, the session watcher and the account commands as the launch step installs them, and the
// password kept in a real keyring: the private gnome-keyring that with_keyring.sh starts. The
// watcher's waits run on a driven clock, which the test moves when the watcher waits.

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/grab/keychain.h"
#include "core/model/settings_store.h"
#include "core/openings/alert_seams.h"
#include "platform/secret_service_store.h"
#include "shell/bridge/account_commands.h"
#include "shell/bridge/booking_ownership.h"
#include "shell/bridge/bridge_hub.h"
#include "shell/bridge/qt_main_queue.h"
#include "shell/bridge/session_host.h"
#include "shell/browser/shell_constants.h"
#include "shell/browser/sign_in_scripts.h"
#include "tests/shell/bridge/hub_fixture.h"
#include "tests/shell_support/browser_fixture.h"
#include "tests/shell_support/recording_session_host.h"
#include "tests/support/fake_alert_services.h"
#include "tests/support/manual_clock.h"
#include "tests/support/scoped_main_queue.h"

namespace tarnbell::testing {

inline const std::string EMAIL = "camper@example.com";
inline const std::string OTHER_EMAIL = "ranger@example.com";
// Quotes, a backslash, markup and letters outside ASCII: it must reach the site's form intact.
inline const std::string PASSWORD = "tr\"ail\\head</script> \u00E9t\u00E9 \U0001F332";
inline const std::string OTHER_PASSWORD = "second-Pa55word";

// A text argument of a bridge call, and the reply of a command that succeeded.
inline QVariant text(const std::string& value) {
    return QString::fromStdString(value);
}
inline const QVariantMap OK{{"ok", true}};

// The imitation site with a real account of its own.
inline ImitationBookingSite::Script siteWithAccount(const std::string& email,
                                                    const std::string& password) {
    ImitationBookingSite::Script script;
    script.accountEmail = email;
    script.accountPassword = password;
    return script;
}

class SessionDesk {
  public:
    explicit SessionDesk(ImitationBookingSite::Script script = siteWithAccount(EMAIL, PASSWORD))
        : f(std::move(script)), queue_(std::make_shared<QtMainQueue>()) {
        if (std::getenv("TARNBELL_PRIVATE_KEYRING")) {
            Keychain::installStore(std::make_shared<SecretServiceStore>(10));
        } else {
            ADD_FAILURE() << "run through tests/platform/with_keyring.sh (ctest does), which "
                             "starts a keyring of its own";
        }
        f.folder.context()->update([&](RunContext::Values& values) {
            const RunContext::Values timed = clock->values();
            values.now = timed.now;
            values.today = timed.today;
            values.sleep = timed.sleep;
        });
        previousPoster_ = NativeBanner::install(banners);
        f.folder.run([&] {
            Keychain::forget();
            hub = BridgeAPI::make();
            hub->attachNativeChannel(channel);
            booking = BookingOwnership::make(hub);
            hub->attachBookingSide(booking);
            booking->adopt(f.window.get());
            SessionWatcherOptions options;
            options.wrapHost = [this](std::shared_ptr<BridgeSessionHost> inner) {
                recorder = std::make_shared<RecordingSessionHost>(std::move(inner));
                return recorder;
            };
            wiring = installSessionWatcher(hub, booking, options);
        });
        watcher = wiring.watcher;
    }

    ~SessionDesk() {
        watcher->stop();
        EXPECT_TRUE(offMain([&] { return watcher->join(40); }));
        f.folder.run([] { Keychain::forget(); });
        booking->adopt(nullptr);
        hub->attachBookingSide(nullptr);
        Keychain::installStore(std::make_shared<NoSecretStore>());
        NativeBanner::install(previousPoster_);
    }

    template <typename F>
    decltype(auto) inside(F&& body) {
        return f.folder.run(std::forward<F>(body));
    }

    // A bridge call as the interface makes it; every reply is kept.
    QVariantMap call(const std::string& method, const QVariantList& arguments = {}) {
        return inside([&] {
            auto reply = hub->call(method, arguments);
            EXPECT_TRUE(reply.ok()) << (reply.ok() ? "" : reply.error().description());
            QVariantMap map = reply.ok() ? reply.value() : QVariantMap{};
            replies_.push_back(QJsonDocument(QJsonObject::fromVariantMap(map))
                                   .toJson(QJsonDocument::Compact)
                                   .toStdString());
            return map;
        });
    }
    QVariantMap save(const QVariant& email, const QVariant& password) {
        return call("save_credentials", {email, password});
    }

    // A check on a thread of its own, as the watcher's callers make it.
    void startCheck(bool force) {
        checkDone_ = false;
        checkThread_ = std::thread([this, force] {
            checkResult_ = inside([&] { return watcher->checkAndFix(force); });
            checkDone_ = true;
        });
    }
    std::optional<AuthState> finishCheck() {
        const bool done = pumpUntil([&] { return checkDone_.load(); });
        checkThread_.join();
        return done ? std::optional<AuthState>(checkResult_.load()) : std::nullopt;
    }

    // Once the watcher waits `seconds` (and `ready` holds), ends that wait.
    bool advanceWait(double seconds, const std::function<bool()>& ready = {}) {
        const bool waiting = pumpUntil([&] {
            const auto sleeps = clock->sleeps();
            return clock->sleepers() >= 1 && !sleeps.empty() && sleeps.back() == seconds &&
                   (!ready || ready());
        });
        if (waiting) {
            clock->advance(seconds);
        }
        return waiting;
    }

    std::string path() {
        const auto url = f.window->currentURL();
        return url ? QUrl(QString::fromStdString(*url)).path().toStdString() : std::string();
    }
    // The window has settled on a page of the site at `where`.
    bool settledOn(const std::string& where) {
        return pumpUntil([&] {
            return !f.window->isResettingSession() && f.window->pageIsReady() && path() == where;
        });
    }
    std::optional<std::string> pageSays() { return f.text(SignInScripts::signedInCheck()); }

    // The account as it stands after the wipe that a change of account starts.
    bool changeSettled() {
        return pumpUntil([&] {
            return !watcher->sessionChanging() && !f.window->isResettingSession() &&
                   f.window->pageIsReady() && path() == "/log-in";
        });
    }

    // Signs in through the watcher's forced check, as the account popover's Sign In does;
    // answers the state the check ended with.
    std::optional<AuthState> signInByCheck(bool force) {
        startCheck(force);
        if (!advanceWait(SessionWatcher::SIGNED_OUT_RECHECK_SECONDS) ||
            !advanceWait(LOGIN_RETRY_DELAY_SECONDS) ||
            !advanceWait(SessionWatcher::AFTER_SIGN_IN_SECONDS, [&] {
                return f.site.hasSession() && f.window->pageIsReady() && path() == "/";
            })) {
            std::string trail;
            for (double wait : clock->sleeps()) {
                trail += std::to_string(wait) + " ";
            }
            for (const std::string& line : recorder->lineTexts()) {
                trail += "| " + line + " ";
            }
            ADD_FAILURE() << "the sign-in did not go through; waits and notes: " << trail
                          << "; banners " << banners->banners().size() << "; at " << path();
        }
        return finishCheck();
    }

    // Every text the system produced that a password must never be in: the watcher's notes and
    // messages, the relay's messages, the replies, the banners.
    std::vector<std::string> everythingSaid() {
        std::vector<std::string> texts = recordedTexts(*recorder);
        for (const auto& message : channel->messages()) {
            texts.push_back(PrettyJSON::render(JSONValue(message)));
        }
        texts.insert(texts.end(), replies_.begin(), replies_.end());
        for (const auto& banner : banners->banners()) {
            texts.push_back(banner.title + "\n" + banner.body);
        }
        return texts;
    }

    // The time the watcher keeps its hands off a booking window used (or stopped) lately.
    void handsOffPassed() { clock->advance(Shell::AUTH_HANDS_OFF_SECONDS); }

    int sessionEpoch() { return static_cast<int>(watcher->sessionEpoch()); }
    Settings stored() {
        return inside([] { return SettingsStore::shared()->load(); });
    }

    BrowserFixture f;
    std::shared_ptr<ManualClock> clock =
        ManualClock::make(ManualClock::START, ManualClock::Mode::Driven);
    std::shared_ptr<RecordingBannerPoster> banners = std::make_shared<RecordingBannerPoster>();
    std::shared_ptr<RecordingChannel> channel = std::make_shared<RecordingChannel>();
    std::shared_ptr<BridgeAPI> hub;
    std::shared_ptr<BookingOwnership> booking;
    std::shared_ptr<RecordingSessionHost> recorder;
    SessionWiring wiring;
    std::shared_ptr<SessionWatcher> watcher;

  private:
    ScopedMainQueue queue_;
    std::shared_ptr<BannerPoster> previousPoster_;
    std::vector<std::string> replies_;
    std::thread checkThread_;
    std::atomic<bool> checkDone_{false};
    std::atomic<AuthState> checkResult_{AuthState::unknown};
};

}  // namespace tarnbell::testing
