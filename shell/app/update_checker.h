#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/locks.h"

namespace tarnbell {

// Where the update document lives and how it is fetched.
namespace WebsiteClient {

// One answer: a status and body, or an error text (then neither status nor body).
struct Reply {
    std::optional<int> status;
    std::optional<std::string> body;
    std::optional<std::string> error;
};

struct Request {
    std::string url;
    std::string userAgent;
    double timeout = 20;
};

using Transport = std::function<Reply(const Request&)>;

// The environment variable that names the website's base address.
inline constexpr const char* BASE_URL_VARIABLE = "TARNBELL_UPDATE_URL";

// One blocking GET on the calling thread, abandoned with "timed out" at the time-out plus 5 s.
Reply defaultTransport(const Request& request);

struct Configuration {
    // Empty when no usable base address is configured: the checker then never fetches.
    std::string baseURL;
    double timeout = 20;
    Transport transport = defaultTransport;

    // The base address from TARNBELL_UPDATE_URL, when it is an address we may fetch.
    Configuration();
};

// Whether an address may be fetched or opened for the user: https, or http to a loopback host
// (the tests' servers). Anything else could send the user to an impostor's download.
bool isAllowedAddress(std::string_view url);

}  // namespace WebsiteClient

namespace UpdateNotice {

struct Latest {
    std::string version;
    std::string url;
    friend bool operator==(const Latest&, const Latest&) = default;
};

std::optional<std::vector<std::int64_t>> versionComponents(std::string_view version);
bool isNewer(std::string_view a, std::string_view than);
std::optional<Latest> parse(std::string_view bytes);
std::optional<Latest> fetch(const WebsiteClient::Configuration& configuration);

}  // namespace UpdateNotice

// Looks for a newer version on a thread of its own (from the run context's task runner): first 30 s
// after start, then every six hours; reports each newer version once per launch. Silent on every
// failure.
class UpdateChecker {
  public:
    using OnUpdate = std::function<void(const std::string& version, const std::string& url)>;

    static constexpr double FIRST_LOOK_DELAY = 30;
    static constexpr double INTERVAL = 21600;

    UpdateChecker(WebsiteClient::Configuration configuration, std::string currentVersion,
                  OnUpdate onUpdate);
    // Stops the thread and waits for it (a check in flight finishes first).
    ~UpdateChecker();
    UpdateChecker(const UpdateChecker&) = delete;
    UpdateChecker& operator=(const UpdateChecker&) = delete;

    // Starts the thread on the current run context's task runner, which binds that context.
    // Once; nothing starts once the runner is stopping.
    void start();
    // Ends the thread after its current wait or check; returns at once.
    void stop();
    // Ends the current wait early.
    void nudge();
    // One check: the newer version found (reported or already reported), else none.
    std::optional<UpdateNotice::Latest> checkOnce();

  private:
    void run();

    const WebsiteClient::Configuration configuration_;
    const std::string currentVersion_;
    const OnUpdate onUpdate_;
    Signal stopEvent_;
    Signal wake_;
    Locked<std::optional<std::string>> announced_;
    // Whether start() got a thread from the run context's task runner; finished_ is set when
    // that thread's work has ended.
    bool started_ = false;
    Signal finished_;
};

}  // namespace tarnbell
