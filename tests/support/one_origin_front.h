#pragma once

// One origin in front of the imitation reservation service and the imitation booking site, as the
// real site serves its availability interface and its pages from one address: the application
// reads both from the service origin, so a whole-application run needs both behind one port.
// Requests for the availability interface and campground records go to the service, everything
// else to the booking site; bodies, statuses and header fields pass through unchanged (gzip stays
// gzip). Every request is recorded with the moment it arrived.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarnbell::testing {

class OneOriginFront {
  public:
    struct Arrival {
        std::string method;
        std::string path;
        std::chrono::steady_clock::time_point at;
    };

    // Listens on 127.0.0.1 at an ephemeral port; `serviceOrigin` and `siteOrigin` are
    // "http://127.0.0.1:<port>" addresses.
    OneOriginFront(std::string serviceOrigin, std::string siteOrigin);
    ~OneOriginFront();
    OneOriginFront(const OneOriginFront&) = delete;
    OneOriginFront& operator=(const OneOriginFront&) = delete;

    std::string origin() const;  // "http://127.0.0.1:<port>"
    std::vector<Arrival> arrivals() const;
    // The first arrival whose path begins with `prefix` (and whose method is `method` unless
    // empty); none yet: nullopt.
    std::optional<Arrival> first(const std::string& prefix, const std::string& method = "") const;
    void stop();

    // Whether the service answers `path` (the availability interface and campground records).
    static bool forService(const std::string& path);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tarnbell::testing
