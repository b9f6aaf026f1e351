#include <windows.h>

#include "Resources.h"

double descriptorLimit() {
    return 1e18;  // handles are limited by memory only
}

// Handles only: the working set needs psapi, and under Wine it says little about Windows.
bool readResources(Resources* resources) {
    DWORD handles = 0;
    if (!GetProcessHandleCount(GetCurrentProcess(), &handles)) {
        return false;
    }
    resources->residentKb = 0;
    resources->descriptors = handles;
    return false;
}

double namedObjectKb(const std::string& /*part*/) {
    return -1;
}
