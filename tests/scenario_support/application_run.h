#pragma once

// What a whole-application run needs around the real `tarnbell` process: the imitation
// reservation service and booking site behind one origin, month documents whose nights the run
// opens one at a time, the application's own data folder with its saved searches, and the process
// itself on a given display and session bus.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/imitation_booking_site.h"
#include "tests/support/imitation_service.h"
#include "tests/support/one_origin_front.h"
#include "tests/support/temp_app_folder.h"

namespace tarnbell::testing {

// The recorded Upper Pines month (its sites and their facts) moved into any month, every night
// reserved except those the run opens. Thread-safe: the service's threads read while the run
// opens nights.
class MonthDocuments {
  public:
    // Answers the availability requests `service` receives from now on.
    explicit MonthDocuments(ImitationService& service);

    // Opens `night` ("YYYY-MM-DD") of `campsiteID` (an id of the recorded month, such as "100",
    // site "044").
    void open(const std::string& campsiteID, const std::string& night);
    // Reserves an opened night again.
    void close(const std::string& campsiteID, const std::string& night);
    std::size_t requests() const;
    std::chrono::steady_clock::time_point lastRequestAt() const;

  private:
    ImitationAnswer answer(const ImitationRequest& request);
    mutable std::mutex mutex_;
    std::set<std::pair<std::string, std::string>> open_;
    std::map<std::string, std::string> byMonth_;  // "YYYY-MM" -> the document, all reserved
    std::size_t requests_ = 0;
    std::chrono::steady_clock::time_point lastRequestAt_{};
};

// The imitation service and booking site behind one origin.
struct ImitationOrigin {
    ImitationOrigin() = default;
    // With the booking site answering as `script` says (an account of its own, say).
    explicit ImitationOrigin(ImitationBookingSite::Script script) : site(std::move(script)) {}

    ImitationService service;
    ImitationBookingSite site;
    MonthDocuments months{service};
    OneOriginFront front{service.origin(), site.origin()};

    // The first page (not an interface call, a script or an icon) the booking browser asked
    // for after `since`; none yet: nullopt.
    std::optional<OneOriginFront::Arrival> firstPage(
        std::chrono::steady_clock::time_point since) const;
};

// A night in the coming summer, so that every search is in the future: "<next year>-07-<day>".
std::string summerNight(int day);

// Saves one search (nights `start` to `end`, checkout day excluded, at least one night) of
// `campground` in the folder's settings, as a previous session would have left it.
void saveSearch(TempAppFolder& folder, const std::string& start, const std::string& end,
                const std::string& campground);

// The tarnbell process on `display`, with its data folder, configuration and caches inside
// `folder`, reading the service from `origin`; its output goes to a log file in the folder.
class ApplicationProcess {
  public:
    ApplicationProcess(const std::string& executable, const TempAppFolder& folder,
                       const std::string& origin, const std::vector<std::string>& arguments,
                       const std::vector<std::string>& environment = {});
    pid_t pid() const { return process_.pid(); }
    std::chrono::steady_clock::time_point startedAt() const { return process_.startedAt(); }
    ChildProcess& process() { return process_; }
    const std::string& logFile() const { return logFile_; }

    // The process's mapped top-level windows on the display (X window ids), and the title of one.
    std::vector<std::string> visibleWindows() const;
    static std::string windowTitle(const std::string& window);

  private:
    std::string logFile_;
    ChildProcess process_;
};

}  // namespace tarnbell::testing
