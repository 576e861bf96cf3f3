// The tarnbell process as launched: developer arguments refused before anything is touched, and
// "--autostart" starting the saved watch against the imitation service with no window shown,
// or staying idle when nothing is saved. Each run has its own data folder and session bus.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "core/base/json_reader.h"
#include "core/model/settings_store.h"
#include "tests/support/hang_limit.h"
#include "tests/support/imitation_service.h"
#include "tests/support/temp_app_folder.h"

namespace tarnbell::testing {
namespace {

// How many availability requests the imitation service has received (the booking window's own
// page loads are not counted).
std::size_t availabilityRequests(const ImitationService& service) {
    std::size_t count = 0;
    for (const ImitationRequest& request : service.requests()) {
        count += request.path.find("/api/camps/availability/campground/") != std::string::npos;
    }
    return count;
}

struct Outcome {
    int status = -1;
    std::string output;
};

// Starts the executable with the given arguments and environment additions; ends it after
// `lifetime` unless it ends by itself first.
class Process {
  public:
    Process(const std::vector<std::string>& arguments,
            const std::vector<std::string>& environment) {
        int out[2];
        EXPECT_EQ(::pipe(out), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            // A group of its own, so that ending it ends the bus and the application together.
            ::setpgid(0, 0);
            ::dup2(out[1], 1);
            ::close(out[0]);
            for (const std::string& entry : environment)
                ::putenv(const_cast<char*>(entry.c_str()));
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>("dbus-run-session"));
            argv.push_back(const_cast<char*>("--"));
            argv.push_back(const_cast<char*>(TARNBELL_EXECUTABLE));
            for (const std::string& a : arguments)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execvp("dbus-run-session", argv.data());
            ::_exit(127);
        }
        ::setpgid(pid_, 0);  // also here, so that the group exists whichever runs first
        ::close(out[1]);
        out_ = out[0];
    }
    // Waits up to `limit` for the process to end by itself, then ends it.
    Outcome finish(std::chrono::milliseconds limit) {
        Outcome run;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(-pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(out_, buffer, sizeof buffer)) > 0)
            run.output.append(buffer, n);
        ::close(out_);
        return run;
    }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
};

std::vector<std::string> environmentFor(const TempAppFolder& folder, const std::string& origin) {
    return {"XDG_DATA_HOME=" + folder.root(),
            "HOME=" + folder.root(),
            "TARNBELL_SERVICE_ORIGIN=" + origin,
            "QT_QPA_PLATFORM=offscreen",
            "QTWEBENGINE_DISABLE_SANDBOX=1",
            "ASAN_OPTIONS=detect_leaks=0:new_delete_type_mismatch=0"};
}

TEST(Launch, DeveloperArgumentsAreRefusedBeforeAnythingIsTouched) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--foo"}, std::vector<std::string>{"--autostart", "--foo"}}) {
        TempAppFolder folder;
        ImitationService service;
        Process process(arguments, environmentFor(folder, service.origin()));
        const Outcome run = process.finish(std::chrono::milliseconds(testing::HANG_MS));
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.output, "Developer commands are unavailable in this build.\n");
        EXPECT_FALSE(std::filesystem::exists(folder.appDir()));
        EXPECT_EQ(service.requestCount(), 0u);
    }
}

TEST(Launch, HelpPrintsTheUsageAndEndsBeforeAnythingIsTouched) {
    for (const char* argument : {"--help", "-h"}) {
        TempAppFolder folder;
        ImitationService service;
        Process process({argument}, environmentFor(folder, service.origin()));
        const Outcome run = process.finish(std::chrono::milliseconds(testing::HANG_MS));
        EXPECT_EQ(run.status, 0) << argument;
        EXPECT_EQ(run.output.rfind("Usage: tarnbell [--autostart]\n", 0), 0u) << run.output;
        EXPECT_FALSE(std::filesystem::exists(folder.appDir()));
        EXPECT_EQ(service.requestCount(), 0u);
    }
}

// Qt's own settings live under the application's organisation, and a value kept by an earlier
// version under Qt's stand-in for a missing one is taken over.
TEST(Launch, QtSettingsLiveUnderTheApplicationsOwnName) {
    TempAppFolder folder;
    ImitationService service;
    const std::filesystem::path config = std::filesystem::path(folder.root()) / ".config";
    std::filesystem::create_directories(config / "Unknown Organization");
    {
        std::ofstream earlier(config / "Unknown Organization" / "TarnbellUSA.conf");
        earlier << "[General]\nrvFeet=35\n";
    }
    std::vector<std::string> environment = environmentFor(folder, service.origin());
    environment.push_back("XDG_CONFIG_HOME=" + config.string());
    Process process({"--autostart"}, environment);
    const std::filesystem::path settings = config / "TarnbellUSA" / "TarnbellUSA.conf";
    const auto read = [&] {
        std::ifstream in(settings);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(testing::HANG_MS);
    while (read().find("composePlate") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    process.finish(std::chrono::milliseconds(0));
    const std::string text = read();
    EXPECT_NE(text.find("composePlate"), std::string::npos) << text;
    EXPECT_NE(text.find("rvFeet=35"), std::string::npos) << text;
}

TEST(Launch, AutostartWatchesTheSavedSearchesOrStaysIdle) {
    TempAppFolder folder;
    ImitationService service;
    {
        // Nothing saved: idle, though the folder and its settings are prepared.
        // Given at least six seconds to start a watch it must not start, and as long as a busy
        // machine needs to bring up the booking browser's profile.
        Process process({"--autostart"}, environmentFor(folder, service.origin()));
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() <
                   start + std::chrono::milliseconds(testing::HANG_MS) &&
               (std::chrono::steady_clock::now() < start + std::chrono::seconds(6) ||
                !std::filesystem::exists(folder.path("webdata")))) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        process.finish(std::chrono::milliseconds(0));
        EXPECT_EQ(availabilityRequests(service), 0u);
        EXPECT_TRUE(std::filesystem::exists(folder.path("webdata")));
    }
    folder.run([] {
        SettingsStore::shared()->mutate([](Settings& s) {
            s.dateRanges = {*JSONReader::parse(
                R"({"start":"2027-06-10","end":"2027-06-12","campgrounds":["Upper Pines"]})")};
            s.autoOpen = true;  // every launch starts disarmed
        });
    });
    Process process({"--autostart", "-psn_0_1"}, environmentFor(folder, service.origin()));
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(testing::HANG_MS);
    while (availabilityRequests(service) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    process.finish(std::chrono::milliseconds(0));
    EXPECT_GE(availabilityRequests(service), 1u);
    EXPECT_FALSE(folder.run([] { return SettingsStore::shared()->load().autoOpen; }));
}

}  // namespace
}  // namespace tarnbell::testing
