// What the soak asks of the operating system about its own process and children: open
// descriptors, children, verified kills of accessors, living named objects, thread stacks.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace soak {

// Whether openDescriptors() can be compared before and after (Linux: /proc/self/fd).
bool descriptorsCheckable();
// This process's open descriptors and what each refers to.
std::map<int, std::string> openDescriptors();

struct ChildProcess {
    uint32_t pid = 0;
    std::string name;
    bool zombie = false;
};
// Every direct child of this process, ended-but-unreaped ones included where the system shows
// them.
std::vector<ChildProcess> childProcesses();

// Ends `pid` by force, but only after making sure, through a reference that cannot be passed to
// another process meanwhile (a pidfd / an open process handle), that it is a living child of this
// process whose program is our accessor. False when it is not, or is gone.
bool killVerifiedAccessor(uint32_t pid);

// True while `pid` is a running accessor (of any parent) serving `channelText`.
bool accessorRuns(uint32_t pid, const std::string& channelText);

// Named objects of the channel that somebody still holds (a living object, not a file left by
// a killed holder for the next opener to remove).
std::vector<std::string> livingChannelObjects(const std::string& channelText);

// Writes every thread's stack of this process to stderr, as far as the system allows.
void dumpThreadStacks();

}  // namespace soak
