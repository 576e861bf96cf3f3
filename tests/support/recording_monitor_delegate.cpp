/*
 * Keeps what a watch reports in memory so a test can look at it from another thread. Pushed and
 * posted messages both go through record(), which appends them to one ordered list and wakes
 * waitUntil(); the other callbacks fill their own lists or counters and wake nobody. One mutex
 * guards all of this state, and the readers return copies, so a result stays valid while the watch
 * goes on. Functions set by the test for pausing and for found openings are copied under the mutex
 * and called after it is released.
 */
#include "tests/support/recording_monitor_delegate.h"

#include <utility>

namespace tarnbell::testing {

void RecordingMonitorDelegate::setShouldPause(std::function<bool()> answer) {
    std::lock_guard<std::mutex> guard(mutex_);
    shouldPause_ = std::move(answer);
}

void RecordingMonitorDelegate::setPushAnswer(bool answer) {
    std::lock_guard<std::mutex> guard(mutex_);
    pushAnswer_ = answer;
}

void RecordingMonitorDelegate::setOnFoundOpenings(
    std::function<void(const std::vector<Card>&)> action) {
    std::lock_guard<std::mutex> guard(mutex_);
    onFoundOpenings_ = std::move(action);
}

// The cards are stored before the action runs, so the action already finds them in
// foundOpenings(). It runs outside the lock because std::mutex is not recursive: an action calling
// any locking reader here would otherwise block on its own thread.
void RecordingMonitorDelegate::monitorFoundOpenings(const std::vector<Card>& cards) {
    std::function<void(const std::vector<Card>&)> action;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        foundOpenings_.push_back(cards);
        action = onFoundOpenings_;
    }
    if (action) {
        action(cards);
    }
}

void RecordingMonitorDelegate::monitorWantsPrewarm(const std::string& url) {
    std::lock_guard<std::mutex> guard(mutex_);
    prewarmed_.push_back(url);
}

// The call is counted before the answer is worked out, so shouldPauseCalls() called from inside
// the answer includes the current call.
bool RecordingMonitorDelegate::monitorShouldPause() {
    std::function<bool()> answer;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        ++shouldPauseCalls_;
        answer = shouldPause_;
    }
    return answer ? answer() : false;
}

void RecordingMonitorDelegate::monitorWantsAuthCheck() {
    std::lock_guard<std::mutex> guard(mutex_);
    ++authChecks_;
}

bool RecordingMonitorDelegate::monitorPush(const PageMessage::Wire& message) {
    // record() takes the mutex itself, so it has to finish before the guard below is made. The
    // message is kept even when the answer is false.
    record(Via::push, message);
    std::lock_guard<std::mutex> guard(mutex_);
    return pushAnswer_;
}

void RecordingMonitorDelegate::monitorPost(const PageMessage::Wire& message) {
    record(Via::post, message);
}

void RecordingMonitorDelegate::monitorWatchSpans(
    const std::map<std::string, std::vector<Span>>& spans) {
    std::lock_guard<std::mutex> guard(mutex_);
    watchedSpans_.push_back(spans);
}

void RecordingMonitorDelegate::record(Via via, const PageMessage::Wire& wire) {
    std::lock_guard<std::mutex> guard(mutex_);
    entries_.push_back(Entry{via, wire});
    changed_.notify_all();
}

std::vector<RecordingMonitorDelegate::Entry> RecordingMonitorDelegate::entries() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return entries_;
}

// Filters a snapshot from entries(), so no lock is held while matching. A message without a text
// "type" reads as empty and therefore matches an empty `type`.
std::vector<PageMessage::Wire> RecordingMonitorDelegate::ofType(std::string_view type) const {
    std::vector<PageMessage::Wire> out;
    for (const Entry& entry : entries()) {
        if (text(entry.wire, "type") == type) {
            out.push_back(entry.wire);
        }
    }
    return out;
}

std::vector<std::string> RecordingMonitorDelegate::logTexts() const {
    std::vector<std::string> out;
    for (const PageMessage::Wire& wire : ofType("log")) {
        out.push_back(text(wire, "text"));
    }
    return out;
}

std::vector<std::string> RecordingMonitorDelegate::types() const {
    std::vector<std::string> out;
    for (const Entry& entry : entries()) {
        out.push_back(text(entry.wire, "type"));
    }
    return out;
}

std::size_t RecordingMonitorDelegate::count() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return entries_.size();
}

// Forgets the messages only; found openings, prewarmed addresses, spans and both counters keep
// their values.
void RecordingMonitorDelegate::clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    entries_.clear();
}

std::vector<std::vector<Card>> RecordingMonitorDelegate::foundOpenings() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return foundOpenings_;
}

std::vector<std::string> RecordingMonitorDelegate::prewarmed() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return prewarmed_;
}

int RecordingMonitorDelegate::authChecks() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return authChecks_;
}

int RecordingMonitorDelegate::shouldPauseCalls() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return shouldPauseCalls_;
}

std::vector<std::map<std::string, std::vector<Span>>> RecordingMonitorDelegate::watchedSpans()
    const {
    std::lock_guard<std::mutex> guard(mutex_);
    return watchedSpans_;
}

void RecordingMonitorDelegate::waitUntil(
    const std::function<bool(const std::vector<Entry>&)>& ready) const {
    // `ready` runs with the mutex held, so it must judge by the list it is given; calling
    // entries() or count() from it would block. If it already holds, the wait returns at once.
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return ready(entries_); });
}

std::string RecordingMonitorDelegate::text(const PageMessage::Wire& wire, std::string_view key) {
    if (const JSONValue* value = wire.find(key)) {
        if (const std::string* s = value->stringValue()) {
            return *s;
        }
    }
    return "";
}

std::optional<double> RecordingMonitorDelegate::number(const PageMessage::Wire& wire,
                                                       std::string_view key) {
    if (const JSONValue* value = wire.find(key)) {
        return value->doubleValue();
    }
    return std::nullopt;
}

}  // namespace tarnbell::testing
