#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/base/json_value.h"
#include "core/base/locks.h"

namespace tarnbell {

// How far the page's current navigation must have come before a script runs.
enum class PageReadiness { committed, loaded };

// The booking page as scripts see it. A script's result is a value, or none both when the
// script returned nothing and when it failed.
//
// The evaluate overloads share a name; a driver that overrides some of them should say
// `using PageDriver::evaluate;` so the others stay visible through the driver's own type.
class PageDriver {
  public:
    virtual ~PageDriver() = default;

    // Evaluates once the page has loaded; blocks until the page answers or a time-out passes.
    // Never called on the main thread.
    virtual std::optional<JSONValue> evaluate(const std::string& script) = 0;
    // Evaluates once the page has reached `readiness`. Default: evaluate(script).
    virtual std::optional<JSONValue> evaluate(const std::string& script, PageReadiness readiness);
    // Starts loading an address in the page.
    virtual void navigate(const std::string& url) = 0;
    // Grows with every navigation of the page. Default: 0.
    virtual int64_t navigationGeneration();
    // Starts loading and answers that navigation's generation.
    // Default: navigate(url), then navigationGeneration().
    virtual int64_t navigateForAttempt(const std::string& url);
    // Evaluates only while the page is still at `expectedGeneration`. Default: none without
    // evaluating when the generation already differs; otherwise evaluate(script, readiness),
    // and none if the generation moved while the script ran.
    virtual std::optional<JSONValue> evaluate(const std::string& script, int64_t expectedGeneration,
                                              PageReadiness readiness);
    // Brings the page's window to the front.
    virtual void reveal() = 0;
    virtual std::optional<std::string> currentURL() = 0;
    // Set by the page whenever the elements of its booking flow change (from any thread; never
    // cleared by the page). A poller clears it before it looks and waits on it between looks, so
    // that a change cuts its pause short. Default: none, the page cannot tell.
    virtual std::shared_ptr<Signal> changes();

    // The result when it is text, else none.
    std::optional<std::string> probe(const std::string& script);
    std::optional<std::string> probe(const std::string& script, PageReadiness readiness);
};

// A page driver that can also say why an evaluation failed.
class DiagnosticPageDriver : public PageDriver {
  public:
    struct Evaluation {
        std::optional<JSONValue> value;
        std::optional<std::string> error;
    };

    // Evaluates like evaluate(script) and also reports why it failed.
    virtual Evaluation evaluateReportingError(const std::string& script) = 0;
};

}  // namespace tarnbell
