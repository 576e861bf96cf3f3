/*
 * Plays a page whose scripts are answered by a function the test supplies. The evaluate overloads
 * lead to answer(), which logs the script, picks the thread and runs the responder; the overload
 * with an expected generation also compares the generation before and after. Logs, responder and
 * last error are guarded by one mutex, while the generation is an atomic counter that can move
 * during an evaluation.
 */
#include "tests/support/fake_page_driver.h"

#include <memory>
#include <utility>

#include "core/base/main_queue.h"
#include "core/base/run_context.h"

namespace tarnbell::testing {

FakePageDriver::FakePageDriver(Responder responder) : responder_(std::move(responder)) {}

void FakePageDriver::setResponder(Responder responder) {
    std::lock_guard<std::mutex> guard(lock_);
    responder_ = std::move(responder);
}

std::optional<JSONValue> FakePageDriver::answer(const std::string& script,
                                                PageReadiness readiness) {
    Responder responder;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Script and readiness are added under one lock, so the same index in both lists belongs
        // to the same evaluation.
        scripts_.push_back(script);
        readinesses_.push_back(readiness);
        // Copied so that it can run with the lock released. A responder may call back into this
        // page, for example navigate(), which takes the same non-recursive mutex.
        responder = responder_;
    }
    if (!responder) {
        return std::nullopt;
    }
    std::shared_ptr<MainQueue> main = MainQueue::installed();
    if (!main) {
        return responder(script);
    }
    if (main->isMainThread()) {
        // The browser cannot be waited for on its own thread.
        std::lock_guard<std::mutex> guard(lock_);
        lastError_ = "called on the main thread";
        return std::nullopt;
    }
    std::shared_ptr<RunContext> context = RunContext::current();
    // The outer optional is empty when the wait brought back no result; the inner one is the
    // responder's own answer. Callers see none in both cases.
    std::optional<std::optional<JSONValue>> result =
        runOnMainAndWait(context->bindMain([&responder, &script] { return responder(script); }));
    return result ? std::move(*result) : std::nullopt;
}

std::optional<JSONValue> FakePageDriver::evaluate(const std::string& script) {
    return answer(script, PageReadiness::loaded);
}

std::optional<JSONValue> FakePageDriver::evaluate(const std::string& script,
                                                  PageReadiness readiness) {
    return answer(script, readiness);
}

std::optional<JSONValue> FakePageDriver::evaluate(const std::string& script,
                                                  int64_t expectedGeneration,
                                                  PageReadiness readiness) {
    // A stale request never gets to answer(), so it is logged here to keep refused scripts in the
    // lists.
    if (generation_.load() != expectedGeneration) {
        std::lock_guard<std::mutex> guard(lock_);
        scripts_.push_back(script);
        readinesses_.push_back(readiness);
        lastError_ = "navigation superseded";
        return std::nullopt;
    }
    std::optional<JSONValue> result = answer(script, readiness);
    // Catches a navigation made while the responder ran: with 1 expected, a responder that calls
    // navigate() leaves the generation at 2, and its answer is dropped. answer() has already
    // logged the script.
    if (generation_.load() != expectedGeneration) {
        std::lock_guard<std::mutex> guard(lock_);
        lastError_ = "navigation superseded";
        return std::nullopt;
    }
    return result;
}

void FakePageDriver::navigate(const std::string& url) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        navigations_.push_back(url);
    }
    // Comes after the address is stored, so a thread that sees the new generation also finds the
    // new address in currentURL().
    bumpGeneration();
}

int64_t FakePageDriver::navigationGeneration() {
    return generation_.load();
}

void FakePageDriver::reveal() {
    std::lock_guard<std::mutex> guard(lock_);
    ++reveals_;
}

std::optional<std::string> FakePageDriver::currentURL() {
    std::lock_guard<std::mutex> guard(lock_);
    // Only navigate() adds addresses; after a bare bumpGeneration() the previous address is still
    // reported.
    if (navigations_.empty()) {
        return std::nullopt;
    }
    return navigations_.back();
}

void FakePageDriver::bumpGeneration() {
    generation_.fetch_add(1);
}

std::vector<std::string> FakePageDriver::scripts() const {
    std::lock_guard<std::mutex> guard(lock_);
    return scripts_;
}

std::vector<PageReadiness> FakePageDriver::readinesses() const {
    std::lock_guard<std::mutex> guard(lock_);
    return readinesses_;
}

std::vector<std::string> FakePageDriver::navigations() const {
    std::lock_guard<std::mutex> guard(lock_);
    return navigations_;
}

std::shared_ptr<Signal> FakePageDriver::changes() {
    std::lock_guard<std::mutex> guard(lock_);
    return changes_;
}

void FakePageDriver::setChanges(std::shared_ptr<Signal> changes) {
    std::lock_guard<std::mutex> guard(lock_);
    changes_ = std::move(changes);
}

int FakePageDriver::reveals() const {
    std::lock_guard<std::mutex> guard(lock_);
    return reveals_;
}

std::optional<std::string> FakePageDriver::lastError() const {
    std::lock_guard<std::mutex> guard(lock_);
    return lastError_;
}

}  // namespace tarnbell::testing
