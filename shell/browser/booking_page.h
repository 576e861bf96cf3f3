#pragma once

// The booking window as the grab driver and the session watcher see it. Evaluations block the
// calling thread (never the main thread, where they answer nothing at once) for at most 25 s;
// navigation and reads of the window's state hop to the main thread, where the window lives.
// The page watches its window without owning it, and follows it only on the main thread: a grab
// that still holds the page of a closed window gets "window is gone" from every evaluation
// instead of touching freed memory.

#include <QPointer>

#include <memory>
#include <optional>
#include <string>

#include "core/model/page_driver.h"

namespace tarnbell {

class WebWindow;

inline constexpr double PAGE_EVALUATION_TIMEOUT_SECONDS = 25;
inline constexpr double SEED_TIMEOUT_SECONDS = 0.35;

class BookingPage : public DiagnosticPageDriver {
  public:
    using PageDriver::evaluate;

    // Main thread.
    explicit BookingPage(WebWindow* window);

    std::optional<JSONValue> evaluate(const std::string& script) override;
    std::optional<JSONValue> evaluate(const std::string& script, PageReadiness readiness) override;
    void navigate(const std::string& url) override;
    int64_t navigationGeneration() override;
    int64_t navigateForAttempt(const std::string& url) override;
    std::optional<JSONValue> evaluate(const std::string& script, int64_t expectedGeneration,
                                      PageReadiness readiness) override;
    void reveal() override;
    std::optional<std::string> currentURL() override;
    // The window's: set when the page reports a change of its elements.
    std::shared_ptr<Signal> changes() override;
    Evaluation evaluateReportingError(const std::string& script) override;

    // Followed on the main thread only.
    const QPointer<WebWindow>& window() const { return window_; }

  private:
    Evaluation run(const std::string& script, PageReadiness readiness,
                   std::optional<int64_t> expectedGeneration);

    const QPointer<WebWindow> window_;
    // The window's change signal, kept so that a poll off the main thread never follows it.
    const std::shared_ptr<Signal> changes_;
};

// Writes the stay's dates into the site's search session on the window's current page; true only
// when the page stored them. Off the main thread it blocks for at most 0.35 s; on the main thread,
// where it would block the thread that answers, it answers false at once. Dates are the grab's
// long form ("June 14, 2030").
bool seedSearchDates(const QPointer<WebWindow>& window, const std::optional<std::string>& checkin,
                     const std::optional<std::string>& checkout);

}  // namespace tarnbell
