// Veltrisk: the accessor process the master starts for a channel, with the channel text as its
// whole command line.
#include <cstdio>
#include <string>
#include <vector>

#include "Accessor.h"
#include "Faults.h"
#include "Journal.h"
#include "platform/Environment.h"
#include "platform/Process.h"

int main(int argc, char** argv) {
    using namespace corvane;
    // The entire raw command line is the channel text; an empty one stops the process before any
    // journal or fault is set up.
    const std::string channel = platform::rawCommandLine(argc, argv);
    if (channel.empty()) {
        std::fprintf(stderr, "Veltrisk: started without a channel text\n");
        return accessor::kExitUsage;
    }
    accessor::Journal journal;
    std::string folder;
    // The journal is tried only when VELTRISK_JOURNAL is set and non-empty; a failed open is
    // reported but the accessor still runs, with the journal off.
    if (platform::environmentVariable("VELTRISK_JOURNAL", &folder) && !folder.empty() &&
        !journal.open(folder, channel)) {
        std::fprintf(stderr, "Veltrisk: cannot open the journal in %s\n",
                     accessor::Journal::safe(folder).c_str());
    }
    // The first journal line records the process id; with the journal off it is dropped.
    journal.write("start " + std::to_string(platform::currentProcessId()));
    std::string faultsText;
    std::vector<std::string> problems;
    accessor::Faults faults;
    if (platform::environmentVariable("VELTRISK_FAULTS", &faultsText)) {
        // Without VELTRISK_FAULTS the faults keep their defaults and `problems` stays empty.
        faults = accessor::parseFaults(faultsText, channel, &problems);
    }
    for (const std::string& problem : problems) {
        std::fprintf(stderr, "Veltrisk: VELTRISK_FAULTS: ignored %s\n",
                     accessor::Journal::safe(problem).c_str());
        journal.write("badfault " + accessor::Journal::safe(problem));
    }
    const std::string inForce = faults.describe();
    if (!inForce.empty()) {
        journal.write("faults " + accessor::Journal::safe(inForce));  // statusText is any text
    }
    // The value of run() becomes the process exit status.
    accessor::Accessor accessor(channel, faults, journal);
    return accessor.run();
}
