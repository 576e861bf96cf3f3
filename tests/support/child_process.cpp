/*
 * Starts helper programs with fork and exec, collects their exit status and ends them by process
 * group. The bus and the display are built on this: each gives its child the write end of a pipe,
 * closes its own copy and waits for one line that tells where the server can be reached. Their
 * constructors throw when no such line comes, so a finished object has an address to offer. The
 * one-shot command runner forks by itself and gathers output until end of file or the time limit.
 */
#include "tests/support/child_process.h"
#include "tests/support/hang_limit.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tarnbell::testing {

namespace {

// This process's environment with `additions` put in place of entries of the same name. Built
// before fork: the child may only call async-signal-safe functions until it executes.
std::vector<std::string> mergedEnvironment(const std::vector<std::string>& additions) {
    std::vector<std::string> merged;
    // An entry without "=" counts as all name, because substr then takes the whole text.
    auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string text = *entry;
        bool replaced = false;
        for (const std::string& addition : additions) {
            // Names are compared whole: an addition "DISPLAY=:7" drops the inherited "DISPLAY=:0"
            // and is itself appended after the loop.
            replaced |= nameOf(addition) == nameOf(text);
        }
        if (!replaced) {
            merged.push_back(text);
        }
    }
    merged.insert(merged.end(), additions.begin(), additions.end());
    return merged;
}

// The result points into the strings of `texts`, which must outlive it and stay unchanged until
// exec. The closing null is how exec finds the end of the array.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (std::string& text : texts) {
        out.push_back(text.data());
    }
    out.push_back(nullptr);
    return out;
}

// Reads one line from `fd` within `limit`; empty when nothing came.
std::string readLine(int fd, std::chrono::milliseconds limit) {
    std::string line;
    // One deadline covers all reads, so a child that sends its line in small pieces cannot stretch
    // the limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (line.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        char buffer[256];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // Zero means every write end is closed, which is how a child that died early ends the wait
        // before the limit.
        if (n <= 0) {
            break;
        }
        line.append(buffer, static_cast<std::size_t>(n));
    }
    // Text after the first newline is dropped; text that never got a newline is returned as it
    // came.
    if (const std::size_t end = line.find('\n'); end != std::string::npos) {
        line.resize(end);
    }
    return line;
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment, const std::string& logFile,
                           int passFd) {
    std::vector<std::string> argvTexts{program};
    argvTexts.insert(argvTexts.end(), arguments.begin(), arguments.end());
    std::vector<std::string> envTexts = mergedEnvironment(environment);
    std::vector<char*> argv = pointers(argvTexts);
    std::vector<char*> envp = pointers(envTexts);
    const std::string log = logFile.empty() ? std::string("/dev/null") : logFile;

    startedAt_ = std::chrono::steady_clock::now();
    pid_ = ::fork();
    if (pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
    // The child only makes system calls until exec. If exec fails it leaves through _exit with
    // 127, so a missing program shows up as that status and not as an exception here.
    if (pid_ == 0) {
        ::setpgid(0, 0);
        // A run that dies on the way (a crash, a kill) takes its children with it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Append mode keeps what earlier children wrote to the same log.
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        const int in = ::open("/dev/null", O_RDONLY);
        if (out >= 0) {
            ::dup2(out, 1);
            ::dup2(out, 2);
        }
        if (in >= 0) {
            ::dup2(in, 0);
        }
        // Clears close-on-exec in the child's descriptor table only; the parent's descriptor keeps
        // the flag, so children started later do not inherit it.
        if (passFd >= 0) {
            ::fcntl(passFd, F_SETFD, 0);
        }
        ::execvpe(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::setpgid(pid_, pid_);  // also here, so that the group exists whichever runs first
}

ChildProcess::~ChildProcess() {
    end();
}

bool ChildProcess::running() {
    // A zero limit looks once, and collects the status if the child has just ended.
    return !wait(std::chrono::milliseconds(0)).has_value() && !status_;
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds limit) {
    // waitpid yields a child's status only once, so later calls answer from the stored one.
    if (status_) {
        return status_;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t got = ::waitpid(pid_, &status, WNOHANG);
        if (got == pid_) {
            // An exit with 3 gives 3; an end by SIGKILL, signal 9, gives -9.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
            return status_;
        }
        // The deadline is tested after waitpid, so even a limit of zero makes one real check.
        if (got < 0 || std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::optional<int> ChildProcess::end(std::chrono::milliseconds grace) {
    // Below, the negated pid addresses a whole group, so only a positive pid may get there.
    if (pid_ <= 0) {
        return std::nullopt;
    }
    if (!status_) {
        ::kill(-pid_, SIGTERM);
        if (!wait(grace)) {
            ::kill(-pid_, SIGKILL);
            // Collects the killed child, so that it does not stay a zombie and its status can be
            // returned.
            wait(std::chrono::seconds(10));
        }
    }
    // Whatever the child started and left behind in its group goes too.
    ::kill(-pid_, SIGKILL);
    return status_;
}

PrivateBus::PrivateBus() {
    char runtime[] = "/tmp/tarnbell-bus-XXXXXX";  // mkdtemp makes it 0700, as a runtime folder is
    if (::mkdtemp(runtime) == nullptr) {
        throw std::runtime_error("no runtime folder for the private session bus");
    }
    runtimeDir_ = runtime;
    int ends[2];
    // Close-on-exec on both ends keeps them out of other children; only the write end is reopened
    // for the daemon, through passFd.
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    daemon_ = std::make_unique<ChildProcess>(
        "dbus-daemon",
        std::vector<std::string>{"--session", "--nofork",
                                 "--print-address=" + std::to_string(ends[1])},
        std::vector<std::string>{"XDG_RUNTIME_DIR=" + runtimeDir_}, std::string{}, ends[1]);
    ::close(ends[1]);
    // The parent's write end is closed by now. Otherwise a daemon that failed to start would leave
    // the pipe open and this would wait the full limit.
    address_ = readLine(ends[0], std::chrono::milliseconds(HANG_MS));
    ::close(ends[0]);
    if (address_.empty()) {
        throw std::runtime_error("the private session bus did not start");
    }
}

PrivateBus::~PrivateBus() {
    // The daemon goes first, so that it no longer uses the folder being removed.
    daemon_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(runtimeDir_, ignored);
}

std::string PrivateBus::environmentEntry() const {
    return "DBUS_SESSION_BUS_ADDRESS=" + address_;
}

XvfbDisplay::XvfbDisplay(int width, int height) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    // The server picks a free display and writes its number to the given descriptor. By default
    // the screen argument reads "1280x900x24"; -noreset keeps the server from resetting when its
    // last client leaves.
    server_ = std::make_unique<ChildProcess>(
        "Xvfb",
        std::vector<std::string>{"-displayfd", std::to_string(ends[1]), "-screen", "0",
                                 std::to_string(width) + "x" + std::to_string(height) + "x24",
                                 "-nolisten", "tcp", "-noreset"},
        std::vector<std::string>{}, std::string{}, ends[1]);
    ::close(ends[1]);
    const std::string number = readLine(ends[0], std::chrono::milliseconds(HANG_MS));
    ::close(ends[0]);
    if (number.empty()) {
        throw std::runtime_error("the virtual display did not start");
    }
    // A line "99" becomes the display name ":99".
    name_ = ":" + number;
}

std::string XvfbDisplay::environmentEntry() const {
    return "DISPLAY=" + name_;
}

CommandOutput runCommand(const std::vector<std::string>& argvIn,
                         const std::vector<std::string>& environment,
                         std::chrono::milliseconds limit) {
    CommandOutput result;
    int ends[2];
    // An empty command is ruled out before a pipe is opened; the result then keeps status -1 and
    // no output.
    if (argvIn.empty() || ::pipe2(ends, O_CLOEXEC) != 0) {
        return result;
    }
    std::vector<std::string> argvTexts = argvIn;
    std::vector<std::string> envTexts = mergedEnvironment(environment);
    std::vector<char*> argv = pointers(argvTexts);
    std::vector<char*> envp = pointers(envTexts);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(ends[1], 1);
        // Input and error output go to /dev/null, so only standard output is gathered.
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 2);
        }
        ::execvpe(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(ends[1]);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{ends[0], POLLIN, 0};
        // On timeout only the command itself is killed, as it has no group of its own; output read
        // so far is kept.
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            ::kill(pid, SIGKILL);
            break;
        }
        char buffer[4096];
        const ssize_t n = ::read(ends[0], buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        result.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(ends[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // An end by signal, the timeout included, gives -1 here and not the negative signal number.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Removes every trailing newline: "a\n\n" becomes "a".
    while (!result.output.empty() && result.output.back() == '\n') {
        result.output.pop_back();
    }
    return result;
}

}  // namespace tarnbell::testing
