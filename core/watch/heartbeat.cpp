/*
 * Checks heartbeat addresses and sends the requests one after another in the background. get
 * queues a request and starts a drain on the task runner if none is running; drain takes requests
 * in order, has perform do the blocking exchange and passes the answer to the completion. The
 * queue, the draining flag and the busy count share one mutex, which is not held during an
 * exchange or a completion. waitIdle sleeps until the busy count falls to zero.
 */
#include "core/watch/heartbeat.h"

#include <curl/curl.h>

#include <cmath>
#include <memory>
#include <utility>

#include "core/base/run_context.h"
#include "core/base/task_runner.h"

namespace tarnbell {

namespace {

// Both the address check and perform can be the first to use libcurl, perhaps on different
// threads, so each calls this and call_once lets a single initialisation through.
void ensureCurlReady() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The body is of no interest; taking it in keeps the exchange going to its end.
size_t discardBody(char*, size_t size, size_t count, void*) {
    // Returning any other count would tell libcurl that the write failed, and it would end the
    // transfer with an error.
    return size * count;
}

constexpr long MOST_REDIRECTS = 5;

}  // namespace

// Accepts text that libcurl can parse as http or https with a host, and returns it unchanged, not
// in a normalised form.
std::optional<std::string> heartbeatAddress(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    ensureCurlReady();
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
    if (!url) {
        return std::nullopt;
    }
    const std::string given(text);
    // With no flags set, libcurl does not guess a missing scheme, so a bare host name is refused
    // here.
    if (curl_url_set(url.get(), CURLUPART_URL, given.c_str(), 0) != CURLUE_OK) {
        return std::nullopt;
    }
    char* scheme = nullptr;
    if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || scheme == nullptr) {
        return std::nullopt;
    }
    // curl_url_get hands over an allocated string, so it is copied before curl_free releases it.
    const std::string schemeText(scheme);
    curl_free(scheme);
    if (schemeText != "http" && schemeText != "https") {
        return std::nullopt;
    }
    char* host = nullptr;
    if (curl_url_get(url.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || host == nullptr) {
        return std::nullopt;
    }
    // The host has to be tested before it is freed.
    const bool hasHost = host[0] != '\0';
    curl_free(host);
    if (!hasHost) {
        return std::nullopt;
    }
    return given;
}

HeartbeatSession& HeartbeatSession::shared() {
    // Never destroyed: a request may still be on its way when the process ends.
    static HeartbeatSession* session = new HeartbeatSession();
    return *session;
}

// Returns without waiting for the exchange. The draining flag is read and set under the same lock
// as the queueing, so two callers cannot both start a drain.
void HeartbeatSession::get(std::string url, std::string userAgent, double timeoutSeconds,
                           Completion completion) {
    bool startDrain = false;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        queue_.push_back(
            Request{std::move(url), std::move(userAgent), timeoutSeconds, std::move(completion)});
        ++busy_;
        startDrain = !draining_;
        draining_ = true;
    }
    // One drain at a time keeps the requests in order; it ends when the queue is empty.
    if (startDrain && !RunContext::current()->tasks().post([this] { drain(); })) {
        // The application is stopping: what is queued is never sent.
        std::deque<Request> dropped;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            // Takes everything queued, including requests other threads added meanwhile, without
            // calling their completions. The busy count drops by the same number, or waitIdle
            // would never wake.
            dropped.swap(queue_);
            busy_ -= static_cast<int64_t>(dropped.size());
            draining_ = false;
        }
        changed_.notify_all();
    }
}

void HeartbeatSession::waitIdle() {
    std::unique_lock<std::mutex> lock(mutex_);
    // A request stays in the count until its completion has returned, so calling this from inside
    // a completion would wait forever.
    changed_.wait(lock, [this] { return busy_ == 0; });
}

void HeartbeatSession::drain() {
    for (;;) {
        Request request;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if (queue_.empty()) {
                // Cleared under the lock that found the queue empty, so a request added right
                // afterwards sees false and starts a new drain.
                draining_ = false;
                return;
            }
            request = std::move(queue_.front());
            queue_.pop_front();
        }
        const HeartbeatAnswer answer = perform(request);
        if (request.completion) {
            try {
                request.completion(answer);
            } catch (...) {
                // A completion that fails must not end the drain with requests still queued.
            }
        }
        // Frees whatever the completion captured before the count goes down, so nothing of it is
        // still held here when waitIdle returns.
        request = Request();
        std::lock_guard<std::mutex> guard(mutex_);
        --busy_;
        changed_.notify_all();
    }
}

HeartbeatAnswer HeartbeatSession::perform(const Request& request) {
    ensureCurlReady();
    HeartbeatAnswer answer;
    CURL* easy = curl_easy_init();
    if (easy == nullptr) {
        answer.error = "no HTTP handle";
        return answer;
    }
    const std::string agent = "User-Agent: " + request.userAgent;
    curl_slist* headers = curl_slist_append(nullptr, agent.c_str());
    // The user agent alone: no Accept field of libcurl's own.
    headers = curl_slist_append(headers, "Accept:");
    long timeoutMs = 10'000;
    if (std::isfinite(request.timeoutSeconds) && request.timeoutSeconds > 0) {
        // Rounded up because libcurl takes 0 as no time limit: 0.0004 seconds becomes 1 ms. Zero,
        // negative and non-finite values keep the 10-second default.
        timeoutMs = static_cast<long>(std::ceil(request.timeoutSeconds * 1000));
    }
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, MOST_REDIRECTS);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    // Keeps libcurl from using signals for its timeouts, which is needed when transfers run on
    // worker threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, timeoutMs);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &discardBody);

    const CURLcode code = curl_easy_perform(easy);
    // CURLE_OK means that an answer came, whatever its status: a 404 is reported as status 404,
    // not as an error. Failed connections, timeouts and too many redirects fill in error instead.
    if (code == CURLE_OK) {
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        answer.status = status;
    } else {
        answer.error = curl_easy_strerror(code);
    }
    // libcurl does not copy the header list, so it must outlive the transfer and is detached
    // before it is freed.
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);
    curl_easy_cleanup(easy);
    return answer;
}

}  // namespace tarnbell
