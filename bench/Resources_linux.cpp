/*
 * Reads the benchmark's resource figures from Linux interfaces. Resident memory comes from VmRSS
 * in /proc/self/status and open descriptors from the entries of /proc/self/fd. The descriptor
 * limit is the soft RLIMIT_NOFILE. Named-object memory is the blocks allocated to matching files
 * in the corvane-objects folder under /dev/shm.
 */
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <string>
#include <system_error>

#include "Resources.h"

double descriptorLimit() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        // An unlimited or unreadable limit gives 1e18, so checks such as 3 * count + 256 > limit
        // never trip.
        return 1e18;
    }
    return static_cast<double>(limit.rlim_cur);
}

bool readResources(Resources* resources) {
    std::ifstream status("/proc/self/status");
    std::string line;
    bool found = false;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            // The text after "VmRSS:" is, for example, "   12345 kB". stod skips the spaces and
            // stops before " kB", giving 12345.
            resources->residentKb = std::stod(line.substr(6));
            found = true;
        }
    }
    std::error_code error;
    double count = 0;
    for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end;
         it.increment(error)) {
        ++count;
    }
    resources->descriptors = count;
    // On an error partway through the listing, descriptors keeps the partial count and the result
    // is false.
    return found && !error;
}

double namedObjectKb(const std::string& part) {
    std::error_code error;
    double kb = 0;
    for (std::filesystem::directory_iterator it("/dev/shm/corvane-objects", error), end;
         !error && it != end; it.increment(error)) {
        struct stat info {};
        if (it->path().filename().string().find(part) != std::string::npos &&
            ::stat(it->path().c_str(), &info) == 0) {
            // st_blocks counts 512-byte units, so 8 blocks give 4 kB. That is what is actually
            // allocated, not the file size.
            kb += static_cast<double>(info.st_blocks) * 512 / 1024;
        }
    }
    // A missing or unreadable folder gives -1, not 0.
    return error ? -1 : kb;
}
