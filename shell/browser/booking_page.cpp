#include "shell/browser/booking_page.h"

#include <QUrl>

#include "core/grab/grab_driver.h"
#include "core/grab/grab_scripts.h"
#include "shell/browser/main_thread.h"
#include "shell/browser/web_window.h"

namespace tarnbell {

DiagnosticPageDriver::Evaluation BookingPage::run(const std::string& script,
                                                  PageReadiness readiness,
                                                  std::optional<int64_t> expectedGeneration) {
    if (onQtMainThread()) {
        // Blocking here would wait for the thread that has to answer.
        return Evaluation{std::nullopt, std::string("blocking evaluate on the main thread")};
    }
    WebWindow::Evaluation out =
        window_->eval(script, PAGE_EVALUATION_TIMEOUT_SECONDS, readiness, expectedGeneration);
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
    runOnMain([window = window_, url] { window->load(QUrl(QString::fromStdString(url))); });
}

int64_t BookingPage::navigationGeneration() {
    return runOnMainSync([this] { return window_->navigationGeneration(); });
}

int64_t BookingPage::navigateForAttempt(const std::string& url) {
    return runOnMainSync([this, &url] {
        window_->load(QUrl(QString::fromStdString(url)));
        return window_->navigationGeneration();
    });
}

void BookingPage::reveal() {
    runOnMain([window = window_] { window->show(); });
}

std::optional<std::string> BookingPage::currentURL() {
    return runOnMainSync([this] { return window_->currentURL(); });
}

std::shared_ptr<Signal> BookingPage::changes() {
    return window_->changes();
}

bool seedSearchDates(const std::shared_ptr<WebWindow>& window,
                     const std::optional<std::string>& checkin,
                     const std::optional<std::string>& checkout) {
    const auto pair = GrabDriver::seedPair(checkin, checkout);
    if (!pair || !window) {
        return false;
    }
    // On the main thread the evaluation would wait for the thread that has to answer it, and
    // serving the event loop meanwhile would let clicks re-enter their handlers: every grab
    // seeds off the main thread, so here the answer is "not seeded" at once.
    if (onQtMainThread()) {
        return false;
    }
    const std::string script = GrabScripts::seedSearchDates(pair->first, pair->second);
    const WebWindow::Evaluation out =
        window->eval(script, SEED_TIMEOUT_SECONDS, PageReadiness::committed, std::nullopt);
    return out.value && out.value->stringValue() && *out.value->stringValue() == "seeded";
}

}  // namespace tarnbell
