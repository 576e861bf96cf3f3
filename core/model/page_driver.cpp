/*
 * Supplies the page driver's fallbacks, layered so that by default the richer calls end in
 * evaluate(script) and navigate. The probes narrow a result to text.
 */
#include "core/model/page_driver.h"

namespace tarnbell {

namespace {

// A result that is not text becomes none, the same answer as for a failed script.
std::optional<std::string> textOf(const std::optional<JSONValue>& result) {
    if (result) {
        if (const std::string* text = result->stringValue()) {
            return *text;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<JSONValue> PageDriver::evaluate(const std::string& script, PageReadiness) {
    return evaluate(script);
}

int64_t PageDriver::navigationGeneration() {
    return 0;
}

std::shared_ptr<Signal> PageDriver::changes() {
    return nullptr;
}

// The generation is read after navigate returns, so a driver must have advanced it by then for the
// answer to name the new navigation.
int64_t PageDriver::navigateForAttempt(const std::string& url) {
    navigate(url);
    return navigationGeneration();
}

std::optional<JSONValue> PageDriver::evaluate(const std::string& script, int64_t expectedGeneration,
                                              PageReadiness readiness) {
    // With the default generation of 0, an expected 0 passes both checks and any other number is
    // refused before the script runs.
    if (navigationGeneration() != expectedGeneration) {
        return std::nullopt;
    }
    std::optional<JSONValue> result = evaluate(script, readiness);
    // The answer may describe a page the user has since left.
    if (navigationGeneration() != expectedGeneration) {
        return std::nullopt;
    }
    return result;
}

std::optional<std::string> PageDriver::probe(const std::string& script) {
    return textOf(evaluate(script));
}

std::optional<std::string> PageDriver::probe(const std::string& script, PageReadiness readiness) {
    return textOf(evaluate(script, readiness));
}

}  // namespace tarnbell
