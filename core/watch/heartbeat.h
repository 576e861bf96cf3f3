#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tarnbell {

// How one heartbeat request ended.
struct HeartbeatAnswer {
    // The final HTTP status; none when no answer came (a transport error).
    std::optional<long> status;
    // The transport's words when no answer came.
    std::string error;

    bool isTransportError() const { return !status.has_value(); }
    bool isSuccess() const { return status && *status >= 200 && *status <= 299; }
};

// The address a heartbeat text names: an absolute http or https URL with a host; none for any
// other text (other schemes are never fetched: the text comes from a settings file).
std::optional<std::string> heartbeatAddress(std::string_view text);

// The process-wide HTTP session that carries heartbeats: the GETs run one after another on the
// sender's run context's task runner, so whoever sends one never waits for the network.
// Redirects are followed within http and https only; the time-out covers the whole exchange.
class HeartbeatSession {
  public:
    using Completion = std::function<void(const HeartbeatAnswer&)>;

    static HeartbeatSession& shared();

    // Queues a GET with the single header User-Agent; `completion` runs on the runner's thread
    // when it ends. Once the runner is stopping nothing more is sent.
    void get(std::string url, std::string userAgent, double timeoutSeconds, Completion completion);

    // Blocks until every request queued so far has completed.
    void waitIdle();

  private:
    struct Request {
        std::string url;
        std::string userAgent;
        double timeoutSeconds = 0;
        Completion completion;
    };

    HeartbeatSession() = default;
    // Sends the queued requests in order until none is left.
    void drain();
    static HeartbeatAnswer perform(const Request& request);

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Request> queue_;
    bool draining_ = false;
    int64_t busy_ = 0;  // requests queued or running
};

}  // namespace tarnbell
