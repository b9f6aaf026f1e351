// The millisecond tick from the monotonic clock, and sleeping.
#include "platform/Time.h"

#include <cerrno>
#include <ctime>

namespace corvane::platform {

// The tick is truncated to 32 bits and wraps about every 49.7 days; compare ticks only by unsigned
// difference.
uint32_t tickCount() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t milliseconds =
        static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(milliseconds);
}

void sleepMs(uint32_t milliseconds) {
    timespec remaining{static_cast<time_t>(milliseconds / 1000),
                       static_cast<long>(milliseconds % 1000) * 1000000L};
    // `nanosleep` writes the time still left into `remaining`, so an interrupted sleep resumes
    // with the rest instead of restarting.
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

}  // namespace corvane::platform
