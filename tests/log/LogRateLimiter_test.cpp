// The log rate limiter on a clock the test moves: lines per window, the count of the refused and
// windows across the counter's wrap.
#include "log/LogRateLimiter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>

namespace corvane {
namespace {

uint32_t g_now = 0;

uint32_t testClock() {
    return g_now;
}

struct Step {
    uint32_t at;  // ms after the first line
    bool allowed;
    uint32_t suppressed;  // reported by an allowed line
};

void run(LogRateLimiter& limiter, uint32_t origin, const Step* steps, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const Step& step = steps[i];
        SCOPED_TRACE(step.at);
        g_now = origin + step.at;
        uint32_t suppressed = 0xBAD;
        ASSERT_EQ(limiter.allow(&suppressed), step.allowed);
        EXPECT_EQ(suppressed, step.allowed ? step.suppressed : 0xBAD);
    }
}

TEST(LogRateLimiter, LetsNLinesThroughPerWindowAndTheNextOneCountsTheRest) {
    LogRateLimiter limiter(3, 1000, &testClock);
    const Step steps[] = {
        {0, true, 0},    {1, true, 0},    {1, true, 0},     {2, false, 0},
        {500, false, 0}, {999, false, 0}, {1000, true, 3},   // a new window from here
        {1001, true, 0}, {1999, true, 0}, {1999, false, 0},  // the third line of this window
        {5000, true, 1},                                     // windows start with a line
        {5999, true, 0}, {5999, true, 0}, {5999, false, 0}, {6000, true, 1},
    };
    run(limiter, 100, steps, sizeof steps / sizeof steps[0]);
}

TEST(LogRateLimiter, AWindowLastsItsLengthAcrossTheCountersWrap) {
    LogRateLimiter limiter(1, 1000, &testClock);
    const Step steps[] = {
        {0, true, 0},
        {400, false, 0},  // the counter has wrapped: this is no new window
        {800, false, 0},
        {1100, true, 2},
    };
    run(limiter, 0xFFFFFF00u, steps, sizeof steps / sizeof steps[0]);
}

TEST(LogRateLimiter, TheRefusedCanBeCollectedWithoutALine) {
    LogRateLimiter limiter(1, 1000, &testClock);
    g_now = 7;
    EXPECT_TRUE(limiter.allow(nullptr));
    EXPECT_EQ(limiter.takeSuppressed(), 0u);
    EXPECT_FALSE(limiter.allow(nullptr));
    EXPECT_FALSE(limiter.allow(nullptr));
    EXPECT_EQ(limiter.takeSuppressed(), 2u);
    EXPECT_EQ(limiter.takeSuppressed(), 0u);
    g_now += 1000;
    uint32_t suppressed = 0xBAD;
    EXPECT_TRUE(limiter.allow(&suppressed));
    EXPECT_EQ(suppressed, 0u);  // already collected
}

// A budget that follows a number the test changes, and counts how often it is asked.
struct MovingBudget final : LineBudget {
    uint32_t lines = 0;
    int asked = 0;
    uint32_t linesPerWindow() override {
        ++asked;
        return lines;
    }
};

TEST(LogRateLimiter, AMovingBudgetCountsARiseAtOnceAndAFallFromTheNextWindow) {
    MovingBudget budget;
    budget.lines = 2;
    LogRateLimiter limiter(budget, 1000, &testClock);
    const uint32_t origin = 0xFFFFFC00u;
    const Step first[] = {{0, true, 0}, {1, true, 0}, {2, false, 0}};
    run(limiter, origin, first, std::size(first));
    // Asked as the window opened and when its lines ran out, not for every line.
    EXPECT_EQ(budget.asked, 2);

    budget.lines = 4;
    const Step risen[] = {{3, true, 1}, {4, true, 0}, {5, false, 0}, {6, false, 0}};
    run(limiter, origin, risen, std::size(risen));
    EXPECT_EQ(budget.asked, 5);

    budget.lines = 1;
    const Step fallen[] = {{7, false, 0},  // this window keeps what it was given
                           {1000, true, 3},
                           {1001, false, 0},
                           {2500, true, 1}};
    run(limiter, origin, fallen, std::size(fallen));
}

TEST(LogRateLimiter, RunsOnTheSystemTickByDefault) {
    LogRateLimiter limiter(2, 0xFFFFFFFFu);
    uint32_t suppressed = 0xBAD;
    EXPECT_TRUE(limiter.allow(&suppressed));
    EXPECT_EQ(suppressed, 0u);
    EXPECT_TRUE(limiter.allow(&suppressed));
    EXPECT_FALSE(limiter.allow(&suppressed));
}

}  // namespace
}  // namespace corvane
