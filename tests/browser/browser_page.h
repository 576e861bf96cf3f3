#pragma once

// A view-less browser page for tests: QtWebEngine on the offscreen platform, an off-the-record
// profile of its own, scripts run in an isolated world inside a try/catch wrapper that hands an
// exception back as a value. Every wait is bounded and runs the Qt event loop meanwhile.

#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include "tests/support/hang_limit.h"

class QWebEnginePage;
class QWebEngineProfile;

namespace tarnbell {

// The world page scripts run in: apart from the page's own scripts, sharing only the DOM.
inline constexpr unsigned SCRIPT_WORLD = 1;

class BrowserPage {
  public:
    BrowserPage();
    ~BrowserPage();
    BrowserPage(const BrowserPage&) = delete;
    BrowserPage& operator=(const BrowserPage&) = delete;

    // Loads an address and waits until it has finished loading; false on failure or time-out.
    bool load(const std::string& url, int timeoutMs = testing::HANG_MS);

    struct Evaluation {
        bool answered = false;  // the engine called back in time
        bool threw = false;     // the script threw (or failed to parse)
        std::string error;      // the exception's message
        QVariant value;         // the script's completion value (null for undefined)
    };
    // Runs a script program in the isolated world; its completion value is the answer.
    Evaluation run(const std::string& script, int timeoutMs = testing::HANG_MS);
    // The answer when it is text.
    std::optional<std::string> text(const std::string& script);

    std::string url() const;
    QWebEnginePage* webPage() const { return page_.get(); }

  private:
    std::unique_ptr<QWebEngineProfile> profile_;
    std::unique_ptr<QWebEnginePage> page_;
};

// Reads what a program wrapped by wrapForEvaluation (the booking window's own wrapper) answered.
BrowserPage::Evaluation readEvaluation(const QVariant& answer);

// Runs the event loop for this long.
void pumpEvents(int ms);
// Runs the event loop until `done` holds (checked every 20 ms) or the wait is a hang; answers
// `done()`.
bool pumpUntil(const std::function<bool()>& done, double seconds = testing::HANG_SECONDS);

// Real-time seconds since an arbitrary start.
double nowSeconds();

}  // namespace tarnbell
