/*
 * Keeps one process-wide power service in a locked box and lets each holder begin and end a single
 * activity. A holder uses the service it was given, or else the one installed at the moment hold()
 * is called.
 */
#include "core/openings/keep_awake.h"

#include <utility>

namespace tarnbell {

namespace {

// Built on first use, so it is ready even for calls made while other static objects are being
// initialised.
Locked<std::shared_ptr<KeepAwakeService>>& serviceBox() {
    static Locked<std::shared_ptr<KeepAwakeService>> box;
    return box;
}

}  // namespace

namespace KeepAwake {

std::shared_ptr<KeepAwakeService> install(std::shared_ptr<KeepAwakeService> service) {
    return serviceBox().with([&service](std::shared_ptr<KeepAwakeService>& current) {
        std::swap(current, service);
        return service;
    });
}

std::shared_ptr<KeepAwakeService> installed() {
    return serviceBox().get();
}

}  // namespace KeepAwake

Awake::Awake(std::shared_ptr<KeepAwakeService> service) : service_(std::move(service)) {}

bool Awake::hold() {
    return activity_.with([this](std::optional<Held>& held) {
        if (held) {
            return true;
        }
        std::shared_ptr<KeepAwakeService> service = service_ ? service_ : KeepAwake::installed();
        if (!service) {
            return false;
        }
        KeepAwakeRequest request;
        request.reason = KeepAwake::WATCHING_REASON;
        const std::optional<std::uint64_t> token = service->begin(request);
        if (!token) {
            return false;
        }
        // The service is stored with its token, because a token belongs to the service that gave
        // it and another may be installed before release().
        held = Held{std::move(service), *token};
        return true;
    });
}

void Awake::release() {
    activity_.with([](std::optional<Held>& held) {
        if (held) {
            held->service->end(held->token);
        }
        held.reset();
        return 0;
    });
}

bool Awake::isHolding() const {
    return activity_.read([](const std::optional<Held>& held) { return held.has_value(); });
}

}  // namespace tarnbell
