#pragma once

// A process and everything it started, as the kernel counts them in /proc: CPU time (user and
// system) and resident memory of each live process of the tree.

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace tarnbell::testing {

struct ProcessCounters {
    pid_t pid = 0;
    std::string name;              // /proc/<pid>/comm
    unsigned long long ticks = 0;  // utime + stime, in clock ticks
    long long rssKiB = 0;          // VmRSS
    // Anonymous from smaps_rollup: heaps and stacks, where a leak grows. Unlike the proportional
    // or unique set, it does not move when other programs map or unmap the same libraries.
    long long anonKiB = 0;
};

struct TreeSample {
    double at = 0;  // seconds on the steady clock
    std::map<pid_t, ProcessCounters> processes;

    long long rssKiB() const;
    long long anonKiB() const;
    // CPU seconds spent by the tree since `earlier`: what each process that lived in both spent
    // in between, plus everything spent by processes that started since (a process that ended in
    // between takes its last interval with it).
    double cpuSecondsSince(const TreeSample& earlier) const;
};

// `root` and its descendants as they are now.
TreeSample sampleTree(pid_t root);
// The descendants of `root` (not `root` itself), found through each process's parent.
std::vector<pid_t> descendants(pid_t root);

}  // namespace tarnbell::testing
