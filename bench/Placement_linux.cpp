/*
 * Narrows CPU affinity for a benchmark. It pins the calling thread to one CPU of the process's own
 * set and every thread of each direct child process to another, finding the children by scanning
 * /proc for processes whose parent is this one. The destructor gives each thread it moved, and the
 * caller, the process's original set back. That set is captured once and shared by every
 * Placement.
 */
#include <dirent.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "Placement.h"
#include "ProcStat_linux.h"

namespace {

// The process's own set, read once before any placement narrows this thread's.
const cpu_set_t& processCpus() {
    static const cpu_set_t cpus = [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof set, &set) != 0) {
            // If the affinity cannot be read, the set stays empty. usableCpus then reports 0, and
            // onlyCpu finds no CPU, so a Placement changes nothing.
            CPU_ZERO(&set);
        }
        return set;
    }();
    return cpus;
}

// The `index`-th CPU of the process's set alone; false when it has fewer.
bool onlyCpu(int index, cpu_set_t* one) {
    CPU_ZERO(one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        // The index counts down only on CPUs in the set. With the set {2,5,7} and index 1, CPU 2
        // decrements the index to 0 and CPU 5 is chosen.
        if (CPU_ISSET(cpu, &processCpus()) && index-- == 0) {
            CPU_SET(cpu, one);
            return true;
        }
    }
    return false;
}

// Keeps the positive numeric names in the folder. atoi turns ".", "..", "self" and other names
// into 0, and those are dropped. A folder that cannot be opened gives an empty list.
std::vector<int> numberedEntries(const std::string& folder) {
    std::vector<int> numbers;
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
    if (dir) {
        while (const dirent* entry = readdir(dir.get())) {
            const int number = std::atoi(entry->d_name);
            if (number > 0) {
                numbers.push_back(number);
            }
        }
    }
    return numbers;
}

int parentOf(int pid) {
    std::istringstream fields = procStatFields(pid);
    std::string state;
    int parent = -1;
    // After the state comes the parent's pid. A process that is gone, or a line that does not
    // parse, gives -1.
    return fields >> state >> parent ? parent : -1;
}

}  // namespace

int usableCpus() {
    return CPU_COUNT(&processCpus());
}

Placement::Placement(int threadCpu, int childrenCpu) {
    cpu_set_t mine;
    cpu_set_t theirs;
    if (!onlyCpu(threadCpu, &mine) || !onlyCpu(childrenCpu, &theirs) ||
        sched_setaffinity(0, sizeof mine, &mine) != 0) {
        // If either CPU is missing or this thread cannot be pinned, nothing has changed and both
        // flags stay false.
        return;
    }
    m_threadPlaced = true;
    const int self = static_cast<int>(getpid());
    // Only direct children are moved, not grandchildren. A thread that refuses, or has exited,
    // keeps its set and is not recorded.
    for (const int pid : numberedEntries("/proc")) {
        if (parentOf(pid) != self) {
            continue;
        }
        for (const int thread : numberedEntries("/proc/" + std::to_string(pid) + "/task")) {
            if (sched_setaffinity(thread, sizeof theirs, &theirs) == 0) {
                m_threads.push_back(thread);
            }
        }
    }
    // This thread stays pinned, and is restored later, even when no child thread could be moved.
    m_placed = !m_threads.empty();
}

Placement::~Placement() {
    for (const int thread : m_threads) {
        // Each recorded thread is restored. For a thread that has ended since, the call simply
        // fails.
        sched_setaffinity(thread, sizeof processCpus(), &processCpus());
    }
    if (m_threadPlaced) {
        sched_setaffinity(0, sizeof processCpus(), &processCpus());
    }
}
