#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/base/json_value.h"
#include "core/model/page_driver.h"

namespace tarnbell::testing {

// A booking page whose scripts are answered by the test. Like the real booking page it
// refuses an evaluation for an older navigation generation ("navigation superseded") and one
// that a navigation overtakes; and when a main queue is installed it answers none at once on
// the main thread and otherwise runs the responder there, blocking the caller, with the
// caller's run context bound (so a responder may read the manual clock).
//
//   auto page = std::make_shared<FakePageDriver>([](const std::string& script) {
//       return std::optional<JSONValue>("added");
//   });
class FakePageDriver : public PageDriver {
  public:
    using PageDriver::evaluate;
    using Responder = std::function<std::optional<JSONValue>(const std::string& script)>;

    explicit FakePageDriver(Responder responder = {});

    void setResponder(Responder responder);

    std::optional<JSONValue> evaluate(const std::string& script) override;
    std::optional<JSONValue> evaluate(const std::string& script, PageReadiness readiness) override;
    std::optional<JSONValue> evaluate(const std::string& script, int64_t expectedGeneration,
                                      PageReadiness readiness) override;
    // Records the address and starts a new navigation generation.
    void navigate(const std::string& url) override;
    int64_t navigationGeneration() override;
    void reveal() override;
    std::optional<std::string> currentURL() override;
    // None unless the test gave the page a change signal to set.
    std::shared_ptr<Signal> changes() override;
    void setChanges(std::shared_ptr<Signal> changes);

    // A navigation the page makes on its own (a redirect, the user clicking).
    void bumpGeneration();

    // Every script evaluated (or refused), in order, with the readiness asked for.
    std::vector<std::string> scripts() const;
    std::vector<PageReadiness> readinesses() const;
    std::vector<std::string> navigations() const;
    int reveals() const;
    // Why the last evaluation answered none without reaching the responder, if it did.
    std::optional<std::string> lastError() const;

  private:
    std::optional<JSONValue> answer(const std::string& script, PageReadiness readiness);

    mutable std::mutex lock_;
    Responder responder_;
    std::vector<std::string> scripts_;
    std::vector<PageReadiness> readinesses_;
    std::vector<std::string> navigations_;
    std::optional<std::string> lastError_;
    int reveals_ = 0;
    std::shared_ptr<Signal> changes_;
    std::atomic<int64_t> generation_{1};
};

}  // namespace tarnbell::testing
