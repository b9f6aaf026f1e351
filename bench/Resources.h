// What this process holds right now: resident memory and open descriptors (handles).
#pragma once

#include <string>

struct Resources {
    double residentKb = 0;
    double descriptors = 0;
};

// False where the system gives no such figures to this program.
bool readResources(Resources* resources);

// How many descriptors (handles) this process may open; very large where there is no limit.
double descriptorLimit();

// The memory (kB) the named objects whose file names hold `part` take outside any process
// (the Linux objects folder is tmpfs); negative where it cannot be told.
double namedObjectKb(const std::string& part);
