#include "shell/browser/booking_page.h"

#include <QUrl>

#include "core/base/main_queue.h"
#include "core/base/run_context.h"
#include "core/grab/grab_driver.h"
#include "core/grab/grab_scripts.h"
#include "shell/browser/web_window.h"

namespace tarnbell {

namespace {

// What the window's reads answer when the main queue refused the work (it is shutting down): a
// generation no page has, so whoever compares it sees the page as moved on.
constexpr int64_t NO_GENERATION = -1;

// Runs `work` inline on the main thread, else posts it there with the caller's run context.
template <typename F>
void onMain(F work) {
    if (isMainThread()) {
        work();
        return;
    }
    postToMain(RunContext::current()->bindMain(std::move(work)));
}

// Runs `work` on the main thread with the caller's run context while the caller waits; none when
// the main queue refused or dropped it.
template <typename F>
auto onMainAndWait(F work) {
    return runOnMainAndWait(RunContext::current()->bindMain(std::move(work)));
}

}  // namespace

BookingPage::BookingPage(WebWindow* window)
    : window_(window), changes_(window ? window->changes() : std::make_shared<Signal>()) {}

DiagnosticPageDriver::Evaluation BookingPage::run(const std::string& script,
                                                  PageReadiness readiness,
                                                  std::optional<int64_t> expectedGeneration) {
    if (isMainThread()) {
        // Blocking here would wait for the thread that has to answer.
        return Evaluation{std::nullopt, std::string("blocking evaluate on the main thread")};
    }
    WebWindow::Evaluation out = WebWindow::eval(window_, script, PAGE_EVALUATION_TIMEOUT_SECONDS,
                                                readiness, expectedGeneration);
    return Evaluation{std::move(out.value), std::move(out.error)};
}

std::optional<JSONValue> BookingPage::evaluate(const std::string& script) {
    return run(script, PageReadiness::loaded, std::nullopt).value;
}

std::optional<JSONValue> BookingPage::evaluate(const std::string& script, PageReadiness readiness) {
    return run(script, readiness, std::nullopt).value;
}

std::optional<JSONValue> BookingPage::evaluate(const std::string& script,
                                               int64_t expectedGeneration,
                                               PageReadiness readiness) {
    return run(script, readiness, expectedGeneration).value;
}

DiagnosticPageDriver::Evaluation BookingPage::evaluateReportingError(const std::string& script) {
    return run(script, PageReadiness::loaded, std::nullopt);
}

void BookingPage::navigate(const std::string& url) {
    onMain([window = window_, url] {
        if (window) {
            window->load(QUrl(QString::fromStdString(url)));
        }
    });
}

int64_t BookingPage::navigationGeneration() {
    return onMainAndWait(
               [this] { return window_ ? window_->navigationGeneration() : NO_GENERATION; })
        .value_or(NO_GENERATION);
}

int64_t BookingPage::navigateForAttempt(const std::string& url) {
    return onMainAndWait([this, &url] {
               if (!window_) {
                   return NO_GENERATION;
               }
               window_->load(QUrl(QString::fromStdString(url)));
               return window_->navigationGeneration();
           })
        .value_or(NO_GENERATION);
}

void BookingPage::reveal() {
    onMain([window = window_] {
        if (window) {
            window->show();
        }
    });
}

std::optional<std::string> BookingPage::currentURL() {
    return onMainAndWait(
               [this] { return window_ ? window_->currentURL() : std::optional<std::string>(); })
        .value_or(std::nullopt);
}

std::shared_ptr<Signal> BookingPage::changes() {
    return changes_;
}

bool seedSearchDates(const QPointer<WebWindow>& window, const std::optional<std::string>& checkin,
                     const std::optional<std::string>& checkout) {
    const auto pair = GrabDriver::seedPair(checkin, checkout);
    if (!pair || window.isNull()) {
        return false;
    }
    // On the main thread the evaluation would wait for the thread that has to answer it, and
    // serving the event loop meanwhile would let clicks re-enter their handlers: every grab
    // seeds off the main thread, so here the answer is "not seeded" at once.
    if (isMainThread()) {
        return false;
    }
    const std::string script = GrabScripts::seedSearchDates(pair->first, pair->second);
    const WebWindow::Evaluation out = WebWindow::eval(window, script, SEED_TIMEOUT_SECONDS,
                                                      PageReadiness::committed, std::nullopt);
    return out.value && out.value->stringValue() && *out.value->stringValue() == "seeded";
}

}  // namespace tarnbell
