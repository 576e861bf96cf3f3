#pragma once

#include <memory>
#include <string>

namespace tarnbell {

// Where the core's banners go: the desktop's notifications in the application, a recording
// fake in tests. Called from any thread; must return at once.
class BannerPoster {
  public:
    virtual ~BannerPoster() = default;
    virtual void post(const std::string& title, const std::string& body) = 0;
    // Asks the desktop for leave to show banners (alerts and sounds, no badges) where it needs
    // one; the answer is not waited for. Default: nothing to ask.
    virtual void requestAuthorization() {}
};

namespace NativeBanner {

// Shows one banner with the title and body; each call is a separate banner. Nothing happens
// while no poster is installed.
void post(const std::string& title, const std::string& body);

// Asks the installed poster for banner permission; returns at once, the answer is ignored.
void requestAuthorization();

// Installs the process's poster (none to remove it) and answers the one it replaces.
std::shared_ptr<BannerPoster> install(std::shared_ptr<BannerPoster> poster);

// The poster installed now, or none.
std::shared_ptr<BannerPoster> installed();

}  // namespace NativeBanner

// NativeBanner::post under its short name.
inline void banner(const std::string& title, const std::string& body) {
    NativeBanner::post(title, body);
}

}  // namespace tarnbell
