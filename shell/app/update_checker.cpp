/*
 * Asks the website for its version.json, compares the version there with the running one and
 * reports a newer one through a callback. start runs the loop on its own thread: a first delay, a
 * check, then a longer wait that nudge or stop can cut short. Each check fetches, parses and
 * compares, and a failure at any step simply yields no update. The same address rule covers both
 * the configured base and the address the reply offers.
 */
#include "shell/app/update_checker.h"

#include <charconv>
#include <cstdlib>

#include "core/base/json_reader.h"
#include "core/base/run_context.h"
#include "core/base/task_runner.h"
#include "core/service/gzip.h"
#include "core/service/rec_gov_session.h"

namespace tarnbell {

namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The result is a view into the caller's text, which must outlive it.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

// The scheme and host of an absolute address, lower-cased host; none when it has no "://".
struct SchemeAndHost {
    std::string scheme;
    std::string host;
};

// Splits by hand and gives nothing on the first thing it cannot accept. A rest of
// "LocalHost:8080/a" is cut to "LocalHost:8080", then to "LocalHost", and comes out as
// "localhost".
std::optional<SchemeAndHost> schemeAndHost(std::string_view url) {
    const auto colon = url.find("://");
    if (colon == std::string_view::npos || colon == 0)
        return std::nullopt;
    SchemeAndHost parts{std::string(url.substr(0, colon)), {}};
    for (char c : parts.scheme) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) {
            return std::nullopt;
        }
    }
    std::string_view rest = url.substr(colon + 3);
    // With none of these characters present the search gives npos, and substr keeps the whole
    // rest.
    rest = rest.substr(0, rest.find_first_of("/?#"));
    // Credentials before the host would let "https://good.example@evil.example" mislead.
    if (rest.find('@') != std::string_view::npos)
        return std::nullopt;
    // An IPv6 host has colons of its own, so it is taken from between its brackets: "[::1]:8080"
    // gives "::1", where a cut at the first colon would leave just "[".
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        parts.host = std::string(rest.substr(1, close - 1));
    } else {
        parts.host = std::string(rest.substr(0, rest.find(':')));
    }
    if (parts.host.empty())
        return std::nullopt;
    for (char& c : parts.host)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Looks at the whole address, path and query included, so a space or control character
    // anywhere refuses it.
    for (char c : url) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
            return std::nullopt;
    }
    return parts;
}

bool isLoopbackHost(const std::string& host) {
    return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

std::string joinedAddress(const std::string& base, std::string_view name) {
    std::string url = base;
    // Exactly one slash joins the two when the base has one or none at its end: "x" and "x/" both
    // give "x/version.json".
    if (url.empty() || url.back() != '/')
        url += '/';
    url += name;
    return url;
}

}  // namespace

namespace WebsiteClient {

bool isAllowedAddress(std::string_view url) {
    const auto parts = schemeAndHost(url);
    if (!parts)
        return false;
    if (parts->scheme == "https")
        return true;
    return parts->scheme == "http" && isLoopbackHost(parts->host);
}

Configuration::Configuration() {
    const char* base = std::getenv(BASE_URL_VARIABLE);
    // A variable that is missing or holds a refused address changes nothing, and baseURL keeps its
    // initial value.
    if (base != nullptr && isAllowedAddress(base))
        baseURL = base;
}

Reply defaultTransport(const Request& request) {
    // The service client's session already bounds an exchange by its time-out and gives up
    // with "timed out" five seconds later, however slowly the bytes trickle in.
    static const std::shared_ptr<RecGovSession> session = RecGovSession::make();
    const HTTPExchange exchange = session->exchange(request.url, request.timeout);
    // A failed exchange carries only the error text, with neither status nor body.
    if (const RecGovError* error = exchange.error())
        return {std::nullopt, std::nullopt, error->description()};
    const HTTPReply* reply = exchange.reply();
    Reply answer{reply->status, reply->data, std::nullopt};
    // Compression is recognised from the bytes themselves; no header is consulted here.
    if (looksLikeGzip(reply->data))
        answer.body = gunzip(reply->data);
    return answer;
}

}  // namespace WebsiteClient

namespace UpdateNotice {

// Reads one to four non-negative numbers parted by dots, or gives nothing. Empty parts are
// skipped, so "1..2" reads as 1, 2, while "1.2b", "v1" and a number too large for 64 bits are
// refused.
std::optional<std::vector<std::int64_t>> versionComponents(std::string_view version) {
    std::string_view text = trimmed(version);
    std::vector<std::int64_t> parts;
    while (true) {
        const auto dot = text.find('.');
        const std::string_view part = text.substr(0, dot);
        if (!part.empty()) {
            std::string_view digits = part;
            // from_chars does not take a leading plus, so it is removed first.
            if (digits.front() == '+')
                digits.remove_prefix(1);
            std::int64_t value = 0;
            const auto [end, error] =
                std::from_chars(digits.data(), digits.data() + digits.size(), value);
            // The end must be that of the whole part: for "2b" the reading stops at the "b", and
            // the version is refused rather than taken as 2.
            if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
                value < 0) {
                return std::nullopt;
            }
            parts.push_back(value);
        }
        if (dot == std::string_view::npos)
            break;
        text.remove_prefix(dot + 1);
    }
    if (parts.empty() || parts.size() > 4)
        return std::nullopt;
    return parts;
}

// Compares number by number, so 1.10 is newer than 1.9. The shorter version is filled up with
// zeros, which makes 1.2 and 1.2.0 equal. If either cannot be read the answer is false, and no
// update is offered.
bool isNewer(std::string_view a, std::string_view than) {
    const auto left = versionComponents(a);
    const auto right = versionComponents(than);
    if (!left || !right)
        return false;
    const std::size_t length = std::max(left->size(), right->size());
    for (std::size_t i = 0; i < length; ++i) {
        const std::int64_t x = i < left->size() ? (*left)[i] : 0;
        const std::int64_t y = i < right->size() ? (*right)[i] : 0;
        if (x != y)
            return x > y;
    }
    return false;
}

std::optional<Latest> parse(std::string_view bytes) {
    const auto document = JSONReader::parse(bytes);
    if (!document || document->kind() != JSONValue::Kind::Object)
        return std::nullopt;
    const JSONValue* version = document->find("version");
    const JSONValue* url = document->find("url");
    if (version == nullptr || url == nullptr)
        return std::nullopt;
    const std::string* versionText = version->stringValue();
    const std::string* urlText = url->stringValue();
    if (versionText == nullptr || urlText == nullptr)
        return std::nullopt;
    // Checked here only for being readable; the text itself is passed on as it was received.
    if (!versionComponents(*versionText))
        return std::nullopt;
    // The address is opened in the user's browser: only https (or loopback http for tests).
    if (!WebsiteClient::isAllowedAddress(*urlText))
        return std::nullopt;
    return Latest{*versionText, *urlText};
}

std::optional<Latest> fetch(const WebsiteClient::Configuration& configuration) {
    // An empty base or a missing transport switches the check off before any request is made.
    if (configuration.baseURL.empty() || !configuration.transport)
        return std::nullopt;
    WebsiteClient::Request request;
    request.url = joinedAddress(configuration.baseURL, "version.json");
    request.userAgent = RunContext::current()->value(&RunContext::Values::userAgent);
    request.timeout = configuration.timeout;
    const WebsiteClient::Reply reply = configuration.transport(request);
    // Only a status from 200 to 299 with a body goes on to be parsed.
    if (reply.error || !reply.status || *reply.status < 200 || *reply.status > 299 || !reply.body) {
        return std::nullopt;
    }
    return parse(*reply.body);
}

}  // namespace UpdateNotice

UpdateChecker::UpdateChecker(WebsiteClient::Configuration configuration, std::string currentVersion,
                             OnUpdate onUpdate)
    : configuration_(std::move(configuration)),
      currentVersion_(std::move(currentVersion)),
      onUpdate_(std::move(onUpdate)) {}

UpdateChecker::~UpdateChecker() {
    // Must come before the wait, as the loop would otherwise not end. Each wait lasts up to 60 and
    // is repeated until the thread is done, so destruction can take as long as a check in
    // progress.
    stop();
    // run() uses this object to its last line.
    while (started_ && !finished_.wait(60)) {
    }
}

void UpdateChecker::start() {
    if (started_)
        return;
    // The thread's result is kept, so a start that failed can be tried again and the destructor
    // does not wait for a thread that never ran.
    started_ = RunContext::current()->tasks().startThread("update-checker", [this] {
        run();
        finished_.set();
    });
}

void UpdateChecker::stop() {
    // The stop mark goes up before the wake. The other way round, the loop could wake, find no
    // stop, clear the wake and sleep through another full wait.
    stopEvent_.set();
    wake_.set();
}

void UpdateChecker::nudge() {
    wake_.set();
}

std::optional<UpdateNotice::Latest> UpdateChecker::checkOnce() {
    const auto latest = UpdateNotice::fetch(configuration_);
    if (!latest || !UpdateNotice::isNewer(latest->version, currentVersion_))
        return std::nullopt;
    const bool report = announced_.with([&](std::optional<std::string>& announced) {
        if (announced == latest->version)
            return false;
        announced = latest->version;
        return true;
    });
    // Called outside the guarded section, on the thread that made the check, so the callback does
    // not run while the announced version is held.
    if (report && onUpdate_)
        onUpdate_(latest->version, latest->url);
    return latest;
}

void UpdateChecker::run() {
    double wait = FIRST_LOOK_DELAY;
    while (!stopEvent_.isSet()) {
        Clock::sleep(wait, &wake_);
        // Cleared before the check, so a nudge that arrives during it stays set and cuts the next
        // wait short. Several nudges within one wait lead to a single check.
        wake_.clear();
        // Tested again because the sleep may have been ended by stop, and no request should go out
        // then.
        if (stopEvent_.isSet())
            return;
        checkOnce();
        // Applies after a failed check as well; there is no quicker retry, only a nudge.
        wait = INTERVAL;
    }
}

}  // namespace tarnbell
