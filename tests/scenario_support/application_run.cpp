/*
 * Stages a whole run of the application: it answers availability requests with month documents
 * whose nights the run opens and closes, saves a search in the settings, and starts the process
 * with an environment confined to one folder. Requests reach `answer` through the service's
 * fallback handler, which builds a reply from a cached all-reserved month and the set of open
 * nights. One mutex guards that set, the cache and the request counters, because service threads
 * read them while the run changes them. A search must be saved before the process starts if the
 * application is to find it at launch.
 */
#include "tests/scenario_support/application_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>

#include "core/base/json_reader.h"
#include "core/model/settings_store.h"
#include "tests/support/gzip_writer.h"

namespace tarnbell::testing {

namespace {

const std::string UPPER_PINES = "232447";
const std::string EMPTY_MONTH = R"({"campsites":{},"count":0})";

// Replaces each occurrence in place and goes on after the inserted text, so a replacement that
// contains `from` is not matched again. That happens when `reservedMonth` is asked for 2023-09
// itself and swaps the prefix for an equal one. `from` must not be empty: an empty string matches
// everywhere and the loop would not end.
void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// The recorded September 2023 month with its dates moved to `monthKey` and every night reserved.
std::string reservedMonth(const std::string& monthKey) {
    std::string document = readFixtureFile("month_232447_2023-09.json");
    // The opening quote ties the match to the start of a JSON string. Only year and month change,
    // so the days are those of the recording.
    replaceAll(document, "\"2023-09-", "\"" + monthKey + "-");
    replaceAll(document, "\"Available\"", "\"Reserved\"");
    return document;
}

// The document with one campsite's night made available.
void openNight(std::string& document, const std::string& campsiteID, const std::string& night) {
    // The id is matched together with the opening of its availabilities, so the same digits
    // elsewhere in the document do not count. An unknown id leaves the document unchanged.
    const std::size_t site = document.find("\"" + campsiteID + "\":{\"availabilities\":{");
    if (site == std::string::npos) {
        return;
    }
    // The opening text is 22 characters longer than the id, so the search for the closing brace
    // starts at the colon before the inner object. The values there are plain strings, so the
    // first closing brace ends this campsite's nights.
    const std::size_t end = document.find('}', site + campsiteID.size() + 20);
    const std::string key = "\"" + night + "T00:00:00Z\":\"";
    const std::size_t at = document.find(key, site);
    // A key found beyond `end` belongs to a later campsite, which must not be opened by mistake.
    if (at == std::string::npos || at > end) {
        return;
    }
    const std::size_t value = at + key.size();
    // Replaces whatever stands between the value's quotes, whatever its length.
    document.replace(value, document.find('"', value) - value, "Available");
}

}  // namespace

MonthDocuments::MonthDocuments(ImitationService& service) {
    service.setFallback([this](const ImitationRequest& request) { return answer(request); });
}

// The night shows from the next availability request on, as `answer` applies the set afresh each
// time.
void MonthDocuments::open(const std::string& campsiteID, const std::string& night) {
    std::lock_guard lock(mutex_);
    open_.insert({campsiteID, night});
}

void MonthDocuments::close(const std::string& campsiteID, const std::string& night) {
    std::lock_guard lock(mutex_);
    open_.erase({campsiteID, night});
}

std::size_t MonthDocuments::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::chrono::steady_clock::time_point MonthDocuments::lastRequestAt() const {
    std::lock_guard lock(mutex_);
    return lastRequestAt_;
}

ImitationAnswer MonthDocuments::answer(const ImitationRequest& request) {
    const std::string prefix = "/api/camps/availability/campground/";
    // Other paths get a 404 before the counters are touched, so `requests` and `lastRequestAt`
    // tell of availability requests alone.
    if (request.path.rfind(prefix, 0) != 0) {
        return ImitationAnswer::json(R"({"error":"not found"})", 404);
    }
    std::string campgroundID = request.path.substr(prefix.size());
    // Keeps the first path segment after the prefix: "232447/month" gives "232447". Without a
    // slash, find returns npos and the whole rest is kept.
    campgroundID = campgroundID.substr(0, campgroundID.find('/'));
    const std::size_t start = request.query.find("start_date=");
    // Skips the 11 characters of "start_date=" and takes seven: "start_date=2031-07-01" gives
    // "2031-07".
    const std::string monthKey =
        start == std::string::npos ? std::string() : request.query.substr(start + 11, 7);
    std::string document = EMPTY_MONTH;
    {
        std::lock_guard lock(mutex_);
        ++requests_;
        lastRequestAt_ = std::chrono::steady_clock::now();
        // Another campground or a missing month keeps the empty document, yet the request has been
        // counted.
        if (campgroundID == UPPER_PINES && monthKey.size() == 7) {
            auto found = byMonth_.find(monthKey);
            if (found == byMonth_.end()) {
                found = byMonth_.emplace(monthKey, reservedMonth(monthKey)).first;
            }
            // Nights are opened in a copy, so the cached month stays fully reserved and `close`
            // only has to drop an entry from the set.
            document = found->second;
            for (const auto& [campsiteID, night] : open_) {
                if (night.rfind(monthKey, 0) == 0) {
                    openNight(document, campsiteID, night);
                }
            }
        }
    }
    // As the edge answers a month document: gzip, its date, a miss, its location.
    return ImitationAnswer::json(document)
        .gzip()
        .date(static_cast<double>(std::time(nullptr)))
        .xCache("Miss from cloudfront")
        .pop("DEN52-P2");
}

std::optional<OneOriginFront::Arrival> ImitationOrigin::firstPage(
    std::chrono::steady_clock::time_point since) const {
    for (const OneOriginFront::Arrival& arrival : front.arrivals()) {
        // An arrival at exactly `since` counts. The first match in the order the front lists its
        // arrivals is returned.
        if (arrival.at >= since && arrival.method == "GET" && arrival.path.rfind("/api/", 0) != 0 &&
            arrival.path.rfind("/assets/", 0) != 0 && arrival.path != "/favicon.ico") {
            return arrival;
        }
    }
    return std::nullopt;
}

std::string summerNight(int day) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    // tm_year counts from 1900 and the further 1 moves to next year: day 4, asked for during 2030,
    // gives "2031-07-04". The day is padded to two digits to match the keys in the month
    // documents.
    std::snprintf(text, sizeof text, "%04d-07-%02d", local.tm_year + 1900 + 1, day);
    return text;
}

void saveSearch(TempAppFolder& folder, const std::string& start, const std::string& end,
                const std::string& campground) {
    folder.run([&] {
        SettingsStore::shared()->mutate([&](Settings& settings) {
            // Replaces the whole list, so this is the only saved search afterwards. The arguments
            // go into the JSON text unescaped and the parse result is dereferenced unchecked, so
            // they must be plain dates and a plain campground id.
            settings.dateRanges = {*JSONReader::parse(R"({"start":")" + start + R"(","end":")" +
                                                      end + R"(","min":1,"campgrounds":[")" +
                                                      campground + R"("]})")};
        });
    });
}

namespace {

std::vector<std::string> applicationEnvironment(const TempAppFolder& folder,
                                                const std::string& origin,
                                                const std::vector<std::string>& extra) {
    const std::string runtime = folder.root() + "/runtime";
    // The mode is set separately because directory creation is subject to the umask and leaves an
    // existing folder's mode alone. A runtime directory is expected to be open to its owner only.
    std::filesystem::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    std::vector<std::string> environment{
        "XDG_DATA_HOME=" + folder.root(),
        "HOME=" + folder.root(),
        "XDG_CONFIG_HOME=" + folder.root() + "/config",
        "XDG_CACHE_HOME=" + folder.root() + "/cache",
        "XDG_RUNTIME_DIR=" + runtime,
        "TARNBELL_SERVICE_ORIGIN=" + origin,
        "QT_QPA_PLATFORM=xcb",
    };
    // The browser engine refuses its sandbox to root.
    if (::geteuid() == 0) {
        environment.push_back("QTWEBENGINE_DISABLE_SANDBOX=1");
    }
    // The caller's entries are appended, not merged, so a name already set above would be in the
    // list twice.
    environment.insert(environment.end(), extra.begin(), extra.end());
    return environment;
}

}  // namespace

// The log path is declared before the process, so it is already built when the process is given
// it. Swapping the two members would pass on an unconstructed string.
ApplicationProcess::ApplicationProcess(const std::string& executable, const TempAppFolder& folder,
                                       const std::string& origin,
                                       const std::vector<std::string>& arguments,
                                       const std::vector<std::string>& environment)
    : logFile_(folder.root() + "/tarnbell.log"),
      process_(executable, arguments, applicationEnvironment(folder, origin, environment),
               logFile_) {}

std::vector<std::string> ApplicationProcess::visibleWindows() const {
    const CommandOutput found = runCommand(
        {"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid()), "--name", "."});
    std::vector<std::string> windows;
    std::size_t from = 0;
    // Splits the output into one id per line, with or without a final newline: "12\n34\n" gives
    // "12" and "34". No output gives an empty list.
    while (from < found.output.size()) {
        const std::size_t end = found.output.find('\n', from);
        const std::string line =
            found.output.substr(from, end == std::string::npos ? std::string::npos : end - from);
        if (!line.empty()) {
            windows.push_back(line);
        }
        if (end == std::string::npos) {
            break;
        }
        from = end + 1;
    }
    return windows;
}

std::string ApplicationProcess::windowTitle(const std::string& window) {
    return runCommand({"xdotool", "getwindowname", window}).output;
}

}  // namespace tarnbell::testing
