#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/base/locks.h"

namespace tarnbell {

// What a keep-awake activity asks of the machine.
struct KeepAwakeRequest {
    std::string reason;
    bool keepDisplayAwake = true;  // no idle display sleep (the screen saver's inhibitor)
    bool keepSystemAwake = true;   // no idle system sleep (the session's sleep inhibitor)
};

// The power-management service behind Awake: inhibitors of the desktop session in the
// application, a recording fake in tests.
class KeepAwakeService {
  public:
    virtual ~KeepAwakeService() = default;
    // Begins an activity and answers its token, or none when it could not be begun.
    virtual std::optional<std::uint64_t> begin(const KeepAwakeRequest& request) = 0;
    // Ends the activity of a token begin() gave.
    virtual void end(std::uint64_t token) = 0;
};

namespace KeepAwake {

// The reason every watch's activity gives.
inline constexpr const char* WATCHING_REASON = "Watching for campsite openings";

// Installs the process's service (none to remove it) and answers the one it replaces.
std::shared_ptr<KeepAwakeService> install(std::shared_ptr<KeepAwakeService> service);
std::shared_ptr<KeepAwakeService> installed();

}  // namespace KeepAwake

// Keeps the machine awake while a watch runs: at most one activity at a time. hold() and
// release() are serialised by the holder's own lock.
class Awake {
  public:
    // A holder with no activity that begins its activities with the process's installed service.
    Awake() = default;
    // The same with a given service.
    explicit Awake(std::shared_ptr<KeepAwakeService> service);

    Awake(const Awake&) = delete;
    Awake& operator=(const Awake&) = delete;

    // Begins the activity unless one is held; answers whether one is held after the call.
    bool hold();
    // Ends the held activity, on the service that began it; nothing when none is held.
    void release();
    bool isHolding() const;

  private:
    struct Held {
        std::shared_ptr<KeepAwakeService> service;
        std::uint64_t token = 0;
    };

    std::shared_ptr<KeepAwakeService> service_;
    Locked<std::optional<Held>> activity_;
};

}  // namespace tarnbell
