// The system's 32-bit millisecond tick and the elapsed time between two of its readings.
#pragma once

#include <cstdint>

#include "platform/Time.h"

namespace corvane {

inline uint32_t tickCount() {
    return platform::tickCount();
}

// A counter that wrapped between the two readings counts one millisecond less.
constexpr uint32_t tickElapsed(uint32_t later, uint32_t earlier) {
    return later >= earlier ? later - earlier : later - earlier - 1;
}

}  // namespace corvane
