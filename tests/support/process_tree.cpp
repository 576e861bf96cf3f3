/*
 * Takes snapshots of a process tree from the text files under /proc. sampleTree reads the counters
 * of the root and of what descendants finds, and two such samples give the CPU time spent between
 * them. Processes start and end while the files are read, so a sample is not one atomic picture,
 * and a process that vanishes midway is left out.
 */
#include "tests/support/process_tree.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tarnbell::testing {

namespace {

// A file that cannot be opened gives an empty string, which readStat turns into false and kibField
// into 0.
std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Parent and CPU ticks from /proc/<pid>/stat. The name may hold spaces and parentheses, so the
// fields are read after its last ")".
bool readStat(pid_t pid, pid_t& parent, unsigned long long& ticks) {
    const std::string stat = readAll("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) {
        return false;
    }
    std::istringstream fields(stat.substr(close + 2));
    std::string state;
    long long ppid = 0;
    fields >> state >> ppid;
    std::string skip;
    // State and parent are fields 3 and 4; skipping the nine fields 5 to 13 leaves the stream at
    // utime (14) and stime (15).
    for (int field = 5; field < 14; ++field) {
        fields >> skip;  // pgrp … cmajflt
    }
    unsigned long long utime = 0, stime = 0;
    fields >> utime >> stime;
    // One check covers all the reads, since a failed stream stays failed. The caller's variables
    // are written only after it.
    if (!fields) {
        return false;
    }
    parent = static_cast<pid_t>(ppid);
    ticks = utime + stime;
    return true;
}

// The line break before the name and the colon after it keep a longer name from matching. A line
// "VmRSS:   5120 kB" gives 5120, with the unit left unread; a missing field gives 0.
long long kibField(const std::string& text, const std::string& name) {
    // Never the first line in either file, so a field begins after a line break.
    const std::size_t at = text.find("\n" + name + ":");
    if (at == std::string::npos) {
        return 0;
    }
    std::istringstream value(text.substr(text.find(':', at) + 1));
    long long kib = 0;
    value >> kib;
    return kib;
}

double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

std::vector<pid_t> descendants(pid_t root) {
    // Keyed by parent, so that one pass over /proc is enough for the walk below.
    std::multimap<pid_t, pid_t> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        pid_t parent = 0;
        unsigned long long ticks = 0;
        if (readStat(pid, parent, ticks)) {
            children.emplace(parent, pid);
        }
    }
    std::vector<pid_t> found;
    // Processes whose children are still to be looked up. The order of the result follows this
    // stack and says nothing about age or depth.
    std::vector<pid_t> pending{root};
    while (!pending.empty()) {
        const pid_t next = pending.back();
        pending.pop_back();
        auto [from, to] = children.equal_range(next);
        for (auto it = from; it != to; ++it) {
            found.push_back(it->second);
            pending.push_back(it->second);
        }
    }
    return found;
}

TreeSample sampleTree(pid_t root) {
    TreeSample sample;
    sample.at = steadySeconds();
    std::vector<pid_t> pids = descendants(root);
    pids.insert(pids.begin(), root);
    for (const pid_t pid : pids) {
        ProcessCounters counters;
        counters.pid = pid;
        pid_t parent = 0;
        if (!readStat(pid, parent, counters.ticks)) {
            continue;  // ended meanwhile
        }
        const std::string base = "/proc/" + std::to_string(pid);
        counters.name = readAll(base + "/comm");
        if (!counters.name.empty() && counters.name.back() == '\n') {
            counters.name.pop_back();
        }
        counters.rssKiB = kibField(readAll(base + "/status"), "VmRSS");
        // If this file cannot be read, the process counts 0 anonymous memory but keeps its ticks
        // and resident size.
        const std::string rollup = readAll(base + "/smaps_rollup");
        counters.anonKiB = kibField(rollup, "Anonymous");
        sample.processes[pid] = counters;
    }
    return sample;
}

// A page shared by several processes is counted once for each of them, so the sum can exceed the
// memory really in use.
long long TreeSample::rssKiB() const {
    long long sum = 0;
    for (const auto& [pid, counters] : processes) {
        sum += counters.rssKiB;
    }
    return sum;
}

long long TreeSample::anonKiB() const {
    long long sum = 0;
    for (const auto& [pid, counters] : processes) {
        sum += counters.anonKiB;
    }
    return sum;
}

// With 100 and 50 ticks earlier for processes 10 and 11, and now 130 for 10 and 20 for a new 12,
// the sum is 30 + 20 = 50 ticks, or 0.5 s at 100 ticks a second.
double TreeSample::cpuSecondsSince(const TreeSample& earlier) const {
    unsigned long long ticks = 0;
    for (const auto& [pid, counters] : processes) {
        const auto before = earlier.processes.find(pid);
        if (before == earlier.processes.end()) {
            ticks += counters.ticks;
        } else if (counters.ticks >= before->second.ticks) {
            // A count lower than before, as when the pid now belongs to another process, adds
            // nothing; the unsigned difference would wrap to a huge number.
            ticks += counters.ticks - before->second.ticks;
        }
    }
    return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace tarnbell::testing
