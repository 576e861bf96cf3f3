#pragma once

// The booking page as the grab sees it (`PageDriver`), over a test's QtWebEngine page: called off
// the main thread, each evaluation is posted to the main thread (where the page lives), runs in
// the isolated script world and blocks the caller until it answers, at most 25 s. A navigation
// grows the generation; an evaluation for an older generation, or one that a navigation
// overtakes, answers none. Both readiness levels wait for a document load in progress to finish
// (a test page's simplification of "committed").

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/base/json_value.h"
#include "core/model/page_driver.h"
#include "tests/browser/browser_page.h"

namespace tarnbell {

class QtPageDriver : public PageDriver, public std::enable_shared_from_this<QtPageDriver> {
  public:
    using PageDriver::evaluate;

    // Made on the main thread; `page` must outlive the driver's use.
    static std::shared_ptr<QtPageDriver> make(BrowserPage& page);

    std::optional<JSONValue> evaluate(const std::string& script) override;
    std::optional<JSONValue> evaluate(const std::string& script, PageReadiness readiness) override;
    std::optional<JSONValue> evaluate(const std::string& script, int64_t expectedGeneration,
                                      PageReadiness readiness) override;
    void navigate(const std::string& url) override;
    int64_t navigationGeneration() override;
    void reveal() override {}
    std::optional<std::string> currentURL() override;

    // Off the main thread: waits until no document load is in progress; false on time-out.
    bool waitLoaded(double seconds);

    // Why the last evaluation answered none, when it did.
    std::optional<std::string> lastError() const;

    explicit QtPageDriver(BrowserPage& page);

  private:
    void watchPage();
    std::optional<JSONValue> run(const std::string& script, std::optional<int64_t> generation);

    BrowserPage& page_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    int64_t generation_ = 0;
    bool loading_ = false;
    std::string url_;
    std::optional<std::string> lastError_;
};

}  // namespace tarnbell
