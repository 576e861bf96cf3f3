#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/monitor_delegate.h"
#include "core/model/page_message.h"

namespace tarnbell::testing {

// A watch owner that records every message it is handed, in order, and answers as the test
// sets it. Thread-safe: the watch calls it from its worker thread while the test reads.
class RecordingMonitorDelegate : public MonitorDelegate {
  public:
    enum class Via { push, post };
    struct Entry {
        Via via;
        PageMessage::Wire wire;
    };

    // What monitorShouldPause() answers; false when not set. Called on the watch's thread.
    void setShouldPause(std::function<bool()> answer);
    // What monitorPush answers (true by default).
    void setPushAnswer(bool answer);
    // Runs inside monitorFoundOpenings, after the cards are recorded.
    void setOnFoundOpenings(std::function<void(const std::vector<Card>&)> action);

    // MonitorDelegate
    void monitorFoundOpenings(const std::vector<Card>& cards) override;
    void monitorWantsPrewarm(const std::string& url) override;
    bool monitorShouldPause() override;
    void monitorWantsAuthCheck() override;
    bool monitorPush(const PageMessage::Wire& message) override;
    void monitorPost(const PageMessage::Wire& message) override;
    void monitorWatchSpans(const std::map<std::string, std::vector<Span>>& spans) override;

    // Every message so far, pushed or posted.
    std::vector<Entry> entries() const;
    // The messages whose "type" is `type`, in order.
    std::vector<PageMessage::Wire> ofType(std::string_view type) const;
    // The "text" of every "log" message, in order.
    std::vector<std::string> logTexts() const;
    // The types of all messages, in order.
    std::vector<std::string> types() const;
    std::size_t count() const;
    void clear();

    std::vector<std::vector<Card>> foundOpenings() const;
    std::vector<std::string> prewarmed() const;
    int authChecks() const;
    int shouldPauseCalls() const;
    std::vector<std::map<std::string, std::vector<Span>>> watchedSpans() const;

    // Blocks (real time, to meet the watch's thread) until `ready` holds over the entries.
    void waitUntil(const std::function<bool(const std::vector<Entry>&)>& ready) const;

    // A text member of a message; empty when absent or not a text.
    static std::string text(const PageMessage::Wire& wire, std::string_view key);
    // A number member (integers too); none when absent or not a number.
    static std::optional<double> number(const PageMessage::Wire& wire, std::string_view key);

  private:
    void record(Via via, const PageMessage::Wire& wire);

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Entry> entries_;
    std::function<bool()> shouldPause_;
    bool pushAnswer_ = true;
    std::function<void(const std::vector<Card>&)> onFoundOpenings_;
    std::vector<std::vector<Card>> foundOpenings_;
    std::vector<std::string> prewarmed_;
    int authChecks_ = 0;
    int shouldPauseCalls_ = 0;
    std::vector<std::map<std::string, std::vector<Span>>> watchedSpans_;
};

}  // namespace tarnbell::testing
