#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/openings/alert_seams.h"
#include "core/openings/alert_sound.h"
#include "core/openings/keep_awake.h"

namespace tarnbell::testing {

// A banner poster that keeps every banner it is handed. Thread-safe.
class RecordingBannerPoster : public BannerPoster {
  public:
    struct Banner {
        std::string title;
        std::string body;
        bool operator==(const Banner&) const = default;
    };

    void post(const std::string& title, const std::string& body) override;
    void requestAuthorization() override;

    std::vector<Banner> banners() const;
    int authorizationRequests() const;

  private:
    mutable std::mutex mutex_;
    std::vector<Banner> banners_;
    int authorizationRequests_ = 0;
};

// A sound output that records what happens to its players instead of making a noise.
// Thread-safe.
class FakeSoundOutput : public SoundOutput {
  public:
    enum class Event { rewind, play };

    std::unique_ptr<SoundPlayer> makePlayer(const std::string& path) override;

    // The next `count` makePlayer calls fail (no player).
    void failNextLoads(int count);

    // Every path a player was asked for, failed loads included.
    std::vector<std::string> loads() const;
    int playersMade() const;
    // What the players were told, in order, with the number of the player (1 for the first).
    std::vector<std::pair<int, Event>> events() const;
    int plays() const;

  private:
    class Player;

    mutable std::mutex mutex_;
    std::vector<std::string> loads_;
    int failLoads_ = 0;
    int made_ = 0;
    std::vector<std::pair<int, Event>> events_;
};

// A keep-awake service that hands out numbered tokens and records beginnings and ends.
class FakeKeepAwakeService : public KeepAwakeService {
  public:
    std::optional<std::uint64_t> begin(const KeepAwakeRequest& request) override;
    void end(std::uint64_t token) override;

    // While set, begin() refuses.
    void setRefuse(bool refuse);
    std::vector<KeepAwakeRequest> begun() const;
    std::vector<std::uint64_t> ended() const;
    // Tokens begun and not yet ended.
    std::vector<std::uint64_t> active() const;

  private:
    mutable std::mutex mutex_;
    bool refuse_ = false;
    std::uint64_t nextToken_ = 1;
    std::vector<KeepAwakeRequest> begun_;
    std::vector<std::uint64_t> tokens_;
    std::vector<std::uint64_t> ended_;
};

}  // namespace tarnbell::testing
