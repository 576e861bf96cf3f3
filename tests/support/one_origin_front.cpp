#include "tests/support/one_origin_front.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

namespace tarnbell::testing {

namespace {

struct Backend {
    std::string host;
    int port = 0;
};

Backend parseOrigin(const std::string& origin) {
    // "http://127.0.0.1:<port>"
    const std::size_t scheme = origin.find("://");
    const std::string rest = scheme == std::string::npos ? origin : origin.substr(scheme + 3);
    const std::size_t colon = rest.rfind(':');
    Backend backend;
    backend.host = rest.substr(0, colon);
    backend.port = colon == std::string::npos ? 80 : std::stoi(rest.substr(colon + 1));
    return backend;
}

// Header names compare without regard to case; `lower` is already in lower case.
bool sameName(const std::string& name, std::string_view lower) {
    return name.size() == lower.size() &&
           std::equal(name.begin(), name.end(), lower.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           });
}

// Fields that belong to one hop (or that the HTTP library makes up for its handlers) and so are
// not passed on.
bool hopField(const std::string& name) {
    for (std::string_view field :
         {"host", "content-length", "connection", "keep-alive", "transfer-encoding", "remote_addr",
          "remote_port", "local_addr", "local_port"}) {
        if (sameName(name, field)) {
            return true;
        }
    }
    return false;
}

}  // namespace

struct OneOriginFront::Impl {
    httplib::Server server;
    std::thread thread;
    Backend service;
    Backend site;
    int port = 0;
    mutable std::mutex mutex;
    std::vector<Arrival> arrivals;

    void forward(const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard lock(mutex);
            arrivals.push_back({req.method, req.path, std::chrono::steady_clock::now()});
        }
        const Backend& to = forService(req.path) ? service : site;
        httplib::Client client(to.host, to.port);
        client.set_decompress(false);
        client.set_keep_alive(false);
        client.set_connection_timeout(5, 0);
        // The imitation service can be told to stall; the front waits as the application would.
        client.set_read_timeout(120, 0);
        httplib::Headers headers;
        for (const auto& [name, value] : req.headers) {
            if (!hopField(name)) {
                headers.emplace(name, value);
            }
        }
        const std::string target = req.target.empty() ? req.path : req.target;
        const std::string contentType = req.get_header_value("Content-Type");
        httplib::Result result =
            req.method == "POST"     ? client.Post(target, headers, req.body, contentType)
            : req.method == "PUT"    ? client.Put(target, headers, req.body, contentType)
            : req.method == "DELETE" ? client.Delete(target, headers)
                                     : client.Get(target, headers);
        if (!result) {
            res.status = 502;
            res.set_content("{\"error\":\"front: no answer from the backend\"}",
                            "application/json");
            return;
        }
        res.status = result->status;
        std::string type = "application/octet-stream";
        for (const auto& [name, value] : result->headers) {
            if (hopField(name)) {
                continue;
            }
            if (sameName(name, "content-type")) {
                type = value;
                continue;
            }
            res.headers.emplace(name, value);
        }
        // A content provider of known length, so that the server sends the bytes as they are
        // instead of compressing them again.
        auto body = std::make_shared<std::string>(std::move(result->body));
        if (body->empty()) {
            res.set_content(std::string(), type);
            return;
        }
        res.set_content_provider(
            body->size(), type, [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                return sink.write(body->data() + offset, body->size() - offset);
            });
    }
};

OneOriginFront::OneOriginFront(std::string serviceOrigin, std::string siteOrigin)
    : impl_(std::make_unique<Impl>()) {
    impl_->service = parseOrigin(serviceOrigin);
    impl_->site = parseOrigin(siteOrigin);
    Impl* impl = impl_.get();
    auto& server = impl->server;
    server.new_task_queue = [] { return new httplib::ThreadPool(32); };
    // One request per connection: a kept-alive connection that the server closes when idle
    // races the browser's next request on it, which the browser then sends again on a new
    // connection, and its private-network check refuses that retry (a page's fetch blocked by
    // "CORS policy" now and then under load).
    server.set_keep_alive_max_count(1);
    server.set_keep_alive_timeout(1);
    server.set_read_timeout(5, 0);
    server.set_write_timeout(5, 0);
    auto forward = [impl](const httplib::Request& req, httplib::Response& res) {
        impl->forward(req, res);
    };
    server.Get(".*", forward);
    server.Post(".*", forward);
    server.Put(".*", forward);
    server.Delete(".*", forward);
    impl->port = server.bind_to_any_port("127.0.0.1");
    impl->thread = std::thread([impl] { impl->server.listen_after_bind(); });
    for (int i = 0; i < 5000 && !server.is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

OneOriginFront::~OneOriginFront() {
    stop();
}

void OneOriginFront::stop() {
    impl_->server.stop();
    if (impl_->thread.joinable()) {
        impl_->thread.join();
    }
}

std::string OneOriginFront::origin() const {
    return "http://127.0.0.1:" + std::to_string(impl_->port);
}

std::vector<OneOriginFront::Arrival> OneOriginFront::arrivals() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->arrivals;
}

std::optional<OneOriginFront::Arrival> OneOriginFront::first(const std::string& prefix,
                                                             const std::string& method) const {
    std::lock_guard lock(impl_->mutex);
    for (const Arrival& arrival : impl_->arrivals) {
        if (arrival.path.rfind(prefix, 0) == 0 && (method.empty() || arrival.method == method)) {
            return arrival;
        }
    }
    return std::nullopt;
}

bool OneOriginFront::forService(const std::string& path) {
    return path.rfind("/api/camps/availability/campground/", 0) == 0 ||
           path.rfind("/api/camps/campgrounds/", 0) == 0;
}

}  // namespace tarnbell::testing
