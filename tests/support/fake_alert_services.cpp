#include "tests/support/fake_alert_services.h"

#include <algorithm>

namespace tarnbell::testing {

void RecordingBannerPoster::post(const std::string& title, const std::string& body) {
    std::lock_guard<std::mutex> guard(mutex_);
    banners_.push_back(Banner{title, body});
}

void RecordingBannerPoster::requestAuthorization() {
    std::lock_guard<std::mutex> guard(mutex_);
    authorizationRequests_ += 1;
}

std::vector<RecordingBannerPoster::Banner> RecordingBannerPoster::banners() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return banners_;
}

int RecordingBannerPoster::authorizationRequests() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return authorizationRequests_;
}

// Holds a plain reference to the output, whose mutex and event list it uses, so the output must
// outlive its players.
class FakeSoundOutput::Player : public SoundPlayer {
  public:
    Player(FakeSoundOutput& output, int number) : output_(output), number_(number) {}

    void rewind() override { record(Event::rewind); }
    void play() override { record(Event::play); }

  private:
    void record(Event event) {
        std::lock_guard<std::mutex> guard(output_.mutex_);
        output_.events_.emplace_back(number_, event);
    }

    FakeSoundOutput& output_;
    int number_;
};

std::unique_ptr<SoundPlayer> FakeSoundOutput::makePlayer(const std::string& path) {
    std::lock_guard<std::mutex> guard(mutex_);
    loads_.push_back(path);
    // The path is already logged, but a failed load uses up no player number: after
    // failNextLoads(1), two calls leave two loads, and the second returns player 1.
    if (failLoads_ > 0) {
        failLoads_ -= 1;
        return nullptr;
    }
    made_ += 1;
    return std::make_unique<Player>(*this, made_);
}

void FakeSoundOutput::failNextLoads(int count) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Replaces what is left of an earlier count rather than adding to it; 0 calls off the
    // remaining failures.
    failLoads_ = count;
}

std::vector<std::string> FakeSoundOutput::loads() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return loads_;
}

int FakeSoundOutput::playersMade() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return made_;
}

std::vector<std::pair<int, FakeSoundOutput::Event>> FakeSoundOutput::events() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return events_;
}

int FakeSoundOutput::plays() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return static_cast<int>(std::count_if(events_.begin(), events_.end(), [](const auto& entry) {
        return entry.second == Event::play;
    }));
}

std::optional<std::uint64_t> FakeKeepAwakeService::begin(const KeepAwakeRequest& request) {
    std::lock_guard<std::mutex> guard(mutex_);
    // A refused request is not recorded and uses up no token number.
    if (refuse_) {
        return std::nullopt;
    }
    begun_.push_back(request);
    const std::uint64_t token = nextToken_++;
    tokens_.push_back(token);
    return token;
}

void FakeKeepAwakeService::end(std::uint64_t token) {
    std::lock_guard<std::mutex> guard(mutex_);
    ended_.push_back(token);
}

void FakeKeepAwakeService::setRefuse(bool refuse) {
    std::lock_guard<std::mutex> guard(mutex_);
    refuse_ = refuse;
}

std::vector<KeepAwakeRequest> FakeKeepAwakeService::begun() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return begun_;
}

std::vector<std::uint64_t> FakeKeepAwakeService::ended() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return ended_;
}

std::vector<std::uint64_t> FakeKeepAwakeService::active() const {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<std::uint64_t> active;
    for (std::uint64_t token : tokens_) {
        // Keeps the order of beginning: with tokens 1, 2 and 3 begun and 2 ended, the result is 1,
        // 3.
        if (std::find(ended_.begin(), ended_.end(), token) == ended_.end()) {
            active.push_back(token);
        }
    }
    return active;
}

}  // namespace tarnbell::testing
