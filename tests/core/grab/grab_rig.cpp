/*
 * Implements the scripted page and the wiring of the rig. The driver's scripts reach
 * ScriptedSite::answer through the fake page; it takes the lock once, splits a paired script if
 * needed and picks the answer by the script's opening text. Each recognised kind advances its own
 * poll counter, and everything else is recorded for count() to find.
 */
#include "tests/core/grab/grab_rig.h"

#include <algorithm>

#include "core/base/run_context.h"

namespace tarnbell::testing {

std::optional<JSONValue> ScriptedSite::answer(const std::string& script) {
    std::lock_guard<std::mutex> guard(lock_);
    // A script paired with its snapshot (GrabScripts::withSnapshot): both parts answered in order.
    if (script.starts_with("[\n") && script.ends_with("\n]")) {
        const size_t comma = script.rfind("\n,\n");
        if (comma != std::string::npos && comma > 1) {
            JSONValue::Array pair;
            for (const std::string& part : {script.substr(2, comma - 2),
                                            script.substr(comma + 3, script.size() - comma - 5)}) {
                // A part without an answer becomes an empty value, so the pair keeps two elements
                // and the snapshot stays second.
                pair.push_back(answerLocked(part).value_or(JSONValue()));
            }
            return JSONValue(std::move(pair));
        }
    }
    return answerLocked(script);
}

// The caller must hold lock_. The scripted callbacks run under it too, so they must not call the
// site.
std::optional<JSONValue> ScriptedSite::answerLocked(const std::string& script) {
    if (script.starts_with("fill(")) {
        ++fillPolls_;
        fillScripts_.push_back(script);
        const double now = Clock::now();
        // Set once and never reset, so elapsed time starts at 0 and spans later grabs.
        if (!firstFill_) {
            firstFill_ = now;
        }
        std::optional<std::string> state = fill_(fillPolls_, now - *firstFill_);
        return state ? std::optional<JSONValue>(JSONValue(*state)) : std::nullopt;
    }
    if (script.starts_with("diag(")) {
        return JSONValue(snapshot_(++diagPolls_));
    }
    if (script.starts_with("cartVerify(")) {
        return cart_(++cartPolls_);
    }
    others_.push_back(script);
    return std::nullopt;
}

int ScriptedSite::count(const std::string& script) const {
    std::lock_guard<std::mutex> guard(lock_);
    return static_cast<int>(std::count(others_.begin(), others_.end(), script));
}

GrabRig::GrabRig() {
    RunContext::Values values = clock->values();
    values.appDir = folder.appDir();
    values.appDirLegacy = folder.legacyDir();
    context = RunContext::make(values);

    // Captures the shared site, not the rig, so the callback keeps what it needs alive.
    page = std::make_shared<FakePageDriver>(
        [site = site](const std::string& script) { return site->answer(script); });
    host->setCurrentToken(token);
    host->setPage(page);
    driver = GrabDriver::make(host, timers);
    driver->setAlertSound([sounds = sounds] { sounds->fetch_add(1); });
}

GrabRequest GrabRig::request() const {
    GrabRequest request;
    request.url = URL;
    request.checkin = CHECKIN;
    request.checkout = CHECKOUT;
    request.reveal = true;
    // One key per night: the checkout day, July 6, has none.
    request.keys = std::vector<std::string>{"232447|77|2025-07-04", "232447|77|2025-07-05"};
    request.label = LABEL;
    request.site = "12";
    request.campgroundID = "232447";
    request.origin = GrabOrigin::automatic;
    return request;
}

void GrabRig::grab(const GrabRequest& request) {
    run([&] { driver->grabHold(request); });
}

bool GrabRig::grabAndWait(const GrabRequest& request, int finishes) {
    grab(request);
    return host->waitForFinishes(finishes);
}

std::vector<std::string> GrabRig::reactionEvents() const {
    std::vector<std::string> events = host->events();
    auto opened = std::find_if(events.begin(), events.end(),
                               [](const std::string& event) { return event.starts_with("open "); });
    auto end = std::find(events.begin(), events.end(), "finish");
    // Without an "open" before the "finish" there is no reaction to report.
    if (opened == events.end() || opened > end) {
        return {};
    }
    return std::vector<std::string>(opened + 1, end);
}

}  // namespace tarnbell::testing
