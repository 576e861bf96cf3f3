/*
 * Hands the core's banners and permission requests to the poster held in one process-wide locked
 * box, and drops them while it is empty.
 */
#include "core/openings/alert_seams.h"

#include <utility>

#include "core/base/locks.h"

namespace tarnbell::NativeBanner {

namespace {

Locked<std::shared_ptr<BannerPoster>>& posterBox() {
    static Locked<std::shared_ptr<BannerPoster>> box;
    return box;
}

}  // namespace

void post(const std::string& title, const std::string& body) {
    // Copied out first so that a poster may take its time without holding the box.
    const std::shared_ptr<BannerPoster> poster = posterBox().get();
    if (poster) {
        poster->post(title, body);
    }
}

void requestAuthorization() {
    // The local shared pointer keeps the poster alive through the call even if another thread
    // replaces it meanwhile.
    if (const std::shared_ptr<BannerPoster> poster = posterBox().get()) {
        poster->requestAuthorization();
    }
}

std::shared_ptr<BannerPoster> install(std::shared_ptr<BannerPoster> poster) {
    // After the swap `poster` holds the old one, which is handed back and so is not destroyed
    // under the lock.
    return posterBox().with([&poster](std::shared_ptr<BannerPoster>& current) {
        std::swap(current, poster);
        return poster;
    });
}

std::shared_ptr<BannerPoster> installed() {
    return posterBox().get();
}

}  // namespace tarnbell::NativeBanner
