#pragma once

// Programs a whole-application run starts beside the application: the application itself, a
// private session bus and a virtual X display. Each child runs in a process group of its own, so
// that ending it ends whatever it started too; its output goes to a log file of its own.

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include "tests/support/hang_limit.h"

namespace tarnbell::testing {

class ChildProcess {
  public:
    // Starts `program` (looked up on PATH unless it holds a "/") with `arguments`, in the
    // environment of this process with `environment` ("NAME=value") added or replaced; standard
    // output and error go to `logFile` (none: discarded). `passFd`, when given, stays open in the
    // child under its own number.
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment = {}, const std::string& logFile = {},
                 int passFd = -1);
    ~ChildProcess();  // ends the group (SIGTERM, then SIGKILL after 3 s) unless it ended
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    std::chrono::steady_clock::time_point startedAt() const { return startedAt_; }
    bool running();
    // Waits up to `limit` for the child to end by itself; its exit status, or none when it is
    // still running (or was ended by a signal: -signal).
    std::optional<int> wait(std::chrono::milliseconds limit);
    // SIGTERM to the group, then SIGKILL to the group after `grace`; returns the exit status.
    std::optional<int> end(std::chrono::milliseconds grace = std::chrono::seconds(3));

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::chrono::steady_clock::time_point startedAt_;
};

// A private D-Bus session bus (dbus-daemon with the session configuration, so that services such
// as the accessibility bus are activated on it). The services it starts get a runtime folder of
// its own: the accessibility bus launcher puts its bus's socket at a fixed place in the runtime
// folder, so buses sharing the user's would each take over the others' accessibility bus.
class PrivateBus {
  public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;
    const std::string& address() const { return address_; }
    // "DBUS_SESSION_BUS_ADDRESS=<address>"
    std::string environmentEntry() const;

  private:
    std::string runtimeDir_;
    std::unique_ptr<ChildProcess> daemon_;
    std::string address_;
};

// A virtual X display (Xvfb) at the first free display number.
class XvfbDisplay {
  public:
    explicit XvfbDisplay(int width = 1280, int height = 900);
    const std::string& name() const { return name_; }  // ":<n>"
    std::string environmentEntry() const;              // "DISPLAY=:<n>"

  private:
    std::unique_ptr<ChildProcess> server_;
    std::string name_;
};

// Runs a short command to its end and returns what it printed on standard output (trailing
// newline removed) and its exit status.
struct CommandOutput {
    int status = -1;
    std::string output;
};
CommandOutput runCommand(const std::vector<std::string>& argv,
                         const std::vector<std::string>& environment = {},
                         std::chrono::milliseconds limit = std::chrono::milliseconds(HANG_MS));

}  // namespace tarnbell::testing
