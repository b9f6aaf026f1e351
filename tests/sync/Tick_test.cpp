// Elapsed milliseconds between two tick readings, across the 32-bit wrap.
#include "sync/Tick.h"

#include <gtest/gtest.h>

#include "platform/Time.h"

namespace corvane {
namespace {

struct ElapsedCase {
    uint32_t later;
    uint32_t earlier;
    uint32_t elapsed;
};

TEST(TickElapsed, CountsOneLessAcrossTheWrap) {
    const ElapsedCase cases[] = {
        {0, 0, 0},
        {1000, 1000, 0},
        {3000, 0, 3000},
        {0xFFFFFFFF, 0, 0xFFFFFFFF},
        {0xFFFFFFFF, 0xFFFFFFFE, 1},
        // The counter wrapped: one millisecond less than the modular difference.
        {0, 0xFFFFFFFF, 0},
        {1, 0xFFFFFFFF, 1},
        {99, 0xFFFFFF9C, 198},
        {0x7FFFFFFF, 0x80000000, 0xFFFFFFFE},
        {0, 1, 0xFFFFFFFE},
    };
    for (const ElapsedCase& c : cases) {
        EXPECT_EQ(tickElapsed(c.later, c.earlier), c.elapsed)
            << "later " << c.later << " earlier " << c.earlier;
    }
}

TEST(TickCount, AdvancesWithSleep) {
    const uint32_t start = tickCount();
    platform::sleepMs(200);
    const uint32_t elapsed = tickElapsed(tickCount(), start);
    // The Windows tick moves in steps of up to 16 ms, and under Wine it is updated by the server,
    // which lags behind on a loaded machine.
    EXPECT_GE(elapsed, 100u);
    EXPECT_LT(elapsed, 20000u);
}

}  // namespace
}  // namespace corvane
