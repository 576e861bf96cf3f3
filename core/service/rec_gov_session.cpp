#include "core/service/rec_gov_session.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <string>

#include "core/base/run_context.h"

namespace tarnbell {

namespace {

using SteadyClock = std::chrono::steady_clock;

// How often a waiting exchange looks at its stop signal.
constexpr auto STOP_CHECK_INTERVAL = std::chrono::milliseconds(100);
// Idle handles kept per session.
constexpr std::size_t MAX_IDLE_CHANNELS = 4;

void initialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string_view trimSpacesTabs(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

SteadyClock::duration secondsToDuration(double seconds) {
    if (!(seconds > 0)) {
        return SteadyClock::duration::zero();
    }
    // Far beyond any exchange, and well inside the clock's range.
    seconds = std::min(seconds, 1e7);
    return std::chrono::duration_cast<SteadyClock::duration>(
        std::chrono::duration<double>(seconds));
}

// What one transfer gathers through libcurl's callbacks, on the calling thread.
struct Transfer {
    std::size_t maxBodyBytes = 0;
    std::string body;
    bool bodyTooLarge = false;
    std::size_t headBytes = 0;
    bool headTooLarge = false;

    // The response being read: its status line and fields, until its head is complete.
    bool inHead = false;
    int status = 0;
    std::vector<std::pair<std::string, std::string>> fields;

    std::optional<HTTPResponse> response;  // the final response's head, once complete
    std::optional<double> responseStartedAt;
    SteadyClock::time_point lastActivity;

    // Answers false to end the transfer when the heads grow beyond reason.
    bool headerLine(std::string_view line) {
        lastActivity = SteadyClock::now();
        headBytes += line.size();
        if (headBytes > MAX_RESPONSE_HEAD_BYTES) {
            headTooLarge = true;
            return false;
        }
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.remove_suffix(1);
        }
        if (line.substr(0, 5) == "HTTP/") {
            // A new response head; an interim 1xx head before it is forgotten.
            inHead = true;
            status = 0;
            fields.clear();
            auto space = line.find(' ');
            if (space != std::string_view::npos) {
                auto code = line.substr(space + 1, 3);
                std::from_chars(code.data(), code.data() + code.size(), status);
            }
            return true;
        }
        if (!inHead) {
            return true;
        }
        if (line.empty()) {
            inHead = false;
            if (status >= 200 || status == 101) {
                response = HTTPResponse{status, std::move(fields)};
                if (!responseStartedAt) {
                    responseStartedAt = Clock::now();
                }
            }
            fields.clear();
            return true;
        }
        if ((line.front() == ' ' || line.front() == '\t') && !fields.empty()) {
            // An obsolete folded continuation of the previous field.
            fields.back().second += ' ';
            fields.back().second += trimSpacesTabs(line);
            return true;
        }
        auto colon = line.find(':');
        if (colon == std::string_view::npos) {
            return true;
        }
        fields.emplace_back(std::string(trimSpacesTabs(line.substr(0, colon))),
                            std::string(trimSpacesTabs(line.substr(colon + 1))));
        return true;
    }

    bool bodyBytes(const char* data, std::size_t size) {
        lastActivity = SteadyClock::now();
        if (size > maxBodyBytes - std::min(maxBodyBytes, body.size())) {
            bodyTooLarge = true;
            return false;
        }
        body.append(data, size);
        return true;
    }
};

extern "C" std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    return transfer->headerLine(std::string_view(data, size * count)) ? size * count : 0;
}

extern "C" std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    return transfer->bodyBytes(data, size * count) ? size * count : 0;
}

// How a transfer ended, and libcurl's word on it.
struct TransferEnd {
    enum class Kind { completed, deadline, idle, cancelled, clientFailure };
    Kind kind = Kind::clientFailure;
    CURLcode code = CURLE_OK;       // the completed transfer's result
    std::string clientFailureText;  // why the client could not run it

    // Ended by the transfer itself, without an error: its connection may be reused.
    bool clean() const { return kind == Kind::completed && code == CURLE_OK; }
};

// What ends a transfer early besides its deadlines: the caller's stop and the session's
// invalidation.
struct Cancellation {
    Signal* stop = nullptr;
    const std::atomic<bool>* invalidated = nullptr;

    bool isSet() const { return (stop != nullptr && stop->isSet()) || invalidated->load(); }
};

// The exchange's deadlines and limits.
struct TransferBounds {
    double timeoutSeconds = 0;
    double deadlineMarginSeconds = 0;
    std::size_t maxBodyBytes = 0;
};

// Exactly the JSON headers, and none that libcurl would add itself.
curl_slist* jsonHeaderList() {
    curl_slist* headers = nullptr;
    for (const auto& [name, value] : JSON_HEADERS) {
        std::string line = std::string(name) + ": " + std::string(value);
        headers = curl_slist_append(headers, line.c_str());
    }
    // No header beyond the three: an empty value removes one libcurl would add itself.
    return curl_slist_append(headers, "Expect:");
}

// The easy handle set up for one plain GET of `url` into `transfer`.
void prepareRequest(CURL* easy, const std::string& url, const TransferBounds& bounds,
                    curl_slist* headers, Transfer& transfer) {
    curl_easy_reset(easy);
    const long timeoutMs = std::max(1L, std::lround(std::min(bounds.timeoutSeconds, 1e6) * 1000));
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    // The body is digested and decoded by the system itself, exactly as it arrived.
    curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(bounds.maxBodyBytes));
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
}

// Whether libcurl reported `easy` done; its result goes to `code`.
bool finished(CURLM* multi, CURL* easy, CURLcode& code) {
    bool done = false;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
            done = true;
            code = message->data.result;
        }
    }
    return done;
}

// Drives the added transfer until it completes, fails in the client, is cancelled, passes its
// hard deadline or stays silent for the time-out; waits on the connection in between, never
// longer than the stop check interval.
TransferEnd runUntilEnded(CURLM* multi, CURL* easy, const Transfer& transfer,
                          SteadyClock::time_point deadline, SteadyClock::duration idleLimit,
                          const Cancellation& cancellation) {
    TransferEnd end;
    for (;;) {
        int running = 0;
        CURLMcode multiCode = curl_multi_perform(multi, &running);
        if (multiCode != CURLM_OK) {
            end.clientFailureText = curl_multi_strerror(multiCode);
            return end;
        }
        if (finished(multi, easy, end.code)) {
            end.kind = TransferEnd::Kind::completed;
            return end;
        }
        if (cancellation.isSet()) {
            end.kind = TransferEnd::Kind::cancelled;
            return end;
        }
        const auto now = SteadyClock::now();
        if (now >= deadline) {
            end.kind = TransferEnd::Kind::deadline;
            return end;
        }
        const auto idleEnds = transfer.lastActivity + idleLimit;
        if (now >= idleEnds) {
            end.kind = TransferEnd::Kind::idle;
            return end;
        }
        auto wait =
            std::min({deadline - now, idleEnds - now,
                      std::chrono::duration_cast<SteadyClock::duration>(STOP_CHECK_INTERVAL)});
        auto waitMs = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
        curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::max<long long>(waitMs, 1)),
                        nullptr);
    }
}

// One GET over the channel's handles, from setting up the request to taking it off the multi.
TransferEnd transferOnce(CURLM* multi, CURL* easy, const std::string& url,
                         const TransferBounds& bounds, Transfer& transfer,
                         const Cancellation& cancellation) {
    curl_slist* headers = jsonHeaderList();
    prepareRequest(easy, url, bounds, headers, transfer);

    const auto start = SteadyClock::now();
    const auto deadline =
        start + secondsToDuration(bounds.timeoutSeconds + bounds.deadlineMarginSeconds);
    const auto idleLimit = secondsToDuration(bounds.timeoutSeconds);
    transfer.lastActivity = start;

    TransferEnd end;
    if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
        end.clientFailureText = curl_easy_strerror(CURLE_FAILED_INIT);
    } else {
        end = runUntilEnded(multi, easy, transfer, deadline, idleLimit, cancellation);
        curl_multi_remove_handle(multi, easy);
    }
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);
    return end;
}

// The reply or the error the ending makes, with the facts recorded either way.
HTTPExchange exchangeResult(const TransferEnd& end, Transfer& transfer, double sentAt,
                            double receivedAt) {
    HTTPExchange result{RecGovError::transport("no response"),
                        makeResponseMetadata(transfer.body, transfer.response,
                                             transfer.responseStartedAt, sentAt, receivedAt)};
    switch (end.kind) {
        case TransferEnd::Kind::completed:
            if (end.code != CURLE_OK && transfer.headTooLarge) {
                result.result = RecGovError::transport("response head too large");
            } else if (end.code != CURLE_OK) {
                result.result = RecGovError::transport(
                    curl_easy_strerror(transfer.bodyTooLarge ? CURLE_FILESIZE_EXCEEDED : end.code));
            } else if (transfer.response) {
                result.result = HTTPReply{transfer.response->status, std::move(transfer.body),
                                          transfer.response};
            }
            break;
        case TransferEnd::Kind::deadline:
            result.result = RecGovError::transport("timed out");
            break;
        case TransferEnd::Kind::idle:
            result.result = RecGovError::transport(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT));
            break;
        case TransferEnd::Kind::cancelled:
            result.result = RecGovError::transport("cancelled");
            break;
        case TransferEnd::Kind::clientFailure:
            result.result = RecGovError::transport(end.clientFailureText);
            break;
    }
    return result;
}

}  // namespace

// One multi handle with one easy handle: the multi keeps the connection cache between uses.
struct RecGovSession::Channel {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;

    Channel() : multi(curl_multi_init()), easy(curl_easy_init()) {}
    ~Channel() {
        if (easy != nullptr)
            curl_easy_cleanup(easy);
        if (multi != nullptr)
            curl_multi_cleanup(multi);
    }
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    bool usable() const { return multi != nullptr && easy != nullptr; }
};

RecGovSession::RecGovSession(Options options) : options_(std::move(options)) {
    initialiseCurlOnce();
}

RecGovSession::~RecGovSession() = default;

std::shared_ptr<RecGovSession> RecGovSession::make(Options options) {
    return std::make_shared<RecGovSession>(std::move(options));
}

std::shared_ptr<RecGovSession> RecGovSession::shared() {
    static const auto* const instance = new std::shared_ptr<RecGovSession>(make());
    return *instance;
}

std::unique_ptr<RecGovSession::Channel> RecGovSession::takeChannel() {
    {
        std::lock_guard<std::mutex> guard(poolLock_);
        if (!idle_.empty()) {
            auto channel = std::move(idle_.back());
            idle_.pop_back();
            return channel;
        }
    }
    return std::make_unique<Channel>();
}

void RecGovSession::returnChannel(std::unique_ptr<Channel> channel) {
    std::lock_guard<std::mutex> guard(poolLock_);
    if (!invalidated_.load() && idle_.size() < MAX_IDLE_CHANNELS) {
        idle_.push_back(std::move(channel));
    }
}

void RecGovSession::invalidateAndCancel() {
    invalidated_.store(true);
    std::vector<std::unique_ptr<Channel>> closing;
    {
        std::lock_guard<std::mutex> guard(poolLock_);
        closing.swap(idle_);
    }
}

HTTPExchange RecGovSession::exchange(const std::string& url, double timeoutSeconds, Signal* stop) {
    const TransferBounds bounds{options_.timeoutSeconds.value_or(timeoutSeconds),
                                options_.deadlineMarginSeconds, options_.maxBodyBytes};
    const double sentAt = Clock::now();

    Transfer transfer;
    transfer.maxBodyBytes = options_.maxBodyBytes;

    TransferEnd end;
    auto channel = takeChannel();
    if (!channel->usable()) {
        end.clientFailureText = curl_easy_strerror(CURLE_OUT_OF_MEMORY);
    } else if (isInvalidated()) {
        end.kind = TransferEnd::Kind::cancelled;
    } else {
        end = transferOnce(channel->multi, channel->easy, url, bounds, transfer,
                           Cancellation{stop, &invalidated_});
    }

    const double receivedAt = Clock::now();
    // A connection abandoned mid-transfer is closed with its handles rather than reused.
    if (end.clean()) {
        returnChannel(std::move(channel));
    }
    return exchangeResult(end, transfer, sentAt, receivedAt);
}

}  // namespace tarnbell
